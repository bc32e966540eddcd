#pragma once

// What a compiler writes into a dependency file, for the tests and the
// fuzzer of the parser: txmake itself only reads them.
#include <string>
#include <string_view>

// Writes name with the escapes that compilers write and the parser undoes,
// so that it parses back to name when a blank follows it.
inline void append_escaped(std::string& text, std::string_view name) {
  size_t run = 0;  // backslashes written just before the current character
  for (char c : name) {
    switch (c) {
      case ' ':
      case '\t':
        text.append(run + 1, '\\');
        break;
      case '#':
        text.push_back('\\');
        break;
      case '$':
        text.push_back('$');
        break;
      default:
        break;
    }
    text.push_back(c);
    run = c == '\\' ? run + 1 : 0;
  }
  // Trailing backslashes before the blank that follows the name.
  text.append(run, '\\');
}
