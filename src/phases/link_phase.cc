#include "phases/link_phase.h"

#include <fcntl.h>
#include <unistd.h>

#include "phases/run_state.h"
#include "phases/tool_runner.h"

namespace {

void append_each(std::string& out, const EntryList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    out.append(list[i]);
    out.push_back(' ');
  }
}

}  // namespace

std::string_view output_name(const BuildDescription& build) {
  std::string_view name = first_entry(build.list(kind_output));
  return name.empty() ? "a.out" : name;
}

std::string link_file_content(const BuildDescription& build) {
  std::string text;
  std::string_view options = first_entry(build.list(kind_global_link));
  if (!options.empty()) {
    text.append(options);
    text.push_back(' ');
  }
  append_each(text, build.list(kind_link));
  const EntryList& libraries = build.list(kind_link_libraries);
  if (!libraries.empty()) {
    text.append("-l ");
    append_each(text, libraries);
  }
  text.append("-o ");
  text.append(output_name(build));
  text.push_back(' ');
  return text;
}

void link_phase(RunState& state) {
  const BuildDescription& build = state.build;
  if (build.list(kind_link).empty()) return;
  std::string output(output_name(build));
  std::string line = "txlink -f txmake.tmp";

  const std::string tmp(link_file_name);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_error(state.status, {"Could not open temporary file (txmake.tmp)\n"});
    return;
  }
  bool written = write_all(fd, link_file_content(build));
  if (::close(fd) != 0) written = false;
  if (!written) {
    // A short argument file would link the wrong thing; do not run the
    // linker, and keep the output of the earlier link.
    ::unlink(tmp.c_str());
    report_error(state.status, {"Could not open temporary file (txmake.tmp)\n"});
    return;
  }
  // Only now that the linker will run is the old output given up.
  ::unlink(output.c_str());

  if (state.options.display) {
    write_out(state.status, {"link: ", output, "\n"});
  } else {
    line.append(" > txmakelink.log");
  }
  ToolResult result = run_command(state, line);
  ::unlink(tmp.c_str());
  if (result.status != 0 && !result.stopped) {
    report_error(state.status, {"Could not link files. Please check errors, global options and linker paths.\n"});
  }
}
