#include "jobs/process_runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "jobs/interrupt.h"
#include "process/event_loop.h"
#include "process/signals.h"
#include "process/suspend.h"
#include "process/tool_groups.h"

double seconds_since_start() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ProcessRunner::ProcessRunner(Console& console, const PhaseSettings& settings, ToolEnvironment tools)
    : console_(console),
      settings_(settings),
      tools_(std::move(tools)),
      slot_used_(std::max<size_t>(settings_.capacity, 1), false) {
  if (!settings_.captured) tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  seen_suspends_ = suspend_count();
  seconds_since_start();
}

ProcessRunner::~ProcessRunner() {
  end_all();
  if (tty_ >= 0) ::close(tty_);
}

void ProcessRunner::end_all() {
  if (spawner_) {
    spawner_->finish_all();
    collect_started();
  }
  // Only an unwinding error leaves runs behind: end them as a stop would.
  for (auto& run : runs_) signal_group(run->process, SIGTERM);
  for (auto& run : runs_) {
    unsigned signals = interrupt_count(), suspends = suspend_count();
    WaitFor what;
    what.processes = {&run->process};
    while (!run->process.ended && run->process.pid > 0) wait_for(what, signals, suspends);
    finish_subprocess(run->process);
  }
  take_terminal();
  runs_.clear();
  give_back_spare_tokens();
  if (reserved_ && slots_) slots_->give();
  reserved_ = false;
}

void ProcessRunner::start(Job job) {
  auto run = std::make_unique<Run>();
  // The first run has the implicit slot; every other one holds a token.
  if (reserved_) ++tokens_held_;
  reserved_ = false;
  run->job = std::move(job);
  auto free = std::find(slot_used_.begin(), slot_used_.end(), false);
  if (free == slot_used_.end()) free = slot_used_.insert(slot_used_.end(), false);
  *free = true;
  run->slot = static_cast<size_t>(free - slot_used_.begin());
  run->start_seconds = seconds_since_start();
  run->signals_at_start = interrupt_count();
  SpawnOptions spawn;
  spawn.capture = settings_.captured;
  spawn.merge = settings_.merged;
  spawn.environment = tools_.environment;
  spawn.keep_fds = tools_.keep_fds;
  if (settings_.captured) {
    spawn.null_input = true;
  } else {
    // The tool shares the console: what txmake said comes first. A stop
    // signal meanwhile keeps it from starting.
    flush_out(console_);
    // Without the terminal, a tool in a group of its own cannot read it.
    spawn.null_input = !holds_terminal() && isatty(0) == 1;
    if (holds_terminal()) spawn.terminal = tty_;
  }
  // Under -jN a start goes to the spawner when txmake has more to do than
  // wait for it: more starts may follow at once, or another run has ended
  // since the wait. A start that would be followed by a sleep is made here,
  // which spares the hand-over; it may run beside one on the spawner.
  bool more_may_follow = runs_.size() + 1 < settings_.capacity;
  bool news = child_signal_count() != children_at_wait_;
  if (settings_.captured && settings_.capacity > 1 && (more_may_follow || news) && spawner_ready()) {
    spawn.mask = &tool_mask_;
    Spawner::Request request;
    request.id = reinterpret_cast<uintptr_t>(run.get());
    request.line = run->job.line;
    request.options = std::move(spawn);
    request.signals_at_start = run->signals_at_start;
    run->pending = true;
    spawner_->submit(std::move(request));
    runs_.push_back(std::move(run));
    return;
  }
  bool started = interrupt_count() == run->signals_at_start && start_subprocess(run->process, run->job.line, spawn);
  if (!started) {
    say_not_started(*run);
    // A child that took the terminal and then failed to start the shell.
    if (spawn.terminal >= 0 && tcgetpgrp(tty_) != getpgrp()) take_terminal_back();
    run->process.ended = true;
    run->ended_at_once = true;
  } else if (!settings_.captured) {
    give_terminal(*run);
  }
  runs_.push_back(std::move(run));
}

// The system's reason, when a start failed for one (no process, no pipe);
// the run then ends with the phase's failure like any other.
void ProcessRunner::say_not_started(const Run& run) {
  if (run.process.start_error == 0) return;
  write_err(console_, "txmake: the tool for " + std::string(run.job.source) + " could not be started: " +
                          std::strerror(run.process.start_error) + "\n");
}

std::vector<JobResult> ProcessRunner::wait(Interrupts& interrupts) {
  // No start came after the slot was taken: it goes back while txmake sleeps.
  if (reserved_ && slots_) slots_->give();
  reserved_ = false;
  give_back_spare_tokens();
  std::vector<JobResult> ended;
  WaitFor what;
  auto gather = [&] {
    collect_started();
    what.processes.clear();
    what.started_fd = -1;
    for (auto& run : runs_) {
      if (run->pending) what.started_fd = spawner_->ready_fd();
      if (run->ended_at_once || run->pending) continue;
      what.processes.push_back(&run->process);
    }
  };
  gather();
  what.outputs = {&console_.out, &console_.err};
  // Only a start that waits for a token is woken by one: a token that
  // merely could be taken (the one just given back) is no reason to wake.
  if (slots_ && wants_token_ && runs_.size() < settings_.capacity) what.token_fd = slots_->wait_fd();
  wants_token_ = false;
  auto any_ended_at_once = [&] {
    return std::any_of(runs_.begin(), runs_.end(), [](auto& run) { return run->ended_at_once; });
  };
  bool any_ended = any_ended_at_once();
  unsigned seen_signals = interrupts.seen;
  while (!any_ended) {
    Woken woken = wait_for(what, seen_signals, seen_suspends_);
    if (woken.resumed && !settings_.captured) {
      for (auto& run : runs_) give_terminal(*run);
    }
    if (woken.stopped) {
      for (auto& run : runs_) {
        if (run->process.stopped_by != 0 && !run->process.ended) handle_stop(*run);
      }
    }
    if (woken.ended || woken.signal || woken.token || woken.idle) break;
    if (woken.started) {
      gather();
      any_ended = any_ended_at_once();
    }
  }
  for (size_t i = 0; i < runs_.size();) {
    if (!runs_[i]->process.ended) {
      ++i;
      continue;
    }
    ended.push_back(finish(*runs_[i]));
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The tokens of runs that ended serve the starts that usually follow at
  // once; what no start takes goes back before the next sleep. With nothing
  // left running, the phase may be at its end: they go back now.
  if (runs_.empty()) give_back_spare_tokens();
  children_at_wait_ = child_signal_count();
  note_signals(interrupts);
  return ended;
}

JobResult ProcessRunner::finish(Run& run) {
  if (!settings_.captured) take_terminal();
  finish_subprocess(run.process);
  slot_used_[run.slot] = false;
  JobResult result;
  result.id = run.job.id;
  result.slot = run.slot;
  result.status = exit_status(run.process);
  result.killed_by = killing_signal(run.process);
  result.interrupt_came = interrupt_count() != run.signals_at_start;
  result.captured = settings_.captured;
  result.out = std::move(run.process.out);
  result.err = std::move(run.process.err);
  result.start_seconds = run.start_seconds;
  result.end_seconds = seconds_since_start();
  return result;
}

void ProcessRunner::pass_on(int sig) {
  for (auto& run : runs_) {
    if (run->pending) run->pending_signal = sig;
    else signal_group(run->process, sig);
  }
}

bool ProcessRunner::spawner_ready() {
  if (!spawner_ && !no_spawner_) {
    prepare_tool_groups();
    sigset_t current;
    pthread_sigmask(SIG_SETMASK, nullptr, &current);
    tool_mask_ = tool_signal_mask(current);
    spawner_ = std::make_unique<Spawner>();
    if (!spawner_->ok()) {
      spawner_.reset();
      no_spawner_ = true;  // every start is made on this thread
    }
  }
  return spawner_ != nullptr;
}

void ProcessRunner::collect_started() {
  if (!spawner_) return;
  for (Spawner::Done& done : spawner_->take_done()) {
    auto at = std::find_if(runs_.begin(), runs_.end(),
                           [&](const auto& run) { return reinterpret_cast<uintptr_t>(run.get()) == done.id; });
    if (at == runs_.end()) continue;
    Run& run = **at;
    run.process = std::move(done.process);
    run.pending = false;
    if (!done.started) {
      say_not_started(run);
      run.process.ended = true;
      run.ended_at_once = true;
    } else if (run.pending_signal != 0) {
      signal_group(run.process, run.pending_signal);
    }
  }
}
