#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "jobs/phase_settings.h"
#include "jobs/runner.h"
#include "process/spawner.h"
#include "process/subprocess.h"
#include "status/console.h"

// What the tools get besides their line: the environment (null: txmake's
// own) and the descriptors they keep (the jobserver's).
struct ToolEnvironment {
  char* const* environment = nullptr;
  std::vector<int> keep_fds;
};

// Runs tools through /bin/sh -c, each in a process group of its own, while
// writing txmake's console output as it can take it: as many at once as the
// settings' capacity; each run's output captured (one pipe for both when
// merged) when they say so, otherwise the tool shares txmake's console and
// gets the terminal while it runs when txmake has it.
class ProcessRunner : public Runner {
 public:
  ProcessRunner(Console& console, const PhaseSettings& settings, ToolEnvironment tools);
  ~ProcessRunner() override;  // ends whatever still runs
  bool can_start() override;
  void start(Job job) override;
  std::vector<JobResult> wait(Interrupts& interrupts) override;
  void pass_on(int sig) override;

  // The places beyond the first: each is taken before a run starts and given
  // back once it has ended. The jobserver's tokens hook in here.
  struct Slots {
    virtual ~Slots() = default;
    virtual bool take() = 0;      // one more run may start beyond the first
    virtual void give() = 0;      // a run beyond the first has ended
    virtual int wait_fd() = 0;    // readable when take may succeed, or -1
  };
  void set_slots(Slots* slots) { slots_ = slots; }

 protected:
  // Ends whatever still runs and gives back every slot taken.
  void end_all();

 private:
  struct Run {
    Job job;
    size_t slot = 0;
    Subprocess process;
    unsigned signals_at_start = 0;
    bool ended_at_once = false;
    bool ended_for_the_terminal = false;
    int kills = 0;
    double start_seconds = 0;
    bool pending = false;    // asked of the spawner, not known to be started yet
    int pending_signal = 0;  // passed on while pending: sent once it has started
  };
  void collect_started();
  // The spawner, made at the first start that goes to it; false when it
  // cannot be made (and then for good).
  bool spawner_ready();
  void say_not_started(const Run& run);
  void handle_stop(Run& run);
  void end_for_the_terminal(Run& run, std::string_view why);
  void give_terminal(Run& run);
  void take_terminal();
  bool holds_terminal() const;  // txmake's group is the terminal's foreground
  void take_terminal_back();    // txmake's group becomes it again
  JobResult finish(Run& run);

  Console& console_;
  const PhaseSettings settings_;
  const ToolEnvironment tools_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<bool> slot_used_;
  Slots* slots_ = nullptr;
  bool reserved_ = false;  // a slot taken by can_start for the next start
  // Slots taken and not given back: one fewer than the runs going on (the
  // first has the implicit slot), or none; from the end of a wait to the
  // next, also those of the runs that ended, for the starts that follow.
  size_t tokens_held_ = 0;
  // can_start found no token: the wait watches for one.
  bool wants_token_ = false;
  void give_back_spare_tokens();
  int tty_ = -1;  // the controlling terminal, for the serial mode
  // Under -jN, tools start on a thread of their own, with this mask.
  sigset_t tool_mask_;
  std::unique_ptr<Spawner> spawner_;
  bool no_spawner_ = false;  // it could not be made
  unsigned children_at_wait_ = 0;  // child_signal_count when the last wait returned
  unsigned seen_suspends_;
};
