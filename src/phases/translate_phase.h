#pragma once

#include <functional>

struct RunState;

// The compile and the assemble phase: one procedure over two tables.
// before_output, when set, is called once, before the phase says or runs
// anything (and, but in a dry run, once it has decided what to run).

// Compiles every compile entry whose object is not up to date.
void compile_phase(RunState& state, const std::function<void()>& before_output = {});

// Assembles every assemble entry whose object is not up to date.
void assemble_phase(RunState& state, const std::function<void()>& before_output = {});
