#include "report/json.h"

#include <gtest/gtest.h>

namespace {

std::string json(std::string_view bytes) {
  std::string out;
  append_json_string(out, bytes);
  return out;
}

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsValidUtf8) {
  struct Case {
    std::string bytes, expected;
  } cases[] = {
      {"", "\"\""},
      {"src/main.c", "\"src/main.c\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f x", 5), "\"\\u0001\\u001f\\u007f x\""},
      {"\x1b[K", "\"\\u001b[K\""},
      // Valid sequences of two, three and four bytes, the last ones of each
      // length and the first past the surrogates pass unchanged.
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xEE\x80\x80", "\"\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xEE\x80\x80\""},
      // Each byte that begins no valid sequence becomes U+FFFD; what follows
      // it is looked at afresh.
      {"\xFF.c", "\"\xEF\xBF\xBD.c\""},
      {"a\x80", "\"a\xEF\xBF\xBD\""},                                  // a lone continuation byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                                    // cut at the end
      {"\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},                  // cut before an ASCII byte
      {"\xC3\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\""},                    // a lead byte followed by a valid one
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                    // overlong '/'
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},    // overlong, three bytes
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},    // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.bytes), c.expected) << c.bytes;
}

}  // namespace
