#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "process/spool.h"
#include "process/write_all.h"

// Bytes on their way to a descriptor that may block: a pipe to a pager that
// stopped reading, a terminal held with Ctrl-S. They are written a piece at a
// time when the descriptor can take them, from the same wait that watches the
// tools and the signals, so an interrupt is never stuck behind an output.
struct Channel {
  explicit Channel(int descriptor = -1) : fd(descriptor) {}
  int fd;  // -1 keeps everything queued (tests read `queued_text`)
  struct Piece {
    std::string text;
    Spool spool;
    bool is_spool = false;
    size_t done = 0;  // bytes of this piece already written
  };
  std::deque<Piece> queue;
  size_t queued = 0;   // bytes waiting
  bool failed = false; // a write failed: what was queued then is lost
};

void channel_put(Channel& channel, std::string_view text);
void channel_put_spool(Channel& channel, Spool&& spool);
bool channel_idle(const Channel& channel);

// One write of at most one chunk, when the descriptor says it can take it
// (poll has told so, or it is a file). A failure drops what is queued.
void channel_write_some(Channel& channel);

// Everything queued, as text (for tests, with fd -1).
std::string queued_text(const Channel& channel);

