/*
 * Works out which files on disk a build would have written and removes them, or only lists them in
 * a dry run. Identities of the sources and makefiles are gathered first, then the derived names
 * are filtered against them, and what is left is handled one by one. The lists in state.build must
 * still be filled when this runs, since both the names and the spared identities come from them.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "files/disk.h"
#include "phases/build_files.h"

namespace {

// The files that are never removed: every compile and assemble entry (the
// file, and for a symbolic link the link too) and every makefile read.
std::vector<FileIdentity> spared_files(Disk& disk, const RunState& state) {
  std::vector<FileIdentity> ids;
  for (const RunState::Makefile& makefile : state.makefiles) ids.push_back(makefile.identity);
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& sources = state.build.list(kind);
    for (size_t i = 0; i < sources.size(); ++i) {
      NamedFiles files = named_files(disk, sources.c_str(i));
      if (files.first) ids.push_back(*files.first);
      if (files.second) ids.push_back(*files.second);
    }
  }
  // The binary search in spared needs this order; duplicates, as from a source listed twice, do no
  // harm.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool spared(const std::vector<FileIdentity>& ids, const std::optional<FileIdentity>& id) {
  return id && std::binary_search(ids.begin(), ids.end(), *id);
}

}  // namespace

std::vector<std::string> files_to_clean(Disk& disk, const RunState& state) {
  std::vector<FileIdentity> ids = spared_files(disk, state);
  std::vector<std::string> found;
  for (std::string& name : written_files(state.build)) {
    std::optional<FileStatus> own = disk.link_status(name.c_str());
    if (!own || own->kind == FileKind::folder) continue;
    NamedFiles files = named_files(disk, name.c_str());
    // Either identity is enough to spare the name: a main.s that links to the listed source boot.s
    // stays, though main.s itself is no entry.
    if (spared(ids, files.first) || spared(ids, files.second)) continue;
    found.push_back(std::move(name));
  }
  return found;
}

void clean_build_files(RunState& state) {
  Console& console = state.messages.console;
  // A makefile with errors can leave the lists short, and a source missing from them would not be
  // spared.
  if (errors_reported(state)) {
    write_err(console, "txmake: nothing was removed, since the makefiles hold errors\n");
    return;
  }
  bool dry = state.options.dry_run;
  size_t removed = 0;
  for (const std::string& name : files_to_clean(*state.disk, state)) {
    if (note_interrupt(state)) break;
    int error = 0;
    if (!dry && !state.disk->remove_or_say(name.c_str(), error)) {
      // Already gone since the listing: neither an error nor counted as removed.
      if (error == ENOENT) continue;
      report_run_error(state, {"Could not remove ", echoed(console, name), ": ", std::strerror(error), "\n"});
      continue;
    }
    ++removed;
    if (dry || state.options.display) write_out(console, {"clean: ", name, "\n"});
  }
  if (dry || state.options.display) return;  // the lines say it all
  write_err(console, "txmake: " + std::to_string(removed) + (removed == 1 ? " file removed\n" : " files removed\n"));
}
