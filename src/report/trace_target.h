#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"

struct BuildDescription;

// The first bytes of every trace txmake writes: what tells an earlier trace
// from any other file.
constexpr std::string_view trace_head =
    "{\"traceEvents\": [\n{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"args\": {\"name\": \"txmake\"}},\n";

// How the trace reaches the file named by --trace, decided before the build
// from what that file is.
struct TraceTarget {
  enum class Kind {
    replace,     // a new name or an earlier trace: a new file renamed over path
    into,        // a FIFO or a character device: opened and written into
    descriptor,  // a name of txmake's standard output or error (a link to
                 // /proc/self/fd/1): written to fd
    refused,     // anything else: why says so
  };
  Kind kind = Kind::refused;
  std::string path;  // replace, into: the file itself (a link is followed)
  int fd = -1;       // descriptor: 1 or 2
  std::string why;   // refused: what the file is, "is a makefile of this run"
};

// What file is on the disk, and nothing else.
TraceTarget trace_target_on_disk(const std::string& file);

// What file is, and refused also when it is a makefile of the run (by
// identity), an entry of the lists, or a file the build writes beside an
// entry (by name).
TraceTarget trace_target(Disk& disk, const std::string& file, const std::vector<FileIdentity>& makefiles,
                         const BuildDescription& build);

// Writes text to a target of kind into: the FIFO or device is opened without
// waiting for a reader (a FIFO nobody reads is an error, not a hang).
bool write_into(const std::string& path, std::string_view text, std::string& error);
