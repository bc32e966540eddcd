#include "phases/object_records.h"

#include "files/record.h"
#include "plan/derived_names.h"

namespace {

class GuardNotes final : public InFlightNotes {
 public:
  long long note(std::string_view name, const FileBefore& before) override { return note_in_flight(name, before); }
  void drop(long long note) override { drop_in_flight(note); }
};

FileBefore stamp_of(const std::optional<FileStatus>& status) {
  FileBefore stamp;
  if (status) {
    stamp.exists = true;
    stamp.dev = status->identity.dev;
    stamp.ino = status->identity.ino;
    stamp.mtime_ns = time_ns(status->mtime, status->mtime_nsec);
    stamp.size = status->size;
  }
  return stamp;
}

}  // namespace

InFlightNotes& guard_notes() {
  static GuardNotes notes;
  return notes;
}

void delete_empty_error_file(Disk& disk, std::string_view source) {
  std::string name = derived_name(source, "err");
  std::optional<FileStatus> status = disk.status(name.c_str());
  if (status && status->size == 0) disk.remove(name.c_str());
}

void ObjectRecords::starting(const Step& step) {
  std::string object = derived_name((*plan_.sources)[step.entry], "o");
  Before before;
  before.object = stamp_of(state_.disk->status(object.c_str()));
  before.start = record_clock_now();
  if (before.object.exists) write_record(*state_.disk, object.c_str(), pending_record());
  // Should txmake be killed while the run goes on, the guard deletes what
  // the run changed, as txmake would.
  if (notes_) before.guard_note = notes_->note(object, before.object);
  before_[step.entry] = std::move(before);
}

ObjectRecords::Before ObjectRecords::take(const Step& step) {
  Before before;
  auto at = before_.find(step.entry);
  if (at != before_.end()) {
    before = std::move(at->second);
    before_.erase(at);
  }
  if (notes_) notes_->drop(before.guard_note);
  return before;
}

void ObjectRecords::ended(const Step& step, const JobResult& result, RunVerdict verdict) {
  Before before = take(step);
  switch (verdict) {
    case RunVerdict::passed: return keep(step, result, before, true);
    case RunVerdict::ignored: return keep(step, result, before, false);
    case RunVerdict::failed: return remove_changed(step, before, false);
    case RunVerdict::interrupted: return remove_changed(step, before, true);
  }
}

// The object stays after a run that did not succeed (-i, or it cannot be
// deleted): it must not pass for built. It is dated back to its source's
// time, which the times rebuild, and has no record; where its time cannot be
// set, it gets the pending record (a tool may have put a new file in its
// place, without the mark).
void ObjectRecords::keep_unfinished(const std::string& object, const Step& step) {
  clear_record(*state_.disk, object.c_str());
  if (state_.disk->set_time(object.c_str(), step.source_time)) return;
  write_record(*state_.disk, object.c_str(), pending_record());
}

// The digests of what the run read and wrote. The source and each
// prerequisite must be surely older than the run's start, the source also
// as the probe found it: else the run may have read other bytes than are
// there now, and no digest vouches for them.
void ObjectRecords::note_contents(BuildRecord& record, std::string_view source, const std::string& object,
                                  const Step& step) {
  Disk& disk = *state_.disk;
  record.contents = true;
  record.source_change = step.source_change;
  record.source_identity = step.identity;
  std::string source_name(source);
  std::optional<FileStatus> now = disk.status(source_name.c_str());
  if (now && now->identity == step.identity && time_ns(now->mtime, now->mtime_nsec) == step.source_time &&
      now->size == step.size && now->change_time == step.source_change &&
      written_before(step.source_time, record.start) && written_before(step.source_change, record.start)) {
    record.source_digest = disk.digest(source_name.c_str());
  }
  record.object_digest = disk.digest(object.c_str());
  DependencyCache& cache = dependencies_;
  begin_phase(cache);
  cache.depfile_name = object;
  cache.depfile_name.back() = 'd';
  cache.names.clear();
  switch (read_depfile(disk, cache.depfile, cache.depfile_name.c_str(), &step.identity)) {
    case DepfileStatus::none:
      break;
    case DepfileStatus::ok:
      prerequisites_for(cache.depfile, object, cache.names);
      break;
    default:
      return;
  }
  for (std::string_view name : cache.names) {
    if (name == source || name == cache.depfile_name) continue;
    std::optional<FileStatus> status = disk.status(std::string(name).c_str());
    if (!status || !written_before(time_ns(status->mtime, status->mtime_nsec), record.start) ||
        !written_before(status->change_time, record.start)) {
      return;
    }
  }
  record.prerequisites_digest = prerequisites_digest(disk, cache.names, source, cache.depfile_name, cache);
}

void ObjectRecords::keep(const Step& step, const JobResult& result, const Before& before, bool record) {
  std::string_view source = (*plan_.sources)[step.entry];
  std::string object = derived_name(source, "o");
  if (std::optional<FileStatus> made = state_.disk->status(object.c_str())) {
    if (record) {
      BuildRecord built;
      built.full = true;
      built.command = command_hash(plan_, source);
      built.source_name = source_name_hash(source);
      built.source_time = step.source_time;
      built.source_size = step.size;
      built.object_time = time_ns(made->mtime, made->mtime_nsec);
      built.object_size = made->size;
      double seconds = result.end_seconds - result.start_seconds;
      built.run_microseconds = seconds > 0 ? static_cast<long long>(seconds * 1e6) : 0;
      built.start = before.start;
      built.object_identity = made->identity;
      note_contents(built, source, object, step);
      write_record(*state_.disk, object.c_str(), built);
    } else if (made->kind != FileKind::folder) {
      keep_unfinished(object, step);
    }
  }
  if (plan_.kind->is_compile) delete_empty_error_file(*state_.disk, source);
}

void ObjectRecords::remove_changed(const Step& step, const Before& before, bool interrupted) {
  std::string object = derived_name((*plan_.sources)[step.entry], "o");
  std::optional<FileStatus> now = state_.disk->status(object.c_str());
  if (!now || now->kind == FileKind::folder) return;
  // Untouched: the pending record keeps it from passing for built; without
  // one, whatever called for the run calls for it again.
  if (stamp_of(now) == before.object) return;
  if (!state_.disk->remove(object.c_str())) {
    keep_unfinished(object, step);
    return;
  }
  Console& console = state_.messages.console;
  write_err(console, "txmake: deleted " + echoed(console, object) + ", which " +
                         (interrupted ? "an interrupted" : "a failed") + " run changed\n");
}
