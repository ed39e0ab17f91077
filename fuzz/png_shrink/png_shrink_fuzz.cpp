// PNG pictures as a FrameReel render shrinks them to the frame: the bytes are written to a file,
// which the row-by-row shrinker reads at a fixed small size and the render's fitting step reads at
// a frame smaller than most seeds. Each must give a picture of the size asked for or an error.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame_reel/picture_fit.hpp"

namespace fs = std::filesystem;
namespace fr = wd::frame_reel;

namespace {

// A folder of this process's own, removed at exit (the path is never destroyed before that).
const fs::path& folder() {
  static const fs::path* const path = [] {
    auto* p = new fs::path(fs::temp_directory_path() / ("workdeck-fuzz-png-" + std::to_string(::getpid())));
    fs::create_directories(*p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    return p;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path in = folder() / "in.png", out = folder() / "out.png";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto pic = fr::shrink_png_file(in, 7, 5)) {
    if (pic->width == 0 || pic->width > 7 || pic->height == 0 || pic->height > 5) __builtin_trap();
    if (pic->pixels.size() != std::size_t(pic->width) * pic->height * 4) __builtin_trap();
  }
  std::error_code ec;
  fs::remove(out, ec);
  if (auto fitted = fr::fit_picture_file(in, out, 6, 4)) {
    if (*fitted != in && *fitted != out) __builtin_trap();
    if (*fitted == out && !fs::is_regular_file(out)) __builtin_trap();
  }
  return 0;
}
