/*
 * Checks how entry lists store text and how add_entry routes it. An entry either lands in the list
 * of its kind or becomes a message, which is then reported to a console whose queued text is read
 * back.
 */
#include "makefile/build_description.h"

#include <gtest/gtest.h>

#include "makefile/build_description.h"
#include "makefile/makefile_messages.h"
#include "status/console.h"

namespace {

struct Reading {
  BuildDescription build;
  Messages status;
  MakefileMessages found;
};

TEST(EntryList, KeepsOrderDuplicatesAndTerminators) {
  EntryList list;
  // The repeated "main.c" must stay a second entry, since the list does not merge equal texts.
  for (const char* text : {"main.c", "util.c", "main.c", "x"}) list.append(text);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], "main.c");
  EXPECT_EQ(list[1], "util.c");
  EXPECT_EQ(list[2], "main.c");
  // The last entry has no following start, so its end comes from the size of the whole text.
  EXPECT_EQ(list[3], "x");
  EXPECT_STREQ(list.c_str(1), "util.c");
  EXPECT_STREQ(list.c_str(3), "x");
}

TEST(BuildDescription, AddEntryAppendsToItsKindOrReports) {
  Reading state;
  state.status.console.out.fd = -1;
  state.status.console.err.fd = -1;
  add_entry(state.build, state.found, kind_output, "demo.elf");
  add_entry(state.build, state.found, kind_output, "other.elf");
  EXPECT_EQ(first_entry(state.build.list(kind_output)), "demo.elf");
  EXPECT_EQ(first_entry(state.build.list(kind_link)), "");
  EXPECT_FALSE(state.status.run_failed);

  // build.reading is still at its default here, so the message carries no known place.
  add_entry(state.build, state.found, kind_null, "x.o");
  report_makefile_messages(state.status, state.build, state.found);
  EXPECT_EQ(queued_text(state.status.console.out), "\nERROR: 'x.o' does not belong in a valid block!\n");
  EXPECT_TRUE(state.status.run_failed);
  EXPECT_TRUE(state.build.list(kind_null).empty());

  release(state.build);
  for (const EntryList& list : state.build.lists) EXPECT_TRUE(list.empty());
}

}  // namespace
