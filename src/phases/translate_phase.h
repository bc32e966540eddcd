#pragma once

#include <functional>

struct RunState;

// The compile and the assemble phase: one procedure over two tables.
// after_probe, when set, is called once the phase has decided what to run,
// before it says or runs anything.

// Compiles every compile entry whose object is not up to date.
void compile_phase(RunState& state, const std::function<void()>& after_probe = {});

// Assembles every assemble entry whose object is not up to date.
void assemble_phase(RunState& state, const std::function<void()>& after_probe = {});
