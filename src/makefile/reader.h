#pragma once

#include <string>
#include <string_view>

struct BuildDescription;
struct Messages;

// A line arrives in pieces of at most this many characters; each piece is
// handled as a line of its own.
constexpr size_t line_piece_length = 255;

// The UTF-8 byte-order mark that editors on Windows put before the first
// line; skipped there, and read as text anywhere else.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A makefile is read from its file in blocks of this size.
constexpr size_t makefile_block_size = 64 * 1024;

// Reads the makefile at path into build; errors go to messages. False when it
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
bool read_makefile(BuildDescription& build, Messages& messages, const std::string& path,
                   InputWait wait_for_input = nullptr, struct stat* opened = nullptr);

// Whether read_makefile would take the file at path for a makefile: it can
// be opened, is no folder, and its first block holds no NUL byte.
bool read_as_makefile(const std::string& path);

// Reads makefile text already in memory, exactly as read_makefile would read
// a file that it takes for a makefile.
void read_makefile_text(BuildDescription& build, Messages& messages, std::string_view text);

// Makes name the current block; reports a name that is not in the table.
void select_block(BuildDescription& build, Messages& messages, std::string_view name);
