#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
// dot, so ../src/a.c and ../src/b.c both make ../src/.o. Names are compared
// with repeated '/' taken as one. The same text listed again in the same list
// is given once: it is the same source making the same object, and a group
// with nothing else in it is no clash.
struct SharedObject {
  std::string object;               // as the first entry names it
  std::vector<SourceRef> entries;   // compile entries first, each list in its order
};

// Every group of two or more entries that share an object, in the order of
// their first entries. One pass over the lists with a hash of the objects.
std::vector<SharedObject> shared_objects(const BuildDescription& build);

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
