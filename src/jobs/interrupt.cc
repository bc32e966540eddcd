/*
 * Keeps the first interrupt of a run, whether txmake received it or a tool's shell died of it, and
 * derives the exit status from it.
 */
#include "jobs/interrupt.h"

#include <csignal>

bool note_received(Interrupt& interrupt, int received) {
  if (interrupt.signal == 0) interrupt.signal = received;
  return interrupt.signal != 0;
}

void note_tool_end(Interrupt& interrupt, const JobResult& result) {
  if (result.killed_by == SIGINT || result.killed_by == SIGQUIT) note_received(interrupt, result.killed_by);
}

bool ended_by_interrupt(const JobResult& result) {
  bool shell_interrupted = result.killed_by == SIGINT || result.killed_by == SIGQUIT;
  // A run that ended with status 0 despite the signal still counts as a success.
  return result.status != 0 && (result.interrupted || shell_interrupted);
}

int interrupt_exit_status(const Interrupt& interrupt) {
  // SIGQUIT is 3 and would otherwise give 131; SIGTERM, 15, gives 143.
  if (interrupt.signal == SIGINT || interrupt.signal == SIGQUIT) return 130;
  return interrupt.signal != 0 ? 128 + interrupt.signal : 0;
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}
