/*
 * Takes terminal escape sequences out of strings, spools and files. All three ways end in
 * EscapeFilter::pass, a state machine over bytes that appends what is not part of a sequence. Its
 * state outlives the call, so one filter must see all pieces of a text in order, and a new text
 * needs a new filter.
 */
#include "status/escapes.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "process/write_all.h"

void EscapeFilter::pass(std::string_view piece, std::string& out) {
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    // Text up to the next ESC goes out in one piece.
    if (state_ == State::text && c != '\x1b') {
      // For "ab", ESC, "[1m" this appends "ab", moves i to the ESC and lets the switch below
      // handle it. With no ESC left, the rest is copied and the state stays text.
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
          // A byte from 0x30 to 0x7E completes a two-byte sequence and is dropped with its ESC, as
          // '=' is in ESC =. A line feed falls outside that range and is kept.
          if (u < 0x30 || u > 0x7E) out.push_back(c);  // not a sequence: the byte stays
        }
        break;
      case State::intermediate:
        // In ESC ( B the '(' led here and 'B' ends the sequence; further bytes from 0x20 to 0x2F
        // only prolong it.
        if (u >= 0x20 && u <= 0x2F) break;
        state_ = State::text;
        if (u < 0x30 || u > 0x7E) out.push_back(c);
        break;
      case State::control:
        // In ESC [ 31 m the digits stay in this state, and 'm' (0x6D) ends it and is dropped. In
        // ESC [ 31 followed by a line feed, the line feed ends it and is kept.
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
        // Only a backslash completes the ending; another byte returns to the command's text,
        // except that a line feed, tested next, overrides the state just set.
        state_ = c == '\\' ? State::text : State::command;
        if (c == '\n') {
          state_ = State::text;
          out.push_back(c);
        }
        break;
    }
  }
}

// A sequence still open at the end of text is dropped: "end" followed by a lone ESC gives "end".
std::string without_escapes(std::string_view text) {
  std::string out;
  EscapeFilter filter;
  filter.pass(text, out);
  return out;
}

Spool spool_without_escapes(const Spool& spool) {
  Spool clean;
  clean.failed = spool.failed;
  EscapeFilter filter;
  std::string piece, out;
  // The position advances by the bytes read, not by the fewer that may be left after filtering.
  // The filter lives outside the loop because a sequence can straddle two pieces of 65536 bytes.
  for (size_t at = 0; spool_read(spool, at, piece, 1 << 16) > 0; at += piece.size()) {
    out.clear();
    filter.pass(piece, out);
    spool_append(clean, out);
  }
  return clean;
}

bool remove_escapes_from_file(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[1 << 14];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // The loop leaves n at 0 only at the end of the file, so a read error makes this false and the
  // file is not rewritten.
  bool ok = n == 0;
  if (ok && text.find('\x1b') != std::string::npos) {
    std::string clean = without_escapes(text);
    // Reading left the offset at the old end, and ftruncate does not move it. Without the lseek
    // the text would land there, behind a gap of zero bytes.
    ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, clean);
  }
  // close can report a write error that came late, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}
