#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// What txmake says on standard output, and whether an error was among it.
// Text is gathered in `pending` and written before anything that can block
// (opening a makefile, starting a tool, waiting for one), when 64 KiB have
// gathered, and at the end of the run; when standard output is a terminal,
// also at the end of every line. So a run that builds nothing makes only a
// few writes, however many lines it prints. fd -1 keeps everything in
// `pending` (for tests).
struct Status {
  int fd = 1;
  std::string pending;
  bool lost = false;        // a write failed: some output never arrived
  bool run_failed = false;  // an error was reported
  bool terminal = false;    // fd is a terminal: every line is written at once
  int err_fd = 2;
  // The progress line of the parallel mode, on a terminal only: one line
  // redrawn in place, erased before any other text is written.
  bool progress = false;
  bool progress_shown = false;
};

// Writes all of text to fd; false when a write fails.
bool write_all(int fd, std::string_view text);

void write_out(Status& status, std::initializer_list<std::string_view> pieces);
void flush_out(Status& status);

// Writes text to standard error, after what standard output has pending.
void write_err(Status& status, std::string_view text);

// Shows line as the progress line, cut to the terminal's width.
void show_progress(Status& status, std::string_view line);

// Erases the progress line, if it is shown.
void clear_progress(Status& status);

// Writes "\nERROR: " and the message pieces and sets run_failed. The pieces
// are copied as they are: nothing is a format.
void report_error(Status& status, std::initializer_list<std::string_view> message);
