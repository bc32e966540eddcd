#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "driver/driver.h"

namespace {

// The pid that holds the flock of the folder (device, inode), from
// /proc/locks; 0 when it cannot be told.
pid_t lock_holder(const struct stat& folder) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, file;
    pid_t pid = 0;
    words >> number >> kind;
    if (kind != "FLOCK") continue;  // "->" marks a waiter
    words >> mode >> access >> pid >> file;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (makedev(major, minor) == folder.st_dev && inode == folder.st_ino) return pid;
  }
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t close = text.rfind(')');  // the name in parentheses may hold anything
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

bool is_ancestor(pid_t holder) {
  for (pid_t at = getppid(); at > 1; at = parent_of(at)) {
    if (at == holder) return true;
  }
  return false;
}

}  // namespace

bool take_working_folder(RunState& state) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folder;
  if (fd < 0 || ::fstat(fd, &folder) != 0) {
    // A folder that cannot be opened is no folder to share either.
    if (fd >= 0) ::close(fd);
    return true;
  }
  bool said = false;
  for (int round = 0;; ++round) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      state.folder_lock = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);  // the file system keeps no locks: go on as before
      return true;
    }
    // Asked again each second: the holder changes when several wait.
    pid_t holder = round % 50 == 0 ? lock_holder(folder) : 0;
    Console& console = state.messages.console;
    if (holder > 0 && is_ancestor(holder)) {
      write_err(console, "txmake: this folder is being built by txmake (pid " + std::to_string(holder) +
                             "), which runs this one; a txmake started by a tool of another must build in a "
                             "folder of its own\n");
      state.outcome.failed = true;
      state.folder_refused = true;
      ::close(fd);
      return false;
    }
    if (!said) {
      write_err(console, holder > 0 ? "txmake: waiting for txmake (pid " + std::to_string(holder) +
                                          "), which builds in this folder\n"
                                    : std::string("txmake: waiting for another txmake, which builds in this folder\n"));
      flush_out(console);
      said = true;
    }
    if (note_interrupt(state)) {
      state.folder_refused = true;
      ::close(fd);
      return false;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void give_back_working_folder(RunState& state) {
  if (state.folder_lock >= 0) ::close(state.folder_lock);
  state.folder_lock = -1;
}
