#include "plan/clashes.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

#include "plan/derived_names.h"

namespace {

constexpr BlockKind source_kinds[] = {kind_compile, kind_assemble};

bool has_double_slash(std::string_view text) { return text.find("//") != std::string_view::npos; }

std::string collapse_slashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

// The object's name without ".o": the entry up to its first dot.
std::string_view object_stem(std::string_view entry) { return entry.substr(0, entry.find('.')); }

}  // namespace

std::vector<SharedObject> shared_objects(const BuildDescription& build) {
  size_t total = build.list(kind_compile).size() + build.list(kind_assemble).size();
  std::deque<std::string> collapsed;  // stems spelt with "//", collapsed: the keys of those
  struct Seen {
    SourceRef first;
    int32_t group = -1;
  };
  std::unordered_map<std::string_view, Seen> seen;
  seen.reserve(total);
  std::vector<SharedObject> groups;
  for (BlockKind kind : source_kinds) {
    const EntryList& list = build.list(kind);
    for (uint32_t i = 0; i < list.size(); ++i) {
      std::string_view stem = object_stem(list[i]);
      if (has_double_slash(stem)) {
        collapsed.push_back(collapse_slashes(stem));
        stem = collapsed.back();
      }
      auto [at, added] = seen.try_emplace(stem, Seen{{kind, i}, -1});
      if (added) continue;
      if (at->second.group < 0) {
        at->second.group = static_cast<int32_t>(groups.size());
        SharedObject group;
        group.object = derived_name(build.list(at->second.first.kind)[at->second.first.entry], "o");
        group.entries.push_back(at->second.first);
        groups.push_back(std::move(group));
      }
      groups[at->second.group].entries.push_back({kind, i});
    }
  }
  // The same text twice in one list is one source: keep its first place.
  std::vector<SharedObject> clashes;
  for (SharedObject& group : groups) {
    auto text = [&](const SourceRef& ref) {
      std::string_view entry = build.list(ref.kind)[ref.entry];
      return has_double_slash(entry) ? collapse_slashes(entry) : std::string(entry);
    };
    std::vector<std::pair<std::pair<BlockKind, std::string>, SourceRef>> keyed;
    keyed.reserve(group.entries.size());
    for (const SourceRef& ref : group.entries) keyed.push_back({{ref.kind, text(ref)}, ref});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    if (keyed.size() < 2) continue;
    group.entries.clear();
    for (auto& item : keyed) group.entries.push_back(item.second);
    std::sort(group.entries.begin(), group.entries.end());
    clashes.push_back(std::move(group));
  }
  // A group is made when its second entry comes up: order them by their first.
  std::sort(clashes.begin(), clashes.end(),
            [](const SharedObject& a, const SharedObject& b) { return a.entries.front() < b.entries.front(); });
  return clashes;
}

namespace {

void gather(const BuildDescription& build, SourceIndex& index) {
  index.gathered = true;
  for (BlockKind kind : source_kinds) {
    const EntryList& list = build.list(kind);
    for (uint32_t i = 0; i < list.size(); ++i) {
      struct stat st;
      if (::stat(list.c_str(i), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      index.files.push_back({{st.st_dev, st.st_ino}, {kind, i}});
    }
  }
  std::sort(index.files.begin(), index.files.end());
}

}  // namespace

std::optional<SourceRef> overwritten_source(const BuildDescription& build, uint32_t entry, const FileIdentity& own,
                                            SourceIndex& index) {
  std::string name;
  intermediate_name_into(name, build.list(kind_compile)[entry]);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  FileIdentity file{st.st_dev, st.st_ino};
  if (file == own) return std::nullopt;
  if (!index.gathered) gather(build, index);
  auto at = std::lower_bound(index.files.begin(), index.files.end(), file,
                             [](const auto& item, const FileIdentity& id) { return item.first < id; });
  for (; at != index.files.end() && at->first == file; ++at) {
    if (at->second != SourceRef{kind_compile, entry}) return at->second;
  }
  return std::nullopt;
}
