/*
 * Checks how makefile text turns into the entry lists of a BuildDescription: from memory, from
 * real files and pipes, and from a MemoryDisk. A Reading carries the build, the findings and a
 * console through a test; read_text and read_file read into it and pass the findings on to the
 * console, and dump turns the lists into one string to compare. The build outlives a read, so two
 * reads into one Reading share the current block and add to the same lists. Where a test needs the
 * findings themselves, it calls the reader directly, because the two helpers clear them.
 */
#include "makefile/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "makefile/build_description.h"
#include "makefile/makefile_messages.h"
#include "memory_disk.h"
#include "status/console.h"
#include "test_files.h"

namespace {

// All that one or more reads leave behind. The build and the queued console text pile up over the
// reads, while found holds the findings of a single read until they are reported.
struct Reading {
  BuildDescription build;
  Messages status;
  MakefileMessages found;
};

// Reads text or a file as the driver does: what was found is reported.
void read_text(Reading& state, std::string_view text) {
  read_makefile_text(state.build, state.found, text);
  report_makefile_messages(state.status, state.build, state.found);
  // Without this a second read into the same state would report the first one's findings again.
  state.found.clear();
}

bool read_file(Reading& state, const std::string& path) {
  // The result is kept until the findings are reported, so a refused makefile goes through the
  // same reporting and a test can see that it says nothing.
  bool read = read_makefile(state.build, state.found, system_disk(), path);
  report_makefile_messages(state.status, state.build, state.found);
  state.found.clear();
  return read;
}

Reading quiet_state() {
  Reading state;
  // -1 is no open descriptor, so messages cannot reach the output of the test run; the tests look
  // at them with queued_text instead.
  state.status.console.out.fd = -1;
  state.status.console.err.fd = -1;
  return state;
}

// Every non-empty list as "name:[entry][entry]", one a line.
std::string dump(const BuildDescription& build) {
  std::string text;
  // The order is that of the kind numbers, not of the makefile: a text with [output] before
  // [linklibraries] still dumps linklibraries first. Kind 0 is left out.
  for (BlockKind kind = 1; kind < block_kind_count; ++kind) {
    const EntryList& list = build.list(kind);
    // Blocks without entries leave no trace, so a header that is followed by nothing cannot be
    // seen here; kind_after and current_kind are checked for that.
    if (list.empty()) continue;
    text.append(block_table[kind]).append(":");
    for (size_t i = 0; i < list.size(); ++i) text.append("[").append(list[i]).append("]");
    text.append("\n");
  }
  return text;
}

struct ReaderCase {
  const char* name;
  std::string makefile;
  std::string lists;
  // Expected text on standard output, which is where errors in text from memory go. The warning
  // for a cut line does not appear there: long_line_in_pieces expects an empty output.
  std::string output;
  // The block still open after the last line; an invalid header leaves kind_null.
  BlockKind kind_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails,
// instead of the bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ReadsLinesIntoLists) {
  const ReaderCase& c = GetParam();
  Reading state = quiet_state();
  read_text(state, c.makefile);
  EXPECT_EQ(dump(state.build), c.lists);
  EXPECT_EQ(queued_text(state.status.console.out), c.output);
  // In these cases an error is the one thing that writes to the output, so the run must have
  // failed exactly when some output is expected.
  EXPECT_EQ(state.status.run_failed, !c.output.empty());
  EXPECT_EQ(state.build.current_kind, c.kind_after);
}

// One full piece. The length is written out, so that changing line_piece_length makes these cases
// fail. With 45 more characters the line has 300 and gives entries of 255 and 45.
const std::string piece_a(255, 'a');

// In header_split_across_pieces 254 blanks and the '[' fill the first piece, so the name arrives
// in the second: an open bracket must be remembered from piece to piece. In
// line_feed_as_piece_of_its_own the line feed alone is the second piece and must give no entry.
// The text of nul_ends_the_line_text needs its explicit length, since a plain literal would stop
// at the NUL; 22 characters end it right after the second b.c, without the line feed. Text from
// memory is not refused for a NUL as a file would be.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderTest,
    testing::Values(
        ReaderCase{"worked_example",
                   "; demo project\n[GlobalCompile]\n   -g -DDEBUG   ; flags\n[compile]\nMain.c\nutil.c\n"
                   "[link]\nmain.o util.o\n[output] demo.elf\ndemo.elf\n[objects]\nx.o\n",
                   "compile:[main.c][util.c]\nlink:[main.o util.o]\noutput:[demo.elf]\n"
                   "globalcompile:[-g -ddebug   ]\n",
                   "\nERROR: Block type 'objects' is not valid\n"
                   "\nERROR: 'x.o' does not belong in a valid block!\n",
                   kind_null},
        ReaderCase{"every_block_name", "[compile]\na\n[assemble]\nb\n[link]\nc\n[linklibraries]\nd\n[output]\ne\n"
                   "[globalcompile]\nf\n[globalassemble]\ng\n[globallink]\nh\n",
                   "compile:[a]\nassemble:[b]\nlink:[c]\nlinklibraries:[d]\noutput:[e]\n"
                   "globalcompile:[f]\nglobalassemble:[g]\ngloballink:[h]\n",
                   "", kind_global_link},
        ReaderCase{"upper_case_headers_and_names", "[COMPILE]\nMain.C\n[Link]\nMAIN.O\n",
                   "compile:[main.c]\nlink:[main.o]\n", "", kind_link},
        ReaderCase{"blanks_inside_brackets", "[ compile ]\na.c\n", "",
                   "\nERROR: Block type ' compile ' is not valid\n"
                   "\nERROR: 'a.c' does not belong in a valid block!\n",
                   kind_null},
        ReaderCase{"text_before_bracket", "abc[compile]\n", "", "\nERROR: Block type 'abccompile' is not valid\n",
                   kind_null},
        ReaderCase{"null_and_empty_names", "[null]\n[]\n", "",
                   "\nERROR: Block type 'null' is not valid\n\nERROR: Block type '' is not valid\n", kind_null},
        ReaderCase{"invalid_header_closes_block", "[compile]\na.c\n[bad]\nb.c\n[compile]\nc.c\n",
                   "compile:[a.c][c.c]\n",
                   "\nERROR: Block type 'bad' is not valid\n\nERROR: 'b.c' does not belong in a valid block!\n",
                   kind_compile},
        ReaderCase{"entry_before_any_header", "main.c\n", "",
                   "\nERROR: 'main.c' does not belong in a valid block!\n", kind_null},
        ReaderCase{"comment_keeps_trailing_blank", "[compile]\nabc ; def\n", "compile:[abc ]\n", "", kind_compile},
        ReaderCase{"blank_tab_and_comment_lines", "[compile]\n\n \t \n; only a comment\n\t a.c\tb\n",
                   "compile:[a.c\tb]\n", "", kind_compile},
        ReaderCase{"crlf_and_no_final_line_feed", "[compile]\r\na.c\r\nb.c", "compile:[a.c][b.c]\n", "",
                   kind_compile},
        ReaderCase{"cr_only_line_ends_make_one_line", "[compile]\ra.c\rb.c\n", "", "", kind_compile},
        ReaderCase{"text_after_header_ignored", "[link] x.o\n[output]demo;\n", "", "", kind_output},
        ReaderCase{"brackets_never_in_entries", "[compile]\na[b.c\n", "compile:[ab.c]\n", "", kind_compile},
        ReaderCase{"long_line_in_pieces", "[compile]\n" + piece_a + std::string(45, 'b') + "\n",
                   "compile:[" + piece_a + "][" + std::string(45, 'b') + "]\n", "", kind_compile},
        ReaderCase{"line_feed_as_piece_of_its_own", "[compile]\n" + std::string(255, 'c') + "\nd\n",
                   "compile:[" + std::string(255, 'c') + "][d]\n", "", kind_compile},
        ReaderCase{"header_split_across_pieces", std::string(254, ' ') + "[compile]\n", "", "", kind_compile},
        ReaderCase{"nul_ends_the_line_text", std::string("[compile]\na.c\0junk\nb.c\n", 22),
                   "compile:[a.c][b.c]\n", "", kind_compile},
        ReaderCase{"only_ascii_letters_lowered", "[compile]\n\xC4" "Ab.C\n", "compile:[\xC4" "ab.c]\n", "",
                   kind_compile},
        ReaderCase{"empty_file", "", "", "", kind_null},
        ReaderCase{"byte_order_mark_skipped", "\xEF\xBB\xBF[compile]\r\na.c\r\n", "compile:[a.c]\n", "",
                   kind_compile},
        ReaderCase{"byte_order_mark_alone", "\xEF\xBB\xBF", "", "", kind_null},
        ReaderCase{"byte_order_mark_before_entry", "\xEF\xBB\xBF" "a.c\n", "",
                   "\nERROR: 'a.c' does not belong in a valid block!\n", kind_null},
        ReaderCase{"byte_order_mark_not_counted_in_first_piece", "\xEF\xBB\xBF" + piece_a + "bb\n", "",
                   "\nERROR: '" + piece_a + "' does not belong in a valid block!\n"
                   "\nERROR: 'bb' does not belong in a valid block!\n",
                   kind_null},
        ReaderCase{"second_byte_order_mark_is_text", "\xEF\xBB\xBF\xEF\xBB\xBF[compile]\n", "",
                   "\nERROR: Block type '\xEF\xBB\xBF" "compile' is not valid\n", kind_null},
        ReaderCase{"part_of_a_byte_order_mark_is_text", "\xEF\xBB[compile]\n", "",
                   "\nERROR: Block type '\xEF\xBB" "compile' is not valid\n", kind_null},
        ReaderCase{"byte_order_mark_after_start_is_text", "[compile]\n\xEF\xBB\xBF" "a.c\n \xEF\xBB\xBF" "b.c\n",
                   "compile:[\xEF\xBB\xBF" "a.c][\xEF\xBB\xBF" "b.c]\n", "", kind_compile}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(Reader, LineArrivesInPiecesOf255Characters) {
  Reading state = quiet_state();
  // Opens the block without a header line, so the long text starts at the first character of the
  // input and its first piece is exactly the 255 a's.
  select_block(state.build, state.found, "compile");
  read_text(state, std::string(255, 'a') + "bcd");
  EXPECT_EQ(dump(state.build), "compile:[" + std::string(255, 'a') + "][bcd]\n");
}

// The first line of an option block is one entry, however long; a later
// line of it, and the lines of other blocks, come in pieces, and a list
// block's cut line is said once.
TEST(Reader, FirstOptionLineWholeOtherLinesInPieces) {
  // Cut into pieces this gives 255, 255 and 90 characters, so a line taken whole (one entry) and a
  // cut one (three) cannot be confused.
  const std::string long_text(600, 'o');
  struct Case {
    const char* name;
    std::string makefile;
    std::string lists;
    // How many cut-line warnings to expect. Only the list block has one: later lines of an option
    // block are cut without a word, and a line of 255 characters is not cut just because a CR and
    // a line feed follow it. A comment line does not use up the first line of an option block, as
    // the globallink case shows.
    size_t warnings;
  } cases[] = {
      {"globalcompile", "[globalcompile]\n" + long_text + "\n", "globalcompile:[" + long_text + "]\n", 0},
      {"globalassemble, a comment after it", "[globalassemble]\n" + long_text + " ;" + long_text + "\n",
       "globalassemble:[" + long_text + " ]\n", 0},
      {"globallink after a comment line", "[globallink]\n;" + long_text + "\n" + long_text,
       "globallink:[" + long_text + "]\n", 0},
      {"second line of an option block", "[globalcompile]\n-g\n" + long_text + "\n",
       "globalcompile:[-g][" + long_text.substr(0, 255) + "][" + long_text.substr(255, 255) + "][" +
           long_text.substr(510) + "]\n",
       0},
      {"a list block", "[link]\n" + long_text + "\n", "link:[" + long_text.substr(0, 255) + "][" +
           long_text.substr(255, 255) + "][" + long_text.substr(510) + "]\n", 1},
      {"255 characters and the line end", "[output]\n" + long_text.substr(0, 255) + "\r\n",
       "output:[" + long_text.substr(0, 255) + "]\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading state = quiet_state();
    // Called directly, because read_text would clear found before the warnings can be counted.
    read_makefile_text(state.build, state.found, c.makefile);
    EXPECT_EQ(dump(state.build), c.lists);
    EXPECT_EQ(state.found.size(), c.warnings);
    for (const MakefileMessage& message : state.found) EXPECT_EQ(message.kind, MakefileMessage::Kind::line_cut);
  }
}

// The first line of an option block, larger than a block of the file (and
// from a pipe, where it comes in many reads), is read whole too.
TEST(Reader, OptionLineLongerThanABlockFromAFile) {
  // 131089 characters: after the 16 bytes of the header line they reach into the third block of
  // the file, and the odd 17 keeps the end of the line off a block boundary. The [compile] after
  // it shows that normal reading resumes.
  const std::string flags = std::string(makefile_block_size * 2 + 17, 'f');
  TempDir dir;
  write_file("p.mak", "[globalcompile]\n" + flags + "\n[compile]\na.c\n");
  Reading state = quiet_state();
  ASSERT_TRUE(read_file(state, "p.mak"));
  EXPECT_EQ(dump(state.build), "compile:[a.c]\nglobalcompile:[" + flags + "]\n");
}

// In the blocks of file names a '^' before a letter gives it in upper case
// and "^^" gives '^'; in options and libraries the tools read the marks.
TEST(Reader, MarksKeepCapitalsInFileNames) {
  Reading state = quiet_state();
  // The mark counts only before a letter or another '^', so "^1^.c^" comes back unchanged, while
  // "huf_^a^m^d64.^s" becomes huf_AMD64.S. Without marks, names are lowered.
  read_text(state, "[compile]\nsrc/zstd_pre^split.c\na^^b.c\n^1^.c^\n[assemble]\nhuf_^a^m^d64.^s\n"
                   "[link]\n^a.o\n[output]\n^stats\n[linklibraries]\n^x11\n[globalcompile]\n-^d^x\n");
  EXPECT_EQ(dump(state.build),
            "compile:[src/zstd_preSplit.c][a^b.c][^1^.c^]\nassemble:[huf_AMD64.S]\nlink:[A.o]\nlinklibraries:[^x11]\n"
            "output:[Stats]\nglobalcompile:[-^d^x]\n");
  // Every name written as marked_name gives is read back as itself.
  for (const char* name : {"src/Report.c", "a^b.c", "A^^B", "^x", "x^", "zstd_preSplit.c", "^Q^"}) {
    // A fresh state for each name, so that the name read is entry 0.
    Reading again = quiet_state();
    // Without the doubling, "a^b.c" would be read back as "aB.c"; marked_name has to write it as
    // "a^^b.c".
    read_text(again, "[compile]\n" + marked_name(name) + "\n");
    EXPECT_EQ(again.build.list(kind_compile)[0], name) << marked_name(name);
  }
}

// The empty string means no suggestion: for names too far from every block name, and also for
// "compile", which is already right. Blanks count as characters to be removed, so " compile "
// still finds its block.
TEST(Reader, NearestBlockName) {
  struct Case {
    const char* name;
    const char* nearest;
  } cases[] = {{"complie", "compile"}, {"output ", "output"}, {" compile ", "compile"}, {"globalcompiler", "globalcompile"},
               {"lnk", "link"},        {"objects", ""},       {"", ""},                  {"null", ""},
               {"compile", ""}};
  for (const Case& c : cases) EXPECT_EQ(nearest_block(c.name), c.nearest) << c.name;
}

TEST(Reader, CarriesCurrentBlockIntoNextMakefile) {
  Reading state = quiet_state();
  read_text(state, "[link]\na.o\n");
  // b.o stands before any header of the second text, so it goes to [link], which the first text
  // left open in build.current_kind.
  read_text(state, "b.o\n[compile]\nc.c\n");
  EXPECT_EQ(dump(state.build), "compile:[c.c]\nlink:[a.o][b.o]\n");
}

// Each entry keeps the makefile and line it stands on, across blocks of the
// file and pieces of long lines; an error says its place on standard error.
TEST(Reader, EntriesAndErrorsKnowTheirPlace) {
  std::string text = "[compile]\n\n" + std::string(300, 'a') + "\r\n";
  while (text.size() < makefile_block_size + 100) text += "; filler line\n";
  // The filler has pushed these lines past the first block of the file, so their numbers come out
  // right only if the line count carries on from block to block.
  text += "last.c\n[nope]\n";
  // The text ends with a line feed, so the count of line feeds is the number of the [nope] line,
  // and one less is the line of last.c.
  size_t last_line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  TempDir dir;
  // Read before big.mak, so that a place has to know its makefile as well as its line, and the
  // line count has to start again for the second file.
  write_file("first.mak", "[link]\nx.o\n");
  write_file("big.mak", text);
  Reading state = quiet_state();
  ASSERT_TRUE(read_file(state, "first.mak"));
  ASSERT_TRUE(read_file(state, "big.mak"));
  const EntryList& compile = state.build.list(kind_compile);
  ASSERT_EQ(compile.size(), 3u);
  EXPECT_EQ(place_text(state.build, state.status, compile.place(0)), "big.mak:3");
  EXPECT_EQ(place_text(state.build, state.status, compile.place(1)), "big.mak:3");
  EXPECT_EQ(place_text(state.build, state.status, compile.place(2)), "big.mak:" + std::to_string(last_line));
  EXPECT_EQ(place_text(state.build, state.status, state.build.list(kind_link).place(0)), "first.mak:2");
  EXPECT_EQ(queued_text(state.status.console.err),
            "big.mak:3: warning: this line is longer than 255 characters: [compile] takes it as entries of at most "
            "255 characters each\n"
            "big.mak:" + std::to_string(last_line + 1) + ": error: Block type 'nope' is not valid\n");
  read_text(state, "[link]\ny.o\n");
  // Entry 0 is x.o from first.mak, so the new y.o is entry 1.
  EXPECT_EQ(place_text(state.build, state.status, state.build.list(kind_link).place(1)), "") << "text from no file";
}

// A file is read in blocks; pieces that straddle two blocks must come out
// as they do from the whole text at once. NULs past the first block end
// their line's text.
TEST(Reader, FileReadInBlocksMatchesWholeText) {
  std::string text = "[compile]\n";
  for (int i = 0; text.size() < 300000; ++i) {
    // The lengths step by 37 and wrap at 600 (0, 37, 74, and so on; 592 is followed by 29), so
    // line ends and piece ends fall at ever different offsets from the block boundaries.
    text += std::string(static_cast<size_t>(i * 37 % 600), static_cast<char>('a' + i % 26));
    // A NUL is added only once the text is longer than a block; one in the first block would make
    // read_file refuse the file, and there would be nothing to compare.
    bool nul = i % 11 == 0 && text.size() > makefile_block_size;
    text += i % 7 == 0 ? "\r\n" : nul ? std::string("x\0y\n", 4) : "\n";
  }
  text += "tail-without-line-feed";
  TempDir dir;
  write_file("big.mak", text);
  Reading from_file = quiet_state(), from_text = quiet_state();
  ASSERT_TRUE(read_file(from_file, "big.mak"));
  read_text(from_text, text);
  // Guards the comparison below, which would also hold if both reads had stopped early in the same
  // way.
  EXPECT_GT(from_text.build.list(kind_compile).size(), 1000u);
  EXPECT_EQ(dump(from_file.build), dump(from_text.build));
}

TEST(Reader, ByteOrderMarkAtTheStartOfEachMakefile) {
  Reading state = quiet_state();
  read_text(state, "\xEF\xBB\xBF[link]\na.o\n");
  // Were the mark taken as text, the entry would be the three bytes followed by b.o. Skipping it
  // must not close the [link] block left open by the first text.
  read_text(state, "\xEF\xBB\xBF" "b.o\n");
  EXPECT_EQ(dump(state.build), "link:[a.o][b.o]\n");
  EXPECT_EQ(queued_text(state.status.console.out), "");
}

// From a file the mark is skipped as from text; from a pipe it may arrive in
// parts, one read apiece.
TEST(Reader, ByteOrderMarkFromFileAndFromPipeInParts) {
  const std::string text = "\xEF\xBB\xBF[compile]\na.c\n";
  TempDir dir;
  write_file("bom.mak", text);
  Reading from_file = quiet_state();
  ASSERT_TRUE(read_file(from_file, "bom.mak"));
  EXPECT_EQ(dump(from_file.build), "compile:[a.c]\n");
  EXPECT_EQ(queued_text(from_file.status.console.out), "");

  // The fifo has to exist before the fork, since both processes open it by name.
  ASSERT_EQ(mkfifo("bom.fifo", 0600), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Opening a fifo for writing waits until a reader has it open, so no byte is written before
    // the parent is in read_makefile.
    int fd = open("bom.fifo", O_WRONLY);
    // One byte at a time, each once the reader has taken the one before
    // (for at most a few seconds a byte).
    for (char c : text) {
      // The child leaves with _exit on every path: a normal return would run the rest of the test,
      // its destructors and the exit handlers a second time.
      if (fd < 0 || write(fd, &c, 1) != 1) _exit(1);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (int waiting = 1; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
        // FIONREAD gives the bytes still unread in the pipe, so the loop ends once the reader has
        // emptied it. Without this wait several bytes could gather and arrive in one read, and the
        // mark would no longer come in parts.
        if (ioctl(fd, FIONREAD, &waiting) != 0) _exit(1);
        sched_yield();
      }
    }
    _exit(0);
  }
  Reading from_pipe = quiet_state();
  bool opened = read_file(from_pipe, "bom.fifo");
  int writer_status = -1;
  // The child is collected before the checks, whatever the read gave. A writer that could not
  // write, or was killed because the reader had closed the pipe, shows up as a status other than
  // 0.
  waitpid(writer, &writer_status, 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(writer_status, 0);
  EXPECT_EQ(dump(from_pipe.build), "compile:[a.c]\n");
  EXPECT_EQ(queued_text(from_pipe.status.console.out), "");
}

// A file whose first block holds a NUL byte is a compiled program, no
// makefile: it is passed over as a folder is, with nothing read and nothing
// said. A NUL after the first block is read as text.
TEST(Reader, FileWithNulInFirstBlockIsNoMakefile) {
  // The length keeps the NULs in the string. The literal is split after \x7f because the E that
  // follows is a hexadecimal digit and would be taken into the escape.
  const std::string elf_start("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0>\0", 20);
  const std::string lines = "[compile]\na.c\n";
  // The lines take 14 bytes, so 65521 line feeds bring the text to 65535, and the NUL added next
  // is byte 65536, the last one of the first block.
  std::string at_block_end = lines + std::string(makefile_block_size - lines.size() - 1, '\n');
  at_block_end.push_back('\0');
  // One line feed more fills the first block exactly, so the NUL after b.c lies in the second
  // block. There it only ends the text of its line: b.c becomes an entry and c.c is dropped.
  std::string after_block_end = lines + std::string(makefile_block_size - lines.size(), '\n');
  after_block_end += std::string("b.c\0c.c\n", 8);
  struct Case {
    const char* name;
    std::string content;
    // Whether the file should be taken for a makefile; it is also the expected result of
    // read_file.
    bool makefile;
    std::string lists;
  };
  const Case cases[] = {
      {"compiled program", elf_start + "[compile]\nlua.c\n", false, ""},
      {"text, then a NUL", "[compile]\na.c\n" + std::string("\0", 1), false, ""},
      {"mark, then a NUL", "\xEF\xBB\xBF" + std::string("\0", 1) + "[compile]\na.c\n", false, ""},
      {"NUL last in the first block", at_block_end, false, ""},
      {"NUL first after the first block", after_block_end, true, "compile:[a.c][b.c]\n"},
      {"text of control bytes", "[compile]\n\x01\x1b[31ma.c\x7f\n", true, "compile:[\x01\x1b" "31ma.c\x7f]\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("candidate", c.content);
    Reading state = quiet_state();
    // A block that none of the files names, so that a refused file can be seen to leave the
    // current block alone. The accepted ones all open [compile].
    state.build.current_kind = kind_link;
    EXPECT_EQ(read_file(state, "candidate"), c.makefile);
    EXPECT_EQ(dump(state.build), c.lists);
    EXPECT_EQ(state.build.current_kind, c.makefile ? kind_compile : kind_link);
    EXPECT_EQ(queued_text(state.status.console.out), "");
    EXPECT_FALSE(state.status.run_failed);
  }
}

// From a pipe, the first read is the first block.
TEST(Reader, FifoWithNulInFirstReadIsNoMakefile) {
  TempDir dir;
  const std::string content = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + "[compile]\nlua.c\n";
  ASSERT_EQ(mkfifo("lua", 0600), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open("lua", O_WRONLY);
    // All 24 bytes go in one write, which a pipe keeps together at this size, so the NUL arrives
    // with the reader's first read.
    _exit(fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) ? 0 : 1);
  }
  Reading state = quiet_state();
  bool opened = read_file(state, "lua");
  int writer_status = -1;
  waitpid(writer, &writer_status, 0);
  EXPECT_FALSE(opened);
  EXPECT_EQ(writer_status, 0);
  EXPECT_EQ(dump(state.build), "");
  EXPECT_EQ(queued_text(state.status.console.out), "");
}

TEST(Reader, MissingFileAndDirectoryCannotBeOpened) {
  Reading state = quiet_state();
  // Neither failure leaves a finding or marks the run as failed; the false result is all the
  // caller gets.
  EXPECT_FALSE(read_file(state, "/nonexistent/txmake-test.mak"));
  EXPECT_FALSE(read_file(state, "/"));
  EXPECT_EQ(queued_text(state.status.console.out), "");
  EXPECT_FALSE(state.status.run_failed);
}

// The reader takes its makefile from the disk it is given: from one in
// memory, with no real file, as from the system's, block by block.
TEST(Reader, MakefileFromTheMemoryDisk) {
  MemoryDisk disk;
  disk.write("prog.mak", "[compile]\na.c\nsrc/^b.c\n[link]\nprog\n", 100);
  std::string long_list = "[compile]\n";
  // The names are numbered without gaps over more than three blocks, so an entry lost, split or
  // doubled at a block boundary would break the link between number and position that is checked
  // below.
  for (int i = 0; long_list.size() < 3 * makefile_block_size; ++i) long_list += "f" + std::to_string(i) + ".c\n";
  disk.write("long.mak", long_list, 100);
  disk.write("prog", std::string("\x7f" "ELF\x02\0\0", 7), 100);
  disk.make_folder("src");
  disk.write("hidden.mak", "[compile]\nh.c\n", 100);
  // The file is there and holds good makefile text, so only its being unreadable can make the read
  // fail.
  disk.set_readable("hidden.mak", false);

  Reading state = quiet_state();
  FileStatus opened;
  EXPECT_TRUE(read_makefile(state.build, state.found, disk, "prog.mak", nullptr, &opened));
  EXPECT_EQ(dump(state.build), "compile:[a.c][src/B.c]\nlink:[prog]\n");
  // The status handed back must belong to the very file that was read, which the identity shows.
  EXPECT_EQ(opened.identity, disk.status("prog.mak")->identity);
  EXPECT_EQ(state.build.makefiles, std::vector<std::string>{"prog.mak"});

  Reading long_state = quiet_state();
  EXPECT_TRUE(read_makefile(long_state.build, long_state.found, disk, "long.mak"));
  const EntryList& compiled = long_state.build.list(kind_compile);
  // Stops the test here if the list is too short, because the lines below index it, and size() - 1
  // would wrap round on an empty list.
  ASSERT_GT(compiled.size(), 2u);
  EXPECT_EQ(compiled[0], "f0.c");
  EXPECT_EQ(compiled[compiled.size() - 1], "f" + std::to_string(compiled.size() - 1) + ".c");
  EXPECT_EQ(long_state.found.size(), 0u);

  // Four ways to be no makefile: a NUL in the first block, a folder, a missing file and an
  // unreadable one. None may leave an entry or a name in build.makefiles.
  for (const char* none : {"prog", "src", "missing.mak", "hidden.mak"}) {
    SCOPED_TRACE(none);
    Reading other = quiet_state();
    EXPECT_FALSE(read_makefile(other.build, other.found, disk, none));
    EXPECT_EQ(dump(other.build), "");
    EXPECT_TRUE(other.build.makefiles.empty());
  }
  // read_as_makefile has to agree with what read_makefile did above with the same files.
  EXPECT_TRUE(read_as_makefile(disk, "prog.mak"));
  EXPECT_TRUE(read_as_makefile(disk, "long.mak"));
  EXPECT_FALSE(read_as_makefile(disk, "prog"));
  EXPECT_FALSE(read_as_makefile(disk, "src"));
  EXPECT_FALSE(read_as_makefile(disk, "missing.mak"));
}

}  // namespace
