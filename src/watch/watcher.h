#pragma once

// Waiting for files to change, through inotify. The folders that hold the
// files are watched (one watch a folder, however many of its files count),
// and only events on the names asked for count: what else is written in
// those folders (objects, logs) wakes nothing. A save counts however the
// editor makes it: written in place, renamed over the file, deleted and
// created again, or only its time set. A file whose folder does not exist
// yet is watched through the nearest folder above it that does.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "files/disk.h"

// The system calls, replaceable for tests.
struct InotifyCalls {
  int (*init)(int flags);
  int (*add_watch)(int fd, const char* path, uint32_t mask);
  int (*remove_watch)(int fd, int wd);
  // The f_type of statfs for a folder, or 0 when it cannot be had.
  unsigned long (*filesystem_type)(const char* folder);
  // The value of a setting under /proc/sys (a limit), without its line end;
  // "" when it cannot be read.
  std::string (*setting)(const char* path);
};
InotifyCalls system_inotify_calls();

// What a file was when it was last looked at: told apart from a later state
// when an overflow of the event queue leaves no other way.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime = {};
  timespec ctime = {};
  bool operator==(const FileStamp& other) const;
};
FileStamp stamp_of(Disk& disk, const char* name);

struct Watcher {
  InotifyCalls calls = system_inotify_calls();
  Disk* disk = nullptr;  // where the files are looked at: given to open_watcher
  int fd = -1;
  struct Folder {
    std::string path;  // as first spelt
    // The names in it that count, each with the file as it was asked for
    // (or the missing folder below it).
    std::unordered_map<std::string, std::string> spelt;
  };
  std::unordered_map<int, Folder> folders;   // by watch descriptor
  std::vector<std::pair<std::string, FileStamp>> stamps;  // every file asked for
};

// Opens the inotify descriptor, the files to be looked at on disk; false with a message in error when it
// cannot be had (the limit of inotify instances, no inotify at all).
bool open_watcher(Watcher& watcher, Disk& disk, std::string& error);
void close_watcher(Watcher& watcher);

// Watches exactly the files named (duplicates are fine), dropping the
// folders no longer needed. False with a message in error when a folder
// cannot be watched: the limit of watches, a network filesystem whose
// changes made elsewhere inotify does not see, no permission.
bool watch_files(Watcher& watcher, const std::vector<std::string>& files, std::string& error);

// How many folders are watched.
size_t watched_folders(const Watcher& watcher);

// Takes the events queued so far without waiting, and adds the files asked
// for that changed to changed (each once, as it was asked for). When the
// queue overflowed, the files whose state differs from when they were last
// watched count as changed.
void take_changes(Watcher& watcher, std::vector<std::string>& changed);

enum class WaitEnd { changed, stopped, failed };

// Sleeps until a file asked for changes (unless changed holds some already),
// then until none has changed for quiet_ms milliseconds, so that a burst of
// changes (a checkout, a save-all) ends one wait. Returns stopped as soon as
// stop() says so, which is asked first and whenever one of txmake's signals
// (process/signals.h) has arrived.
WaitEnd wait_for_changes(Watcher& watcher, int quiet_ms, std::vector<std::string>& changed, std::string& error,
                         const std::function<bool()>& stop);

// The time now, and the files of `files` whose status changed after
// `since`: for the files that were not yet watched while a build ran. A file
// time can lag the clock by a tick, so a change in the first few
// milliseconds after `since` may be taken for one from before; the build
// that began then read the file later.
timespec file_clock_now();
void take_changes_since(Disk& disk, const std::vector<std::string>& files, const timespec& since, std::vector<std::string>& changed);

// The folder that holds name ("." for a plain name), and the name in it.
std::string folder_of(const std::string& name);
std::string name_in_folder(const std::string& name);
