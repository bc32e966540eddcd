/*
 * Runs one shell command at a time and waits for it, passing stop signals on to its process group
 * and keeping the first one in the run's state, so that no further tool starts.
 */
#include "phases/tool_runner.h"

#include <csignal>

#include "phases/run_state.h"
#include "process/signals.h"
#include "process/subprocess.h"

bool stop_requested(RunState& state) {
  if (state.stop_signal == 0) state.stop_signal = stop_signal();
  return state.stop_signal != 0;
}

void note_interrupt(RunState& state, int killing_signal) {
  if ((killing_signal == SIGINT || killing_signal == SIGQUIT) && state.stop_signal == 0) {
    state.stop_signal = killing_signal;
  }
}

ToolResult run_command(RunState& state, const std::string& line) {
  flush_out(state.status);
  ToolResult result;
  Subprocess process;
  // Counted before the check below, so a signal arriving between that check and the wait still
  // marks the run as stopped.
  unsigned signals_before = stop_signal_count();
  if (stop_requested(state)) {
    result.stopped = true;
    return result;
  }
  // The status is still -1 here.
  if (!start_subprocess(process, line, false)) return result;
  std::vector<Subprocess*> running = {&process};
  unsigned seen = signals_before, passed_on = signals_before;
  while (!process.ended) {
    wait_for_processes(running, seen);
    // Each rise of the count is passed on once; a second Ctrl-C is sent again.
    if (!process.ended && seen != passed_on) {
      signal_group(process, last_stop_signal());
      passed_on = seen;
    }
  }
  result.status = exit_status(process);
  result.stopped = stop_signal_count() != signals_before;
  note_interrupt(state, killing_signal(process));
  stop_requested(state);
  return result;
}
