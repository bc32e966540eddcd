#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The name of a file derived from a source: the source cut right after its
// first '.' (or with a '.' appended when it has none), then the suffix.
// main.c gives main.o; src.old/main.c gives src.o.
std::string derived_name(std::string_view source, std::string_view suffix);
void derived_name_into(std::string& name, std::string_view source, std::string_view suffix);

// True if the file can be opened for reading.
bool source_exists(const char* name);

// Seconds by which the derived file for suffix is newer than source; 0 when
// either status cannot be had. A source is rebuilt when this is 0 or less.
long long newer_by(std::string_view source, char suffix);

// Opens source for reading and takes its modification time from the open
// file: the existence test and the source's half of newer_by in one open.
// mtime is empty when the file opened but its status could not be had.
struct SourceProbe {
  bool exists = false;
  std::optional<time_t> mtime;
};
SourceProbe probe_source(const char* name);

// Seconds by which the file named object is newer than source_mtime, 0 when
// its status cannot be had.
long long object_newer_by(const std::string& object, time_t source_mtime);

// Deletes the source's error file (suffix err) if it is empty.
void check_error_file(std::string_view source);
