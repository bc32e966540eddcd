// Faults that a build tool must never turn into a hang, a crash or a
// success: output written in the wrong place, lost writes under -j, the same
// file under two spellings, a source that is a FIFO, a program named like
// its makefile.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <filesystem>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace {

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";


// A tool that prints without end costs disk, not memory, and the log holds
// every byte of it.
TEST(Robustness, ParallelLogHoldsEveryByteOfAFloodingTool) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  const size_t flood = 12 << 20;
  RunResult result = run_txmake_in(box, {"-c", "-j2", "p"}, {{"STANDIN_FLOOD", "txcc:a.c=" + std::to_string(flood)}});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string log = read_file(box.work / "txmakecomp.log");
  std::string a_part = "compile: a.c\ntxcc output for a.c\n" + std::string(flood, '\0') + "\n";
  EXPECT_EQ(log.size(), a_part.size() + std::string("compile: b.c\ntxcc output for b.c\n").size());
  EXPECT_NE(log.find(a_part), std::string::npos);
}

// A log that cannot be written whole, or standard error that is gone, fails
// the run as a failed write of the shell's does in the serial mode.
TEST(Robustness, LostWritesUnderJobsFailTheRun) {
  {
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n[link]\na.o\n");
    box.write("a.c", "");
    RunResult result = run_txmake_in(box, {"-j2", "p"}, {{"STANDIN_FLOOD", "txcc:a.c=20000"}}, StdoutMode::capture,
                                     60, 4096);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner + compile_failed) << "the link does not follow";
    EXPECT_EQ(result.err,
              "txmake: cannot write txmakecomp.log: File too large\n"
              "p.m:2: error: a.c: txcc ran, and its output could not all be kept; standard output in "
              "txmakecomp.log, standard error above\n"
              "txmake: deleted a.o, which a failed run changed\n");
  }
  {
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n");
    box.write("a.c", "");
    RunResult result =
        run_txmake_in(box, {"-j2", "p"}, {{"STANDIN_STDERR", "txcc:a.c"}}, StdoutMode::error_full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner + "txmake: standard error could not be written\n");
  }
}

// src/x.c and src//x.c, y.c and ./y.c write the same files: never at once,
// and the second is decided again after the first, when it is fresh; with
// -f both run, one after the other.
TEST(Robustness, OneFileUnderTwoSpellingsIsNeverBuiltTwiceAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"-c", "-j4", "p"}, {"txcc src/x.c", "txcc y.c"}},
      {{"-c", "-f", "-j4", "p"}, {"txcc ./y.c", "txcc src//x.c", "txcc src/x.c", "txcc y.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Sandbox box;
    box.write("p.m", "[compile]\nsrc/x.c\nsrc//x.c\ny.c\n./y.c\n");
    box.write("src/x.c", "");
    box.write("y.c", "");
    RunResult result = run_txmake_in(box, c.args, {{"STANDIN_TRACK", "1"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sorted_lines(box.calls()), c.calls) << "no overlap noted";
    std::vector<std::string> peaks = sorted_lines(read_file(box.root / "calls.peak"));
    ASSERT_EQ(peaks.size(), c.calls.size());
    EXPECT_LE(std::stoi(peaks.back()), 2) << "x and y may run together, the two x or the two y never";
  }
}

// A source that is a FIFO exists; the probe never waits for a writer.
TEST(Robustness, FifoSourceDoesNotBlock) {
  Sandbox box;
  box.write("p.m", "[compile]\ngen.c\n");
  ASSERT_EQ(mkfifo((box.work / "gen.c").c_str(), 0600), 0);
  RunResult result = run_txmake_in(box, {"-c", "p"}, {}, StdoutMode::capture, 10);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(box.calls(), "txcc gen.c > txmakecomp.log\n");
}

// A compiled program named like its makefile is passed over: its first
// block holds a NUL, which no makefile does.
TEST(Robustness, ProgramNamedLikeItsMakefileIsNoMakefile) {
  {
    Sandbox box;
    box.write("lua", std::string("\x7f" "ELF\2\1\1\0\0\0[compile]\nx.c\n", 22));
    box.write("lua.mak", "[compile]\na.c\n");
    box.write("a.c", "");
    RunResult result = run_txmake_in(box, {"-c", "lua"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n");
  }
  {
    Sandbox box;
    box.write("lua", std::string("\x7f" "ELF\0[compile]\n", 14));
    RunResult result = run_txmake_in(box, {"-c", "lua"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner + "\nERROR: File lua not found\n");
  }
}

// Why a limit on address space (ulimit -v) cannot be tested here, or null.
const char* why_no_address_space_limit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "the sanitizers reserve more address space than the limit";
#endif
  if (std::getenv("ASAN_OPTIONS")) return "txmake was built with the sanitizers";
  return nullptr;
}

// Memory that runs out ends the run with a word and the clean-up, not with
// an abort.
TEST(Robustness, MemoryThatRunsOutEndsTheRunCleanly) {
  if (const char* why = why_no_address_space_limit()) GTEST_SKIP() << why;
  Sandbox box;
  std::string makefile = "[compile]\n";
  makefile.reserve(4 << 20);
  while (makefile.size() < (4 << 20)) makefile += "x.c\n";  // a million entries
  box.write("p.m", makefile);
  box.write("x.s", "intermediate");
  int status = 0;
  std::string out = run_in(box, "ulimit -v 40000; PATH='" + box.bin.string() + ":/usr/bin:/bin' '" + TXMAKE_BINARY +
                                    "' -c p",
                           &status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_EQ(out, banner + "txmake: out of memory\n");
  EXPECT_FALSE(std::filesystem::exists(box.work / "x.s")) << "the clean-up ran";
}

// Under -jN with too little address space for a second thread's stack,
// txmake starts its tools itself: the build is the same.
TEST(Robustness, ParallelBuildWithoutRoomForTheStartThread) {
  if (const char* why = why_no_address_space_limit()) GTEST_SKIP() << why;
  Sandbox box;
  std::string makefile = "[compile]\n";
  for (const char* name : {"a.c", "b.c", "c.c", "d.c", "e.c", "f.c"}) {
    makefile += std::string(name) + "\n";
    box.write(name, "");
  }
  box.write("p.m", makefile);
  int status = 0;
  std::string out = run_in(box, "ulimit -v 12000; STANDIN_CALLS='" + (box.root / "calls").string() + "' PATH='" +
                                    box.bin.string() + ":/usr/bin:/bin' '" + TXMAKE_BINARY + "' -c -j4 p",
                           &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(out, banner);
  for (const char* object : {"a.o", "b.o", "c.o", "d.o", "e.o", "f.o"}) EXPECT_TRUE(std::filesystem::exists(box.work / object)) << object;
}

}  // namespace

namespace {

// Writes an executable script into the sandbox's tools, in place of the
// stand-in of that name.
void write_tool(const Sandbox& box, const char* name, const std::string& script) {
  std::filesystem::remove(box.bin / name);
  write_file(box.bin / name, script);
  std::filesystem::permissions(box.bin / name, std::filesystem::perms::owner_all);
}

// Polls for a condition, as the script does: at most 20 s, then goes on.
const std::string until = "until_() { i=0; while ! eval \"$1\" && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; }\n";

// Runs command through /bin/sh in box.work as run_in does, as nobody when
// the test runs as root (so that the folder's mode binds it too), with
// txmake's copy in box.root, which nobody can reach.
std::string run_as_user_in(const Sandbox& box, const std::string& command, int* status) {
  if (geteuid() != 0) return run_in(box, command, status);
  for (const auto& path : {box.root, box.bin}) std::filesystem::permissions(path, std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(box.bin))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    if (chdir(box.work.c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, status, 0);
  return output;
}

// Two runs in one folder would both write txmake.tmp and the logs there: the
// second waits for the first, says so once, and each links its own objects;
// also in a folder that cannot be read (mode 0333), which cannot be locked
// itself.
TEST(Robustness, TwoRunsInOneFolderTakeTurns) {
  for (bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable folder" : "folder");
    Sandbox box;
    box.write("a.m", "[link]\na.o\n[output]\nouta\n");
    box.write("b.m", "[link]\nb.o\n[output]\noutb\n");
    box.write("a.o", "");
    box.write("b.o", "");
    // The linker notes that it runs, waits for the go, and writes the output
    // named in its file with that file's text.
    write_tool(box, "txlink",
               "#!/bin/sh\n" + until + "echo \"$2\" >> linking\nuntil_ '[ -e go ]'\n"
               "out=$(sed 's/.*-o \\([^ ]*\\) .*/\\1/' \"$2\")\ncat \"$2\" > \"$out\"\n");
    int status = -1;
    std::string txmake = TXMAKE_BINARY;
    std::string script = "PATH='" + box.bin.string() + "':$PATH; " + until + "T=" + txmake + "\n"
                         "$T a > ../a.out 2> ../a.err & a=$!\n"
                         "until_ '[ -s linking ]'\n"
                         "$T b > ../b.out 2> ../b.err & b=$!\n"
                         "until_ 'grep -q waiting ../b.err 2>/dev/null || [ $(wc -l < linking) -gt 1 ]'\n"
                         "touch go; wait $a; echo a=$?; wait $b; echo b=$?";
    std::string out;
    if (unreadable) {
      std::filesystem::copy_file(txmake, box.root / "txmake");
      script.replace(script.find("T=") + 2, txmake.size(), (box.root / "txmake").string());
      // Reachable by nobody, written by all, read by none.
      std::filesystem::permissions(box.work, std::filesystem::perms::all);
      for (const char* name : {"a.o", "b.o", "a.m", "b.m"})
        std::filesystem::permissions(box.work / name, std::filesystem::perms::all);
      std::filesystem::permissions(box.work, static_cast<std::filesystem::perms>(0333));
      out = run_as_user_in(box, script, &status);
      std::filesystem::permissions(box.work, std::filesystem::perms::owner_all);
    } else {
      out = run_in(box, script, &status);
    }
    EXPECT_EQ(out, "a=0\nb=0\n");
    EXPECT_EQ(read_file(box.work / "outa"), "a.o -o outa ");
    EXPECT_EQ(read_file(box.work / "outb"), "b.o -o outb ");
    EXPECT_EQ(read_file(box.root / "a.err"), "");
    std::string b_err = read_file(box.root / "b.err");
    EXPECT_TRUE(b_err.starts_with("txmake: waiting for txmake (pid ")) << b_err;
    EXPECT_TRUE(b_err.ends_with("), which builds in this folder\n")) << b_err;
    EXPECT_EQ(std::count(b_err.begin(), b_err.end(), '\n'), 1) << b_err;
    EXPECT_EQ(read_file(box.root / "b.out"), banner);
    EXPECT_FALSE(std::filesystem::exists(box.work / "txmake.tmp"));
  }
}

// A txmake that a tool starts in the folder its own txmake builds in would
// wait for ever: it says so at once and builds and deletes nothing, also
// when the tool has cleared its environment.
TEST(Robustness, ATxmakeRunByAToolInTheSameFolderGivesUp) {
  for (const std::string& prefix : {std::string(), std::string("env -i ")}) {
    SCOPED_TRACE(prefix);
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n");
    box.write("inner.m", "[compile]\nb.c\n");
    box.write("a.c", "");
    box.write("b.c", "");
    box.write("b.s", "being made");
    write_tool(box, "txcc",
               "#!/bin/sh\n" + prefix + TXMAKE_BINARY + " inner > inner.out 2> inner.err; echo $? > inner.status\n");
    RunResult result = run_txmake_in(box, {"p"}, {}, StdoutMode::capture, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(box.work / "inner.status"), "1\n");
    EXPECT_EQ(read_file(box.work / "inner.out"), banner);
    std::string err = read_file(box.work / "inner.err");
    EXPECT_TRUE(err.starts_with("txmake: this folder is being built by txmake (pid ")) << err;
    EXPECT_TRUE(err.ends_with("), which runs this one; a txmake started by a tool of another must build in a folder "
                              "of its own\n")) << err;
    EXPECT_EQ(read_file(box.work / "b.s"), "being made");
  }
}

// The same in a folder that cannot be read (mode 0333), whose lock is of
// another kind that names its holder all the same.
TEST(Robustness, ATxmakeRunByAToolInAnUnreadableFolderGivesUp) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("inner.m", "[compile]\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  box.write("b.s", "being made");
  std::filesystem::copy_file(TXMAKE_BINARY, box.root / "txmake");
  std::string txmake = (box.root / "txmake").string();
  write_tool(box, "txcc", "#!/bin/sh\n" + txmake + " inner > ../inner.out 2> ../inner.err; echo $? > ../inner.status\n");
  std::filesystem::permissions(box.work, std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(box.work))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  std::filesystem::permissions(box.work, static_cast<std::filesystem::perms>(0333));
  int status = -1;
  std::string out = run_as_user_in(box, "PATH='" + box.bin.string() + "':$PATH timeout 20 " + txmake +
                                            " p > ../out 2> ../err; echo status=$?",
                                   &status);
  std::filesystem::permissions(box.work, std::filesystem::perms::owner_all);
  EXPECT_EQ(out, "status=0\n") << read_file(box.root / "err");
  EXPECT_EQ(read_file(box.root / "inner.status"), "1\n");
  EXPECT_EQ(read_file(box.root / "inner.out"), banner);
  std::string err = read_file(box.root / "inner.err");
  EXPECT_TRUE(err.starts_with("txmake: this folder is being built by txmake (pid ")) << err;
  EXPECT_TRUE(err.ends_with("), which runs this one; a txmake started by a tool of another must build in a folder "
                            "of its own\n")) << err;
  EXPECT_EQ(read_file(box.work / "b.s"), "being made");
}

}  // namespace

namespace {

// A closed standard error loses what tools and txmake say there: the run
// fails and says so on standard output, exactly as with 2>/dev/full.
TEST(Robustness, ClosedStandardErrorIsLostOutput) {
  for (const char* jobs : {"-j4", "-j1"}) {
    SCOPED_TRACE(jobs);
    RunResult results[2];
    StdoutMode modes[2] = {StdoutMode::error_closed, StdoutMode::error_full};
    for (int i = 0; i < 2; ++i) {
      Sandbox box;
      box.write("p.m", "[compile]\na.c\nb.c\n");
      box.write("a.c", "");
      box.write("b.c", "");
      results[i] = run_txmake_in(box, {jobs, "p"}, {{"STANDIN_STDERR", "txcc:a.c"}}, modes[i]);
    }
    EXPECT_EQ(results[0].status, results[1].status);
    EXPECT_EQ(results[0].out, results[1].out);
    if (std::string(jobs) == "-j4") {
      EXPECT_EQ(results[0].status, 1);
      EXPECT_EQ(results[0].out, banner + "txmake: standard error could not be written\n");
    }
  }
}

// Output that has to go to a temporary file and cannot: the message names
// the folder and the reason.
TEST(Robustness, LostOutputNamesTheTemporaryFolder) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  box.write("afile", "");
  struct Case {
    std::string tmpdir;
    std::string why;
  } cases[] = {
      {"/nonexistent/txmake-test", "no file could be made for it in /nonexistent/txmake-test (TMPDIR): No such file or directory"},
      {(box.work / "afile").string(),
       "no file could be made for it in " + (box.work / "afile").string() + " (TMPDIR): Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    RunResult result = run_txmake_in(box, {"-f", "-j2", "p"}, {{"TMPDIR", c.tmpdir}, {"STANDIN_FLOOD", "txcc:b.c=400000"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("txmake: output of b.c was lost: " + c.why + "\n")) << result.err;
  }
}

// However little address space there is, txmake never aborts: it does not
// load at all (the loader says so), or it says "out of memory" and ends
// with status 1, or it runs.
TEST(Robustness, TooLittleAddressSpaceNeverAborts) {
  if (const char* why = why_no_address_space_limit()) GTEST_SKIP() << why;
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("a.c", "");
  int status = 0;
  std::string out = run_in(box,
                           "for v in $(seq 4000 8 9000); do (ulimit -v $v; '" + std::string(TXMAKE_BINARY) +
                               "' -n p > out 2> err; s=$?; printf '%s %s ' $v $s; head -c 60 err | tr '\\n' ' '; echo); done",
                           &status);
  std::istringstream lines(out);
  int loaded = 0, said = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int limit = 0, code = -1;
    words >> limit >> code;
    std::string rest;
    std::getline(words, rest);
    if (code == 127 && rest.find("txmake") != std::string::npos && rest.find("while loading") == std::string::npos &&
        rest.find("cannot allocate") == std::string::npos) {
      ADD_FAILURE() << line;
    } else if (code == 1) {
      EXPECT_EQ(rest, " txmake: out of memory ") << line;
      ++said;
    } else if (code == 0) {
      ++loaded;
    } else if (code != 127) {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_GT(said, 0) << out;
  EXPECT_GT(loaded, 0) << out;
}

}  // namespace

namespace {

// A tool that cannot be started under -jN (no process to be had) fails the
// phase, and standard error says why. Run as a user of its own with a
// limit on processes, which only holds for users other than root.
TEST(Robustness, AToolThatCannotBeStartedSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run txmake as nobody under a limit of processes";
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  for (const auto& path : {box.root, box.work}) std::filesystem::permissions(path, std::filesystem::perms::all);
  std::filesystem::permissions(box.root / "calls", std::filesystem::perms::all);
  // A copy that nobody can reach, wherever the build folder is.
  std::filesystem::copy_file(TXMAKE_BINARY, box.root / "txmake");
  std::string binary = (box.root / "txmake").string();
  std::string out_path = (box.root / "out").string(), err_path = (box.root / "err").string();
  std::string path = "PATH=" + box.bin.string() + ":/usr/bin:/bin", calls = "STANDIN_CALLS=" + (box.root / "calls").string();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(box.work.c_str()) != 0) _exit(125);
    dup2(out, 1);
    dup2(err, 2);
    // txmake and its guard: no room for a tool.
    struct rlimit processes = {2, 2};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(125);
    const char* argv[] = {"txmake", "-c", "-j4", "p", nullptr};
    const char* envp[] = {path.c_str(), calls.c_str(), "LC_ALL=C", nullptr};
    alarm(60);
    execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(126);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 125) << "could not become nobody under the limit";
  ASSERT_NE(WEXITSTATUS(status), 126) << "nobody could not start " << binary;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(box.root / "out"), banner + compile_failed);
  std::string err = read_file(box.root / "err");
  EXPECT_TRUE(err.starts_with("txmake: the tool for a.c could not be started: Resource temporarily unavailable\n")) << err;
}

}  // namespace

namespace {

// txmake under a make's jobserver, killed with SIGKILL while it holds three
// of its tokens: its guard gives them back, so the make above loses none.
TEST(Robustness, TheGuardGivesBackTheJobserverTokens) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\nc.c\nd.c\n");
  for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) box.write(name, "");
  std::string calls = (box.root / "calls").string();
  std::string all = "txcc:a.c txcc:b.c txcc:c.c txcc:d.c";
  int status = -1;
  std::string out = run_in(
      box,
      until + "mkfifo ../jp && exec 3<>../jp && printf '+++' >&3\n"
              "MAKEFLAGS=' -j4 --jobserver-auth=fifo:" + (box.root / "jp").string() + "' STANDIN_CALLS='" + calls +
          "' STANDIN_TRACK=1 STANDIN_GATHER='txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4' "
          "STANDIN_SIGNAL='txcc:a.c=WAIT txcc:b.c=WAIT txcc:c.c=WAIT txcc:d.c=WAIT' PATH='" + box.bin.string() +
          "':$PATH '" + TXMAKE_BINARY + "' -c -j4 p > ../out 2>&1 & t=$!\n"
          "until_ '[ -f " + calls + ".pids ] && [ $(wc -l < " + calls + ".pids) -ge 4 ]'\n"
          "exec 2>/dev/null; kill -KILL $t; wait $t; echo \"status=$?\"\n"
          "echo \"tokens=$(timeout 10 dd bs=1 count=3 <&3 2>/dev/null)\"",
      &status);
  EXPECT_EQ(out, "status=137\ntokens=+++\n") << read_file(box.root / "out") << box.calls();
  EXPECT_EQ(box.waiting_processes().size(), 4u);
  EXPECT_TRUE(processes_gone(box.waiting_processes()));
}

}  // namespace

namespace {

// txmake killed with SIGKILL while a tool writes its object, and run again
// at once: the rerun waits until the guard has ended the old tool (at once,
// or after two seconds when it ignores SIGTERM) and deleted its half object,
// so that it compiles again, and no guard deletes its good object later.
TEST(Robustness, ARerunAfterAKillWaitsForTheGuard) {
  struct Case {
    const char* tool;  // what the killed run's compiler does after writing half its object
    const char* jobs;
  };
  for (const Case& c : {Case{"WAIT", ""}, Case{"DEAF", "-j2"}}) {
    SCOPED_TRACE(c.tool);
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n");
    box.write("a.c", "");
    std::string calls = (box.root / "calls").string();
    std::string txmake = std::string("'") + TXMAKE_BINARY + "' -c " + c.jobs + " p";
    int status = -1;
    std::string out = run_in(
        box,
        until + "export PATH='" + box.bin.string() + "':$PATH STANDIN_CALLS='" + calls + "'\n"
            "STANDIN_HALF=txcc:a.c STANDIN_SIGNAL=txcc:a.c=" + c.tool + " " + txmake + " > /dev/null 2>&1 & t=$!\n"
            "until_ '[ -s " + calls + ".pids ]'\n"
            // The guard: txmake's child that is no shell.
            "for c in $(cat /proc/$t/task/*/children); do\n"
            "  [ \"$(cut -d' ' -f2 /proc/$c/stat)\" = '(txmake)' ] && cut -d' ' -f1,22 /proc/$c/stat > ../guard\n"
            "done\n"
            "exec 3>&2 2>/dev/null; kill -KILL $t; wait $t; echo \"killed=$?\"; exec 2>&3\n" +
            txmake + " > ../out 2> ../err; echo \"rerun=$?\"; echo $t > ../killed",
        &status);
    EXPECT_EQ(out, "killed=137\nrerun=0\n") << read_file(box.root / "err");
    // The old tool was gone before the rerun ended.
    EXPECT_TRUE(processes_gone(box.waiting_processes(), 0));
    std::istringstream guard_line(read_file(box.root / "guard"));
    ProcessId guard{};
    ASSERT_TRUE(guard_line >> guard.pid >> guard.start_time) << "no guard found";
    ASSERT_TRUE(processes_gone({guard}));
    EXPECT_EQ(read_file(box.work / "a.o"), "object of a.c\n");
    EXPECT_EQ(read_file(box.root / "out"), banner);
    // Said unless the rerun came after the guard's end.
    std::string err = read_file(box.root / "err");
    std::string killed = read_file(box.root / "killed");
    killed.pop_back();
    if (!err.empty()) {
      EXPECT_EQ(err, "txmake: waiting for the tools of txmake (pid " + killed +
                         "), which was killed, to be ended in this folder\n");
    }
  }
}

}  // namespace
