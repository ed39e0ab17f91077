#pragma once
// Small helpers of the raster, export, import and trace tests: a scratch folder removed at the
// end, peer programs run by the shell on paths we made, picture fixtures and image comparison.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/image_decode.hpp"
#include "ink_slate/icon_export.hpp"

namespace wd::ink_slate::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("ink_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line (our own fixed text and scratch paths) and returns its output.
inline std::string run_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline RgbaImage solid_image(std::uint32_t w, std::uint32_t h, Rgba c) {
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    for (int k = 0; k < 4; ++k) img.pixels[i + std::size_t(k)] = c[std::size_t(k)];
  return img;
}

inline void write_png(const fs::path& p, const RgbaImage& img) {
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  write_bytes(p, *png);
}

inline RgbaImage read_png(const fs::path& p) {
  RgbaImage out;
  auto d = image::decode_file(p);
  if (!d) return out;
  out.width = std::uint32_t(d->width);
  out.height = std::uint32_t(d->height);
  out.pixels = std::move(d->pixels);
  return out;
}

inline Rgba pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

struct ImageDiff {
  double mean[4] = {0, 0, 0, 0};  // mean absolute difference per channel (premultiplied colour)
  double share_off = 0;           // share of pixels where some channel differs by more than 40
};
// Compares premultiplied values, so colours under full transparency do not count.
inline ImageDiff compare_images(const RgbaImage& a, const RgbaImage& b) {
  ImageDiff d;
  if (a.width != b.width || a.height != b.height || a.width == 0) {
    d.share_off = 1;
    return d;
  }
  std::size_t off = 0, n = std::size_t(a.width) * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = &a.pixels[i * 4];
    const auto* q = &b.pixels[i * 4];
    bool far = false;
    for (int c = 0; c < 4; ++c) {
      double va = c == 3 ? p[3] : p[c] * p[3] / 255.0, vb = c == 3 ? q[3] : q[c] * q[3] / 255.0;
      double diff = std::abs(va - vb);
      d.mean[c] += diff;
      far = far || diff > 40;
    }
    off += far;
  }
  for (double& m : d.mean) m /= double(n);
  d.share_off = double(off) / double(n);
  return d;
}

}  // namespace wd::ink_slate::testing
