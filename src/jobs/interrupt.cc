/*
 * Folds the signals txmake received and those that killed a tool's shell into one Interrupts
 * record. The first nonzero signal stays and decides the exit status; received ones also overwrite
 * unpassed.
 */
#include "jobs/interrupt.h"

#include <csignal>

#include "process/signals.h"

bool note_signals(Interrupts& interrupts) {
  unsigned count = interrupt_count();
  // However many signals came since the last read, one pass takes them in: only the first and the
  // latest are kept.
  if (count != interrupts.seen) {
    interrupts.seen = count;
    if (interrupts.signal == 0) interrupts.signal = first_interrupt_signal();
    interrupts.unpassed = last_interrupt_signal();
  }
  return interrupted(interrupts);
}

bool note_received(Interrupts& interrupts, int received) {
  if (received != 0) {
    if (interrupts.signal == 0) interrupts.signal = received;
    interrupts.unpassed = received;
  }
  return interrupted(interrupts);
}

bool shell_interrupted(const JobResult& result) { return result.killed_by == SIGINT || result.killed_by == SIGQUIT; }

// Leaves unpassed alone: txmake itself received nothing here to pass on.
void note_tool_end(Interrupts& interrupts, const JobResult& result) {
  if (shell_interrupted(result) && interrupts.signal == 0) interrupts.signal = result.killed_by;
}

int interrupt_exit_status(const Interrupts& interrupts) {
  // Without this case SIGQUIT, signal 3, would give 131.
  if (interrupts.signal == SIGINT || interrupts.signal == SIGQUIT) return 130;
  return interrupts.signal != 0 ? 128 + interrupts.signal : 0;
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
