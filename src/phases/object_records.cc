#include "phases/object_records.h"

#include "files/record.h"
#include "plan/derived_names.h"
#include "plan/freshness.h"
#include "process/in_flight.h"

namespace {

// The file is as it was: both missing, or one identity, time and size.
bool unchanged(const std::optional<FileStatus>& a, const std::optional<FileStatus>& b) {
  if (!a || !b) return !a && !b;
  return a->identity == b->identity && a->mtime == b->mtime && a->mtime_nsec == b->mtime_nsec && a->size == b->size;
}

}  // namespace

void ObjectRecords::starting(const Step& step) {
  std::string object = derived_name((*plan_.sources)[step.entry], "o");
  Before before;
  before.object = state_.disk->status(object.c_str());
  if (before.object) clear_record(*state_.disk, object.c_str());
  // Should txmake be killed while the run goes on, the guard deletes what
  // the run changed, as txmake would.
  FileBefore stamp;
  if (before.object) {
    stamp.exists = true;
    stamp.dev = before.object->identity.dev;
    stamp.ino = before.object->identity.ino;
    stamp.mtime_ns = time_ns(before.object->mtime, before.object->mtime_nsec);
    stamp.size = before.object->size;
  }
  if (state_.disk == &system_disk()) before.guard_note = note_in_flight(object, stamp);
  before_[step.entry] = std::move(before);
}

ObjectRecords::Before ObjectRecords::take(const Step& step) {
  Before before;
  auto at = before_.find(step.entry);
  if (at != before_.end()) {
    before = std::move(at->second);
    before_.erase(at);
  }
  drop_in_flight(before.guard_note);
  return before;
}

void ObjectRecords::ended(const Step& step, const JobResult& result, RunVerdict verdict) {
  switch (verdict) {
    case RunVerdict::passed: return keep(step, result, true);
    case RunVerdict::ignored: return keep(step, result, false);
    case RunVerdict::failed: return remove_changed(step, false);
    case RunVerdict::interrupted: return remove_changed(step, true);
  }
}

void ObjectRecords::keep(const Step& step, const JobResult& result, bool record) {
  take(step);
  std::string_view source = (*plan_.sources)[step.entry];
  if (record) {
    std::string object = derived_name(source, "o");
    if (std::optional<FileStatus> made = state_.disk->status(object.c_str())) {
      BuildRecord record;
      record.command = command_hash(plan_, source);
      record.source_time = step.source_time;
      record.source_size = step.size;
      record.object_time = time_ns(made->mtime, made->mtime_nsec);
      record.object_size = made->size;
      double seconds = result.end_seconds - result.start_seconds;
      record.run_microseconds = seconds > 0 ? static_cast<long long>(seconds * 1e6) : 0;
      write_record(*state_.disk, object.c_str(), record);
    }
  }
  if (plan_.kind->is_compile) delete_empty_error_file(*state_.disk, source);
}

void ObjectRecords::remove_changed(const Step& step, bool interrupted) {
  Before before = take(step);
  std::string object = derived_name((*plan_.sources)[step.entry], "o");
  std::optional<FileStatus> now = state_.disk->status(object.c_str());
  if (!now || now->kind == FileKind::folder || unchanged(before.object, now)) return;
  if (!state_.disk->remove(object.c_str())) return;
  Console& console = state_.messages.console;
  write_err(console, "txmake: deleted " + echoed(console, object) + ", which " +
                         (interrupted ? "an interrupted" : "a failed") + " run changed\n");
}
