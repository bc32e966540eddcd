#include "deps/depfile.h"
#include "depfile_writer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_files.h"

namespace {

const char* status_name(DepfileStatus status) {
  switch (status) {
    case DepfileStatus::ok: return "ok";
    case DepfileStatus::none: return "none";
    case DepfileStatus::unreadable: return "unreadable";
    case DepfileStatus::empty: return "empty";
    case DepfileStatus::malformed: return "malformed";
  }
  return "?";
}

// Every rule as "[target][target]:[prerequisite]...", one a line.
std::string dump(const Depfile& file) {
  std::string text;
  for (const DepfileRule& rule : file.rules) {
    for (size_t i = rule.first_target; i < rule.first_prerequisite; ++i) text.append("[").append(file.names[i]).append("]");
    text.append(":");
    for (size_t i = rule.first_prerequisite; i < rule.end; ++i) text.append("[").append(file.names[i]).append("]");
    text.append("\n");
  }
  return text;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) text.append("[").append(name).append("]");
  return text;
}

struct DepfileCase {
  const char* name;
  std::string text;
  const char* object;
  DepfileStatus status;
  std::string rules;          // dump() of what was read
  std::string prerequisites;  // those that count for object
};

void PrintTo(const DepfileCase& c, std::ostream* os) { *os << c.name; }

class DepfileParse : public testing::TestWithParam<DepfileCase> {};

TEST_P(DepfileParse, ReadsRulesAndChoosesPrerequisites) {
  const DepfileCase& c = GetParam();
  Depfile file;
  ASSERT_STREQ(status_name(parse_depfile(file, c.text)), status_name(c.status));
  EXPECT_EQ(dump(file), c.rules);
  std::vector<std::string_view> prerequisites;
  prerequisites_for(file, c.object, prerequisites);
  EXPECT_EQ(joined(prerequisites), c.prerequisites);
  // Each name is a C string in place, for stat.
  for (std::string_view name : file.names) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.data()[name.size()], '\0');
  }
}

// What the compilers wrote for small sources here. The headers of main.c:
// greet.h, "my h.h", "hash#1.h", "dollar$1.h", "inc dir/in dir.h" and
// sub/long_header_name_number_one.h.
INSTANTIATE_TEST_SUITE_P(
    Compilers, DepfileParse,
    testing::Values(
        // gcc 12: gcc -MMD -MP -c main.c -o main.o
        DepfileCase{"gcc_mmd_mp",
                    "main.o: main.c greet.h my\\ h.h hash\\#1.h dollar$$1.h inc\\ dir/in\\ dir.h \\\n"
                    " sub/long_header_name_number_one.h\n"
                    "greet.h:\nmy\\ h.h:\nhash\\#1.h:\ndollar$$1.h:\ninc\\ dir/in\\ dir.h:\n"
                    "sub/long_header_name_number_one.h:\n",
                    "main.o", DepfileStatus::ok,
                    "[main.o]:[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]\n"
                    "[greet.h]:\n[my h.h]:\n[hash#1.h]:\n[dollar$1.h]:\n[inc dir/in dir.h]:\n"
                    "[sub/long_header_name_number_one.h]:\n",
                    "[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]"},
        // gcc -MMD -MP -MF sub/x.d -MT sub/x.o -c util.c
        DepfileCase{"gcc_mt", "sub/x.o: util.c greet.h\ngreet.h:\n", "sub/x.o", DepfileStatus::ok,
                    "[sub/x.o]:[util.c][greet.h]\n[greet.h]:\n", "[util.c][greet.h]"},
        // gcc -MMD -MP -S main.c -o main.s: the target is the .s, so no rule
        // names the object and the first rule counts.
        DepfileCase{"gcc_s_target_first_rule",
                    "main.s: main.c greet.h my\\ h.h \\\n inc\\ dir/in\\ dir.h\ngreet.h:\nmy\\ h.h:\ninc\\ dir/in\\ dir.h:\n",
                    "main.o", DepfileStatus::ok,
                    "[main.s]:[main.c][greet.h][my h.h][inc dir/in dir.h]\n[greet.h]:\n[my h.h]:\n[inc dir/in dir.h]:\n",
                    "[main.c][greet.h][my h.h][inc dir/in dir.h]"},
        // gcc on #include "back\ slash.h": one backslash before the blank
        // becomes three.
        DepfileCase{"gcc_backslash_blank", "bs.o: bs.c back\\\\\\ slash.h\nback\\\\\\ slash.h:\n", "bs.o",
                    DepfileStatus::ok, "[bs.o]:[bs.c][back\\ slash.h]\n[back\\ slash.h]:\n", "[bs.c][back\\ slash.h]"},
        // gcc -MMD -MP -c main.c -o 'o b j.o' -MF obj.d: blanks in the target.
        DepfileCase{"gcc_target_with_blanks",
                    "o\\ b\\ j.o: main.c greet.h my\\ h.h hash\\#1.h dollar$$1.h \\\n"
                    " inc\\ dir/in\\ dir.h sub/long_header_name_number_one.h\n"
                    "greet.h:\nmy\\ h.h:\n",
                    "o b j.o", DepfileStatus::ok,
                    "[o b j.o]:[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]\n[greet.h]:\n[my h.h]:\n",
                    "[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]"},
        // gcc on #include "tab<TAB>h.h": the tab is escaped like a blank.
        DepfileCase{"gcc_escaped_tab", "tab.o: tab.c tab\\\th.h\n", "tab.o", DepfileStatus::ok,
                    "[tab.o]:[tab.c][tab\th.h]\n", "[tab.c][tab\th.h]"},
        // gcc on #include "co:lon.h": a ':' inside a name is not escaped.
        DepfileCase{"gcc_colon_in_name", "colon.o: colon.c co:lon.h\nco:lon.h:\n", "colon.o", DepfileStatus::ok,
                    "[colon.o]:[colon.c][co:lon.h]\n[co:lon.h]:\n", "[colon.c][co:lon.h]"},
        // The gcc_mmd_mp file with CR LF line ends, as a compiler on another
        // system writes it.
        DepfileCase{"gcc_crlf",
                    "main.o: main.c greet.h my\\ h.h \\\r\n sub/long_header_name_number_one.h\r\ngreet.h:\r\nmy\\ h.h:\r\n",
                    "main.o", DepfileStatus::ok,
                    "[main.o]:[main.c][greet.h][my h.h][sub/long_header_name_number_one.h]\n[greet.h]:\n[my h.h]:\n",
                    "[main.c][greet.h][my h.h][sub/long_header_name_number_one.h]"},
        // clang 14: clang -MMD -c main.c -o main.o (no -MP; two blanks after the wrap)
        DepfileCase{"clang_mmd",
                    "main.o: main.c greet.h my\\ h.h hash\\#1.h dollar$$1.h inc\\ dir/in\\ dir.h \\\n"
                    "  sub/long_header_name_number_one.h\n",
                    "main.o", DepfileStatus::ok,
                    "[main.o]:[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]\n",
                    "[main.c][greet.h][my h.h][hash#1.h][dollar$1.h][inc dir/in dir.h]"
                    "[sub/long_header_name_number_one.h]"},
        // clang -MMD -MP: a blank line before every phony rule.
        DepfileCase{"clang_mmd_mp",
                    "main.o: main.c greet.h my\\ h.h hash\\#1.h \\\n  sub/long_header_name_number_one.h\n\n"
                    "greet.h:\n\nmy\\ h.h:\n\nhash\\#1.h:\n\nsub/long_header_name_number_one.h:\n",
                    "main.o", DepfileStatus::ok,
                    "[main.o]:[main.c][greet.h][my h.h][hash#1.h][sub/long_header_name_number_one.h]\n"
                    "[greet.h]:\n[my h.h]:\n[hash#1.h]:\n[sub/long_header_name_number_one.h]:\n",
                    "[main.c][greet.h][my h.h][hash#1.h][sub/long_header_name_number_one.h]"},
        // clang on #include "back\ slash.h" writes a slash for the backslash.
        DepfileCase{"clang_backslash_blank", "bs.o: bs.c back/\\ slash.h\n", "bs.o", DepfileStatus::ok,
                    "[bs.o]:[bs.c][back/ slash.h]\n", "[bs.c][back/ slash.h]"},
        // clang on #include "tab<TAB>h.h" leaves the tab bare: it separates.
        DepfileCase{"clang_bare_tab", "tab.o: tab.c tab\th.h\n", "tab.o", DepfileStatus::ok,
                    "[tab.o]:[tab.c][tab][h.h]\n", "[tab.c][tab][h.h]"},
        // cc65 2.19: cc65 --create-dep main.d main.c -o main.s. A tab after
        // the ':', '#' and '$' bare, then one rule of every file with no
        // prerequisites.
        DepfileCase{"cc65_create_dep",
                    "main.s:\tmain.c greet.h my\\ h.h hash#1.h dollar$1.h\n\n"
                    "main.c greet.h my\\ h.h hash#1.h dollar$1.h:\n\n",
                    "main.o", DepfileStatus::ok,
                    "[main.s]:[main.c][greet.h][my h.h][hash#1.h][dollar$1.h]\n"
                    "[main.c][greet.h][my h.h][hash#1.h][dollar$1.h]:\n",
                    "[main.c][greet.h][my h.h][hash#1.h][dollar$1.h]"},
        // cc65 --create-dep src/main.d --dep-target src/main.o src/main.c -o src/main.s
        DepfileCase{"cc65_dep_target",
                    "src/main.o:\tsrc/main.c src/greet.h src/my\\ h.h src/hash#1.h src/dollar$1.h\n\n"
                    "src/main.c src/greet.h src/my\\ h.h src/hash#1.h src/dollar$1.h:\n\n",
                    "src/main.o", DepfileStatus::ok,
                    "[src/main.o]:[src/main.c][src/greet.h][src/my h.h][src/hash#1.h][src/dollar$1.h]\n"
                    "[src/main.c][src/greet.h][src/my h.h][src/hash#1.h][src/dollar$1.h]:\n",
                    "[src/main.c][src/greet.h][src/my h.h][src/hash#1.h][src/dollar$1.h]"},
        // ca65 --create-dep start.d start.s -o start.o, with .include and .incbin.
        DepfileCase{"ca65_create_dep",
                    "start.o:\tstart.s mac.inc my\\ inc.inc data.bin\n\nstart.s mac.inc my\\ inc.inc data.bin:\n\n",
                    "start.o", DepfileStatus::ok,
                    "[start.o]:[start.s][mac.inc][my inc.inc][data.bin]\n[start.s][mac.inc][my inc.inc][data.bin]:\n",
                    "[start.s][mac.inc][my inc.inc][data.bin]"}));

INSTANTIATE_TEST_SUITE_P(
    Escapes, DepfileParse,
    testing::Values(
        // A blank after 2N+1 backslashes: N backslashes and the blank, in the name.
        DepfileCase{"odd_backslashes_keep_blank", "a.o: x\\ y \\\\\\ z \\\\\\\\\\\tw\n", "a.o", DepfileStatus::ok,
                    "[a.o]:[x y][\\ z][\\\\\tw]\n", "[x y][\\ z][\\\\\tw]"},
        // After 2N: the name ends, with N backslashes.
        DepfileCase{"even_backslashes_end_name", "a.o: x\\\\ y\\\\\\\\\tz\n", "a.o", DepfileStatus::ok,
                    "[a.o]:[x\\][y\\\\][z]\n", "[x\\][y\\\\][z]"},
        DepfileCase{"other_backslashes_kept", "a.o: dir\\file.h x\\\\y.h end\\", "a.o", DepfileStatus::ok,
                    "[a.o]:[dir\\file.h][x\\\\y.h][end\\]\n", "[dir\\file.h][x\\\\y.h][end\\]"},
        DepfileCase{"hash_and_dollar", "a.o: \\#x.h x\\\\#.h $$y.h $z.h a$$$$b #\n", "a.o", DepfileStatus::ok,
                    "[a.o]:[#x.h][x\\#.h][$y.h][$z.h][a$$b][#]\n", "[#x.h][x\\#.h][$y.h][$z.h][a$$b][#]"},
        DepfileCase{"tabs_as_blanks", "a.o:\tx.h\t\ty.h\t\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h][y.h]\n",
                    "[x.h][y.h]"},
        DepfileCase{"continuation_crlf_and_lf", "a.o: \\\r\n x.h \\\n\ty.h\\\r\nz.h\r\n", "a.o", DepfileStatus::ok,
                    "[a.o]:[x.h][y.h][z.h]\n", "[x.h][y.h][z.h]"},
        DepfileCase{"no_final_line_end", "a.o: x.h", "a.o", DepfileStatus::ok, "[a.o]:[x.h]\n", "[x.h]"},
        DepfileCase{"continuation_at_end_of_file", "a.o: x.h \\\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h]\n",
                    "[x.h]"},
        DepfileCase{"blank_before_colon", "a.o : x.h\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h]\n", "[x.h]"},
        DepfileCase{"colon_wrapped_to_next_line", "a.o \\\n: x.h\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h]\n",
                    "[x.h]"},
        DepfileCase{"second_colon_is_a_name", "a.o: x.h: y.h\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h:][y.h]\n",
                    "[x.h:][y.h]"},
        DepfileCase{"lone_cr_separates", "a.o: x.h\ry.h\n", "a.o", DepfileStatus::ok, "[a.o]:[x.h][y.h]\n",
                    "[x.h][y.h]"}));

INSTANTIATE_TEST_SUITE_P(
    Choosing, DepfileParse,
    testing::Values(
        DepfileCase{"rule_naming_object_wins", "b.o: q.h\na.o: x.h\n", "a.o", DepfileStatus::ok,
                    "[b.o]:[q.h]\n[a.o]:[x.h]\n", "[x.h]"},
        DepfileCase{"every_rule_naming_object_adds", "a.o: x.h\nb.o: q.h\nb.o a.o: y.h\n", "a.o", DepfileStatus::ok,
                    "[a.o]:[x.h]\n[b.o]:[q.h]\n[b.o][a.o]:[y.h]\n", "[x.h][y.h]"},
        DepfileCase{"object_named_by_phony_rule_only", "main.s: main.c x.h\nmain.o:\n", "main.o", DepfileStatus::ok,
                    "[main.s]:[main.c][x.h]\n[main.o]:\n", ""},
        DepfileCase{"first_rule_without_prerequisites", "x.h:\ny.o: z.h\n", "a.o", DepfileStatus::ok,
                    "[x.h]:\n[y.o]:[z.h]\n", ""},
        DepfileCase{"names_as_written", "Main.O: Greet.H\n", "main.o", DepfileStatus::ok, "[Main.O]:[Greet.H]\n",
                    "[Greet.H]"}));

INSTANTIATE_TEST_SUITE_P(
    Faults, DepfileParse,
    testing::Values(DepfileCase{"empty_file", "", "a.o", DepfileStatus::empty, "", ""},
                    DepfileCase{"only_blank_lines", " \n\t\r\n\\\n\n", "a.o", DepfileStatus::empty, "", ""},
                    DepfileCase{"names_without_colon", "a.o x.h\n", "a.o", DepfileStatus::malformed, "", ""},
                    DepfileCase{"names_without_colon_at_end", "a.o: x.h\ny.h", "a.o", DepfileStatus::malformed, "", ""},
                    DepfileCase{"colon_without_blank", "a.o:x.h\n", "a.o", DepfileStatus::malformed, "", ""},
                    DepfileCase{"colon_without_target", ": x.h\n", "a.o", DepfileStatus::malformed, "", ""},
                    DepfileCase{"nul_byte", std::string("a.o: x\0.h\n", 10), "a.o", DepfileStatus::malformed, "",
                                ""}));


TEST(DepfileEscape, WrittenNamesParseBack) {
  const char* names[] = {"plain.h", "my h.h", "a\\ b", "a\\\\ b", "tab\th.h", "end\\", "end\\\\", "\\", "#x",
                         "x\\#", "$", "a$$b", "c:", "co:lon", "\\$x", "dir\\file", "last\\"};
  std::string text = "t: ";
  for (const char* name : names) {
    append_escaped(text, name);
    text.push_back(' ');
  }
  text.push_back('\n');
  Depfile file;
  ASSERT_STREQ(status_name(parse_depfile(file, text)), "ok") << text;
  std::vector<std::string_view> back;
  prerequisites_for(file, "t", back);
  ASSERT_EQ(back.size(), std::size(names)) << text;
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], names[i]) << text;
}

TEST(DepfileRead, ReadsRegularFilesOnly) {
  TempDir dir;
  Depfile file;
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "missing.d", nullptr)), "none");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "nodir/missing.d", nullptr)), "none");
  std::filesystem::create_directory("dir.d");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "dir.d", nullptr)), "none");
  ASSERT_EQ(mkfifo("fifo.d", 0644), 0);
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "fifo.d", nullptr)), "none");

  write_file("a.d", "a.o: a.c a.h\n");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "a.d", nullptr)), "ok");
  EXPECT_EQ(dump(file), "[a.o]:[a.c][a.h]\n");

  // The source itself, under its dependency file's name: passed over.
  write_file("main.c", "int main(void) { return 0; }\n");
  std::filesystem::create_symlink("main.c", "main.d");
  struct stat st;
  ASSERT_EQ(stat("main.c", &st), 0);
  FileIdentity source{st.st_dev, st.st_ino};
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "main.d", nullptr)), "malformed");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "main.d", &source)), "none");
  EXPECT_TRUE(file.rules.empty());

  write_file("empty.d", "");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "empty.d", nullptr)), "empty");
  write_file("bad.d", "a.o a.h\n");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "bad.d", nullptr)), "malformed");
}

TEST(DepfileRead, ReusesItsBufferFromFileToFile) {
  TempDir dir;
  std::string big = "big.o:";
  for (int i = 0; i < 6000; ++i) big += " header_" + std::to_string(i) + ".h";
  ASSERT_GT(big.size(), 64u * 1024);  // more than the first buffer holds
  write_file("big.d", big + "\n");
  write_file("small.d", "s.o: s.h");  // no line end: nothing of big.d may show
  Depfile file;
  ASSERT_STREQ(status_name(read_depfile(system_disk(), file, "big.d", nullptr)), "ok");
  EXPECT_EQ(file.names.size(), 6001u);
  EXPECT_EQ(file.names.back(), "header_5999.h");
  ASSERT_STREQ(status_name(read_depfile(system_disk(), file, "small.d", nullptr)), "ok");
  EXPECT_EQ(dump(file), "[s.o]:[s.h]\n");
  EXPECT_EQ(file.names.back().data()[file.names.back().size()], '\0');
}

// Sets the size of path (creating it) without writing: the new part is a hole.
void make_sparse(const char* path, off_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// A file too large to be a dependency file is malformed, so its source is
// rebuilt, and its size never decides an allocation: a hole of 100 GB would
// end the run with an allocation failure.
TEST(DepfileRead, FileOverTheSizeLimitIsMalformedWithoutBeingRead) {
  TempDir dir;
  Depfile file;
  const std::pair<const char*, off_t> huge[] = {{"just_over.d", static_cast<off_t>(depfile_size_limit) + 1},
                                                {"sparse_100g.d", off_t{100} * 1024 * 1024 * 1024}};
  for (const auto& [name, size] : huge) {
    SCOPED_TRACE(name);
    make_sparse(name, size);
    ASSERT_EQ(std::filesystem::file_size(name), static_cast<uintmax_t>(size));
    EXPECT_STREQ(status_name(read_depfile(system_disk(), file, name, nullptr)), "malformed");
    EXPECT_TRUE(file.rules.empty());
    EXPECT_LE(file.buffer.size(), 64u * 1024);
  }

  // At the limit the file is still read whole, and one byte more is too many.
  std::string text = "edge.o: edge.c edge.h";
  text.resize(depfile_size_limit - 1, ' ');
  text.push_back('\n');
  write_file("edge.d", text);
  ASSERT_EQ(std::filesystem::file_size("edge.d"), depfile_size_limit);
  ASSERT_STREQ(status_name(read_depfile(system_disk(), file, "edge.d", nullptr)), "ok");
  EXPECT_EQ(dump(file), "[edge.o]:[edge.c][edge.h]\n");
  write_file("edge.d", text + "\n");
  EXPECT_STREQ(status_name(read_depfile(system_disk(), file, "edge.d", nullptr)), "malformed");
  EXPECT_TRUE(file.rules.empty());
}

}  // namespace
