#pragma once

#include <string>
#include <string_view>

#include "jobs/runner.h"

// A failed run said on standard error in the form editors and CI annotators
// read: where its entry stands in the makefile, then the source, what became
// of the tool, and where its messages are.
struct FailedRun {
  std::string_view place;   // "FILE:LINE" of the entry, or "" when not known
  std::string_view source;  // the entry (the output for the link)
  std::string_view tool;    // "txcc", "txasm", "txlink"
  std::string_view log;     // the log that holds its standard output, or "" (-d)
  bool ignored = false;     // -i passes over it
  bool output_lost = false; // its output did not all arrive (jobs/verdict.h)
};

// "lua.mak:14: error: lvm.c: txcc failed with exit status 1; standard output
// in txmakecomp.log, standard error above\n".
std::string failed_run_line(const FailedRun& run, const JobResult& result);

// "txmake: 2 compiles and 1 assemble failed and were ignored\n", or "" when
// none did.
std::string ignored_failures_line(size_t compiles, size_t assembles);
