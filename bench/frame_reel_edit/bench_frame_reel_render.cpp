// The export of a 60-second composition made of 1080p media (three video blocks, two audio
// blocks, ten captions): render_edit_timeline against ffmpeg run by hand with the same graph
// file, caption pictures and arguments, in the same run. Prints each run and the ratio of the
// medians.
//
//   bench_frame_reel_render [--runs N]
//
// The media (1080p H.264 test pictures and two tones) are made once with ffmpeg into
// $WORKDECK_CACHE (default ~/.cache/workdeck) and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_cache.hpp"
#include "bench_timing.hpp"
#include "common/store.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/render.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wd::frame_reel;

namespace {

using wd::bench::median;
using wd::bench::seconds_since;
using wd::bench::cache_folder;

// Returns at once when the file exists, so each medium is encoded once and shared by later runs.
// Otherwise ffmpeg writes to a temporary name that is renamed only after exit code 0, so an
// interrupted encode never leaves a partial file under the final name. The output path is appended
// last, so args must hold only the input and encoding options.
bool make_media(const fs::path& out, std::vector<std::string> args) {
  if (fs::exists(out)) return true;
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  // Repeats the extension at the end, as in x.mp4.part.mp4, because ffmpeg picks the container
  // from it.
  const fs::path tmp = out.string() + ".part" + out.extension().string();
  wd::platform::ProcessSpec spec = ffmpeg_command_nostdin();
  for (const char* a : {"-y", "-loglevel", "error"}) spec.argv.emplace_back(a);
  for (auto& a : args) spec.argv.push_back(std::move(a));
  // The file: prefix keeps ffmpeg from taking a colon in the path for a protocol name.
  spec.argv.push_back("file:" + tmp.string());
  auto r = wd::platform::run_process(spec);
  if (!r || r->exit_code != 0) return false;
  fs::rename(tmp, out, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  // A value that is not a number gives 0 from atoi and is raised to 1, so the medians have at
  // least one sample.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));

  const fs::path cache = cache_folder();
  const char* sources[] = {"testsrc2", "rgbtestsrc", "smptehdbars"};
  std::vector<fs::path> videos;
  for (const char* src : sources) {
    const fs::path v = cache / (std::string("bench-render-") + src + "-1080p.mp4");
    if (!fs::exists(v)) std::printf("making %s ...\n", v.c_str()), std::fflush(stdout);
    // 22 s is enough for the blocks below, which read 20 s starting 1 s into each picture.
    if (!make_media(v, {"-f", "lavfi", "-i", std::string(src) + "=size=1920x1080:rate=25", "-t", "22", "-c:v",
                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"})) {
      std::fprintf(stderr, "could not make %s\n", v.c_str());
      return 1;
    }
    videos.push_back(v);
  }
  std::vector<fs::path> tones;
  for (int f : {440, 660}) {
    const fs::path a = cache / ("bench-render-tone-" + std::to_string(f) + ".wav");
    if (!make_media(a, {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(f) + ":sample_rate=48000:duration=35",
                        "-ac", "2"})) {
      std::fprintf(stderr, "could not make %s\n", a.c_str());
      return 1;
    }
    tones.push_back(a);
  }

  RenderJob job;
  // Blocks start at 0, 20000 and 40000 ms and last 20000 ms each, so they fill the 60000 ms
  // without a gap.
  for (std::size_t i = 0; i < videos.size(); ++i)
    job.blocks.push_back({videos[i].string(), i * 20000, 1000, 20000, false, RenderLaneKind::Video});
  job.blocks.push_back({tones[0].string(), 0, 0, 30000, true, RenderLaneKind::Audio});
  // Reads the second tone from 2000 to 32000 ms, which its 35 s cover.
  job.blocks.push_back({tones[1].string(), 30000, 2000, 30000, true, RenderLaneKind::Audio});
  // Each caption shows for 4 s of its 6 s slot; the last runs from 54000 to 58000 ms, inside the
  // composition. The second text line is Chinese, hence the Cjk font below.
  for (std::uint64_t c = 0; c < 10; ++c)
    job.cues.push_back({c + 1, c * 6000, c * 6000 + 4000, "Caption number " + std::to_string(c + 1) + "\n第二行 字幕"});
  job.cue_style.font = CueFont::Cjk;
  job.cue_style.size_px = 30;
  job.cue_style.outline_px = 2;
  job.duration_ms = 60000;

  const fs::path work = wd::platform::temp_dir() / ("bench-reel-render-" + std::to_string(::getpid()));
  fs::create_directories(work);
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    // The whole call is timed, including whatever it does besides running ffmpeg.
    auto t0 = Clock::now();
    auto done = render_edit_timeline(job, work / "ours.mp4", wd::AppLocale::En, {});
    const double a = seconds_since(t0);
    if (!done) {
      std::fprintf(stderr, "the render failed: %s\n", done.error().c_str());
      return 1;
    }
    // By hand: the same caption pictures, graph file and arguments, one plain ffmpeg run.
    const fs::path hand = work / "hand";
    fs::create_directories(hand);
    auto images = render_cue_images(job.cues, job.cue_style, job.side_pad, hand);
    // The graph is built from the caption pictures, so they must exist first; the short circuit
    // keeps a failed result from being dereferenced.
    if (!images || !wd::store::write_atomic(hand / "graph.txt", render_graph(job, *images))) {
      std::fprintf(stderr, "could not prepare the reference run\n");
      return 1;
    }
    wd::platform::ProcessSpec spec = ffmpeg_command_nostdin();
    for (auto& arg : render_args(job, *images, hand / "graph.txt", work / "theirs.mp4")) spec.argv.push_back(arg);
    // The clock restarts only now, so preparing the pictures and the graph is not counted in the
    // reference time.
    t0 = Clock::now();
    auto res = wd::platform::run_process(spec);
    const double b = seconds_since(t0);
    if (!res || res->exit_code != 0) {
      std::fprintf(stderr, "the ffmpeg reference failed\n");
      return 1;
    }
    std::printf("run %d: render %.2f s, ffmpeg by hand %.2f s\n", r + 1, a, b);
    std::fflush(stdout);
    ours.push_back(a);
    theirs.push_back(b);
  }
  // With an error code, a failed cleanup does not throw and cannot change the exit status.
  std::error_code ec;
  fs::remove_all(work, ec);
  const double ratio = median(ours) / median(theirs);
  std::printf("median: render %.2f s, ffmpeg by hand %.2f s, ratio %.3f (limit 1.1)\n", median(ours), median(theirs),
              ratio);
  // Medians of 10.5 s and 10.0 s give 1.05 and exit code 0; 11.5 s against 10.0 s gives 1.15 and
  // 2. Code 1 is kept for a step that failed.
  return ratio <= 1.1 ? 0 : 2;
}
