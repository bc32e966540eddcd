/*
 * Finds entries of the compile and assemble lists that would write the same file, and tells which
 * runs may not go on together. Names are compared once normalised, and file identities catch what
 * names miss, such as links. The search for shared objects takes names alone; the search for an
 * overwritten source asks the disk and fills the caller's index the first time it is needed. For
 * runs going on, writes_of lists what one run writes, RunningWrites::overlaps tests that list, add
 * counts it and remove takes the same counts back.
 */
#include "plan/clashes.h"

#include <algorithm>
#include <string_view>
#include <functional>
#include <unordered_map>

#include "files/names.h"
#include "plan/derived_names.h"
#include "plan/probe_pool.h"
#include "process/processors.h"

namespace {

constexpr BlockKind source_kinds[] = {kind_compile, kind_assemble};

}  // namespace

std::vector<SharedObject> shared_objects(const BuildDescription& build, unsigned threads) {
  // An entry's place: compile entries first, then assemble entries.
  const EntryList& compile = build.list(kind_compile);
  const EntryList& assemble = build.list(kind_assemble);
  const uint32_t total = static_cast<uint32_t>(compile.size() + assemble.size());
  // Turns a place back into a list and an entry: with 3 compile entries, place 1 is compile entry
  // 1 and place 4 is assemble entry 1.
  auto ref_at = [&](uint32_t at) {
    uint32_t compiles = static_cast<uint32_t>(compile.size());
    return at < compiles ? SourceRef{kind_compile, at} : SourceRef{kind_assemble, at - compiles};
  };
  // Each entry's stem hashed once, in blocks over as many threads as the
  // probe would take; the stems themselves are made again where two hashes
  // meet, which is rare, rather than kept for every entry. A stem not spelt
  // normally is normalised into its block's own map, by place.
  if (threads == 0) threads = probe_threads(total);
  // About four blocks a thread: 3750 entries on 8 threads make blocks of 117, so 33 of them with
  // the short last one. Short lists give 0 here, which the divisions by block_size could not take.
  size_t block_size = threads > 1 ? total / (size_t{threads} * 4) : total;
  if (block_size == 0) block_size = 1;
  std::vector<std::unordered_map<uint32_t, std::string>> collapsed((total + block_size - 1) / block_size);
  std::vector<uint32_t> hashes(total);
  // A block writes just its own map and its own places in hashes, so the threads need no lock.
  // This rests on blocks starting at multiples of block_size: first / block_size picks the map
  // here, and at / block_size finds it again in stem_of.
  run_blocks(total, block_size, threads, [&](unsigned, size_t first, size_t end) {
    std::unordered_map<uint32_t, std::string>& own = collapsed[first / block_size];
    std::hash<std::string_view> hash;
    for (uint32_t at = static_cast<uint32_t>(first); at < end; ++at) {
      SourceRef ref = ref_at(at);
      std::string_view stem = derived_stem(build.list(ref.kind)[ref.entry]);
      // stem is only a view, so the map has to own the normalised text; its elements stay where
      // they are when it grows.
      if (!plainly_normal(stem)) stem = own.try_emplace(at, normal_name(stem)).first->second;
      hashes[at] = static_cast<uint32_t>(hash(stem));
    }
  });
  auto stem_of = [&](uint32_t at) -> std::string_view {
    const std::unordered_map<uint32_t, std::string>& own = collapsed[at / block_size];
    // A place missing from its block's map had a normal stem from the start, so the entry itself
    // gives it.
    if (!own.empty()) {
      auto normal = own.find(at);
      if (normal != own.end()) return normal->second;
    }
    SourceRef ref = ref_at(at);
    return derived_stem(build.list(ref.kind)[ref.entry]);
  };
  // An open-addressing table of the first entry of each stem (its place + 1;
  // 0 is empty), at most half full.
  size_t size = 16;
  while (size < 2 * static_cast<size_t>(total)) size *= 2;
  // The size is a power of two, so size - 1 masks a hash into a slot: 10 entries give 32 slots.
  // The empty slots also make sure that the probing below ends.
  std::vector<uint32_t> table(size, 0);
  std::vector<int32_t> group_of;  // by the first entry's place, once a stem is shared
  std::vector<SharedObject> groups;
  // The hashes are cut to 32 bits, so equal ones prove nothing until the stems are compared too.
  auto same_stem = [&](uint32_t a, uint32_t b) { return hashes[a] == hashes[b] && stem_of(a) == stem_of(b); };
  for (uint32_t at = 0; at < total; ++at) {
    size_t slot = hashes[at] & (size - 1);
    while (table[slot] != 0 && !same_stem(table[slot] - 1, at)) slot = (slot + 1) & (size - 1);
    if (table[slot] == 0) {
      table[slot] = at + 1;
      continue;
    }
    uint32_t first = table[slot] - 1;
    // Allocated at the first shared stem, so lists without one do without it; -1 stands for no
    // group yet.
    if (group_of.empty()) group_of.assign(total, -1);
    if (group_of[first] < 0) {
      group_of[first] = static_cast<int32_t>(groups.size());
      SharedObject group;
      SourceRef ref = ref_at(first);
      group.object = derived_name(build.list(ref.kind)[ref.entry], "o");
      group.entries.push_back(ref);
      groups.push_back(std::move(group));
    }
    groups[group_of[first]].entries.push_back(ref_at(at));
  }
  // The same text twice in one list is one source: keep its first place.
  std::vector<SharedObject> clashes;
  for (SharedObject& group : groups) {
    auto text = [&](const SourceRef& ref) {
      std::string_view entry = build.list(ref.kind)[ref.entry];
      return plainly_normal(entry) ? std::string(entry) : normal_name(entry);
    };
    std::vector<std::pair<std::pair<BlockKind, std::string>, SourceRef>> keyed;
    keyed.reserve(group.entries.size());
    // The kind is part of the key: boot.s in both lists stays two entries, while a.c and ./a.c in
    // one list become one.
    for (const SourceRef& ref : group.entries) keyed.push_back({{ref.kind, text(ref)}, ref});
    // Entries came in by place and a stable sort keeps that order among equal keys, so unique
    // keeps the earliest.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto same_text = [](const auto& a, const auto& b) { return a.first == b.first; };
    keyed.erase(std::unique(keyed.begin(), keyed.end(), same_text), keyed.end());
    if (keyed.size() < 2) continue;
    group.entries.clear();
    for (auto& item : keyed) group.entries.push_back(item.second);
    // The sort by text lost the order of the lists; this brings it back, and the last sort needs
    // it for front().
    std::sort(group.entries.begin(), group.entries.end());
    clashes.push_back(std::move(group));
  }
  // A group is made when its second entry comes up: order them by their first.
  std::sort(clashes.begin(), clashes.end(),
            [](const SharedObject& a, const SharedObject& b) { return a.entries.front() < b.entries.front(); });
  return clashes;
}

namespace {

// Marked as gathered even if no source is found, so the disk is not asked again. Sorting puts
// entries that are one file side by side for the binary search.
void gather(Disk& disk, const BuildDescription& build, SourceIndex& index) {
  index.gathered = true;
  for (BlockKind kind : source_kinds) {
    const EntryList& list = build.list(kind);
    for (uint32_t i = 0; i < list.size(); ++i) {
      std::optional<FileStatus> status = disk.status(list.c_str(i));
      if (!status || status->kind == FileKind::folder) continue;
      index.files.push_back({status->identity, {kind, i}});
    }
  }
  std::sort(index.files.begin(), index.files.end());
}

}  // namespace

std::optional<SourceRef> overwritten_source(Disk& disk, const BuildDescription& build, uint32_t entry, const FileIdentity& own,
                                            SourceIndex& index) {
  std::string name;
  intermediate_name_into(name, build.list(kind_compile)[entry]);
  std::optional<FileStatus> status = disk.status(name.c_str());
  if (!status) return std::nullopt;
  FileIdentity file = status->identity;
  if (file == own) return std::nullopt;
  // The index holds the disk as it was at this moment and entry numbers of this build, so it must
  // not be used with another build.
  if (!index.gathered) gather(disk, build, index);
  auto at = std::lower_bound(index.files.begin(), index.files.end(), file,
                             [](const auto& item, const FileIdentity& id) { return item.first < id; });
  for (; at != index.files.end() && at->first == file; ++at) {
    if (at->second != SourceRef{kind_compile, entry}) return at->second;
  }
  return std::nullopt;
}

namespace {

// A file that does not exist yet is known by its name alone, even if it is made later.
void add_name(Disk& disk, Writes& writes, const std::string& name) {
  writes.names.push_back(normal_name(name));
  if (std::optional<FileStatus> status = disk.status(name.c_str())) writes.files.push_back(status->identity);
}

}  // namespace

Writes writes_of(Disk& disk, std::string_view source, bool compile, const FileIdentity& identity) {
  Writes writes;
  std::string name;
  derived_name_into(name, source, "o");
  add_name(disk, writes, name);
  if (compile) {
    intermediate_name_into(name, source);
    add_name(disk, writes, name);
  }
  // A source that is its own intermediate file is now listed twice, which the counts in
  // RunningWrites allow for.
  writes.files.push_back(identity);
  return writes;
}

bool RunningWrites::overlaps(const Writes& writes) const {
  for (const std::string& name : writes.names) {
    if (names_.count(name)) return true;
  }
  for (const FileIdentity& file : writes.files) {
    if (files_.count(file)) return true;
  }
  return false;
}

// Runs can have names and files in common, hence counts and not plain sets. The id must be free: a
// second add would replace the stored lists, and the first counts could no longer be taken back.
void RunningWrites::add(uint32_t id, Writes writes) {
  for (const std::string& name : writes.names) ++names_[name];
  for (const FileIdentity& file : writes.files) ++files_[file];
  by_run_[id] = std::move(writes);
}

// Works from the lists that add stored, not from the disk, where the run may have made files since
// that were not counted.
void RunningWrites::remove(uint32_t id) {
  auto run = by_run_.find(id);
  if (run == by_run_.end()) return;
  for (const std::string& name : run->second.names) {
    auto at = names_.find(name);
    if (--at->second == 0) names_.erase(at);
  }
  for (const FileIdentity& file : run->second.files) {
    auto at = files_.find(file);
    if (--at->second == 0) files_.erase(at);
  }
  by_run_.erase(run);
}
