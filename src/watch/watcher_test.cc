/*
 * Runs the watcher mostly against real inotify, with files written, renamed and removed under
 * relative names, and checks which names come back and in what order. Errors that are hard to
 * provoke are made by replacing single members of watcher.calls, and the last test replaces all of
 * them, with a pipe as the event queue and a disk in memory. Replacements go in before
 * open_watcher, which already uses the first of them. Tests that wait make their changes
 * beforehand, so the events are already queued and no second thread is needed.
 */
#include "watch/watcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

bool never() { return false; }

// The stream is a temporary, closed at the end of the statement, so the events of the write are
// queued when the function returns.
void write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// The changes one wait gives, the watch having been set up first on files.
std::vector<std::string> changes_after(const std::vector<std::string>& files, const std::function<void()>& act,
                                       int quiet_ms = 20) {
  Watcher watcher;
  std::string error;
  EXPECT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
  EXPECT_TRUE(watch_files(watcher, files, error)) << error;
  act();
  std::vector<std::string> changed;
  // The queue is looked at without waiting first: wait_for_changes with nothing in changed would
  // sleep for ever in the cases that expect no change.
  take_changes(watcher, changed);
  if (!changed.empty()) {
    EXPECT_EQ(wait_for_changes(watcher, quiet_ms, changed, error, never), WaitEnd::changed);
  }
  close_watcher(watcher);
  return changed;
}

}  // namespace

TEST(FolderOf, SplitsAtTheLastSlash) {
  struct Case {
    const char *name, *folder, *in_folder;
  } cases[] = {
      {"main.c", ".", "main.c"},       {"src/main.c", "src", "main.c"},   {"a//b", "a", "b"},
      {"/main.c", "/", "main.c"},      {"../zlib/crc.c", "../zlib", "crc.c"}, {"./a.c", ".", "a.c"},
  };
  // "a//b" checks that the whole run of slashes is dropped from the folder, and "/main.c" that the
  // root stays "/" and does not become empty.
  for (const Case& c : cases) {
    EXPECT_EQ(folder_of(c.name), c.folder) << c.name;
    EXPECT_EQ(name_in_folder(c.name), c.in_folder) << c.name;
  }
}

TEST(Watcher, EverySaveOfAnEditorCountsAndOtherFilesInTheFolderDoNot) {
  TempDir dir;
  fs::create_directory("src");
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> changed;
  } cases[] = {
      {"written in place", [] { write("src/main.c", "int x;\n"); }, {"src/main.c"}},
      {"renamed over", [] { write("src/.main.c.swp", "int y;\n"); fs::rename("src/.main.c.swp", "src/main.c"); },
       {"src/main.c"}},
      {"deleted and created", [] { fs::remove("src/main.c"); write("src/main.c", "int z;\n"); }, {"src/main.c"}},
      {"its time set", [] { struct timespec t[2] = {{1000, 0}, {1000, 0}}; utimensat(AT_FDCWD, "src/main.c", t, 0); },
       {"src/main.c"}},
      {"deleted", [] { fs::remove("src/main.c"); }, {"src/main.c"}},
      {"created", [] { write("src/main.c", "int w;\n"); }, {"src/main.c"}},
      {"an object, a log and a temporary file beside it",
       [] { write("src/main.o", "o"); write("txmakecomp.log", ""); write("txmake.tmp", ""); fs::remove("txmake.tmp"); },
       {}},
      {"a file of the same name in another folder", [] { write("main.c", "x"); }, {}},
  };
  write("src/main.c", "int v;\n");
  // The cases share the folder and build on each other: "created" needs the file that "deleted"
  // has just removed.
  for (const Case& c : cases) {
    // prog.mak is never written; asking for it puts a watch on "." as well, so the events of
    // txmakecomp.log and of the other main.c do arrive and must be turned down by name.
    EXPECT_EQ(changes_after({"src/main.c", "prog.mak"}, c.act), c.changed) << c.what;
  }
}

TEST(Watcher, FilesOfOneFolderShareOneWatchAndEachIsNamedAsAskedFor) {
  TempDir dir;
  fs::create_directory("src");
  Watcher watcher;
  std::string error;
  ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
  ASSERT_TRUE(watch_files(watcher, {"src/a.c", "./src/b.c", "src//c.h", "prog.mak", "src/a.c"}, error)) << error;
  // The five names lie in two folders, "src" and ".": "./src" gets the same watch descriptor as
  // "src", and "src//c.h" has the folder "src".
  EXPECT_EQ(watched_folders(watcher), 2u);
  write("src/c.h", "");
  write("src/b.c", "");
  write("prog.mak", "");
  std::vector<std::string> changed;
  ASSERT_EQ(wait_for_changes(watcher, 20, changed, error, never), WaitEnd::changed);
  // The order is that of the writes, not of the list given to watch_files, and each name keeps its
  // odd spelling.
  EXPECT_EQ(changed, (std::vector<std::string>{"src//c.h", "./src/b.c", "prog.mak"}));
  close_watcher(watcher);
}

TEST(Watcher, AFileInAFolderNotYetMadeIsSeenWhenTheFolderComes) {
  TempDir dir;
  // Neither "new" nor "new/deep" exists, so the watch lands on "." and the change is reported as
  // the missing folder, not as the file.
  EXPECT_EQ(changes_after({"new/deep/a.c"}, [] { fs::create_directory("new"); }), std::vector<std::string>{"new"});
  // Once the folder is there, the file itself is watched.
  Watcher watcher;
  std::string error;
  ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
  // The folder "new" was made by the step above, so this time no climb is needed and the file's
  // own name is matched.
  ASSERT_TRUE(watch_files(watcher, {"new/a.c"}, error)) << error;
  write("new/other.c", "");
  write("new/a.c", "");
  std::vector<std::string> changed;
  ASSERT_EQ(wait_for_changes(watcher, 20, changed, error, never), WaitEnd::changed);
  EXPECT_EQ(changed, std::vector<std::string>{"new/a.c"});
  close_watcher(watcher);
}

TEST(Watcher, ASymbolicLinkIsWatchedWhereItLeadsToo) {
  TempDir dir;
  fs::create_directory("lib");
  fs::create_directory("src");
  write("lib/util.c", "");
  fs::create_symlink("../lib/util.c", "src/util.c");
  // The write touches only the folder lib, so it is seen through the resolved target, yet reported
  // under the name of the link.
  EXPECT_EQ(changes_after({"src/util.c"}, [] { write("lib/util.c", "int u;\n"); }),
            std::vector<std::string>{"src/util.c"});
  // Here the link itself goes, which shows only in src; the target stays as it is.
  EXPECT_EQ(changes_after({"src/util.c"}, [] { fs::remove("src/util.c"); }), std::vector<std::string>{"src/util.c"});
}

TEST(Watcher, AFolderNoLongerAskedForWakesNothing) {
  TempDir dir;
  fs::create_directory("old");
  fs::create_directory("new");
  Watcher watcher;
  std::string error;
  ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
  ASSERT_TRUE(watch_files(watcher, {"old/a.c"}, error)) << error;
  // The second call replaces the list of the first, so the watch on "old" is removed and one
  // folder remains.
  ASSERT_TRUE(watch_files(watcher, {"new/a.c"}, error)) << error;
  EXPECT_EQ(watched_folders(watcher), 1u);
  // Written first, so it would lead the list if the old folder still counted.
  write("old/a.c", "");
  write("new/a.c", "");
  std::vector<std::string> changed;
  ASSERT_EQ(wait_for_changes(watcher, 20, changed, error, never), WaitEnd::changed);
  EXPECT_EQ(changed, std::vector<std::string>{"new/a.c"});
  close_watcher(watcher);
}

TEST(Watcher, ABurstEndsOneWaitOnceItIsQuiet) {
  TempDir dir;
  Watcher watcher;
  std::string error;
  ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
  ASSERT_TRUE(watch_files(watcher, {"a.c", "b.c"}, error)) << error;
  // Even numbers go to b.c, and the loop starts at 0, so b.c is the first file reported.
  for (int i = 0; i < 50; ++i) write(i % 2 ? "a.c" : "b.c", std::to_string(i));
  std::vector<std::string> changed;
  ASSERT_EQ(wait_for_changes(watcher, 100, changed, error, never), WaitEnd::changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"b.c", "a.c"}));
  changed.clear();
  take_changes(watcher, changed);
  // The wait took every event of the burst, so nothing is left to start a second build.
  EXPECT_TRUE(changed.empty());
  close_watcher(watcher);
}

TEST(Watcher, AfterAnOverflowOfTheQueueOnlyFilesThatDifferCount) {
  TempDir dir;
  long queue_limit = 0;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &queue_limit) != 1) queue_limit = 0;
    std::fclose(f);
  }
  // The test has to write more files than the queue holds, so it is skipped when the limit is
  // unknown or too large for that.
  if (queue_limit <= 0 || queue_limit > 100000) GTEST_SKIP() << "inotify queue of " << queue_limit << " events";
  write("a.c", "a");
  write("b.c", "b");
  // The first round overflows the queue with unwatched names alone and must report nothing; the
  // second also changes a watched file. Each round opens a new watcher, so the stamps are fresh.
  for (bool change : {false, true}) {
    Watcher watcher;
    std::string error;
    ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
    ASSERT_TRUE(watch_files(watcher, {"a.c", "b.c"}, error)) << error;
    // Unwatched names, enough to overflow the queue.
    for (long i = 0; i <= queue_limit; ++i) write("o" + std::to_string(i % 64), "");
    // The queue is already full, so the event of this write is lost. The file is found by its
    // stamp, as its size goes from 1 to 2.
    if (change) write("b.c", "bb");
    std::vector<std::string> changed;
    take_changes(watcher, changed);
    EXPECT_EQ(changed, change ? std::vector<std::string>{"b.c"} : std::vector<std::string>{}) << change;
    close_watcher(watcher);
  }
}

namespace {

// The replacements set errno as the system call would, because the watcher picks its message by
// it.
int no_watch_left(int, const char*, uint32_t) {
  errno = ENOSPC;
  return -1;
}
int no_instance_left(int) {
  errno = EMFILE;
  return -1;
}
// The number that network_filesystem calls "nfs".
unsigned long on_nfs(const char*) { return 0x6969; }
int no_permission(int, const char*, uint32_t) {
  errno = EACCES;
  return -1;
}

}  // namespace

TEST(Watcher, LimitsAndRefusalsAreErrorsThatSayWhatToDo) {
  TempDir dir;
  fs::create_directory("src");
  {
    Watcher watcher;
    watcher.calls.add_watch = no_watch_left;
    std::string error;
    ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
    EXPECT_FALSE(watch_files(watcher, {"src/a.c"}, error));
    // rfind with position 0 matches only at the start, so this checks a prefix. It stops before
    // the value, which differs between machines.
    EXPECT_EQ(error.rfind("txmake: --watch cannot watch src: the limit of inotify watches is reached "
                          "(fs.inotify.max_user_watches is ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("sudo sysctl fs.inotify.max_user_watches="), std::string::npos) << error;
    close_watcher(watcher);
  }
  {
    Watcher watcher;
    watcher.calls.init = no_instance_left;
    std::string error;
    EXPECT_FALSE(open_watcher(watcher, system_disk(), error));
    // No folder is named here, since open_watcher passes an empty one. The prefix ends before " is
    // ", which is there only if the setting could be read.
    EXPECT_EQ(error.rfind("txmake: --watch: the limit of inotify instances is reached (fs.inotify.max_user_instances", 0),
              0u)
        << error;
  }
  {
    Watcher watcher;
    watcher.calls.add_watch = no_permission;
    std::string error;
    ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
    EXPECT_FALSE(watch_files(watcher, {"a.c"}, error));
    // Errors other than the limit give just the folder and the system's text. The folder of a
    // plain name is ".".
    EXPECT_EQ(error, "txmake: --watch cannot watch .: Permission denied\n");
    close_watcher(watcher);
  }
  {
    Watcher watcher;
    // Adding the watch succeeds here; it is the type asked for afterwards that makes watch_files
    // refuse the folder.
    watcher.calls.filesystem_type = on_nfs;
    std::string error;
    ASSERT_TRUE(open_watcher(watcher, system_disk(), error)) << error;
    EXPECT_FALSE(watch_files(watcher, {"src/a.c"}, error));
    EXPECT_EQ(error,
              "txmake: --watch cannot watch src: it is on a network filesystem (nfs), whose changes made elsewhere "
              "inotify does not see\n");
    close_watcher(watcher);
  }
}

namespace {

// An inotify whose queue is a pipe: a test writes the events into it.
int event_pipe[2] = {-1, -1};
// A duplicate, because close_watcher closes the descriptor it was given; the test closes the
// pipe's own ends itself.
int pipe_init(int) { return ::dup(event_pipe[0]); }
// Every folder gets descriptor 1, so "." and "src" fall into one entry. That does no harm here, as
// an overflow is settled through the stamps and not through the folders.
int any_watch(int, const char*, uint32_t) { return 1; }
int no_removal(int, int) { return 0; }
// 0 is not the type of any network filesystem in the table, so no folder is refused.
unsigned long local_disk(const char*) { return 0; }
std::string no_setting(const char*) { return ""; }

}  // namespace

// The files are looked at on the disk the watcher is given: after an
// overflow, of the files on a disk in memory only the one whose status
// changed there counts, and a file changed after a time is found there.
TEST(Watcher, FilesAreLookedAtOnTheDiskItIsGiven) {
  // The read end must not block: take_events reads on until the pipe is empty, and with the write
  // end still open a blocking read would hang there.
  ASSERT_EQ(::pipe2(event_pipe, O_NONBLOCK | O_CLOEXEC), 0);
  MemoryDisk disk;
  disk.write("a.c", "a", 100);
  disk.write("src/b.c", "b", 100);
  Watcher watcher;
  watcher.calls = {pipe_init, any_watch, no_removal, local_disk, no_setting};
  std::string error;
  ASSERT_TRUE(open_watcher(watcher, disk, error)) << error;
  ASSERT_TRUE(watch_files(watcher, {"a.c", "src/b.c", "c.c"}, error)) << error;
  // The stamps are in the order of the files asked for, so index 1 is src/b.c and index 2 is c.c,
  // which does not exist yet.
  EXPECT_EQ(stamp_of(disk, "src/b.c"), watcher.stamps[1].second);
  EXPECT_TRUE(watcher.stamps[1].second.exists);
  EXPECT_FALSE(watcher.stamps[2].second.exists);

  ASSERT_TRUE(disk.touch("src/b.c", 200));
  disk.write("c.c", "c", 300);
  // An overflow event is a bare header: no folder, and a name length of 0 from the zeroed struct.
  inotify_event overflow = {};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  ASSERT_EQ(::write(event_pipe[1], &overflow, sizeof overflow), static_cast<ssize_t>(sizeof overflow));
  std::vector<std::string> changed;
  take_changes(watcher, changed);
  // a.c still has its stamp and is left out. c.c counts because it went from missing to existing.
  EXPECT_EQ(changed, (std::vector<std::string>{"src/b.c", "c.c"}));
  close_watcher(watcher);
  ::close(event_pipe[0]);
  ::close(event_pipe[1]);

  std::vector<std::string> since;
  // With the limit at 250, a.c at 100 and src/b.c at 200 are too old, c.c at 300 is later, and
  // none.c does not exist.
  take_changes_since(disk, {"a.c", "src/b.c", "c.c", "none.c"}, {250, 0}, since);
  EXPECT_EQ(since, std::vector<std::string>{"c.c"});
}
