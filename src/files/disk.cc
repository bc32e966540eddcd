/*
 * Answers questions about files with direct POSIX calls and turns a failed call into a return
 * value. Probing and reading open the file, so they test access as well as presence, while the
 * status calls go by name alone. The disk object holds no state between calls, so threads can
 * share the one instance. named_files works on any Disk and combines the two status calls to find
 * the identities behind a name.
 */
#include "files/disk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The identity pairs device and inode, since an inode number is unique only within its device.
FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.identity = {st.st_dev, st.st_ino};
  status.kind = S_ISREG(st.st_mode)   ? FileKind::regular
                : S_ISDIR(st.st_mode) ? FileKind::folder
                : S_ISLNK(st.st_mode) ? FileKind::link
                                      : FileKind::other;
  status.mtime = st.st_mtim.tv_sec;
  status.mtime_nsec = st.st_mtim.tv_nsec;
  status.size = static_cast<long long>(st.st_size);
  return status;
}

// A file that is not regular is skipped even when skip is null. Both read and passed_over judge by
// this test, so their answers agree.
bool skipped(const struct stat& st, const FileIdentity* skip) {
  return !S_ISREG(st.st_mode) || (skip != nullptr && st.st_dev == skip->dev && st.st_ino == skip->ino);
}

// A signal can end a read before any byte arrives; that is tried again, not reported. The count
// may be short, and 0 means the end of the file.
ssize_t read_some(int fd, char* to, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, to, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Attributes larger than this are no record of txmake's.
constexpr size_t attribute_limit = 4096;

class SystemDisk final : public Disk {
 public:
  SourceProbe probe(const char* name) override {
    SourceProbe probe;
    // Opening, unlike a stat, also finds out whether the file may be read: one without read
    // permission does not exist for the caller.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return probe;
    struct stat st;
    // Asked of the descriptor, so the status belongs to the file that was opened even if the name
    // is replaced meanwhile.
    bool have_status = ::fstat(fd, &st) == 0;
    ::close(fd);
    // A folder opens for reading too, but is no source (nor a makefile).
    if (have_status && S_ISDIR(st.st_mode)) return probe;
    probe.exists = true;
    if (have_status) {
      probe.mtime = st.st_mtim.tv_sec;
      probe.mtime_nsec = st.st_mtim.tv_nsec;
      // 1700000000 s and 250 ns become 1700000000000000250.
      probe.change_time = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
      probe.identity = {st.st_dev, st.st_ino};
      probe.size = static_cast<long long>(st.st_size);
    }
    return probe;
  }

  std::optional<FileStatus> status(const char* name) override {
    struct stat st;
    if (::stat(name, &st) != 0) return std::nullopt;
    return status_of(st);
  }

  std::optional<FileStatus> link_status(const char* name) override {
    struct stat st;
    if (::lstat(name, &st) != 0) return std::nullopt;
    return status_of(st);
  }

  ReadStatus read(const char* name, std::string& buffer, size_t& length, size_t limit,
                  const FileIdentity* skip) override {
    length = 0;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // ENOTDIR means that a part of the path before the last is no folder, so there can be no such
    // file.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::absent : ReadStatus::unreadable;
    ReadStatus status = read_open_file(fd, buffer, length, limit, skip);
    ::close(fd);
    return status;
  }

  bool passed_over(const char* name, const FileIdentity* skip) override {
    struct stat st;
    return ::stat(name, &st) == 0 && skipped(st, skip);
  }

  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    // opendir fails on an empty path, so the working folder is spelled out.
    std::string path = folder.empty() ? std::string(".") : std::string(folder);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    while (const struct dirent* entry = ::readdir(dir)) each(entry->d_name);
    ::closedir(dir);
    return true;
  }

  bool remove(const char* name) override { return ::unlink(name) == 0; }

  AttributeStatus attribute(const char* name, const char* attribute, std::string& value) override {
    char bytes[attribute_limit];
    // A value larger than the array makes the call fail with ERANGE, which ends as failed below.
    ssize_t n = ::getxattr(name, attribute, bytes, sizeof bytes);
    if (n >= 0) {
      value.assign(bytes, static_cast<size_t>(n));
      return AttributeStatus::read;
    }
    if (errno == ENODATA) return AttributeStatus::absent;
    if (errno == ENOTSUP || errno == ENOENT || errno == ENOTDIR) return AttributeStatus::unsupported;
    return AttributeStatus::failed;
  }

  bool set_attribute(const char* name, const char* attribute, std::string_view value) override {
    // Flags of 0 create the attribute or replace its value.
    return ::setxattr(name, attribute, value.data(), value.size(), 0) == 0;
  }

  bool remove_attribute(const char* name, const char* attribute) override {
    return ::removexattr(name, attribute) == 0;
  }

 private:
  static ReadStatus read_open_file(int fd, std::string& buffer, size_t& length, size_t limit,
                                   const FileIdentity* skip) {
    // Most files fit the buffer: then a read that leaves room in it has read
    // them whole, and the file's status is asked for only when the read fails
    // (a folder opens but does not read) or the text does not fit.
    constexpr size_t first_size = 64 * 1024;
    // The buffer grows but does not shrink, so a caller that passes it again saves the allocation.
    // Bytes past length may be left from an earlier file.
    if (buffer.size() < first_size) buffer.resize(first_size);
    size_t room = buffer.size() - 1;  // one byte stays free for a parser's NUL
    ssize_t n = read_some(fd, buffer.data(), room);
    struct stat st;
    if (n < 0) return ::fstat(fd, &st) == 0 && skipped(st, skip) ? ReadStatus::absent : ReadStatus::unreadable;
    size_t got = static_cast<size_t>(n);
    // A full buffer does not tell whether more follows. With 65536 bytes, a file of 70000 gives
    // 65535 here; the buffer then grows to 70001 and the loop reads the other 4465.
    if (got == room) {
      if (::fstat(fd, &st) != 0) return ReadStatus::unreadable;
      if (skipped(st, skip)) return ReadStatus::absent;
      size_t size = static_cast<size_t>(st.st_size);
      // The size decides the buffer, so a huge (perhaps sparse) file must not
      // reach the resize.
      if (size > limit) return ReadStatus::too_large;
      if (buffer.size() < size + 1) buffer.resize(size + 1);
      while (got < size) {
        n = read_some(fd, buffer.data() + got, size - got);
        if (n < 0) return ReadStatus::unreadable;
        // The file shrank after its size was taken: what arrived is the text.
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
    }
    length = got;
    return ReadStatus::read;
  }
};

}  // namespace

Disk& system_disk() {
  // Made on the first call, which the language keeps to one thread; the reference stays good until
  // the process exits.
  static SystemDisk disk;
  return disk;
}

NamedFiles named_files(Disk& disk, const char* name) {
  NamedFiles files;
  std::optional<FileStatus> own = disk.link_status(name);
  if (!own) return files;
  files.first = own->identity;
  if (own->kind == FileKind::link) {
    // A link that points to nothing keeps its own identity in first and leaves second empty.
    if (std::optional<FileStatus> target = disk.status(name)) files.second = target->identity;
  }
  return files;
}
