/*
 * Checks the digest functions against fixed values, against each other and against malformed text.
 * digest_of is the yardstick: the stream and the descriptor reader must give what it gives for the
 * same bytes. The text form is checked both ways, since parse_digest has to undo digest_text.
 */
#include "files/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "test_files.h"

namespace {

// XXH3-128 of the empty input and of "abc", as the algorithm defines them:
// a digest that drifted (another variant, the halves swapped) would make
// every record on disk a mismatch.
TEST(Digest, KnownValues) {
  EXPECT_EQ(digest_text(digest_of("")), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(digest_text(digest_of("abc")), "06b05ab6733a618578af5f94892f3950");
}

TEST(Digest, TheSameHoweverTheBytesAreCut) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i * 7 % 26);
  // The cuts at 0 and at text.size() leave one of the two pieces empty, which must not change the
  // digest.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{240}, size_t{65536}, text.size()}) {
    DigestStream stream;
    stream.add(std::string_view(text).substr(0, cut));
    stream.add(std::string_view(text).substr(cut));
    EXPECT_EQ(stream.digest(), digest_of(text)) << cut;
  }
  EXPECT_NE(digest_of(text), digest_of(text.substr(1)));
}

TEST(Digest, OfAFileReadInPieces) {
  TempDir folder;
  std::string text(1'000'003, 'x');
  // A single other byte keeps the text from being uniform, so pieces fed out of order could show.
  text[500'000] = 'y';
  const std::string name = "big";
  write_file(name, text);
  int fd = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::optional<Digest> read = digest_of_descriptor(fd);
  ::close(fd);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, digest_of(text));
  EXPECT_FALSE(digest_of_descriptor(-1)) << "a read that fails is no digest";
}

TEST(Digest, TextRoundTripsAndRejectsWhatIsNotADigest) {
  const Digest digest = digest_of("lobject.h");
  EXPECT_EQ(parse_digest(digest_text(digest)), digest);
  // Near misses: 31 and 33 digits, capitals, a letter past f, and a leading minus, which strtoull
  // would accept.
  for (std::string_view bad : {"", "0", "99aa06d3014798d86001c324468d497", "99aa06d3014798d86001c324468d497f0",
                               "99AA06D3014798D86001C324468D497F", "99aa06d3014798d86001c324468d497g",
                               "-9aa06d3014798d86001c324468d497f"}) {
    EXPECT_FALSE(parse_digest(bad)) << bad;
  }
}

}  // namespace
