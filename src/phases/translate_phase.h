#pragma once

struct RunState;

// The compile and the assemble phase: one procedure over two tables.

// Compiles every compile entry whose object is not up to date.
void compile_phase(RunState& state);

// Assembles every assemble entry whose object is not up to date.
void assemble_phase(RunState& state);
