#include <csignal>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "phases/tool_runner.h"
#include "plan/compdb.h"

int write_compilation_database(RunState& state, int argc, const char* const* argv) {
  // Tools read standard output as JSON: everything else goes to standard error.
  Status& status = state.status;
  status.fd = status.err_fd;
  status.progress = false;
  for (int i = 1; i < argc && !stop_requested(state); ++i) {
    if (argv[i][0] != '-') load_makefile(state, argv[i]);
  }
  std::error_code error;
  std::filesystem::path directory;
  if (!status.run_failed && !stop_requested(state)) {
    directory = std::filesystem::current_path(error);
    if (error) report_error(status, {"The folder txmake runs in cannot be found: ", error.message(), "\n"});
  }
  if (!status.run_failed && !stop_requested(state)) {
    if (!write_all(1, compilation_database(state.build, directory.native()))) status.lost = true;
  }
  flush_out(status);
  release(state.build);
  if (state.stop_signal == SIGINT || state.stop_signal == SIGQUIT) return 130;
  if (state.stop_signal != 0) return 128 + state.stop_signal;
  return status.run_failed || status.lost ? 1 : 0;
}
