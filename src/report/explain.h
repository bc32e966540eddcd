#pragma once

#include <string>
#include <string_view>

#include "plan/freshness.h"
#include "plan/plan.h"

struct Console;

// One line, without its line feed, that says why: "main.o does not exist",
// "main.c is newer than main.o by 3 s", "greet.h, named in main.d, is newer
// than main.o by 1 s", "main.d cannot be read", "-f", "the command changed",
// "main.o was written after its last build", "main.c is not the file main.o
// was built from".
std::string explain(std::string_view source, std::string_view object, const Why& verdict);

// Why a source whose file moved is not rebuilt: "lobject.h was touched, but
// holds what lvm.o was built from", "lvm.o was touched, but holds what its
// last build wrote".
std::string explain_kept(std::string_view object, const KeptSources::Kept& kept);

// With --explain: a line on standard error for each source that the
// digests kept, in list order.
void explain_kept_sources(Console& console, const PhasePlan& plan, KeptSources& kept);
