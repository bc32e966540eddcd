#pragma once

#include <functional>
#include <vector>

#include "process/channel.h"
#include "process/subprocess.h"

// The one place txmake sleeps while tools run: it reaps them, gathers their
// output and writes its own as the outputs can take it.

// What a wait watches besides the processes.
struct WaitFor {
  std::vector<Subprocess*> processes;
  std::vector<Channel*> outputs;  // written as they can take it
  int token_fd = -1;              // readable: a job slot may be free
  int started_fd = -1;            // readable: a start on another thread is done
};

// Why a wait returned; several can hold at once.
struct Woken {
  bool ended = false;    // a process has ended (and has been reaped)
  bool stopped = false;  // a process stopped (Subprocess::stopped_by)
  bool signal = false;   // an interrupt arrived that `seen_signals` had not seen
  bool resumed = false;  // txmake was suspended and continued
  bool token = false;    // token_fd is readable
  bool started = false;  // started_fd is readable
  bool idle = false;     // nothing to wait for: no process runs, no output waits
};

// Sleeps until one of the above, gathering output and writing the outputs
// meanwhile. A process counts as ended when it has been reaped, whether or
// not something it started still holds its pipes: what it wrote before it
// ended is gathered then.
Woken wait_for(const WaitFor& what, unsigned& seen_signals, unsigned& seen_suspends);

// Writes the outputs until they are idle; false when the run is stopping
// (stopping says so, asked first and whenever an interrupt wakes the wait;
// without it, such a wake is enough): then only what they take at once is
// written, and the rest stays queued.
bool drain_outputs(const std::vector<Channel*>& outputs, const std::function<bool()>& stopping);

// The same, for at most the given milliseconds and without regard to
// signals: the last words of a run that was stopped.
void drain_outputs_for(const std::vector<Channel*>& outputs, int milliseconds);
