#include "plan/freshness.h"

#include "plan/derived_names.h"

namespace {

time_t seconds_of(long long ns) {
  long long seconds = ns / 1000000000LL;
  if (ns % 1000000000LL < 0) --seconds;
  return static_cast<time_t>(seconds);
}

// Whether name, which a dependency file names, is that dependency file itself.
bool is_the_depfile(Disk& disk, std::string_view name, const std::string& depfile) {
  if (name == depfile) return true;
  std::optional<FileStatus> a = disk.status(std::string(name).c_str()), b = disk.status(depfile.c_str());
  return a && b && a->identity == b->identity;
}

// What the object's record says, where the object has one of its own
// source: what it allows (build_start: the run's start, for the dependency
// file) and what moved since.
struct RecordView {
  const BuildRecord* record = nullptr;
  // A record made from its short form and the files as they are (the
  // fingerprint matched): its digests are not in it; prerequisites_digest
  // says whether the whole one has one, which whole reads.
  bool from_short = false;
  bool prerequisites_digest = false;
  Disk* disk = nullptr;
  const char* object = nullptr;
  const ShortRecord* short_form = nullptr;
  std::optional<BuildRecord>* slot = nullptr;  // where the whole one goes
  const BuildRecord* whole() const {
    *slot = read_whole_record(*disk, object, *short_form);
    return *slot ? &**slot : nullptr;
  }
  std::optional<long long> build_start;
  bool contents() const { return record && record->contents; }
  bool moved = false;  // a file moved but holds what it held: refresh
};

DependencyCache::Times prerequisite_times(Disk& disk, std::string_view name, DependencyCache& cache) {
  auto at = cache.prerequisites.find(name);
  if (at == cache.prerequisites.end()) {
    DependencyCache::Times times;
    // names are NUL-terminated in the depfile's buffer
    if (std::optional<FileStatus> status = disk.status(name.data())) {
      times = DependencyCache::Times{true, time_ns(status->mtime, status->mtime_nsec), status->change_time};
    }
    at = cache.prerequisites.emplace(std::string(name), times).first;
  }
  return at->second;
}

// What the dependency file of a source that is fresh by its own time says:
// each prerequisite at least one second older than the object, or, where
// the object's record gives its run's start, surely older than that start;
// with the contents' digests, one that moved is hashed with the others.
void judge_dependencies(Disk& disk, std::string_view source, const SourceProbe& probe, const std::string& object,
                        const FileStatus& built, RecordView& view, DependencyCache& cache, Verdict& verdict) {
  time_t object_mtime = built.mtime;
  long long object_time = time_ns(built.mtime, built.mtime_nsec);
  if (!may_have_depfile(disk, cache, object, source)) return;
  switch (read_depfile(disk, cache.depfile, cache.depfile_name.c_str(), &probe.identity)) {
    case DepfileStatus::none:
      return;
    case DepfileStatus::unreadable:
      verdict.reason = Reason::depfile_unreadable;
      return;
    case DepfileStatus::empty:
      verdict.reason = Reason::depfile_empty;
      return;
    case DepfileStatus::malformed:
      verdict.reason = Reason::depfile_malformed;
      return;
    case DepfileStatus::ok:
      break;
  }
  prerequisites_for(cache.depfile, object, cache.names);
  // With the contents' digests, the prerequisites that moved are hashed once
  // all are looked at; the first that the times alone would rebuild is said.
  std::string_view first_moved, first_by_time;
  for (std::string_view name : cache.names) {
    if (name == source) continue;  // compilers list the source, and it is older than the object
    DependencyCache::Times times = prerequisite_times(disk, name, cache);
    if (!times) {
      verdict.reason = Reason::prerequisite_missing;
      verdict.prerequisite.assign(name);
      return;
    }
    long long mtime = times.modified;
    // Against the record: written before the run started, and not after the
    // object (a file put back with an older time after the run).
    bool fresh = view.build_start ? written_before(mtime, *view.build_start) && mtime <= object_time
                                  : object_mtime - seconds_of(mtime) > 0;
    // With the contents: unmoved since the start (any write moves the status
    // change time, which no one sets back), whatever the object's time.
    bool unmoved = !view.contents() ? fresh
                                    : written_before(mtime, *view.build_start) &&
                                          written_before(times.changed, *view.build_start);
    bool digested = view.contents() && (view.from_short ? view.prerequisites_digest : view.record->prerequisites_digest.has_value());
    // Without the prerequisites' digest (the compile may have read other
    // bytes), a file whose status changed after the object was written has
    // moved since, whatever time it was given back.
    bool kept = digested ? unmoved : fresh && (!view.contents() || times.changed <= object_time);
    if (kept || is_the_depfile(disk, name, cache.depfile_name)) continue;
    if (digested) {
      if (first_moved.empty()) first_moved = name;
      if (!fresh && first_by_time.empty()) first_by_time = name;
      continue;
    }
    verdict.prerequisite.assign(name);
    if (view.build_start) {
      verdict.reason = Reason::prerequisite_not_before_build;
      return;
    }
    verdict.reason = Reason::prerequisite_not_older;
    verdict.seconds = object_mtime - seconds_of(mtime);
    return;
  }
  if (first_moved.empty()) return;
  if (view.from_short) {
    // The digest is in the whole record, which must be the short form's own.
    view.record = view.whole();
    view.from_short = false;
    if (!view.record) {
      verdict.reason = Reason::prerequisites_changed;
      verdict.prerequisite.assign(first_moved);
      return;
    }
  }
  if (prerequisites_digest(disk, cache.names, source, cache.depfile_name, cache) == view.record->prerequisites_digest) {
    view.moved = true;
    if (verdict.touched.empty() && !first_by_time.empty()) verdict.touched.assign(first_by_time);
    return;
  }
  verdict.reason = Reason::prerequisites_changed;
  verdict.prerequisite.assign(first_moved);
}

bool same_digest(Disk& disk, const char* name, const std::optional<Digest>& recorded) {
  return recorded && disk.digest(name) == recorded;
}

// The verdict of the object's record, when it has one of its own source.
bool judge_by_record(Disk& disk, const BuildRecord& record, const RecordHashes& hashes, std::string_view source,
                     const std::string& object, const SourceProbe& probe, const FileStatus& built, RecordView& view,
                     Verdict& verdict) {
  verdict.recorded_run = record.run_microseconds;
  if (!record.finished) {
    verdict.reason = Reason::unfinished;
    return true;
  }
  // Another entry's record (two sources that make one object): that
  // entry's; the times judge this one, against its object.
  if (record.full && record.source_name != hashes.source_name) return false;
  view.record = &record;
  long long source_time = time_ns(*probe.mtime, probe.mtime_nsec);
  if (record.command != hashes.command) {
    verdict.reason = Reason::command_changed;
    return true;
  }
  bool object_same = same_time(record.object_time, time_ns(built.mtime, built.mtime_nsec)) &&
                     record.object_size == built.size;
  bool source_same = same_time(record.source_time, source_time) && record.source_size == probe.size;
  if (record.contents) {
    // What the times alone would rebuild is said when the digests keep it.
    bool source_timely = source_same && written_before(source_time, record.start);
    bool object_unmoved = object_same && record.object_identity == built.identity;
    bool source_unmoved = source_timely && record.source_identity == probe.identity &&
                          same_time(record.source_change, probe.change_time);
    // Without a digest, the times decide as without the contents.
    if (!record.object_digest) object_unmoved = object_same;
    if (!record.source_digest) source_unmoved = source_timely;
    if (!object_unmoved && same_digest(disk, object.c_str(), record.object_digest)) {
      view.moved = true;
      if (!object_same) {
        verdict.touched = object;
        verdict.touched_object = true;
      }
      object_unmoved = true;
    }
    bool source_differs = false;  // its digest says so
    if (object_unmoved && !source_unmoved && record.source_digest) {
      if (same_digest(disk, std::string(source).c_str(), record.source_digest)) {
        view.moved = true;
        if (!source_timely) {
          verdict.touched.assign(source);
          verdict.touched_object = false;
        }
        source_unmoved = true;
      } else {
        source_differs = true;
      }
    }
    if (!object_unmoved) {
      verdict.reason = Reason::object_rewritten;
    } else if (!source_unmoved) {
      verdict.reason = !source_same || source_differs ? Reason::source_replaced : Reason::source_not_before_build;
    }
    view.build_start = record.start;
    return true;
  }
  if (!object_same) {
    verdict.reason = Reason::object_rewritten;
  } else if (!source_same) {
    verdict.reason = Reason::source_replaced;
  } else if (record.full) {
    if (!written_before(source_time, record.start)) verdict.reason = Reason::source_not_before_build;
    view.build_start = record.start;
  }
  return true;
}

// The source's and the object's times, sizes and identities as they are now.
void take_file_times(BuildRecord& record, const SourceProbe& probe, const FileStatus& built) {
  record.source_time = time_ns(*probe.mtime, probe.mtime_nsec);
  record.source_size = probe.size;
  record.source_change = probe.change_time;
  record.source_identity = probe.identity;
  record.object_time = time_ns(built.mtime, built.mtime_nsec);
  record.object_size = built.size;
  record.object_identity = built.identity;
}

// The record of an object whose digests kept it, with the files' times now.
void refresh_record(Disk& disk, BuildRecord record, const std::string& object, const SourceProbe& probe,
                    const FileStatus& built, long long checked) {
  take_file_times(record, probe, built);
  // Whatever was written before the hashing began is what was hashed.
  record.start = checked;
  write_record(disk, object.c_str(), record);
}

}  // namespace

std::optional<Digest> prerequisites_digest(Disk& disk, const std::vector<std::string_view>& names,
                                           std::string_view source, std::string_view depfile, DependencyCache& cache) {
  DigestStream all;
  for (std::string_view name : names) {
    if (name == source || name == depfile) continue;
    auto at = cache.digests.find(name);
    if (at == cache.digests.end()) at = cache.digests.emplace(std::string(name), disk.digest(std::string(name).c_str())).first;
    if (!at->second) return std::nullopt;
    all.add(name);
    all.add(std::string_view("\0", 1));
    char bytes[16];
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<char>(at->second->high >> (56 - 8 * i));
      bytes[8 + i] = static_cast<char>(at->second->low >> (56 - 8 * i));
    }
    all.add(std::string_view(bytes, 16));
  }
  return all.digest();
}

Verdict judge_freshness(Disk& disk, std::string_view source, const SourceProbe& probe, bool force, std::string& object,
                        DependencyCache& cache, const RecordRule* records) {
  Verdict verdict;
  derived_name_into(object, source, "o");
  if (force) {
    verdict.reason = Reason::forced;
    return verdict;
  }
  if (!probe.mtime) {
    verdict.reason = Reason::no_source_time;
    return verdict;
  }
  std::optional<FileStatus> built = disk.status(object.c_str());
  if (!built) {
    verdict.reason = Reason::no_object;
    return verdict;
  }
  bool not_newer = built->mtime - *probe.mtime <= 0;
  RecordView view;
  std::optional<BuildRecord> record;
  long long checked = 0;
  RecordText text;
  RecordHashes hashes;
  if (records) {
    text = read_record_text(disk, object.c_str());
    if (text.record || text.short_form) hashes = record_hashes_of(records->command_head, source);
    record = std::move(text.record);
    if (text.short_form) {
      // What the record would say if every field it compares is as the files
      // are now: the fingerprint tells, without the whole record.
      const ShortRecord& short_form = *text.short_form;
      BuildRecord& now = record.emplace();
      now.full = now.contents = true;
      now.command = hashes.command;
      now.source_name = hashes.source_name;
      take_file_times(now, probe, *built);
      now.start = short_form.start;
      now.run_microseconds = short_form.run_microseconds;
      bool same = record_fingerprint({now.command, now.source_name, now.source_time, now.source_size, now.source_change,
                                      now.object_time, now.object_size, now.source_identity, now.object_identity}) ==
                  short_form.fingerprint;
      if (same && written_before(now.source_time, now.start)) {
        view.from_short = true;
        view.prerequisites_digest = short_form.prerequisites_digest;
        view.disk = &disk;
        view.object = object.c_str();
        view.short_form = &short_form;
        view.slot = &record;
      } else {
        record = read_whole_record(disk, object.c_str(), short_form);
      }
    }
    // Before anything is hashed: what was written before it is what is hashed.
    if (record && record->contents) checked = record_clock_now();
    if (record && judge_by_record(disk, *record, hashes, source, object, probe, *built, view, verdict)) {
      if (verdict.rebuild()) {
        verdict.touched.clear();
        return verdict;
      }
      not_newer = false;
    }
  }
  if (not_newer) {
    verdict.reason = Reason::object_not_newer;
    verdict.seconds = built->mtime - *probe.mtime;
    return verdict;
  }
  judge_dependencies(disk, source, probe, object, *built, view, cache, verdict);
  if (verdict.rebuild()) {
    verdict.touched.clear();
  } else if (view.moved && records->refresh) {
    refresh_record(disk, *record, object, probe, *built, checked);
  }
  return verdict;
}
