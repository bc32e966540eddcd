/*
 * Turns build records into text and back, and keeps that text in an object's extended attributes.
 * write_record stores a record with contents twice, whole and as a short form whose fingerprint
 * ties the two together. Reading starts at the short attribute: read_record_text picks the decoder
 * by the text's head, and read_whole_record accepts the long text only if it reduces to the same
 * short form. The decoders are strict, so a malformed field gives no record instead of a partial
 * one. The hash functions near the end supply the command and source name values that records
 * hold.
 */
#include "files/record.h"

#include <array>
#include <charconv>
#include <ctime>
#include <vector>

#include "files/names.h"

namespace {

// Goes from the top four bits down and keeps leading zeros, so the width is 16 for every value: 42
// becomes 000000000000002a. Both decoders count on that width.
void append_hex(std::string& text, uint64_t value) {
  char hex[16];
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xf];
  text.append(hex, 16);
}

// Succeeds only when from_chars consumes the whole field and the value fits, so "5\n" and
// 99999999999999999999 both fail. Base 16 demands exactly 16 digits, which fill 64 bits without
// overflow. With trailing characters out has already been set, so callers must go by the result.
template <typename Number>
bool number(std::string_view field, Number& out, int base) {
  if (field.empty() || (base == 16 && (field[0] == '-' || field.size() != 16)) || field[0] == '+') return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out, base);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

// The flags set the number of fields: 8 for the plain form, 10 when full, 16 when full with
// contents. decode_record tells the forms apart by that count alone. A pending record loses its
// other values here.
std::string encode_record(const BuildRecord& record) {
  std::string text = "txmake 1";
  if (!record.finished) return text + " pending";
  text.push_back(' ');
  append_hex(text, record.command);
  for (long long n : {record.source_time, record.source_size, record.object_time, record.object_size,
                      record.run_microseconds}) {
    text.push_back(' ');
    text.append(std::to_string(n));
  }
  if (record.full) {
    text.push_back(' ');
    text.append(std::to_string(record.start));
    text.push_back(' ');
    append_hex(text, record.source_name);
  }
  if (record.full && record.contents) {
    text.push_back(' ');
    text.append(std::to_string(record.source_change));
    for (const FileIdentity& identity : {record.source_identity, record.object_identity}) {
      text.push_back(' ');
      text.append(std::to_string(static_cast<unsigned long long>(identity.dev)));
      text.push_back(':');
      text.append(std::to_string(static_cast<unsigned long long>(identity.ino)));
    }
    // A missing digest still takes its place as "-", which keeps the count at 16.
    for (const std::optional<Digest>* digest : {&record.source_digest, &record.object_digest, &record.prerequisites_digest}) {
      text.push_back(' ');
      text.append(*digest ? digest_text(**digest) : "-");
    }
  }
  return text;
}

// full is set because decode_record sets it for the pending text too; without it the two would not
// compare equal.
BuildRecord pending_record() {
  BuildRecord record;
  record.full = true;
  record.finished = false;
  return record;
}

std::optional<BuildRecord> decode_record(std::string_view text) {
  // Read on every no-op for every object: no allocation.
  struct Fields {
    std::array<std::string_view, 17> each;
    size_t count = 0;
    size_t size() const { return count; }
    std::string_view operator[](size_t i) const { return each[i]; }
  } fields;
  size_t at = 0;
  // A blank at the end leaves at equal to text.size(), so one more, empty field is taken. Doubled
  // blanks also make an empty field, and the checks below then refuse the text.
  while (at <= text.size() && fields.count < fields.each.size()) {
    size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    fields.each[fields.count++] = text.substr(at, blank - at);
    at = blank + 1;
  }
  // at still inside the text means that the array filled up before the end: too many fields.
  if (at <= text.size() || fields.size() < 3 || fields[0] != "txmake" || fields[1] != "1") return std::nullopt;
  BuildRecord record;
  if (fields.size() == 3 && fields[2] == "pending") {
    record.full = true;
    record.finished = false;
    return record;
  }
  if (fields.size() != 8 && fields.size() != 10 && fields.size() != 16) return std::nullopt;
  if (!number(fields[2], record.command, 16)) return std::nullopt;
  // The order must be that of the loop in encode_record, as nothing in the text names a field.
  long long* numbers[] = {&record.source_time, &record.source_size, &record.object_time, &record.object_size,
                          &record.run_microseconds};
  for (int i = 0; i < 5; ++i) {
    if (!number(fields[3 + i], *numbers[i], 10)) return std::nullopt;
  }
  if (fields.size() >= 10) {
    record.full = true;
    if (!number(fields[8], record.start, 10) || !number(fields[9], record.source_name, 16)) return std::nullopt;
  }
  if (fields.size() == 16) {
    record.contents = true;
    if (!number(fields[10], record.source_change, 10)) return std::nullopt;
    FileIdentity* identities[] = {&record.source_identity, &record.object_identity};
    for (int i = 0; i < 2; ++i) {
      std::string_view field = fields[11 + i];
      size_t colon = field.find(':');
      unsigned long long dev = 0, ino = 0;
      if (colon == std::string_view::npos || !number(field.substr(0, colon), dev, 10) ||
          !number(field.substr(colon + 1), ino, 10)) {
        return std::nullopt;
      }
      *identities[i] = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    }
    std::optional<Digest>* digests[] = {&record.source_digest, &record.object_digest, &record.prerequisites_digest};
    for (int i = 0; i < 3; ++i) {
      std::string_view field = fields[13 + i];
      if (field == "-") continue;
      *digests[i] = parse_digest(field);
      if (!*digests[i]) return std::nullopt;
    }
  }
  // Times may be negative, for files dated before the epoch; sizes and durations may not.
  if (record.source_size < 0 || record.object_size < 0 || record.run_microseconds < 0) return std::nullopt;
  return record;
}

// Each value is widened to 64 bits, so the array has no padding and the digest covers only field
// values. Changing the order or the set of fields changes every fingerprint: short forms already
// stored would no longer match their whole records, and those objects would read as having none.
uint64_t record_fingerprint(const RecordedFiles& files) {
  uint64_t fields[] = {files.command,
                       files.source_name,
                       static_cast<uint64_t>(files.source_time),
                       static_cast<uint64_t>(files.source_size),
                       static_cast<uint64_t>(files.source_change),
                       static_cast<uint64_t>(files.object_time),
                       static_cast<uint64_t>(files.object_size),
                       static_cast<uint64_t>(files.source_identity.dev),
                       static_cast<uint64_t>(files.source_identity.ino),
                       static_cast<uint64_t>(files.object_identity.dev),
                       static_cast<uint64_t>(files.object_identity.ino)};
  return digest_of(std::string_view(reinterpret_cast<const char*>(fields), sizeof fields)).low;
}

ShortRecord short_record(const BuildRecord& record) {
  ShortRecord made;
  // Filled by position: two swapped times or sizes would still compile, but the fingerprint would
  // no longer match one made from the files.
  made.fingerprint = record_fingerprint({record.command, record.source_name, record.source_time, record.source_size,
                                         record.source_change, record.object_time, record.object_size,
                                         record.source_identity, record.object_identity});
  made.start = record.start;
  made.run_microseconds = record.run_microseconds;
  made.source_digest = record.source_digest.has_value();
  made.object_digest = record.object_digest.has_value();
  made.prerequisites_digest = record.prerequisites_digest.has_value();
  return made;
}

std::string encode_short_record(const ShortRecord& record) {
  std::string text = "txmake 1 q ";
  append_hex(text, record.fingerprint);
  for (long long n : {record.start, record.run_microseconds}) {
    text.push_back(' ');
    text.append(std::to_string(n));
  }
  for (bool has : {record.source_digest, record.object_digest, record.prerequisites_digest}) {
    text.append(has ? " d" : " -");
  }
  return text;
}

std::optional<ShortRecord> decode_short_record(std::string_view text) {
  // Read on every run for every object: one walk along the text.
  constexpr std::string_view head = "txmake 1 q ";
  // The length check lets the loop below read 16 characters without looking for the end.
  if (!text.starts_with(head) || text.size() < head.size() + 16) return std::nullopt;
  const char* at = text.data() + head.size();
  const char* end = text.data() + text.size();
  ShortRecord record;
  for (int i = 0; i < 16; ++i, ++at) {
    char c = *at;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    record.fingerprint = record.fingerprint << 4 | digit;
  }
  for (long long* n : {&record.start, &record.run_microseconds}) {
    if (at == end || *at != ' ') return std::nullopt;
    ++at;
    auto [next, error] = std::from_chars(at, end, *n, 10);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  // Exactly the three flags must remain, " d d -" being 6 characters. This also keeps the reads of
  // at[0] and at[1] below inside the text.
  if (record.run_microseconds < 0 || end - at != 6) return std::nullopt;
  bool* flags[] = {&record.source_digest, &record.object_digest, &record.prerequisites_digest};
  for (int i = 0; i < 3; ++i, at += 2) {
    if (at[0] != ' ' || (at[1] != 'd' && at[1] != '-')) return std::nullopt;
    *flags[i] = at[1] == 'd';
  }
  return record;
}

RecordText read_record_text(Disk& disk, const char* object) {
  thread_local std::string text;  // its room kept from one object to the next
  RecordText read;
  if (disk.attribute(object, record_attribute, text) != AttributeStatus::read) return read;
  // The head decides alone: a damaged short form is not tried as a whole record, and both members
  // stay empty.
  if (text.starts_with("txmake 1 q ")) {
    read.short_form = decode_short_record(text);
  } else {
    read.record = decode_record(text);
  }
  return read;
}

std::optional<BuildRecord> read_whole_record(Disk& disk, const char* object, const ShortRecord& short_form) {
  std::string text;
  if (disk.attribute(object, whole_record_attribute, text) != AttributeStatus::read) return std::nullopt;
  std::optional<BuildRecord> record = decode_record(text);
  // The short form is computed anew from the whole record and compared, so a whole record left by
  // another write is not taken for this one.
  if (!record || !record->finished || !record->contents || short_record(*record) != short_form) return std::nullopt;
  return record;
}

std::optional<BuildRecord> read_record(Disk& disk, const char* object) {
  RecordText read = read_record_text(disk, object);
  if (read.short_form) return read_whole_record(disk, object, *read.short_form);
  return read.record;
}

// If the process stops between the two writes, user.txmake still holds its former text: a pending
// note stays pending, and an old short form does not match a differing new whole record.
bool write_record(Disk& disk, const char* object, const BuildRecord& record) {
  std::string whole = encode_record(record);
  if (record.finished && record.contents) {
    // The whole record first: a short form is never without its own.
    if (disk.set_attribute(object, whole_record_attribute, whole)) {
      return disk.set_attribute(object, record_attribute, encode_short_record(short_record(record)));
    }
  }
  // Reached by records without contents, and by those whose whole attribute could not be written.
  // An older user.txmake.full may stay behind, but it is not consulted unless user.txmake holds a
  // short form.
  return disk.set_attribute(object, record_attribute, whole);
}

// user.txmake goes first, since reading starts there; a whole record left alone is not found by
// read_record.
void clear_record(Disk& disk, const char* object) {
  disk.remove_attribute(object, record_attribute);
  disk.remove_attribute(object, whole_record_attribute);
}

uint64_t source_name_hash(std::string_view source) { return command_hash_of(CommandHash(), source); }

// head is a copy, so a caller can hash the common part of a command once and use it for many
// sources.
uint64_t command_hash_of(CommandHash head, std::string_view source) {
  if (plainly_normal(source)) return head.add(source).value;
  return head.add(normal_name(source)).value;
}

// Must give the same values as command_hash_of and source_name_hash, so the loop repeats the steps
// of CommandHash::add, and a change there has to be made here too.
RecordHashes record_hashes_of(CommandHash head, std::string_view source) {
  std::string normal;
  if (!plainly_normal(source)) {
    // source becomes a view into normal, which is declared outside the block so that it outlives
    // the loop.
    normal = normal_name(source);
    source = normal;
  }
  // Two chains side by side: each waits on its own multiplications only.
  CommandHash name;
  for (unsigned char c : source) {
    head.value = (head.value ^ c) * 1099511628211ULL;
    name.value = (name.value ^ c) * 1099511628211ULL;
  }
  return {head.value, name.value};
}

long long record_clock_now() {
  struct timespec now;
#ifdef CLOCK_REALTIME_COARSE
  // On Linux the coarse clock can lag the precise one by a tick. A start taken from the precise
  // clock could therefore be later than the date of a file written just after it.
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) return time_ns(now.tv_sec, now.tv_nsec);
#endif
  clock_gettime(CLOCK_REALTIME, &now);
  return time_ns(now.tv_sec, now.tv_nsec);
}
