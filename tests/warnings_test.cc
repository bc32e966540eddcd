// Warnings on standard error: entries that make the same files, and a tool
// that is not on PATH. Each row runs the built txmake in a fresh sandbox with
// the stand-in tools and checks standard output byte for byte, standard
// error, the tool calls, and what is left of the sources; standard output
// is also compared with a run of the same project without the clash.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Standard output is compared whole, so the leading newline, the wording and the final newline are
// all part of what the tests hold txmake to.
const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";
const std::string link_failed =
    "\nERROR: Could not link files. Please check errors, global options and linker paths.\n";
// Ends every same-object warning and brings its newline. The cut is made in the whole path, not in
// the file name: lua-5.4/lapi.c becomes lua-5.o, while src/sum8.c becomes src/sum8.o.
const std::string rule = " (the object is the name up to its first dot, so a dot in a folder name counts)\n";

// The refusal of one compile. The parameters intermediate and other are separate because they can
// be two names of one file: in the hard link row the compiler would write sum8.s over the entry
// hand.s. In the sum8 rows both are src/sum8.s.
std::string not_compiled(const std::string& source, const std::string& intermediate, const std::string& other,
                         const std::string& block) {
  return "txmake: " + source + " is not compiled: the compiler would write its assembler file " + intermediate +
         " over " + other + ", a source under " + block + "; rename " + source + " or " + other +
         " so that their names differ before the first dot\n";
}

// The hint is one line with its own newline, so the expected standard error can be built by plain
// joining.
std::string tool_hint(const std::string& tool) {
  return "txmake: " + tool +
         " was not found on PATH; put a toolchain first on PATH, as in PATH=\"$(txmake-toolchain cc65):$PATH\", "
         "or a toolchain folder of txmake's own (toolchain/cc65 of the source tree, toolchain/host of the build folder)\n";
}

struct File {
  std::string path, content;
  // Sources left at 0 are older than an object written with 10, which is how one row makes
  // src/sum8.o count as already built.
  int seconds = 0;  // after a fixed base
};
using Files = std::vector<File>;

// The rows fill this by position, so a field added or moved shifts the values of every row. The
// last two fields have defaults and may be left out, but a row that gives hard_links must also
// write std::nullopt for without_clash before it.
struct Row {
  const char* name;
  std::string makefile;
  Files files;
  std::vector<std::string> args;
  std::string out;  // after the banner
  std::string err;
  std::string calls;
  Files unchanged;  // files whose content must be as written
  int exit;
  // The project without the clashing entry, whose standard output must be
  // the same; none where the clash changes the outcome.
  std::optional<std::string> without_clash = std::nullopt;
  std::vector<std::pair<std::string, std::string>> hard_links = {};  // link, target
};

// The makefile is passed apart from the row because a row may be run twice, the second time with
// without_clash. The caller owns the sandbox and can still read its calls and files after the run.
RunResult run_row(const Row& row, const std::string& makefile, Sandbox& box) {
  box.write("p.mak", makefile);
  for (const File& file : row.files) box.write(file.path, file.content, file.seconds);
  // Links come after the files, since a hard link needs an existing target. The pair holds the
  // link first, but create_hard_link takes the target first.
  for (const auto& [link, target] : row.hard_links) fs::create_hard_link(box.work / target, box.work / link);
  return run_txmake_in(box, row.args);
}

// The assembler source has text of its own, so that an overwrite shows when its content is read
// back.
const Files sum8_files = {{"src/sum8.c", "int sum8;\n"}, {"src/sum8.s", "; hand-written\n"}, {"main.c", "int main;\n"}};
const std::string sum8_mak = "[compile]\nsrc/sum8.c\nmain.c\n[assemble]\nsrc/sum8.s\n[link]\nmain.o src/sum8.o\n";
const std::string sum8_without = "[compile]\nmain.c\n[assemble]\nsrc/sum8.s\n[link]\nmain.o src/sum8.o\n";
const std::string sum8_warning =
    "txmake: warning: src/sum8.c [compile] and src/sum8.s [assemble] make the same object src/sum8.o" + rule;
const std::string sum8_refused = not_compiled("src/sum8.c", "src/sum8.s", "src/sum8.s", "[assemble]");
// The failed-run line of a refused compile, and with -i the count at the end.
std::string refused_line(const std::string& source, bool ignored) {
  if (!ignored) return "p.mak:2: error: " + source + ": txcc was not started (said above)\n";
  return "p.mak:2: warning: " + source + ": txcc was not started, ignored (-i) (said above)\n"
         "txmake: 1 compile failed and was ignored\n";
}
// The link call still has its redirection under -j4, unlike the compile and assemble calls of the
// same row. With -d there is no redirection, so that row spells out its own link call.
const std::string link_call = "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: main.o src/sum8.o -o a.out |\n";

TEST(Warnings, EntriesThatMakeTheSameFiles) {
  // Expected calls show which entries really ran. In the lua row the first compile makes lua-5.o
  // and the other two find it fresh, so there is one call. In the v.1 row twelve entries share
  // v.o: a.c to j.c are named, k.c and l.c are the "2 more", and only a.c exists to be compiled.
  // The boot.s row guards the exception to the refusal: a source equal to its own intermediate
  // file must still reach the compiler.
  const Row rows[] = {
      {"a dot in a folder name: one object for all, the rest judged fresh against it",
       "[compile]\nlua-5.4/lapi.c\nlua-5.4/lcode.c\nlua-5.4/lctype.c\n",
       {{"lua-5.4/lapi.c", ""}, {"lua-5.4/lcode.c", ""}, {"lua-5.4/lctype.c", ""}},
       {"-d", "p"},
       "compile: lua-5.4/lapi.c\ntxcc output for lua-5.4/lapi.c\n",
       "txmake: warning: lua-5.4/lapi.c, lua-5.4/lcode.c and lua-5.4/lctype.c make the same object lua-5.o" + rule,
       "txcc lua-5.4/lapi.c\n",
       {},
       0,
       "[compile]\nlua-5.4/lapi.c\n"},
      {"more than ten entries: ten named, the rest counted",
       "[compile]\nv.1/a.c\nv.1/b.c\nv.1/c.c\nv.1/d.c\nv.1/e.c\nv.1/f.c\nv.1/g.c\nv.1/h.c\nv.1/i.c\nv.1/j.c\nv.1/k.c\n"
       "v.1/l.c\n",
       {{"v.1/a.c", ""}},
       {"-c", "p"},
       "compile: file v.1/b.c not found\ncompile: file v.1/c.c not found\ncompile: file v.1/d.c not found\n"
       "compile: file v.1/e.c not found\ncompile: file v.1/f.c not found\ncompile: file v.1/g.c not found\n"
       "compile: file v.1/h.c not found\ncompile: file v.1/i.c not found\ncompile: file v.1/j.c not found\n"
       "compile: file v.1/k.c not found\ncompile: file v.1/l.c not found\n",
       "txmake: warning: v.1/a.c, v.1/b.c, v.1/c.c, v.1/d.c, v.1/e.c, v.1/f.c, v.1/g.c, v.1/h.c, v.1/i.c, v.1/j.c "
       "and 2 more make the same object v.o" + rule,
       "txcc v.1/a.c > txmakecomp.log\n",
       {},
       0},
      {"the compile would overwrite a hand-written source: not run, a failed compile",
       sum8_mak, sum8_files, {"p"}, compile_failed, sum8_warning + sum8_refused + refused_line("src/sum8.c", false), "",
       {{"src/sum8.s", "; hand-written\n"}}, 1},
      {"-i goes on, and standard output is that of the project without the entry",
       sum8_mak, sum8_files, {"-i", "-d", "p"},
       "compile: main.c\ntxcc output for main.c\nassemble: src/sum8.s\ntxasm output for src/sum8.s\nlink: a.out\n"
       "txlink output for txmake.tmp\n",
       sum8_warning + sum8_refused + refused_line("src/sum8.c", true),
       "txcc main.c\ntxasm src/sum8.s\ntxlink -f txmake.tmp\n  txmake.tmp: main.o src/sum8.o -o a.out |\n",
       {{"src/sum8.s", "; hand-written\n"}}, 0, sum8_without},
      {"-j4 -i: the same, with the runs' output captured",
       sum8_mak, sum8_files, {"-j4", "-i", "p"}, "", sum8_warning + sum8_refused + refused_line("src/sum8.c", true),
       "txcc main.c\ntxasm src/sum8.s\n" + link_call,
       {{"src/sum8.s", "; hand-written\n"}}, 0, sum8_without},
      {"-n: no line for the refused compile, and its failure",
       sum8_mak, sum8_files, {"-n", "p"}, compile_failed, sum8_warning + sum8_refused + refused_line("src/sum8.c", false),
       "",
       {{"src/sum8.s", "; hand-written\n"}}, 1},
      {"a source already compiled into the shared object: only the warning",
       sum8_mak,
       {{"src/sum8.c", "int sum8;\n"}, {"src/sum8.s", "; hand-written\n"}, {"src/sum8.o", "", 10}, {"main.c", ""}},
       {"-c", "p"}, "", sum8_warning, "txcc main.c > txmakecomp.log\n", {{"src/sum8.s", "; hand-written\n"}}, 0},
      {"a hard link under another name is the same source",
       "[compile]\nsum8.c\n[assemble]\nhand.s\n", {{"sum8.c", ""}, {"hand.s", "; hand-written\n"}}, {"-i", "p"}, "",
       not_compiled("sum8.c", "sum8.s", "hand.s", "[assemble]") + refused_line("sum8.c", true), "txasm hand.s > txmakeasm.log\n",
       {{"hand.s", "; hand-written\n"}, {"sum8.s", "; hand-written\n"}}, 0, std::nullopt, {{"sum8.s", "hand.s"}}},
      {"a compile entry's source under [compile]",
       "[compile]\nx.c\nx.s\n", {{"x.s", "; compiled\n"}, {"x.c", ""}}, {"-i", "p"}, "",
       "txmake: warning: x.c and x.s make the same object x.o" + rule +
           not_compiled("x.c", "x.s", "x.s", "[compile]") + refused_line("x.c", true),
       "txcc x.s > txmakecomp.log\n", {}, 0},
      {"a source that is its own intermediate file is compiled as ever",
       "[compile]\nboot.s\n[assemble]\nboot.s\n", {{"boot.s", "; boot\n"}}, {"p"}, "",
       "txmake: warning: boot.s [compile] and boot.s [assemble] make the same object boot.o" + rule,
       "txcc boot.s > txmakecomp.log\ntxasm boot.s > txmakeasm.log\n", {}, 0},
      {"the same entry listed twice: no warning",
       "[compile]\nmain.c\nmain.c\n", {{"main.c", ""}}, {"-c", "-f", "p"}, "", "",
       "txcc main.c > txmakecomp.log\ntxcc main.c > txmakecomp.log\n", {}, 0, "[compile]\nmain.c\n"},
      {"a kept intermediate file that no entry names is compiled over as ever",
       "[compile]\nmain.c\n", {{"main.c", ""}, {"main.s", "; kept\n"}}, {"-c", "p"}, "", "",
       "txcc main.c > txmakecomp.log\n", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own sandbox: objects left by an earlier row would make sources look fresh
    // and change the calls.
    Sandbox box;
    RunResult result = run_row(row, row.makefile, box);
    EXPECT_EQ(result.out, banner + row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.exit);
    // The stand-in records each call; -j runs lose the redirection and
    // the order of the captured runs is the plan's.
    EXPECT_EQ(box.calls(), row.calls);
    // Compares content only, not times. The hard link row lists both names, so damage through
    // either one is seen.
    for (const File& file : row.unchanged) EXPECT_EQ(read_file(box.work / file.path), file.content) << file.path;
    // The reference run gets the same files and arguments in a second sandbox, as objects from the
    // first run would leave it nothing to build. Its standard error must be empty, which shows
    // that the warnings come from the clashing entry alone.
    if (row.without_clash) {
      Sandbox other;
      RunResult reference = run_row(row, *row.without_clash, other);
      EXPECT_EQ(result.out, reference.out);
      EXPECT_EQ(reference.err, "");
      EXPECT_EQ(result.status, reference.status);
    }
  }
}

}  // namespace

namespace {

// The shell's own words for a command it cannot find, as txmake's shell
// says them (they differ from shell to shell).
std::string shell_not_found(const Sandbox& box, const std::string& line) {
  int status = 0;
  return run_in(box, "PATH=/usr/bin:/bin sh -c '" + line + "'", &status);
}

TEST(Warnings, ToolNotOnPath) {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    for (const char* tool : {"txcc", "txasm", "txlink"}) {
      if (fs::exists(fs::path(folder) / tool)) GTEST_SKIP() << folder << "/" << tool << " is installed";
    }
  }
  struct Case {
    const char* name;
    std::vector<std::string> removed;  // tools taken out of the sandbox's bin
    std::string makefile;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;  // after the banner
    // The shell's lines for these commands, with "|hint:TOOL" for the hint
    // and "=TEXT" for txmake's own text, in order.
    std::vector<std::string> err;
    int exit;
  };
  const std::string two = "[compile]\na.c\nb.c\n[link]\na.o b.o\n";
  const std::string failed_a =
      "p.mak:2: error: a.c: txcc failed with exit status 127; standard output in txmakecomp.log, standard error above\n";
  auto ignored = [](const std::string& source, int line) {
    return "p.mak:" + std::to_string(line) + ": warning: " + source +
           ": txcc failed with exit status 127, ignored (-i); standard output in txmakecomp.log, standard error above\n";
  };
  auto link_failed_at = [](const std::string& place) {
    return place +
           ": error: a.out: txlink failed with exit status 127; standard output in txmakelink.log, standard error above\n";
  };
  const Case cases[] = {
      {"txcc: the failure, then the hint", {"txcc"}, two, {"p"}, {}, compile_failed,
       {"txcc a.c > txmakecomp.log", "=" + failed_a, "|hint:txcc"}, 1},
      {"once per run, however many runs fail", {"txcc", "txlink"}, two, {"-i", "p"}, {}, link_failed,
       {"txcc a.c > txmakecomp.log", "=" + ignored("a.c", 2), "|hint:txcc", "txcc b.c > txmakecomp.log",
        "=" + ignored("b.c", 3), "txlink -f txmake.tmp > txmakelink.log", "=" + link_failed_at("p.mak:5"),
        "=txmake: 2 compiles failed and were ignored\n"},
       1},
      {"-j2: after the run's captured output", {"txcc"}, "[compile]\na.c\n", {"-j2", "p"}, {}, compile_failed,
       {"txcc a.c", "=" + failed_a, "|hint:txcc"}, 1},
      {"txlink", {"txlink"}, "[link]\na.o\n", {"p"}, {}, link_failed,
       {"txlink -f txmake.tmp > txmakelink.log", "=" + link_failed_at("p.mak:2"), "|hint:txlink"}, 1},
      {"a tool on PATH that exits 127 gets no hint", {}, two, {"p"}, {{"STANDIN_STATUS", "txcc:a.c=127"}},
       compile_failed, {"=" + failed_a}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    for (const std::string& tool : c.removed) fs::remove(box.bin / tool);
    box.write("p.mak", c.makefile);
    // Both sources exist in every case, listed or not, so a missing source cannot be what makes a
    // run fail.
    box.write("a.c", "");
    box.write("b.c", "");
    // Copied because the case is const and the sandbox's path is known only now.
    std::vector<std::pair<std::string, std::string>> env = c.env;
    env.push_back({"PATH", box.bin.string() + ":/usr/bin:/bin"});
    RunResult result = run_txmake_in(box, c.args, env);
    std::string err;
    for (const std::string& piece : c.err) {
      // The prefix is six characters long, so "|hint:txcc" leaves "txcc". A piece with neither
      // mark is a command line, run through the shell to get its own message; it must match the
      // form txmake uses, with the redirection in serial runs and without it under -j2.
      if (piece.starts_with("|hint:")) err += tool_hint(piece.substr(6));
      else if (piece.starts_with("=")) err += piece.substr(1);
      else err += shell_not_found(box, piece);
    }
    EXPECT_EQ(result.out, banner + c.out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, c.exit);
  }
}

}  // namespace
