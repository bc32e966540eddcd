// txmake driving the real toolchain of toolchain/cc65 (cc65 for the 6502
// simulator) over the example project. Skipped where cc65 is not installed,
// unless TXMAKE_REQUIRE_TOOLCHAIN is set, as it is in CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/xattr.h>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string compile_main =
    "compile: src/main.c\n"
    "cc65 -t sim6502 -O -DVERSION=3 --create-full-dep src/main.d --dep-target src/main.o -o src/main.s src/main.c\n"
    "ca65 -t sim6502 -o src/main.o src/main.s\n";
const std::string compile_greet =
    "compile: src/greet.c\n"
    "cc65 -t sim6502 -O -DVERSION=3 --create-full-dep src/greet.d --dep-target src/greet.o -o src/greet.s src/greet.c\n"
    "ca65 -t sim6502 -o src/greet.o src/greet.s\n";
const std::string assemble_twice =
    "assemble: src/twice.s\n"
    "ca65 -t sim6502 -g --create-dep src/twice.d -o src/twice.o src/twice.s\n";
const std::string link_hello =
    "link: hello.prg\n"
    "ld65 -t sim6502 -m hello.prg.map -o hello.prg src/main.o src/greet.o src/twice.o sim6502.lib\n";

const std::string program_output = "Hello from a 6502 built by txmake!\ntwice(21) = 42, example version 3\n";

bool have_cc65() { return std::system("command -v cc65 >/dev/null 2>&1 && command -v sim65 >/dev/null 2>&1") == 0; }

class Toolchain : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_cc65()) {
      if (std::getenv("TXMAKE_REQUIRE_TOOLCHAIN")) FAIL() << "cc65 is not installed";
      GTEST_SKIP() << "cc65 is not installed";
    }
    box.copy_in(EXAMPLE_DIR);
  }

  RunResult txmake(std::vector<std::string> args) { return run_txmake_in(box, args, {}, StdoutMode::capture, 120); }

  std::string run_program() { return run_in(box, "sim65 hello.prg", &program_status); }

  // An object's time moved by hand is one its build record does not hold
  // (the object was written after its last build), so these rows, which are
  // about the times, take its record away: the times decide, as for objects
  // that an earlier txmake made.
  void set_time(const std::string& name, int seconds_from_now) {
    auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::path path = box.work / name;
    fs::last_write_time(path, now + std::chrono::seconds(seconds_from_now));
    if (name.ends_with(".o")) removexattr(path.c_str(), "user.txmake");
  }

  Sandbox box{Tools::toolchain};
  int program_status = -1;
};

TEST_F(Toolchain, CleanBuildMakesAProgramThatRuns) {
  RunResult result = txmake({"hello"});
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(run_program(), program_output);
  EXPECT_EQ(program_status, 0);
  for (const char* gone : {"src/main.s", "src/greet.s", "src/main.err", "src/greet.err", "txmake.tmp"}) {
    EXPECT_FALSE(fs::exists(box.work / gone)) << gone;
  }
  for (const char* kept : {"src/twice.s", "hello.prg.map", "txmakecomp.log", "txmakeasm.log", "txmakelink.log"}) {
    EXPECT_TRUE(fs::exists(box.work / kept)) << kept;
  }
  // The dependency files name the object, then the source and every header
  // it read: cc65's own <stdio.h> (and what that includes) by its full path.
  for (const char* name : {"main", "greet"}) {
    std::string text = read_file(box.work / ("src/" + std::string(name) + ".d"));
    std::string first = text.substr(0, text.find('\n'));
    std::string start = "src/" + std::string(name) + ".o:\tsrc/" + name + ".c /";
    EXPECT_TRUE(first.starts_with(start)) << text;
    EXPECT_TRUE(first.ends_with(" src/greet.h")) << text;
    size_t stdio = first.find("/stdio.h ");
    ASSERT_NE(stdio, std::string::npos) << text;
    EXPECT_TRUE(fs::is_regular_file(first.substr(start.size() - 1, stdio + 8 - (start.size() - 1)))) << text;
  }
  EXPECT_TRUE(read_file(box.work / "src/twice.d").starts_with("src/twice.o:\tsrc/twice.s\n"));
  EXPECT_EQ(result.err, "");
}

TEST_F(Toolchain, DisplayShowsEveryToolOnTheConsole) {
  RunResult result = txmake({"-d", "hello"});
  EXPECT_EQ(result.out, banner + compile_main + compile_greet + assemble_twice + link_hello);
  EXPECT_FALSE(fs::exists(box.work / "txmakecomp.log"));
  EXPECT_EQ(run_program(), program_output);
}

TEST_F(Toolchain, SecondRunBuildsNothingAndATouchedSourceAlone) {
  ASSERT_EQ(txmake({"hello"}).status, 0);
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + link_hello);

  for (const char* object : {"src/main.o", "src/greet.o", "src/twice.o"}) set_time(object, -100);
  for (const char* source : {"src/main.c", "src/twice.s"}) set_time(source, -200);
  set_time("src/greet.c", -50);
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + compile_greet + link_hello);
  EXPECT_EQ(run_program(), program_output);
}

// The dependency files that txcc and txasm have cc65 and ca65 write make a
// header change compile again exactly the sources that include it.
TEST_F(Toolchain, ChangedHeaderRebuildsItsIncludersOnly) {
  ASSERT_EQ(txmake({"hello"}).status, 0);
  for (const char* object : {"src/main.o", "src/greet.o", "src/twice.o"}) set_time(object, -100);
  for (const char* source : {"src/main.c", "src/greet.c", "src/twice.s"}) set_time(source, -200);
  set_time("src/greet.h", -50);
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + compile_main + compile_greet + link_hello);
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + link_hello);

  // An edit of the text greet() prints, which the header holds.
  std::string header = read_file(box.work / "src/greet.h");
  const std::string old_text = "Hello from a 6502 built by txmake!", new_text = "Hello again, from an edited header.";
  ASSERT_NE(header.find(old_text), std::string::npos);
  header.replace(header.find(old_text), old_text.size(), new_text);
  box.write("src/greet.h", header);
  for (const char* object : {"src/main.o", "src/greet.o", "src/twice.o"}) set_time(object, -100);
  set_time("src/greet.h", -50);
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + compile_main + compile_greet + link_hello);
  EXPECT_EQ(run_program(), new_text + "\ntwice(21) = 42, example version 3\n");
}

// A header in a folder of -i, included with <...>, is in the dependency file
// too, so a change to it compiles its includer again; cc65's own headers,
// listed beside it, are older than the objects and rebuild nothing.
TEST_F(Toolchain, HeaderFoundThroughIncludeFolderRebuildsItsIncluder) {
  box.write("include/answer.h", "#define ANSWER 21\n");
  std::string main = read_file(box.work / "src/main.c");
  const std::string include = "#include \"greet.h\"\n", call = "\"twice(21) = %u, example version %d\\n\", twice(21)";
  ASSERT_NE(main.find(include), std::string::npos);
  ASSERT_NE(main.find(call), std::string::npos) << main;
  main.replace(main.find(call), call.size(), "\"twice(%d) = %u, example version %d\\n\", ANSWER, twice(ANSWER)");
  main.replace(main.find(include), include.size(), include + "#include <answer.h>\n");
  box.write("src/main.c", main);
  std::string makefile = read_file(box.work / "hello.mak");
  const std::string options = "-o -dversion=3";
  ASSERT_NE(makefile.find(options), std::string::npos);
  makefile.replace(makefile.find(options), options.size(), options + " -iinclude");
  box.write("hello.mak", makefile);
  const std::string compile_main_here =
      "compile: src/main.c\n"
      "cc65 -t sim6502 -O -DVERSION=3 -I include --create-full-dep src/main.d --dep-target src/main.o -o "
      "src/main.s src/main.c\n"
      "ca65 -t sim6502 -o src/main.o src/main.s\n";

  ASSERT_EQ(txmake({"hello"}).status, 0);
  EXPECT_EQ(run_program(), program_output);
  std::string deps = read_file(box.work / "src/main.d");
  EXPECT_NE(deps.find(" include/answer.h"), std::string::npos) << deps;
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + link_hello);

  for (const char* object : {"src/main.o", "src/greet.o", "src/twice.o"}) set_time(object, -100);
  for (const char* source : {"src/main.c", "src/greet.c", "src/greet.h", "src/twice.s"}) set_time(source, -200);
  box.write("include/answer.h", "#define ANSWER 50\n");
  set_time("include/answer.h", -50);
  RunResult result = txmake({"-d", "hello"});
  EXPECT_EQ(result.out, banner + compile_main_here + link_hello);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run_program(), "Hello from a 6502 built by txmake!\ntwice(50) = 100, example version 3\n");
  EXPECT_EQ(txmake({"-d", "hello"}).out, banner + link_hello);
}

// -werror makes cc65's warnings errors, and -wno-<name> turns one off.
TEST_F(Toolchain, WarningOptionsReachCc65) {
  box.write("src/greet.c", read_file(box.work / "src/greet.c") + "\nint spare(int unused) {\n  return 0;\n}\n");
  std::string makefile = read_file(box.work / "hello.mak");
  const std::string options = "-o -dversion=3";
  ASSERT_NE(makefile.find(options), std::string::npos);
  makefile.replace(makefile.find(options), options.size(), options + " -wall -werror");
  box.write("hello.mak", makefile);
  RunResult result = txmake({"hello"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "src/greet.c(9): Error: Parameter 'unused' is never used\n"
                        "hello.mak:11: error: src/greet.c: txcc failed with exit status 1; standard output in "
                        "txmakecomp.log, standard error above\n");

  makefile.replace(makefile.find(" -werror"), 8, " -werror -wno-unused-param");
  box.write("hello.mak", makefile);
  result = txmake({"hello"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run_program(), program_output);
}

TEST_F(Toolchain, SyntaxErrorStopsBeforeTheLink) {
  box.write("src/greet.c", "void greet(void) { puts(\"no semicolon\") }\n");
  RunResult result = txmake({"hello"});
  EXPECT_EQ(result.out,
            banner + "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_GT(fs::file_size(box.work / "src/greet.err"), 0u);
  EXPECT_FALSE(fs::exists(box.work / "src/main.err"));  // empty, so removed
  EXPECT_TRUE(fs::exists(box.work / "src/main.o"));
  EXPECT_FALSE(fs::exists(box.work / "src/twice.o"));
  EXPECT_FALSE(fs::exists(box.work / "hello.prg"));
  EXPECT_FALSE(fs::exists(box.work / "txmakelink.log"));
}

// The compiler's diagnostics reach the console through standard error, right
// above txmake's own error; the error file and the log hold them as well.
TEST_F(Toolchain, CompileErrorIsShownAboveTxmakesError) {
  box.write("src/greet.c", "#include <stdio.h>\n\n#include \"greet.h\"\n\nvoid greet(void) {\n  puts(x);\n}\n");
  const std::string diagnostics =
      "src/greet.c(6): Error: Undefined symbol: 'x'\n"
      "src/greet.c(6): Warning: Converting integer to pointer without a cast\n";
  RunResult result = run_txmake_in(box, {"hello"}, {}, StdoutMode::merged, 120);
  EXPECT_EQ(result.out, banner + diagnostics +
                            "hello.mak:11: error: src/greet.c: txcc failed with exit status 1; standard output in "
                            "txmakecomp.log, standard error above\n"
                            "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(box.work / "src/greet.err"), diagnostics);
  EXPECT_EQ(read_file(box.work / "txmakecomp.log"),
            "cc65 -t sim6502 -O -DVERSION=3 --create-full-dep src/greet.d --dep-target src/greet.o -o src/greet.s "
            "src/greet.c\n" +
                diagnostics);

  // With -d the tool's standard output is the console too: each line once.
  // (src/main.o is fresh from the first run.)
  result = run_txmake_in(box, {"-d", "hello"}, {}, StdoutMode::merged, 120);
  EXPECT_EQ(result.out, banner + "compile: src/greet.c\n" +
                            "cc65 -t sim6502 -O -DVERSION=3 --create-full-dep src/greet.d --dep-target src/greet.o -o "
                            "src/greet.s src/greet.c\n" +
                            diagnostics +
                            "hello.mak:11: error: src/greet.c: txcc failed with exit status 1; its output is above\n"
                            "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n");
}

// Warnings of a compile that succeeds go to the console and the error file,
// which txmake then keeps; the assembler's errors reach the console too.
TEST_F(Toolchain, WarningsAndAssemblerErrorsReachTheConsole) {
  box.write("src/greet.c", "#include <stdio.h>\n\n#include \"greet.h\"\n\nvoid greet(void) {\n  puts(1);\n}\n");
  box.write("src/twice.s", "        .export _twice\n_twice: bogus\n");
  RunResult result = txmake({"hello"});
  const std::string warning = "src/greet.c(6): Warning: Converting integer to pointer without a cast\n";
  EXPECT_EQ(result.err, warning + "src/twice.s(2): Error: Unexpected trailing garbage characters\n" +
                            "hello.mak:17: error: src/twice.s: txasm failed with exit status 1; standard output in "
                            "txmakeasm.log, standard error above\n");
  EXPECT_EQ(read_file(box.work / "src/greet.err"), warning);
  EXPECT_EQ(result.out,
            banner + "\nERROR: Could not assemble file. Please check errors, global options and assembler paths.\n");
}

// With -j the compiles run side by side and each run's output reaches the log
// whole when it ends, so the logs hold every run (in the order they ended)
// where the serial log holds the last. The same files are left, and all but
// the logs and the objects (which hold the time they were written) are the
// same byte for byte: the program, its map, the dependency files.
TEST_F(Toolchain, ParallelBuildMakesTheSameFilesAsTheSerialBuild) {
  Sandbox serial{Tools::toolchain};
  serial.copy_in(EXAMPLE_DIR);
  RunResult serial_result = run_txmake_in(serial, {"hello"}, {}, StdoutMode::capture, 120);
  ASSERT_EQ(serial_result.status, 0) << serial_result.out;
  int serial_status = -1;
  const std::string serial_program = run_in(serial, "sim65 hello.prg", &serial_status);

  RunResult result = txmake({"-j", "hello"});
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(run_program(), serial_program);
  EXPECT_EQ(serial_program, program_output);
  EXPECT_EQ(program_status, 0);
  EXPECT_EQ(serial_status, 0);

  ASSERT_EQ(box.files(), serial.files());
  const std::set<std::string> logs = {"txmakecomp.log", "txmakeasm.log", "txmakelink.log"};
  for (const std::string& name : box.files()) {
    if (logs.count(name) == 0 && !name.ends_with(".o")) {
      EXPECT_EQ(read_file(box.work / name), read_file(serial.work / name)) << name;
    }
  }
  std::string comp_log = read_file(box.work / "txmakecomp.log");
  EXPECT_TRUE(comp_log == compile_main + compile_greet || comp_log == compile_greet + compile_main) << comp_log;
  EXPECT_EQ(read_file(box.work / "txmakeasm.log"), assemble_twice);
  EXPECT_EQ(read_file(box.work / "txmakelink.log"), read_file(serial.work / "txmakelink.log"));
  EXPECT_EQ(read_file(serial.work / "txmakecomp.log"), compile_greet.substr(compile_greet.find('\n') + 1));
}

TEST_F(Toolchain, KeepLeavesTheAssemblerFiles) {
  ASSERT_EQ(txmake({"-k", "hello"}).status, 0);
  EXPECT_TRUE(fs::exists(box.work / "src/main.s"));
  EXPECT_TRUE(fs::exists(box.work / "src/greet.s"));
  ASSERT_EQ(txmake({"-l", "hello"}).status, 0);  // a run without -k deletes them
  EXPECT_FALSE(fs::exists(box.work / "src/main.s"));
  EXPECT_TRUE(fs::exists(box.work / "src/twice.s"));
}

}  // namespace

namespace {

// The lowered options as cc65 and ca65 get them, shown by stand-ins for the
// two that print their arguments; these need no cc65.
TEST(ToolchainUsage, OptionTable) {
  struct Case {
    const char* command;  // run in a folder holding a.c and a.s
    const char* shown;    // the first line of standard output: the command run
    bool noted;           // a note on standard error: the option is in no table
  } cases[] = {
      {"txcc -o a.c", "cc65 -t sim6502 -O", false},
      {"txcc -o2 a.c", "cc65 -t sim6502 -O", false},
      {"txcc -o0 a.c", "cc65 -t sim6502", false},
      {"txcc -oirs a.c", "cc65 -t sim6502 -Oirs", false},
      {"txcc -os -oi a.c", "cc65 -t sim6502 -Os -Oi", false},
      {"txcc -wall -wextra a.c", "cc65 -t sim6502", false},
      {"txcc -werror a.c", "cc65 -t sim6502 -Werror", false},
      {"txcc -wno-unused-param -wunused-var a.c", "cc65 -t sim6502 -W-unused-param -Wunused-var", false},
      {"txcc -std=c99 a.c", "cc65 -t sim6502 --standard c99", false},
      {"txcc -g -j -r -cl a.c", "cc65 -t sim6502 -g -j -r -Cl", false},
      {"txcc --cpu=65c02 --code-name=^c^o^d^e --check-stack a.c",
       "cc65 -t sim6502 --cpu 65c02 --code-name CODE --check-stack", false},
      {"txcc -dversion=^x -iinc a.c", "cc65 -t sim6502 -DVERSION=X -I inc", false},
      {"txcc -^t a.c", "cc65 -t sim6502 -T", false},
      {"txcc -fpic a.c", "cc65 -t sim6502 -fpic", true},
      {"txcc -o9 a.c", "cc65 -t sim6502 -o9", true},
      {"txasm -w2 --cpu=65c02 -g a.s", "ca65 -t sim6502 -W2 --cpu 65c02 -g", false},
      {"txasm -^l a.s", "ca65 -t sim6502 -L", false},
      {"txasm -s a.s", "ca65 -t sim6502 -s", true},
  };
  Sandbox box(Tools::toolchain);
  box.write("a.c", "int a;\n");
  box.write("a.s", "");
  fs::create_directories(box.root / "stand-ins");
  for (const char* name : {"cc65", "ca65"}) {
    std::ofstream(box.root / "stand-ins" / name) << "#!/bin/sh\nexit 0\n";
    fs::permissions(box.root / "stand-ins" / name, fs::perms::owner_all);
  }
  for (const Case& c : cases) {
    std::string command = std::string(c.command);
    std::string tool = command.substr(0, command.find(' '));
    std::string line = "cd '" + box.work.string() + "' && PATH='" + (box.root / "stand-ins").string() + ":" +
                       getenv("PATH") + "' '" + box.bin.string() + "'/" + command +
                       " >../stdout 2>../stderr";
    EXPECT_EQ(WEXITSTATUS(std::system(line.c_str())), 0) << c.command;
    std::string out = read_file(box.root / "stdout");
    std::string first = out.substr(0, out.find('\n'));
    EXPECT_TRUE(first.starts_with(std::string(c.shown) + " -")) << c.command << ": " << out;
    EXPECT_EQ(first.find("  "), std::string::npos) << first;
    std::string option = command.substr(tool.size() + 1, command.rfind(' ') - tool.size() - 1);
    std::string note = c.noted ? tool + ": note: " + option + " is not in the option table: given to " +
                                     (tool == "txcc" ? "cc65" : "ca65") +
                                     " as it is (a ^ before a letter gives it in upper case)\n"
                               : "";
    EXPECT_EQ(read_file(box.root / "stderr"), note) << c.command;
  }
}

// The wrappers' own errors; these need no cc65.
TEST(ToolchainUsage, ClearMessageAndFailingStatus) {
  struct Case {
    const char* command;  // run in a folder holding a.c, a.s and link.tmp
    const char* path;     // PATH for the command; "" keeps the current one
    int status;
    const char* message;
  } cases[] = {
      {"txcc -x a.c", "", 1, "txcc: note: -x is not in the option table: given to cc65 as it is"},
      {"txcc", "", 2, "txcc: no source file\n"},
      {"txcc a.c b.c", "", 2, "txcc: more than one source: a.c b.c\n"},
      {"txcc -d=1 a.c", "", 2, "txcc: empty macro name in -d=1\n"},
      {"txcc missing.c", "", 1, "txcc: cannot read missing.c\n"},
      {"txasm -o a.s", "", 2, "txasm: unknown option -o\n"},
      {"txlink link.tmp", "", 2, "txlink: expected -f FILE\n"},
      {"txlink -f none.tmp", "", 1, "txlink: cannot read none.tmp\n"},
      {"txlink -f link.tmp", "", 2, "txlink: unexpected extra after the output name\n"},
      {"txcc a.c", "/nonexistent", 127, "txcc: cc65 not found: install the cc65 package (apt-get install cc65)\n"},
      {"txasm a.s", "/nonexistent", 127, "txasm: ca65 not found: install the cc65 package"},
  };
  Sandbox box(Tools::toolchain);
  box.write("a.c", "int a;\n");
  box.write("a.s", "");
  box.write("link.tmp", "a.o -o a.prg extra ");
  for (const Case& c : cases) {
    std::string path = *c.path ? c.path : getenv("PATH");
    std::string command = "cd '" + box.work.string() + "' && PATH='" + path + "' '" + box.bin.string() +
                          "'/" + c.command + " >/dev/null 2>../stderr";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command;
    std::string err = read_file(box.root / "stderr");
    EXPECT_TRUE(err.starts_with(c.message)) << c.command << ": " << err;
  }
}

}  // namespace
