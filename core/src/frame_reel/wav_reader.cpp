/*
 * Reads the header chunks of a WAV file and reports its format fields and where the samples begin,
 * without reading the samples. The walk goes chunk by chunk, keeping a byte position beside the
 * stream's own, and stops at the first data chunk. A separate helper tests file name extensions.
 */
#include "frame_reel/wav_reader.hpp"

#include <cstring>
#include <vector>

namespace wd::frame_reel {

namespace {

std::uint16_t u16le(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32le(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Seeking past the end of a regular file succeeds, so a chunk cut short is noticed only at the
// next header read.
bool skip(std::FILE* f, std::uint64_t n) { return n == 0 || ::fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; }

}  // namespace

// Only the letters of the path are lowered, so ext must be given in lower case and without the
// dot; "a/B.WAV" matches "wav".
bool has_extension(std::string_view path, std::string_view ext) {
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view e = name.substr(dot + 1);
  if (e.size() != ext.size()) return false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    char c = e[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

std::optional<WavLayout> read_wav_layout(std::FILE* f) {
  unsigned char head[12];
  if (::fseeko(f, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, f) != 12) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  WavLayout out;
  std::uint64_t pos = 12;
  for (;;) {
    unsigned char ch[8];
    if (std::fread(ch, 1, 8, f) != 8) return out;  // no "data": size 0
    pos += 8;
    const std::uint32_t size = u32le(ch + 4);
    const bool odd = (size & 1u) != 0;
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size > kWavMaxFmtBody) return std::nullopt;
      std::vector<unsigned char> body(size);
      if (size > 0 && std::fread(body.data(), 1, size, f) != size) return std::nullopt;
      pos += size;
      // A shorter body is passed over without setting fmt_seen; the last field read here ends at
      // byte 16.
      if (size > 15) {
        out.format_tag = u16le(body.data());
        out.channels = u16le(body.data() + 2);
        out.byte_rate = u32le(body.data() + 8);
        out.bits_per_sample = u16le(body.data() + 14);
        out.fmt_seen = true;
      }
      if (odd && skip(f, 1)) pos += 1;  // a missing pad byte is forgiven
    } else if (std::memcmp(ch, "data", 4) == 0) {
      out.data_found = true;
      out.data_size = size;
      // With a 16-byte fmt chunk directly before it, this is 12 + 8 + 16 + 8 = 44.
      out.data_offset = pos;
      return out;
    } else {
      const std::uint64_t n = static_cast<std::uint64_t>(size) + (odd ? 1 : 0);
      if (!skip(f, n)) return std::nullopt;
      pos += n;
    }
  }
}

}  // namespace wd::frame_reel
