/*
 * Adds an error message, with no newline after it, and marks the run failed.
 */
#include "driver/run_state.h"

void report_error(RunState& state, std::initializer_list<std::string_view> message) {
  write_out(state.out, {"\nERROR: "});
  for (std::string_view piece : message) write_out(state.out, {piece});
  state.run_failed = true;
}
