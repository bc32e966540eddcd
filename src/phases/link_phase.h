#pragma once

#include <string>
#include <string_view>

struct BuildDescription;
struct RunState;

constexpr std::string_view link_file_name = "txmake.tmp";

// The output name: the first output entry, or "a.out".
std::string_view output_name(const BuildDescription& build);

// The linker's argument file: [options ]objects... [-l libraries... ]-o output
// and one final blank, on one line without a line feed.
std::string link_file_content(const BuildDescription& build);

// Writes txmake.tmp whole, then deletes the old output and runs the linker
// on it. When txmake.tmp cannot be written whole, it is deleted, the error is
// reported and the old output is left as it was.
void link_phase(RunState& state);
