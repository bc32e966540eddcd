#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deps/depfile.h"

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
  FileIdentity identity;  // valid with mtime
};
SourceProbe probe_source(const char* name);

// Seconds by which the file named object is newer than source_mtime, 0 when
// its status cannot be had.
long long object_newer_by(const std::string& object, time_t source_mtime);

// What a phase has learnt of dependency files. Kept for one phase, so that
// each prerequisite is stat'ed once however many sources name it, and the
// buffers are allocated once.
struct DependencyCache {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // The modification time of each prerequisite looked at; empty when its
  // status cannot be had.
  std::unordered_map<std::string, std::optional<time_t>, Hash, std::equal_to<>> prerequisites;
  // The names in each folder (spelt as up to the last '/' of the dependency
  // file's name) that a dependency file may have: one listing of a folder
  // tells of all its sources, where a failed open for each would cost more.
  // Empty when the folder cannot be listed: then each file is opened.
  struct Folder {
    bool listed = false;
    std::unordered_set<std::string, Hash, std::equal_to<>> depfiles;
  };
  std::unordered_map<std::string, Folder, Hash, std::equal_to<>> folders;
  // The folder looked up last: sources mostly come folder by folder.
  std::string last_folder_name;
  const Folder* last_folder = nullptr;
  Depfile depfile;
  std::vector<std::string_view> names;
  std::string depfile_name;
};

// Forgets what an earlier phase learnt.
void begin_phase(DependencyCache& cache);

// Whether an existing source is rebuilt: always with force, otherwise when
// its object (named into object) is missing or not at least one second newer
// than the source, or else when its dependency file (suffix d) says so:
// it cannot be read or parsed, or is empty, or a prerequisite that counts
// for the object is missing or not at least one second older than the
// object. No dependency file, or one that is not a regular file or is the
// source itself, adds nothing.
bool needs_rebuild(std::string_view source, const SourceProbe& probe, bool force, std::string& object,
                   DependencyCache& cache);

// Deletes the source's error file (suffix err) if it is empty.
void delete_empty_error_file(std::string_view source);
