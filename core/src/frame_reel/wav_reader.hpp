#pragma once
// Our own reader of RIFF/WAVE headers: walks the chunks up to "data" and tells the format and
// where the samples are. Used for waveforms of plain WAV files and for their duration.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace wd::frame_reel {

struct WavLayout {
  bool fmt_seen = false;  // a "fmt " body of at least 16 bytes came before "data"
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t byte_rate = 0;  // average bytes per second
  std::uint16_t bits_per_sample = 0;
  bool data_found = false;
  std::uint32_t data_size = 0;   // 0 when the walk ended without a "data" chunk
  std::uint64_t data_offset = 0;  // the first sample byte
};

// The largest "fmt " body read into memory; a larger one ends the walk as a failure.
inline constexpr std::uint32_t kWavMaxFmtBody = 64 * 1024;

// Walks the chunks of an open file from its start. None when it is not RIFF/WAVE or a body
// cannot be read or skipped; the stream is left at the first data byte when "data" was found.
std::optional<WavLayout> read_wav_layout(std::FILE* file);

// Whether the last extension of `path` is `ext` (ASCII letters compared without case).
bool has_extension(std::string_view path, std::string_view ext);

}  // namespace wd::frame_reel
