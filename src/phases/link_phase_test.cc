/*
 * Checks the link step in two halves: the text of the linker's argument file, built from a
 * description alone, and the phase that writes that file, removes the old output and runs the
 * linker. The phase tests queue console text in a RunState and compare it afterwards. For the full
 * phase a fake linker shares one memory disk with the code under test, so it can see what is on
 * the disk at the moment it starts. Its answer then passes through the phase loop, whose verdict
 * shows in the messages, the error flag and the interrupt signal.
 */
#include "phases/link_phase.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "jobs/interrupt.h"
#include "memory_disk.h"
#include "phases/run_state.h"
#include "test_files.h"

namespace {

struct LinkCase {
  std::vector<const char*> options, objects, libraries, outputs;
  const char* content;
};

// The second case has no libraries and no output, so there is no -l and the name falls back to
// a.out. In the third, the object's own trailing blank is kept and the separator follows it, hence
// two blanks before -l; of the two outputs only the first is named.
TEST(LinkFile, HoldsOptionsObjectsLibrariesAndOutput) {
  LinkCase cases[] = {
      {{"-v"}, {"main.o", "util.o"}, {"libc.a"}, {"demo.elf"}, "-v main.o util.o -l libc.a -o demo.elf "},
      {{}, {"main.o"}, {}, {}, "main.o -o a.out "},
      {{"-m map", "-x"}, {"a.o "}, {"l1.a", "l2.a"}, {"first", "second"}, "-m map a.o  -l l1.a l2.a -o first "},
  };
  for (const LinkCase& c : cases) {
    BuildDescription build;
    for (auto text : c.options) build.list(kind_global_link).append(text);
    for (auto text : c.objects) build.list(kind_link).append(text);
    for (auto text : c.libraries) build.list(kind_link_libraries).append(text);
    for (auto text : c.outputs) build.list(kind_output).append(text);
    EXPECT_EQ(link_file_content(build), c.content);
  }
}

// Options and an output alone do not start a link: the phase returns on an empty object list
// before it uses state.disk, which this test leaves unset.
TEST(LinkPhase, NoObjectsDoesNothing) {
  TempDir dir;
  write_file("demo.elf", "old");
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  state.build.list(kind_output).append("demo.elf");
  state.build.list(kind_global_link).append("-v");
  link_phase(state);
  EXPECT_TRUE(std::filesystem::exists("demo.elf"));
  EXPECT_FALSE(std::filesystem::exists("txmake.tmp"));
  EXPECT_EQ(queued_text(state.messages.console.out), "");
  EXPECT_FALSE(errors_reported(state));
}

// A linker that runs on the memory disk: it notes its line and what
// txmake.tmp held when it started, then writes the output and ends with the
// status it is given (killed_by: its shell died of that signal).
class FakeLinker : public Runner {
 public:
  FakeLinker(MemoryDisk& disk, int status, int killed_by) : disk_(disk), status_(status), killed_by_(killed_by) {}
  // One run at a time: start takes the place and wait frees it.
  bool can_start() override { return !running_; }
  void start(Job job) override {
    lines.push_back(job.line);
    // Read here because the phase deletes txmake.tmp once the run is over.
    link_file = disk_.exists("txmake.tmp") ? disk_.text("txmake.tmp") : "(none)";
    output_there_at_start = disk_.exists("demo.elf");
    running_ = true;
    id_ = job.id;
  }
  // The output appears only with status 0, so after a failure demo.elf stays gone, the phase
  // having removed it before the start. The Interrupts argument is left alone: the SIGINT expected
  // in state.interrupt can come only from killed_by in the result.
  std::vector<JobResult> wait(Interrupts&) override {
    running_ = false;
    if (status_ == 0) disk_.write("demo.elf", "linked", 100);
    JobResult result;
    result.id = id_;
    result.status = status_;
    result.killed_by = killed_by_;
    std::vector<JobResult> ended;
    ended.push_back(std::move(result));
    return ended;
  }
  void pass_on(int) override {}

  std::vector<std::string> lines;
  std::string link_file;
  // Starts as true, so that the check for false also fails when the linker was never started.
  bool output_there_at_start = true;

 private:
  MemoryDisk& disk_;
  int status_, killed_by_;
  bool running_ = false;
  uint32_t id_ = 0;
};

// The link on the memory disk: txmake.tmp is written whole before the linker
// runs and is gone after it, the old output is given up only once the
// linker will run, and the run's outcome follows the loop's verdict.
TEST(LinkPhase, OnTheMemoryDisk) {
  const std::string link_failed = "\nERROR: Could not link files. Please check errors, global options and linker paths.\n";
  struct Case {
    const char* name;
    int status, killed_by;
    bool tmp_fails;
    std::string out, err;
    bool failed;
    int interrupt;
    std::string output;  // demo.elf after the link, or "" when gone
  } cases[] = {
      {"links", 0, 0, false, "", "", false, 0, "linked"},
      {"the linker fails", 1, 0, false, link_failed,
       "demo.mak:7: error: demo.elf: txlink failed with exit status 1; standard output in txmakelink.log, standard "
       "error above\n",
       true, 0, ""},
      {"its shell killed by Ctrl-C", 130, SIGINT, false, "", "", false, SIGINT, ""},
      {"txmake.tmp cannot be written whole", 0, 0, true,
       "\nERROR: Could not open temporary file (txmake.tmp)\n", "", true, 0, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk;
    disk.write("demo.elf", "old", 5);
    if (c.tmp_fails) disk.fail_writes("txmake.tmp", ENOSPC, 4);
    RunState state;
    state.disk = &disk;
    state.messages.console.out.fd = -1;
    state.messages.console.err.fd = -1;
    state.build.makefiles.push_back("demo.mak");
    state.build.list(kind_link).append("main.o", {1, 5});
    state.build.list(kind_link).append("util.o", {1, 6});
    // The error message takes its place from this entry, hence demo.mak:7 and not the first
    // object's 5.
    state.build.list(kind_output).append("demo.elf", {1, 7});
    FakeLinker linker(disk, c.status, c.killed_by);
    link_phase(state, &linker);
    EXPECT_EQ(queued_text(state.messages.console.out), c.out);
    EXPECT_EQ(queued_text(state.messages.console.err), c.err);
    EXPECT_EQ(errors_reported(state), c.failed);
    EXPECT_EQ(state.interrupt.signal, c.interrupt);
    EXPECT_FALSE(disk.exists("txmake.tmp"));
    EXPECT_EQ(disk.exists("demo.elf") ? disk.text("demo.elf") : "", c.output);
    // This case gives status 0, so a linker that ran by mistake would have replaced "old" with
    // "linked".
    if (c.tmp_fails) {
      EXPECT_TRUE(linker.lines.empty()) << "no linker on a short argument file";
      continue;
    }
    EXPECT_EQ(linker.lines, std::vector<std::string>{"txlink -f txmake.tmp > txmakelink.log"});
    EXPECT_EQ(linker.link_file, "main.o util.o -o demo.elf ");
    EXPECT_FALSE(linker.output_there_at_start) << "the old output goes before the linker runs";
  }
}

}  // namespace
