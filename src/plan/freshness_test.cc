#include "plan/freshness.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "memory_disk.h"
#include "test_files.h"

namespace {

TEST(SourceProbe, TellsExistenceTimeAndSize) {
  TempDir dir;
  write_file("a.c", "12345", 7);
  SourceProbe probe = system_disk().probe("a.c");
  EXPECT_TRUE(probe.exists);
  ASSERT_TRUE(probe.mtime);
  EXPECT_EQ(probe.size, 5);
  EXPECT_FALSE(system_disk().probe("b.c").exists);
}

// A FIFO is opened without blocking: it exists, and the probe returns.
TEST(SourceProbe, FifoDoesNotBlock) {
  TempDir dir;
  // Nothing opens the other end for writing, so a probe that blocked on opening would hang the
  // test here instead of failing it.
  ASSERT_EQ(mkfifo("gen.c", 0600), 0);
  EXPECT_TRUE(system_disk().probe("gen.c").exists);
}

TEST(SourceProbe, FolderIsNoSource) {
  TempDir dir;
  std::filesystem::create_directory("lib.d");
  std::filesystem::create_directory_symlink("lib.d", "linked.c");
  // A plain folder, a link that has to be followed to see that it is one, and a name with a
  // trailing slash.
  for (const char* name : {"lib.d", "linked.c", "lib.d/"}) {
    EXPECT_FALSE(system_disk().probe(name).exists) << name;
  }
}

// What a phase learns of dependency files holds for the rest of the phase:
// each prerequisite is stat'ed once, and each folder listed once.
TEST(JudgeFreshness, LooksAtEachPrerequisiteAndFolderOncePerPhase) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    write_file(std::string(name) + ".c", "", 0);
    write_file(std::string(name) + ".o", "", 5);
  }
  write_file("a.d", "a.o: a.c shared.h\n");
  write_file("b.d", "b.o: b.c shared.h\n");
  write_file("shared.h", "", 1);
  DependencyCache cache;
  std::string object;
  auto rebuild = [&](const char* source) {
    return judge_freshness(system_disk(), source, system_disk().probe(source), false, object, cache).rebuild();
  };
  begin_phase(cache);
  // Reading a.d puts shared.h into the cache with time 1, older than the objects at 5.
  EXPECT_FALSE(rebuild("a.c"));
  EXPECT_FALSE(rebuild("c.c"));  // no c.d
  write_file("shared.h", "", 9);
  write_file("c.d", "");
  // b.d is read for the first time here, yet shared.h still counts as time 1, not 9. Likewise c.d
  // stays unseen, because the folder was listed before it was written.
  EXPECT_FALSE(rebuild("b.c"));
  EXPECT_FALSE(rebuild("c.c"));
  begin_phase(cache);
  // The new phase looks again: shared.h at 9 is now newer than b.o at 5, and the empty c.d makes
  // c.c rebuild below.
  EXPECT_TRUE(rebuild("b.c"));
  EXPECT_EQ(object, "b.o");
  EXPECT_TRUE(rebuild("c.c"));
  EXPECT_TRUE(judge_freshness(system_disk(), "a.c", system_disk().probe("a.c"), true, object, cache).rebuild());
}

}  // namespace

namespace {

TEST(BuildRecordTimes, SameTimeAndWrittenBefore) {
  const long long s = 1000000000LL;
  EXPECT_TRUE(same_time(5 * s + 3, 5 * s + 3));
  EXPECT_TRUE(same_time(5 * s + 3, 5 * s));   // cut to its second
  EXPECT_FALSE(same_time(5 * s + 3, 5 * s + 2));
  EXPECT_FALSE(same_time(5 * s + 3, 4 * s));
  EXPECT_FALSE(same_time(5 * s, 5 * s + 3));  // a whole second does not grow nanoseconds
  EXPECT_TRUE(written_before(5 * s + 1, 5 * s + 2));
  EXPECT_FALSE(written_before(5 * s + 2, 5 * s + 2));
  EXPECT_TRUE(written_before(4 * s, 5 * s));
  EXPECT_FALSE(written_before(5 * s, 5 * s + 9));
  EXPECT_FALSE(written_before(5 * s, 5 * s));
  EXPECT_TRUE(written_before(-2 * s, -1 * s + 5));
  EXPECT_FALSE(written_before(-1 * s, -1 * s + 5));
}

}  // namespace
