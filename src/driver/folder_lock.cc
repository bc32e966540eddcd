#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "driver/driver.h"
#include "process/guard.h"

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
    // The device is in hex and the inode in decimal: "08:01:1234" is major 8, minor 1, inode 1234.
    if (makedev(major, minor) == folder.st_dev && inode == folder.st_ino) return pid;
  }
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // For "42 (a) b) S 7" the last parenthesis leaves " S 7", so the parent is 7.
  size_t close = text.rfind(')');  // the name in parentheses may hold anything
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

bool is_ancestor(pid_t holder) {
  // parent_of gives 0 for a process it cannot read, which ends the walk just as pid 1 does.
  for (pid_t at = getppid(); at > 1; at = parent_of(at)) {
    if (at == holder) return true;
  }
  return false;
}

// How a run holds the folder: a flock of the folder itself where it can be
// opened and its file system keeps flocks; else a socket of the abstract
// namespace named by the folder's device and inode, which one process at a
// time can bind (so holding among the runs of this machine and network
// namespace), also for a folder that cannot be read (mode 0333).
enum class Tried { taken, busy, failed };

struct FolderLock {
  int fd = -1;
  bool by_socket = false;
  struct stat folder {};
  sockaddr_un address{};
  socklen_t address_size = 0;
};

Tried try_flock(FolderLock& lock) {
  while (true) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) return Tried::taken;
    if (errno == EWOULDBLOCK) return Tried::busy;
    if (errno != EINTR) return Tried::failed;
  }
}

void name_socket(FolderLock& lock) {
  std::string name = "txmake-folder-" + std::to_string(static_cast<unsigned long long>(lock.folder.st_dev)) + "-" +
                     std::to_string(static_cast<unsigned long long>(lock.folder.st_ino));
  lock.address.sun_family = AF_UNIX;
  lock.address.sun_path[0] = '\0';  // abstract: no file, gone with its last descriptor
  name.copy(lock.address.sun_path + 1, sizeof lock.address.sun_path - 1);
  lock.address_size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The socket is bound by the pid that listens on it: a connection names it.
Tried try_socket(FolderLock& lock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Tried::failed;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&lock.address), lock.address_size) == 0 && ::listen(fd, SOMAXCONN) == 0) {
    lock.fd = fd;
    return Tried::taken;
  }
  int error = errno;
  ::close(fd);
  errno = error;
  return error == EADDRINUSE ? Tried::busy : Tried::failed;
}

pid_t socket_holder(const FolderLock& lock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  pid_t pid = 0;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&lock.address), lock.address_size) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
    pid = peer.pid;
  ::close(fd);
  return pid;
}

bool refuse(RunState& state, const std::string& why) {
  write_err(state.messages.console, "txmake: this folder cannot be locked against a second txmake that builds in "
                                    "it (" + why + "); nothing is built\n");
  state.outcome.failed = true;
  state.folder_refused = true;
  return false;
}

}  // namespace

bool take_working_folder(RunState& state) {
  FolderLock lock;
  lock.fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd >= 0 ? ::fstat(lock.fd, &lock.folder) != 0 : ::stat(".", &lock.folder) != 0) {
    std::string why = std::strerror(errno);
    if (lock.fd >= 0) ::close(lock.fd);
    return refuse(state, why);
  }
  Tried tried = lock.fd >= 0 ? try_flock(lock) : Tried::failed;
  if (tried == Tried::failed) {
    // No flock to be had (the folder cannot be read, or its file system
    // keeps none): the socket, from now on.
    if (lock.fd >= 0) ::close(lock.fd);
    lock.fd = -1;
    lock.by_socket = true;
    name_socket(lock);
    tried = try_socket(lock);
  }
  bool said = false;
  for (int round = 0;; ++round) {
    if (tried == Tried::taken) {
      state.folder_lock = lock.fd;
      guard_folder_lock(lock.fd);
      return true;
    }
    if (tried == Tried::failed) {
      std::string why = std::strerror(errno);
      if (lock.fd >= 0) ::close(lock.fd);
      return refuse(state, why);
    }
    // Asked again each second: the holder changes when several wait.
    pid_t holder = round % 50 != 0 ? 0 : lock.by_socket ? socket_holder(lock) : lock_holder(lock.folder);
    Console& console = state.messages.console;
    if (holder > 0 && is_ancestor(holder)) {
      write_err(console, "txmake: this folder is being built by txmake (pid " + std::to_string(holder) +
                             "), which runs this one; a txmake started by a tool of another must build in a "
                             "folder of its own\n");
      state.outcome.failed = true;
      state.folder_refused = true;
      if (lock.fd >= 0) ::close(lock.fd);
      return false;
    }
    if (!said) {
      // The holder may be gone, killed, while its guard still ends its tools.
      bool gone = holder > 0 && ::kill(holder, 0) != 0 && errno == ESRCH;
      std::string pid = std::to_string(holder);
      write_err(console, gone         ? "txmake: waiting for the tools of txmake (pid " + pid +
                                            "), which was killed, to be ended in this folder\n"
                         : holder > 0 ? "txmake: waiting for txmake (pid " + pid + "), which builds in this folder\n"
                                      : std::string("txmake: waiting for another txmake, which builds in this folder\n"));
      flush_out(console);
      said = true;
    }
    if (note_interrupt(state)) {
      state.folder_refused = true;
      if (lock.fd >= 0) ::close(lock.fd);
      return false;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    tried = lock.by_socket ? try_socket(lock) : try_flock(lock);
  }
}

void give_back_working_folder(RunState& state) {
  // The guard keeps the lock too: it goes first.
  dismiss_guard();
  if (state.folder_lock < 0) return;
  guard_folder_lock(-1);
  ::close(state.folder_lock);
  state.folder_lock = -1;
}
