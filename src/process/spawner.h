#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/subprocess.h"

// Starts commands on a thread of its own. A start waits until the child has
// exec'd the shell, a few hundred microseconds, for as long as the caller
// could spend on ending one run and deciding the next: with the waiting on
// this thread, the two overlap. Starts happen one at a time, in the order
// asked. The thread blocks every signal, so that txmake's handlers run where
// they always do.
class Spawner {
 public:
  Spawner();   // see ok()
  ~Spawner();  // finishes the starts asked for, then ends the thread
  // False when the thread or its pipe could not be made: then nothing may
  // be submitted, and the caller starts its tools itself.
  bool ok() const { return thread_.joinable(); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  struct Request {
    uint64_t id = 0;
    std::string line;
    SpawnOptions options;
    // An interrupt that arrives after this count keeps the start from
    // happening (interrupt_count, process/signals.h).
    unsigned signals_at_start = 0;
  };
  struct Done {
    uint64_t id = 0;
    bool started = false;
    Subprocess process;
  };

  void submit(Request request);
  // The starts done since the last call, in the order asked.
  std::vector<Done> take_done();
  // Readable while take_done has something.
  int ready_fd() const { return ready_[0]; }
  // Waits until every start asked for is done.
  void finish_all();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> queue_;
  std::vector<Done> done_;
  size_t busy_ = 0;  // asked for and not done
  bool ending_ = false;
  int ready_[2] = {-1, -1};
  std::thread thread_;
};
