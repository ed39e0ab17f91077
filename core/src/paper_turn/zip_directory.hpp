#pragma once
// A ZIP archive's central directory walked entry by entry from the file, a block at a time, and
// an entry's data unpacked block by block: an archive of a million entries is unpacked in the
// same small memory as one of ten (the general ZIP reader holds every entry of the directory).
//
// Only the common form is read here: one disk, the directory where its end record says it is,
// entries stored or deflated and not encrypted, names in ASCII or marked as UTF-8. Anything else
// is reported as Uncommon, and the caller hands the archive to the general reader instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace wd::paper_turn {

struct ZipDirEntry {
  std::string name;  // as stored: ASCII, or UTF-8 when the entry says so
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t header_offset = 0;  // where the entry's local header starts
  std::uint32_t crc = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t unix_mode = 0;  // the file type and permission bits, for an entry made on Unix; else 0
};

class ZipDirectory {
 public:
  // Reads the end record of the archive open as `fd` (borrowed, read with pread, so its position
  // does not matter). None when the file is not a ZIP archive of the common form.
  static std::optional<ZipDirectory> open(int fd);

  std::uint64_t count() const { return count_; }
  std::uint64_t file_size() const { return file_size_; }
  // Where the directory starts: every entry's data lies before it.
  std::uint64_t directory_offset() const { return cd_offset_; }

  enum class Step : std::uint8_t { Entry, End, Uncommon };
  // The next entry of the directory. End after the last one, once the directory held exactly the
  // entries and bytes its end record says; Uncommon for an entry of another form, or a directory
  // that does not agree with its end record (or cannot be read).
  Step next(ZipDirEntry& entry);
  // Walks from the first entry again.
  void rewind();

 private:
  ZipDirectory() = default;
  // At least `need` directory bytes held from `at_`; false when the directory has fewer.
  bool hold(std::size_t need);

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::uint64_t cd_offset_ = 0;
  std::uint64_t cd_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t walked_ = 0;         // entries handed out since the start
  std::uint64_t buf_offset_ = 0;     // directory offset of buf_[0]
  std::size_t at_ = 0;               // the next entry's position in buf_
  std::vector<unsigned char> buf_;
};

// Unpacks entries' data (from a walk of the archive open as `fd`) block by block, reusing its
// buffers and inflater from one entry to the next.
class ZipUnpacker {
 public:
  ZipUnpacker();
  ~ZipUnpacker();
  ZipUnpacker(const ZipUnpacker&) = delete;
  ZipUnpacker& operator=(const ZipUnpacker&) = delete;

  using Sink = std::function<bool(const char* data, std::size_t size, std::uint64_t offset, std::uint64_t packed_used)>;
  // `sink` gets each block with the entry's bytes before it and the archive bytes the entry has
  // used so far; returning false stops the unpacking (the sink keeps its reason). True when the
  // entry came out whole, its size and checksum as the directory says; false when the sink
  // stopped; an error text for damage ("CRC error", "the data ends early", ...).
  Result<bool> unpack(int fd, const ZipDirectory& directory, const ZipDirEntry& entry, const Sink& sink);

 private:
  std::unique_ptr<char[]> in_, out_;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace wd::paper_turn
