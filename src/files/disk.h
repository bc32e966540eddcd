#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "files/digest.h"

// Everything txmake asks of the files it builds, through one interface:
// the system's own disk in a run, an in-memory one (tests/memory_disk.h) in
// the tests of the plan and the job loop. Every call is an answer, never an
// error, and may be made from several threads at once.

// A file's identity, to tell that two names are the same file.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

enum class FileKind : unsigned char { regular, folder, link, other };

struct FileStatus {
  FileIdentity identity;
  FileKind kind = FileKind::regular;
  time_t mtime = 0;     // seconds
  long mtime_nsec = 0;  // and nanoseconds within the second
  long long size = 0;   // bytes
  long long change_time = 0;  // the status change time, nanoseconds
};

// A source as the compile and assemble phases see it: it exists when it
// opens for reading (without ever blocking: a FIFO opens at once) and is no
// folder. The status comes from the open file; mtime is empty when the file
// opened but its status could not be had.
struct SourceProbe {
  bool exists = false;
  std::optional<time_t> mtime;
  long mtime_nsec = 0;    // valid with mtime
  long long change_time = 0;  // the status change time in nanoseconds; valid with mtime
  FileIdentity identity;  // valid with mtime
  long long size = 0;     // bytes; valid with mtime
};

enum class ReadStatus : unsigned char {
  absent,      // no such file, or none to read: not a regular file, or the file to pass over
  unreadable,  // it exists but cannot be read
  too_large,   // larger than the limit; not read past its first block
  read,
};

enum class AttributeStatus : unsigned char {
  absent,       // the file has no such attribute
  unsupported,  // the file system keeps no user attributes, or the file is gone
  failed,       // it could not be read (too large, an error)
  read,
};

// A file opened for output: a phase's tool log.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends text whole; false, with errno in error, when it could not.
  virtual bool write(std::string_view text, int& error) = 0;
  // Closes it; false, with errno in error, when the close reports lost bytes.
  virtual bool close(int& error) = 0;
};

// A file opened for reading block by block from its start: a makefile,
// which may be a FIFO or a terminal.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads at most size bytes: the count, 0 at the end, or -1 with errno in
  // error (EAGAIN: nothing yet from a file opened without blocking).
  virtual long read(char* data, size_t size, int& error) = 0;
  // The descriptor to wait on before a read that could wait; -1 when there
  // is none to wait on (its reads never wait).
  virtual int descriptor() const = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  virtual SourceProbe probe(const char* name) = 0;
  // The status of the file name names, following a symbolic link; empty
  // when it cannot be had.
  virtual std::optional<FileStatus> status(const char* name) = 0;
  // The same of the name itself: a symbolic link is a link.
  virtual std::optional<FileStatus> link_status(const char* name) = 0;
  // Whether name (following a link) is a regular file that txmake may run.
  virtual bool executable(const char* name) = 0;
  // Reads the file into buffer from its start (the buffer grows as needed
  // and keeps one byte free after the text); length is set to the bytes read.
  // In one open and, as a rule, one read; the file's status is asked for only
  // when the text fills the buffer or the read fails. A file that is not
  // regular or is the file `skip` names (when not null) is absent when that
  // status is asked for; a caller that finds the text wrong asks `passed_over`.
  virtual ReadStatus read(const char* name, std::string& buffer, size_t& length, size_t limit,
                          const FileIdentity* skip) = 0;
  // Whether name is not a regular file or is the file skip names.
  virtual bool passed_over(const char* name, const FileIdentity* skip) = 0;
  // Calls each with every name in the folder ("" is the working folder);
  // false when it cannot be listed.
  virtual bool list(std::string_view folder, const std::function<void(std::string_view)>& each) = 0;
  // Deletes the name (a link, not what it points to); false when it was not there.
  virtual bool remove(const char* name) = 0;
  // The same, with errno in error when it could not (ENOENT: it was not there).
  virtual bool remove_or_say(const char* name, int& error) = 0;
  // Writes the file whole in place of what it held, made when it is not
  // there; false, with errno in error, when it could not be written whole
  // (what was written stays).
  virtual bool write_whole(const char* name, std::string_view text, int& error) = 0;
  // Replaces the file whole or not at all: the text goes into a new file in
  // the same folder, which is then renamed over it; on failure the new file
  // is gone and error holds errno (0 when the system gave none).
  virtual bool replace(const std::string& name, std::string_view text, int& error) = 0;
  // Opens the file for output, empty (made, or cut to nothing); null, with
  // errno in error, when it cannot be.
  virtual std::unique_ptr<OutputFile> open_output(const char* name, int& error) = 0;
  // Opens the file for reading, its status (of the open file) in status;
  // without blocking when nonblocking is given (a FIFO opens at once and
  // its reads do not wait). Null when it cannot be opened or its status
  // cannot be had.
  virtual std::unique_ptr<InputFile> open_input(const char* name, bool nonblocking, FileStatus& status) = 0;
  // The user attribute of the file name names (following a link).
  virtual AttributeStatus attribute(const char* name, const char* attribute, std::string& value) = 0;
  virtual bool set_attribute(const char* name, const char* attribute, std::string_view value) = 0;
  virtual bool remove_attribute(const char* name, const char* attribute) = 0;
  // Sets the modification time of the file name names; false when it could not.
  virtual bool set_time(const char* name, long long nanoseconds) = 0;
  // The digest of what the file name names holds (files/digest.h), read
  // once with large reads; empty when it cannot be read.
  virtual std::optional<Digest> digest(const char* name) = 0;
};

// The system's disk, through POSIX calls; one for the process.
Disk& system_disk();

// The file the name names, or, for a symbolic link, the link itself and what
// it points to: the identities under which a name can be found (the second
// is empty for a name that is no link).
struct NamedFiles {
  std::optional<FileIdentity> first, second;
};
NamedFiles named_files(Disk& disk, const char* name);
