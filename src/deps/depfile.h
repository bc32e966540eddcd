#pragma once

// Dependency files as compilers write them (gcc and clang with -MMD, cc65
// and ca65 with --create-dep): rules of the form "targets: prerequisites".
//
// - Names are separated by blanks and tabs; a line end (LF or CR LF) ends a
//   rule; a backslash before a line end continues the rule on the next line.
// - A blank or tab after 2N+1 backslashes belongs to the name, with N
//   backslashes before it; after 2N backslashes it ends the name, which keeps
//   N backslashes. Backslashes before anything else are kept as they are.
// - "\#" is '#' (backslashes before it but the last one are kept), "$$" is
//   '$'. A '#' or '$' on its own is part of the name, as cc65 writes them.
// - The ':' that ends the targets is one followed by a blank, a tab, a line
//   end or the end of the file; any other ':' is part of a name.
// - Blank lines are skipped. A line with names but no ':', a ':' with no
//   target before it, or a NUL byte makes the file malformed.
// - A file larger than depfile_size_limit is malformed too: no compiler
//   writes one that large, and reading it would cost that much memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "files/disk.h"

constexpr size_t depfile_size_limit = 64 * 1024 * 1024;

enum class DepfileStatus {
  ok,
  none,        // no such file, not a regular file, or the file to skip
  unreadable,  // exists but cannot be opened or read
  empty,       // no rule at all
  malformed,
};

struct DepfileRule {
  size_t first_target;        // index into Depfile::names
  size_t first_prerequisite;  // index into Depfile::names; end of the targets
  size_t end;                 // index into Depfile::names; end of the prerequisites
};

// One dependency file, parsed. Kept and reused from file to file, so that its
// buffers are allocated once for a whole phase. Every name points into
// buffer and is followed there by a NUL, so name.data() is a C string.
struct Depfile {
  std::string buffer;  // only the first length bytes are the text
  size_t length = 0;
  std::vector<std::string_view> names;
  std::vector<DepfileRule> rules;
};

// Reads the dependency file at path in one open and (as a rule) one read, and
// parses it. Gives none when the file does not exist, is not a regular file,
// or is the file skip names (when skip is not null). The last two are told
// from the file's status, which is asked for only when the text does not
// parse or is larger than the buffer: a FIFO or the source itself whose text
// happens to parse is read as a dependency file. A file larger than
// depfile_size_limit is malformed and is not read past its first block.
DepfileStatus read_depfile(Disk& disk, Depfile& file, const char* path, const FileIdentity* skip);

// Parses text as read_depfile parses a file's content.
DepfileStatus parse_depfile(Depfile& file, std::string_view text);

// The prerequisites that count for object, in file order: those of every rule
// whose targets name object, or, when no rule names it, those of the first
// rule. Replaces the content of prerequisites.
void prerequisites_for(const Depfile& file, std::string_view object, std::vector<std::string_view>& prerequisites);

