// A program of its own: the check needs a process in which nothing has decoded yet.
#include "frame_reel/media_libraries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "frame_reel/peaks.hpp"
#include "frame_reel/playback.hpp"
#include "support/mapped_library.hpp"

namespace wd::frame_reel {
namespace {

void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A tenth of a second of a 200 Hz tone, mono 16-bit at 8000 Hz.
std::string short_tone_wav() {
  std::string data;
  for (int i = 0; i < 800; ++i)
    put(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(12000 * std::sin(i * 0.157)))), 2);
  std::string w = "RIFF";
  put(w, static_cast<std::uint32_t>(36 + data.size()), 4);
  w += "WAVEfmt ";
  put(w, 16, 4);
  put(w, 1, 2);
  put(w, 1, 2);
  put(w, 8000, 4);
  put(w, 16000, 4);
  put(w, 2, 2);
  put(w, 16, 2);
  w += "data";
  put(w, static_cast<std::uint32_t>(data.size()), 4);
  return w + data;
}

TEST(MediaLibraries, JoinTheProcessWithTheFirstDecodeOnly) {
  for (const char* stem : {"libavformat", "libavcodec", "libavutil", "libswresample", "libSDL2-2.0", "libopenh264"})
    EXPECT_FALSE(wd::test::library_mapped(stem)) << stem << " is loaded before any decode";

  const std::string wav = testing::TempDir() + "media_libraries_tone.wav";
  std::ofstream(wav, std::ios::binary) << short_tone_wav();
  const auto peaks = decoder_wave_peaks(wav);
  ASSERT_TRUE(peaks);
  EXPECT_EQ(peaks->size(), 36u);

  for (const char* stem : {"libavformat", "libavcodec", "libavutil", "libswresample"})
    EXPECT_TRUE(wd::test::library_mapped(stem)) << stem << " is not loaded by the decode";
  // The decode opens only what it calls: playback's output and the H.264 decoder stay out.
  EXPECT_FALSE(wd::test::library_mapped("libSDL2-2.0"));
  EXPECT_FALSE(wd::test::library_mapped("libopenh264"));
  EXPECT_FALSE(playback_missing_library());
}

}  // namespace
}  // namespace wd::frame_reel
