#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "plan/derived_names.h"

namespace {

using FileId = FileIdentity;

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Every file that a compile or assemble entry names, however it is spelled:
// the file itself and, for a symbolic link, the link too. Sorted.
std::vector<FileId> source_ids(const BuildDescription& build) {
  std::vector<FileId> ids;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& sources = build.list(kind);
    for (size_t i = 0; i < sources.size(); ++i) {
      struct stat st;
      if (::lstat(sources.c_str(i), &st) != 0) continue;
      ids.push_back(id_of(st));
      if (S_ISLNK(st.st_mode) && ::stat(sources.c_str(i), &st) == 0) ids.push_back(id_of(st));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool is_source(const std::vector<FileId>& ids, const struct stat& st) {
  return std::binary_search(ids.begin(), ids.end(), id_of(st));
}

}  // namespace

// The intermediate name can be a source itself (boot.s gives boot.s; main.c
// gives main.s when main.s is listed too), and a source is never deleted.
// Such a name ends in 's', so only the entries ending in 's' are looked up.
void for_each_intermediate(const BuildDescription& build, const std::function<void(const std::string&)>& delete_name) {
  const EntryList& sources = build.list(kind_compile);
  std::vector<std::string_view> s_sources;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].back() == 's') s_sources.push_back(sources[i]);
  }
  std::sort(s_sources.begin(), s_sources.end());
  std::string name;
  for (size_t i = 0; i < sources.size(); ++i) {
    intermediate_name_into(name, sources[i]);
    if (!std::binary_search(s_sources.begin(), s_sources.end(), std::string_view(name))) delete_name(name);
  }
}

// A source spelled otherwise (./boot.s, sub/../boot.s, a hard or symbolic
// link either way) is the same file as the name, so the files are compared,
// not the names. Most names do not exist; the sources' identities are
// gathered only when the first one does.
void clean_up(RunState& state) {
  if (!state.options.keep) {
    std::optional<std::vector<FileId>> sources;
    for_each_intermediate(state.build, [&](const std::string& name) {
      struct stat st;
      if (::lstat(name.c_str(), &st) != 0) return;
      if (!sources) sources = source_ids(state.build);
      if (is_source(*sources, st)) return;
      if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) == 0 && is_source(*sources, st)) return;
      ::unlink(name.c_str());
    });
  }
  release(state.build);
}
