#include "files/record.h"

#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

TEST(BuildRecord, EncodesAndDecodesEveryField) {
  BuildRecord record{0x0123456789abcdefULL, -5000000001LL, 12, 1700000000123456789LL, 0, 1500};
  std::string text = encode_record(record);
  EXPECT_EQ(text, "txmake 1 0123456789abcdef -5000000001 12 1700000000123456789 0 1500");
  EXPECT_EQ(decode_record(text), record);
}

TEST(BuildRecord, AnythingElseIsNoRecord) {
  const char* texts[] = {
      "",
      "txmake",
      "txmake 1",
      "txmake 1 0123456789abcdef 1 2 3 4",            // short
      "txmake 1 0123456789abcdef 1 2 3 4 5 6",        // a field more
      "txmake 2 0123456789abcdef 1 2 3 4 5",          // a newer format
      "other 1 0123456789abcdef 1 2 3 4 5",           // foreign
      "txmake 1 0123456789abcde 1 2 3 4 5",           // a short hash
      "txmake 1 0123456789abcdeg 1 2 3 4 5",
      "txmake 1 0123456789abcdef 1 -2 3 4 5",         // a negative size
      "txmake 1 0123456789abcdef 1 2 3 4 -5",
      "txmake 1 0123456789abcdef 1 2 3 4 5 ",
      "txmake 1 0123456789abcdef 1  2 3 4 5",
      "txmake 1 0123456789abcdef +1 2 3 4 5",
      "txmake 1 0123456789abcdef 1 2 3 4 99999999999999999999",
      "txmake 1 0123456789abcdef 1 2 3 4 5\n",
  };
  for (const char* text : texts) EXPECT_FALSE(decode_record(text)) << "'" << text << "'";
}

TEST(BuildRecord, LivesInTheObjectsAttribute) {
  MemoryDisk disk;
  disk.write("main.o", "x", 100);
  EXPECT_FALSE(read_record(disk, "main.o"));
  BuildRecord record{42, 1, 2, 3, 4, 5};
  ASSERT_TRUE(write_record(disk, "main.o", record));
  std::string text;
  ASSERT_EQ(disk.attribute("main.o", "user.txmake", text), AttributeStatus::read);
  EXPECT_EQ(text, encode_record(record));
  EXPECT_EQ(read_record(disk, "main.o"), record);
  clear_record(disk, "main.o");
  EXPECT_FALSE(read_record(disk, "main.o"));
  disk.set_attribute("main.o", "user.txmake", "garbage");
  EXPECT_FALSE(read_record(disk, "main.o"));
  EXPECT_FALSE(write_record(disk, "gone.o", record));
  disk.keep_no_attributes();
  EXPECT_FALSE(write_record(disk, "main.o", record));
  EXPECT_FALSE(read_record(disk, "main.o"));
}

TEST(CommandHash, IsTheSameHoweverTheCommandIsCut) {
  uint64_t whole = CommandHash().add("txcc -g main.c").value;
  EXPECT_EQ(CommandHash().add("txcc -g ").add("main.c").value, whole);
  EXPECT_NE(CommandHash().add("txcc -g  main.c").value, whole);
  EXPECT_NE(CommandHash().add("txcc -O main.c").value, whole);
}

}  // namespace

namespace {

// The record with the contents: the identities and digests after the
// earlier fields, "-" for a digest that none vouches for; a field missing,
// an identity without its colon or a digest cut short is no record.
TEST(BuildRecord, WithTheContents) {
  BuildRecord record{0x0123456789abcdefULL, 5, 12, 7, 9, 1500};
  record.full = true;
  record.start = 6;
  record.source_name = 0xfedcba9876543210ULL;
  record.contents = true;
  record.source_change = 4;
  record.source_identity = {2049, 77};
  record.object_identity = {2049, 78};
  record.source_digest = Digest{1, 2};
  record.prerequisites_digest = Digest{0xffffffffffffffffULL, 0};
  std::string text = encode_record(record);
  EXPECT_EQ(text,
            "txmake 1 0123456789abcdef 5 12 7 9 1500 6 fedcba9876543210 4 2049:77 2049:78 "
            "00000000000000010000000000000002 - ffffffffffffffff0000000000000000");
  EXPECT_EQ(decode_record(text), record);
  EXPECT_LT(text.size(), 300u) << "one size, however many prerequisites";
  for (std::string bad : {text.substr(0, text.rfind(' ')), text + " -", text + "0"}) {
    EXPECT_FALSE(decode_record(bad)) << bad;
  }
  std::string no_colon = text;
  no_colon.replace(no_colon.find("2049:77"), 7, "2049.77");
  EXPECT_FALSE(decode_record(no_colon));
  EXPECT_EQ(decode_record("txmake 1 pending"), pending_record());
}

}  // namespace
