#include "plan/depfile_cache.h"

#include <iterator>

void begin_phase(DependencyCache& cache) {
  cache.prerequisites.clear();
  cache.digests.clear();
  cache.folders.clear();
  cache.last_folder = nullptr;
  cache.epoch = 0;
}

void after_tool_ended(DependencyCache& cache) {
  cache.prerequisites.clear();
  cache.digests.clear();
  ++cache.epoch;
}

namespace {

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

bool may_have_depfile(Disk& disk, DependencyCache& cache, const std::string& object, std::string_view source) {
  // The dependency file is in the object's folder: a project without any
  // costs one look at a listing per source.
  DependencyCache::Folder& listing = folder_of(disk, cache, object);
  std::string_view folder = std::string_view(object).substr(0, object.rfind('/') + 1);
  if (listing.pending) try_shared_listing(disk, *cache.shared, folder, listing);
  if (!listing.listed && listing.list_after > 0 && ++listing.opens >= listing.list_after) {
    listing = list_folder(disk, cache, folder);
  }
  if (listing.listed && listing.epoch == cache.epoch && listing.depfiles.empty()) return false;
  cache.depfile_name.assign(object);  // the object's name with d for o
  cache.depfile_name.back() = 'd';
  if (cache.depfile_name == source) return false;  // a source named like its own dependency file
  if (!may_exist(cache, listing, cache.depfile_name)) return false;
  // While another thread lists the folder, the name itself is looked for:
  // a status takes no descriptor, which the other threads' opens contend for.
  return !listing.pending || disk.link_status(cache.depfile_name.c_str());
}
