#pragma once
// The expansion bound shared by the archive readers: an entry may unpack to at most so many times
// the archive bytes it used.
#include <cstdint>
#include <string>
#include <string_view>

struct archive;

namespace wd {

// How far one entry may expand over the archive bytes it used. A bomb is refused on its declared
// size before anything of it is written, and the bytes written are counted as they flow, block by
// block, against the compressed bytes the reader has really taken for the entry so far (never
// against what the archive declares), so no more than the bound is ever written. An entry that
// holds more than its declared size is refused at the first block past it, and the whole archive
// may not unpack to more than the ratio over its own size.
struct ExpansionLimit {
  std::uint64_t max_ratio = 1000;        // unpacked : packed, for one entry ...
  std::uint64_t min_bytes = 1ULL << 20;  // ... that unpacks to more than this
  std::uint64_t allowed_for(std::uint64_t packed) const;
  bool exceeded(std::uint64_t unpacked, std::uint64_t packed) const;
  // The total an archive of `archive_bytes` may unpack to, all entries together.
  std::uint64_t archive_allowed(std::uint64_t archive_bytes) const;
  // "the entry expands more than <ratio> times: <name>"
  std::string message(std::string_view name) const;
  // "the entry holds more than the <declared> bytes it declares: <name>"
  static std::string overrun_message(std::uint64_t declared, std::string_view name);
  // "the archive expands more than <ratio> times its <archive_bytes> bytes"
  std::string archive_message(std::uint64_t archive_bytes) const;
};

// The archive bytes one entry has used so far while libarchive hands out its data: what the
// format reader took from the file since the entry began, plus the one read block it may hold
// ahead (a solid archive inflates ahead of the entry it hands out), never more than the whole
// archive. Begin it after the entry's header is read.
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

// libarchive gives an entry's name in the calling thread's character set, and the program sets no
// locale: in the C locale a name that is not ASCII has no form at all (7z keeps UTF-16 names).
// While one of these lives, the calling thread alone reads names as UTF-8 ("C.UTF-8"); the
// process's own locale is untouched. Made before the reader, kept until it is freed.
class Utf8EntryNames {
 public:
  Utf8EntryNames();
  ~Utf8EntryNames();
  Utf8EntryNames(const Utf8EntryNames&) = delete;
  Utf8EntryNames& operator=(const Utf8EntryNames&) = delete;

 private:
  void* locale_ = nullptr;    // locale_t
  void* previous_ = nullptr;  // the thread's locale before
};

}  // namespace wd
