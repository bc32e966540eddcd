#pragma once

#include <string>
#include <string_view>

#include "files/disk.h"
#include "process/spool.h"

// Terminal escape sequences taken out of text, as a tool's colour: control
// sequences (ESC [ ... final byte, as colour and "erase line" are), operating
// system commands (ESC ] ... ended by BEL or ESC \, as hyperlinks are) and
// the other ESC sequences. Text may come in pieces; a sequence cut between
// two pieces is taken out whole. A line feed ends a sequence that has not
// ended, and stays.
class EscapeFilter {
 public:
  // Appends piece without its escape sequences to out.
  void pass(std::string_view piece, std::string& out);

 private:
  enum class State { text, escape, intermediate, control, command, command_escape };
  State state_ = State::text;
};

std::string without_escapes(std::string_view text);

// A spool's bytes without escape sequences, in a new spool (which goes to a
// file as any spool does when it grows).
Spool spool_without_escapes(const Spool& spool);

// Takes the escape sequences out of a file on disk that holds any,
// rewriting it in place; false when it could not be read or written.
bool remove_escapes_from_file(Disk& disk, const std::string& name);
