// Waveform peaks of a one-hour audio file: FrameReel's ffmpeg road (decode, mono at 4000 Hz,
// streamed into the peak reducer) against `ffmpeg -i <file> -f s16le -` writing to /dev/null,
// on the same file in the same run. Prints each run and the ratio of the medians.
//
//   bench_frame_reel_edit [--runs N] [--format mp3|flac|wav]
//
// The file (a tone sweep with some noise, 44.1 kHz stereo) is made once with ffmpeg into
// $WORKDECK_CACHE (default ~/.cache/workdeck) and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_cache.hpp"
#include "bench_timing.hpp"
#include "frame_reel/peaks.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using wd::bench::median;
using wd::bench::seconds_since;
using wd::bench::cache_folder;

bool make_audio(const fs::path& out, const fs::path& ffmpeg) {
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  const fs::path tmp = out.string() + ".part" + out.extension().string();
  wd::platform::ProcessSpec spec;
  spec.argv = {ffmpeg.string(), "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "aevalsrc=0.4*sin(2*PI*(200+100*sin(t/7))*t)+0.05*random(0)|0.3*sin(2*PI*330*t):s=44100:d=3600",
               "file:" + tmp.string()};
  auto r = wd::platform::run_process(spec);
  if (!r || r->exit_code != 0) return false;
  fs::rename(tmp, out, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string format = "mp3";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--format") && i + 1 < argc) format = argv[++i];
  }
  auto ffmpeg = wd::frame_reel::ffmpeg_program();
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg is not installed\n");
    return 1;
  }
  const fs::path audio = cache_folder() / ("bench-audio-1h." + format);
  if (!fs::exists(audio)) {
    std::printf("making %s ...\n", audio.c_str());
    std::fflush(stdout);
    if (!make_audio(audio, *ffmpeg)) {
      std::fprintf(stderr, "could not make %s\n", audio.c_str());
      return 1;
    }
  }

  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto peaks = wd::frame_reel::ffmpeg_wave_peaks(audio, {"-map", "0:a:0"}, 36);
    const double a = seconds_since(t0);
    if (!peaks || peaks->size() != 36) {
      std::fprintf(stderr, "the peaks road failed\n");
      return 1;
    }
    t0 = Clock::now();
    wd::platform::ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "\"$0\" -nostdin -loglevel error -i \"$1\" -f s16le - > /dev/null", ffmpeg->string(),
                 "file:" + audio.string()};
    auto res = wd::platform::run_process(spec);
    const double b = seconds_since(t0);
    if (!res || res->exit_code != 0) {
      std::fprintf(stderr, "the ffmpeg reference failed\n");
      return 1;
    }
    std::printf("run %d: peaks %.2f s, ffmpeg -f s16le %.2f s\n", r + 1, a, b);
    std::fflush(stdout);
    ours.push_back(a);
    theirs.push_back(b);
  }
  const double ratio = median(ours) / median(theirs);
  std::printf("median: peaks %.2f s, ffmpeg %.2f s, ratio %.3f (limit 1.3)\n", median(ours), median(theirs), ratio);
  return ratio <= 1.3 ? 0 : 2;
}
