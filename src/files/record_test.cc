/*
 * Checks the record's text forms, their storage in attributes and the hashes behind them. Exact
 * strings pin the stored format, and lists of slightly damaged texts show that the decoders refuse
 * them. MemoryDisk stands in for the file system, so the tests can plant, swap and remove either
 * attribute and see what read_record makes of it.
 */
#include "files/record.h"

#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

// The six values fill the members in order up to run_microseconds; full stays false, so the text
// has 8 fields. The negative time must survive the round trip, since only sizes and the duration
// are refused below zero.
TEST(BuildRecord, EncodesAndDecodesEveryField) {
  BuildRecord record{0x0123456789abcdefULL, -5000000001LL, 12, 1700000000123456789LL, 0, 1500};
  std::string text = encode_record(record);
  EXPECT_EQ(text, "txmake 1 0123456789abcdef -5000000001 12 1700000000123456789 0 1500");
  EXPECT_EQ(decode_record(text), record);
}

// Each text but the shortest differs from a valid one in a single point. A doubled or trailing
// blank adds an empty field and makes 9 instead of 8; the newline and the "g" stop the number
// parser before the field's end; the 20-digit duration overflows a long long.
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
  // The quotes in the message make an empty text or a trailing blank visible.
  for (const char* text : texts) EXPECT_FALSE(decode_record(text)) << "'" << text << "'";
}

TEST(BuildRecord, LivesInTheObjectsAttribute) {
  MemoryDisk disk;
  disk.write("main.o", "x", 100);
  EXPECT_FALSE(read_record(disk, "main.o"));
  BuildRecord record{42, 1, 2, 3, 4, 5};
  // Without contents the whole text goes into user.txmake itself, and no short form is made.
  ASSERT_TRUE(write_record(disk, "main.o", record));
  std::string text;
  ASSERT_EQ(disk.attribute("main.o", "user.txmake", text), AttributeStatus::read);
  EXPECT_EQ(text, encode_record(record));
  EXPECT_EQ(read_record(disk, "main.o"), record);
  clear_record(disk, "main.o");
  EXPECT_FALSE(read_record(disk, "main.o"));
  disk.set_attribute("main.o", "user.txmake", "garbage");
  EXPECT_FALSE(read_record(disk, "main.o"));
  // Writing reports failure both for an object that does not exist and on a disk that keeps no
  // attributes.
  EXPECT_FALSE(write_record(disk, "gone.o", record));
  disk.keep_no_attributes();
  EXPECT_FALSE(write_record(disk, "main.o", record));
  EXPECT_FALSE(read_record(disk, "main.o"));
}

TEST(CommandHash, IsTheSameHoweverTheCommandIsCut) {
  // The hash takes one byte after another, so the cut leaves no trace, while a second blank is one
  // more byte and changes the value.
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
  // object_digest is left unset on purpose, to put a "-" between two digests. The all-ones high
  // half shows that the top bit survives in hex.
  record.prerequisites_digest = Digest{0xffffffffffffffffULL, 0};
  std::string text = encode_record(record);
  EXPECT_EQ(text,
            "txmake 1 0123456789abcdef 5 12 7 9 1500 6 fedcba9876543210 4 2049:77 2049:78 "
            "00000000000000010000000000000002 - ffffffffffffffff0000000000000000");
  EXPECT_EQ(decode_record(text), record);
  EXPECT_LT(text.size(), 300u) << "one size, however many prerequisites";
  // In turn: 15 fields, 17 fields, and a last digest of 33 digits.
  for (std::string bad : {text.substr(0, text.rfind(' ')), text + " -", text + "0"}) {
    EXPECT_FALSE(decode_record(bad)) << bad;
  }
  // The number of fields stays 16, so it is the missing colon that makes the decoder refuse.
  std::string no_colon = text;
  no_colon.replace(no_colon.find("2049:77"), 7, "2049.77");
  EXPECT_FALSE(decode_record(no_colon));
  EXPECT_EQ(decode_record("txmake 1 pending"), pending_record());
}

}  // namespace

namespace {

// Times have their real 19 digits, so the length checked for the short form is a realistic one.
// prerequisites_digest stays unset, which gives the last flag its "-".
BuildRecord with_contents() {
  BuildRecord record{0x0123456789abcdefULL, 1700000000123456789LL, 12, 1700000005987654321LL, 9, 1500};
  record.full = true;
  record.start = 1700000004000000000LL;
  record.source_name = 0xfedcba9876543210ULL;
  record.contents = true;
  record.source_change = 1700000000123456789LL;
  record.source_identity = {2049, 12345678};
  record.object_identity = {2049, 12345679};
  record.source_digest = Digest{1, 2};
  record.object_digest = Digest{3, 4};
  return record;
}

// A record with the contents goes into two attributes: the whole one in
// user.txmake.full, and in user.txmake a short form small enough for the
// inode, which reads back as the whole record.
TEST(BuildRecord, WithTheContentsAShortFormAndTheWholeOne) {
  MemoryDisk disk;
  disk.write("main.o", "x", 100);
  BuildRecord record = with_contents();
  ASSERT_TRUE(write_record(disk, "main.o", record));
  std::string text, whole;
  ASSERT_EQ(disk.attribute("main.o", "user.txmake", text), AttributeStatus::read);
  ASSERT_EQ(disk.attribute("main.o", "user.txmake.full", whole), AttributeStatus::read);
  EXPECT_EQ(whole, encode_record(record));
  EXPECT_TRUE(text.starts_with("txmake 1 q ")) << text;
  // Here the length is 58: 11 for the head, 16 for the fingerprint, 20 and 5 for the two numbers
  // with their blanks, and 6 for the flags.
  EXPECT_LE(text.size(), 64u) << text;
  EXPECT_TRUE(text.ends_with(" 1700000004000000000 1500 d d -")) << text;
  EXPECT_EQ(decode_short_record(text), short_record(record));
  EXPECT_EQ(read_record(disk, "main.o"), record);
  RecordText read = read_record_text(disk, "main.o");
  EXPECT_FALSE(read.record);
  ASSERT_TRUE(read.short_form);
  EXPECT_EQ(read.short_form->fingerprint,
            record_fingerprint({record.command, record.source_name, record.source_time, record.source_size,
                                record.source_change, record.object_time, record.object_size,
                                record.source_identity, record.object_identity}));
  // A whole record that is not the short form's own, or none: no record.
  BuildRecord other = record;
  // The size goes from 9 to 10. The planted text is a valid record by itself, so only the
  // comparison with the short form can turn it down.
  other.object_size = 10;
  disk.set_attribute("main.o", "user.txmake.full", encode_record(other));
  EXPECT_FALSE(read_record(disk, "main.o"));
  disk.remove_attribute("main.o", "user.txmake.full");
  EXPECT_FALSE(read_record(disk, "main.o"));
  // The pending record and clear_record leave no short form behind.
  ASSERT_TRUE(write_record(disk, "main.o", record));
  // The pending text replaces the short form in user.txmake, while user.txmake.full still holds
  // the finished record; the read must give the pending one.
  ASSERT_TRUE(write_record(disk, "main.o", pending_record()));
  EXPECT_EQ(read_record(disk, "main.o"), pending_record());
  ASSERT_TRUE(write_record(disk, "main.o", record));
  clear_record(disk, "main.o");
  EXPECT_NE(disk.attribute("main.o", "user.txmake", text), AttributeStatus::read);
  EXPECT_NE(disk.attribute("main.o", "user.txmake.full", text), AttributeStatus::read);
}

// Copy i differs from base in one field only, so a field left out of the fingerprint fails under
// its own index. A field added to RecordedFiles needs another copy and another line here.
TEST(BuildRecord, TheFingerprintTakesEveryFieldItCompares) {
  RecordedFiles base{1, 2, 3, 4, 5, 6, 7, {8, 9}, {10, 11}};
  uint64_t print = record_fingerprint(base);
  std::vector<RecordedFiles> moved(11, base);
  moved[0].command++;
  moved[1].source_name++;
  moved[2].source_time++;
  moved[3].source_size++;
  moved[4].source_change++;
  moved[5].object_time++;
  moved[6].object_size++;
  moved[7].source_identity.dev++;
  moved[8].source_identity.ino++;
  moved[9].object_identity.dev++;
  moved[10].object_identity.ino++;
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_NE(record_fingerprint(moved[i]), print) << i;
}

// A flag too few or too many leaves 4 or 8 characters where 6 are required. With 15 digits the
// blank falls on the sixteenth place and is no hex digit. A second blank or a "+" stands where
// from_chars expects a digit or a minus.
TEST(BuildRecord, AShortFormOfAnotherShapeIsNoRecord) {
  const char* texts[] = {
      "txmake 1 q 0123456789abcdef 5 1500 d d",        // a flag missing
      "txmake 1 q 0123456789abcdef 5 1500 d d - d",    // one more
      "txmake 1 q 0123456789abcde 5 1500 d d -",       // a short fingerprint
      "txmake 1 q 0123456789abcdef 5 -1500 d d -",     // a negative duration
      "txmake 1 q 0123456789abcdef 5 1500 d x -",
      "txmake 1 q 0123456789abcdef 5 1500 d d - ",
      "txmake 1 q 0123456789abcdef 5  1500 d d -",
      "txmake 1 q 0123456789abcdeg 5 1500 d d -",      // no hex digit
      "txmake 1 q 0123456789abcdef +5 1500 d d -",
      "txmake 1 q 0123456789abcdef 5 1500",
      "txmake 1 q 0123456789abcdef",
  };
  for (const char* text : texts) EXPECT_FALSE(decode_short_record(text)) << "'" << text << "'";
  // The undamaged text must decode, or the refusals above would prove nothing.
  EXPECT_TRUE(decode_short_record("txmake 1 q 0123456789abcdef 5 1500 d d -"));
  MemoryDisk disk;
  disk.write("main.o", "x", 100);
  disk.set_attribute("main.o", "user.txmake", "txmake 1 q 0123456789abcdef 5 1500 d d -");
  EXPECT_FALSE(read_record(disk, "main.o")) << "no whole record beside it";
}

}  // namespace

namespace {

TEST(CommandHash, BothRecordHashesInOnePass) {
  CommandHash head = CommandHash().add("txcc -g ");
  // The names cover both paths: "main.c" and "src/x.c" are hashed as they are, the others go
  // through normal_name first. The empty name adds no bytes, so the command hash stays that of
  // head.
  for (const char* source : {"main.c", "./src//x.c", "src/x.c", "", "a/../b.c"}) {
    RecordHashes both = record_hashes_of(head, source);
    EXPECT_EQ(both.command, command_hash_of(head, source)) << source;
    EXPECT_EQ(both.source_name, source_name_hash(source)) << source;
  }
  // Two spellings of one file must give one command hash, or a changed spelling would look like a
  // changed command.
  EXPECT_EQ(record_hashes_of(head, "./src//x.c").command, record_hashes_of(head, "src/x.c").command);
}

}  // namespace
