/*
 * Checks the word splitter and the database text built on it. The splitter is tried on commands it
 * must split and on commands it must refuse. The database tests create real files, fill a
 * BuildDescription by hand and compare the whole output byte for byte, so any change of key order,
 * blanks or line breaks fails them. Between them they cover which sources are listed, how names
 * are escaped, when "arguments" is left out, and the empty array.
 */
#include "report/compdb.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_files.h"

namespace {

// Each case pairs a command with the exact words expected; an empty string in the list stands for
// a word made of empty quotes.
TEST(ShellWords, SplitsAsTheShellDoes) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"txcc main.c", {"txcc", "main.c"}},
      {"txcc -g -ddebug    main.c", {"txcc", "-g", "-ddebug", "main.c"}},  // trailing blanks of an options entry
      {"txasm \tsrc/boot.s \t", {"txasm", "src/boot.s"}},
      {"txcc 'a b.c'", {"txcc", "a b.c"}},
      {"txcc 'it'\\''s.c'", {"txcc", "it's.c"}},
      {"txcc \"a \\\"b\\\" \\\\ \\x\"", {"txcc", "a \"b\" \\ \\x"}},  // in double quotes \ escapes only " \ $ `
      {"txcc a\\ b\\$c", {"txcc", "a b$c"}},
      {"txcc '' \"\" x", {"txcc", "", "", "x"}},
      {"txcc a\\\nb", {"txcc", "ab"}},                                 // a continued line
      {"txcc a#b x~ y= {} ! ]", {"txcc", "a#b", "x~", "y=", "{}", "!", "]"}},  // special only elsewhere
      {"txcc \"*?[;|&\"'$`'", {"txcc", "*?[;|&$`"}},
      {"'if' \"x=1\"", {"if", "x=1"}},  // quoted: no reserved word, no assignment
  };
  for (const Case& c : cases) {
    // Filled beforehand, so the comparison also proves that shell_words clears what an earlier
    // call left.
    std::vector<std::string> words = {"left over"};
    EXPECT_TRUE(shell_words(c.command, words)) << c.command;
    EXPECT_EQ(words, c.words) << c.command;
  }
}

// The last three commands are refused for how they begin: a reserved word, an assignment, and a
// reserved word behind leading blanks. The others fail in the character loop, on an unquoted
// special character, an expansion within double quotes, an unfinished quote or a trailing
// backslash.
TEST(ShellWords, RefusesWhatOnlyRunningCanTell) {
  for (const char* command : {
           "txcc a;b.c", "txcc a|b.c", "txcc a&b.c", "txcc a>b.c", "txcc a<b.c", "txcc (a).c",
           "txcc $home.c", "txcc `x`.c", "txcc \"$x\".c", "txcc \"`x`\".c", "txcc *.c", "txcc a?.c",
           "txcc [ab].c", "txcc a\nb.c", "txcc #a.c", "txcc ~/a.c", "txcc 'a.c", "txcc \"a.c",
           "txcc a.c\\", "txcc a\"b.c", "if x", "cc=gcc txcc a.c", "  while x",
       }) {
    std::vector<std::string> words;
    EXPECT_FALSE(shell_words(command, words)) << command;
  }
}

// Appends the entries in the order given, which is the order the database has to keep.
void add(BuildDescription& build, BlockKind kind, std::initializer_list<std::string_view> entries) {
  for (std::string_view entry : entries) build.list(kind).append(entry);
}

// The start shared by all objects expected in the next test; "/w" is only copied into the text, so
// no such folder has to exist.
const std::string dir = "\"directory\": \"/w\", ";

// One object per existing source, compile entries first, each with the
// first options entry only; fresh objects make no difference.
TEST(CompilationDatabase, OneLinePerExistingSource) {
  TempDir temp;
  // main.o is there beside main.c to show that an existing object does not take its source out of
  // the database.
  for (const char* name : {"main.c", "src.old/util.c", "noext", "boot.s", "main.o"}) write_file(name, "x", 100);
  std::filesystem::create_directory("folder.c");
  ASSERT_EQ(mkfifo("pipe.s", 0600), 0);  // no writer: must not be waited for
  BuildDescription build;
  // gone.c is missing and folder.c is a folder, so neither may appear. main.c is listed twice and
  // must give two objects, as entries are not merged.
  add(build, kind_compile, {"main.c", "gone.c", "src.old/util.c", "folder.c", "noext", "main.c"});
  // The blank that ends the first entry shows up as two blanks in "command" but adds no word to
  // "arguments". The second entry, "-o", must not appear at all.
  add(build, kind_global_compile, {"-g -ddebug ", "-o"});
  add(build, kind_assemble, {"boot.s", "pipe.s", "gone.s"});
  // The expected object of src.old/util.c is src.o: the name is cut at its first dot, even one in
  // a folder's name. With no options for the assembler, "txasm boot.s" has a single blank.
  EXPECT_EQ(compilation_database(system_disk(), build, "/w"),
            "[\n"
            "{" + dir + "\"file\": \"main.c\", \"output\": \"main.o\", \"command\": \"txcc -g -ddebug  main.c\", "
            "\"arguments\": [\"txcc\", \"-g\", \"-ddebug\", \"main.c\"]},\n"
            "{" + dir + "\"file\": \"src.old/util.c\", \"output\": \"src.o\", "
            "\"command\": \"txcc -g -ddebug  src.old/util.c\", "
            "\"arguments\": [\"txcc\", \"-g\", \"-ddebug\", \"src.old/util.c\"]},\n"
            "{" + dir + "\"file\": \"noext\", \"output\": \"noext.o\", \"command\": \"txcc -g -ddebug  noext\", "
            "\"arguments\": [\"txcc\", \"-g\", \"-ddebug\", \"noext\"]},\n"
            "{" + dir + "\"file\": \"main.c\", \"output\": \"main.o\", \"command\": \"txcc -g -ddebug  main.c\", "
            "\"arguments\": [\"txcc\", \"-g\", \"-ddebug\", \"main.c\"]},\n"
            "{" + dir + "\"file\": \"boot.s\", \"output\": \"boot.o\", \"command\": \"txasm boot.s\", "
            "\"arguments\": [\"txasm\", \"boot.s\"]},\n"
            "{" + dir + "\"file\": \"pipe.s\", \"output\": \"pipe.o\", \"command\": \"txasm pipe.s\", "
            "\"arguments\": [\"txasm\", \"pipe.s\"]}\n"
            "]\n");
}

TEST(CompilationDatabase, OddNamesAreEscapedAndTheirWordsLeftOut) {
  TempDir temp;
  // A quote, a backslash, a tab, a control character and a byte that is not valid UTF-8, each of
  // which JSON cannot hold as it stands.
  std::string odd = "a\"b\\c\t\x01\xFF.c";
  write_file(odd, "x");
  write_file("it's.s", "x");
  BuildDescription build;
  add(build, kind_compile, {odd});
  add(build, kind_assemble, {"it's.s"});
  add(build, kind_global_assemble, {"-g"});
  // The two-byte é is valid UTF-8 and passes unchanged, while the line feed becomes \n, which
  // keeps each object on one line. The byte FF is replaced by U+FFFD, written here as EF BF BD.
  EXPECT_EQ(compilation_database(system_disk(), build, "/w/\xC3\xA9\n"),
            "[\n"
            "{\"directory\": \"/w/\xC3\xA9\\n\", \"file\": \"a\\\"b\\\\c\\t\\u0001\xEF\xBF\xBD.c\", "
            "\"output\": \"a\\\"b\\\\c\\t\\u0001\xEF\xBF\xBD.o\", "
            "\"command\": \"txcc a\\\"b\\\\c\\t\\u0001\xEF\xBF\xBD.c\"},\n"  // an unterminated quote: no words
            "{\"directory\": \"/w/\xC3\xA9\\n\", \"file\": \"it's.s\", \"output\": \"it's.o\", "
            "\"command\": \"txasm -g it's.s\"}\n"
            "]\n");
}

TEST(CompilationDatabase, NoSourceGivesAnEmptyArray) {
  TempDir temp;
  BuildDescription build;
  EXPECT_EQ(compilation_database(system_disk(), build, "/w"), "[\n]\n");
  // Entries that name no file must give the same text as no entries: the closing bracket follows
  // the opening line without a blank line between.
  add(build, kind_compile, {"gone.c"});
  add(build, kind_assemble, {"gone.s"});
  EXPECT_EQ(compilation_database(system_disk(), build, "/w"), "[\n]\n");
}

}  // namespace
