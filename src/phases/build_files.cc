#include "phases/build_files.h"

#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

#include "deps/depfile.h"
#include "phases/link_phase.h"
#include "plan/derived_names.h"

namespace {

// A name as compared here: without leading "./" and with a run of '/' as
// one, so that ./main.s and main.s are one file.
std::string plain(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(name[i]);
  }
  while (out.size() > 2 && out.compare(0, 2, "./") == 0) out.erase(0, 2);
  return out;
}

// Names in order, each once.
struct NameList {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  void add(std::string_view name) {
    if (name.empty()) return;
    if (seen.insert(plain(name)).second) names.emplace_back(name);
  }
};

}  // namespace

std::vector<std::string> written_files(const BuildDescription& build) {
  NameList files;
  const EntryList& compiled = build.list(kind_compile);
  std::unordered_set<std::string> compile_entries;
  for (size_t i = 0; i < compiled.size(); ++i) compile_entries.insert(plain(compiled[i]));
  std::string name;
  for (size_t i = 0; i < compiled.size(); ++i) {
    for (const char* suffix : {"o", "err", "d"}) {
      derived_name_into(name, compiled[i], suffix);
      files.add(name);
    }
    intermediate_name_into(name, compiled[i]);
    if (!compile_entries.count(plain(name))) files.add(name);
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

std::vector<std::string> watched_files(const BuildDescription& build, const std::vector<std::string>& makefiles) {
  NameList files;
  for (const std::string& makefile : makefiles) files.add(makefile);
  std::unordered_set<std::string> sources;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      files.add(list[i]);
      sources.insert(plain(list[i]));
    }
  }
  std::unordered_set<std::string> written;
  for (const std::string& name : written_files(build)) written.insert(plain(name));
  Depfile depfile;
  std::vector<std::string_view> prerequisites;
  std::string object, depfile_name;
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& list = build.list(kind);
    for (size_t i = 0; i < list.size(); ++i) {
      derived_name_into(object, list[i], "o");
      depfile_name = object;
      depfile_name.back() = 'd';
      if (depfile_name == list[i]) continue;
      struct stat st;
      FileIdentity source;
      const FileIdentity* skip = nullptr;
      if (::stat(list.c_str(i), &st) == 0) {
        source = {st.st_dev, st.st_ino};
        skip = &source;
      }
      if (read_depfile(depfile, depfile_name.c_str(), skip) != DepfileStatus::ok) continue;
      prerequisites_for(depfile, object, prerequisites);
      for (std::string_view name : prerequisites) {
        std::string key = plain(name);
        if (written.count(key) && !sources.count(key)) continue;
        files.add(name);
      }
    }
  }
  return std::move(files.names);
}
