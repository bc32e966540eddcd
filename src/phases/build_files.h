#pragma once

#include <string>
#include <vector>

#include "files/disk.h"
#include "makefile/build_description.h"

// The files a build of build writes, each name once, in this order: for
// each compile entry its object, error file, dependency file and
// intermediate assembler file (unless that name is a compile entry itself),
// for each assemble entry its object and dependency file; then the three
// logs and txmake.tmp; then the link output when there are link entries.
std::vector<std::string> written_files(const BuildDescription& build);

// The files whose change calls for another build, each once: the makefiles,
// every compile and assemble entry (also a missing one), and every
// prerequisite that their dependency files name for their objects, except a
// file that the build writes itself (a compiler's intermediate file that the
// assembler's dependency file names) unless it is listed as a source.
// Names are compared as names (files/names.h).
std::vector<std::string> watched_files(Disk& disk, const BuildDescription& build, const std::vector<std::string>& makefiles);
