// txmake driving the host toolchain of toolchain/host (the system's C
// compiler) over examples/native, and the wrappers' own behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string compile_error =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

std::string compile(const std::string& name) {
  return "compile: src/" + name + ".c\n" + "cc -O2 -I include -DVERSION=2 -DGREETING=Hello -S -MMD -MF src/" + name +
         ".d -MT src/" + name + ".o -o src/" + name + ".s src/" + name + ".c\n" + "cc -c -o src/" + name +
         ".o src/" + name + ".s\n";
}
const std::string assemble_sum_pair =
    "assemble: src/sum_pair.s\n"
    "cc -x assembler-with-cpp -g -I include -MMD -MF src/sum_pair.d -MT src/sum_pair.o -c -o src/sum_pair.o "
    "src/sum_pair.s\n";
const std::string link_stats =
    "link: stats\n"
    "cc -Wl,-Map=stats.map -o stats src/main.o src/stats.o src/table.o src/sum_pair.o -lm\n";

const std::string program_output =
    "Hello from a native program built by txmake (example version 2)\n"
    "8 values: mean 5.00, deviation 2.00\n"
    "sum_pair(20, 22) = 42\n";

class HostToolchain : public testing::Test {
 protected:
  void SetUp() override { box.copy_in(NATIVE_EXAMPLE_DIR); }

  std::string run_program() { return run_in(box, "./stats", &program_status); }

  Sandbox box{Tools::host};
  int program_status = -1;
};

TEST_F(HostToolchain, NativeExampleBuildsAndRuns) {
  RunResult result = run_txmake_in(box, {"-d", "native"});
  EXPECT_EQ(result.out, banner + compile("main") + compile("stats") + compile("table") + assemble_sum_pair + link_stats);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(run_program(), program_output);
  EXPECT_EQ(program_status, 0);
  for (const char* gone : {"src/main.s", "src/stats.s", "src/table.s", "src/main.err", "txmake.tmp"}) {
    EXPECT_FALSE(fs::exists(box.work / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(box.work / "src/sum_pair.s"));
  EXPECT_TRUE(fs::exists(box.work / "stats.map"));
  // Dependency files with the object as the target, headers as the compiler found them.
  EXPECT_EQ(read_file(box.work / "src/main.d"), "src/main.o: src/main.c include/native.h\n");
  EXPECT_EQ(read_file(box.work / "src/table.d"), "src/table.o: src/table.c include/native.h\n");
  EXPECT_EQ(read_file(box.work / "src/sum_pair.d"), "src/sum_pair.o: src/sum_pair.s include/native.h\n");

  // Up to date: only the link runs again.
  result = run_txmake_in(box, {"-d", "native"});
  EXPECT_EQ(result.out, banner + link_stats);
  EXPECT_EQ(run_program(), program_output);
}

// The header that every source includes, the assembler source too: a change
// to it builds everything again, as the dependency files say.
TEST_F(HostToolchain, ChangedHeaderRebuildsEveryIncluder) {
  ASSERT_EQ(run_txmake_in(box, {"native"}).status, 0);
  auto set_time = [&](const std::string& name, int seconds_from_now) {
    auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    fs::last_write_time(box.work / name, now + std::chrono::seconds(seconds_from_now));
  };
  for (const char* name : {"main", "stats", "table", "sum_pair"}) set_time("src/" + std::string(name) + ".o", -100);
  for (const char* source : {"src/main.c", "src/stats.c", "src/table.c", "src/sum_pair.s"}) set_time(source, -200);
  set_time("include/native.h", -100);  // not a second older than the objects
  EXPECT_EQ(run_txmake_in(box, {"-d", "native"}).out,
            banner + compile("main") + compile("stats") + compile("table") + assemble_sum_pair + link_stats);
  set_time("include/native.h", -200);
  EXPECT_EQ(run_txmake_in(box, {"-d", "native"}).out, banner + link_stats);
  EXPECT_EQ(run_program(), program_output);
}

TEST_F(HostToolchain, KeepLeavesTheAssemblerFileThatWasCompiled) {
  ASSERT_EQ(run_txmake_in(box, {"-k", "native"}).status, 0);
  std::string assembler = read_file(box.work / "src/stats.s");
  EXPECT_NE(assembler.find("stats_deviation"), std::string::npos) << assembler;
  EXPECT_EQ(run_program(), program_output);
}

// The compiler's diagnostics reach the console right above txmake's error,
// and the error file and the log hold them too.
TEST_F(HostToolchain, CompileErrorIsShownAboveTxmakesError) {
  box.write("src/table.c", "#include \"native.h\"\n\nconst double native_values[NATIVE_COUNT] = {missing};\n");
  RunResult result = run_txmake_in(box, {"native"}, {}, StdoutMode::merged);
  EXPECT_EQ(result.status, 1);
  std::string diagnostics = read_file(box.work / "src/table.err");
  EXPECT_NE(diagnostics.find("src/table.c:3:"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("missing"), std::string::npos) << diagnostics;
  EXPECT_EQ(result.out, banner + diagnostics + compile_error);
  EXPECT_TRUE(read_file(box.work / "txmakecomp.log").ends_with(diagnostics));
  EXPECT_TRUE(fs::exists(box.work / "src/stats.o"));  // compiled before table.c
  EXPECT_FALSE(fs::exists(box.work / "stats"));
}

// The wrappers run directly: their command lines, usage errors and a missing
// compiler. TXCC_CC=echo and the like show what a compiler would be given.
TEST(HostToolchainWrappers, CommandsAndErrors) {
  struct Case {
    const char* env;      // assignments before the command
    const char* command;  // run in a folder holding a.c, a.s, x.d and link.tmp
    int status;
    const char* out;  // standard output, whole
    const char* err;  // the start of standard error
  } cases[] = {
      {"TXCC_CC=echo TXASM_CC=echo", "txcc -o -g -dmode=^fast^^ -dn -i^inc a.c", 0,
       "echo -O2 -g -DMODE=Fast^ -DN -I Inc -S -MMD -MF a.d -MT a.o -o a.s a.c\n"
       "-O2 -g -DMODE=Fast^ -DN -I Inc -S -MMD -MF a.d -MT a.o -o a.s a.c\n"
       "echo -c -o a.o a.s\n-c -o a.o a.s\n",
       ""},
      {"TXASM_CC=echo", "txasm -g -dbig a.s", 0,
       "echo -x assembler-with-cpp -g -DBIG -MMD -MF a.d -MT a.o -c -o a.o a.s\n"
       "-x assembler-with-cpp -g -DBIG -MMD -MF a.d -MT a.o -c -o a.o a.s\n",
       ""},
      // A source that would be its own dependency file gets none.
      {"TXASM_CC=echo", "txasm x.d", 0,
       "echo -x assembler-with-cpp -c -o x.o x.d\n-x assembler-with-cpp -c -o x.o x.d\n", ""},
      {"TXLINK_CC=echo", "txlink -f link.tmp", 0,
       "echo -Wl,-Map=prog.map -o prog a.o b.o -lm lib/libx.a -lX11\n"
       "-Wl,-Map=prog.map -o prog a.o b.o -lm lib/libx.a -lX11\n",
       ""},
      {"TXCC_CC=false", "txcc a.c", 1, "false -S -MMD -MF a.d -MT a.o -o a.s a.c\n", ""},
      {"", "txcc -x a.c", 2, "", "txcc: unknown option -x\nusage: txcc "},
      {"", "txcc a.s", 2, "", "txcc: a.s would be its own assembler file: give it to txasm\n"},
      {"", "txasm -o a.s", 2, "", "txasm: unknown option -o\n"},
      {"", "txlink -f none.tmp", 1, "", "txlink: cannot read none.tmp\n"},
      {"TXCC_CC=no-such-cc", "txcc a.c", 127, "",
       "txcc: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXCC_CC\n"},
      {"TXASM_CC=no-such-cc", "txcc a.c", 127, "",
       "txcc: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXASM_CC\n"},
      {"PATH=/nonexistent TXCC_CC='distcc cc'", "txcc a.c", 127, "",
       "txcc: distcc not found: install the distcc package (apt-get install distcc)\n"},
      {"PATH=/nonexistent", "txasm a.s", 127, "",
       "txasm: cc not found: install a C compiler (apt-get install gcc), or name one in TXASM_CC\n"},
      {"TXLINK_CC=no-such-cc", "txlink -f link.tmp", 127, "",
       "txlink: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXLINK_CC\n"},
  };
  Sandbox box(Tools::host);
  box.write("a.c", "int a;\n");
  box.write("a.s", "");
  box.write("x.d", "");
  box.write("link.tmp", "-m a.o b.o -l m lib/libx.a ^x11 -o prog ");
  for (const Case& c : cases) {
    std::string command = std::string("cd '") + box.work.string() + "' && " + c.env + " /bin/sh '" +
                          box.bin.string() + "'/" + c.command + " >../stdout 2>../stderr";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command;
    EXPECT_EQ(read_file(box.root / "stdout"), c.out) << c.command;
    std::string err = read_file(box.root / "stderr");
    EXPECT_TRUE(err.starts_with(c.err)) << c.command << ": " << err;
  }
}

}  // namespace
