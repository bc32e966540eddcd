#include "jobs/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <map>

#include "plan/derived_names.h"
#include "memory_disk.h"

namespace {

// The files of one test, on an in-memory disk: no real file, no clock.
MemoryDisk* files = nullptr;
struct Files {
  MemoryDisk disk;
  Files() { files = &disk; }
  ~Files() { files = nullptr; }
};

// Writes a file at a fixed base time plus seconds.
void write_file(const std::string& name, const std::string& text, int seconds = 0) {
  files->write(name, text, 1700000000 + seconds);
}

// What a phase came to: failed, and the interrupt's signal or 0; the runs
// ignored, and whether output was lost.
struct PhaseOutcome {
  bool failed = false;
  int interrupt = 0;
  size_t ignored = 0;
  bool output_lost = false;
};

// A run's end as a test scripts it: the run of entry id ends with status.
struct End {
  uint32_t id;
  int status = 0;
};

// What one wait of the fake runner does: end these runs, or deliver a stop
// signal (and end nothing).
struct Wake {
  std::vector<End> ends;
  int signal = 0;
};

// A runner that runs nothing. Each start is recorded; each wait takes the
// next scripted Wake, and once the script is used up ends the run that
// started first (with status_of its source, or 0; after an interrupt as a
// tool that the signal ended). A run's "tool" acts on the files when the run
// ends: by default it writes the source's object, newer than every source.
class FakeRunner : public Runner {
 public:
  explicit FakeRunner(size_t capacity) : capacity_(capacity) {}

  bool can_start() override { return running_.size() < capacity_; }
  void start(Job job) override {
    lines.push_back(job.line);
    started.emplace_back(job.source);
    running_.push_back({job.id, std::string(job.source)});
    peak = std::max(peak, running_.size());
  }
  size_t running() const { return running_.size(); }
  std::vector<JobResult> wait(Interrupts& interrupts) override {
    ++waits;
    std::vector<JobResult> ended;
    if (running_.empty()) {
      ADD_FAILURE() << "wait with nothing running";
      return ended;
    }
    if (!script.empty()) {
      Wake wake = script.front();
      script.pop_front();
      if (wake.signal != 0) {
        stop_ = wake.signal;
        note_received(interrupts, wake.signal);
      }
      for (const End& end : wake.ends) {
        auto at = std::find_if(running_.begin(), running_.end(), [&](const Run& r) { return r.id == end.id; });
        if (at == running_.end()) {
          ADD_FAILURE() << "the script ends entry " << end.id << ", which does not run";
          continue;
        }
        ended.push_back(finish(*at, end.status));
        running_.erase(at);
      }
      return ended;
    }
    Run run = running_.front();
    running_.erase(running_.begin());
    auto status = status_of.find(run.source);
    ended.push_back(finish(run, status == status_of.end() ? 0 : status->second));
    return ended;
  }
  void pass_on(int sig) override {
    std::vector<std::string> sources;
    for (const Run& run : running_) sources.push_back(run.source);
    passed_on.push_back({sig, sources});
  }
  std::deque<Wake> script;
  std::map<std::string, int> status_of;
  std::function<void(const std::string& source)> tool = [](const std::string& source) {
    write_file(derived_name(source, "o"), "object", 100);
  };
  // What a real runner would tell beyond the status (captured output, a
  // killed shell, a dry run), applied to every result as it ends.
  std::function<void(JobResult& result)> telling = [](JobResult&) {};

  std::vector<std::string> lines, started;
  std::vector<std::pair<int, std::vector<std::string>>> passed_on;  // each signal, and the sources running then
  size_t peak = 0;
  int waits = 0;

 private:
  struct Run {
    uint32_t id;
    std::string source;
  };
  JobResult finish(const Run& run, int status) {
    JobResult result;
    result.id = run.id;
    result.status = status;
    if (stop_ != 0) {
      result.interrupt_came = true;
      result.status = 128 + stop_;
    } else if (status == 0) {
      tool(run.source);
    }
    telling(result);
    return result;
  }

  size_t capacity_;
  std::vector<Run> running_;
  int stop_ = 0;
};

// Writes down every call, and the progress each call was given.
class Recorder : public Observer {
 public:
  void phase_started(const PhasePlan&, const Progress& progress) override {
    events.push_back("phase " + totals(progress));
  }
  void source_missing(const PhasePlan& plan, const Step& step) override {
    events.push_back("missing " + std::string((*plan.sources)[step.entry]));
  }
  void run_starting(const PhasePlan& plan, const Step& step, const std::string&, const Progress& progress) override {
    events.push_back("start " + std::string((*plan.sources)[step.entry]) + " " + totals(progress));
  }
  void run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                 const Progress& progress) override {
    events.push_back("end " + std::string((*plan.sources)[step.entry]) + " " + std::to_string(result.status) + " " +
                     totals(progress));
    last = progress;
    log_errors.push_back(end.log_error);
  }
  void phase_ended(const PhasePlan&, const PhaseEnd& end) override { events.push_back(end.failed ? "failed" : "done"); }

  static std::string totals(const Progress& p) {
    return "[" + std::to_string(p.finished) + "/" + std::to_string(p.total) + "]";
  }

  std::vector<std::string> events;
  Progress last;
  std::vector<std::string> log_errors;  // of each run_ended
};

// A compile phase over the sources, each written (at time 0, with the given
// size) unless it is in missing, planned on the files as they are.
struct Phase {
  BuildDescription build;
  DependencyCache cache;
  PhasePlan plan;

  void add(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) build.list(kind_compile).append(source);
  }
  void make_plan(bool force = false) { plan = plan_phase(compile_kind, build, force, cache, *files); }
  PhaseOutcome run(Runner& runner, Observer& observer, const PhaseSettings& settings = {},
                   RunFiles* run_files = nullptr, int interrupted_before = 0) {
    Interrupts interrupt;
    note_received(interrupt, interrupted_before);
    ToolLog log(compile_kind.log_name, settings, *files);
    PhaseEnd end = run_phase(plan, runner, observer, cache, settings, log, interrupt, run_files);
    return {end.failed, interrupt.signal, end.ignored, end.output_lost};
  }
};

// Notes what the phase tells of each run's files.
struct NotedFiles : RunFiles {
  explicit NotedFiles(const PhasePlan& plan) : plan(plan) {}
  std::string name(const Step& step) const { return std::string((*plan.sources)[step.entry]); }
  void starting(const Step& step) override { events.push_back("start " + name(step)); }
  void ended(const Step& step, const JobResult& result, RunVerdict verdict) override {
    bool passed = verdict == RunVerdict::passed || verdict == RunVerdict::ignored;
    events.push_back((passed ? "passed " : "failed ") + name(step) + " " + std::to_string(result.status));
  }
  const PhasePlan& plan;
  std::vector<std::string> events;
};

void write_sources(const std::vector<std::string>& sources, size_t size = 0) {
  for (const std::string& source : sources) write_file(source, std::string(size, 'x'), 0);
}

using Lines = std::vector<std::string>;

// One at a time, in list order, each run's line as the serial mode hands it
// to the shell (or the bare command when its output is captured), and each
// run ends before the next starts.
TEST(RunPhase, SerialRunsGoInListOrderWithTheirLines) {
  struct Case {
    bool captured, display;
    const char* line_of_b;
  } cases[] = {
      {false, false, "txcc -g b.c > txmakecomp.log"},
      {false, true, "txcc -g b.c"},
      {true, true, "txcc -g b.c"},
  };
  for (const Case& c : cases) {
    Files dir;
    write_sources({"c.c", "a.c", "b.c"});
    write_file("fresh.c", "", 0);
    write_file("fresh.o", "", 5);
    Phase phase;
    phase.build.list(kind_global_compile).append("-g");
    phase.add({"c.c", "fresh.c", "a.c", "gone.c", "b.c"});
    phase.make_plan();
    FakeRunner runner(1);
    Recorder observer;
    PhaseSettings options;
    options.captured = c.captured;
    options.display = c.display;
    PhaseOutcome outcome = phase.run(runner, observer, options);

    EXPECT_EQ(runner.started, (Lines{"c.c", "a.c", "b.c"}));
    ASSERT_EQ(runner.lines.size(), 3u);
    EXPECT_EQ(runner.lines[2], c.line_of_b);
    EXPECT_EQ(observer.events, (Lines{"phase [0/3]", "start c.c [0/3]", "end c.c 0 [1/3]", "start a.c [1/3]",
                                      "end a.c 0 [2/3]", "missing gone.c", "start b.c [2/3]", "end b.c 0 [3/3]",
                                      "done"}));
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.interrupt, 0);
  }
}

// The phase is over only when every run has ended, in whatever order they
// end and however often a wait comes back empty.
TEST(RunPhase, ReturnsOnlyAfterEveryRunEnded) {
  Files dir;
  write_sources({"a.c", "b.c", "c.c"});
  Phase phase;
  phase.add({"a.c", "b.c", "c.c"});
  phase.make_plan();
  FakeRunner runner(3);
  runner.script = {Wake{}, Wake{{{2}}}, Wake{}, Wake{{{1}}}, Wake{}, Wake{{{0}}}};
  Recorder observer;
  phase.run(runner, observer);

  EXPECT_EQ(runner.running(), 0u);
  EXPECT_TRUE(runner.script.empty()) << "returned before the last run ended";
  EXPECT_EQ(observer.events, (Lines{"phase [0/3]", "start a.c [0/3]", "start b.c [0/3]", "start c.c [0/3]",
                                    "end c.c 0 [1/3]", "end b.c 0 [2/3]", "end a.c 0 [3/3]", "done"}));
}

TEST(RunPhase, NeverMoreRunsThanTheRunnerHasPlacesFor) {
  for (size_t capacity : {1u, 2u, 3u}) {
    Files dir;
    Lines sources = {"a.c", "b.c", "c.c", "d.c", "e.c", "f.c", "g.c"};
    write_sources(sources);
    Phase phase;
    phase.add(sources);
    phase.make_plan();
    FakeRunner runner(capacity);
    // Two runs end at once now and then, so that two places come free.
    if (capacity == 3) runner.script = {Wake{{{0}, {1}}}, Wake{{{2}}}, Wake{{{3}, {4}}}};
    Recorder observer;
    phase.run(runner, observer);
    EXPECT_EQ(runner.started, sources);
    EXPECT_EQ(runner.peak, capacity) << "capacity " << capacity;  // never more, and the places are used
  }
}

// Two runs that would write the same files never go at once: main.c listed
// twice, main.c and main.cpp (both main.o), src.old/a.c and src.old/b.c (both
// src.o), x.c and ./x.c (one source, one intermediate file). The later one
// waits and is decided when the first has ended: its object is new by then,
// and it does not run, unless its object has another name (./x.c makes .o).
TEST(RunPhase, RunsThatWriteTheSameFilesNeverOverlap) {
  struct Case {
    Lines list;
    Lines files;
    Lines runs;
    size_t peak;
  } cases[] = {
      {{"main.c", "main.c"}, {"main.c"}, {"main.c"}, 1},
      {{"main.c", "main.cpp"}, {"main.c", "main.cpp"}, {"main.c"}, 1},
      {{"src.old/a.c", "src.old/b.c"}, {"src.old/a.c", "src.old/b.c"}, {"src.old/a.c"}, 1},
      {{"x.c", "./x.c"}, {"x.c"}, {"x.c"}, 1},  // one source: fresh once the first run made x.o
      {{"x.c", "y.c", "x.c"}, {"x.c", "y.c"}, {"x.c", "y.c"}, 2},
      {{"a.c", "b.c"}, {"a.c", "b.c"}, {"a.c", "b.c"}, 2},  // nothing shared: both at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list[0] + " " + c.list[1]);
    Files dir;
    write_sources(c.files);
    Phase phase;
    phase.add(c.list);
    phase.make_plan();
    FakeRunner runner(4);
    Recorder observer;
    phase.run(runner, observer);
    EXPECT_EQ(runner.started, c.runs);
    EXPECT_EQ(runner.peak, c.peak);
  }
}

// A failed run stops new starts; the runs going on are waited for, and the
// phase's error is due. With -i everything runs, and no error is due.
TEST(RunPhase, FailureStopsNewStartsUnlessIgnored) {
  struct Case {
    size_t capacity;
    bool ignore;
    std::deque<Wake> script;
    Lines started;
    bool failed;
  } cases[] = {
      {1, false, {Wake{{{0, 0}}}, Wake{{{1, 2}}}}, {"a.c", "b.c"}, true},
      {2, false, {Wake{{{0, 1}}}, Wake{{{1, 0}}}}, {"a.c", "b.c"}, true},
      // b.c fails while a.c still runs: a.c is waited for
      {3, false, {Wake{{{1, 1}}}, Wake{}, Wake{{{0, 0}}}}, {"a.c", "b.c", "c.c"}, true},
      {1, true, {Wake{{{0, 1}}}}, {"a.c", "b.c", "c.c", "d.c"}, false},
      {2, true, {Wake{{{1, 3}}}, Wake{{{0, 1}}}}, {"a.c", "b.c", "c.c", "d.c"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + (c.ignore ? " -i" : ""));
    Files dir;
    Lines sources = {"a.c", "b.c", "c.c", "d.c"};
    write_sources(sources);
    Phase phase;
    phase.add(sources);
    phase.make_plan();
    FakeRunner runner(c.capacity);
    runner.script = c.script;
    Recorder observer;
    PhaseSettings options;
    options.ignore_errors = c.ignore;
    NotedFiles noted(phase.plan);
    PhaseOutcome outcome = phase.run(runner, observer, options, &noted);
    EXPECT_EQ(runner.started, c.started);
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(observer.events.back(), c.failed ? "failed" : "done");
    EXPECT_EQ(observer.last.finished, c.started.size());
    // Each run that started is told of once before and once after, as the
    // policy judged it: a failure that is not ignored as failed.
    size_t starts = 0, passed = 0, failed = 0;
    for (const std::string& event : noted.events) {
      starts += event.rfind("start ", 0) == 0;
      passed += event.rfind("passed ", 0) == 0;
      failed += event.rfind("failed ", 0) == 0;
      if (event.rfind("failed ", 0) == 0) {
        EXPECT_NE(event.back(), '0') << event;
      }
    }
    EXPECT_EQ(starts, c.started.size());
    EXPECT_EQ(passed + failed, c.started.size());
    EXPECT_EQ(failed > 0, c.failed);
  }
}

// Under -jN txmake writes each run's output into the log after its
// announcement; a log that cannot be opened fails the run unstarted, as the
// shell's redirection would, and says why once.
TEST(RunPhase, TheLogOfCapturedRuns) {
  for (bool log_opens : {true, false}) {
    Files dir;
    if (!log_opens) files->make_folder("txmakecomp.log");
    write_sources({"a.c", "b.c"});
    Phase phase;
    phase.add({"a.c", "b.c"});
    phase.make_plan();
    FakeRunner runner(2);
    runner.telling = [](JobResult& result) {
      result.captured = true;
      spool_append(result.out, "out of " + std::to_string(result.id));  // no line feed at its end
    };
    Recorder observer;
    PhaseSettings settings;
    settings.capacity = 2;
    settings.captured = true;
    PhaseOutcome outcome = phase.run(runner, observer, settings);
    if (log_opens) {
      EXPECT_FALSE(outcome.failed);
      EXPECT_EQ(runner.started, (Lines{"a.c", "b.c"}));
      EXPECT_EQ(runner.lines, (Lines{"txcc a.c", "txcc b.c"}));
      EXPECT_EQ(files->text("txmakecomp.log"), "compile: a.c\nout of 0\ncompile: b.c\nout of 1\n");
      EXPECT_EQ(observer.log_errors, (Lines{"", ""}));
    } else {
      EXPECT_TRUE(outcome.failed);
      EXPECT_FALSE(outcome.output_lost) << "a run that never started had no output to lose";
      EXPECT_TRUE(runner.started.empty());
      EXPECT_EQ(observer.events, (Lines{"phase [0/2]", "start a.c [0/2]", "end a.c 1 [1/2]", "failed"}));
      ASSERT_EQ(observer.log_errors.size(), 1u);
      EXPECT_EQ(observer.log_errors[0], "txmake: cannot open txmakecomp.log: Is a directory\n");
    }
  }
}

// The loop judges each run once: a run whose output was lost fails although
// its tool exited 0, a failure with -i is ignored and counted; the result
// that the observer and the files are given is the runner's, unchanged.
TEST(RunPhase, EachRunJudgedOnceFromItsUnchangedResult) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "-i" : "");
    Files dir;
    write_sources({"a.c", "b.c"});
    Phase phase;
    phase.add({"a.c", "b.c"});
    phase.make_plan();
    FakeRunner runner(2);
    runner.telling = [](JobResult& result) {
      result.captured = true;
      if (result.id == 0) result.out.failed = true;  // a.c's output did not all arrive
    };
    runner.status_of["b.c"] = 2;
    Recorder observer;
    PhaseSettings settings;
    settings.capacity = 2;
    settings.captured = true;
    settings.display = true;  // no log: what is lost is the spool's
    settings.ignore_errors = ignore;
    NotedFiles noted(phase.plan);
    PhaseOutcome outcome = phase.run(runner, observer, settings, &noted);
    EXPECT_EQ(observer.events, (Lines{"phase [0/2]", "start a.c [0/2]", "start b.c [0/2]", "end a.c 0 [1/2]",
                                      "end b.c 2 [2/2]", ignore ? "done" : "failed"}));
    EXPECT_EQ(noted.events, (Lines{"start a.c", "start b.c", ignore ? "passed a.c 0" : "failed a.c 0",
                                   ignore ? "passed b.c 2" : "failed b.c 2"}));
    EXPECT_EQ(outcome.failed, !ignore);
    EXPECT_EQ(outcome.ignored, ignore ? 2u : 0u);
    EXPECT_TRUE(outcome.output_lost);
  }
}

// An interrupt that arrives while runs go on is passed on to them all; they
// are waited for, nothing more starts, and their ends are no failure.
TEST(RunPhase, InterruptIsPassedOnAndNothingMoreStarts) {
  for (bool ignore : {false, true}) {
    Files dir;
    Lines sources = {"a.c", "b.c", "c.c", "d.c", "e.c"};
    write_sources(sources);
    Phase phase;
    phase.add(sources);
    phase.make_plan();
    FakeRunner runner(3);
    runner.script = {Wake{{{0}}, 0}, Wake{{}, SIGINT}};  // a.c ends, d.c starts, then Ctrl-C
    Recorder observer;
    PhaseSettings options;
    options.ignore_errors = ignore;
    PhaseOutcome outcome = phase.run(runner, observer, options);
    EXPECT_EQ(runner.started, (Lines{"a.c", "b.c", "c.c", "d.c"}));
    ASSERT_EQ(runner.passed_on.size(), 1u);
    EXPECT_EQ(runner.passed_on[0].first, SIGINT);
    EXPECT_EQ(runner.passed_on[0].second, (Lines{"b.c", "c.c", "d.c"}));
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(outcome.interrupt, SIGINT);
    EXPECT_FALSE(outcome.failed);
  }
}

// An interrupt taken before the phase starts lets nothing start; a shell
// killed by SIGINT or SIGQUIT (Ctrl-C at its terminal) stops the run as well,
// where a shell killed otherwise is a failed tool.
TEST(RunPhase, InterruptFromTxmakeOrFromAKilledShell) {
  {
    Files dir;
    write_sources({"a.c"});
    Phase phase;
    phase.add({"a.c"});
    phase.make_plan();
    FakeRunner runner(2);
    Recorder observer;
    PhaseOutcome outcome = phase.run(runner, observer, {}, nullptr, SIGTERM);
    EXPECT_TRUE(runner.started.empty());
    EXPECT_EQ(outcome.interrupt, SIGTERM);
  }
  struct Case {
    int killed_by;
    int interrupt;
    bool ignore;
  } cases[] = {{SIGINT, SIGINT, true},  {SIGQUIT, SIGQUIT, true},  {SIGTERM, 0, true},
               {SIGINT, SIGINT, false}, {SIGQUIT, SIGQUIT, false}, {SIGTERM, 0, false}};
  for (const Case& c : cases) {
    Files dir;
    write_sources({"a.c", "b.c"});
    Phase phase;
    phase.add({"a.c", "b.c"});
    phase.make_plan();
    // The shell of a.c dies of the signal: the runner reports it as it
    // would, without having received an interrupt itself.
    FakeRunner runner(1);
    runner.telling = [sig = c.killed_by](JobResult& result) {
      result.killed_by = sig;
      result.status = 128 + sig;
    };
    Recorder observer;
    PhaseSettings options;
    options.ignore_errors = c.ignore;  // with -i only the stop keeps b.c from starting
    PhaseOutcome outcome = phase.run(runner, observer, options);
    EXPECT_EQ(outcome.interrupt, c.interrupt) << c.killed_by;
    Lines expected = c.interrupt || !c.ignore ? Lines{"a.c"} : Lines{"a.c", "b.c"};
    EXPECT_EQ(runner.started, expected) << c.killed_by;
    // An interrupt is no failure: the phase has no error to report.
    EXPECT_EQ(outcome.failed, c.interrupt == 0 && !c.ignore) << c.killed_by << " " << c.ignore;
  }
}

// Under -jN the largest sources start first, sources of one size in list
// order; missing ones are reported in their list place.
TEST(RunPhase, LargestFirstWithTiesInListOrder) {
  Files dir;
  write_file("a.c", std::string(10, 'x'));
  write_file("b.c", std::string(30, 'x'));
  write_file("c.c", std::string(20, 'x'));
  write_file("d.c", std::string(30, 'x'));
  write_file("e.c", "");
  write_file("f.c", "", 0);
  write_file("f.o", "", 5);
  write_file("big.c", std::string(99, 'x'), 0);
  write_file("big.o", "", 5);  // fresh: not among the runs however large
  Phase phase;
  phase.add({"a.c", "b.c", "big.c", "gone.c", "c.c", "d.c", "e.c", "f.c"});
  phase.make_plan();
  for (size_t capacity : {1u, 2u}) {
    FakeRunner runner(capacity);
    Recorder observer;
    PhaseSettings options;
    options.largest_first = true;
    phase.run(runner, observer, options);
    EXPECT_EQ(runner.started, (Lines{"b.c", "d.c", "c.c", "a.c", "e.c"})) << capacity;
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "missing gone.c"), 1);
    for (const char* object : {"a.o", "b.o", "c.o", "d.o", "e.o"}) files->remove(object);
  }
}

// A tool may write what a later source depends on: a source that was fresh
// when the plan was made, but whose header an earlier tool touched, is
// decided again once that tool has ended, and runs; the total grows by it.
// One that was to run but whose object an earlier tool wrote does not run,
// and the total shrinks.
TEST(RunPhase, DecidedAgainAfterAToolEnded) {
  // What a.c's tool does beside writing a.o. b.c is fresh when the plan is
  // made: b.o is newer than b.c, and b.d, when there is one, names b.h, older.
  struct Case {
    const char* name;
    bool depfile_at_start;
    std::function<void()> tool_of_a;
    Lines runs;
    Lines events;
  } cases[] = {
      {"touches the header", true, [] { write_file("b.h", "generated", 50); }, {"a.c", "b.c"},
       {"phase [0/1]", "start a.c [0/1]", "end a.c 0 [1/1]", "start b.c [1/2]", "end b.c 0 [2/2]", "done"}},
      {"writes a dependency file", false,
       [] {
         write_file("b.d", "b.o: b.c gen.h\n");
         write_file("gen.h", "", 50);
       },
       {"a.c", "b.c"},
       {"phase [0/1]", "start a.c [0/1]", "end a.c 0 [1/1]", "start b.c [1/2]", "end b.c 0 [2/2]", "done"}},
      {"leaves b.c alone", true, [] {}, {"a.c"}, {"phase [0/1]", "start a.c [0/1]", "end a.c 0 [1/1]", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files dir;
    write_file("a.c", "", 0);
    write_file("b.c", "", 0);
    write_file("b.o", "", 5);
    if (c.depfile_at_start) write_file("b.d", "b.o: b.c b.h\n");
    write_file("b.h", "", 1);
    Phase phase;
    phase.add({"a.c", "b.c"});
    phase.make_plan();
    ASSERT_EQ(phase.plan.runs, 1u);
    FakeRunner runner(1);
    runner.tool = [&](const std::string& source) {
      write_file(derived_name(source, "o"), "object", 100);
      if (source == "a.c") c.tool_of_a();
    };
    Recorder observer;
    phase.run(runner, observer);
    EXPECT_EQ(runner.started, c.runs);
    EXPECT_EQ(observer.events, c.events);
  }
  // The other way round: main.c twice, planned as two runs, then c.c.
  Files dir;
  write_sources({"main.c", "c.c"});
  Phase phase;
  phase.add({"main.c", "main.c", "c.c"});
  phase.make_plan();
  ASSERT_EQ(phase.plan.runs, 3u);
  FakeRunner runner(1);
  Recorder observer;
  phase.run(runner, observer);
  EXPECT_EQ(observer.events, (Lines{"phase [0/3]", "start main.c [0/3]", "end main.c 0 [1/3]", "start c.c [1/2]",
                                    "end c.c 0 [2/2]", "done"}));
}

// A run that changed no file (a dry run) leaves every decision as it was:
// main.c listed twice is shown twice, as the files are now. (The fake's tool
// still writes main.o, so that a decision taken again would show.)
TEST(RunPhase, RunsThatChangeNoFileAreNotDecidedAgain) {
  Files dir;
  write_sources({"main.c"});
  Phase phase;
  phase.add({"main.c", "main.c"});
  phase.make_plan();
  FakeRunner runner(8);
  runner.telling = [](JobResult& result) { result.changed_files = false; };
  Recorder observer;
  phase.run(runner, observer);
  EXPECT_EQ(runner.started, (Lines{"main.c", "main.c"}));
  EXPECT_EQ(Recorder::totals(observer.last), "[2/2]");
}

}  // namespace

namespace {

// Work of a few jobs given in order, noting what the loop tells it.
class ListWork : public Work {
 public:
  explicit ListWork(std::vector<Job> jobs) : jobs_(std::move(jobs)) {}
  std::optional<Job> next() override {
    if (next_ == jobs_.size()) return std::nullopt;
    return jobs_[next_++];
  }
  RunEnd ended(const JobResult& result) override {
    events.push_back("ended " + std::to_string(result.id) + " " + std::to_string(result.status));
    return {};
  }
  void judged(const JobResult& result, const RunEnd& end) override {
    bool passed = end.verdict == RunVerdict::passed || end.verdict == RunVerdict::ignored;
    if (result.started && passed) events.push_back("passed " + std::to_string(result.id));
  }
  Lines events;

 private:
  std::vector<Job> jobs_;
  size_t next_ = 0;
};

Job job(uint32_t id, const char* source, bool fails_unstarted = false) {
  Job j;
  j.id = id;
  j.line = source;
  j.source = source;
  j.fails_unstarted = fails_unstarted;
  return j;
}

// The link is a queue of one: it runs, passes or fails; -i plays no part
// there, and a shell killed by Ctrl-C is an interrupt, not a failure.
TEST(RunJobs, AQueueOfOne) {
  struct Case {
    int status;
    int killed_by;
    bool failed;
    int interrupt;
    Lines events;
  } cases[] = {
      {0, 0, false, 0, {"ended 0 0", "passed 0"}},
      {1, 0, true, 0, {"ended 0 1"}},
      {130, 0, true, 0, {"ended 0 130"}},  // an exit status, whatever its number
      {128 + SIGINT, SIGINT, false, SIGINT, {"ended 0 130"}},
      {128 + SIGQUIT, SIGQUIT, false, SIGQUIT, {"ended 0 131"}},
      {128 + SIGTERM, SIGTERM, true, 0, {"ended 0 143"}},
  };
  for (const Case& c : cases) {
    Files dir;
    FakeRunner runner(1);
    runner.telling = [&](JobResult& result) {
      result.status = c.status;
      result.killed_by = c.killed_by;
    };
    ListWork work({job(0, "out")});
    Interrupts interrupt;
    EXPECT_EQ(run_jobs(work, runner, interrupt, false).failed, c.failed) << c.status;
    EXPECT_EQ(runner.started, Lines{"out"});
    EXPECT_EQ(interrupt.signal, c.interrupt) << c.status;
    EXPECT_EQ(work.events, c.events) << c.status;
  }
}

// A job that fails unstarted ends at once with status 1 and never reaches the
// runner; with -i the next one starts, but an unstarted job never passes.
TEST(RunJobs, AJobThatFailsUnstarted) {
  for (bool ignore : {false, true}) {
    Files dir;
    FakeRunner runner(2);
    ListWork work({job(0, "a", true), job(1, "b")});
    Interrupts interrupt;
    EXPECT_EQ(run_jobs(work, runner, interrupt, ignore).failed, !ignore);
    EXPECT_EQ(runner.started, ignore ? Lines{"b"} : Lines{});
    EXPECT_EQ(work.events, ignore ? (Lines{"ended 0 1", "ended 1 0", "passed 1"}) : Lines{"ended 0 1"});
  }
}

// An interrupt that txmake received before the loop: nothing starts.
TEST(RunJobs, NothingStartsAfterAnInterrupt) {
  Files dir;
  FakeRunner runner(2);
  ListWork work({job(0, "a")});
  Interrupts interrupt;
  note_received(interrupt, SIGHUP);
  EXPECT_FALSE(run_jobs(work, runner, interrupt, false).failed);
  EXPECT_EQ(runner.started, Lines{});
  EXPECT_EQ(interrupt.signal, SIGHUP);
  EXPECT_EQ(interrupt_exit_status(interrupt), 128 + SIGHUP);
}

}  // namespace

