#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/disk.h"

// The build record: what txmake notes on an object after a run that made it,
// in the object's extended attribute user.txmake, so that a later run can
// tell whether the object is still what that run made, from the source it
// read, by the command it ran. It is text, "txmake 1 " and then
//   the command's hash (16 hex digits), the source's time (nanoseconds since
//   the epoch) and size, the object's time and size, and the run's duration
//   (microseconds),
// separated by single blanks. A record of another format (another first
// word, a version other than 1, a field missing or extra) is no record.
inline constexpr char record_attribute[] = "user.txmake";

struct BuildRecord {
  uint64_t command = 0;
  long long source_time = 0, source_size = 0;
  long long object_time = 0, object_size = 0;
  long long run_microseconds = 0;
  bool operator==(const BuildRecord&) const = default;
};

std::string encode_record(const BuildRecord& record);
std::optional<BuildRecord> decode_record(std::string_view text);

// The object's record; none when it has none, the file system keeps no user
// attributes, or it cannot be read or decoded.
std::optional<BuildRecord> read_record(Disk& disk, const char* object);
// False when it could not be written; nothing else happens then.
bool write_record(Disk& disk, const char* object, const BuildRecord& record);
void clear_record(Disk& disk, const char* object);

// A file's time as one number of nanoseconds.
inline long long time_ns(time_t seconds, long nanoseconds) {
  return static_cast<long long>(seconds) * 1000000000LL + nanoseconds;
}

// The hash of a command line (64-bit FNV-1a), fed in pieces: a command's hash
// is the same however it is cut.
struct CommandHash {
  uint64_t value = 14695981039346656037ULL;
  CommandHash& add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      value ^= c;
      value *= 1099511628211ULL;
    }
    return *this;
  }
};
