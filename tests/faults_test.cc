// Bad input and faults, run end to end: txmake must end with its usual
// behaviour or a clear message, never crash or hang, and leave every file it
// was not asked to delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string banner_line = "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n";
const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

TEST(Faults, RandomBytesNeverCrash) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    Sandbox box;
    std::string bytes(4096 + round * 997, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    // Some rounds lean on the characters the reader treats specially.
    if (round % 2) {
      const char special[] = "[]; \t\r\n\0compile";
      for (char& c : bytes) c = random() % 3 ? special[random() % (sizeof special - 1)] : c;
    }
    box.write("junk.mak", bytes);
    RunResult result = run_txmake_in(box, {"-k", "junk"});
    EXPECT_TRUE(result.status == 0 || result.status == 1) << "round " << round << " status " << result.status;
    EXPECT_EQ(result.out.rfind(banner_line, 0), 0u);
    EXPECT_TRUE(fs::exists(box.work / "junk.mak"));
  }
}

TEST(Faults, NulBytesAndCarriageReturnsOnly) {
  Sandbox box;
  // A NUL in the first block would make the file no makefile: the NULs come
  // after 64 KiB of blank lines.
  box.write("nul.m", "[compile]\n" + std::string(64 * 1024, '\n') + std::string("a.c\0b.c\n\0\0\nc.c", 14));
  box.write("cr.m", "[link]\ra.o\rb.o\r");
  box.write("a.c", "");
  box.write("c.c", "");
  RunResult result = run_txmake_in(box, {"-k", "nul", "cr"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\ntxcc c.c > txmakecomp.log\n");  // a CR-only file is one line: just the header
}

TEST(Faults, OneMebibyteLineWithoutLineFeed) {
  Sandbox box;
  box.write("big.m", "[compile]\n" + std::string(1 << 20, 'x'));
  RunResult result = run_txmake_in(box, {"big"});
  EXPECT_EQ(result.status, 0);
  // 1 MiB in pieces of 255: 4112 whole pieces and one of 16.
  EXPECT_EQ(count(result.out, "compile: file " + std::string(255, 'x') + " not found\n"), 4112u);
  EXPECT_EQ(count(result.out, "compile: file " + std::string(16, 'x') + " not found\n"), 1u);
  EXPECT_EQ(box.calls(), "");
}

TEST(Faults, OneMillionLines) {
  Sandbox box;
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += i % 2 ? "; comment\n" : "  \t\n";
  text += "[compile]\na.c\n";
  box.write("many.m", text);
  box.write("a.c", "");
  RunResult result = run_txmake_in(box, {"-c", "many"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n");
}

TEST(Faults, FiftyMegabyteLog) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("a.c", "");
  RunResult result = run_txmake_in(box, {"p"}, {{"STANDIN_FLOOD", "txcc:a.c=52428800"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::file_size(box.work / "txmakecomp.log"), 52428800u + std::string("txcc output for a.c\n").size());
  EXPECT_TRUE(fs::exists(box.work / "a.o"));
}

TEST(Faults, ToolNotInstalled) {
  Sandbox box;
  fs::remove(box.bin / "txasm");
  box.write("p.m", "[assemble]\nboot.s\n[link]\nboot.o\n");
  box.write("boot.s", "");
  RunResult result = run_txmake_in(box, {"p"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.substr(result.out.find('\n', banner_line.size()) + 1),
            "\nERROR: Could not assemble file. Please check errors, global options and assembler paths.\n");
  EXPECT_NE(result.err.find("txasm"), std::string::npos);  // the shell's "not found"
  EXPECT_EQ(box.calls(), "");
}

TEST(Faults, SourceDisappearsBetweenRuns) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n[link]\na.o b.o\n");
  box.write("a.c", "");
  box.write("b.c", "");
  ASSERT_EQ(run_txmake_in(box, {"p"}).status, 0);
  fs::remove(box.work / "b.c");
  fs::last_write_time(box.work / "a.o", fs::last_write_time(box.work / "a.c") + std::chrono::seconds(5));
  RunResult second = run_txmake_in(box, {"p"});
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("compile: file b.c not found\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(box.work / "a.c"));
  EXPECT_TRUE(fs::exists(box.work / "b.o"));  // the object of a missing source is left alone
}

TEST(Faults, OutputThatCannotBeDeleted) {
  Sandbox box;
  box.write("p.m", "[link]\na.o\n[output]\nout\n");
  box.write("out/keep", "precious");  // a non-empty folder: unlink fails, even for root
  RunResult result = run_txmake_in(box, {"p"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\nERROR: Could not link files."), std::string::npos);
  EXPECT_TRUE(fs::exists(box.work / "out/keep"));
  EXPECT_FALSE(fs::exists(box.work / "txmake.tmp"));
}

TEST(Faults, LogCannotBeWritten) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("a.c", "source");
  fs::create_directory(box.work / "txmakecomp.log");  // the shell cannot open it, even for root
  RunResult result = run_txmake_in(box, {"p"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.substr(result.out.size() - compile_failed.size()), compile_failed);
  EXPECT_TRUE(fs::exists(box.work / "a.c"));
}

TEST(Faults, TemporaryFileCannotBeWrittenWhole) {
  Sandbox box;
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "object_number_" + std::to_string(i) + ".o\n";
  box.write("p.m", "[link]\n" + objects + "[output]\nout\n");
  box.write("out", "the earlier link");
  RunResult result = run_txmake_in(box, {"p"}, {}, StdoutMode::capture, 60, 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("\nERROR: Could not open temporary file (txmake.tmp)\n")) << result.out;
  EXPECT_EQ(box.calls(), "");  // a cut-off argument file is never linked
  EXPECT_FALSE(fs::exists(box.work / "txmake.tmp"));
  EXPECT_EQ(read_file(box.work / "out"), "the earlier link");  // no link, so the old output stays
}

TEST(Faults, StandardOutputFullOrClosed) {
  for (StdoutMode mode : {StdoutMode::full, StdoutMode::closed}) {
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n[link]\na.o\n");
    box.write("a.c", "");
    RunResult result = run_txmake_in(box, {"-d", "p"}, {}, mode);
    EXPECT_EQ(result.status, 1);
    // The tools, writing to the same standard output, may complain too.
    EXPECT_TRUE(result.err.ends_with("txmake: standard output could not be written\n")) << result.err;
    EXPECT_EQ(box.calls(), "txcc a.c\ntxlink -f txmake.tmp\n  txmake.tmp: a.o -o a.out |\n");
    EXPECT_TRUE(fs::exists(box.work / "a.out"));
    EXPECT_FALSE(fs::exists(box.work / "txmake.tmp"));
  }
}

}  // namespace
