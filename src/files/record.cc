/*
 * Turns a BuildRecord into one line of text and back, and keeps that text in an attribute of the
 * object. write_record encodes and then stores; read_record fetches and then decodes. Decoding is
 * strict: text that departs from the format gives no record at all, not a half-filled one. No
 * state is kept here between calls; the Disk holds the text.
 */
#include "files/record.h"

#include <charconv>
#include <vector>

namespace {

constexpr std::string_view record_head = "txmake ";
constexpr std::string_view record_version = "1";

}  // namespace

std::string encode_record(const BuildRecord& record) {
  std::string text(record_head);
  text.append(record_version);
  char hex[17];
  // The highest four bits come first: the shift goes from 60 down to 0, so leading zeros are kept
  // and the width is fixed at 16. No terminating null is written, hence the append by length.
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(record.command >> (60 - 4 * i)) & 0xf];
  text.push_back(' ');
  text.append(hex, 16);
  for (long long n : {record.source_time, record.source_size, record.object_time, record.object_size,
                      record.run_microseconds}) {
    text.push_back(' ');
    text.append(std::to_string(n));
  }
  return text;
}

std::optional<BuildRecord> decode_record(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  // Stops at nine fields, one more than a record has: enough to tell that there are too many. A
  // blank at the end, or two in a row, makes an empty field, which counts too.
  while (at <= text.size() && fields.size() < 9) {
    size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    fields.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  if (fields.size() != 8 || at <= text.size()) return std::nullopt;
  if (fields[0] != "txmake" || fields[1] != record_version || fields[2].size() != 16) return std::nullopt;
  BuildRecord record;
  auto number = [](std::string_view field, auto& out, int base) {
    if (field.empty() || (base == 16 && field[0] == '-') || field[0] == '+') return false;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out, base);
    // The whole field must be used up: "5\n" stops before its end and fails, as does a number too
    // large for its type.
    return error == std::errc() && end == field.data() + field.size();
  };
  if (!number(fields[2], record.command, 16)) return std::nullopt;
  long long* numbers[] = {&record.source_time, &record.source_size, &record.object_time, &record.object_size,
                          &record.run_microseconds};
  for (int i = 0; i < 5; ++i) {
    if (!number(fields[3 + i], *numbers[i], 10)) return std::nullopt;
  }
  // Times may be negative, before the epoch; sizes and durations may not.
  if (record.source_size < 0 || record.object_size < 0 || record.run_microseconds < 0) return std::nullopt;
  return record;
}

std::optional<BuildRecord> read_record(Disk& disk, const char* object) {
  std::string text;
  if (disk.attribute(object, record_attribute, text) != AttributeStatus::read) return std::nullopt;
  return decode_record(text);
}

bool write_record(Disk& disk, const char* object, const BuildRecord& record) {
  return disk.set_attribute(object, record_attribute, encode_record(record));
}

void clear_record(Disk& disk, const char* object) { disk.remove_attribute(object, record_attribute); }
