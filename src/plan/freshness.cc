#include "plan/freshness.h"

#include <iterator>

#include "plan/derived_names.h"

void begin_phase(DependencyCache& cache) {
  cache.prerequisites.clear();
  cache.folders.clear();
  cache.last_folder = nullptr;
  cache.epoch = 0;
}

void after_tool_ended(DependencyCache& cache) {
  cache.prerequisites.clear();
  ++cache.epoch;
}

namespace {

time_t seconds_of(long long ns) {
  long long seconds = ns / 1000000000LL;
  if (ns % 1000000000LL < 0) --seconds;
  return static_cast<time_t>(seconds);
}

// Every name in the folder that a dependency file can have: one that ends in
// ".d" and holds no other dot.
template <typename Names>
bool list_depfiles(Disk& disk, std::string_view folder, Names& depfiles) {
  return disk.list(folder, [&](std::string_view name) {
    if (name.size() >= 2 && name.find('.') == name.size() - 2 && name.back() == 'd') depfiles.emplace(name);
  });
}

// What a finished shared listing holds, in the thread's own folder.
void take_over(DependencyCache::Folder& folder, const SharedListing& made) {
  folder.pending = nullptr;
  folder.listed = made.listed;
  folder.depfiles.insert(made.depfiles.begin(), made.depfiles.end());
}

// Lists the shared folder when no thread lists it or another folder now;
// then, or when another thread has listed it meanwhile, the folder takes the
// listing over.
void try_shared_listing(Disk& disk, SharedListings& shared, std::string_view name, DependencyCache::Folder& folder) {
  SharedListing& made = *folder.pending;
  if (made.state.load(std::memory_order_acquire) == SharedListing::unlisted &&
      !shared.listing_now.exchange(true, std::memory_order_acquire)) {
    int state = SharedListing::unlisted;
    if (made.state.compare_exchange_strong(state, SharedListing::listing, std::memory_order_acquire)) {
      made.listed = list_depfiles(disk, name, made.depfiles);
      made.state.store(SharedListing::done, std::memory_order_release);
    }
    shared.listing_now.store(false, std::memory_order_release);
  }
  if (made.state.load(std::memory_order_acquire) == SharedListing::done) take_over(folder, made);
}

DependencyCache::Folder list_folder(Disk& disk, const DependencyCache& cache, std::string_view folder) {
  DependencyCache::Folder listing;
  listing.epoch = cache.epoch;
  if (cache.shared == nullptr) {
    listing.listed = list_depfiles(disk, folder, listing.depfiles);
    return listing;
  }
  SharedListings& shared = *cache.shared;
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    auto at = shared.by_folder.find(folder);
    if (at == shared.by_folder.end()) at = shared.by_folder.emplace(std::string(folder), std::make_unique<SharedListing>()).first;
    listing.pending = at->second.get();
  }
  try_shared_listing(disk, shared, folder, listing);
  return listing;
}

// A listing costs about a seventh of a failed open an entry (ext4: 0.75 us
// an entry, 5 us an open). So a folder is listed when first met if it is
// small, or holds up to eight entries for each source of the phase (the
// listing then costs about what opening each source's dependency file
// would); a larger one is listed once an eighth of its entries have been
// opened in vain. Its size in bytes, at about 32 an entry (ext4 takes 25 to
// 28), tells how many it has.
constexpr size_t list_at_once = 4096;

DependencyCache::Folder first_look(Disk& disk, const DependencyCache& cache, std::string_view folder) {
  std::string path = folder.empty() ? std::string(".") : std::string(folder);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::optional<FileStatus> status = disk.status(path.c_str());
  size_t entries = status && status->size > 0 ? static_cast<size_t>(status->size) / 32 : 0;
  if (entries <= list_at_once || entries / 8 <= cache.sources) return list_folder(disk, cache, folder);
  DependencyCache::Folder later;
  later.epoch = cache.epoch;
  later.list_after = entries / 8;
  return later;
}

// The listing of the folder that name is in.
DependencyCache::Folder& folder_of(Disk& disk, DependencyCache& cache, std::string_view name) {
  std::string_view folder = name.substr(0, name.rfind('/') + 1);  // npos + 1 is 0
  if (cache.last_folder == nullptr || cache.last_folder_name != folder) {
    auto at = cache.folders.find(folder);
    if (at == cache.folders.end()) at = cache.folders.emplace(std::string(folder), first_look(disk, cache, folder)).first;
    cache.last_folder_name.assign(folder);
    cache.last_folder = &at->second;  // nodes of an unordered_map stay where they are
  }
  return *cache.last_folder;
}

// False when the folder's listing shows that there is no file of that name:
// a listing made before a tool ended cannot show it.
bool may_exist(const DependencyCache& cache, const DependencyCache::Folder& listing, std::string_view name) {
  if (!listing.listed || listing.epoch != cache.epoch) return true;
  return listing.depfiles.count(name.substr(name.rfind('/') + 1)) > 0;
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
  // The dependency file is in the object's folder: a project without any
  // costs one look at a listing per source.
  DependencyCache::Folder& listing = folder_of(disk, cache, object);
  std::string_view folder = std::string_view(object).substr(0, object.rfind('/') + 1);
  if (listing.pending) try_shared_listing(disk, *cache.shared, folder, listing);
  if (!listing.listed && listing.list_after > 0 && ++listing.opens >= listing.list_after) {
    listing = list_folder(disk, cache, folder);
  }
  if (listing.listed && listing.epoch == cache.epoch && listing.depfiles.empty()) return;
  cache.depfile_name.assign(object);  // the object's name with d for o
  cache.depfile_name.back() = 'd';
  if (cache.depfile_name == source) return;  // a source named like its own dependency file
  if (!may_exist(cache, listing, cache.depfile_name)) return;
  // While another thread lists the folder, the name itself is looked for:
  // a status takes no descriptor, which the other threads' opens contend for.
  if (listing.pending && !disk.link_status(cache.depfile_name.c_str())) return;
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

void settle_listings(DependencyCache& cache) {
  cache.last_folder = nullptr;
  for (auto at = cache.folders.begin(); at != cache.folders.end();) {
    DependencyCache::Folder& folder = at->second;
    if (folder.pending && folder.pending->state.load(std::memory_order_acquire) == SharedListing::done) {
      take_over(folder, *folder.pending);
    }
    at = folder.pending ? cache.folders.erase(at) : std::next(at);  // looked at afresh when next needed
  }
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

std::string explain(std::string_view source, std::string_view object, const Verdict& verdict) {
  std::string depfile(object);
  if (!depfile.empty()) depfile.back() = 'd';
  std::string o(object), s(source);
  auto by = [](long long seconds) {
    return " by " + std::to_string(-seconds) + " s";
  };
  switch (verdict.reason) {
    case Reason::none: return "";
    case Reason::forced: return "-f";
    case Reason::no_source_time: return "the time of " + s + " cannot be read";
    case Reason::no_object: return o + " does not exist";
    case Reason::object_not_newer:
      if (verdict.seconds == 0) return s + " and " + o + " are from the same second";
      return s + " is newer than " + o + by(verdict.seconds);
    case Reason::depfile_unreadable: return depfile + " cannot be read";
    case Reason::depfile_empty: return depfile + " is empty";
    case Reason::depfile_malformed: return depfile + " is malformed";
    case Reason::prerequisite_missing: return verdict.prerequisite + ", named in " + depfile + ", does not exist";
    case Reason::prerequisite_not_older:
      if (verdict.seconds == 0) return verdict.prerequisite + ", named in " + depfile + ", is from the same second as " + o;
      return verdict.prerequisite + ", named in " + depfile + ", is newer than " + o + by(verdict.seconds);
    case Reason::command_changed: return "the command changed";
    case Reason::object_rewritten: return o + " was written after its last build";
    case Reason::source_replaced: return s + " is not the file " + o + " was built from";
    case Reason::unfinished: return "the last build of " + o + " did not succeed";
    case Reason::source_not_before_build: return s + " is not older than the start of " + o + "'s last build";
    case Reason::prerequisite_not_before_build:
      return verdict.prerequisite + ", named in " + depfile + ", is not older than the start of " + o + "'s last build";
  }
  return "";
}
