#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"
#include "plan/plan.h"
#include "status/console.h"

// Notes on standard error for the sources of a phase that were not found,
// beside what standard output says (or, for [assemble], in place of the
// silence there): what the name holds that the eye does not see, and the
// file that was likely meant. Standard output is never touched.
//
// The notes of each source, for the first few sources of a run:
// - a name that ends in blanks, in quotes (a comment after an entry keeps
//   the blanks before it), and the name without them when that exists;
// - a file of the same name in other letter case: names are lowered when
//   read, and a '^' keeps a capital;
// - else the nearest name in the source's folder, when one is close and is
//   not itself an entry of the block.
// A source that exists relative to its makefile's folder gets none of
// these: when every missing source of the phase does, one note at the
// phase's end says where to run txmake instead.
class NameHints {
 public:
  explicit NameHints(Messages& messages) : messages_(messages) {}
  void source_missing(const PhasePlan& plan, const Step& step);
  void phase_ended();

 private:
  Messages& messages_;
  size_t missing_ = 0;
  size_t there_ = 0;              // of them, existing relative to their makefile's folder
  std::string makefile_;          // that of the first such source
};

// The notes for a name that is not found, each a line of its own without
// its line end: the name as the makefile wrote it, the block's other
// entries, and what the disk holds in the name's folder.
std::vector<std::string> missing_name_notes(Disk& disk, std::string_view name, const EntryList& entries);

// The folder of a makefile named so ("" for the working folder).
std::string_view makefile_folder(std::string_view makefile);
