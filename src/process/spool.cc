/*
 * Keeps a byte stream in two parts: a start in memory, then the rest in an unlinked temporary
 * file. spool_append fills them in that order, and spool_read treats them as one range of offsets,
 * on which spool_text builds. Each Spool owns its descriptor; spool_copy duplicates it.
 */
#include "process/spool.h"

#include "process/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int make_unlinked_file() {
  std::string dir = spool_folder();
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Reached when the folder's file system cannot make nameless files. The name is removed at once,
  // so the space is freed when the last descriptor closes.
  std::string name = dir + "/txmake-output-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}


}  // namespace

Spool& Spool::operator=(Spool&& other) noexcept {
  if (this == &other) return *this;
  if (file >= 0) ::close(file);
  memory = std::move(other.memory);
  file = std::exchange(other.file, -1);
  in_file = std::exchange(other.in_file, 0);
  failed = std::exchange(other.failed, false);
  not_made = std::exchange(other.not_made, false);
  error = std::exchange(other.error, 0);
  last_file_byte = other.last_file_byte;
  // A moved-from string has unspecified content; clearing it leaves other truly empty.
  other.memory.clear();
  return *this;
}

Spool::~Spool() {
  if (file >= 0) ::close(file);
}

bool Spool::ends_with_line_feed() const {
  if (in_file > 0) return last_file_byte == '\n';
  return !memory.empty() && memory.back() == '\n';
}

void spool_append(Spool& spool, std::string_view bytes) {
  if (bytes.empty()) return;
  // Once a file exists, even a piece that would fit in memory goes there, or the order would
  // break. With 262,000 bytes held, a piece of 200 passes the limit of 262,144 and goes to the
  // file whole.
  if (spool.file < 0 && spool.memory.size() + bytes.size() <= spool_memory_limit) {
    spool.memory.append(bytes);
    return;
  }
  if (spool.failed) return;
  if (spool.file < 0) {
    errno = 0;
    spool.file = make_unlinked_file();
    if (spool.file < 0) {
      spool.failed = spool.not_made = true;
      spool.error = errno;
      return;
    }
  }
  errno = 0;
  if (!write_all(spool.file, bytes)) {
    // Part of the piece may be in the file, but in_file leaves it out and later appends stop at
    // failed.
    spool.failed = true;
    spool.error = errno;
    return;
  }
  spool.in_file += bytes.size();
  spool.last_file_byte = bytes.back();
}

std::string spool_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::string spool_failure(const Spool& spool) {
  const char* folder = std::getenv("TMPDIR");
  std::string where = spool_folder() + (folder && *folder ? " (TMPDIR)" : "");
  std::string why = spool.error != 0 ? std::strerror(spool.error) : "write failed";
  if (spool.not_made) return "no file could be made for it in " + where + ": " + why;
  return "its file in " + where + " could not be written: " + why;
}

// A piece never spans both parts, so a short count is not the end; only 0 is. With 262,000 bytes
// in memory, asking for 100 at 261,990 gives 10, and the next read starts at file offset 0.
size_t spool_read(const Spool& spool, size_t offset, std::string& buffer, size_t most) {
  buffer.clear();
  if (offset < spool.memory.size()) {
    size_t n = std::min(most, spool.memory.size() - offset);
    buffer.assign(spool.memory, offset, n);
    return n;
  }
  size_t at = offset - spool.memory.size();
  if (spool.file < 0 || at >= spool.in_file) return 0;
  buffer.resize(std::min(most, spool.in_file - at));
  ssize_t n;
  do {
    // pread leaves the file position alone, which appends rely on and duplicated descriptors
    // share.
    n = ::pread(spool.file, buffer.data(), buffer.size(), static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer.size();
}

std::string spool_text(const Spool& spool) {
  std::string all, piece;
  for (size_t at = 0; spool_read(spool, at, piece, 1 << 20) > 0; at += piece.size()) all.append(piece);
  return all;
}

Spool spool_copy(const Spool& spool) {
  Spool copy;
  copy.memory = spool.memory;
  copy.in_file = spool.in_file;
  copy.failed = spool.failed;
  copy.last_file_byte = spool.last_file_byte;
  if (spool.file >= 0) {
    copy.file = ::fcntl(spool.file, F_DUPFD_CLOEXEC, 0);
    if (copy.file < 0) {
      // No descriptor to spare: the bytes themselves, in memory.
      copy.memory = spool_text(spool);
      // The file's bytes are now in memory, so counting them here too would double size().
      copy.in_file = 0;
    }
  }
  return copy;
}
