#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "phases/run_state.h"

// What the arguments ask for instead of a build: the first argument that is
// exactly --help, --version or --compdb decides.
enum class InfoRequest { none, help, version, compdb };

// The command line, taken once from left to right.
struct CommandLine {
  RunOptions options;
  InfoRequest request = InfoRequest::none;
  // The last --trace has no file name (it is the last argument, or
  // --trace=).
  bool trace_name_missing = false;
  std::vector<const char*> makefiles;  // every argument that is no option, in order
  std::vector<std::string> unknown;    // the options txmake does not know, each once, in order
  bool watch = false;                  // --watch
  std::vector<const char*> command;    // --watch ... -- COMMAND ARGS
};

// One option of the table that drives both the parse and the usage texts.
struct Option {
  // "-a": an argument beginning with '-' and this letter (only the letter
  // after the dash counts); "--explain": exactly this argument.
  std::string_view name;
  // What it takes: nothing more; the characters after the letter (-jN); a
  // file, as the next argument or after '=' (--trace FILE, --trace=FILE).
  enum class Takes { nothing, rest, file } takes = Takes::nothing;
  std::string_view shown;  // in the texts: name and what it takes ("-jN")
  std::string_view text;
  bool in_usage = false;  // one of the lines of the usage, else of --help alone
  void (*apply)(CommandLine& line, std::string_view value);
};

CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text (no argument), and --help: the usage, then what txmake
// offers beyond it.
std::string usage_text(std::string_view program);
std::string help_text(std::string_view program);

// The known option closest to an unknown one, when there is one close enough
// to be what was meant; else empty.
std::string_view nearest_option(std::string_view unknown);

// The warning on standard error for an unknown option.
std::string unknown_option_warning(const Console& console, std::string_view unknown);

// The number of -jN: the digits after -j, as many as there are processors
// txmake may run on when there are none or they say 0; at most what the open
// file limit allows.
int job_count(std::string_view digits);

// The most tools txmake runs at once: what the open-file limit allows, and
// at most 4096.
int job_ceiling();
