#pragma once

#include <atomic>
#include <cstddef>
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
#include "files/digest.h"
#include "files/disk.h"

struct SharedListings;

// What a phase has learnt of dependency files. Kept for one phase, so that
// each prerequisite is stat'ed once however many sources name it, and the
// buffers are allocated once.
struct DependencyCache {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // The modification time of each prerequisite looked at, in nanoseconds
  // (*times), and its status change time; none when its status cannot be
  // had.
  struct Times {
    bool known = false;
    long long modified = 0, changed = 0;
    explicit operator bool() const { return known; }
    long long operator*() const { return modified; }
  };
  std::unordered_map<std::string, Times, Hash, std::equal_to<>> prerequisites;
  // The digest of each prerequisite hashed (files/digest.h); empty when it
  // cannot be read. Forgotten with the times.
  std::unordered_map<std::string, std::optional<Digest>, Hash, std::equal_to<>> digests;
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

// Whether the dependency file of object (the object's name with d for o,
// put in cache.depfile_name) may exist and is to be read: the listing of
// the object's folder says so, or cannot tell. A source named like its own
// dependency file has none.
bool may_have_depfile(Disk& disk, DependencyCache& cache, const std::string& object, std::string_view source);
