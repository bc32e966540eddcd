#include "makefile/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "makefile/build_description.h"
#include "status/console.h"

namespace {

// The bytes that the lexer keeps as they are, wherever they stand: neither a
// capital, a blank, a bracket, a line end, a NUL nor the comment's ';'.
constexpr std::array<bool, 256> kept_as_is = [] {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 256; ++c) kept[c] = !(c >= 'A' && c <= 'Z');
  for (unsigned char c : std::string_view("\0 \t[]\n\r;", 8)) kept[c] = false;
  return kept;
}();

// The same, and the blanks, which are kept once the text has begun.
constexpr std::array<bool, 256> kept_inside = [] {
  std::array<bool, 256> kept = kept_as_is;
  kept[' '] = kept['\t'] = true;
  return kept;
}();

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

// Lexes one line into result (a buffer reused from line to line) and applies
// it: a header selects its block, other text becomes an entry.
void lex_and_apply(BuildDescription& build, Messages& messages, std::string_view line, std::string& result) {
  if (std::string_view text; plain_entry(line, text)) {
    add_entry(build, messages, build.current_kind, text);
    return;
  }
  result.clear();
  bool content_started = false;
  for (char raw : line.substr(0, line_piece_length)) {
    char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (c == '\0' || c == ';') break;  // a NUL ends the line's text; ';' starts a comment
    if (c == ']') {
      select_block(build, messages, result);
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
  if (!result.empty()) add_entry(build, messages, build.current_kind, result);
}

}  // namespace

void select_block(BuildDescription& build, Messages& messages, std::string_view name) {
  BlockKind& kind = build.current_kind;
  kind = kind_null;
  for (BlockKind k = 0; k < block_kind_count; ++k) {
    if (block_table[k] == name) {
      kind = k;
      break;
    }
  }
  if (kind == kind_null) {
    report_makefile_error(build, messages, {"Block type '", echoed(messages.console, name), "' is not valid\n"});
  }
}

namespace {

// Lexes the pieces of text that are complete: those that end in a line feed
// or hold line_piece_length characters, and at the end of the file the rest.
// Returns how much of text was used.
size_t read_pieces(BuildDescription& build, Messages& messages, std::string_view text, bool at_end, std::string& scratch) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = std::min(line_piece_length, text.size() - pos);
    // The common line, a plain entry and its line feed, in one pass.
    const char* piece = text.data() + pos;
    if (kept_as_is[static_cast<unsigned char>(piece[0])]) {
      size_t end = 1;
      while (end < len && kept_inside[static_cast<unsigned char>(piece[end])]) ++end;
      if (end < len && piece[end] == '\n') {
        add_entry(build, messages, build.current_kind, std::string_view(piece, end));
        ++build.reading.line;
        pos += end + 1;
        continue;
      }
    }
    const void* lf = std::memchr(text.data() + pos, '\n', len);
    if (lf) {
      len = static_cast<size_t>(static_cast<const char*>(lf) - (text.data() + pos)) + 1;
    } else if (len < line_piece_length && !at_end) {
      break;
    }
    lex_and_apply(build, messages, text.substr(pos, len), scratch);
    if (lf) ++build.reading.line;
    pos += len;
  }
  return pos;
}

}  // namespace

void read_makefile_text(BuildDescription& build, Messages& messages, std::string_view text) {
  std::string scratch;
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  read_pieces(build, messages, text, true, scratch);
}

bool read_as_makefile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool text = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  if (text && S_ISREG(st.st_mode)) {
    std::vector<char> buffer(makefile_block_size);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
    }
    text = n <= 0 || std::string_view(buffer.data(), static_cast<size_t>(n)).find('\0') == std::string_view::npos;
  }
  ::close(fd);
  return text;
}

bool read_makefile(BuildDescription& build, Messages& messages, const std::string& path, InputWait wait_for_input,
                   struct stat* opened) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (wait_for_input ? O_NONBLOCK : 0));
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (opened) *opened = st;
  build.makefiles.push_back(path);
  build.reading = {static_cast<uint32_t>(build.makefiles.size()), 1};
  bool may_wait = wait_for_input && !S_ISREG(st.st_mode);
  // The file is read in blocks, so a makefile of any size costs one block of
  // memory besides the entries it holds.
  std::vector<char> buffer(makefile_block_size);
  std::string scratch;
  size_t have = 0;
  bool at_end = false;
  bool at_start = true;
  while (!at_end || have > 0) {
    if (!at_end) {
      if (may_wait && !wait_for_input(fd)) {
        at_end = true;
        continue;
      }
      ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
      if (n < 0 && (errno == EINTR || (may_wait && errno == EAGAIN))) continue;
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
        ::close(fd);
        build.makefiles.pop_back();
        build.reading = {};
        return false;
      }
      if (got.starts_with(byte_order_mark)) {
        have -= byte_order_mark.size();
        std::memmove(buffer.data(), buffer.data() + byte_order_mark.size(), have);
      }
    }
    size_t used = read_pieces(build, messages, std::string_view(buffer.data(), have), at_end, scratch);
    std::memmove(buffer.data(), buffer.data() + used, have - used);
    have -= used;
  }
  ::close(fd);
  build.reading = {};
  return true;
}
