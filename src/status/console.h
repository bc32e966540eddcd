#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "process/channel.h"

// Where txmake's own text goes: standard output and standard error. Text is
// queued and written before anything that can block (opening a makefile,
// starting a tool that shares the console), when 64 KiB have gathered, and
// at the end of the run; when standard output is a terminal, also after
// every message. So a run that builds nothing makes only a few writes,
// however many lines it prints. A descriptor of -1 keeps everything queued
// (for tests).
struct Console {
  Channel out{1};
  Channel err{2};
  bool terminal = false;   // standard output is a terminal
  bool one_file = false;   // standard output and standard error are one file
  // The status line, on a smart terminal only: one line redrawn in place,
  // erased before any other text is written.
  bool progress = false;
  bool progress_shown = false;
  // Colour: both outputs are a smart terminal and NO_COLOR is not set, so
  // the tools are asked for it (CLICOLOR_FORCE) and their escape codes pass
  // to the terminal; otherwise txmake takes them out of what it writes.
  bool colour = false;
  // The tools' environment asks them for colour (txmake's own request, or
  // one it was given): the logs the shell writes are cleaned after each run.
  bool tools_colour = false;
  // Whether the run is stopping (it was interrupted): a flush then waits for
  // no slow reader. Set by the run, which keeps the record of interrupts;
  // empty, an interrupt that arrives during a flush ends it.
  std::function<bool()> stopping;
};

// The console, and what was said on it once.
struct Messages {
  Console console;
  bool run_failed = false;       // a makefile error was reported (makefile/build_description.h)
  bool tool_hint_given = false;  // a tool was not found on PATH, and the run said how to put one there
  size_t sources_noted = 0;      // missing sources that got notes on their names (report/name_hints.h)
  bool folder_noted = false;     // the run said that the sources are relative to the makefile's folder
};

void write_out(Console& console, std::initializer_list<std::string_view> pieces);

// Puts text or a tool's output on standard output or standard error, after
// what is queued for the other one: the two are often one file or one
// terminal, and what txmake says must reach it in the order it was said.
// Nothing is written before the next flush, unless the other one had to be.
void put_out(Console& console, std::string_view text);
void put_err(Console& console, std::string_view text);
void put_out(Console& console, Spool&& spool);
void put_err(Console& console, Spool&& spool);

// Writes what is queued for standard output (and standard error); false
// when the run is stopping (Console::stopping) or an interrupt arrived first.
bool flush_out(Console& console);

// Writes text to standard error, after what standard output has queued.
void write_err(Console& console, std::string_view text);

// Shows line as the status line, cut to the terminal's width.
void show_progress(Console& console, std::string_view line);

// Erases the status line, if it is shown.
void clear_progress(Console& console);

// Ends the status line where it stands, so that what comes next (a tool that
// writes to the terminal) starts on a line of its own.
void keep_progress(Console& console);

// Makefile text as it is echoed: on a terminal, control bytes are shown as
// '?'; a pipe or a file gets the bytes as they are.
std::string echoed(const Console& console, std::string_view text);

// Writes "\nERROR: " and the message pieces; that is all: what the error
// means for the run is its caller's to note. The pieces are copied as they
// are: nothing is a format.
void report_error(Console& console, std::initializer_list<std::string_view> message);

// What a message about a place in a makefile is.
enum class Severity { error, warning, note };

// A message about a place ("FILE:LINE", or "" for text from no file). An
// error sets run_failed and goes to standard output as every error does (report_error, with the
// message as given, its own line feed at the end), and to standard error
// with its place, as compilers write it, "FILE:LINE: error: MESSAGE", so
// that an editor can jump there; when both are one terminal, the second
// alone is shown, so that each error shows once. A hint ("did you mean
// ...?") goes on the standard error line alone, after "; "; an error without
// a place has no such line. A warning or a
// note goes to standard error alone ("txmake: warning: ..." without a
// place).
void report_at(Messages& messages, Severity severity, std::string_view place, std::string_view message,
               std::string_view hint = "");
