// Decoding photographs: Workdeck's decoder (several decode jobs at once, as the texture cache
// runs them) against ImageMagick's convert writing raw RGBA, on the same files in the same run.
//
//   bench_image_decode [--count N] [--jobs N]
//
// The photographs (4000 x 3000 JPEG, smooth shapes with sensor-like noise, quality 90) are made
// once into $WORKDECK_CACHE (default ~/.cache/workdeck)/bench-photos-12mp and reused.
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_cache.hpp"
#include "common/image_decode.hpp"
#include "common/jobs.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// The inner call must stay qualified: a plain cache_folder() here would call this function again
// without end.
fs::path cache_folder() { return wd::bench::cache_folder() / "bench-photos-12mp"; }

// Matches the callback that stb's JPEG writer calls again and again with successive pieces of the
// file; ctx is the std::string that collects them in order.
void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A photograph-like picture: soft gradients and blobs with per-pixel noise.
std::string make_photo(int seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t rng = 2166136261u ^ static_cast<std::uint32_t>(seed * 7919);
  // The seed picks the wave lengths: seed 8 gives fx = 0.0011 + 0.0002 * 1 and fy = 0.0017 +
  // 0.0003 * 3. With the noise seeded from it too, a photograph depends on its number alone,
  // whichever job makes it.
  const double fx = 0.0011 + 0.0002 * (seed % 7), fy = 0.0017 + 0.0003 * (seed % 5);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      rng = rng * 1664525u + 1013904223u;
      // Takes the top byte, since the low bits of such a generator repeat after short cycles. The
      // result lies in -8..8: a top byte of 200 leaves 13 after % 17, so the noise is 5.
      const int noise = static_cast<int>((rng >> 24) % 17) - 8;
      const double a = std::sin(x * fx + seed) * std::cos(y * fy - seed * 0.5);
      const double b = std::sin((x + y) * 0.0007 + seed * 0.3);
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      // The clamp must come before the cast, because converting an out-of-range double to a byte
      // is undefined. With a = b = 1 and noise 8 the sum is 256 and becomes 255.
      p[0] = static_cast<std::uint8_t>(std::clamp(128 + 90 * a + 30 * b + noise, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(110 + 70 * b - 40 * a + noise, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(100 + 60 * a * b + 50 * (y / double(kHeight)) + noise, 0.0, 255.0));
    }
  }
  std::string out;
  stbi_write_jpg_to_func(&append, &out, kWidth, kHeight, 3, px.data(), 90);
  return out;
}

std::vector<fs::path> ensure_photos(int count, int jobs) {
  const fs::path dir = cache_folder();
  fs::create_directories(dir);
  std::vector<fs::path> files;
  // Holds photograph numbers, each serving both as the seed and as the index into files.
  std::vector<int> missing;
  for (int i = 0; i < count; ++i) {
    files.push_back(dir / ("photo_" + std::to_string(i) + ".jpg"));
    std::error_code ec;
    // Reuse goes by name and size alone: a file under 1000 bytes is made again, but pictures
    // already cached stay as they are after a change to make_photo.
    if (!fs::exists(files.back(), ec) || fs::file_size(files.back(), ec) < 1000) missing.push_back(i);
  }
  if (!missing.empty()) {
    std::printf("making %zu photographs in %s ...\n", missing.size(), dir.c_str());
    wd::jobs::JobRunner runner;
    std::atomic<std::size_t> next{0};
    std::vector<wd::jobs::Job<void>> workers;
    for (int j = 0; j < jobs; ++j) {
      workers.push_back(runner.start("make photos", [&](wd::jobs::JobContext&) {
        // The shared counter hands each number to one job only. With 3 missing and 2 jobs, 0, 1
        // and 2 are made, then 3 and 4 end the two loops.
        for (std::size_t k = next++; k < missing.size(); k = next++) {
          const int i = missing[k];
          const std::string jpg = make_photo(i);
          // Written under another name first, so a run stopped halfway leaves no partial JPEG
          // under the final name. The temporary stream closes at the end of its statement, before
          // the rename.
          const fs::path tmp = files[static_cast<std::size_t>(i)].string() + ".part";
          std::ofstream(tmp, std::ios::binary).write(jpg.data(), static_cast<std::streamsize>(jpg.size()));
          fs::rename(tmp, files[static_cast<std::size_t>(i)]);
        }
      }));
    }
    // The jobs hold references to this function's locals, so they must finish before it returns.
    runner.wait_idle();
  }
  return files;
}

// Decodes every file with `jobs` decode jobs at once; returns seconds (or -1 on a failure).
double decode_all(const std::vector<fs::path>& files, int jobs, std::uint64_t* checksum) {
  wd::jobs::JobRunner runner;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::atomic<std::uint64_t> sum{0};
  const auto t0 = Clock::now();
  for (int j = 0; j < jobs; ++j) {
    runner.start("decode", [&](wd::jobs::JobContext&) {
      for (std::size_t k = next++; k < files.size(); k = next++) {
        auto img = wd::image::decode_file(files[k]);
        // A picture of the wrong size counts as a failure too; the job then goes on with the next
        // file.
        if (!img || img->width != kWidth || img->height != kHeight) {
          ++failures;
          continue;
        }
        sum += img->pixels[img->pixels.size() / 2];
      }
    });
  }
  runner.wait_idle();
  // Wall time, read only once every job is done, so it includes starting the jobs and reading the
  // files.
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  *checksum = sum.load();
  // A single failure voids the whole timing.
  return failures ? -1 : s;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Options are read in pairs: a last flag without a value is ignored, and a value that is zero,
  // negative or not a number becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--count")) count = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--jobs")) jobs = std::max(1, std::atoi(argv[i + 1]));
  }
  // Comes before both timings, so making photographs is never counted.
  const auto files = ensure_photos(count, jobs);
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::printf("%d photographs, %d x %d, %.1f MB of JPEG; %d decode jobs\n", count, kWidth, kHeight,
              static_cast<double>(bytes) / 1e6, jobs);

  // ImageMagick's own program, not a wrapper that may stand in for it earlier in PATH.
  std::string convert = "/usr/bin/convert";
  if (!fs::exists(convert)) {
    auto found = wd::platform::find_program("convert");
    if (!found) {
      std::fprintf(stderr, "convert (ImageMagick) is not installed\n");
      return 1;
    }
    convert = found->string();
  }

  std::uint64_t checksum = 0;
  const double ours = decode_all(files, jobs, &checksum);
  if (ours < 0) {
    std::fprintf(stderr, "a photograph did not decode\n");
    return 1;
  }
  // The min keeps the range inside the list: with --count 4 it takes 4 files, and the average
  // printed below divides by the same number.
  const double ours_one = decode_all(std::vector<fs::path>(files.begin(), files.begin() + std::min(count, 10)), 1, &checksum);

  const auto t0 = Clock::now();
  // One process per photograph, one after another whatever --jobs says, so each program start is
  // part of the time.
  for (const auto& f : files) {
    wd::platform::ProcessSpec spec;
    spec.argv = {convert, f.string(), "-depth", "8", "rgba:/dev/null"};
    auto r = wd::platform::run_process(spec);
    if (!r || r->exit_code != 0) {
      std::fprintf(stderr, "convert failed on %s: %s\n", f.c_str(), r ? r->err.c_str() : r.error().c_str());
      return 1;
    }
  }
  const double theirs = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("workdeck decoder, %d jobs: %.2f s (%.1f ms a photograph)\n", jobs, ours, ours * 1000 / count);
  std::printf("workdeck decoder, 1 job:   %.1f ms a photograph (first %d)\n", ours_one * 1000 / std::min(count, 10),
              std::min(count, 10));
  std::printf("convert to raw RGBA:       %.2f s (%.1f ms a photograph)\n", theirs, theirs * 1000 / count);
  // Compares the run with all decode jobs, not the single-job one: 3 s against 2 s gives 1.50,
  // which still meets the goal. A missed goal changes only the printed text; the exit code stays
  // 0.
  const double ratio = ours / theirs;
  std::printf("ratio: %.2f x convert's time (goal: at most 1.5) -> %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
