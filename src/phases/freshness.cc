#include "phases/freshness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "phases/derived_names.h"

long long object_newer_by(const std::string& object, time_t source_mtime) {
  struct stat st;
  if (::stat(object.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtime) - static_cast<long long>(source_mtime);
}

long long newer_by(std::string_view source, char suffix) {
  std::string name(source);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return 0;
  return object_newer_by(derived_name(source, std::string_view(&suffix, 1)), st.st_mtime);
}

void begin_phase(DependencyCache& cache) {
  cache.prerequisites.clear();
  cache.folders.clear();
  cache.last_folder = nullptr;
}

namespace {

// Every name in the folder that a dependency file can have: one that ends in
// ".d" and holds no other dot.
DependencyCache::Folder list_folder(std::string_view folder) {
  DependencyCache::Folder listing;
  std::string path = folder.empty() ? std::string(".") : std::string(folder);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return listing;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() >= 2 && name.find('.') == name.size() - 2 && name.back() == 'd') listing.depfiles.emplace(name);
  }
  ::closedir(dir);
  listing.listed = true;
  return listing;
}

// The listing of the folder that name is in.
const DependencyCache::Folder& folder_of(DependencyCache& cache, std::string_view name) {
  std::string_view folder = name.substr(0, name.rfind('/') + 1);  // npos + 1 is 0
  if (cache.last_folder == nullptr || cache.last_folder_name != folder) {
    auto at = cache.folders.find(folder);
    if (at == cache.folders.end()) at = cache.folders.emplace(std::string(folder), list_folder(folder)).first;
    cache.last_folder_name.assign(folder);
    cache.last_folder = &at->second;  // nodes of an unordered_map stay where they are
  }
  return *cache.last_folder;
}

// False when the folder's listing shows that there is no file of that name.
bool may_exist(const DependencyCache::Folder& listing, std::string_view name) {
  if (!listing.listed) return true;
  return listing.depfiles.count(name.substr(name.rfind('/') + 1)) > 0;
}

// Whether the dependency file of a source that is fresh by its own time asks
// for a rebuild.
bool dependencies_need_rebuild(std::string_view source, const SourceProbe& probe, const std::string& object,
                               time_t object_mtime, DependencyCache& cache) {
  // The dependency file is in the object's folder: a project without any
  // costs one look at a listing per source.
  const DependencyCache::Folder& listing = folder_of(cache, object);
  if (listing.listed && listing.depfiles.empty()) return false;
  cache.depfile_name.assign(object);  // the object's name with d for o
  cache.depfile_name.back() = 'd';
  if (cache.depfile_name == source) return false;  // a source named like its own dependency file
  if (!may_exist(listing, cache.depfile_name)) return false;
  switch (read_depfile(cache.depfile, cache.depfile_name.c_str(), &probe.identity)) {
    case DepfileStatus::none:
      return false;
    case DepfileStatus::unreadable:
    case DepfileStatus::empty:
    case DepfileStatus::malformed:
      return true;
    case DepfileStatus::ok:
      break;
  }
  prerequisites_for(cache.depfile, object, cache.names);
  for (std::string_view name : cache.names) {
    if (name == source) continue;  // compilers list the source, and it is older than the object
    auto at = cache.prerequisites.find(name);
    if (at == cache.prerequisites.end()) {
      struct stat st;
      std::optional<time_t> mtime;
      if (::stat(name.data(), &st) == 0) mtime = st.st_mtime;  // names are NUL-terminated in the depfile's buffer
      at = cache.prerequisites.emplace(std::string(name), mtime).first;
    }
    if (!at->second || object_mtime - *at->second <= 0) return true;
  }
  return false;
}

}  // namespace

bool needs_rebuild(std::string_view source, const SourceProbe& probe, bool force, std::string& object,
                   DependencyCache& cache) {
  if (force || !probe.mtime) return true;
  derived_name_into(object, source, "o");
  struct stat st;
  if (::stat(object.c_str(), &st) != 0 || st.st_mtime - *probe.mtime <= 0) return true;
  return dependencies_need_rebuild(source, probe, object, st.st_mtime, cache);
}

SourceProbe probe_source(const char* name) {
  SourceProbe probe;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return probe;
  struct stat st;
  bool have_status = ::fstat(fd, &st) == 0;
  ::close(fd);
  // A folder opens for reading too, but is no source (nor a makefile).
  if (have_status && S_ISDIR(st.st_mode)) return probe;
  probe.exists = true;
  if (have_status) {
    probe.mtime = st.st_mtime;
    probe.identity = {st.st_dev, st.st_ino};
  }
  return probe;
}

bool source_exists(const char* name) { return probe_source(name).exists; }

void delete_empty_error_file(std::string_view source) {
  std::string name = derived_name(source, "err");
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return;
  if (st.st_size == 0) ::unlink(name.c_str());
}
