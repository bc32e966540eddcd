/*
 * Checks how text is cut to a number of columns and shown on a terminal, in UTF-8 and in the C
 * locale. Each row of the table goes through one parameterised test, which sets the row's locale,
 * prints the text uncut, at its exact width and at the row's limit, and compares the results. The
 * replacement of control bytes is tested apart, with one set of cases under both locales. The
 * locale belongs to the whole process, so a guard object puts it back when its scope ends.
 */
#include "status/text_width.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

// Sets LC_CTYPE for one test and puts the one before back.
class CtypeLocale {
 public:
  explicit CtypeLocale(const char* name) {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    // Copied, because a later setlocale may overwrite the string it returned, and the destructor
    // needs the name after the change made just below.
    saved_ = before ? before : "C";
    // setlocale returns null and changes nothing when the system lacks the locale; the tests
    // assert set() so that they do not measure under the wrong one.
    set_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool set() const { return set_; }

 private:
  std::string saved_;
  bool set_ = false;
};

struct WidthCase {
  const char* name;
  const char* locale;
  std::string text;
  size_t columns;
  size_t width;        // the columns of the whole text
  // Raw bytes of text, where line holds them as shown: for "a\xFF" "bc" in 2 columns cut is
  // "a\xFF" and line is "a?".
  std::string cut;     // the start of text that fits in columns
  std::string line;    // printable_line
};

// googletest finds this through the type's namespace and prints the name instead of the bytes of
// the struct.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class TextWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(TextWidth, MeasuresCutsAndShowsUnderTheLocale) {
  const WidthCase& c = GetParam();
  CtypeLocale locale(c.locale);
  ASSERT_TRUE(locale.set()) << c.locale;
  constexpr size_t all = static_cast<size_t>(-1);
  std::string whole = printable_line(c.text, all);
  // The whole text takes width columns: it fits in them, and in one fewer
  // it does not.
  EXPECT_EQ(printable_line(c.text, c.width), whole);
  // At width 0 the subtraction would wrap round to the largest size_t and cut nothing.
  if (c.width > 0) {
    EXPECT_NE(printable_line(c.text, c.width - 1), whole);
  }
  std::string line = printable_line(c.text, c.columns);
  EXPECT_EQ(line, c.line);
  // What a terminal gets: no control byte, and what the cut start of the
  // text shows.
  for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
  // The bytes kept, printed with no limit, must give the same line; this ties cut to line, so a
  // row whose two strings disagree fails.
  EXPECT_EQ(printable_line(c.cut, all), line);
  EXPECT_TRUE(c.text.starts_with(c.cut));
}

// "src/" and 18 Japanese characters, 40 columns, then ".c".
const std::string japanese = "src/日本語のとても長いファイルの名前です.c";

// The widths can be added up by hand: japanese is 4 for "src/", 18 times 2, and 2 for ".c", 42 in
// all. At 39 columns 17 wide characters bring it to 38, and the next needs 2 where 1 is left. Some
// literals are split after a hex escape, as in "a\xFF" "b", because the b would otherwise be read
// as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextWidth,
    testing::Values(
        WidthCase{"ascii_fits", "C.UTF-8", "src/main.c", 40, 10, "src/main.c", "src/main.c"},
        WidthCase{"ascii_cut", "C.UTF-8", "compiling src/main.c", 9, 20, "compiling", "compiling"},
        WidthCase{"no_columns", "C.UTF-8", "abc", 0, 3, "", ""},
        WidthCase{"empty", "C.UTF-8", "", 40, 0, "", ""},
        WidthCase{"japanese_at_40", "C.UTF-8", japanese, 40, 42, "src/日本語のとても長いファイルの名前です",
                  "src/日本語のとても長いファイルの名前です"},
        WidthCase{"japanese_at_39_leaves_out_the_wide_character", "C.UTF-8", japanese, 39, 42,
                  "src/日本語のとても長いファイルの名前で", "src/日本語のとても長いファイルの名前で"},
        WidthCase{"japanese_at_41", "C.UTF-8", japanese, 41, 42, "src/日本語のとても長いファイルの名前です.",
                  "src/日本語のとても長いファイルの名前です."},
        WidthCase{"japanese_whole", "C.UTF-8", japanese, 42, 42, japanese, japanese},
        WidthCase{"wide_at_odd_width", "C.UTF-8", "日本語", 5, 6, "日本", "日本"},
        WidthCase{"wide_at_one", "C.UTF-8", "日本語", 1, 6, "", ""},
        WidthCase{"wide_after_narrow", "C.UTF-8", "a日", 2, 3, "a", "a"},
        WidthCase{"emoji_is_wide", "C.UTF-8", "\xF0\x9F\x98\x80x", 2, 3, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // e + U+0301 (combining acute), t, e + U+0301: three columns.
        WidthCase{"combining_whole", "C.UTF-8", "e\xCC\x81te\xCC\x81", 3, 3, "e\xCC\x81te\xCC\x81",
                  "e\xCC\x81te\xCC\x81"},
        WidthCase{"combining_kept_with_its_base", "C.UTF-8", "e\xCC\x81te\xCC\x81", 1, 3, "e\xCC\x81", "e\xCC\x81"},
        WidthCase{"combining_after_cut_base_left_out", "C.UTF-8", "ab\xCC\x81", 1, 2, "a", "a"},
        WidthCase{"invalid_byte", "C.UTF-8", "a\xFF" "b", 40, 3, "a\xFF" "b", "a?b"},
        WidthCase{"invalid_cut_after_it", "C.UTF-8", "a\xFF" "bc", 2, 4, "a\xFF", "a?"},
        WidthCase{"lone_continuation_bytes", "C.UTF-8", "\x80\xBFx", 40, 3, "\x80\xBFx", "??x"},
        WidthCase{"sequence_cut_off_at_the_end", "C.UTF-8", "ab\xE6\x97", 40, 4, "ab\xE6\x97", "ab??"},
        WidthCase{"sequence_cut_off_inside", "C.UTF-8", "\xE6\x97z日", 40, 5, "\xE6\x97z日", "??z日"},
        WidthCase{"overlong_and_surrogate", "C.UTF-8", "\xC0\xAF\xED\xA0\x80", 40, 5, "\xC0\xAF\xED\xA0\x80",
                  "?????"},
        WidthCase{"control_bytes", "C.UTF-8", "a\tb\x1b[31mc\x7f\r\n", 40, 12, "a\tb\x1b[31mc\x7f\r\n",
                  "a?b?[31mc???"},
        WidthCase{"control_bytes_cut", "C.UTF-8", "a\tb\x1b[31m", 3, 8, "a\tb", "a?b"},
        WidthCase{"nul_byte", "C.UTF-8", "a\0b"s, 40, 3, "a\0b"s, "a?b"},
        // U+0085, a control character in two bytes: one '?'.
        WidthCase{"control_character_in_two_bytes", "C.UTF-8", "a\xC2\x85z", 40, 3, "a\xC2\x85z", "a?z"},
        WidthCase{"c_locale_ascii", "C", "src/main.c", 40, 10, "src/main.c", "src/main.c"},
        WidthCase{"c_locale_high_bytes", "C", "日本", 40, 6, "日本", "??????"},
        WidthCase{"c_locale_cuts_by_byte", "C", "日本", 4, 6, "\xE6\x97\xA5\xE6", "????"},
        WidthCase{"c_locale_combining", "C", "e\xCC\x81", 40, 3, "e\xCC\x81", "e??"},
        WidthCase{"c_locale_control", "C", "\x1b]0;x\x07", 40, 6, "\x1b]0;x\x07", "?]0;x?"}));

TEST(VisibleText, ControlBytesShowAsQuestionMarks) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The row of \x01 to \x7f holds the borders: 0x1f and 0x7f are replaced, 0x20 and 0x7e beside
  // them stay. The s suffix keeps the bytes after a NUL, which a plain literal would lose.
  const Case cases[] = {
      {"", ""},
      {"src/main.c -O2", "src/main.c -O2"},
      {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
      {"tab\there\r\n", "tab?here??"},
      {"\x01\x1f\x20\x7e\x7f", "?? ~?"},
      {"a\0b"s, "a?b"},
      // Bytes from 0x80 on are left to the terminal, in any locale.
      {"日本\xFF\x80\xC2\x85", "日本\xFF\x80\xC2\x85"},
  };
  // The replacement goes byte by byte, so the result must not depend on LC_CTYPE.
  for (const char* name : {"C", "C.UTF-8"}) {
    CtypeLocale locale(name);
    ASSERT_TRUE(locale.set()) << name;
    for (const Case& c : cases) EXPECT_EQ(visible_text(c.text), c.shown) << name << ": " << c.text;
  }
}

}  // namespace
