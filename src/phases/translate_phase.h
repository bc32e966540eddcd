#pragma once

#include <string>
#include <string_view>

struct RunState;

// The compile and the assemble phase: one procedure over two tables.

// "txcc " / "txasm ", then the options entry and " " when there is one, then
// the source entry.
std::string tool_command(std::string_view tool, std::string_view options, std::string_view source);

// Compiles every compile entry whose object is not up to date.
void compile_phase(RunState& state);

// Assembles every assemble entry whose object is not up to date.
void assemble_phase(RunState& state);
