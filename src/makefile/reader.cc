#include "makefile/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "files/disk.h"
#include "makefile/build_description.h"

namespace {

// The bytes that the lexer keeps as they are, wherever they stand: neither a
// capital, a blank, a bracket, a line end, a NUL, the comment's ';' nor the
// '^' that marks a capital in a file name.
constexpr std::array<bool, 256> kept_as_is = [] {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 256; ++c) kept[c] = !(c >= 'A' && c <= 'Z');
  for (unsigned char c : std::string_view("\0 \t[]\n\r;^", 9)) kept[c] = false;
  return kept;
}();

// The same, and the blanks, which are kept once the text has begun.
constexpr std::array<bool, 256> kept_inside = [] {
  std::array<bool, 256> kept = kept_as_is;
  kept[' '] = kept['\t'] = true;
  return kept;
}();

// What the reading of one makefile carries from piece to piece.
struct Reading {
  MakefileMessages& found;
  std::string scratch;   // the line being lexed, reused from line to line
  std::string resolved;  // an entry with its marks resolved, likewise
  bool line_start = true;  // the next piece begins a line (else a line is cut)
  uint32_t cut_makefile = 0, cut_line = 0;  // the line last said to be cut
};

// Most lines are an entry in small letters, perhaps with blanks inside it,
// ended by a line feed or a comment: the lexer would copy them unchanged.
// Their text, or false where the full lexer is needed.
bool plain_entry(std::string_view line, std::string_view& text) {
  if (line.empty() || !kept_as_is[static_cast<unsigned char>(line[0])]) return false;
  size_t end = 1;
  while (end < line.size() && kept_inside[static_cast<unsigned char>(line[end])]) ++end;
  text = line.substr(0, end);
  if (end == line.size() || line[end] == '\0' || line[end] == ';') return true;
  return line.find_first_not_of("\r\n", end) == std::string_view::npos;
}

bool is_option_block(BlockKind kind) {
  return kind == kind_global_compile || kind == kind_global_assemble || kind == kind_global_link;
}

// The blocks whose entries name files that txmake itself opens or names.
bool is_file_block(BlockKind kind) {
  return kind == kind_compile || kind == kind_assemble || kind == kind_link || kind == kind_output;
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// In an entry of a file block a '^' before a letter gives it in upper case
// and "^^" gives '^'; any other '^' stays.
std::string_view with_marks_resolved(std::string_view text, std::string& resolved) {
  if (text.find('^') == std::string_view::npos) return text;
  resolved.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '^' && next >= 'a' && next <= 'z') {
      resolved.push_back(static_cast<char>(next - 'a' + 'A'));
      ++i;
    } else if (text[i] == '^' && next == '^') {
      resolved.push_back('^');
      ++i;
    } else {
      resolved.push_back(text[i]);
    }
  }
  return resolved;
}

// The words of an option line as written whose value (after the first '=')
// holds a capital that no '^' marks and no '$' (a shell variable) goes
// with: reading lowers it.
void note_lowered_values(BuildDescription& build, Reading& reading, std::string_view line) {
  size_t end = std::min({line.find(';'), line.find('\0'), line.size()});
  line = line.substr(0, end);
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    size_t stop = std::min(line.find_first_of(" \t\r\n", start), line.size());
    std::string_view word = line.substr(start, stop - start);
    size_t equals = word.find('=');
    // A value that names a shell variable is the tools' to speak of.
    if (equals != std::string_view::npos && word.find('$', equals) == std::string_view::npos) {
      for (size_t i = equals + 1; i < word.size(); ++i) {
        if (is_capital(word[i]) && word[i - 1] != '^') {
          reading.found.push_back({MakefileMessage::Kind::value_lowered, build.reading, std::string(word)});
          break;
        }
      }
    }
    pos = stop;
  }
}

void add_read_entry(BuildDescription& build, Reading& reading, std::string_view text) {
  if (is_file_block(build.current_kind)) text = with_marks_resolved(text, reading.resolved);
  add_entry(build, reading.found, build.current_kind, text);
}

// Lexes one line, or at most its first `limit` characters, into
// reading.scratch (a buffer reused from line to line) and applies it: a
// header selects its block, other text becomes an entry.
void lex_and_apply(BuildDescription& build, Reading& reading, std::string_view line, size_t limit) {
  if (std::string_view text; plain_entry(line, text)) {
    add_entry(build, reading.found, build.current_kind, text);
    return;
  }
  std::string& result = reading.scratch;
  result.clear();
  bool content_started = false;
  bool capitals = false;
  for (char raw : line.substr(0, limit)) {
    capitals |= is_capital(raw);
    char c = is_capital(raw) ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (c == '\0' || c == ';') break;  // a NUL ends the line's text; ';' starts a comment
    if (c == ']') {
      select_block(build, reading.found, result);
      return;
    }
    if (c == ' ' || c == '\t') {
      if (content_started) result.push_back(c);
    } else if (c == '[') {
      content_started = true;
    } else if (c != '\n' && c != '\r') {
      result.push_back(c);
      content_started = true;
    }
  }
  if (result.empty()) return;
  // Only the first entry of an option block is used.
  if (capitals && is_option_block(build.current_kind) && build.list(build.current_kind).empty()) {
    note_lowered_values(build, reading, line.substr(0, limit));
  }
  add_read_entry(build, reading, result);
}

}  // namespace

void select_block(BuildDescription& build, MakefileMessages& found, std::string_view name) {
  BlockKind& kind = build.current_kind;
  kind = kind_null;
  for (BlockKind k = 0; k < block_kind_count; ++k) {
    if (block_table[k] == name) {
      kind = k;
      break;
    }
  }
  if (kind == kind_null) found.push_back({MakefileMessage::Kind::block_not_valid, build.reading, std::string(name)});
}

namespace {

// An option block takes its first line whole, however long: only that
// line of it is used.
bool takes_whole_line(const BuildDescription& build) {
  return is_option_block(build.current_kind) && build.list(build.current_kind).empty();
}

// A piece that goes on a line of a list block: the line is cut, said once.
void note_cut(BuildDescription& build, Reading& reading, std::string_view piece) {
  if (reading.cut_line == build.reading.line && reading.cut_makefile == build.reading.makefile) return;
  if (!is_file_block(build.current_kind) && build.current_kind != kind_link_libraries) return;
  if (piece.find_first_not_of("\r\n") == std::string_view::npos) return;  // only the line's end
  reading.cut_line = build.reading.line;
  reading.cut_makefile = build.reading.makefile;
  reading.found.push_back({MakefileMessage::Kind::line_cut, build.reading, std::string(block_table[build.current_kind])});
}

// Lexes the pieces of text that are complete: those that end in a line feed
// or hold line_piece_length characters, and at the end of the file the rest;
// the first line of an option block once it is complete. Returns how much of
// text was used.
size_t read_pieces(BuildDescription& build, Reading& reading, std::string_view text, bool at_end) {
  size_t pos = 0;
  bool line_start = reading.line_start;
  while (pos < text.size()) {
    size_t len = std::min(line_piece_length, text.size() - pos);
    const char* piece = text.data() + pos;
    if (!line_start) note_cut(build, reading, std::string_view(piece, len));
    // The common line, a plain entry and its line feed, in one pass.
    if (kept_as_is[static_cast<unsigned char>(piece[0])]) {
      size_t end = 1;
      while (end < len && kept_inside[static_cast<unsigned char>(piece[end])]) ++end;
      if (end < len && piece[end] == '\n') {
        add_entry(build, reading.found, build.current_kind, std::string_view(piece, end));
        ++build.reading.line;
        line_start = true;
        pos += end + 1;
        continue;
      }
    }
    if (line_start && takes_whole_line(build)) {
      const void* lf = std::memchr(piece, '\n', text.size() - pos);
      if (!lf && !at_end) break;
      len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - piece) + 1 : text.size() - pos;
      lex_and_apply(build, reading, text.substr(pos, len), std::string_view::npos);
      if (lf) ++build.reading.line;
      pos += len;
      continue;
    }
    const void* lf = std::memchr(piece, '\n', len);
    if (lf) {
      len = static_cast<size_t>(static_cast<const char*>(lf) - piece) + 1;
    } else if (len < line_piece_length && !at_end) {
      break;
    }
    lex_and_apply(build, reading, text.substr(pos, len), line_piece_length);
    if (lf) ++build.reading.line;
    line_start = lf != nullptr;
    pos += len;
  }
  reading.line_start = line_start;
  return pos;
}

}  // namespace

void read_makefile_text(BuildDescription& build, MakefileMessages& found, std::string_view text) {
  Reading reading{found, {}, {}};
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  read_pieces(build, reading, text, true);
}

bool read_as_makefile(Disk& disk, const std::string& path) {
  FileStatus status;
  std::unique_ptr<InputFile> file = disk.open_input(path.c_str(), true, status);
  if (!file || status.kind == FileKind::folder) return false;
  if (status.kind != FileKind::regular) return true;
  std::vector<char> buffer(makefile_block_size);
  long n;
  int error = 0;
  while ((n = file->read(buffer.data(), buffer.size(), error)) < 0 && error == EINTR) {
  }
  return n <= 0 || std::string_view(buffer.data(), static_cast<size_t>(n)).find('\0') == std::string_view::npos;
}

bool read_makefile(BuildDescription& build, MakefileMessages& found, Disk& disk, const std::string& path,
                   InputWait wait_for_input, FileStatus* opened) {
  FileStatus status;
  std::unique_ptr<InputFile> file = disk.open_input(path.c_str(), wait_for_input != nullptr, status);
  if (!file || status.kind == FileKind::folder) return false;
  if (opened) *opened = status;
  build.makefiles.push_back(path);
  build.reading = {static_cast<uint32_t>(build.makefiles.size()), 1};
  bool may_wait = wait_for_input && status.kind != FileKind::regular && file->descriptor() >= 0;
  // The file is read in blocks, so a makefile of any size costs one block of
  // memory besides the entries it holds.
  std::vector<char> buffer(makefile_block_size);
  Reading reading{found, {}, {}};
  size_t have = 0;
  bool at_end = false;
  bool at_start = true;
  while (!at_end || have > 0) {
    if (!at_end) {
      if (may_wait && !wait_for_input(file->descriptor())) {
        at_end = true;
        continue;
      }
      int error = 0;
      long n = file->read(buffer.data() + have, buffer.size() - have, error);
      if (n < 0 && (error == EINTR || (may_wait && error == EAGAIN))) continue;
      if (n <= 0) {
        at_end = true;  // end of file; a read error ends the file too
      } else {
        have += static_cast<size_t>(n);
      }
    }
    if (at_start) {
      // A pipe may hand over the mark in parts: wait for all of it.
      std::string_view got(buffer.data(), have);
      if (!at_end && got.size() < byte_order_mark.size() && byte_order_mark.starts_with(got)) continue;
      at_start = false;
      // A compiled program (an output named like its makefile) holds NULs
      // from its first bytes on; no text makefile holds one.
      if (got.find('\0') != std::string_view::npos) {
        build.makefiles.pop_back();
        build.reading = {};
        return false;
      }
      if (got.starts_with(byte_order_mark)) {
        have -= byte_order_mark.size();
        std::memmove(buffer.data(), buffer.data() + byte_order_mark.size(), have);
      }
    }
    size_t used = read_pieces(build, reading, std::string_view(buffer.data(), have), at_end);
    std::memmove(buffer.data(), buffer.data() + used, have - used);
    have -= used;
    // The first line of an option block that fills the buffer: room for more.
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  build.reading = {};
  return true;
}

std::string marked_name(std::string_view name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    char next = i + 1 < name.size() ? name[i + 1] : '\0';
    if (is_capital(c)) {
      text.push_back('^');
      text.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '^' && ((next >= 'a' && next <= 'z') || is_capital(next) || next == '^')) {
      text.append("^^");
    } else {
      text.push_back(c);
    }
  }
  return text;
}
