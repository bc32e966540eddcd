/*
 * Decides where the trace may be written and writes it when the target is a FIFO or a device.
 * trace_target first compares the file with the makefiles by identity, then lets
 * trace_target_on_disk classify it, and last holds a replaceable name against the names the build
 * reads or writes. Descriptors are recognised from the text of names and links before the system
 * is asked about the file. Each refusal carries a phrase that reads on from the file's name.
 */
#include "report/trace_target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/names.h"
#include "makefile/build_description.h"
#include "plan/derived_names.h"
#include "process/channel.h"

namespace {

// The kind is left at its default, which is refused.
TraceTarget refused(std::string why) {
  TraceTarget target;
  target.why = std::move(why);
  return target;
}

// 1 or 2 when name is spelt as a descriptor of txmake's own: /proc/self/fd/N,
// /dev/fd/N, /proc/PID/fd/N, /dev/stdout, /dev/stderr; 0 for another
// descriptor; -1 when it is no such name.
int descriptor_named(std::string_view name) {
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (std::string_view prefix : {std::string_view("/proc/self/fd/"), std::string_view("/proc/thread-self/fd/"),
                                  std::string_view("/dev/fd/"), std::string_view(own)}) {
    if (!name.starts_with(prefix)) continue;
    // What follows the prefix must be digits only: "/dev/fd/1/x" is no descriptor name.
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    if (digits == "1") return 1;
    if (digits == "2") return 2;
    return 0;
  }
  return -1;
}

// Follows the symbolic links from name, as text, until a name of a
// descriptor turns up: its number as descriptor_named gives it, else -1.
int descriptor_behind(const std::string& name) {
  // The links are read one at a time because stat or realpath would go through /proc/self/fd/1 to
  // whatever is open there, and the descriptor would be lost.
  std::string at = name;
  // The limit ends a loop of links.
  for (int hop = 0; hop < 40; ++hop) {
    int fd = descriptor_named(at);
    if (fd >= 0) return fd;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    // readlink fails on a name that is no link, which ends the walk. A result that fills the
    // buffer may have been cut, so it is not followed.
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return -1;
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own folder: "d/to-fd1" pointing to "fd1" becomes
    // "d/fd1".
    if (target.front() != '/') {
      size_t slash = at.rfind('/');
      target = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
    at = std::move(target);
  }
  return -1;
}

bool starts_as_trace(const std::string& path) {
  // Only the head is read, however large the file: more than the disk's
  // whole-file read would do.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  std::string head(trace_head.size(), '\0');
  size_t have = 0;
  // A read may return less than asked, so it is repeated until the head is full, the file ends or
  // an error comes.
  while (have < head.size()) {
    ssize_t n = ::read(fd, head.data() + have, head.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file shorter than the head is no trace, and that includes an empty one.
  return have == head.size() && head == trace_head;
}

// Only words the refusal; a regular file that does not begin with the head gets the last phrase.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a trace";
}

}  // namespace

TraceTarget trace_target_on_disk(const std::string& file) {
  int fd = descriptor_behind(file);
  if (fd == 0) return refused("is a descriptor other than standard output and standard error");
  if (fd > 0) {
    TraceTarget target;
    target.kind = TraceTarget::Kind::descriptor;
    target.fd = fd;
    return target;
  }
  // The kind of special file (a FIFO, a device) and why a look failed are
  // more than the disk tells: asked of the system.
  struct stat st;
  // lstat looks at the link itself, so a link to nothing is told from a name that is still free.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return refused(std::string("cannot be looked at: ") + std::strerror(errno));
    TraceTarget target;
    target.kind = TraceTarget::Kind::replace;
    target.path = file;
    return target;
  }
  std::string path = file;
  if (S_ISLNK(st.st_mode)) {
    if (::stat(file.c_str(), &st) != 0) return refused("is a symbolic link to no file");
    // With a null buffer realpath allocates the result, which is freed here. The resolved path
    // makes the replacement hit the file and leaves the link in place.
    char* real = ::realpath(file.c_str(), nullptr);
    if (real == nullptr) return refused(std::string("cannot be followed: ") + std::strerror(errno));
    path = real;
    std::free(real);
  }
  TraceTarget target;
  target.path = path;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    target.kind = TraceTarget::Kind::into;
  } else if (S_ISREG(st.st_mode) && starts_as_trace(path)) {
    target.kind = TraceTarget::Kind::replace;
  } else {
    return refused(std::string("exists and is ") + kind_of(st.st_mode));
  }
  return target;
}

TraceTarget trace_target(Disk& disk, const std::string& file, const std::vector<FileIdentity>& makefiles,
                         const BuildDescription& build) {
  // Compared by identity, so another spelling of the makefile or a link to it is caught as well.
  if (std::optional<FileStatus> status = disk.status(file.c_str())) {
    for (const FileIdentity& makefile : makefiles) {
      if (makefile == status->identity) return refused("is a makefile of this run");
    }
  }
  TraceTarget target = trace_target_on_disk(file);
  // The other kinds are already settled: refused, or written without a file being replaced.
  if (target.kind != TraceTarget::Kind::replace) return target;
  // Names are compared once their last parts agree, so a list of any length
  // costs little.
  std::string plain = normal_name(file);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is the leaf.
  std::string_view leaf = std::string_view(plain).substr(plain.rfind('/') + 1);
  auto is_file = [&](std::string_view name) {
    if (!name.ends_with(leaf)) return false;
    // The match must begin at a part of the path: "domain.o" ends in "main.o" but is another file.
    if (name.size() > leaf.size() && name[name.size() - leaf.size() - 1] != '/') return false;
    return normal_name(name) == plain;
  };
  for (std::string_view fixed : {"txmake.tmp", "txmakecomp.log", "txmakeasm.log", "txmakelink.log"}) {
    if (is_file(fixed)) return refused("is a file of txmake's own");
  }
  // The link's output is "a.out" only while there is something to link and no output is named.
  if (!build.list(kind_link).empty() && build.list(kind_output).empty() && is_file("a.out")) {
    return refused("is the output of the link");
  }
  for (BlockKind kind : {kind_compile, kind_assemble, kind_link, kind_link_libraries, kind_output}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      if (is_file(list[i])) return refused("is named in a makefile of this run");
    }
  }
  // One string is refilled for every derived name.
  std::string name;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      // For "src/main.c" these are src/main.o, src/main.d and src/main.err.
      for (std::string_view suffix : {"o", "d", "err"}) {
        derived_name_into(name, list[i], suffix);
        if (is_file(name)) return refused("is written by the build beside " + std::string(list[i]));
      }
      // Only compiled sources have an intermediate file, such as src/main.s for src/main.c.
      if (kind == kind_compile) {
        intermediate_name_into(name, list[i]);
        if (is_file(name)) return refused("is written by the build beside " + std::string(list[i]));
      }
    }
  }
  return target;
}

bool write_into(const std::string& path, std::string_view text, std::string& error) {
  // A FIFO or a device, written without waiting for a reader: no file the
  // disk models.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // ENXIO is how a non-blocking open for writing reports a FIFO without a reader.
    error = errno == ENXIO ? "no process reads it" : std::strerror(errno);
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Back to blocking once open, so that a full pipe makes the write wait for its reader instead of
  // failing.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Cleared so that a failure that sets no errno is reported as "write failed" and not with a
  // stale reason.
  errno = 0;
  bool written = write_all(fd, text);
  // Saved before close can overwrite it.
  int write_error = errno;
  // A failed close spoils only a write that had succeeded; an earlier error keeps its own reason.
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = false;
    write_error = errno;
  }
  if (!written) error = write_error != 0 ? std::strerror(write_error) : "write failed";
  return written;
}
