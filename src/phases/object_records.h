#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "files/record.h"
#include "process/in_flight.h"

// Where the files a run may leave half made are noted for the guard
// (process/in_flight.h), which deletes them should txmake be killed; tests
// give their own.
class InFlightNotes {
 public:
  virtual ~InFlightNotes() = default;
  // The note, or -1 when none is kept.
  virtual long long note(std::string_view name, const FileBefore& before) = 0;
  virtual void drop(long long note) = 0;
};
InFlightNotes& guard_notes();

// The objects of a compile or assemble phase's runs (not in a dry run):
// - before a run starts, an object that exists gets the pending record
//   (files/record.h), so that until the run succeeds the object is no
//   object that a later run takes as built, whatever becomes of txmake;
// - after a run that succeeded, the object gets its build record: the
//   command's hash, the source as probed, the object as it is now, the
//   run's duration, its start and the source's name, and the digests of the
//   source, the object and the prerequisites of its dependency file (each
//   only where the file is surely what the run read: unchanged since the
//   probe, and older than the run's start);
// - after a run that failed (without -i) or was interrupted, the object is
//   deleted if the run changed it (a new identity, time or size, or it is
//   new), with a line on standard error; one it did not change keeps the
//   pending record;
// - with -i, the object of a failed run is kept, as asked, without a
//   record, dated back to its source's time so that the next run compiles
//   it again (or, where its time cannot be set, with the pending record);
// - the compile phase deletes an empty error file after a run that passed.
// Nothing here fails the run: a record that cannot be written is no record.
class ObjectRecords : public RunFiles {
 public:
  // notes: null where there is no guard to tell (a disk other than the
  // system's).
  ObjectRecords(RunState& state, const PhasePlan& plan, InFlightNotes* notes)
      : state_(state), plan_(plan), notes_(notes) {}

  void starting(const Step& step) override;
  void ended(const Step& step, const JobResult& result, RunVerdict verdict) override;

 private:
  struct Before {
    FileBefore object;
    long long start = 0;  // by the clock that dates files
    long long guard_note = -1;
  };
  Before take(const Step& step);
  // The object stays: with its build record after a run that succeeded.
  void keep(const Step& step, const JobResult& result, const Before& before, bool record);
  // The object goes if the run changed it.
  void remove_changed(const Step& step, const Before& before, bool interrupted);
  void keep_unfinished(const std::string& object, const Step& step);
  void note_contents(BuildRecord& record, std::string_view source, const std::string& object, const Step& step);

  RunState& state_;
  const PhasePlan& plan_;
  InFlightNotes* notes_;
  DependencyCache dependencies_;  // the dependency files read for the records' digests
  std::unordered_map<uint32_t, Before> before_;  // by entry, for the runs going on
};

// Deletes the source's error file (suffix err) if it is empty.
void delete_empty_error_file(Disk& disk, std::string_view source);
