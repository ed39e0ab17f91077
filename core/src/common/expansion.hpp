#pragma once
// The expansion bound shared by the archive readers: an entry may unpack to at most so many times
// the archive bytes it used.
#include <cstdint>
#include <string>
#include <string_view>

struct archive;

namespace wd {

// How far one entry may expand over the archive bytes it used. A bomb is refused on its declared
// size before anything of it is written, and the bytes written are counted against the same bound
// as they flow, block by block, so no more than the bound is ever written.
struct ExpansionLimit {
  std::uint64_t max_ratio = 1000;        // unpacked : packed, for one entry ...
  std::uint64_t min_bytes = 1ULL << 20;  // ... that unpacks to more than this
  std::uint64_t allowed_for(std::uint64_t packed) const;
  bool exceeded(std::uint64_t unpacked, std::uint64_t packed) const;
  // "the entry expands more than <ratio> times: <name>"
  std::string message(std::string_view name) const;
};

// The archive bytes one entry has used so far while libarchive hands out its data: what the
// reader took from the file since the entry began, plus the one read block it may hold ahead,
// never more than the whole archive. Begin it after the entry's header is read.
class PackedMeter {
 public:
  PackedMeter(struct archive* a, std::uint64_t read_block, std::uint64_t archive_bytes);
  std::uint64_t used() const;

 private:
  struct archive* a_;
  std::uint64_t read_block_;
  std::uint64_t bound_;
  std::int64_t start_;
};

}  // namespace wd
