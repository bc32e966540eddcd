#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// True if the file can be opened for reading and is not a folder.
bool source_exists(const char* name);

// Seconds by which the derived file for suffix is newer than source; 0 when
// either status cannot be had. A source is rebuilt when this is 0 or less.
long long newer_by(std::string_view source, char suffix);

// Opens source for reading and takes its modification time from the open
// file: the existence test and the source's half of newer_by in one open.
// A folder does not exist as a source. mtime is empty when the file opened
// but its status could not be had.
struct SourceProbe {
  bool exists = false;
  std::optional<time_t> mtime;
};
SourceProbe probe_source(const char* name);

// Seconds by which the file named object is newer than source_mtime, 0 when
// its status cannot be had.
long long object_newer_by(const std::string& object, time_t source_mtime);

// Whether an existing source is rebuilt: always with force, otherwise when
// its object (named into object) is missing or not at least one second newer
// than the source.
bool needs_rebuild(std::string_view source, const SourceProbe& probe, bool force, std::string& object);

// Deletes the source's error file (suffix err) if it is empty.
void delete_empty_error_file(std::string_view source);
