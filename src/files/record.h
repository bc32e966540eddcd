#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/digest.h"
#include "files/disk.h"

// The build record: what txmake notes on an object, in the object's
// extended attribute user.txmake, so that a later run can tell whether the
// object is still what a finished run made, from the source it read, by the
// command it ran. It is text, fields separated by single blanks: "txmake 1",
// the command's hash (16 hex digits), the source's time (nanoseconds since
// the epoch) and size as probed before the run, the object's time and size
// after it, the run's duration (microseconds), the time the run started
// (nanoseconds, by the clock that dates files) and the hash of the source's
// name (16 hex digits); then what the contents are: the source's status
// change time (nanoseconds), the source's and the object's identity (device
// and inode, "dev:ino"), and three digests (files/digest.h, 32 hex digits,
// or "-" for none): of the source as the run read it, of the object it
// wrote, and of the prerequisites of the dependency file as the run found
// them (one digest over their names and digests, in the file's order).
// "txmake 1 pending" says that the object's run started and has not
// succeeded (it failed, was interrupted or killed, or still goes on).
// A record of an earlier form, which ends after the duration or after the
// source's name, is still read and judged by its own rules. Anything else (another first word or
// version, a field missing or extra) is no record.
// A record with the contents is kept in two parts, so that what every run
// reads stays small enough for the file system to keep beside the object's
// status (ext4 keeps a value of up to about 60 bytes in the inode; a longer
// one costs a block's read): the whole record, in the form above, goes into
// user.txmake.full, and user.txmake holds its short form, "txmake 1 q", a
// fingerprint (16 hex digits) of every field that a run compares with the
// files as they are now, the run's start, its duration and, for each of
// the three digests, "d" when the record has it or "-". A short form whose
// fingerprint matches decides without the whole record; where anything
// moved, the whole one is read, and it must be the short form's own.
inline constexpr char record_attribute[] = "user.txmake";
inline constexpr char whole_record_attribute[] = "user.txmake.full";

struct BuildRecord {
  uint64_t command = 0;
  long long source_time = 0, source_size = 0;
  long long object_time = 0, object_size = 0;
  long long run_microseconds = 0;
  // Not in a record of the earlier form:
  bool full = false;
  long long start = 0;
  uint64_t source_name = 0;  // source_name_hash
  bool finished = true;      // false: "pending"
  // With the contents (contents true):
  bool contents = false;
  long long source_change = 0;
  FileIdentity source_identity = {}, object_identity = {};
  std::optional<Digest> source_digest = {}, object_digest = {}, prerequisites_digest = {};
  bool operator==(const BuildRecord&) const = default;
};

std::string encode_record(const BuildRecord& record);
std::optional<BuildRecord> decode_record(std::string_view text);

// The short form of a record with the contents.
struct ShortRecord {
  uint64_t fingerprint = 0;
  long long start = 0;
  long long run_microseconds = 0;
  bool source_digest = false, object_digest = false, prerequisites_digest = false;
  bool operator==(const ShortRecord&) const = default;
};

// The fingerprint of what a run compares: the command's and the source's
// name's hashes, the source's time, size, status change time and identity,
// the object's time, size and identity.
struct RecordedFiles {
  uint64_t command = 0, source_name = 0;
  long long source_time = 0, source_size = 0, source_change = 0;
  long long object_time = 0, object_size = 0;
  FileIdentity source_identity = {}, object_identity = {};
};
uint64_t record_fingerprint(const RecordedFiles& files);
ShortRecord short_record(const BuildRecord& record);  // of a record with the contents
std::string encode_short_record(const ShortRecord& record);
std::optional<ShortRecord> decode_short_record(std::string_view text);

// The record that an object carries while its run has not succeeded.
BuildRecord pending_record();

// The object's record; none when it has none, the file system keeps no user
// attributes, or it cannot be read or decoded.
// A short form is read with its whole record, which must be its own.
std::optional<BuildRecord> read_record(Disk& disk, const char* object);
// What user.txmake holds: a record, or the short form of one (then record
// is empty and the whole one is had by read_whole_record).
struct RecordText {
  std::optional<BuildRecord> record;
  std::optional<ShortRecord> short_form;
};
RecordText read_record_text(Disk& disk, const char* object);
std::optional<BuildRecord> read_whole_record(Disk& disk, const char* object, const ShortRecord& short_form);
// False when it could not be written; nothing else happens then.
bool write_record(Disk& disk, const char* object, const BuildRecord& record);
void clear_record(Disk& disk, const char* object);

// A file's time as one number of nanoseconds.
inline long long time_ns(time_t seconds, long nanoseconds) {
  return static_cast<long long>(seconds) * 1000000000LL + nanoseconds;
}

// The time now, nanoseconds, by the clock that dates files (the coarse
// real-time clock): a file written after it is never dated before it.
long long record_clock_now();

// The hash of a command line (64-bit FNV-1a), fed in pieces: a command's hash
// is the same however it is cut. A record holds the hash of the command with
// the source's name made normal (files/names.h), so that src//x.c and
// src/x.c, one file, are not two commands.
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

// The hash of a source's name made normal: ./a.c and a.c are one name. A
// record thus tells its own source from another entry that makes the same
// object.
uint64_t source_name_hash(std::string_view source);

// The hash of a command: head (the tool and its options, as hashed so far),
// then the source's name made normal.
uint64_t command_hash_of(CommandHash head, std::string_view source);

// Both at once, in one pass over the source's name (every run does this
// for every object with a record).
struct RecordHashes {
  uint64_t command = 0, source_name = 0;
};
RecordHashes record_hashes_of(CommandHash head, std::string_view source);

// Whether a file's time now is the time a record holds of it: the same to
// the nanosecond, or the record's time cut to its second where the file's
// time has no nanoseconds (a copy to a file system that keeps whole seconds).
inline bool same_time(long long recorded, long long now) {
  if (recorded == now) return true;
  return now % 1000000000LL == 0 && recorded >= 0 && recorded - recorded % 1000000000LL == now;
}

// Whether a file with this time was surely written before a run that
// started at start: its time is earlier to the nanosecond; a time with no
// nanoseconds (a file system of whole seconds, where the file may have been
// written at any moment of that second) must be of an earlier second.
inline bool written_before(long long time, long long start) {
  constexpr long long second = 1000000000LL;
  if (time % second != 0) return time < start;
  long long start_second = start >= 0 ? start - start % second : start - (second + start % second) % second;
  return time < start_second;
}
