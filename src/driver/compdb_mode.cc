/*
 * Loads the makefiles with console output diverted to standard error, then writes the database to
 * descriptor 1, unless an error or interrupt came first.
 */
#include <csignal>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "report/compdb.h"

int write_compilation_database(RunState& state, const CommandLine& line) {
  // Tools read standard output as JSON: everything else goes to standard error.
  Messages& messages = state.messages;
  Console& console = messages.console;
  // Must precede the loading, since load_makefile flushes the console and reports through it.
  console.out.fd = console.err.fd;
  console.progress = false;
  for (const char* makefile : line.makefiles) {
    if (note_interrupt(state)) break;
    load_makefile(state, makefile);
  }
  std::error_code error;
  std::filesystem::path directory;
  if (!errors_reported(state) && !note_interrupt(state)) {
    directory = std::filesystem::current_path(error);
    if (error) report_run_error(state, {"The folder txmake runs in cannot be found: ", error.message(), "\n"});
  }
  bool lost = false;
  if (!errors_reported(state) && !note_interrupt(state)) {
    // Goes around the console, whose out channel now leads to standard error.
    lost = !write_all(1, compilation_database(*state.disk, state.build, directory.native()));
  }
  flush_out(console);
  release(state.build);
  // An interrupt decides the status even when errors were reported or output was lost.
  if (interrupted(state.interrupt)) return interrupt_exit_status(state.interrupt);
  if (lost) {
    console.out.fd = 1;  // main says so on standard error
    console.out.failed = true;
  }
  return errors_reported(state) || lost || console.err.failed ? 1 : 0;
}
