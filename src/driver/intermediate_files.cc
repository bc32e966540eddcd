#include <algorithm>
#include <new>
#include <vector>

#include "driver/driver.h"
#include "makefile/reader.h"
#include "plan/derived_names.h"
#include "plan/probe_pool.h"
#include "process/processors.h"

namespace {

using FileId = FileIdentity;

// Blocks of entries that one thread of a large clean-up takes at a time.
constexpr size_t block = 1024;

// Every file that a compile or assemble entry names, however it is spelled:
// the file itself and, for a symbolic link, the link too; and every makefile
// read. Sorted.
std::vector<FileId> source_ids(Disk& disk, const BuildDescription& build, const std::vector<FileId>& makefiles,
                               unsigned threads) {
  std::vector<const EntryList*> lists = {&build.list(kind_compile), &build.list(kind_assemble)};
  size_t compiled = lists[0]->size();
  std::vector<std::vector<FileId>> found(threads);
  run_blocks(compiled + lists[1]->size(), block, threads, [&](unsigned thread, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      const char* name = i < compiled ? lists[0]->c_str(i) : lists[1]->c_str(i - compiled);
      NamedFiles files = named_files(disk, name);
      if (files.first) found[thread].push_back(*files.first);
      if (files.second) found[thread].push_back(*files.second);
    }
  });
  std::vector<FileId> ids = makefiles;
  for (auto& part : found) ids.insert(ids.end(), part.begin(), part.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Whether name, or what it points to, is one of the files in ids.
bool is_source(const std::vector<FileId>& ids, const NamedFiles& files) {
  auto in = [&](const std::optional<FileId>& id) { return id && std::binary_search(ids.begin(), ids.end(), *id); };
  return in(files.first) || in(files.second);
}

}  // namespace

namespace {

// The compile entries' intermediate names, made entry by entry as they are
// wanted, never all at once. The intermediate name can be a source itself
// (boot.s gives boot.s; main.c gives main.s when main.s is listed too), and
// a source is never deleted. Such a name ends in 's', so only the entries
// ending in 's' are looked up.
class Intermediates {
 public:
  explicit Intermediates(const BuildDescription& build) : sources_(build.list(kind_compile)) {
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].back() == 's') s_sources_.push_back(sources_[i]);
    }
    std::sort(s_sources_.begin(), s_sources_.end());
  }
  size_t size() const { return sources_.size(); }
  // Entry i's intermediate name into name; false when it is a compile entry.
  bool name_of(size_t i, std::string& name) const {
    intermediate_name_into(name, sources_[i]);
    return !std::binary_search(s_sources_.begin(), s_sources_.end(), std::string_view(name));
  }

 private:
  const EntryList& sources_;
  std::vector<std::string_view> s_sources_;
};

}  // namespace

void for_each_intermediate(const BuildDescription& build, const std::function<void(const std::string&)>& delete_name) {
  Intermediates names(build);
  std::string name;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names.name_of(i, name)) delete_name(name);
  }
}

namespace {

// Whether name, or what it points to, is a file that a compile or assemble
// entry names, or a makefile, looked up entry by entry: what the clean-up
// falls back on when memory has run out, for the few names that still exist.
bool is_source_one_by_one(Disk& disk, const BuildDescription& build, const std::vector<RunState::Makefile>& makefiles,
                          const NamedFiles& candidate) {
  auto is = [&](const std::optional<FileId>& a, const std::optional<FileId>& b) { return a && b && *a == *b; };
  for (const RunState::Makefile& makefile : makefiles) {
    if (is(candidate.first, makefile.identity) || is(candidate.second, makefile.identity)) return true;
  }
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& sources = build.list(kind);
    for (size_t i = 0; i < sources.size(); ++i) {
      NamedFiles files = named_files(disk, sources.c_str(i));
      for (const std::optional<FileId>& own : {candidate.first, candidate.second}) {
        if (is(own, files.first) || is(own, files.second)) return true;
      }
    }
  }
  return false;
}

// The clean-up of a run whose memory has run out: one name at a time, in a
// buffer taken once.
void clean_up_one_by_one(Disk& disk, const BuildDescription& build, const std::vector<RunState::Makefile>& makefiles) {
  const EntryList& sources = build.list(kind_compile);
  char name[line_piece_length + 1];
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string_view entry = sources[i];
    size_t length = std::min(entry.size(), line_piece_length);
    entry.copy(name, length);
    name[length] = '\0';
    if (length > 0) name[length - 1] = 's';
    NamedFiles files = named_files(disk, name);
    if (!files.first || is_source_one_by_one(disk, build, makefiles, files)) continue;
    disk.remove(name);
  }
}

// The clean-up in blocks over threads (see clean_up).
void clean_up_in_blocks(Disk& disk, const BuildDescription& build, const std::vector<FileId>& makefiles) {
  Intermediates names(build);
  unsigned threads = probe_threads(names.size());
  // First the names that exist at all.
  std::vector<std::vector<size_t>> existing(threads);
  run_blocks(names.size(), block, threads, [&](unsigned thread, size_t first, size_t end) {
    std::string name;
    for (size_t i = first; i < end; ++i) {
      if (names.name_of(i, name) && disk.link_status(name.c_str())) existing[thread].push_back(i);
    }
  });
  std::vector<size_t> candidates;
  for (auto& part : existing) candidates.insert(candidates.end(), part.begin(), part.end());
  if (candidates.empty()) return;
  std::vector<FileId> sources = source_ids(disk, build, makefiles, probe_threads(candidates.size()));
  run_blocks(candidates.size(), block, probe_threads(candidates.size()), [&](unsigned, size_t first, size_t end) {
    std::string name;
    for (size_t c = first; c < end; ++c) {
      names.name_of(candidates[c], name);
      NamedFiles files = named_files(disk, name.c_str());
      if (!files.first || is_source(sources, files)) continue;
      disk.remove(name.c_str());
    }
  });
}

}  // namespace

// A source spelled otherwise (./boot.s, sub/../boot.s, a hard or symbolic
// link either way) is the same file as the name, so the files are compared,
// not the names. A makefile of the run is spared the same way. Most names do not exist; the sources' identities are
// gathered only when one does. A large clean-up runs over threads, as the
// probe does: deletions are independent of one another and print nothing.
// When memory has run out, it goes one name at a time instead.
void delete_intermediate_files(RunState& state) {
  if (!state.options.keep) {
    try {
      std::vector<FileId> makefiles;
      for (const RunState::Makefile& makefile : state.makefiles) makefiles.push_back(makefile.identity);
      clean_up_in_blocks(*state.disk, state.build, makefiles);
    } catch (const std::bad_alloc&) {
      clean_up_one_by_one(*state.disk, state.build, state.makefiles);
    }
  }
  release(state.build);
}
