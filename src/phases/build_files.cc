/*
 * Works out from the lists of a build which files it writes and which files it depends on.
 * written_files derives its names from the entries alone; watched_files also reads the dependency
 * files on disk, and uses the names from written_files to leave out the build's own products. Both
 * collect through NameList, where the first of several equal names decides the place and the
 * spelling.
 */
#include "phases/build_files.h"

#include <string_view>
#include <unordered_set>

#include "deps/depfile.h"
#include "files/names.h"
#include "phases/link_phase.h"
#include "plan/derived_names.h"

namespace {

// Names in order, each once.
struct NameList {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  void add(std::string_view name) {
    if (name.empty()) return;
    if (seen.insert(normal_name(name)).second) names.emplace_back(name);
  }
};

}  // namespace

std::vector<std::string> written_files(const BuildDescription& build) {
  NameList files;
  const EntryList& compiled = build.list(kind_compile);
  std::unordered_set<std::string> compile_entries;
  // Gathered before the main loop, so that order does not matter: with a.c and a.s both listed for
  // compiling, a.s is a source and not an intermediate file, even if it comes second.
  for (size_t i = 0; i < compiled.size(); ++i) compile_entries.insert(normal_name(compiled[i]));
  std::string name;
  for (size_t i = 0; i < compiled.size(); ++i) {
    for (const char* suffix : {"o", "err", "d"}) {
      derived_name_into(name, compiled[i], suffix);
      files.add(name);
    }
    intermediate_name_into(name, compiled[i]);
    if (!compile_entries.count(normal_name(name))) files.add(name);
  }
  const EntryList& assembled = build.list(kind_assemble);
  for (size_t i = 0; i < assembled.size(); ++i) {
    for (const char* suffix : {"o", "d"}) {
      derived_name_into(name, assembled[i], suffix);
      files.add(name);
    }
  }
  for (std::string_view log : {std::string_view("txmakecomp.log"), std::string_view("txmakeasm.log"),
                               std::string_view("txmakelink.log"), link_file_name}) {
    files.add(log);
  }
  if (!build.list(kind_link).empty()) files.add(output_name(build));
  return std::move(files.names);
}

std::vector<std::string> watched_files(Disk& disk, const BuildDescription& build, const std::vector<std::string>& makefiles) {
  NameList files;
  for (const std::string& makefile : makefiles) files.add(makefile);
  std::unordered_set<std::string> sources;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      files.add(list[i]);
      sources.insert(normal_name(list[i]));
    }
  }
  std::unordered_set<std::string> written;
  for (const std::string& name : written_files(build)) written.insert(normal_name(name));
  Depfile depfile;
  std::vector<std::string_view> prerequisites;
  std::string object, depfile_name;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      derived_name_into(object, list[i], "o");
      depfile_name = object;
      // The object name ends in o, so changing its last character gives the dependency file, as
      // from src/main.o to src/main.d.
      depfile_name.back() = 'd';
      if (depfile_name == list[i]) continue;
      std::optional<FileStatus> source = disk.status(list.c_str(i));
      // A missing source has no identity to pass on, but its dependency file is still read.
      const FileIdentity* skip = source ? &source->identity : nullptr;
      if (read_depfile(disk, depfile, depfile_name.c_str(), skip) != DepfileStatus::ok) continue;
      prerequisites_for(depfile, object, prerequisites);
      for (std::string_view name : prerequisites) {
        std::string key = normal_name(name);
        // A product of the build must not count as a change from outside, or one build could call
        // for the next.
        if (written.count(key) && !sources.count(key)) continue;
        files.add(name);
      }
    }
  }
  return std::move(files.names);
}
