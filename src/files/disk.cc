/*
 * Answers the Disk interface with POSIX calls and turns their failures into return values. Where
 * both a file's bytes and its status matter, the code opens the name once and asks fstat about
 * that descriptor, so both belong to the same file even if the name is replaced meanwhile. Calls
 * with an error parameter copy errno into it before a later close or unlink can change it. Files
 * opened for longer use are handed out as objects that own their descriptor. named_files uses only
 * the interface, so it works on any Disk.
 */
#include "files/disk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Shared by the calls that return a FileStatus. The change time becomes one count of nanoseconds:
// 1700000000 s and 250 ns give 1700000000000000250, while mtime keeps its two parts.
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
  status.change_time = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return status;
}

// Device and inode are compared together, because inode numbers repeat across file systems. With a
// null skip only the kind of file counts.
bool skipped(const struct stat& st, const FileIdentity* skip) {
  return !S_ISREG(st.st_mode) || (skip != nullptr && st.st_dev == skip->dev && st.st_ino == skip->ino);
}

// Repeats a read that a signal interrupted before it got a byte. The result can still be less than
// count, and 0 means the end.
ssize_t read_some(int fd, char* to, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, to, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// write may take only part of the text: if it takes 4 of 10 bytes, the next round offers the
// remaining 6. A result of 0 also ends in false but sets no errno, so callers clear errno first.
// Empty text succeeds without a call.
bool write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Owns the descriptor; -1 marks it as closed. The destructor drops the result of its close, so a
// caller who must know about lost bytes calls close() itself.
class SystemFile final : public OutputFile {
 public:
  explicit SystemFile(int fd) : fd_(fd) {}
  ~SystemFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(std::string_view text, int& error) override {
    errno = 0;
    if (write_fully(fd_, text)) return true;
    error = errno;
    return false;
  }
  bool close(int& error) override {
    int result = ::close(fd_);
    // Forgotten even when the close failed: Linux has released the number by then, and a second
    // close in the destructor could hit a file another thread just opened.
    fd_ = -1;
    if (result == 0) return true;
    error = errno;
    return false;
  }

 private:
  int fd_;
};

// Owns the descriptor for its whole life; descriptor() only lends it for waiting, and the borrower
// must not close it.
class SystemInput final : public InputFile {
 public:
  explicit SystemInput(int fd) : fd_(fd) {}
  ~SystemInput() override { ::close(fd_); }
  long read(char* data, size_t size, int& error) override {
    ssize_t n = ::read(fd_, data, size);
    if (n < 0) error = errno;
    return static_cast<long>(n);
  }
  int descriptor() const override { return fd_; }

 private:
  int fd_;
};

// Attributes larger than this are no record of txmake's.
constexpr size_t attribute_limit = 4096;

class SystemDisk final : public Disk {
 public:
  SourceProbe probe(const char* name) override {
    SourceProbe probe;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file without read permission ends here too and looks the same as a missing one.
    if (fd < 0) return probe;
    struct stat st;
    bool have_status = ::fstat(fd, &st) == 0;
    ::close(fd);
    // A folder opens for reading too, but is no source (nor a makefile).
    if (have_status && S_ISDIR(st.st_mode)) return probe;
    probe.exists = true;
    if (have_status) {
      probe.mtime = st.st_mtim.tv_sec;
      probe.mtime_nsec = st.st_mtim.tv_nsec;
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
    // A link whose target is gone still has a status here, whereas status() gives none for it.
    if (::lstat(name, &st) != 0) return std::nullopt;
    return status_of(st);
  }

  ReadStatus read(const char* name, std::string& buffer, size_t& length, size_t limit,
                  const FileIdentity* skip) override {
    // Set first, so that every result other than ReadStatus::read leaves a length of 0.
    length = 0;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // ENOTDIR means that a part of the path is a file, so the name cannot exist either. Other
    // errors, such as EACCES, count as unreadable.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::absent : ReadStatus::unreadable;
    ReadStatus status = read_open_file(fd, buffer, length, limit, skip);
    ::close(fd);
    return status;
  }

  bool passed_over(const char* name, const FileIdentity* skip) override {
    struct stat st;
    return ::stat(name, &st) == 0 && skipped(st, skip);
  }

  // The names include "." and "..". Each view points into readdir's entry and holds only during
  // the call, so the callback must copy what it keeps.
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    std::string path = folder.empty() ? std::string(".") : std::string(folder);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    while (const struct dirent* entry = ::readdir(dir)) each(entry->d_name);
    ::closedir(dir);
    return true;
  }

  bool executable(const char* name) override {
    struct stat st;
    // The regular file test is needed because X_OK on a folder means permission to search it.
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode) && ::access(name, X_OK) == 0;
  }

  bool remove(const char* name) override { return ::unlink(name) == 0; }

  bool remove_or_say(const char* name, int& error) override {
    if (::unlink(name) == 0) return true;
    error = errno;
    return false;
  }

  bool write_whole(const char* name, std::string_view text, int& error) override {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      return false;
    }
    errno = 0;
    bool written = write_fully(fd, text);
    // Saved before close can overwrite errno; a failing close is reported only if the writing went
    // well, so the first error wins. error is overwritten on success too, so callers go by the
    // result.
    error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    return written;
  }

  bool replace(const std::string& name, std::string_view text, int& error) override {
    // mkstemp fills in the six X's in place. Keeping the folder of name matters because rename
    // cannot cross file systems.
    std::string temporary = name + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      error = errno;
      return false;
    }
    // mkstemp makes the file for its owner alone; it gets the mode a new
    // file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    errno = 0;
    // With a umask of 022 the mode becomes 0644.
    bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_fully(fd, text);
    error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    // The rename comes after the close, so a close that reports lost bytes leaves the old file in
    // place. If name is a symbolic link, the link itself is replaced, not its target.
    if (written && ::rename(temporary.c_str(), name.c_str()) != 0) {
      written = false;
      error = errno;
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
  }

  std::unique_ptr<OutputFile> open_output(const char* name, int& error) override {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return std::make_unique<SystemFile>(fd);
  }

  std::unique_ptr<InputFile> open_input(const char* name, bool nonblocking, FileStatus& status) override {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
    if (fd < 0) return nullptr;
    struct stat st;
    // No SystemInput owns the descriptor yet, so this path has to close it. status is left
    // untouched on failure.
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return nullptr;
    }
    status = status_of(st);
    return std::make_unique<SystemInput>(fd);
  }

  AttributeStatus attribute(const char* name, const char* attribute, std::string& value) override {
    char bytes[attribute_limit];
    // A value longer than the buffer fails with ERANGE and is reported as failed, never cut short.
    // The count sets the length, so values may contain zero bytes.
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
    return ::setxattr(name, attribute, value.data(), value.size(), 0) == 0;
  }

  bool remove_attribute(const char* name, const char* attribute) override {
    return ::removexattr(name, attribute) == 0;
  }

  std::optional<Digest> digest(const char* name) override {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<Digest> made;
    // Folders, FIFOs and devices yield no digest.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) made = digest_of_descriptor(fd);
    ::close(fd);
    return made;
  }

  bool set_time(const char* name, long long nanoseconds) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    // Division rounds toward zero, but tv_nsec must not be negative: -1 gives 0 s and -1 ns, which
    // becomes -1 s and 999999999 ns.
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1000000000L;
      --times[1].tv_sec;
    }
    return ::utimensat(AT_FDCWD, name, times, 0) == 0;
  }

 private:
  static ReadStatus read_open_file(int fd, std::string& buffer, size_t& length, size_t limit,
                                   const FileIdentity* skip) {
    // Most files fit the buffer: then a read that leaves room in it has read
    // them whole, and the file's status is asked for only when the read fails
    // (a folder opens but does not read) or the text does not fit.
    constexpr size_t first_size = 64 * 1024;
    // The buffer only grows, so a caller that passes the same one for many files saves
    // allocations.
    if (buffer.size() < first_size) buffer.resize(first_size);
    size_t room = buffer.size() - 1;  // one byte stays free for a parser's NUL
    ssize_t n = read_some(fd, buffer.data(), room);
    struct stat st;
    if (n < 0) return ::fstat(fd, &st) == 0 && skipped(st, skip) ? ReadStatus::absent : ReadStatus::unreadable;
    size_t got = static_cast<size_t>(n);
    // A full buffer may mean there is more. For 70000 bytes and a fresh buffer, the first read
    // gets 65535, the buffer grows to 70001 and the loop fetches the other 4465. A file of exactly
    // 65535 bytes comes here too, but skips the loop.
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
        // The file was cut shorter after fstat; what was read so far is the text.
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
  // Made at the first call; the language guarantees that this happens once even when threads race
  // to it.
  static SystemDisk disk;
  return disk;
}

NamedFiles named_files(Disk& disk, const char* name) {
  NamedFiles files;
  std::optional<FileStatus> own = disk.link_status(name);
  if (!own) return files;
  files.first = own->identity;
  if (own->kind == FileKind::link) {
    // A link to nothing leaves second empty, just like a name that is no link.
    if (std::optional<FileStatus> target = disk.status(name)) files.second = target->identity;
  }
  return files;
}
