/*
 * Watches a set of files by putting one inotify watch on each folder that holds them and matching
 * the names in the events against the files asked for. The caller opens a Watcher first, then
 * hands it a list with watch_files, which may be repeated with a new list; after that the events
 * are drained without blocking or waited for until a quiet spell. The table of folders turns an
 * event into the name the caller used. The stamps serve only when the event queue overflowed and
 * files must be compared with their earlier state.
 */
#include "watch/watcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "process/signals.h"

namespace {

// A save in place (modify, close), a rename over the file or away from it,
// delete and create, a new time (touch); and the folder itself going away.
constexpr uint32_t folder_events = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

int real_init(int flags) { return ::inotify_init1(flags); }
int real_add_watch(int fd, const char* path, uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }
int real_remove_watch(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }

// A limit is a short number, so one read into 32 bytes is enough. A file that is missing,
// unreadable or empty gives "", and limit_message then leaves the value out.
std::string real_setting(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[32];
  ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return "";
  std::string value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// An empty folder means that no particular folder was at fault, as when the descriptor itself is
// refused; the text then runs "--watch: the limit" instead of "--watch cannot watch src: the
// limit".
std::string limit_message(const Watcher& watcher, const char* what, const char* setting, const char* proc,
                          const std::string& folder) {
  std::string value = watcher.calls.setting(proc);
  std::string message = "txmake: --watch";
  if (!folder.empty()) message += " cannot watch " + folder;
  message += std::string(": the limit of inotify ") + what + " is reached (" + setting;
  if (!value.empty()) message += " is " + value;
  message += "); raise it, for instance with: sudo sysctl " + std::string(setting) + "=524288\n";
  return message;
}

// Filesystems whose files change on other machines too, where inotify sees
// only the changes made here.
unsigned long real_filesystem_type(const char* folder) {
  struct statfs fs;
  // A failed statfs gives 0, which network_filesystem has no name for, so such a folder is treated
  // like a local one.
  return ::statfs(folder, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

const char* network_filesystem(unsigned long type) {
  switch (type) {
    case 0x6969: return "nfs";
    case 0x517B: return "smb";
    case 0xFF534D42: return "cifs";
    case 0xFE534D42: return "smb2";
    case 0x01021997: return "9p";
    case 0x5346414F: return "afs";
    case 0x00C36400: return "ceph";
    case 0x73757245: return "coda";
    default: return nullptr;
  }
}

timespec now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 =
// 200 ms.
long long milliseconds_between(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// Keeps changed free of duplicates and in the order of first report. The search is linear, over
// the changed files only.
void note(std::vector<std::string>& changed, const std::string& file) {
  if (std::find(changed.begin(), changed.end(), file) == changed.end()) changed.push_back(file);
}

}  // namespace

// The list is positional, so its order must follow the fields of InotifyCalls.
InotifyCalls system_inotify_calls() {
  return {real_init, real_add_watch, real_remove_watch, real_filesystem_type, real_setting};
}

bool FileStamp::operator==(const FileStamp& o) const {
  if (exists != o.exists) return false;
  // Two missing files are equal whatever their other fields hold.
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

// A file without a status gives the default stamp, with exists false, so a file that appears or
// vanishes later compares as different.
FileStamp stamp_of(Disk& disk, const char* name) {
  FileStamp stamp;
  std::optional<FileStatus> status = disk.status(name);
  if (!status) return stamp;
  stamp.exists = true;
  stamp.dev = status->identity.dev;
  stamp.ino = status->identity.ino;
  stamp.size = static_cast<off_t>(status->size);
  stamp.mtime = {status->mtime, status->mtime_nsec};
  // The change time is one count of nanoseconds: 1500000000 becomes 1 s and 500000000 ns.
  stamp.ctime = {static_cast<time_t>(status->change_time / 1000000000LL),
                 static_cast<long>(status->change_time % 1000000000LL)};
  return stamp;
}

// A run of slashes counts as one: for "a//b" the last slash is at 2, end steps back to 1 and the
// folder is "a". When nothing is left before the slashes the folder is the root.
std::string folder_of(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = slash;
  while (end > 0 && name[end - 1] == '/') --end;
  return end == 0 ? "/" : name.substr(0, end);
}

// A name that ends in a slash gives "", which watch_files skips.
std::string name_in_folder(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool open_watcher(Watcher& watcher, Disk& disk, std::string& error) {
  watcher.disk = &disk;
  // The descriptor must not block: take_events reads until a read fails because the queue is
  // empty.
  watcher.fd = watcher.calls.init(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher.fd >= 0) return true;
  if (errno == EMFILE) {
    error = limit_message(watcher, "instances", "fs.inotify.max_user_instances", "/proc/sys/fs/inotify/max_user_instances", "");
  } else {
    error = std::string("txmake: --watch cannot have inotify: ") + std::strerror(errno) + "\n";
  }
  return false;
}

// Closing the descriptor ends its watches too, so none is removed one by one. With fd back at -1 a
// second call closes nothing.
void close_watcher(Watcher& watcher) {
  if (watcher.fd >= 0) ::close(watcher.fd);
  watcher.fd = -1;
  watcher.folders.clear();
  watcher.stamps.clear();
}

// Builds the new tables beside the old ones and swaps them in only when every file could be
// placed, so an error leaves watcher.folders and watcher.stamps as they were.
bool watch_files(Watcher& watcher, const std::vector<std::string>& files, std::string& error) {
  std::unordered_map<int, Watcher::Folder> folders;
  std::unordered_map<std::string, int> wd_of;  // folder as spelt -> watch, or -1: it does not exist
  std::vector<std::pair<std::string, FileStamp>> stamps;
  // Gives the watch descriptor of a folder, -1 when the folder does not exist, or -2 when error
  // has been filled in. The first two results are remembered by spelling.
  auto watch = [&](const std::string& folder) -> int {
    auto known = wd_of.find(folder);
    if (known != wd_of.end()) return known->second;
    // inotify gives the same descriptor for a folder already watched, so "src" and "./src" end in
    // one entry of folders, and a folder kept from the last call keeps its number.
    int wd = watcher.calls.add_watch(watcher.fd, folder.c_str(), folder_events);
    if (wd < 0) {
      // ENOTDIR comes from IN_ONLYDIR when the path is something other than a folder; it counts as
      // missing, so the search goes on one level up.
      if (errno != ENOENT && errno != ENOTDIR) {
        if (errno == ENOSPC) {
          error = limit_message(watcher, "watches", "fs.inotify.max_user_watches", "/proc/sys/fs/inotify/max_user_watches", folder);
        } else {
          error = "txmake: --watch cannot watch " + folder + ": " + std::strerror(errno) + "\n";
        }
        return -2;
      }
      wd = -1;
    } else if (const char* kind = network_filesystem(watcher.calls.filesystem_type(folder.c_str()))) {
      error = "txmake: --watch cannot watch " + folder + ": it is on a network filesystem (" + kind +
              "), whose changes made elsewhere inotify does not see\n";
      return -2;
    }
    wd_of.emplace(folder, wd);
    return wd;
  };
  // A symbolic link is watched where it is and where it leads: an edit of
  // the file it names shows only there.
  std::vector<std::pair<std::string, std::string>> places;  // where, the file as asked for
  for (const std::string& file : files) {
    if (file.empty()) continue;
    places.emplace_back(file, file);
    std::optional<FileStatus> own = watcher.disk->link_status(file.c_str());
    if (own && own->kind == FileKind::link) {
      // Where a link leads the disk does not say: the system resolves it.
      if (char* target = ::realpath(file.c_str(), nullptr)) {
        places.emplace_back(target, file);
        std::free(target);
      }
    }
  }
  for (const auto& [place, file] : places) {
    // Only the name asked for gets a stamp, not the place a link leads to, so stamps follow the
    // order of files.
    if (place == file) stamps.emplace_back(file, stamp_of(*watcher.disk, file.c_str()));
    std::string folder = folder_of(place);
    std::string name = name_in_folder(place);
    // Up to the nearest folder that exists: the creation of the missing
    // one below it is the change to see.
    int wd;
    bool above = false;
    // For "new/deep/a.c" with neither folder there, the pair of folder and name goes from
    // "new/deep" and "a.c" to "new" and "deep", then to "." and "new", which can be watched.
    while ((wd = watch(folder)) == -1) {
      above = true;
      // folder_of gives "." for "." and "/" for "/", so without this stop the loop would never
      // end.
      if (folder == "." || folder == "/") {
        error = "txmake: --watch cannot watch " + folder + ": " + std::strerror(ENOENT) + "\n";
        return false;
      }
      name = name_in_folder(folder);
      folder = folder_of(folder);
    }
    if (wd == -2) return false;
    // Events carry the plain name of an entry in the folder, so none of these could ever match.
    if (name.empty() || name == "." || name == "..") continue;
    Watcher::Folder& entry = folders[wd];
    if (entry.path.empty()) entry.path = folder;
    // What a change is reported as: the file as it was asked for, also when the event comes from
    // the target of its link. Only when the search had to climb is it the missing folder, spelt
    // without a leading "./" or a doubled slash.
    std::string spelt = !above ? file
                        : place != file              ? file
                        : folder == "."              ? name
                        : folder == "/"              ? "/" + name
                                                     : folder + "/" + name;
    // emplace keeps the first spelling when two files asked for are the same name in the same
    // folder.
    entry.spelt.emplace(name, std::move(spelt));
  }
  // Runs after the new watches are in place, so a folder in both lists is never unwatched in
  // between.
  for (const auto& [wd, folder] : watcher.folders) {
    if (!folders.count(wd)) watcher.calls.remove_watch(watcher.fd, wd);
  }
  watcher.folders = std::move(folders);
  watcher.stamps = std::move(stamps);
  return true;
}

size_t watched_folders(const Watcher& watcher) { return watcher.folders.size(); }

namespace {

// Takes the queued events; returns how many of them count.
size_t take_events(Watcher& watcher, std::vector<std::string>& changed) {
  // The events are read in place through a pointer, hence the alignment. A read fails when the
  // next event does not fit, and this holds even one with the longest name.
  alignas(inotify_event) char buffer[64 * 1024];
  size_t counted = 0;
  bool overflow = false;
  for (;;) {
    ssize_t n = ::read(watcher.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // This event has wd -1 and belongs to no folder, so it must be recognised before the lookup
      // below. The comparison waits until the queue is drained.
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto folder = watcher.folders.find(event->wd);
      // Events of a folder dropped by watch_files can still be queued.
      if (folder == watcher.folders.end()) continue;
      // The folder went away or its watch ended, so every name looked for in it counts as changed.
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        for (const auto& [name, file] : folder->second.spelt) note(changed, file);
        ++counted;
        continue;
      }
      // An event about the folder itself, such as a change of its mode, has no name.
      if (event->len == 0) continue;
      auto file = folder->second.spelt.find(event->name);  // the name is NUL-padded
      if (file == folder->second.spelt.end()) continue;
      note(changed, file->second);
      ++counted;
    }
  }
  if (overflow) {
    // The lost events cannot be recovered, so each file is compared with its stamp. Storing the
    // new stamp keeps the next overflow from reporting the same change again.
    for (auto& [file, stamp] : watcher.stamps) {
      FileStamp current = stamp_of(*watcher.disk, file.c_str());
      if (current == stamp) continue;
      stamp = current;
      note(changed, file);
      ++counted;
    }
  }
  return counted;
}

}  // namespace

void take_changes(Watcher& watcher, std::vector<std::string>& changed) { take_events(watcher, changed); }

WaitEnd wait_for_changes(Watcher& watcher, int quiet_ms, std::vector<std::string>& changed, std::string& error,
                         const std::function<bool()>& stop) {
  sigset_t old;
  // A signal that arrives between stop() and ppoll stays pending instead of being missed. ppoll
  // puts the old mask back while it sleeps, so the signal ends it with EINTR and stop() is asked
  // again. This needs the old mask to let these signals through.
  sigprocmask(SIG_BLOCK, &caught_signals(), &old);
  WaitEnd end = WaitEnd::changed;
  take_events(watcher, changed);
  timespec last = now();
  for (;;) {
    if (stop()) {
      end = WaitEnd::stopped;
      break;
    }
    timespec timeout = {};
    timespec* wait = nullptr;  // no change yet: sleep until one comes
    if (!changed.empty()) {
      // With quiet_ms 1500 and the last change 200 ms ago, left is 1300, which makes a timeout of
      // 1 s and 300000000 ns.
      long long left = quiet_ms - milliseconds_between(last, now());
      if (left <= 0) break;
      timeout.tv_sec = static_cast<time_t>(left / 1000);
      timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000;
      wait = &timeout;
    }
    pollfd p = {watcher.fd, POLLIN, 0};
    int n = ppoll(&p, 1, wait, &old);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("txmake: --watch: waiting for inotify failed: ") + std::strerror(errno) + "\n";
      end = WaitEnd::failed;
      break;
    }
    // Only events that count restart the quiet time, even for a file already in changed; a stream
    // of writes to other files does not prolong the wait.
    if (n > 0 && take_events(watcher, changed) > 0) last = now();
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return end;
}

// File times are on the real-time clock, so the monotonic now() could not be compared with them.
timespec file_clock_now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

void take_changes_since(Disk& disk, const std::vector<std::string>& files, const timespec& since, std::vector<std::string>& changed) {
  auto after = [&](const timespec& t) {
    return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec > since.tv_nsec);
  };
  for (const std::string& file : files) {
    FileStamp stamp = stamp_of(disk, file.c_str());
    // The change time also catches a file whose modification time was set back, as touch or an
    // unpacked archive may do. A missing file has no times and is not reported.
    if (stamp.exists && (after(stamp.ctime) || after(stamp.mtime))) note(changed, file);
  }
}
