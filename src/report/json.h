#pragma once

#include <string>
#include <string_view>

// JSON as txmake writes it: the compilation database and the build trace.

// Appends bytes to out as one JSON string, quotes included. '"' and '\' are
// escaped; \b \f \n \r \t have their short forms and every other byte below
// 0x20, and 0x7f, is written as \u00XX. Valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) passes as it is; every byte that does
// not begin a valid sequence becomes U+FFFD, written as its three UTF-8
// bytes. No other escapes are written, so a reader that knows only these
// can turn the string back into the bytes (the replaced ones apart).
void append_json_string(std::string& out, std::string_view bytes);
