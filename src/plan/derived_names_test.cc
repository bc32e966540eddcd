/*
 * Checks the naming rules with tables of sources and expected names, many of them edge cases where
 * a dot belongs to a folder or starts the name.
 */
#include "plan/derived_names.h"

#include <gtest/gtest.h>

namespace {

// In "src/../a.c" the dot parts do not lead, so the first dot, at index 4, cuts the name to "src/"
// and gives "src/.o".
TEST(DerivedName, CutsAfterFirstDot) {
  struct Case {
    const char* source;
    const char* suffix;
    const char* name;
  } cases[] = {
      {"main.c", "o", "main.o"},         {"main", "o", "main.o"},         {"main.", "err", "main.err"},
      {"a.b.c", "err", "a.err"},         {"src.old/main.c", "o", "src.o"}, {"./main.c", "o", "./main.o"},
      {"main.c ", "err", "main.err"},    {"dir/util.cpp", "o", "dir/util.o"},
      // Leading "./" and "../" parts are passed over; any other dot counts.
      {"../zlib/crc32.c", "o", "../zlib/crc32.o"}, {"../../a/b.c", "d", "../../a/b.d"},
      {".././x.c", "o", ".././x.o"},     {".//a.c", "o", ".//a.o"},       {"./src.old/main.c", "o", "./src.o"},
      {"../.hidden.c", "o", "../.o"},    {"./a", "o", "./a.o"},           {"...c", "o", ".o"},
      {"..c", "o", ".o"},                {"./", "o", "./.o"},             {"../", "o", "../.o"},
      {"..", "o", ".o"},                 {"src/../a.c", "o", "src/.o"},   {"a/./b.c", "o", "a/.o"},
  };
  for (const Case& c : cases) EXPECT_EQ(derived_name(c.source, c.suffix), c.name) << c.source;
}

// Dots play no part here: src.old/a.c keeps its folder, where derived_name would give src.o. A
// source that already ends in 's', such as boot.s, gets its own name back.
TEST(IntermediateName, ReplacesLastCharacter) {
  struct Case {
    const char* source;
    const char* name;
  } cases[] = {
      {"main.c", "main.s"}, {"util.cpp", "util.cps"}, {"src.old/a.c", "src.old/a.s"}, {"boot.s", "boot.s"}, {"x", "s"},
  };
  for (const Case& c : cases) {
    std::string name;
    intermediate_name_into(name, c.source);
    EXPECT_EQ(name, c.name) << c.source;
  }
}

}  // namespace
