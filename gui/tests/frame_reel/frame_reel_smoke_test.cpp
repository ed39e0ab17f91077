// The real program under a virtual X server shows FrameReel and, through its scripted step, adds
// a media folder, picks a file on the carousel and stores a clip cut in the slicer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/smoke_run.hpp"

namespace {

namespace fs = std::filesystem;

// Two seconds of 8 kHz mono silence.
void write_wav(const fs::path& path) {
  const std::uint32_t rate = 8000, bytes = rate * 2 * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(bytes);
  out << std::string(bytes, '\0');
}

TEST(FrameReelSmoke, AddsAFolderPicksAFileAndStoresAClip) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  wd::test::SmokeRun smoke;
  const fs::path media = smoke.home() / "media";
  fs::create_directories(media / "takes");
  write_wav(media / "takes" / "take_1.wav");
  std::ofstream(media / "notes.txt") << "not media";

  ASSERT_TRUE(smoke.run("frame_reel", {{"WORKDECK_SMOKE_FOLDER", media.string()}}));

  const std::string text = smoke.read(smoke.data_dir() / "frame_reel.json");
  EXPECT_NE(text.find(media.string()), std::string::npos);
  EXPECT_NE(text.find("take_1.wav"), std::string::npos);
  EXPECT_NE(text.find("1500"), std::string::npos);
}

}  // namespace
