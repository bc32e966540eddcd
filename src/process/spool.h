#pragma once

#include <string>
#include <string_view>
#include <utility>

// Output of one tool run, kept until the run ends. The first part stays in
// memory; beyond it the bytes go to an unlinked temporary file, so a tool
// that prints without end costs disk, not memory.
struct Spool {
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  Spool(Spool&& other) noexcept { *this = std::move(other); }
  Spool& operator=(Spool&& other) noexcept;
  ~Spool();

  std::string memory;
  int file = -1;       // the unlinked file with what did not fit, or -1
  size_t in_file = 0;  // bytes written to file
  bool failed = false; // bytes were lost: the file could not be made or written
  bool not_made = false; // ... because it could not be made
  int error = 0;         // errno of the failure
  size_t size() const { return memory.size() + in_file; }
  bool empty() const { return size() == 0; }
  bool ends_with_line_feed() const;
  char last_file_byte = 0;
};

// How much a spool keeps in memory before it moves to a file.
constexpr size_t spool_memory_limit = 256 * 1024;

void spool_append(Spool& spool, std::string_view bytes);

// Reads up to most bytes from offset on into buffer, in place of what it
// held; gives how many (0 at the end, or when the file cannot be read).
size_t spool_read(const Spool& spool, size_t offset, std::string& buffer, size_t most);

// Where the temporary files go: TMPDIR, or /tmp when it is unset or empty.
std::string spool_folder();

// Why bytes of a failed spool were lost: "no file could be made for it in
// /nonexistent (TMPDIR): No such file or directory".
std::string spool_failure(const Spool& spool);

// The whole content in one string (tests, and small outputs).
std::string spool_text(const Spool& spool);

// The same bytes, for a second reader: the memory part copied, the file
// shared (it is only ever read at an offset).
Spool spool_copy(const Spool& spool);
