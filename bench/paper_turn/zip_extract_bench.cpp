// ZIP extraction of 10,000 and 100,000 small entries against unzip unpacking the same archives,
// each side a process of its own: the time and the peak memory of both at the two sizes, and how
// much each side's peak grew with the tenfold input (flat is 1.0).
// Run: paper_turn_zip_bench [runs] (default 3; the median time, the largest peak).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_peak.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"
#include "paper_turn/archive.hpp"
#include "paper_turn/package.hpp"

namespace fs = std::filesystem;
namespace pt = wd::paper_turn;

namespace {

bool make_archive(const fs::path& path, std::size_t entries) {
  auto w = pt::ZipWriter::create(path);
  if (!w) return false;
  for (std::size_t i = 0; i < entries; ++i) {
    std::string text;
    for (int k = 0; k < 6; ++k) text += "entry " + std::to_string(i) + " line " + std::to_string(k) + "\n";
    if (!w->add("part" + std::to_string(i / 1000) + "/file_" + std::to_string(i) + ".txt", std::move(text))) return false;
  }
  return w->finish().has_value();
}

}  // namespace

int main(int argc, char** argv) {
  // The child side: one extraction, nothing else in the process.
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    auto st = pt::extract_archive(argv[2], argv[3], std::nullopt);
    if (!st) std::fprintf(stderr, "extraction failed: %s\n", pt::format_archive_error(st.error()).c_str());
    return st ? 0 : 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const wd::bench::RunFolder run("paper_turn_zip_bench");
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path ours_out = run / "ours", peer_out = run / "unzip";
  return wd::bench::compare_peaks(
      {10000, 100000}, runs, "entries", "unzip", "unzip", [&](std::size_t entries) -> std::optional<wd::bench::PeakRun> {
        const fs::path archive = run / ("entries_" + std::to_string(entries) + ".zip");
        if (!make_archive(archive, entries)) {
          std::fprintf(stderr, "could not write %s\n", archive.c_str());
          return std::nullopt;
        }
        char label[96];
        std::snprintf(label, sizeof label, "%zu entries (%.1f MB archive)", entries,
                      static_cast<double>(fs::file_size(archive)) / 1e6);
        return wd::bench::PeakRun{label,
                                  {self, "--extract", archive.string(), ours_out.string()},
                                  {"unzip", "-q", "-o", archive.string(), "-d", peer_out.string()},
                                  [&] {
                                    std::error_code ec;
                                    fs::remove_all(ours_out, ec);
                                    fs::remove_all(peer_out, ec);
                                  }};
      });
}
