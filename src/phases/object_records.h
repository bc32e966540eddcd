#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "jobs/scheduler.h"
#include "phases/run_state.h"

// The objects of a compile or assemble phase's runs (not in a dry run):
// - before a run starts, the object's record is cleared, so that an object
//   whose run does not finish never has a record that matches it;
// - after a run that succeeded, the object gets its build record
//   (files/record.h): the command's hash, the source as probed, the object as
//   it is now, the run's duration;
// - after a run that failed (without -i) or was ended by an interrupt, the
//   object is deleted if the run changed it (a new identity, time or size, or
//   it is new), with a line on standard error; with -i it is kept, without
//   a record;
// - the compile phase deletes an empty error file after a run that passed.
// Nothing here fails the run: a record that cannot be written is no record.
class ObjectRecords : public RunFiles {
 public:
  ObjectRecords(RunState& state, const PhasePlan& plan) : state_(state), plan_(plan) {}

  void starting(const Step& step) override;
  void ended(const Step& step, const JobResult& result, RunVerdict verdict) override;

 private:
  // The object stays: with its build record after a run that succeeded.
  void keep(const Step& step, const JobResult& result, bool record);
  // The object goes if the run changed it.
  void remove_changed(const Step& step, bool interrupted);
  struct Before {
    std::optional<FileStatus> object;
    int guard_note = -1;  // the note that the guard keeps of the run (process/guard.h)
  };
  Before take(const Step& step);

  RunState& state_;
  const PhasePlan& plan_;
  std::unordered_map<uint32_t, Before> before_;  // by entry, for the runs going on
};
