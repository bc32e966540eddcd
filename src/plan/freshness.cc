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

// What the dependency file of a source that is fresh by its own time says:
// each prerequisite at least one second older than the object, or, where
// the object's record gives its run's start (build_start), surely older
// than that start.
void judge_dependencies(Disk& disk, std::string_view source, const SourceProbe& probe, const std::string& object,
                        const FileStatus& built, std::optional<long long> build_start, DependencyCache& cache,
                        Verdict& verdict) {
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
  for (std::string_view name : cache.names) {
    if (name == source) continue;  // compilers list the source, and it is older than the object
    auto at = cache.prerequisites.find(name);
    if (at == cache.prerequisites.end()) {
      std::optional<long long> mtime;
      // names are NUL-terminated in the depfile's buffer
      if (std::optional<FileStatus> status = disk.status(name.data())) mtime = time_ns(status->mtime, status->mtime_nsec);
      at = cache.prerequisites.emplace(std::string(name), mtime).first;
    }
    if (!at->second) {
      verdict.reason = Reason::prerequisite_missing;
      verdict.prerequisite.assign(name);
      return;
    }
    long long mtime = *at->second;
    // Against the record: written before the run started, and not after the
    // object (a file put back with an older time after the run).
    bool fresh = build_start ? written_before(mtime, *build_start) && mtime <= object_time
                             : object_mtime - seconds_of(mtime) > 0;
    if (fresh || is_the_depfile(disk, name, cache.depfile_name)) continue;
    verdict.prerequisite.assign(name);
    if (build_start) {
      verdict.reason = Reason::prerequisite_not_before_build;
      return;
    }
    verdict.reason = Reason::prerequisite_not_older;
    verdict.seconds = object_mtime - seconds_of(mtime);
    return;
  }
}

// The verdict of the object's record, when it has one of its own source;
// sets build_start where the record gives its run's start.
bool judge_by_record(const BuildRecord& record, std::string_view source, const SourceProbe& probe,
                     const FileStatus& built, const RecordRule& rule, std::optional<long long>& build_start,
                     Verdict& verdict) {
  verdict.recorded_run = record.run_microseconds;
  if (!record.finished) {
    verdict.reason = Reason::unfinished;
    return true;
  }
  // Another entry's record (two sources that make one object): that
  // entry's; the times judge this one, against its object.
  if (record.full && record.source_name != source_name_hash(source)) return false;
  long long source_time = time_ns(*probe.mtime, probe.mtime_nsec);
  if (record.command != command_hash_of(rule.command_head, source)) {
    verdict.reason = Reason::command_changed;
  } else if (!same_time(record.object_time, time_ns(built.mtime, built.mtime_nsec)) ||
             record.object_size != built.size) {
    verdict.reason = Reason::object_rewritten;
  } else if (!same_time(record.source_time, source_time) || record.source_size != probe.size) {
    verdict.reason = Reason::source_replaced;
  } else if (record.full) {
    if (!written_before(source_time, record.start)) verdict.reason = Reason::source_not_before_build;
    build_start = record.start;
  }
  return true;
}

}  // namespace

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
  std::optional<long long> build_start;
  if (records) {
    if (std::optional<BuildRecord> record = read_record(disk, object.c_str())) {
      if (judge_by_record(*record, source, probe, *built, *records, build_start, verdict)) {
        if (verdict.rebuild()) return verdict;
        not_newer = false;
      }
    }
  }
  if (not_newer) {
    verdict.reason = Reason::object_not_newer;
    verdict.seconds = built->mtime - *probe.mtime;
    return verdict;
  }
  judge_dependencies(disk, source, probe, object, *built, build_start, cache, verdict);
  return verdict;
}
