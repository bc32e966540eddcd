#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/disk.h"
#include "makefile/build_description.h"

// Entries of the compile and the assemble list that make the same files.

// One entry of the compile or the assemble list.
struct SourceRef {
  BlockKind kind = kind_compile;
  uint32_t entry = 0;
  auto operator<=>(const SourceRef&) const = default;
};

// Entries whose objects are one file: the object is the entry up to its first
// dot (plan/derived_names.h), so src.old/a.c and src.old/b.c both make src.o.
// Names are compared as normal names (files/names.h): ./a.c and a.c make one
// a.o. The same source listed again in the same list, however spelt, is given once: it is the same source making the same object, and a group
// with nothing else in it is no clash.
struct SharedObject {
  std::string object;               // as the first entry names it
  std::vector<SourceRef> entries;   // compile entries first, each list in its order
};

// Every group of two or more entries that share an object, in the order of
// their first entries. One pass over the lists with a hash of the objects;
// the objects' names are worked out first over `threads` threads (0: as
// many as the probe of that many sources takes), which changes nothing in
// the result.
std::vector<SharedObject> shared_objects(const BuildDescription& build, unsigned threads = 0);

// The compile and assemble sources that exist, by file identity; gathered
// when first needed.
struct SourceIndex {
  bool gathered = false;
  std::vector<std::pair<FileIdentity, SourceRef>> files;  // sorted
};

// The entry whose existing source the compile of compile entry `entry`
// would write its intermediate file over, or none. A source that is its own
// intermediate file (own is its identity: boot.s under [compile]) is not
// such a case. Files are compared by identity, so a link or another spelling
// of the name is found too; the sources are stat'ed only when the
// intermediate file exists and is not the source itself.
std::optional<SourceRef> overwritten_source(Disk& disk, const BuildDescription& build, uint32_t entry, const FileIdentity& own,
                                            SourceIndex& index);

// What a run writes, by which another run may not overlap it: its object (so
// its error and dependency file), its intermediate file (compile), and its
// source. Names are compared after lexical normalisation (src//x.o is
// src/x.o), files that exist also by identity (x.c and a link to it).
struct Writes {
  std::vector<std::string> names;
  std::vector<FileIdentity> files;
};

// The writes of the run of source (whose file is identity); compile: the
// compile phase's, which also writes the intermediate file.
Writes writes_of(Disk& disk, std::string_view source, bool compile, const FileIdentity& identity);

// The writes of the runs going on, so that no run starts that writes what one
// of them writes. Each run is looked up in constant time, however many go on.
class RunningWrites {
 public:
  bool overlaps(const Writes& writes) const;
  void add(uint32_t id, Writes writes);
  void remove(uint32_t id);

 private:
  struct IdentityHash {
    size_t operator()(const FileIdentity& file) const { return std::hash<unsigned long long>()(file.ino ^ (file.dev << 20)); }
  };
  std::unordered_map<uint32_t, Writes> by_run_;
  std::unordered_map<std::string, unsigned> names_;
  std::unordered_map<FileIdentity, unsigned, IdentityHash> files_;
};
