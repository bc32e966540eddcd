#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A process, told from a later one with the same pid by its start time.
struct ProcessId {
  int pid;
  unsigned long long start_time;
};

// A fresh directory for one txmake run: work/ is the working directory, bin
// is the folder of txcc, txasm and txlink, first on PATH, and calls is where
// the stand-ins record how they were called.
// standin: bin/ in the sandbox holds the recording stand-ins. toolchain and
// host: bin is the folder of the real toolchain, used where it lies:
// toolchain/cc65 of the source tree, or toolchain/host of the build folder.
enum class Tools { standin, toolchain, host };

struct Sandbox {
  explicit Sandbox(Tools tools = Tools::standin);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path root, work, bin;

  // Writes work/path with content and a modification time of a fixed base
  // plus seconds.
  void write(const std::string& path, const std::string& content, int seconds = 0) const;

  std::string calls() const;

  // The processes that stand-ins waiting to be ended wrote down.
  std::vector<ProcessId> waiting_processes() const;

  // Every file below work/, sorted, as relative paths.
  std::vector<std::string> files() const;

  // Copies every file below folder into work/, dated at the fixed base, so
  // that what is built from them now is newer.
  void copy_in(const std::filesystem::path& folder) const;
};

// A tool of a real toolchain by folder and name, "host/txcc" or "cc65/txasm".
std::string tool_path(const std::string& tool);

// Runs command through /bin/sh in box.work with the test's environment and
// returns its standard output and error together; *status gets the exit
// status (as from system).
std::string run_in(const Sandbox& box, const std::string& command, int* status);

// txmake's banner, the first two lines of every run.
inline const std::string banner =
    "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n"
    "Build driver for the txcc, txasm and txlink cross toolchain\n";

// Checks that the files below box.work are exactly those of after, each
// "path" or "path=content".
void expect_files(const Sandbox& box, const std::vector<std::string>& after);

struct RunResult {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

// merged: standard error goes into the same file as standard output (both
// in RunResult::out), as on a console.
// error_full: standard output is captured, standard error is /dev/full.
// error_closed: standard output is captured, standard error is closed.
enum class StdoutMode { capture, closed, full, merged, error_full, error_closed };

// True when none of the processes is left, waiting up to seconds for them.
bool processes_gone(const std::vector<ProcessId>& processes, int seconds = 10);

// Runs txmake with argv[0] "txmake" and the arguments in box.work, with the
// given extra environment variables and standard output as mode says; after
// timeout_seconds a SIGALRM ends it. A file_size_limit above
// 0 caps the size of every file txmake and its tools write (RLIMIT_FSIZE),
// as `ulimit -f` in a shell does: SIGXFSZ keeps its default action.
RunResult run_txmake_in(const Sandbox& box, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {},
                        StdoutMode mode = StdoutMode::capture, int timeout_seconds = 60,
                        long file_size_limit = 0);

// The lines of text, sorted.
std::vector<std::string> sorted_lines(const std::string& text);

// Whether program is on PATH.
bool have_program(const char* program);

// Skips the test when program is missing, unless CI requires it
// (TXMAKE_REQUIRE_TOOLCHAIN).
#define NEED(program)                                                                      \
  if (!have_program(program)) {                                                            \
    if (std::getenv("TXMAKE_REQUIRE_TOOLCHAIN")) FAIL() << program << " is not installed"; \
    GTEST_SKIP() << program << " is not installed";                                        \
  }
