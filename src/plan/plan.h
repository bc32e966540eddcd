#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "makefile/build_description.h"
#include "plan/clashes.h"
#include "plan/freshness.h"

// The sources that the times alone would have rebuilt and that the digests
// of their objects' records kept (for --explain): by entry, with the file
// that moved. Noted from the probe's threads.
struct KeptSources {
  struct Kept {
    uint32_t entry;
    std::string touched;
    bool object;
  };
  std::mutex lock;
  std::vector<Kept> kept;
};

// What sets the phases apart: the compile and the assemble phase, and the
// link, a phase of one run (phases/link_phase.h).
struct PhaseKind {
  BlockKind sources;
  BlockKind options;
  std::string_view name;          // "compile", "assemble", "link"
  std::string_view tool;          // "txcc", "txasm", "txlink"
  std::string_view log_name;      // "txmakecomp.log", ...
  std::string_view announcement;  // "compile: ", ...
  std::string_view failure;       // the error of a failed run
  bool is_compile;
  // The command of every run, when it does not come from the entry (the
  // link's); such a phase's run is decided by no probe, and no status line
  // shows it.
  std::string_view command;
};

extern const PhaseKind compile_kind;
extern const PhaseKind assemble_kind;

// "txcc " / "txasm ", then the options entry and " " when there is one, then
// the source entry.
std::string tool_command(std::string_view tool, std::string_view options, std::string_view source);

// One source that is not fresh: it is missing (the compile phase says so) or
// its tool runs.
struct Step {
  uint32_t entry = 0;  // index in the phase's source list
  bool missing = false;
  Why why;             // when it runs
  FileIdentity identity;
  long long size = 0;  // the source's size: the longest runs start first under -jN
  long long source_time = 0;   // the source's time as probed, nanoseconds (for the build record)
  long long source_change = 0; // ... and its status change time
  long long recorded_run = -1; // the last run's duration from the object's record, microseconds; -1: none
  // A compile whose intermediate file is another entry's source: it would
  // write over it, so it does not run and fails.
  std::optional<SourceRef> overwrites;
};

// A plan that a dry run reads while the probe's threads still decide
// (plan/plan_stream.h): the steps of the entries before `decided` are in
// place, `steps` of them.
struct StepStream {
  std::mutex lock;
  std::condition_variable more;
  uint32_t decided = 0;
  size_t steps = 0;
  bool done = false;  // every entry is decided, or the probe gave up
};

// How much of a plan is known: its first `steps` steps, which are those of
// every entry before `decided`.
struct StepsKnown {
  size_t steps = 0;
  uint32_t decided = 0;
};

// A phase, decided before its first tool starts: every source that is not
// fresh, in list order. The sources left out were fresh when the plan was
// made; the phase's queue (plan/phase_queue.h) decides them afresh once a
// tool of the phase has run.
struct PhasePlan {
  const PhaseKind* kind = nullptr;
  const EntryList* sources = nullptr;
  std::string_view options;
  bool force = false;
  std::vector<Step> steps;
  size_t runs = 0;  // steps that run
  const BuildDescription* build = nullptr;
  Disk* disk = nullptr;
  std::optional<RecordRule> records;  // how build records are read; none: they are not
  KeptSources* kept = nullptr;        // RecordUse::kept
  // The runs whose last duration the records tell, and what they tell of the
  // others: microseconds a byte of source, over the runs that have one.
  size_t recorded_runs = 0;
  double micros_per_byte = 0;
  mutable SourceIndex source_index;  // for the compile steps' intermediate files, gathered when needed
  // Set while the plan is read as it is made (plan/plan_stream.h): then only
  // the steps that known_through gives may be read, and the totals (runs,
  // recorded_runs) not at all.
  std::shared_ptr<StepStream> stream;

  // What is known of the plan once the entry is decided: at once for a plan
  // that is made; for one being made, after waiting for that entry's block.
  StepsKnown known_through(uint32_t entry) const;
};

// How build records are read by the plan (plan/freshness.h): the newest
// makefile's time, and whether the recorded durations are wanted.
struct RecordUse {
  bool durations = false;
  bool refresh = false;          // RecordRule::refresh
  KeptSources* kept = nullptr;   // where the sources that digests kept are noted, or null
};

// Decides every source of a phase. A large phase is probed over several
// threads (plan/probe_pool.h), with the same steps and the same cache after.
// With records, build records are read by it.
PhasePlan plan_phase(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                     Disk& disk, std::optional<RecordUse> records = std::nullopt);

// plan_phase in two steps: the plan with no step decided yet (the cache
// begins the phase), then every step decided.
PhasePlan begin_plan(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                     Disk& disk, std::optional<RecordUse> records);
void make_plan(PhasePlan& plan, DependencyCache& cache);

// The probe of a large phase: the sources in blocks over several threads,
// each thread with a cache of its own, the steps of each block into its
// place in `found`.
struct BlockProbe {
  BlockProbe(const PhasePlan& plan, unsigned threads);
  // Decides every block, calling ended (when set) as each is done; no entry
  // is begun once give_up is set.
  void run(const PhasePlan& plan, const std::function<void(size_t block)>& ended, const std::atomic<bool>& give_up);
  // What the threads learnt, into cache.
  void merge_into(DependencyCache& cache);

  unsigned threads;
  size_t block_size = 1;
  std::vector<std::vector<Step>> found;  // by block
  std::vector<DependencyCache> caches;   // by thread
  SharedListings listings;
};

// How long a step's run is expected to take, for the order of the runs under
// -jN and the time left: its recorded duration (microseconds), or else its
// source's size at the recorded runs' rate; the size alone when no run of
// the phase has a record.
double expected_run(const PhasePlan& plan, const Step& step);

// The hash of a step's command (step_command), as its build record holds it.
uint64_t command_hash(const PhasePlan& plan, std::string_view source);

// Decides one source afresh (its decision was taken before a tool of the
// phase ended); false when it is fresh.
bool decide_source(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, Step& step);

// The command of a step's tool, without the log redirection.
std::string step_command(const PhasePlan& plan, const Step& step);
