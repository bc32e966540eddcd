/*
 * Puts together the lines on standard error about objects that two entries share, sources that a
 * compile would overwrite, and tools missing from PATH. Names from the makefile pass through
 * echoed, and the finished line goes out through write_err, which keeps it behind earlier standard
 * output. None of this sets run_failed; the one state kept here is tool_hint_given.
 */
#include "report/warnings.h"

#include <cstdlib>

#include "plan/derived_names.h"

namespace {

constexpr size_t named_at_most = 10;  // entries named in one warning; the rest are counted

std::string_view block_name(BlockKind kind) { return kind == kind_compile ? "[compile]" : "[assemble]"; }

}  // namespace

// The group must have at least one entry. The kinds of the first and last entry alone decide
// whether block names are added, which relies on entries of one list standing together.
std::string shared_object_warning(const Console& console, const BuildDescription& build, const SharedObject& group) {
  bool both_lists = group.entries.front().kind != group.entries.back().kind;
  size_t named = group.entries.size() > named_at_most ? named_at_most : group.entries.size();
  std::string line = "txmake: warning: ";
  for (size_t i = 0; i < named; ++i) {
    // " and " comes before the last name when no entry is left over: "a, b and c". With 12
    // entries, ten names are joined by commas and " and 2 more" follows.
    if (i > 0) line.append(i + 1 == named && named == group.entries.size() ? " and " : ", ");
    const SourceRef& ref = group.entries[i];
    line.append(echoed(console, build.list(ref.kind)[ref.entry]));
    if (both_lists) {
      line.push_back(' ');
      line.append(block_name(ref.kind));
    }
  }
  if (named < group.entries.size()) line.append(" and " + std::to_string(group.entries.size() - named) + " more");
  line.append(" make the same object ");
  line.append(echoed(console, group.object));
  line.append(" (the object is the name up to its first dot, so a dot in a folder name counts)\n");
  return line;
}

void warn_shared_objects(Messages& messages, const BuildDescription& build, const std::vector<SharedObject>& groups) {
  for (const SharedObject& group : groups) {
    write_err(messages.console, shared_object_warning(messages.console, build, group));
  }
}

// step.overwrites must be set. It may point into the other list, so it is looked up by kind in the
// build, while step.entry counts in the plan's own sources.
void report_overwrite(Messages& messages, const PhasePlan& plan, const Step& step) {
  const Console& console = messages.console;
  std::string_view source = (*plan.sources)[step.entry];
  std::string_view other = plan.build->list(step.overwrites->kind)[step.overwrites->entry];
  std::string intermediate;
  intermediate_name_into(intermediate, source);
  std::string line = "txmake: ";
  line.append(echoed(console, source));
  line.append(" is not compiled: the compiler would write its assembler file ");
  line.append(echoed(console, intermediate));
  line.append(" over ");
  line.append(echoed(console, other));
  line.append(", a source under ");
  line.append(block_name(step.overwrites->kind));
  line.append("; rename ");
  line.append(echoed(console, source));
  line.append(" or ");
  line.append(echoed(console, other));
  line.append(" so that their names differ before the first dot\n");
  write_err(messages.console, line);
}

// Tries the folders from left to right. A null path_value counts as an empty PATH, which is one
// empty element and so the current folder.
bool found_on_path(Disk& disk, std::string_view tool, const char* path_value) {
  std::string_view path = path_value ? path_value : "";
  std::string name;
  while (true) {
    size_t colon = path.find(':');
    std::string_view folder = path.substr(0, colon);
    name.assign(folder.empty() ? "." : folder);
    name.push_back('/');
    name.append(tool);
    if (disk.executable(name.c_str())) return true;
    // Tested after the folder was tried, so the last element counts too: "bin:" tries bin/txlink,
    // then ./txlink.
    if (colon == std::string_view::npos) return false;
    path.remove_prefix(colon + 1);
  }
}

void hint_missing_tool(Messages& messages, Disk& disk, std::string_view tool, const JobResult& result) {
  if (messages.tool_hint_given || result.status != 127 || result.killed_by != 0 || result.interrupt_came) return;
  // A tool that is on PATH did not cause the 127 by being absent. Returning before the flag is set
  // keeps the hint for a later run.
  if (found_on_path(disk, tool, std::getenv("PATH"))) return;
  messages.tool_hint_given = true;
  std::string line = "txmake: ";
  line.append(tool);
  line.append(
      " was not found on PATH; put a toolchain first on PATH, as in PATH=\"$(txmake-toolchain cc65):$PATH\", "
      "or a toolchain folder of txmake's own (toolchain/cc65 of the source tree, toolchain/host of the build folder)\n");
  write_err(messages.console, line);
}
