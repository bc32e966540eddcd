/*
 * Keeps a list of files on disk that a forked process can still read after its parent has died.
 * Each note is appended as one record, and its offset is the handle by which it is later marked
 * dead. The descriptor has to exist before the fork so that both processes share the file. One
 * mutex covers the writing side; the reader at the end takes no lock and walks the records from
 * offset 0.
 */
#include "process/in_flight.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/tool_groups.h"

namespace {

// A note: its head, then the name and a NUL. live is cleared in place when
// the note is dropped.
struct NoteHead {
  // Must stay the first member: dropping a note writes a single zero byte at the note's own
  // offset.
  uint8_t live;
  uint8_t exists;
  uint8_t unused[2];
  uint32_t length;  // of the name
  uint64_t dev, ino;
  int64_t mtime_ns, size;
};

std::mutex notes_lock;
int notes_fd = -1;
bool notes_tried = false;
off_t notes_end = 0;   // where the next note goes
long live_notes = 0;

int make_notes_file() {
  const char* folder = std::getenv("TMPDIR");
  std::string dir = folder && *folder ? folder : "/tmp";
#ifdef O_TMPFILE
  // Where the file system does not support this flag, the open fails and the named file below is
  // used instead.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/txmake-notes-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool write_all_at(int fd, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

int in_flight_notes() {
  std::lock_guard<std::mutex> lock(notes_lock);
  if (!notes_tried) {
    notes_tried = true;
    notes_fd = make_notes_file();
  }
  return notes_fd;
}

long long note_in_flight(std::string_view name, const FileBefore& before) {
  // Comes before the lock, because start_guard_once calls in_flight_notes, which takes this same
  // mutex, and a std::mutex cannot be locked twice by one thread.
  prepare_tool_groups();
  std::lock_guard<std::mutex> lock(notes_lock);
  if (notes_fd < 0) return -1;
  // Notes are only appended, so that the guard reads them in step; once
  // none is live and they have grown, they start again in an empty file.
  if (live_notes == 0 && notes_end > (1 << 20) && ::ftruncate(notes_fd, 0) == 0) notes_end = 0;
  NoteHead head{};
  head.live = 1;
  head.exists = before.exists;
  head.length = static_cast<uint32_t>(name.size());
  head.dev = before.dev;
  head.ino = before.ino;
  head.mtime_ns = before.mtime_ns;
  head.size = before.size;
  // The zero fill supplies the closing NUL. With a 40-byte head, "a.o" takes 40 + 3 + 1 = 44
  // bytes, so a note at 0 puts the next at 44.
  std::string note(sizeof head + name.size() + 1, '\0');
  std::memcpy(note.data(), &head, sizeof head);
  std::memcpy(note.data() + sizeof head, name.data(), name.size());
  off_t at = notes_end;
  // On failure notes_end stays put, so the next note is written over the partial one.
  if (!write_all_at(notes_fd, note.data(), note.size(), at)) return -1;
  notes_end += static_cast<off_t>(note.size());
  ++live_notes;
  return at;
}

void drop_in_flight(long long note) {
  if (note < 0) return;
  std::lock_guard<std::mutex> lock(notes_lock);
  const char dead = 0;
  write_all_at(notes_fd, &dead, 1, static_cast<off_t>(note));
  --live_notes;
}

void delete_changed_in_flight(int notes) {
  struct stat st;
  if (notes < 0 || ::fstat(notes, &st) != 0 || st.st_size <= 0) return;
  size_t size = static_cast<size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, notes, 0);
  if (mapped == MAP_FAILED) return;
  const char* bytes = static_cast<const char*>(mapped);
  size_t at = 0;
  while (at + sizeof(NoteHead) <= size) {
    NoteHead head;
    // Copied out because a note can start at an offset that is not aligned for its 64-bit fields,
    // such as 44.
    std::memcpy(&head, bytes + at, sizeof head);
    size_t end = at + sizeof head + head.length + 1;
    // A note cut short ends the walk, since nothing after it can be located.
    if (end > size || bytes[end - 1] != '\0') break;
    const char* name = bytes + at + sizeof head;
    if (head.live == 1) {
      struct stat now;
      if (::stat(name, &now) == 0 && !S_ISDIR(now.st_mode)) {
        int64_t mtime_ns = static_cast<int64_t>(now.st_mtim.tv_sec) * 1000000000LL + now.st_mtim.tv_nsec;
        // With exists false this is false at once, so a file that appeared since the note is
        // deleted.
        bool same = head.exists && head.dev == now.st_dev && head.ino == now.st_ino && head.mtime_ns == mtime_ns &&
                    head.size == now.st_size;
        if (!same) ::unlink(name);
      }
    }
    at = end;
  }
  ::munmap(mapped, size);
}
