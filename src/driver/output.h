#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// txmake's standard output. Text is gathered here and written when a tool is
// about to run and at the end of the run, so a run that builds nothing makes
// no write at all. fd -1 keeps everything in `pending` (for tests).
struct Output {
  int fd = 1;
  std::string pending;
  bool lost = false;  // a write failed: some output never arrived
};

// Writes all of text to fd; false when a write fails.
bool write_all(int fd, std::string_view text);

void write_out(Output& out, std::initializer_list<std::string_view> pieces);
void flush_out(Output& out);
