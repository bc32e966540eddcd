#include "makefile/reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/run_state.h"

namespace {

// The lexer's result for one line, built in a buffer reused from line to line.
void lex_and_apply(RunState& state, std::string_view line, std::string& result) {
  result.clear();
  bool content_started = false;
  if (line.size() > line_piece_length) line = line.substr(0, line_piece_length);
  for (char raw : line) {
    if (raw == '\0') break;  // the line's text ends at a NUL byte
    char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    switch (c) {
      case ' ':
      case '\t':
        if (content_started) result.push_back(c);
        break;
      case '\n':
      case '\r':
        break;
      case ';':
        goto done;
      case '[':
        content_started = true;
        break;
      case ']':
        select_block(state, result);
        return;
      default:
        result.push_back(c);
        content_started = true;
        break;
    }
  }
done:
  if (!result.empty()) add_entry(state, state.build.current_kind, result);
}

}  // namespace

void parse_line(RunState& state, std::string_view line) {
  std::string result;
  lex_and_apply(state, line, result);
}

void select_block(RunState& state, std::string_view name) {
  BlockKind& kind = state.build.current_kind;
  kind = kind_null;
  for (BlockKind k = 0; k < block_kind_count; ++k) {
    if (block_table[k] == name) {
      kind = k;
      break;
    }
  }
  if (kind == kind_null) report_error(state, {"Block type '", name, "' is not valid\n"});
}

void read_makefile_text(RunState& state, std::string_view text) {
  std::string result;
  result.reserve(line_piece_length);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = std::min(line_piece_length, text.size() - pos);
    std::string_view window = text.substr(pos, len);
    size_t lf = window.find('\n');
    if (lf != std::string_view::npos) len = lf + 1;
    lex_and_apply(state, text.substr(pos, len), result);
    pos += len;
  }
}

bool read_makefile(RunState& state, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string text;
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (text.size() - used < 4096) text.resize(std::max<size_t>(text.capacity(), used + 65536));
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error, which ends the file too
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  read_makefile_text(state, text);
  return true;
}
