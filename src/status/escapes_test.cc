#include "status/escapes.h"

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "test_files.h"

namespace {

// What gcc writes with -fdiagnostics-color=always, and what is left of it.
const std::string coloured =
    "\x1b[01m\x1b[Ka.c:1:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[K'x' undeclared "
    "[\x1b]8;;https://gcc.gnu.org/onlinedocs/gcc/Warning-Options.html\x1b\\-Werror\x1b]8;;\x1b\\]\n"
    "    1 | int \x1b[01;31m\x1b[Kx\x1b[m\x1b[K;\n";
// The hyperlink's address is gone, but the text it wraps, -Werror, stays, since it lies between
// two commands and not inside one.
const std::string plain = "a.c:1:5: error: 'x' undeclared [-Werror]\n    1 | int x;\n";

TEST(Escapes, SequencesAreTakenOutAndTextStays) {
  // The bell case is written as two literals because a hex escape takes in all hex digits that
  // follow, and the 'c' of "command" is one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {coloured, plain},
      {"no escape at all: \t\r\n\x07 bytes \xc3\xa9 stay\n", "no escape at all: \t\r\n\x07 bytes \xc3\xa9 stay\n"},
      {"bell-ended \x1b]0;title\x07" "command\n", "bell-ended command\n"},
      {"charset \x1b(Bswitch, keypad \x1b=mode\n", "charset switch, keypad mode\n"},
      {"cut \x1b[31\nline\n", "cut \nline\n"},        // a line feed ends what has not ended
      {"open \x1b]8;;url\nnext\n", "open \nnext\n"},
      {"\x1b\x1b[1mdouble\n", "double\n"},
      {"end\x1b", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_escapes(c.in), c.out) << c.in;
}

// Sequences cut between two pieces come out whole, wherever the cut is.
TEST(Escapes, PiecesCutAnywhere) {
  // The cut runs from 0 up to and including the full size, so an empty first piece and an empty
  // second piece are covered as well.
  for (size_t cut = 0; cut <= coloured.size(); ++cut) {
    EscapeFilter filter;
    std::string out;
    filter.pass(std::string_view(coloured).substr(0, cut), out);
    filter.pass(std::string_view(coloured).substr(cut), out);
    EXPECT_EQ(out, plain) << cut;
  }
}

TEST(Escapes, SpoolsAndFiles) {
  Spool spool;
  std::string big;
  while (big.size() < 2 * spool_memory_limit) big += coloured;  // goes to the spool's file
  spool_append(spool, big);
  Spool clean = spool_without_escapes(spool);
  std::string expected;
  while (expected.size() * coloured.size() < big.size() * plain.size()) expected += plain;
  EXPECT_EQ(spool_text(clean), expected);
  EXPECT_EQ(spool_text(spool), big) << "the spool is read, not changed";

  TempDir dir;
  write_file("txmakecomp.log", "cc -c a.c\n" + coloured);
  EXPECT_TRUE(remove_escapes_from_file(system_disk(), "txmakecomp.log"));
  EXPECT_EQ(read_file("txmakecomp.log"), "cc -c a.c\n" + plain);
  EXPECT_TRUE(remove_escapes_from_file(system_disk(), "txmakecomp.log"));
  EXPECT_EQ(read_file("txmakecomp.log"), "cc -c a.c\n" + plain);
  EXPECT_FALSE(remove_escapes_from_file(system_disk(), "missing.log"));
}

}  // namespace

namespace {

// The file is taken from and written to the disk given; one with no escape
// is left as it is, not written again.
TEST(Escapes, AFileOnTheMemoryDisk) {
  MemoryDisk disk;
  disk.write("txmakecomp.log", "cc -c a.c\n\x1b[31merror\x1b[0m: a.c\n", 100);
  disk.write("plain.log", "cc -c b.c\n", 100);
  disk.set_now(200);
  EXPECT_TRUE(remove_escapes_from_file(disk, "txmakecomp.log"));
  EXPECT_EQ(disk.text("txmakecomp.log"), "cc -c a.c\nerror: a.c\n");
  EXPECT_EQ(disk.status("txmakecomp.log")->mtime, 200);
  EXPECT_TRUE(remove_escapes_from_file(disk, "plain.log"));
  EXPECT_EQ(disk.status("plain.log")->mtime, 100);
  EXPECT_FALSE(remove_escapes_from_file(disk, "missing.log"));
  disk.write("full.log", "\x1b[1mbold\n", 100);
  disk.fail_writes("full.log", ENOSPC, 2);
  EXPECT_FALSE(remove_escapes_from_file(disk, "full.log"));
}

}  // namespace
