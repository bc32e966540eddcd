#include "jobs/process_runner.h"

// The job slots: the first run has the implicit one; every other one holds
// a token of the slots (the jobserver's), taken before it starts and given
// back once it has ended.

bool ProcessRunner::can_start() {
  if (runs_.size() >= settings_.capacity) return false;
  // The implicit slot is free when every run going on holds a token.
  if (!slots_ || reserved_ || runs_.size() <= tokens_held_) return true;
  reserved_ = slots_->take();
  wants_token_ = !reserved_;
  return reserved_;
}

void ProcessRunner::give_back_spare_tokens() {
  if (!slots_) return;
  size_t needed = runs_.empty() ? 0 : runs_.size() - 1;
  while (tokens_held_ > needed) {
    slots_->give();
    --tokens_held_;
  }
}
