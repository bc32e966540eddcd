#pragma once

// Text on a terminal: what the console shows of bytes it did not write
// itself (makefile text, file names), and how many columns that takes.
//
// Columns are measured under the LC_CTYPE locale in effect (mbrtowc,
// wcwidth): a character of East Asian width takes 2 columns, a combining
// character none. A byte that is not printable takes one column, as the '?'
// that stands for it: a control byte (below 0x20, and 0x7f), a byte that
// starts no valid character, and each character the locale has no width for
// (one '?' for the whole character). Under the C locale every byte from
// 0x80 on is such a byte.

#include <cstddef>
#include <string>
#include <string_view>

// text with each control byte (below 0x20, and 0x7f) replaced by '?', as
// `ls -q` shows names; every other byte unchanged.
std::string visible_text(std::string_view text);

// The longest start of text that takes at most columns columns (never cut
// inside a character; characters of no width that follow the last one kept
// are kept with it; a wide character that would cross the limit is left
// out), with each byte or character that is not printable shown as '?': a
// line safe to write to a terminal that takes at most columns columns.
std::string printable_line(std::string_view text, size_t columns);
