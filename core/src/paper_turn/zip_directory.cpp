/*
 * Finds a ZIP archive's central directory from its end records, walks it through a sliding buffer,
 * and unpacks one entry's data at a time into a callback. open() accepts the file only if the
 * directory's offset and size meet its end records exactly, and next() relies on that while hold()
 * pulls in further directory bytes. The entry next() fills in then goes to ZipUnpacker::unpack(),
 * which checks it against its local header before reading data. All reads go through read_at() at
 * explicit offsets, so a directory walk and unpacking can alternate on one descriptor, which must
 * stay open throughout.
 */
#include "paper_turn/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/text.hpp"

namespace wd::paper_turn {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Reads exactly `size` bytes at `offset`; false at the file's end or on an error.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  // pread may return fewer bytes than asked, so the loop carries on from where it stopped. A
  // return of 0 means the file ended and counts as failure, which lets callers treat the buffer as
  // full on true.
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kBlock = 1 << 16;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;

// Whether a name of an entry that says it is UTF-8 is well-formed UTF-8 without NUL bytes.
bool good_utf8_name(const unsigned char* p, std::size_t n) {
  const std::string_view name(reinterpret_cast<const char*>(p), n);
  return name.find('\0') == std::string_view::npos && utf8_valid(name);
}

bool ascii_name(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == 0 || p[i] >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<ZipDirectory> ZipDirectory::open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndRecord) return std::nullopt;
  // The end record sits within the last 22 + 65535 bytes (its comment is at most that long), and
  // its comment runs to the end of the file.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecord + 0xFFFF));
  std::vector<unsigned char> buf(tail);
  const std::uint64_t tail_start = file_size - tail;
  if (!read_at(fd, buf.data(), tail, tail_start)) return std::nullopt;
  std::optional<std::size_t> end;
  // Goes backwards from the last position where a whole record fits, so the record nearest the
  // file's end wins. The comment length must reach exactly to the end, which rejects a signature
  // that merely occurs inside a comment. With a 100-byte tail, a record at 68 needs a comment
  // length of 100 - 68 - 22 = 10.
  for (std::size_t p = tail - kEndRecord + 1; p-- > 0;) {
    if (std::memcmp(&buf[p], "PK\x05\x06", 4) == 0 && u16(&buf[p + 20]) == tail - p - kEndRecord) {
      end = p;
      break;
    }
  }
  if (!end) return std::nullopt;
  const unsigned char* e = &buf[*end];
  const std::uint64_t end_offset = tail_start + *end;
  if (u16(e + 4) != 0 || u16(e + 6) != 0 || u16(e + 8) != u16(e + 10)) return std::nullopt;  // one disk only
  ZipDirectory d;
  d.fd_ = fd;
  d.file_size_ = file_size;
  d.count_ = u16(e + 10);
  d.cd_size_ = u32(e + 12);
  d.cd_offset_ = u32(e + 16);
  std::uint64_t directory_end = end_offset;
  // A ZIP64 end record, when its locator stands right before the end record.
  if (end_offset >= kZip64Locator) {
    unsigned char loc[kZip64Locator];
    if (!read_at(fd, loc, sizeof loc, end_offset - kZip64Locator)) return std::nullopt;
    if (std::memcmp(loc, "PK\x06\x07", 4) == 0) {
      if (u32(loc + 4) != 0 || u32(loc + 16) != 1) return std::nullopt;
      const std::uint64_t at = u64(loc + 8);
      unsigned char rec[kZip64EndRecord];
      // The bounds are tested before the subtraction, which would otherwise wrap around. The
      // 56-byte record must fit wholly before the locator: with the end record at 1000, the
      // locator is at 980 and the record may start at 924 at the latest.
      if (at > end_offset - kZip64Locator || end_offset - kZip64Locator - at < kZip64EndRecord ||
          !read_at(fd, rec, sizeof rec, at) || std::memcmp(rec, "PK\x06\x06", 4) != 0)
        return std::nullopt;
      if (u32(rec + 16) != 0 || u32(rec + 20) != 0 || u64(rec + 24) != u64(rec + 32)) return std::nullopt;
      d.count_ = u64(rec + 32);
      d.cd_size_ = u64(rec + 40);
      d.cd_offset_ = u64(rec + 48);
      directory_end = at;
    } else if (d.count_ == 0xFFFF || d.cd_size_ == 0xFFFFFFFF || d.cd_offset_ == 0xFFFFFFFF) {
      return std::nullopt;  // needs the ZIP64 record it lacks
    }
  }
  // The directory ends where the end records begin: no data before the archive (a program that
  // unpacks itself) and no gap, which the general reader sorts out.
  if (d.cd_offset_ > directory_end || directory_end - d.cd_offset_ != d.cd_size_) return std::nullopt;
  // From here on cd_offset_ + cd_size_ equals a position inside the file, so the sums in hold()
  // and next() cannot overflow.
  d.rewind();
  return d;
}

void ZipDirectory::rewind() {
  walked_ = 0;
  buf_offset_ = cd_offset_;
  at_ = 0;
  buf_.clear();
}

// Drops the bytes already walked, moves the unread rest to the front and fills up behind it. With
// 20 unread bytes and a need of 46, those 20 are kept and up to 65516 more are read. Any pointer
// into buf_ is invalid after a call that refills.
bool ZipDirectory::hold(std::size_t need) {
  if (buf_.size() - at_ >= need) return true;
  const std::uint64_t next = buf_offset_ + at_;
  const std::uint64_t left = cd_offset_ + cd_size_ - next;
  if (left < need) return false;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
  buf_offset_ = next;
  at_ = 0;
  const std::size_t have = buf_.size();
  // A header with its three variable fields can reach 46 + 3 * 65535 bytes, more than one block,
  // so the need may exceed kBlock. The result never passes the directory's end.
  const std::uint64_t want = std::min<std::uint64_t>(left, std::max<std::size_t>(need, kBlock));
  buf_.resize(static_cast<std::size_t>(want));
  if (!read_at(fd_, buf_.data() + have, buf_.size() - have, buf_offset_ + have)) {
    buf_.resize(have);
    return false;
  }
  return true;
}

// Validates the fixed header, then the whole record, then its extra fields. The entry is filled
// and the position advanced only after every check has passed, so Uncommon leaves both the entry
// and the walk's place as they were.
ZipDirectory::Step ZipDirectory::next(ZipDirEntry& entry) {
  if (walked_ == count_) {
    // Every entry read: the directory must end here too.
    return buf_offset_ + at_ == cd_offset_ + cd_size_ ? Step::End : Step::Uncommon;
  }
  if (!hold(kCentralHeader)) return Step::Uncommon;
  const unsigned char* h = &buf_[at_];
  if (std::memcmp(h, "PK\x01\x02", 4) != 0) return Step::Uncommon;
  const std::uint16_t flags = u16(h + 8);
  const std::uint16_t method = u16(h + 10);
  const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
  if (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders)) return Step::Uncommon;
  if (method != 0 && method != 8) return Step::Uncommon;
  const std::size_t whole = kCentralHeader + name_len + extra_len + comment_len;
  if (!hold(whole)) return Step::Uncommon;
  // Taken again because the second hold() may have moved the buffer's contents.
  h = &buf_[at_];
  const unsigned char* name = h + kCentralHeader;
  if (!ascii_name(name, name_len) && !((flags & kFlagUtf8) && good_utf8_name(name, name_len))) return Step::Uncommon;
  std::uint64_t size = u32(h + 24), packed = u32(h + 20), offset = u32(h + 42);
  std::uint32_t disk = u16(h + 34);
  // Remembered before the values are overwritten, because the ZIP64 field holds only the saturated
  // ones, in this fixed order. If size and offset are saturated but packed is not, its first 8
  // bytes are the size and the next 8 the offset.
  const bool big_size = size == 0xFFFFFFFF, big_packed = packed == 0xFFFFFFFF, big_offset = offset == 0xFFFFFFFF,
             big_disk = disk == 0xFFFF;
  bool zip64_read = false;
  // Extra fields: the ZIP64 sizes, and the Unicode path field, whose name the general reader
  // would show instead.
  const unsigned char* x = name + name_len;
  std::size_t left = extra_len;
  while (left >= 4) {
    const std::uint16_t id = u16(x), len = u16(x + 2);
    // Keeps the field inside the extra area, so neither the reads below nor the subtraction from
    // left can run past it.
    if (len > left - 4) return Step::Uncommon;
    if (id == 0x7075) return Step::Uncommon;
    if (id == 0x0001 && !zip64_read) {
      zip64_read = true;
      const unsigned char* f = x + 4;
      std::size_t room = len;
      const auto take64 = [&](std::uint64_t& v) {
        if (room < 8) return false;
        v = u64(f);
        f += 8;
        room -= 8;
        return true;
      };
      if (big_size && !take64(size)) return Step::Uncommon;
      if (big_packed && !take64(packed)) return Step::Uncommon;
      if (big_offset && !take64(offset)) return Step::Uncommon;
      if (big_disk) {
        if (room < 4) return Step::Uncommon;
        disk = u32(f);
      }
    }
    x += 4 + len;
    left -= 4 + len;
  }
  if ((big_size || big_packed || big_offset || big_disk) && !zip64_read) return Step::Uncommon;
  if (disk != 0) return Step::Uncommon;
  entry.name.assign(reinterpret_cast<const char*>(name), name_len);
  entry.size = size;
  entry.packed_size = packed;
  entry.header_offset = offset;
  entry.crc = u32(h + 16);
  entry.method = method;
  // Made on Unix (the upper byte of "version made by" is 3): the mode is the upper half of the
  // external attributes.
  entry.unix_mode = (u16(h + 4) >> 8) == 3 ? u32(h + 38) >> 16 : 0;
  at_ += whole;
  ++walked_;
  return Step::Entry;
}

// inflateEnd runs only if inflateInit2 succeeded. The stream lives on the heap and stays at one
// address, which zlib needs because its internal state points back to the z_stream.
struct ZipUnpacker::Inflater {
  z_stream z{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

ZipUnpacker::ZipUnpacker()
    : in_(new char[kBlock]), out_(new char[kBlock]), inflater_(std::make_unique<Inflater>()) {}

// Defined here, where Inflater is a complete type, as unique_ptr's deleter requires.
ZipUnpacker::~ZipUnpacker() = default;

// Sizes, method and checksum come from the directory entry; the local header serves to locate the
// data. Blocks reach the sink before the final size and CRC checks, so what it received counts
// only once true is returned. The buffers are shared between calls, so one unpacker handles one
// entry at a time, and the sink must not keep the data pointer.
Result<bool> ZipUnpacker::unpack(int fd, const ZipDirectory& directory, const ZipDirEntry& entry, const Sink& sink) {
  unsigned char local[kLocalHeader];
  if (entry.header_offset > directory.directory_offset() ||
      directory.directory_offset() - entry.header_offset < kLocalHeader ||
      !read_at(fd, local, sizeof local, entry.header_offset) || std::memcmp(local, "PK\x03\x04", 4) != 0)
    return fail("the entry's local header is missing");
  if (u16(local + 6) & kFlagEncrypted) return fail("the entry's headers disagree");
  // The name and extra lengths are read from the local header, since they may differ from the
  // directory's. With a header at 100, a 5-byte name and a 20-byte extra field, the data starts at
  // 100 + 30 + 25 = 155.
  const std::uint64_t data = entry.header_offset + kLocalHeader + u16(local + 26) + u16(local + 28);
  if (data > directory.directory_offset() || directory.directory_offset() - data < entry.packed_size)
    return fail("the entry's data runs past the end of its room");
  if (entry.method == 0 && entry.packed_size != entry.size) return fail("the entry's sizes disagree");

  z_stream& z = inflater_->z;
  if (entry.method == 8) {
    // Negative window bits select raw deflate, as ZIP data has no zlib header or trailer. Later
    // entries reset the existing state instead of allocating it again.
    const int r = inflater_->ready ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
    if (r != Z_OK) return fail("out of memory");
    inflater_->ready = true;
  }
  char* in = in_.get();
  char* out = out_.get();
  std::uint64_t used = 0, written = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // Updates checksum and count before calling the sink, but passes the offset from before this
  // block. `used` is captured by reference and already includes the whole input block just read.
  const auto give = [&](const char* p, std::size_t n) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
    const std::uint64_t at = written;
    written += n;
    return sink(p, n, at, used);
  };
  bool finished = entry.method == 0;
  while (used < entry.packed_size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, entry.packed_size - used));
    if (!read_at(fd, in, n, data + used)) return fail("the data ends early");
    used += n;
    if (entry.method == 0) {
      if (!give(in, n)) return false;
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    // One input block can expand to many output blocks, so inflate is called until the input is
    // used up or the stream ends.
    while (z.avail_in > 0 && !finished) {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = static_cast<uInt>(kBlock);
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) return fail("the compressed data is damaged");
      const std::size_t got = kBlock - z.avail_out;
      if (got > 0 && !give(out, got)) return false;
      if (r == Z_STREAM_END) finished = true;
    }
    if (finished) break;
  }
  // Output still held inside the inflater once all input is in.
  while (!finished) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(kBlock);
    const int r = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = kBlock - z.avail_out;
    if (got > 0 && !give(out, got)) return false;
    if (r == Z_STREAM_END) finished = true;
    else if (r == Z_BUF_ERROR || got == 0) return fail("the data ends early");
    else if (r != Z_OK) return fail("the compressed data is damaged");
  }
  if (written != entry.size) return fail("the entry's size differs from its header");
  if (static_cast<std::uint32_t>(crc) != entry.crc) return fail("CRC error");
  return true;
}

}  // namespace wd::paper_turn
