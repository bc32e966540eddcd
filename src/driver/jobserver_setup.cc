/*
 * Joins the jobserver that MAKEFLAGS offers, or else creates one for more than one job and builds
 * the tools' environment around it; joining leaves that environment untouched.
 */
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "process/guard.h"

extern char** environ;

void set_up_jobserver(RunState& state) {
  const RunOptions& options = state.options;
  if (!options.jobs_given || (options.jobs_number && options.jobs <= 1)) return;
  const char* flags = std::getenv("MAKEFLAGS");
  std::string warning;
  if (flags && join_jobserver(state.jobserver, flags, warning)) {
    state.jobserver_active = true;
    guard_jobserver(state.jobserver.write_fd);
    // -j alone: as many as the make above gives.
    if (!options.jobs_number) state.jobs_from_jobserver = job_ceiling();
    return;
  }
  if (!warning.empty()) write_err(state.messages.console, warning + "\n");
  int jobs = options.jobs;
  // With 8 jobs the server is made with 7, since a jobserver client runs one job without a token.
  if (jobs <= 1 || !create_jobserver(state.jobserver, jobs - 1, flags ? flags : "")) return;
  state.jobserver_active = true;
  guard_jobserver(state.jobserver.write_fd);
  // The tools get txmake's environment with MAKEFLAGS naming the new server.
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "MAKEFLAGS=", 10) != 0) state.tool_environment_text.emplace_back(*entry);
  }
  state.tool_environment_text.push_back("MAKEFLAGS=" + state.jobserver.makeflags);
  // Pointers are taken only after the last string is added: growth of the vector moves the strings
  // and would leave earlier pointers dangling.
  for (std::string& entry : state.tool_environment_text) state.tool_environment.push_back(entry.data());
  state.tool_environment.push_back(nullptr);
}
