#pragma once

#include <map>
#include <memory>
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
    bool executable = false;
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
  // A regular file that may be run (executable): false until it is said.
  void set_executable(std::string_view name, bool executable);
  void fail_attributes(std::string_view name);
  // As a copy that keeps the time (cp -p, tar x): the status changes now.
  void set_change_time(std::string_view name, time_t seconds);
  // A disk without user attributes: every attribute call is unsupported.
  void keep_no_attributes() { attributes_supported_ = false; }
  // The time that files written through the Disk calls get.
  void set_now(time_t now) { now_ = now; }
  // Writes to name through the Disk calls fail with error once after bytes
  // have gone in (a full disk); a name that is not a file cannot be written
  // nor replaced at all.
  void fail_writes(std::string_view name, int error, size_t after);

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
  bool executable(const char* name) override;
  bool remove(const char* name) override;
  bool remove_or_say(const char* name, int& error) override;
  bool write_whole(const char* name, std::string_view text, int& error) override;
  bool replace(const std::string& name, std::string_view text, int& error) override;
  std::unique_ptr<OutputFile> open_output(const char* name, int& error) override;
  // A copy of the text as it was at the open.
  std::unique_ptr<InputFile> open_input(const char* name, bool nonblocking, FileStatus& status) override;
  AttributeStatus attribute(const char* name, const char* attribute, std::string& value) override;
  bool set_attribute(const char* name, const char* attribute, std::string_view value) override;
  bool remove_attribute(const char* name, const char* attribute) override;
  bool set_time(const char* name, long long nanoseconds) override;
  std::optional<Digest> digest(const char* name) override;
  // How many files' digests were asked for.
  size_t digests() const;

 private:
  // The file a name ends at, following links (at most a few); null when none.
  File* resolve(const std::string& name);
  FileStatus status_of(const File& file) const;
  void make_parents(const std::string& name);
  // Writes text at the end of the file key (made when missing) as the
  // Disk calls do: false, with error, when it fails on the way.
  bool append_locked(const std::string& key, std::string_view text, int& error);
  class Output;

  mutable std::mutex mutex_;
  size_t digests_ = 0;
  std::map<std::string, File> files_;
  ino_t next_ino_ = 1;
  bool attributes_supported_ = true;
  time_t now_ = 0;
  struct Failing {
    int error;
    size_t after;
  };
  std::map<std::string, Failing> failing_;
};
