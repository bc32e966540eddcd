// The wrappers of toolchain/ run directly, over stand-ins that write down
// every argument they get, one in brackets each: what each wrapper hands its
// programs, and the files it refuses to write over. Where a row needs the
// real compiler or cc65 it says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int status = -1;
  std::string out, err, args;  // args: what the stand-ins were given, a line a run
};

// A sandbox with a folder of stand-ins, first on PATH: cc65, ca65, ld65 and
// record, each writing its arguments to ../args and ending with status 0.
class Wrappers {
 public:
  explicit Wrappers(Tools tools) : box(tools) {
    fs::create_directories(box.root / "stand-ins");
    for (const char* name : {"cc65", "ca65", "ld65", "record"}) {
      write_file(box.root / "stand-ins" / name,
                 "#!/bin/sh\nfor a do printf '[%s]' \"$a\"; done >> ../args\necho >> ../args\n");
      fs::permissions(box.root / "stand-ins" / name, fs::perms::owner_all);
    }
  }

  // Runs "env /bin/sh BIN/command" in box.work; command is shell text.
  Ran run(const std::string& env, const std::string& command) const {
    std::error_code ignored;
    fs::remove(box.root / "args", ignored);
    std::string line = "cd '" + box.work.string() + "' && PATH='" + (box.root / "stand-ins").string() + ":" +
                       std::getenv("PATH") + "' " + env + " /bin/sh '" + box.bin.string() + "'/" + command +
                       " >../stdout 2>../stderr";
    Ran ran;
    ran.status = WEXITSTATUS(std::system(line.c_str()));
    ran.out = read_file(box.root / "stdout");
    ran.err = read_file(box.root / "stderr");
    if (fs::exists(box.root / "args")) ran.args = read_file(box.root / "args");
    return ran;
  }

  Sandbox box;
};

// An option value that arrives as one argument, blanks and all, reaches the
// program as one argument (or as the option and its value, two), never split
// again at its blanks.
TEST(WrapperArguments, ValuesWithBlanksStayWhole) {
  struct Case {
    Tools tools;
    const char* command;  // in a folder holding a.c and a.s
    const char* args;     // what the first program was given
  } cases[] = {
      {Tools::toolchain, "txcc '-imy inc' a.c",
       "[-t][sim6502][-I][my inc][--create-full-dep][a.d][--dep-target][a.o][-o][a.s][a.c]\n"},
      {Tools::toolchain, "txcc '-dgreeting=hello there' a.c",
       "[-t][sim6502][-DGREETING=hello there][--create-full-dep][a.d][--dep-target][a.o][-o][a.s][a.c]\n"},
      {Tools::toolchain, "txcc '--code-name=my code' a.c",
       "[-t][sim6502][--code-name][my code][--create-full-dep][a.d][--dep-target][a.o][-o][a.s][a.c]\n"},
      {Tools::toolchain, "txasm '-imy inc' '-dx=a b' '--feature=x y' a.s",
       "[-t][sim6502][-I][my inc][-DX=a b][--feature][x y][--create-dep][a.d][-o][a.o][a.s]\n"},
      {Tools::host, "txcc '-imy inc' '-dgreeting=hello there' a.c",
       "[-I][my inc][-DGREETING=hello there][-MMD][-MF][a.d][-MT][a.o][-c][-o][a.o][a.c]\n"},
      {Tools::host, "txasm '-imy inc' a.s",
       "[-x][assembler-with-cpp][-I][my inc][-MMD][-MF][a.d][-MT][a.o][-c][-o][a.o][a.s]\n"},
  };
  for (const Case& c : cases) {
    Wrappers w(c.tools);
    w.box.write("a.c", "int a;\n");
    w.box.write("a.s", "");
    Ran ran = w.run("TXCC_CC=record TXASM_CC=record", c.command);
    EXPECT_EQ(ran.status, 0) << c.command << ": " << ran.err;
    EXPECT_EQ(ran.args.substr(0, ran.args.find('\n') + 1), c.args) << c.command;
  }
}

// A source that would be written over by its own object or error file is
// refused, and left as it was; so is one that would be its own assembler
// file, as before.
TEST(WrapperArguments, SourceNamedLikeWhatItMakesIsRefused) {
  struct Case {
    Tools tools;
    const char* source;
    const char* tool;
    const char* err;
  } cases[] = {
      {Tools::toolchain, "main.err", "txcc", "txcc: main.err would be its own error file: rename it\n"},
      {Tools::toolchain, "x.o", "txcc", "txcc: x.o would be its own object file: rename it\n"},
      {Tools::toolchain, "y.o", "txasm", "txasm: y.o would be its own object file: rename it\n"},
      {Tools::host, "main.err", "txcc", "txcc: main.err would be its own error file: rename it\n"},
      {Tools::host, "x.o", "txcc", "txcc: x.o would be its own object file: rename it\n"},
      {Tools::host, "y.o", "txasm", "txasm: y.o would be its own object file: rename it\n"},
  };
  for (const Case& c : cases) {
    Wrappers w(c.tools);
    w.box.write(c.source, "int kept;\n");
    Ran ran = w.run("TXCC_CC=record TXASM_CC=record", std::string(c.tool) + " " + c.source);
    EXPECT_EQ(ran.status, 2) << c.tool << " " << c.source;
    EXPECT_EQ(ran.err, c.err) << c.tool << " " << c.source;
    EXPECT_EQ(ran.args, "") << c.tool << " " << c.source;
    EXPECT_EQ(read_file(w.box.work / c.source), "int kept;\n") << c.tool << " " << c.source;
    EXPECT_EQ(w.box.files(), std::vector<std::string>{c.source}) << c.tool << " " << c.source;
  }
}

// The same through txmake with cc65: an error file named as a compile
// source is kept as it was, and the build fails.
TEST(WrapperArguments, Cc65CompileOfAnErrorFileKeepsIt) {
  NEED("cc65");
  Sandbox box(Tools::toolchain);
  box.write("p.mak", "[compile]\nmain.err\n");
  box.write("main.err", "int main(void) { return 0; }\n");
  RunResult result = run_txmake_in(box, {"p"}, {}, StdoutMode::capture, 120);
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.err, "txcc: main.err would be its own error file: rename it\n");
  EXPECT_EQ(read_file(box.work / "main.err"), "int main(void) { return 0; }\n");
}

// txlink -m with a comma in the output name: the map goes beside it, under
// its own name, and a file named like the part before the comma is left
// alone. A real link.
TEST(WrapperArguments, HostMapOfAnOutputWithACommaInItsName) {
  NEED("cc");
  Sandbox box(Tools::host);
  box.write("p.mak", "[compile]\nmain.c\n[globallink]\n-m\n[link]\nmain.o\n[output]\nstats,v2\n");
  box.write("main.c", "int main(void) { return 0; }\n");
  box.write("stats", "a file of its own\n");
  box.write("v2.map", "");
  RunResult result = run_txmake_in(box, {"p"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(box.work / "stats"), "a file of its own\n");
  EXPECT_EQ(read_file(box.work / "v2.map"), "");
  EXPECT_NE(read_file(box.work / "stats,v2.map").find("main.o"), std::string::npos);
  int status = -1;
  run_in(box, "'./stats,v2'", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// txmake-compdb from a folder whose name holds backslashes runs the txcc of
// its own folder, whatever the name.
TEST(WrapperArguments, CompdbFromAFolderWithBackslashesInItsName) {
  NEED("python3");
  Sandbox box(Tools::host);
  box.write("p.mak", "[globalcompile]\n-dx=1\n[compile]\na.c\n");
  box.write("a.c", "int a;\n");
  for (const std::string folder : {"r\\\\", "r\\", "t\\tab"}) {
    fs::create_directories(box.root / folder);
    fs::copy(fs::path(TOOLCHAIN_DIR) / "host", box.root / folder / "host", fs::copy_options::recursive);
    fs::copy(fs::path(TOOLCHAIN_DIR) / "common", box.root / folder / "common", fs::copy_options::recursive);
  }
  // The folder whose name holds one backslash has a txcc of another kind.
  write_file(box.root / "r\\" / "host" / "txcc", "#!/bin/sh\necho 'the other txcc'\n");
  for (const std::string folder : {"r\\\\", "t\\tab"}) {
    int status = -1;
    std::string err = run_in(box,
                             std::string("{ TXMAKE='") + TXMAKE_BINARY + "' '" + (box.root / folder).string() +
                                 "/host/txmake-compdb' p > ../db.json; }",
                             &status);
    EXPECT_EQ(status, 0) << folder << ": " << err;
    EXPECT_EQ(err, "") << folder;
    std::string db = read_file(box.root / "db.json");
    EXPECT_NE(db.find("\"command\": \"cc -DX=1 -c -o a.o a.c\""), std::string::npos) << folder << ": " << db;
  }
}

}  // namespace
