/*
 * Computes 128-bit XXH3 digests of bytes in memory, of bytes fed in pieces or of what a descriptor
 * yields, and converts them to and from 32 hex digits. The descriptor reader feeds a DigestStream,
 * so equal bytes give equal digests whichever way they arrive.
 */
#include "files/digest.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

#include <xxhash.h>

namespace {

Digest from(XXH128_hash_t hash) { return {hash.high64, hash.low64}; }

// A page cache read costs least in pieces of this size: fewer calls than
// with small ones, and the buffer stays in the processor's cache.
constexpr size_t piece = 256 * 1024;

}  // namespace

Digest digest_of(std::string_view bytes) { return from(XXH3_128bits(bytes.data(), bytes.size())); }

DigestStream::DigestStream() : state_(XXH3_createState()) {
  // A new state must be reset before the first update.
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}

DigestStream::~DigestStream() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void DigestStream::add(std::string_view bytes) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), bytes.data(), bytes.size());
}

// Leaves the state as it was, so more bytes may be added afterwards.
Digest DigestStream::digest() const { return from(XXH3_128bits_digest(static_cast<XXH3_state_t*>(state_))); }

// Reads from the current offset to the end and leaves the descriptor open there.
std::optional<Digest> digest_of_descriptor(int fd) {
  std::unique_ptr<char[]> buffer(new char[piece]);
  DigestStream stream;
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), piece);
    if (got < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return stream.digest();
    stream.add(std::string_view(buffer.get(), static_cast<size_t>(got)));
  }
}

std::string digest_text(const Digest& digest) {
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The highest four bits come first, and leading zeros stay.
    text[i] = "0123456789abcdef"[(digest.high >> (60 - 4 * i)) & 0xf];
    text[16 + i] = "0123456789abcdef"[(digest.low >> (60 - 4 * i)) & 0xf];
  }
  return text;
}

std::optional<Digest> parse_digest(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Digest digest;
  for (size_t i = 0; i < 32; ++i) {
    char c = text[i];
    uint64_t nibble;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    uint64_t& half = i < 16 ? digest.high : digest.low;
    // Sixteen shifts fill a half, so its first character ends up in the top four bits.
    half = (half << 4) | nibble;
  }
  return digest;
}
