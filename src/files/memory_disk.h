#pragma once

#include <map>
#include <mutex>
#include <string>

#include "files/disk.h"

// A disk held in memory, for tests: files with their text, times to the
// nanosecond, identities, folders, symbolic links and attributes, with no
// real file and no clock. Names are kept normal (files/names.h). Thread-safe.
class MemoryDisk final : public Disk {
 public:
  struct File {
    FileKind kind = FileKind::regular;
    std::string text;         // a regular file's bytes; a link's target
    time_t mtime = 0;
    long mtime_nsec = 0;
    long long change_time = 0;  // nanoseconds; set with the time by write and touch
    ino_t ino = 0;
    bool readable = true;
    bool attributes_fail = false;  // its attributes cannot be read (an I/O error)
    std::map<std::string, std::string> attributes;
  };

  // Writes a regular file (a new identity when it did not exist; the folders
  // above it come into being).
  void write(std::string_view name, std::string_view text, time_t mtime, long mtime_nsec = 0);
  void make_folder(std::string_view name);
  void make_link(std::string_view name, std::string_view target);
  // Sets the time of an existing file; false when there is none.
  bool touch(std::string_view name, time_t mtime, long mtime_nsec = 0);
  void set_readable(std::string_view name, bool readable);
  void fail_attributes(std::string_view name);
  // As a copy that keeps the time (cp -p, tar x): the status changes now.
  void set_change_time(std::string_view name, time_t seconds);
  // A disk without user attributes: every attribute call is unsupported.
  void keep_no_attributes() { attributes_supported_ = false; }

  bool exists(std::string_view name) const;
  // A copy of the file, following no link; empty File when there is none.
  File file(std::string_view name) const;
  std::string text(std::string_view name) const { return file(name).text; }

  SourceProbe probe(const char* name) override;
  std::optional<FileStatus> status(const char* name) override;
  std::optional<FileStatus> link_status(const char* name) override;
  ReadStatus read(const char* name, std::string& buffer, size_t& length, size_t limit,
                  const FileIdentity* skip) override;
  bool passed_over(const char* name, const FileIdentity* skip) override;
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override;
  bool remove(const char* name) override;
  AttributeStatus attribute(const char* name, const char* attribute, std::string& value) override;
  bool set_attribute(const char* name, const char* attribute, std::string_view value) override;
  bool remove_attribute(const char* name, const char* attribute) override;

 private:
  // The file a name ends at, following links (at most a few); null when none.
  File* resolve(const std::string& name);
  FileStatus status_of(const File& file) const;
  void make_parents(const std::string& name);

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  ino_t next_ino_ = 1;
  bool attributes_supported_ = true;
};
