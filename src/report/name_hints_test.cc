/*
 * Checks the texts of the notes and the folder taken from a makefile's name. Each case fills a
 * fresh memory disk and an entry list, asks missing_name_notes about one name, and compares the
 * whole list of notes, so a note too many fails as surely as a missing one.
 */
#include "report/name_hints.h"

#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

// The notes for a source that is not found, from what its folder holds.
TEST(NameHints, NotesForAMissingName) {
  // Empty notes mean that silence is expected, as when the only near file is already an entry.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> entries;  // of the block, besides the name
    std::vector<std::string> notes;
  } cases[] = {
      {"src/list.c   ", {"src/list.c"}, {}, {"the name is \"src/list.c   \", with 3 blanks at its end (a comment after "
                                              "an entry keeps the blanks before it); did you mean src/list.c?"}},
      {"a.c\t", {}, {}, {"the name is \"a.c\t\", with a blank at its end (a comment after an entry keeps the blanks "
                         "before it)"}},
      {"src/report.c", {"src/Report.c", "src/report.h"}, {},
       {"src/Report.c exists: names are lowered when read; write src/^report.c to keep its capitals"}},
      {"zstd_presplit.c", {"zstd_preSplit.c"}, {},
       {"zstd_preSplit.c exists: names are lowered when read; write zstd_pre^split.c to keep its capitals"}},
      {"src/lsit.c", {"src/list.c", "src/lsit.o"}, {}, {"did you mean src/list.c?"}},
      {"src/lsit.c", {"src/List.c"}, {}, {"did you mean src/^list.c?"}},
      {"src/mian.c", {"src/main.c", "src/main.o"}, {"src/main.c"}, {}},  // an entry already; no other suffix
      {"b.c", {"a.c"}, {}, {}},                                           // too short to guess
      {"gone.c", {"done.c", "gone.h"}, {}, {"did you mean done.c?"}},
      {"nowhere/x.c", {"x.c"}, {}, {}},                                   // no such folder
      {"src/far.c", {"src/list.c"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk;
    // Only the names matter to the notes, so the files are empty.
    for (const std::string& file : c.files) disk.write(file, "", 1);
    EntryList entries;
    // The missing name is itself an entry, as it is when source_missing passes the block's list.
    entries.append(c.name);
    for (const std::string& entry : c.entries) entries.append(entry);
    EXPECT_EQ(missing_name_notes(disk, c.name, entries), c.notes);
  }
}

TEST(NameHints, FolderOfAMakefile) {
  // A bare name gives "", which source_missing takes as no other folder to try.
  EXPECT_EQ(makefile_folder("hello.mak"), "");
  EXPECT_EQ(makefile_folder("../hello.mak"), "..");
  EXPECT_EQ(makefile_folder("a/b/p.m"), "a/b");
  // The root must not shrink to "", which would mean the working folder.
  EXPECT_EQ(makefile_folder("/p.m"), "/");
}

}  // namespace
