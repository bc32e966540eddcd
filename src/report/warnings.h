#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/runner.h"
#include "makefile/build_description.h"
#include "plan/plan.h"
#include "status/console.h"

// Words on standard error for mistakes that the build itself does not tell.

// Warns once for each group of compile and assemble entries that share an
// object (plan/clashes.h shared_objects). Standard output and the run's
// outcome stay as they are.
void warn_shared_objects(Messages& messages, const BuildDescription& build, const std::vector<SharedObject>& groups);

// The line for a group of entries that share an object.
std::string shared_object_warning(const Console& console, const BuildDescription& build, const SharedObject& group);

// Why a compile step that would overwrite another entry's source did not run.
void report_overwrite(Messages& messages, const PhasePlan& plan, const Step& step);

// Whether PATH (path_value, as in the environment) holds an executable
// file named tool on the disk. An empty element of PATH is the current
// folder.
bool found_on_path(Disk& disk, std::string_view tool, const char* path_value);

// After a run of tool: when its shell said 127 (command not found) and the
// tool is not on PATH, one line that says how to put a toolchain there, the
// first time in the run.
void hint_missing_tool(Messages& messages, Disk& disk, std::string_view tool, const JobResult& result);
