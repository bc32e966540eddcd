#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a file holds, as a 128-bit XXH3 digest: two files with the same
// digest hold the same bytes, for every purpose of a build.
struct Digest {
  uint64_t high = 0, low = 0;
  bool operator==(const Digest&) const = default;
};

Digest digest_of(std::string_view bytes);

// A digest fed in pieces: the same however the bytes are cut.
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  void add(std::string_view bytes);
  Digest digest() const;

 private:
  void* state_;  // XXH3_state_t, kept out of this header
};

// The digest of what the open descriptor holds from where it stands to its
// end, read in large pieces; empty when a read fails.
std::optional<Digest> digest_of_descriptor(int fd);

// 32 hex digits, high half first; and back (empty for any other text).
std::string digest_text(const Digest& digest);
std::optional<Digest> parse_digest(std::string_view text);
