/*
 * Queues output as pieces, each text or a spool, and writes them front first, at most one chunk a
 * call. The put functions append and raise `queued`; channel_write_some lowers it by what write
 * accepted, so it stays the sum of the unwritten bytes. A failure empties the queue, and a failed
 * channel with a descriptor takes nothing more.
 */
#include "process/channel.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

// A pipe that poll calls writable takes PIPE_BUF bytes without blocking.
constexpr size_t chunk = PIPE_BUF;

}  // namespace

void channel_put(Channel& channel, std::string_view text) {
  if (text.empty()) return;
  if (channel.failed && channel.fd >= 0) return;
  // Text joins the last piece only if that is text; after a spool it starts a new one, which keeps
  // the bytes in order.
  if (channel.queue.empty() || channel.queue.back().is_spool) channel.queue.emplace_back();
  channel.queue.back().text.append(text);
  channel.queued += text.size();
}

void channel_put_spool(Channel& channel, Spool&& spool) {
  if (spool.empty() || (channel.failed && channel.fd >= 0)) return;
  channel.queued += spool.size();
  Channel::Piece piece;
  piece.spool = std::move(spool);
  piece.is_spool = true;
  channel.queue.push_back(std::move(piece));
}

bool channel_idle(const Channel& channel) { return channel.queued == 0; }

void channel_write_some(Channel& channel) {
  if (channel.fd < 0 || channel.queue.empty()) return;
  Channel::Piece& piece = channel.queue.front();
  std::string read_back;
  std::string_view bytes;
  if (piece.is_spool) {
    spool_read(piece.spool, piece.done, read_back, chunk);
    bytes = read_back;
  } else {
    bytes = std::string_view(piece.text).substr(piece.done, chunk);
  }
  size_t left = piece.is_spool ? piece.spool.size() - piece.done : piece.text.size() - piece.done;
  if (bytes.empty() && left > 0) {  // a spool that cannot be read back
    channel.failed = true;
  }
  if (!bytes.empty()) {
    ssize_t n = ::write(channel.fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;  // the wait comes back to it
    if (n <= 0) {
      channel.failed = true;
    } else {
      // A write may take less than offered: if 4 of 10 bytes go, the next call starts at the
      // fifth.
      piece.done += static_cast<size_t>(n);
      channel.queued -= static_cast<size_t>(n);
    }
  }
  if (channel.failed) {
    // This destroys what `piece` refers to, so the return must come before its size is read below.
    channel.queue.clear();
    channel.queued = 0;
    return;
  }
  size_t size = piece.is_spool ? piece.spool.size() : piece.text.size();
  if (piece.done >= size) channel.queue.pop_front();
}

std::string queued_text(const Channel& channel) {
  std::string all;
  for (const Channel::Piece& piece : channel.queue) {
    if (piece.is_spool) {
      all.append(spool_text(piece.spool).substr(piece.done));
    } else {
      all.append(piece.text, piece.done);
    }
  }
  return all;
}
