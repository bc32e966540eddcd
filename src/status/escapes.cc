/*
 * Removes terminal escape sequences with a state machine that looks at one byte at a time once an
 * ESC is met. The state stays in the EscapeFilter between calls, so one text needs one filter, fed
 * in order. The string, spool and file functions are wrappers that differ in where bytes come from
 * and go.
 */
#include "status/escapes.h"

#include <limits>

void EscapeFilter::pass(std::string_view piece, std::string& out) {
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    // Text up to the next ESC goes out in one piece.
    if (state_ == State::text && c != '\x1b') {
      // In "ab\x1b[1mc", "ab" is appended at once and i moves to the ESC, which the switch below
      // then handles; "[1m" is swallowed and "c" starts the next run.
      size_t escape = piece.find('\x1b', i);
      out.append(piece.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
      if (escape == std::string_view::npos) return;
      i = escape;
      c = piece[i];
    }
    unsigned char u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::text:
        if (c == '\x1b') state_ = State::escape;
        else out.push_back(c);
        break;
      case State::escape:
        if (c == '[') state_ = State::control;
        else if (c == ']') state_ = State::command;
        else if (u >= 0x20 && u <= 0x2F) state_ = State::intermediate;
        else if (c == '\x1b') state_ = State::escape;
        else {
          state_ = State::text;
          // Bytes from 0x30 to 0x7E end the sequence and go with it, as '=' in "\x1b=". A line
          // feed lies outside that range and stays.
          if (u < 0x30 || u > 0x7E) out.push_back(c);  // not a sequence: the byte stays
        }
        break;
      case State::intermediate:
        if (u >= 0x20 && u <= 0x2F) break;
        state_ = State::text;
        if (u < 0x30 || u > 0x7E) out.push_back(c);
        break;
      case State::control:
        if (u >= 0x20 && u <= 0x3F) break;  // parameters and intermediates
        state_ = State::text;
        if (u < 0x40 || u > 0x7E) out.push_back(c);  // not a final byte: the sequence was cut
        break;
      case State::command:
        if (c == '\a') state_ = State::text;
        else if (c == '\x1b') state_ = State::command_escape;
        else if (c == '\n') {
          state_ = State::text;
          out.push_back(c);
        }
        break;
      case State::command_escape:
        state_ = c == '\\' ? State::text : State::command;
        if (c == '\n') {
          state_ = State::text;
          out.push_back(c);
        }
        break;
    }
  }
}

// A sequence still open at the end is dropped with the filter: "end\x1b" gives "end".
std::string without_escapes(std::string_view text) {
  std::string out;
  EscapeFilter filter;
  filter.pass(text, out);
  return out;
}

Spool spool_without_escapes(const Spool& spool) {
  Spool clean;
  clean.failed = spool.failed;
  // One filter for the whole spool, since a sequence may straddle two 65536-byte pieces.
  EscapeFilter filter;
  std::string piece, out;
  for (size_t at = 0; spool_read(spool, at, piece, 1 << 16) > 0; at += piece.size()) {
    out.clear();
    filter.pass(piece, out);
    spool_append(clean, out);
  }
  return clean;
}

bool remove_escapes_from_file(Disk& disk, const std::string& name) {
  std::string text;
  size_t length = 0;
  if (disk.read(name.c_str(), text, length, std::numeric_limits<size_t>::max() - 1, nullptr) != ReadStatus::read) {
    return false;
  }
  text.resize(length);
  // Without an ESC nothing is written, so the file keeps its modification time.
  if (text.find('\x1b') == std::string::npos) return true;
  int error = 0;
  return disk.write_whole(name.c_str(), without_escapes(text), error);
}
