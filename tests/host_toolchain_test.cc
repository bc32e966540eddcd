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

// One compiler run straight to the object.
std::string compile(const std::string& name) {
  return "compile: src/" + name + ".c\n" + "cc -O2 -I include -DVERSION=2 -DGREETING=Hello -MMD -MF src/" + name +
         ".d -MT src/" + name + ".o -c -o src/" + name + ".o src/" + name + ".c\n";
}
// With TXCC_ASM set: to the assembler file, then assembled.
std::string compile_through_assembler(const std::string& name) {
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
  std::ofstream(box.work / "include/native.h", std::ios::app) << "\n";  // a change, which the record's digests see
  set_time("include/native.h", -100);  // not a second older than the objects
  past_the_clock_tick();  // a file of the run's own first tick would be compiled once more, by design
  EXPECT_EQ(run_txmake_in(box, {"-d", "native"}).out,
            banner + compile("main") + compile("stats") + compile("table") + assemble_sum_pair + link_stats);
  set_time("include/native.h", -200);
  EXPECT_EQ(run_txmake_in(box, {"-d", "native"}).out, banner + link_stats);
  EXPECT_EQ(run_program(), program_output);
}

// The assembler file is written only when TXCC_ASM asks for it; txmake -k
// then keeps it.
TEST_F(HostToolchain, KeepLeavesTheAssemblerFileThatWasCompiled) {
  ASSERT_EQ(run_txmake_in(box, {"-k", "native"}).status, 0);
  EXPECT_FALSE(fs::exists(box.work / "src/stats.s"));
  EXPECT_EQ(run_program(), program_output);

  RunResult result = run_txmake_in(box, {"-k", "-f", "-d", "native"}, {{"TXCC_ASM", "1"}});
  EXPECT_EQ(result.out, banner + compile_through_assembler("main") + compile_through_assembler("stats") +
                            compile_through_assembler("table") + assemble_sum_pair + link_stats);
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
  EXPECT_EQ(result.out, banner + diagnostics +
                            "native.mak:11: error: src/table.c: txcc failed with exit status 1; standard output in "
                            "txmakecomp.log, standard error above\n" +
                            compile_error);
  EXPECT_TRUE(read_file(box.work / "txmakecomp.log").ends_with(diagnostics));
  EXPECT_TRUE(fs::exists(box.work / "src/stats.o"));  // compiled before table.c
  EXPECT_FALSE(fs::exists(box.work / "stats"));
}

// Under -j -d on one console the tool's two outputs share one pipe, so the
// wrapper sees one file, as in the serial mode, and shows each diagnostic
// once.
TEST_F(HostToolchain, ParallelDisplayShowsEachDiagnosticOnce) {
  box.write("src/table.c", "#include \"native.h\"\n\nconst double native_values[NATIVE_COUNT] = {missing};\n");
  RunResult result = run_txmake_in(box, {"-d", "-j2", "native"}, {}, StdoutMode::merged);
  EXPECT_EQ(result.status, 1);
  std::string diagnostics = read_file(box.work / "src/table.err");
  ASSERT_NE(diagnostics.find("src/table.c:3:"), std::string::npos) << diagnostics;
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // What the compiler said once is on the console once.
  EXPECT_EQ(count(result.out, "src/table.c:3:"), count(diagnostics, "src/table.c:3:")) << result.out;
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
       "echo -O2 -g -DMODE=Fast^ -DN -I Inc -MMD -MF a.d -MT a.o -c -o a.o a.c\n"
       "-O2 -g -DMODE=Fast^ -DN -I Inc -MMD -MF a.d -MT a.o -c -o a.o a.c\n",
       ""},
      {"TXCC_ASM=1 TXCC_CC=echo TXASM_CC=echo", "txcc -o -g -dmode=^fast^^ -dn -i^inc a.c", 0,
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
      {"TXCC_CC=false", "txcc a.c", 1, "false -MMD -MF a.d -MT a.o -c -o a.o a.c\n", ""},
      // An option in no table goes to the compiler as it is, after a note.
      {"TXCC_ASM=1 TXCC_CC=echo TXASM_CC=true", "txcc -x a.c", 0,
       "echo -x -S -MMD -MF a.d -MT a.o -o a.s a.c\n-x -S -MMD -MF a.d -MT a.o -o a.s a.c\ntrue -c -o a.o a.s\n",
       "txcc: note: -x is not in the option table: given to the compiler as it is (a ^ before a letter gives it in "
       "upper case)\n"},
      {"", "txcc -d=1 a.c", 2, "", "txcc: empty macro name in -d=1\n"},
      {"", "txcc a.s", 2, "", "txcc: a.s would be its own assembler file: give it to txasm\n"},
      {"", "txasm -o a.s", 2, "", "txasm: unknown option -o\n"},
      {"", "txlink -f none.tmp", 1, "", "txlink: cannot read none.tmp\n"},
      {"TXCC_CC=no-such-cc", "txcc a.c", 127, "",
       "txcc: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXCC_CC\n"},
      {"TXCC_ASM=1 TXASM_CC=no-such-cc", "txcc a.c", 127, "",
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
    std::string command = std::string("cd '") + box.work.string() + "' && " + c.env + " '" +
                          box.bin.string() + "'/" + c.command + " >../stdout 2>../stderr";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command;
    EXPECT_EQ(read_file(box.root / "stdout"), c.out) << c.command;
    std::string err = read_file(box.root / "stderr");
    EXPECT_TRUE(err.starts_with(c.err)) << c.command << ": " << err;
  }
}

// The lowered forms of gcc's options, as txcc and txasm give them to the
// compiler: one table for both (txasm refuses -o, txcc's "optimise").
TEST(HostToolchainWrappers, OptionTable) {
  struct Case {
    const char* option;  // as the makefile gives it, lowered
    const char* gcc;     // what the compiler is given
    bool noted;          // a note on standard error: the option is in no table
  } cases[] = {
      {"-o1", "-O1", false},
      {"-o2", "-O2", false},
      {"-o3", "-O3", false},
      {"-o0", "-O0", false},
      {"-os", "-Os", false},
      {"-og", "-Og", false},
      {"-ofast", "-Ofast", false},
      {"-wall", "-Wall", false},
      {"-wextra", "-Wextra", false},
      {"-werror", "-Werror", false},
      {"-werror=format-security", "-Werror=format-security", false},
      {"-wno-unused-parameter", "-Wno-unused-parameter", false},
      {"-wshadow", "-Wshadow", false},
      {"-w", "-w", false},
      {"-wa,--noexecstack", "-Wa,--noexecstack", false},
      {"-std=c99", "-std=c99", false},
      {"-std=gnu11", "-std=gnu11", false},
      {"-fpic", "-fpic", false},
      {"-fno-strict-aliasing", "-fno-strict-aliasing", false},
      {"-fvisibility=hidden", "-fvisibility=hidden", false},
      {"-march=x86-64", "-march=x86-64", false},
      {"-m64", "-m64", false},
      {"-g", "-g", false},
      {"-g3", "-g3", false},
      {"-ggdb", "-ggdb", false},
      {"-pedantic", "-pedantic", false},
      {"-pedantic-errors", "-pedantic-errors", false},
      {"-pthread", "-pthread", false},
      {"-dlua_use_linux", "-DLUA_USE_LINUX", false},
      {"-dmode=^fast", "-DMODE=Fast", false},
      {"-undebug", "-UNDEBUG", false},
      {"-iinclude", "-I include", false},
      {"-i^src/^lib", "-I Src/Lib", false},
      // ^ marks: spelled by hand, taken without a note.
      {"-^m^p", "-MP", false},
      {"-f^p^i^c", "-fPIC", false},
      {"-werror=^vla", "-Werror=Vla", false},
      // In no table: as it is, with a note.
      {"-ansi", "-ansi", true},
      {"-v", "-v", true},
      {"--param=max-inline-insns-single=10", "--param=max-inline-insns-single=10", true},
      {"-o9", "-o9", true},
  };
  Sandbox box(Tools::host);
  box.write("a.c", "int a;\n");
  box.write("a.s", "");
  auto run = [&](const std::string& command, std::string& out, std::string& err) {
    std::string line = "cd '" + box.work.string() + "' && TXCC_CC=echo TXASM_CC=echo '" +
                       box.bin.string() + "'/" + command + " >../stdout 2>../stderr";
    int status = std::system(line.c_str());
    out = read_file(box.root / "stdout");
    err = read_file(box.root / "stderr");
    return WEXITSTATUS(status);
  };
  for (const Case& c : cases) {
    std::string option = c.option, out, err;
    std::string note = c.noted ? "txcc: note: " + option + " is not in the option table: given to the compiler "
                                                           "as it is (a ^ before a letter gives it in upper case)\n"
                               : "";
    EXPECT_EQ(run("txcc " + option + " a.c", out, err), 0) << option;
    EXPECT_EQ(out.substr(0, out.find('\n')), "echo " + std::string(c.gcc) + " -MMD -MF a.d -MT a.o -c -o a.o a.c")
        << option;
    EXPECT_EQ(err, note) << option;
    if (c.noted) note.replace(0, 4, "txasm");
    EXPECT_EQ(run("txasm " + option + " a.s", out, err), 0) << option;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "echo -x assembler-with-cpp " + std::string(c.gcc) + " -MMD -MF a.d -MT a.o -c -o a.o a.s")
        << option;
    EXPECT_EQ(err, note) << option;
  }
  // Several at once keep their order; -o is txcc's -O2.
  std::string out, err;
  EXPECT_EQ(run("txcc -o -wall -wextra -werror -std=c99 -dx=1 -iinc a.c", out, err), 0);
  EXPECT_TRUE(out.starts_with("echo -O2 -Wall -Wextra -Werror -std=c99 -DX=1 -I inc -MMD ")) << out;
  EXPECT_EQ(err, "");
}

// A real compile with gcc's warnings made errors, from the makefile's
// lowered options: examples/native builds clean, and a fault that only a
// warning catches stops the build.
TEST_F(HostToolchain, WarningOptionsReachTheCompiler) {
  std::string makefile = read_file(box.work / "native.mak");
  const std::string options = "-o -iinclude";
  ASSERT_NE(makefile.find(options), std::string::npos);
  makefile.replace(makefile.find(options), options.size(), "-o2 -wall -wextra -werror -std=c99 -iinclude");
  box.write("native.mak", makefile);
  RunResult result = run_txmake_in(box, {"-d", "native"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("cc -O2 -Wall -Wextra -Werror -std=c99 -I include -DVERSION=2 "), std::string::npos)
      << result.out;
  EXPECT_EQ(run_program(), program_output);

  // An unused parameter is an error only under -Wextra -Werror.
  box.write("src/table.c", "#include \"native.h\"\n\nint table_unused(int spare) { return 0; }\n" +
                               read_file(box.work / "src/table.c"));
  fs::remove(box.work / "src/table.o");  // the write gave the source an old time
  result = run_txmake_in(box, {"native"});
  EXPECT_EQ(result.status, 1);
  std::string diagnostics = read_file(box.work / "src/table.err");
  EXPECT_NE(diagnostics.find("-Werror=unused-parameter"), std::string::npos) << diagnostics;
}

}  // namespace
