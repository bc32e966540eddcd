// The wrappers of toolchain/ run directly, over stand-ins that write down
// every argument they get, one in brackets each: what each wrapper hands its
// programs, and the files it refuses to write over. Where a row needs the
// real compiler or cc65 it says so.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

  // Runs "env BIN/command" in box.work; command is shell text.
  Ran run(const std::string& env, const std::string& command) const {
    std::error_code ignored;
    fs::remove(box.root / "args", ignored);
    std::string line = "cd '" + box.work.string() + "' && PATH='" + (box.root / "stand-ins").string() + ":" +
                       std::getenv("PATH") + "' " + env + " '" + box.bin.string() + "'/" + command +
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
  EXPECT_EQ(result.err, "txcc: main.err would be its own error file: rename it\n"
                        "p.mak:2: error: main.err: txcc failed with exit status 2; standard output in txmakecomp.log, "
                        "standard error above\n");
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
    fs::copy(fs::path(HOST_TOOLCHAIN_DIR), box.root / folder / "host", fs::copy_options::recursive);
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

namespace {

// The host txlink's options, from the link file as txmake writes it: each as
// the compiler takes it, an unknown one as it is with a note; cc65's txlink
// takes -m alone.
TEST(WrapperLink, OptionTable) {
  struct Case {
    Tools tools;
    const char* link_file;
    int status;
    const char* args;  // what the linker was given
    const char* err;
  } cases[] = {
      {Tools::host, "-static -s -pthread -rdynamic a.o -o prog ", 0,
       "[-static][-s][-pthread][-rdynamic][-o][prog][a.o]\n", ""},
      {Tools::host, "-wl,-^e,--as-needed -fuse-ld=gold -flto a.o -l m -o prog ", 0,
       "[-Wl,-E,--as-needed][-fuse-ld=gold][-flto][-o][prog][a.o][-lm]\n", ""},
      {Tools::host, "-lz -^l/opt/lib -m a.o b.o -l lib/libx.a ^x11 -o prog ", 0,
       "[-Wl,-Map=prog.map][-lz][-L/opt/lib][-o][prog][a.o][b.o][lib/libx.a][-lX11]\n", ""},
      {Tools::host, "-m a.o -o stats,v2 ", 0, "[-Xlinker][-Map=stats,v2.map][-o][stats,v2][a.o]\n", ""},
      {Tools::host, "-no-such a.o -o prog ", 0, "[-no-such][-o][prog][a.o]\n",
       "txlink: note: -no-such is not in the option table: given to the compiler as it is (a ^ before a letter "
       "gives it in upper case)\n"},
      {Tools::host, "a.o -static -o prog ", 2, "", "txlink: option -static after the objects\n"},
      // Names are words as they are: nothing in them is run, expanded or globbed.
      {Tools::host, "a.o $(touch$IFS../ran) `x` it's \"q\" \\b *.c -l m -o prog ", 0,
       "[-o][prog][a.o][$(touch$IFS../ran)][`x`][it's][\"q\"][\\b][*.c][-lm]\n", ""},
      {Tools::host, "a.o -o prog extra ", 2, "", "txlink: unexpected extra after the output name\n"},
      {Tools::host, "-m -l m -o prog ", 2, "", "txlink: no object files in link.tmp\n"},
      {Tools::host, "a.o -l m -x -o prog ", 2, "", "txlink: unknown option -x\n"},
      {Tools::host, "a.o -l m", 2, "", "txlink: no output name after -o in link.tmp\n"},
      // An option whose value is the word after it keeps it.
      {Tools::host, "-pthread -z noexecstack a.o -o prog ", 0, "[-pthread][-z][noexecstack][-o][prog][a.o]\n", ""},
      {Tools::host, "-z now -z relro -^t link.ld -^l /opt/lib -l m a.o b.o -o prog ", 0,
       "[-z][now][-z][relro][-T][link.ld][-L][/opt/lib][-l][m][-o][prog][a.o][b.o]\n", ""},
      {Tools::host, "-xlinker --export-dynamic -^xlinker -^e -u main -e start a.o -o prog ", 0,
       "[-Xlinker][--export-dynamic][-Xlinker][-E][-u][main][-e][start][-o][prog][a.o]\n", ""},
      {Tools::host, "-z -o prog ", 2, "", "txlink: option -z without its value\n"},
      {Tools::host, "a.o -z now -o prog ", 2, "", "txlink: option -z after the objects\n"},
      // A library given as -l<name> or -^l<dir> is taken as it is.
      {Tools::host, "a.o -l -lm m -^l/opt/lib -lz -o prog ", 0, "[-o][prog][a.o][-lm][-lm][-L/opt/lib][-lz]\n", ""},
      {Tools::toolchain, "-m a.o -l sim6502.lib -o prog ", 0,
       "[-t][sim6502][-m][prog.map][-o][prog][a.o][sim6502.lib]\n", ""},
      {Tools::toolchain, "-static a.o -o prog ", 2, "", "txlink: unknown option -static\n"},
  };
  for (const Case& c : cases) {
    Wrappers w(c.tools);
    w.box.write("link.tmp", c.link_file);
    Ran ran = w.run("TXLINK_CC=record", "txlink -f link.tmp");
    EXPECT_EQ(ran.status, c.status) << c.link_file << ran.err;
    EXPECT_EQ(ran.args, c.args) << c.link_file;
    EXPECT_FALSE(fs::exists(w.box.root / "ran")) << c.link_file;
    EXPECT_TRUE(ran.err.starts_with(c.err)) << c.link_file << ": " << ran.err;
    if (!*c.err) {
      EXPECT_EQ(ran.err, "") << c.link_file;
    }
  }
}

// A link of many objects: each one argument, in order.
TEST(WrapperLink, ManyObjects) {
  Wrappers w(Tools::host);
  std::string file, expected = "[-o][prog]";
  for (int i = 0; i < 5000; ++i) {
    std::string name = "src/d" + std::to_string(i % 16) + "/f" + std::to_string(i) + ".o";
    file += name + " ";
    expected += "[" + name + "]";
  }
  w.box.write("link.tmp", file + "-l m -o prog ");
  Ran ran = w.run("TXLINK_CC=record", "txlink -f link.tmp");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.args == expected + "[-lm]\n") << ran.args.substr(0, 200);
}

// [globallink] options through txmake and a real link: a static program that
// runs.
TEST(WrapperLink, StaticProgramFromTheMakefile) {
  NEED("cc");
  Sandbox box(Tools::host);
  box.write("p.mak", "[compile]\nmain.c\n[globallink]\n-static -s\n[link]\nmain.o\n[output]\nprog\n");
  box.write("main.c", "#include <stdio.h>\nint main(void) { puts(\"static\"); return 0; }\n");
  RunResult result = run_txmake_in(box, {"-d", "p"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("cc -static -s -o prog main.o\n"), std::string::npos) << result.out;
  int status = -1;
  EXPECT_EQ(run_in(box, "./prog", &status), "static\n");
  // A static program has no program header that names an interpreter
  // (PT_INTERP, 3), which every dynamic one has.
  std::string elf = read_file(box.work / "prog");
  ASSERT_GT(elf.size(), 64u);
  ASSERT_EQ(elf.substr(0, 5), "\x7f" "ELF\x02");  // 64 bits
  auto number = [&](size_t at, size_t bytes) {
    unsigned long long value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= (unsigned long long)(unsigned char)elf[at + i] << (8 * i);
    return value;
  };
  size_t phoff = number(32, 8), phentsize = number(54, 2), phnum = number(56, 2);
  ASSERT_GT(phnum, 0u);
  ASSERT_LE(phoff + phnum * phentsize, elf.size());
  for (size_t i = 0; i < phnum; ++i) EXPECT_NE(number(phoff + i * phentsize, 4), 3u) << "program header " << i;
}

// [GlobalLink] options with their values in the next word, and a library
// written as -lm, through txmake and a real link: the stack is executable
// exactly when -z execstack asks for it (the PT_GNU_STACK program header's
// PF_X flag).
TEST(WrapperLink, OptionValuesAndLibraryOptionsReachTheLinker) {
  NEED("cc");
  struct Case {
    const char* global_link;
    const char* libraries;
    const char* command;  // the link line txmake shows
    bool executable_stack;
  } cases[] = {
      {"-pthread -z noexecstack", "m", "cc -pthread -z noexecstack -o prog main.o -lm\n", false},
      {"-z execstack", "-lm", "cc -z execstack -o prog main.o -lm\n", true},
  };
  for (const Case& c : cases) {
    Sandbox box(Tools::host);
    box.write("p.mak", std::string("[compile]\nmain.c\n[globallink]\n") + c.global_link +
                           "\n[link]\nmain.o\n[linklibraries]\n" + c.libraries + "\n[output]\nprog\n");
    box.write("main.c", "#include <math.h>\n#include <stdio.h>\n"
                        "int main(int argc, char** argv) { (void)argv; printf(\"%.0f\\n\", sqrt(argc * 49.0)); "
                        "return 0; }\n");
    RunResult result = run_txmake_in(box, {"-d", "p"});
    EXPECT_EQ(result.status, 0) << c.global_link << ": " << result.out << result.err;
    EXPECT_NE(result.out.find(c.command), std::string::npos) << c.global_link << ": " << result.out;
    int status = -1;
    EXPECT_EQ(run_in(box, "./prog", &status), "7\n") << c.global_link;
    std::string elf = read_file(box.work / "prog");
    ASSERT_GT(elf.size(), 64u) << c.global_link;
    ASSERT_EQ(elf.substr(0, 5), "\x7f" "ELF\x02");
    auto number = [&](size_t at, size_t bytes) {
      unsigned long long value = 0;
      for (size_t i = 0; i < bytes; ++i) value |= (unsigned long long)(unsigned char)elf[at + i] << (8 * i);
      return value;
    };
    size_t phoff = number(32, 8), phentsize = number(54, 2), phnum = number(56, 2);
    ASSERT_LE(phoff + phnum * phentsize, elf.size());
    int stacks = 0;
    for (size_t i = 0; i < phnum; ++i) {
      size_t header = phoff + i * phentsize;
      if (number(header, 4) != 0x6474e551) continue;  // PT_GNU_STACK
      ++stacks;
      EXPECT_EQ((number(header + 4, 4) & 1) != 0, c.executable_stack) << c.global_link;  // PF_X
    }
    EXPECT_EQ(stacks, 1) << c.global_link;
  }
}

// The compiler command without the launchers in front of it, for editors:
// every cache and distributor, by name or path, one after another.
TEST(WrapperLaunchers, PrintCommandLeavesThemOut) {
  struct Case {
    const char* cc;
    const char* printed;
  } cases[] = {
      {"icecc gcc", "gcc -c -o a.o a.c\n"},
      {"LAUNCHERS/ccache gcc", "gcc -c -o a.o a.c\n"},
      {"ccache distcc gcc -m32", "gcc -m32 -c -o a.o a.c\n"},
      {"sccache LAUNCHERS/distcc cc", "cc -c -o a.o a.c\n"},
      {"LAUNCHERS/icecc clang", "clang -c -o a.o a.c\n"},
      {"gcc", "gcc -c -o a.o a.c\n"},
      {"ccache", "ccache -c -o a.o a.c\n"},  // nothing after it but options: kept
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  // Stand-ins for the launchers, which need not be installed here.
  const fs::path launchers = w.box.root / "launchers";
  fs::create_directories(launchers);
  for (const char* name : {"ccache", "distcc", "icecc", "sccache"}) {
    fs::copy_file(w.box.root / "stand-ins" / "record", launchers / name);
  }
  for (const Case& c : cases) {
    std::string cc = c.cc;
    if (cc.find("LAUNCHERS") != std::string::npos) cc.replace(cc.find("LAUNCHERS"), 9, launchers.string());
    Ran ran = w.run("TXCC_CC='" + cc + "' PATH='" + launchers.string() + ":/usr/bin:/bin'", "txcc --print-command a.c");
    EXPECT_EQ(ran.status, 0) << c.cc << ": " << ran.err;
    EXPECT_EQ(ran.out, c.printed) << c.cc;
  }
  // txmake-compdb gives the same.
  NEED("python3");
  w.box.write("p.mak", "[compile]\na.c\n");
  int status = -1;
  std::string err = run_in(w.box,
                           std::string("{ PATH='") + (w.box.root / "stand-ins").string() + ":" + launchers.string() +
                               ":'$PATH TXCC_CC='icecc record' TXMAKE='" + TXMAKE_BINARY + "' '" + HOST_TOOLCHAIN_DIR +
                               "/txmake-compdb' p > ../db.json; }",
                           &status);
  EXPECT_EQ(err, "");
  EXPECT_NE(read_file(w.box.root / "db.json").find("\"command\": \"record -c -o a.o a.c\""), std::string::npos)
      << read_file(w.box.root / "db.json");
}

// A launcher that is not installed is named with its own package.
TEST(WrapperLaunchers, MissingOneNamesItsPackage) {
  struct Case {
    const char* env;
    const char* command;
    const char* err;
  } cases[] = {
      {"TXCC_CC='icecc gcc'", "txcc a.c", "txcc: icecc not found: install the icecc package (apt-get install icecc)\n"},
      {"TXCC_CC='sccache gcc'", "txcc a.c",
       "txcc: sccache not found: install the sccache package (apt-get install sccache)\n"},
      {"TXCC_CC='/nowhere/ccache gcc'", "txcc a.c",
       "txcc: /nowhere/ccache not found: install the ccache package (apt-get install ccache)\n"},
      {"TXASM_CC='distcc cc'", "txasm a.s",
       "txasm: distcc not found: install the distcc package (apt-get install distcc)\n"},
      {"TXLINK_CC='icecc cc'", "txlink -f link.tmp",
       "txlink: icecc not found: install the icecc package (apt-get install icecc)\n"},
      {"TXCC_CC='no-such-cc'", "txcc a.c",
       "txcc: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXCC_CC\n"},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  w.box.write("a.s", "");
  w.box.write("link.tmp", "a.o -o prog ");
  // A PATH with a shell's tools and a compiler of its own, and no launcher.
  fs::create_directories(w.box.root / "path");
  fs::copy_file(w.box.root / "stand-ins" / "record", w.box.root / "path" / "gcc");
  fs::copy_file(w.box.root / "stand-ins" / "record", w.box.root / "path" / "cc");
  for (const char* tool : {"awk"}) {  // txlink reads its file with it
    std::string found;
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (found.empty() && fs::exists(std::string(folder) + tool)) found = std::string(folder) + tool;
    }
    ASSERT_FALSE(found.empty()) << tool;
    fs::create_symlink(found, w.box.root / "path" / tool);
  }
  for (const Case& c : cases) {
    Ran ran = w.run(std::string(c.env) + " PATH='" + (w.box.root / "path").string() + "'", c.command);
    EXPECT_EQ(ran.status, 127) << c.env;
    EXPECT_EQ(ran.err, c.err) << c.env;
  }
}

// The makefile's entries are lowered: $PWD comes to the shell as $pwd, which
// it expands to nothing. The host txcc and txasm say that it may have, for
// each lower-case name that is not in the environment; $(pwd), a name that
// is set, one the command assigns, and a $ in single quotes or after a
// backslash are quiet.
TEST(WrapperArguments, UnsetLowerCaseNameIsNoted) {
  struct Case {
    const char* line;  // the shell's command line, as txmake would give it
    const char* err;
  } cases[] = {
      {"txcc -fdebug-prefix-map=$pwd=. a.c",
       "txcc: note: $pwd in the command is not in the environment, so the shell may have given nothing for it: the "
       "makefile's entries are lowered ($PWD became $pwd); for the current folder write $(pwd)\n"},
      {"txasm -i${home_dir}/inc -dx=$home_dir a.s",
       "txasm: note: $home_dir in the command is not in the environment, so the shell may have given nothing for "
       "it: the makefile's entries are lowered ($HOME_DIR became $home_dir); for the current folder write $(pwd)\n"},
      {"txcc -fdebug-prefix-map=$(pwd)=. a.c", ""},
      {"txcc -dx=$set_here a.c", ""},
      {"txcc -dx=$X -dy=$1 -dz=$$ a.c", ""},
      {"v=1; txcc -dv=$v a.c", ""},
      {"txcc '-dv=$keep' a.c", ""},
      {"txcc -dv=\\$keep a.c", ""},
      {"txcc \"-dv=it's $here\" a.c",
       "txcc: note: $here in the command is not in the environment, so the shell may have given nothing for it: the "
       "makefile's entries are lowered ($HERE became $here); for the current folder write $(pwd)\n"},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  w.box.write("a.s", "");
  for (const Case& c : cases) {
    // The line as the shell's own command, written to a file: it may hold quotes.
    write_file(w.box.root / "line", std::string(c.line) + " > ../stdout");
    std::string command = "cd '" + w.box.work.string() + "' && PATH='" + w.box.bin.string() + ":" +
                          (w.box.root / "stand-ins").string() + ":" + std::getenv("PATH") +
                          "' TXCC_CC=record TXASM_CC=record set_here=1 /bin/sh -c \"$(cat ../line)\" 2>../stderr";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << c.line;
    EXPECT_EQ(read_file(w.box.root / "stderr"), c.err) << c.line;
  }
}

// Names that the wrappers once misread: a source with a ^ (cc65's txasm took
// it for an option), one that starts with a - (txmake gives the source last),
// a backslash in a name (shown as it is), a wrapper reached through a link.
TEST(WrapperArguments, OddSourceNames) {
  struct Case {
    Tools tools;
    const char* source;
    const char* command;  // "%" stands for the source
    const char* args;     // what the program was given
  } cases[] = {
      {Tools::toolchain, "v^2.s", "txasm %", "[-t][sim6502][--create-dep][v^2.d][-o][v^2.o][v^2.s]\n"},
      {Tools::toolchain, "-x.c", "txcc -g %",
       "[-t][sim6502][-g][--create-full-dep][-x.d][--dep-target][-x.o][-o][-x.s][./-x.c]\n"
       "[-t][sim6502][-o][-x.o][./-x.s]\n"},
      {Tools::host, "-x.c", "txcc %", "[-MMD][-MF][-x.d][-MT][-x.o][-c][-o][-x.o][./-x.c]\n"},
      {Tools::host, "-y.s", "txasm -g %", "[-x][assembler-with-cpp][-g][-MMD][-MF][-y.d][-MT][-y.o][-c][-o][-y.o][./-y.s]\n"},
      {Tools::host, "a\\tb.c", "txcc %", "[-MMD][-MF][a\\tb.d][-MT][a\\tb.o][-c][-o][a\\tb.o][a\\tb.c]\n"},
  };
  for (const Case& c : cases) {
    Wrappers w(c.tools);
    w.box.write(c.source, "");
    std::string command = c.command;
    command.replace(command.find('%'), 1, "'" + std::string(c.source) + "'");
    Ran ran = w.run("TXCC_CC=record TXASM_CC=record", command);
    EXPECT_EQ(ran.status, 0) << command << ": " << ran.err;
    EXPECT_EQ(ran.args, c.args) << command;
    // The command shown names the source byte for byte.
    EXPECT_NE(ran.out.find(c.source), std::string::npos) << command << ": " << ran.out;
  }
  // A wrapper reached through a link finds its helpers beside where it lies.
  Wrappers w(Tools::host);
  w.box.write("a.c", "");
  fs::create_directories(w.box.root / "linked");
  fs::create_symlink(w.box.bin / "txcc", w.box.root / "linked" / "txcc");
  int status = -1;
  std::string out =
      run_in(w.box, "'" + (w.box.root / "linked" / "txcc").string() + "' --print-command -o a.c", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(out, "cc -O2 -c -o a.o a.c\n");
}

// txmake-compdb keeps txmake's command, with a message and status 1, for an
// entry whose printed command is not UTF-8 (a folder name that $(pwd) gave).
TEST(WrapperArguments, CompdbCommandThatIsNotUtf8) {
  NEED("python3");
  Sandbox box(Tools::host);
  const std::string folder = "\xFF";
  fs::create_directories(box.work / folder);
  write_file(box.work / folder / "p.mak", "[globalcompile]\n-i$(pwd)/inc\n[compile]\na.c\n");
  write_file(box.work / folder / "a.c", "int a;\n");
  int status = -1;
  std::string err = run_in(box,
                           "cd '" + folder + "' && { TXMAKE='" + TXMAKE_BINARY + "' '" + HOST_TOOLCHAIN_DIR +
                               "/txmake-compdb' p > ../../db.json; }",
                           &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "txmake-compdb: the command printed for \"txcc -i$(pwd)/inc a.c\" is not UTF-8: txmake's command kept\n");
  std::string db = read_file(box.root / "db.json");
  EXPECT_EQ(db.find('\xFF'), std::string::npos) << db;
  EXPECT_NE(db.find("\"command\": \"txcc -i$(pwd)/inc a.c\""), std::string::npos) << db;
}

// examples/run.sh with a relative name for txmake.
TEST(WrapperArguments, ExampleScriptTakesARelativeTxmake) {
  NEED("cc65");
  NEED("sim65");
  Sandbox box(Tools::toolchain);
  fs::path txmake(TXMAKE_BINARY);
  int status = -1;
  std::string out = run_in(box,
                           "cd '" + txmake.parent_path().string() + "' && sh '" + TOOLCHAIN_DIR +
                               "/../examples/run.sh' ./" + txmake.filename().string() + " '" +
                               (box.root / "run").string() + "' 2>&1",
                           &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("Hello from a 6502 built by txmake!"), std::string::npos) << out;
}

}  // namespace

namespace {

// The object's name as the wrappers derive it, the way txmake does: up to the
// first dot, past leading ./ and ../ parts. Run from work/a/b, so that every
// name stays inside the sandbox.
TEST(WrapperNames, ObjectNameAsTxmakeDerivesIt) {
  struct Case {
    const char* source;
    const char* object;
  } cases[] = {
      {"main.c", "main.o"},
      {"main", "main.o"},
      {"a.b.c", "a.o"},
      {"src.old/main.c", "src.o"},
      {"./main.c", "./main.o"},
      {"../zlib/crc32.c", "../zlib/crc32.o"},
      {"../../a/b.c", "../../a/b.o"},
      {".././x.c", ".././x.o"},
      {".//a.c", ".//a.o"},
      {".//./a.c", ".//./a.o"},
      {"./src.old/main.c", "./src.o"},
      {"../.hidden.c", "../.o"},
      {"./n", "./n.o"},
      {"...c", ".o"},
      {"..c", ".o"},
      {"src/../a.c", "src/.o"},
      {"a/./b.c", "a/.o"},
  };
  Sandbox box(Tools::host);
  const fs::path here = box.work / "a" / "b";
  fs::create_directories(here);
  for (const Case& c : cases) {
    fs::path source = here / c.source;
    fs::create_directories(source.parent_path());
    write_file(source, "");
    for (const char* tool : {"host/txasm", "host/txcc"}) {
      if (std::string(tool) == "host/txcc" && std::string(c.source).ends_with('s')) continue;
      std::string command = "cd '" + here.string() + "' && '" + tool_path(tool) +
                            "' --print-command '" + c.source + "' >'" + (box.root / "out").string() + "'";
      EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << tool << " " << c.source;
      std::string out = read_file(box.root / "out");
      EXPECT_TRUE(out.ends_with(" -c -o " + std::string(c.object) + " " + c.source + "\n"))
          << tool << " " << c.source << ": " << out;
    }
  }
}

}  // namespace

namespace {

// A folder with a blank in its name, given as one quoted -i entry, through
// txmake and the real compilers: the source is compiled, its header found
// there, and the dependency file names both.
TEST(WrapperArguments, QuotedIncludeFolderWithABlank) {
  struct Case {
    Tools tools;
    const char* program;
  } cases[] = {{Tools::toolchain, "cc65"}, {Tools::host, "cc"}};
  for (const Case& c : cases) {
    if (!have_program(c.program)) {
      if (std::getenv("TXMAKE_REQUIRE_TOOLCHAIN")) FAIL() << c.program << " is not installed";
      continue;
    }
    Sandbox box(c.tools);
    box.write("p.mak", "[globalcompile]\n-i'my inc'\n[compile]\nmain.c\n");
    box.write("my inc/answer.h", "#define ANSWER 42\n");
    box.write("main.c", "#include <answer.h>\nint answer(void) { return ANSWER; }\n");
    RunResult result = run_txmake_in(box, {"-c", "p"}, {}, StdoutMode::capture, 120);
    EXPECT_EQ(result.status, 0) << c.program << ": " << result.out << result.err;
    EXPECT_EQ(result.err, "") << c.program;
    EXPECT_TRUE(fs::exists(box.work / "main.o")) << c.program;
    std::string deps = read_file(box.work / "main.d");
    EXPECT_NE(deps.find("main.c"), std::string::npos) << c.program << ": " << deps;
    EXPECT_NE(deps.find("my\\ inc/answer.h"), std::string::npos) << c.program << ": " << deps;
  }
}

}  // namespace

namespace {

// The compiler, and what it starts, may run on every processor that txcc
// may: none is left on one.
TEST(WrapperHost, CompilerMayRunOnEveryAllowedProcessor) {
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  // The stand-in spins a little in the shell first, so that it reads its
  // processors well after it started.
  write_file(w.box.root / "stand-ins" / "where",
             "#!/bin/sh\ni=0\nwhile [ $i -lt 20000 ]; do i=$((i + 1)); done\n"
             "sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status > ../where\n");
  fs::permissions(w.box.root / "stand-ins" / "where", fs::perms::owner_all);
  Ran ran = w.run("TXCC_CC=where", "txcc a.c");
  EXPECT_EQ(ran.status, 0) << ran.err;
  std::string allowed;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Cpus_allowed_list:")) allowed = line.substr(line.find_first_not_of(" \t", 18)) + "\n";
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(read_file(w.box.root / "where"), allowed);
}

}  // namespace

namespace {

// No process under txcc sees another set of processors than it would without
// txcc: the set txcc was started with, or the one a launcher in TXCC_CC sets.
// The compiler writes down its own set and that of a child it starts at once,
// 200 compiles a row; each row's set is what the same compiler reports when
// started without txcc.
TEST(WrapperHost, CompilerAndItsChildrenKeepTheProcessorsTheyWouldHave) {
  std::vector<int> cpus;
  {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "one processor: no set narrower than the whole";
  const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus.back());
  const std::string last = std::to_string(cpus.back());
  struct Case {
    std::string restrict;  // the set txcc is started with ("" for the test's own)
    std::string launcher;  // before the compiler in TXCC_CC
  } cases[] = {
      {"", ""},
      {two, ""},
      {"", "taskset -c " + last},
      {two, "taskset -c " + last},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  write_file(w.box.root / "stand-ins" / "masks",
             "#!/bin/sh\n"
             "sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status >> ../masks\n"
             "sh -c 'sed -n \"s/^Cpus_allowed_list:[[:space:]]*//p\" /proc/$$/status' >> ../masks\n");
  fs::permissions(w.box.root / "stand-ins" / "masks", fs::perms::owner_all);
  for (const Case& c : cases) {
    std::string before = c.restrict.empty() ? "" : "taskset -c " + c.restrict + " ";
    std::string cc = c.launcher.empty() ? "masks" : c.launcher + " masks";
    std::error_code ignored;
    fs::remove(w.box.root / "masks", ignored);
    auto shell = [&](const std::string& env, const std::string& command) {
      std::string line = "cd '" + w.box.work.string() + "' && PATH='" + (w.box.root / "stand-ins").string() + ":" +
                         w.box.bin.string() + ":" + std::getenv("PATH") + "' " + env + " sh -c '" + command +
                         "' >../stdout 2>../stderr";
      return WEXITSTATUS(std::system(line.c_str()));
    };
    ASSERT_EQ(shell("", before + cc), 0) << read_file(w.box.root / "stderr");
    std::string expected = read_file(w.box.root / "masks");
    ASSERT_EQ(sorted_lines(expected).size(), 2u) << expected;
    ASSERT_EQ(sorted_lines(expected)[0], sorted_lines(expected)[1]) << expected;
    fs::remove(w.box.root / "masks");
    ASSERT_EQ(shell("TXCC_CC=\"" + cc + "\"",
                    "i=0; while [ $i -lt 200 ]; do i=$((i + 1)); " + before + "txcc a.c || exit 1; done"),
              0)
        << before << cc << ": " << read_file(w.box.root / "stderr");
    std::string seen = read_file(w.box.root / "masks");
    size_t lines = 0, other = 0;
    std::string first_other;
    for (size_t at = 0; at < seen.size();) {
      size_t end = seen.find('\n', at);
      std::string line = seen.substr(at, end + 1 - at);
      ++lines;
      if (line + line != expected) {
        if (!other++) first_other = line;
      }
      at = end + 1;
    }
    EXPECT_EQ(lines, 400u) << before << cc;
    EXPECT_EQ(other, 0u) << before << cc << ": expected " << expected.substr(0, expected.find('\n'))
                         << ", first other " << first_other;
  }
}

}  // namespace

namespace {

// A compiler that says 100 lines on standard error (about 7 KB) and ends
// with CHATTY_STATUS (default 1), writing down whether its standard input
// was open.
void add_chatty(const Wrappers& w) {
  write_file(w.box.root / "stand-ins" / "chatty",
             "#!/bin/sh\n"
             "if [ -e /proc/$$/fd/0 ]; then echo open; else echo closed; fi > ../stdin\n"
             "i=0\nwhile [ $i -lt 100 ]; do\n"
             "  echo \"a.c:$i: error: what the compiler said of line $i of the source\"\n"
             "  i=$((i + 1))\ndone >&2\nexit ${CHATTY_STATUS:-1}\n");
  fs::permissions(w.box.root / "stand-ins" / "chatty", fs::perms::owner_all);
}

std::string chatty_said() {
  std::string said;
  for (int i = 0; i < 100; ++i)
    said += "a.c:" + std::to_string(i) + ": error: what the compiler said of line " + std::to_string(i) +
            " of the source\n";
  return said;
}

// Runs the shell line in box.work with the stand-ins first on PATH, its
// standard output and error on pipes, under a file-size limit of limit bytes
// with SIGXFSZ ignored: a write to a file past the limit fails, as on a full
// disk, and the test's own files stay out of it.
Ran run_with_file_limit(const Wrappers& w, const std::string& line, long limit) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::string path = (w.box.root / "stand-ins").string() + ":" + w.box.bin.string() + ":" + std::getenv("PATH");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(w.box.work.c_str()) != 0) _exit(125);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    setenv("PATH", path.c_str(), 1);
    struct rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  close(out[1]);
  close(err[1]);
  Ran ran;
  pollfd polls[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&ran.out, &ran.err};
  for (int open_pipes = 2; open_pipes > 0;) {
    if (poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || !polls[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(polls[i].fd);
        polls[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// An error file that cannot be written (a full disk; here a file-size limit
// of 1 KiB): what the compiler said is on standard error and in the log all
// the same, with a line that says the error file was not written, and the
// compile fails, also when the compiler did not.
TEST(WrapperHost, ErrorFileThatCannotBeWrittenLosesNothing) {
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  add_chatty(w);
  const std::string said = chatty_said();
  const std::string failed =
      "txcc: cannot write a.err: File too large: what the compiler said is above, not in it\n";
  for (const char* compiler_status : {"1", "0"}) {
    Ran ran = run_with_file_limit(w, std::string("CHATTY_STATUS=") + compiler_status + " TXCC_CC=chatty txcc a.c",
                                  1024);
    EXPECT_EQ(ran.status, 1) << compiler_status;
    EXPECT_EQ(ran.err, said + failed) << compiler_status;
    EXPECT_EQ(ran.out, "chatty -MMD -MF a.d -MT a.o -c -o a.o a.c\n" + said + failed) << compiler_status;
    std::string kept = read_file(w.box.work / "a.err");
    EXPECT_LE(kept.size(), 1024u) << compiler_status;
    EXPECT_TRUE(said.starts_with(kept)) << compiler_status;
  }
  // Within the limit, the same compile writes it whole and says nothing more.
  Ran ran = run_with_file_limit(w, "TXCC_CC=chatty txcc a.c", 1 << 20);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, said);
  EXPECT_EQ(read_file(w.box.work / "a.err"), said);
}

// With standard input, output or error closed, the error file does not take
// its place: it holds what the compiler said, once, and the compiler's
// standard input is open (on /dev/null).
TEST(WrapperHost, ClosedStandardDescriptorsAreNotTheErrorFile) {
  struct Case {
    const char* redirection;
    const char* out;  // "" when closed
    bool err;         // whether standard error holds what was said
  } cases[] = {
      {">&-", "", true},
      {"2>&-", "chatty -MMD -MF a.d -MT a.o -c -o a.o a.c\n", false},
      {"<&-", "chatty -MMD -MF a.d -MT a.o -c -o a.o a.c\n", true},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  add_chatty(w);
  const std::string said = chatty_said();
  for (const Case& c : cases) {
    std::string line = "cd '" + w.box.work.string() + "' && PATH='" + (w.box.root / "stand-ins").string() + ":" +
                       std::getenv("PATH") + "' TXCC_CC=chatty '" + w.box.bin.string() +
                       "/txcc' a.c >../stdout 2>../stderr " + c.redirection;
    EXPECT_EQ(WEXITSTATUS(std::system(line.c_str())), 1) << c.redirection;
    EXPECT_EQ(read_file(w.box.work / "a.err"), said) << c.redirection;
    std::string out = read_file(w.box.root / "stdout");
    EXPECT_EQ(out, *c.out ? c.out + said : "") << c.redirection;
    EXPECT_EQ(read_file(w.box.root / "stderr"), c.err ? said : "") << c.redirection;
    EXPECT_EQ(read_file(w.box.root / "stdin"), "open\n") << c.redirection;
  }
}

// A compiler ended by a signal: txcc says so and ends with 128 + the signal,
// as a shell would; one that exits with such a status has failed, as any.
TEST(WrapperHost, CompilerEndedByASignalIsSaid) {
  struct Case {
    const char* signal;
    int status;
    const char* err;
  } cases[] = {
      {"KILL", 137, "about to go\ntxcc: killer killed by signal 9\n"},
      {"TERM", 143, "about to go\ntxcc: killer killed by signal 15\n"},
      // An exit status above 128 is a failure like any other.
      {"none", 1, "about to go\n"},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  write_file(w.box.root / "stand-ins" / "killer", "#!/bin/sh\necho about to go >&2\n[ \"$KILLER_SIGNAL\" = none ] && exit 143\nkill -$KILLER_SIGNAL $$\n");
  fs::permissions(w.box.root / "stand-ins" / "killer", fs::perms::owner_all);
  for (const Case& c : cases) {
    Ran ran = w.run(std::string("KILLER_SIGNAL=") + c.signal + " TXCC_CC=killer", "txcc a.c");
    EXPECT_EQ(ran.status, c.status) << c.signal;
    EXPECT_EQ(ran.err, c.err) << c.signal;
    EXPECT_EQ(ran.out, std::string("killer -MMD -MF a.d -MT a.o -c -o a.o a.c\n") + c.err) << c.signal;
    EXPECT_EQ(read_file(w.box.work / "a.err"), c.err) << c.signal;
  }
}

// SIGTERM, SIGINT and SIGHUP sent to txcc alone reach the compiler. One that
// handles it ends as it chooses (here status 7: the compile failed); one that
// does not is ended by it, and so is txcc then, without a word.
TEST(WrapperHost, SignalsToTxccReachTheCompiler) {
  struct Case {
    int signal;
    const char* name;
    bool handled;
  } cases[] = {
      {SIGTERM, "TERM", true}, {SIGINT, "INT", true}, {SIGHUP, "HUP", true},
      {SIGTERM, "TERM", false}, {SIGINT, "INT", false}, {SIGHUP, "HUP", false},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  // It says on descriptor 3 that it runs, then waits for a signal.
  write_file(w.box.root / "stand-ins" / "waiter",
             "#!/bin/sh\n"
             "if [ -n \"$HANDLED\" ]; then\n"
             "  for s in TERM INT HUP; do trap \"kill \\$blocker; echo $s > ../got; exit 7\" $s; done\n"
             "fi\n"
             "sleep 60 & blocker=$!\n"
             "echo ready >&3\nexec 3>&-\nwait $blocker\necho none > ../got\n");
  fs::permissions(w.box.root / "stand-ins" / "waiter", fs::perms::owner_all);
  const std::string txcc = w.box.bin.string() + "/txcc";
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(w.box.root / "got", ignored);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string path = "PATH=" + (w.box.root / "stand-ins").string() + ":" + std::getenv("PATH");
    std::string handled = std::string("HANDLED=") + (c.handled ? "1" : "");
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (chdir(w.box.work.c_str()) != 0) _exit(125);
      int keep = fcntl(ready[1], F_DUPFD, 10);
      close(ready[0]);
      close(ready[1]);
      dup2(keep, 3);
      close(keep);
      int out = open((w.box.root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((w.box.root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      signal(SIGINT, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      char* env[] = {path.data(), handled.data(), const_cast<char*>("TXCC_CC=waiter"), nullptr};
      execle(txcc.c_str(), "txcc", "a.c", static_cast<char*>(nullptr), env);
      _exit(126);
    }
    close(ready[1]);
    char line[16] = {};
    ssize_t n;
    while ((n = read(ready[0], line, sizeof line - 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    ASSERT_GT(n, 0) << c.name;
    ASSERT_EQ(std::string(line), "ready\n") << c.name;
    kill(pid, c.signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);  // whatever of its group is left: the sleep of the failing case
    if (c.handled) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status;
      EXPECT_EQ(read_file(w.box.root / "got"), std::string(c.name) + "\n");
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": " << status;
      EXPECT_FALSE(fs::exists(w.box.root / "got")) << c.name;
      EXPECT_EQ(read_file(w.box.root / "stderr"), "") << c.name;
    }
  }
}

}  // namespace

namespace {

// The environment the compilers get: txcc and txasm bound distcc's I/O to
// 60 s unless it is set; a compiler command may set variables through env.
TEST(WrapperHost, CompilerEnvironment) {
  struct Case {
    const char* env;
    const char* command;
    int status;
    const char* seen;  // what the stand-in wrote down
    const char* err;
  } cases[] = {
      {"TXCC_CC=seen", "txcc a.c", 0, "60 -\n", ""},
      {"TXASM_CC=seen", "txasm a.s", 0, "60 -\n", ""},
      {"DISTCC_IO_TIMEOUT=15 TXASM_CC=seen", "txasm a.s", 0, "15 -\n", ""},
      {"TXCC_CC='env CC=x seen'", "txcc a.c", 0, "60 x\n", ""},
      {"TXASM_CC='env CC=x CFLAGS=-g seen'", "txasm a.s", 0, "60 x\n", ""},
      {"TXCC_CC='env CC=x no-such-cc'", "txcc a.c", 127, "",
       "txcc: no-such-cc not found: install a C compiler (apt-get install gcc), or name one in TXCC_CC\n"},
  };
  Wrappers w(Tools::host);
  w.box.write("a.c", "int a;\n");
  w.box.write("a.s", "");
  write_file(w.box.root / "stand-ins" / "seen", "#!/bin/sh\necho \"$DISTCC_IO_TIMEOUT ${CC:--}\" > ../seen\n");
  fs::permissions(w.box.root / "stand-ins" / "seen", fs::perms::owner_all);
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(w.box.root / "seen", ignored);
    Ran ran = w.run(std::string("env -u DISTCC_IO_TIMEOUT -u CC ") + c.env, c.command);
    EXPECT_EQ(ran.status, c.status) << c.env << ": " << ran.err;
    EXPECT_EQ(fs::exists(w.box.root / "seen") ? read_file(w.box.root / "seen") : "", c.seen) << c.env;
    EXPECT_EQ(ran.err, c.err) << c.env;
  }
}

// A link too long for the kernel's argument space goes through a response
// file, read as the compiler reads one: 200,000 objects (about 5 MB of
// arguments, more than the 2 MB an 8 MB stack gives), every name back as it
// was, blanks, quotes and backslashes too; the file is gone afterwards.
TEST(WrapperLink, LongLinkGoesThroughAResponseFile) {
  Wrappers w(Tools::host);
  fs::create_directories(w.box.root / "tmp");
  // It writes down its arguments, and the words of a response file as gcc
  // reads them (a backslash takes the next character as it is).
  write_file(w.box.root / "stand-ins" / "linker",
             "#!/bin/sh\n"
             "for a do printf '[%s]' \"$a\"; done > ../args\n"
             "for a do case $a in @*) cat \"${a#@}\" > ../response ;; esac; done\n");
  fs::permissions(w.box.root / "stand-ins" / "linker", fs::perms::owner_all);
  std::string file = "-pthread -z noexecstack ", expected = "-pthread\n-z\nnoexecstack\n-o\nprog\n";
  for (int i = 0; i < 200000; ++i) {
    std::string name = "src/d" + std::to_string(i % 16) + "/f" + std::to_string(i) + ".o";
    file += name + " ";
    expected += name + "\n";
  }
  file += "it's\\x \"q\" -l m -o prog ";
  expected += "it\\'s\\\\x\n\\\"q\\\"\n-lm\n";
  w.box.write("link.tmp", file);
  Ran ran = w.run("TMPDIR='" + (w.box.root / "tmp").string() + "' TXLINK_CC=linker", "txlink -f link.tmp");
  EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 300);
  EXPECT_EQ(ran.err, "");
  const std::string prefix = "[@" + (w.box.root / "tmp").string() + "/txlink-";
  std::string args = read_file(w.box.root / "args");
  EXPECT_TRUE(args.starts_with(prefix) && args.ends_with("]") && args.find('[', 1) == std::string::npos)
      << args.substr(0, 300);
  EXPECT_EQ(ran.out, "linker " + args.substr(1, args.size() - 2) + "\n");
  EXPECT_TRUE(read_file(w.box.root / "response") == expected) << read_file(w.box.root / "response").substr(0, 300);
  EXPECT_TRUE(fs::is_empty(w.box.root / "tmp"));
}

// The same through the real compiler: under a stack limit of 512 KB the
// kernel takes 128 KiB of arguments, and 10,000 objects take more; gcc reads
// the response file and links them all.
TEST(WrapperLink, RealLinkThroughAResponseFile) {
  NEED("cc");
  Sandbox box(Tools::host);
  box.write("main.c", "int main(void) { return 0; }\n");
  box.write("empty.c", "");
  int status = -1;
  std::string out = run_in(box, "cc -c main.c && cc -c empty.c && mkdir o", &status);
  ASSERT_EQ(status, 0) << out;
  std::string file = "main.o ";
  for (int i = 0; i < 10000; ++i) {
    std::string name = "o/" + std::to_string(i) + ".o";
    fs::create_hard_link(box.work / "empty.o", box.work / name);
    file += name + " ";
  }
  box.write("link.tmp", file + "-o prog ");
  out = run_in(box, "ulimit -s 512 && TMPDIR='" + box.root.string() + "' '" + box.bin.string() +
                        "/txlink' -f link.tmp", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out.substr(0, 300);
  EXPECT_TRUE(out.starts_with("cc @" + box.root.string() + "/txlink-")) << out.substr(0, 300);
  run_in(box, "./prog", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
