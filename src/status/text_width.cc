#include "status/text_width.h"

#include <cwchar>
#include <wchar.h>

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// One character of text, or one byte that is not printable.
struct Piece {
  size_t length;  // bytes
  size_t width;   // columns; 1 for what is shown as '?'
  bool printable;
};

Piece piece_at(std::string_view text, size_t pos, std::mbstate_t& state) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (is_control(c)) return {1, 1, false};
  wchar_t wc;
  size_t n = std::mbrtowc(&wc, text.data() + pos, text.size() - pos, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
    // An invalid or cut-off sequence: its first byte is shown, and the
    // decoding starts afresh after it.
    state = std::mbstate_t{};
    return {1, 1, false};
  }
  int width = ::wcwidth(wc);
  if (width < 0) return {n, 1, false};
  return {n, static_cast<size_t>(width), true};
}

// Walks text piece by piece while the pieces fit in columns; calls take for
// each one kept. Returns the bytes kept.
template <typename Take>
size_t walk(std::string_view text, size_t columns, Take take) {
  std::mbstate_t state{};
  size_t used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    Piece piece = piece_at(text, pos, state);
    if (piece.width > columns - used) break;
    used += piece.width;
    take(pos, piece);
    pos += piece.length;
  }
  return pos;
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (is_control(static_cast<unsigned char>(c))) c = '?';
  }
  return shown;
}

std::string printable_line(std::string_view text, size_t columns) {
  std::string line;
  line.reserve(text.size());
  walk(text, columns, [&](size_t pos, const Piece& piece) {
    if (piece.printable) {
      line.append(text.substr(pos, piece.length));
    } else {
      line.push_back('?');
    }
  });
  return line;
}
