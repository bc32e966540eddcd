#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"
#include "makefile/build_description.h"

// A line arrives in pieces of at most this many characters; each piece is
// handled as a line of its own. The first line of an option block
// (globalcompile, globalassemble, globallink) is taken whole instead, and a
// line of another block that is cut is said in a warning.
constexpr size_t line_piece_length = 255;

// The UTF-8 byte-order mark that editors on Windows put before the first
// line; skipped there, and read as text anywhere else.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A makefile named on the command line is tried with each of these appended,
// in this order.
inline constexpr std::string_view makefile_suffixes[] = {"", ".m", ".mak", ".make"};

// A makefile is read from its file in blocks of this size.
constexpr size_t makefile_block_size = 64 * 1024;

// Reads the makefile at path on disk into build; what is wrong with its text goes
// to found, in the order of its lines. False when it
// cannot be opened (a directory cannot be opened as a makefile), and false
// with nothing read when its first block (what the first read gives, at most
// makefile_block_size bytes) holds a NUL byte: such a file is a compiled
// program or other binary, no makefile. True otherwise, also for an empty
// file or one full of errors.
//
// A makefile that is not a regular file (a fifo, a terminal) can keep a read
// waiting: when wait_for_input is given, such a file is opened without
// blocking, and wait_for_input(fd) is asked before each read; when it says
// false (the run is to stop), the file ends there.
//
// When opened is given, it gets the status of the file that was read.
using InputWait = bool (*)(int fd);
bool read_makefile(BuildDescription& build, MakefileMessages& found, Disk& disk, const std::string& path,
                   InputWait wait_for_input = nullptr, FileStatus* opened = nullptr);

// Whether read_makefile would take the file at path for a makefile: it can
// be opened, is no folder, and its first block holds no NUL byte.
bool read_as_makefile(Disk& disk, const std::string& path);

// Reads makefile text already in memory, exactly as read_makefile would read
// a file that it takes for a makefile.
void read_makefile_text(BuildDescription& build, MakefileMessages& found, std::string_view text);

// Makes name the current block; a name that is not in the table goes to found.
void select_block(BuildDescription& build, MakefileMessages& found, std::string_view name);

// A source name with a capital: the name as an entry writes it, each capital
// after a '^' (and a '^' before a letter doubled), so that reading gives the
// name back.
std::string marked_name(std::string_view name);
