// FrameReel's library work against the shell doing the same:
//  - collect_library_media over 20,000 files (2,000 of them media, in 40 folders) with a
//    three-condition filter, against `find <folder> -type f | sort -V`;
//  - export_clip_audio of 50 spans of one WAV file, against the same 50 ffmpeg cuts run by a
//    shell loop.
// Prints each run and the ratio of the medians.
//
//   bench_frame_reel_library [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/media_commands.hpp"
#include "frame_reel/scan.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wd::frame_reel;

namespace {

using wd::bench::median;
using wd::bench::seconds_since;

// True only if the shell started and returned 0; that status is the one of the script's last
// command.
bool sh(const std::string& script) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"sh", "-c", script};
  auto r = wd::platform::run_process(spec);
  return r && r->exit_code == 0;
}

// Single quotes keep the shell from splitting or expanding the path, which must not contain a
// single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  const fs::path root = fs::temp_directory_path() / ("wd_reel_library_bench_" + std::to_string(::getpid()));
  fs::create_directories(root);

  // ---- Listing ----
  const fs::path lib = root / "lib";
  // The first 40 passes create the 40 folders, each just before its first file. Every tenth file
  // is media, and since 40 is a multiple of 10 these land only in folders 0, 10, 20 and 30, 500 in
  // each: number 50 becomes folder_10/take_50.wav.
  for (int i = 0; i < 20000; ++i) {
    const fs::path dir = lib / ("folder_" + std::to_string(i % 40));
    if (i < 40) fs::create_directories(dir);
    const bool media = i % 10 == 0;
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(dir / ((media ? "take_" : "note_") + std::to_string(i) + (media ? ".wav" : ".txt")));
  }
  ReelPrefs prefs;
  prefs.strip_prefixes = {"take_"};
  // A file such as folder_10/take_50.wav meets all three conditions, so the filter costs its full
  // work without shortening the media list.
  prefs.filter_root.children = {
      {wd::lists::FilterCondition{2, "extension", wd::lists::FilterOp::Contains, "wav"}},
      {wd::lists::FilterCondition{3, "rel_path", wd::lists::FilterOp::StartsWith, "folder_"}},
      {wd::lists::FilterCondition{4, "stem", wd::lists::FilterOp::NotContains, "skip"}},
  };
  std::vector<double> ours, theirs;
  std::size_t listed = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    // Only the count is kept; the list itself is freed within this statement, so that is timed
    // too.
    listed = collect_library_media(lib.string(), prefs).size();
    ours.push_back(seconds_since(t0));
    t0 = Clock::now();
    if (!sh("find " + quoted(lib) + " -type f | sort -V > /dev/null")) return 1;
    theirs.push_back(seconds_since(t0));
    std::printf("listing run %d: ours %.4f s (%zu files), find | sort -V %.4f s\n", r + 1, ours.back(), listed,
                theirs.back());
  }
  const double list_ratio = median(ours) / median(theirs);

  // ---- Export ----
  const fs::path src = root / "source.wav";
  if (!sh("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=120' " + quoted(src)))
    return 1;
  std::vector<MediaSpan> spans;
  // Spans are 1500 ms long and start every 2000 ms; the last ends at 99500 ms, inside the 120 s
  // source.
  for (int i = 0; i < 50; ++i) spans.push_back({src.string(), static_cast<std::uint64_t>(i) * 2000, i * 2000ull + 1500});
  std::string loop;
  for (std::size_t i = 0; i < spans.size(); ++i)
    loop += "ffmpeg -nostdin -y -ss " + ms_as_seconds(spans[i].start_ms) + " -t 1.500 -i " + quoted(src) +
            " -ac 1 -c:a pcm_s16le " + quoted(root / "shell" / ("cut_" + std::to_string(i) + ".wav")) +
            " > /dev/null 2>&1\n";
  // Kept apart from the listing times, which the summary at the end still needs.
  std::vector<double> ours_x, theirs_x;
  for (int r = 0; r < runs; ++r) {
    // Clearing both folders before the clock starts makes every run write new files. Only the
    // shell folder is created here, since ffmpeg does not make missing folders.
    fs::remove_all(root / "ours");
    fs::remove_all(root / "shell");
    fs::create_directories(root / "shell");
    auto t0 = Clock::now();
    auto done = export_clip_audio(spans, root / "ours", wd::AppLocale::En, {});
    ours_x.push_back(seconds_since(t0));
    if (!done) {
      std::fprintf(stderr, "export failed: %s\n", done.error().c_str());
      return 1;
    }
    t0 = Clock::now();
    if (!sh(loop)) return 1;
    theirs_x.push_back(seconds_since(t0));
    std::printf("export run %d: ours %.3f s, shell loop %.3f s\n", r + 1, ours_x.back(), theirs_x.back());
  }
  const double export_ratio = median(ours_x) / median(theirs_x);
  std::printf("listing: median ours %.4f s, find | sort -V %.4f s, ratio %.2f (limit 2)\n", median(ours),
              median(theirs), list_ratio);
  std::printf("export: median ours %.3f s, shell loop %.3f s, ratio %.3f (limit 1.1)\n", median(ours_x),
              median(theirs_x), export_ratio);
  std::error_code ec;
  fs::remove_all(root, ec);
  // Both limits must hold: ratios of 1.8 and 1.05 give 0, while 2.1 for the listing gives 2
  // however fast the export was.
  return list_ratio <= 2.0 && export_ratio <= 1.1 ? 0 : 2;
}
