#pragma once

#include <atomic>
#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deps/depfile.h"
#include "files/disk.h"
#include "files/record.h"

struct SharedListings;

// What a phase has learnt of dependency files. Kept for one phase, so that
// each prerequisite is stat'ed once however many sources name it, and the
// buffers are allocated once.
struct DependencyCache {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // The modification time of each prerequisite looked at, in nanoseconds;
  // empty when its status cannot be had.
  std::unordered_map<std::string, std::optional<long long>, Hash, std::equal_to<>> prerequisites;
  // The names in each folder (spelt as up to the last '/' of the dependency
  // file's name) that a dependency file may have: one listing of a folder
  // tells of all its sources, where a failed open for each would cost more.
  // Empty when the folder cannot be listed: then each file is opened.
  // A large folder (its size tells) is listed only once the files opened in
  // it would have paid for the listing: a few thousand sources among
  // 150,000 other files cost fewer opens than one listing.
  struct Folder {
    bool listed = false;
    unsigned epoch = 0;      // the cache's epoch when it was listed
    size_t list_after = 0;   // not yet listed: opens in it before it is
    size_t opens = 0;
    std::unordered_set<std::string, Hash, std::equal_to<>> depfiles;
    // Not yet listed for the threads of the probe: looked at again at each
    // use, and taken over once it is done.
    struct SharedListing* pending = nullptr;
  };
  std::unordered_map<std::string, Folder, Hash, std::equal_to<>> folders;
  // The listings of the probe's other threads, or null: then this cache
  // lists each folder itself.
  SharedListings* shared = nullptr;
  // The folder looked up last: sources mostly come folder by folder.
  std::string last_folder_name;
  Folder* last_folder = nullptr;
  // How many times after_tool_ended has been called.
  unsigned epoch = 0;
  // How many sources the phase has (plan_phase sets it).
  size_t sources = 0;
  Depfile depfile;
  std::vector<std::string_view> names;
  std::string depfile_name;
};

// One folder's listing, made by the first thread of a probe that needs it.
struct SharedListing {
  enum State : int { unlisted, listing, done };
  std::atomic<int> state{unlisted};
  bool listed = false;  // written before state becomes done
  std::unordered_set<std::string, DependencyCache::Hash, std::equal_to<>> depfiles;
};

// The folders' listings made while the threads of one probe decide: each
// folder is listed once, by the first thread that needs it, however the
// sources of the folders are spread over the blocks. One folder is listed at
// a time, and no thread waits for it: until a folder's listing is done, a
// thread looks for each of its dependency files by name. The probe's opens
// and closes contend for the process's one table of descriptors; a listing
// and those looks take no descriptor, so they cost little time beside them,
// where listings made by every thread at once would stop the probe.
struct SharedListings {
  std::atomic<bool> listing_now{false};
  std::mutex lock;
  std::unordered_map<std::string, std::unique_ptr<SharedListing>, DependencyCache::Hash, std::equal_to<>> by_folder;
};

// Before the shared listings go: takes over in the cache every listing that
// was made, and forgets the folders that no thread came to list.
void settle_listings(DependencyCache& cache);

// Forgets what an earlier phase learnt.
void begin_phase(DependencyCache& cache);

// After a tool of the phase has ended, which may have written headers and
// dependency files: the times learnt are forgotten, but the folders'
// listings are kept, since listing a large folder again after every tool
// would cost more than the build. A listing made before the tool ended
// still says which dependency files exist; one it does not name is looked
// for on the disk itself, in case the tool wrote it.
void after_tool_ended(DependencyCache& cache);

// Why a source is rebuilt.
enum class Reason : unsigned char {
  none,                     // it is not
  forced,                   // -f
  no_source_time,           // the source opened, but its status could not be had
  no_object,                // the object does not exist
  object_not_newer,         // the object is not at least one second newer than the source
  depfile_unreadable,       // the dependency file exists but cannot be read
  depfile_empty,            // ... holds no rule
  depfile_malformed,        // ... does not parse
  prerequisite_missing,     // a prerequisite it names does not exist
  prerequisite_not_older,   // a prerequisite is not at least one second older than the object
  // From the object's build record:
  command_changed,          // the command differs from the one that made the object
  object_rewritten,         // the object's time or size differ: written after its last finished run
  source_replaced,          // the source's time or size differ: not the file the object was made from
  unfinished,               // the object's last run did not succeed
  source_not_before_build,  // the source is not surely older than its last run's start
  prerequisite_not_before_build,  // ... a prerequisite of the dependency file, likewise
};

// How a phase reads build records (files/record.h): the record of every
// object that exists is read, whatever the times say.
struct RecordRule {
  CommandHash command_head;  // the hash of the command up to the source's name
  bool durations = false;    // also read the record of each source that runs, for its run's duration
};

struct Verdict {
  Reason reason = Reason::none;
  long long seconds = 0;       // object_not_newer: object minus source; prerequisite_not_older: object minus prerequisite
  std::string prerequisite;    // the prerequisite named by the reason
  long long recorded_run = -1; // the last run's duration from the record, microseconds, when one was read
  bool rebuild() const { return reason != Reason::none; }
};

// Whether an existing source is rebuilt: always with force, otherwise when
// its object (named into object) is missing or not at least one second newer
// than the source, or else when its dependency file (the object's name with
// d for o) says so: it cannot be read or parsed, or is empty, or a
// prerequisite that counts for the object is missing or not at least one
// second older than the object. No dependency file, or one that is not a
// regular file or is the source itself, adds nothing; nor does a
// prerequisite that is the dependency file itself. With records, an object
// with a record of its own source is judged by it instead of by the times
// of object and source: a pending record, another command, an object or a
// source whose time or size differ, or a source not surely older than the
// recorded run's start rebuild it; a record that matches keeps it, and then
// (format 2) each prerequisite of the dependency file must be surely older
// than that start (files/record.h, written_before) in place of a second
// older than the object. No record, one that cannot be read, or the record
// of another entry that makes the same object, leaves the rule above as it
// is.
Verdict judge_freshness(Disk& disk, std::string_view source, const SourceProbe& probe, bool force, std::string& object,
                        DependencyCache& cache, const RecordRule* records = nullptr);

// One line, without its line feed, that says why: "main.o does not exist",
// "main.c is newer than main.o by 3 s", "greet.h, named in main.d, is newer
// than main.o by 1 s", "main.d cannot be read", "-f", "the command changed",
// "main.o was written after its last build", "main.c is not the file main.o
// was built from".
std::string explain(std::string_view source, std::string_view object, const Verdict& verdict);
