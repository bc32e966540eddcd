#pragma once

#include <string>
#include <string_view>

class Runner;
struct BuildDescription;
struct RunState;

constexpr std::string_view link_file_name = "txmake.tmp";

// The output name: the first output entry, or "a.out".
std::string_view output_name(const BuildDescription& build);

// The linker's argument file: [options ]objects... [-l libraries... ]-o output
// and one final blank, on one line without a line feed.
std::string link_file_content(const BuildDescription& build);

// Writes txmake.tmp whole, then deletes the old output and runs the linker
// on it, as a phase of one run; txmake.tmp goes after it. When txmake.tmp
// cannot be written whole, it is deleted, the error is reported and the old
// output is left as it was. runner, when given, runs the linker in place of
// the run's own (the tests').
void link_phase(RunState& state, Runner* runner = nullptr);
