// Drop import: 200 files of 10 MiB (2 GiB in all) copied into a folder by the import job's body,
// against `cp` copying the same files in the same run. Goal: at most 1.2 times cp's time.
// Run: paper_turn_import_bench [runs] [files] [MiB per file]. Each run writes into a fresh folder;
// the written data is flushed (sync, not timed) before the next side runs, and the sides take turns
// at going first. Prints the median wall time of each side and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_timing.hpp"
#include "paper_turn/workspace.hpp"

namespace fs = std::filesystem;
namespace pt = wd::paper_turn;

namespace {

using wd::bench::median;
using wd::bench::seconds_since;

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const std::size_t mib = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 10;

  const fs::path root = fs::temp_directory_path() / ("paper_turn_import_bench_" + std::to_string(::getpid()));
  const fs::path src = root / "src";
  fs::create_directories(src);
  std::vector<std::string> paths;
  {
    std::mt19937_64 rng(7);
    std::string block(mib << 20, '\0');
    for (int i = 0; i < files; ++i) {
      for (std::size_t k = 0; k + 8 <= block.size(); k += 4096) {
        const std::uint64_t r = rng();
        std::memcpy(block.data() + k, &r, sizeof r);
      }
      const fs::path p = src / ("doc_" + std::to_string(i) + ".md");
      std::ofstream(p, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
      paths.push_back(p.string());
    }
  }
  if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");

  std::vector<double> ours, cp;
  for (int r = 0; r < runs; ++r) {
    const fs::path a = root / ("cp_" + std::to_string(r)), b = root / ("ours_" + std::to_string(r));
    fs::create_directories(a);
    fs::create_directories(b);
    const auto run_cp = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      const std::string cmd = "cp -- " + quoted(src) + "/*.md " + quoted(a) + "/";
      if (std::system(cmd.c_str()) != 0) return false;
      cp.push_back(seconds_since(t0));
      return true;
    };
    const auto run_ours = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      const pt::ImportOutcome out = pt::import_files(paths, b, nullptr);
      ours.push_back(seconds_since(t0));
      if (out.copied == paths.size()) return true;
      std::fprintf(stderr, "import copied %zu of %zu files: %s\n", out.copied, paths.size(),
                   out.error.value_or("").c_str());
      return false;
    };
    // The sides take turns at going first, so neither always meets the other's write-back.
    for (int side = 0; side < 2; ++side) {
      const bool ok = (side == r % 2) ? run_cp() : run_ours();
      if (!ok) {
        std::fprintf(stderr, "a copy failed\n");
        return 1;
      }
      if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
    }
    std::error_code ec;
    fs::remove_all(a, ec);
    fs::remove_all(b, ec);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  const double m_ours = median(ours), m_cp = median(cp);
  const double gib = static_cast<double>(files) * static_cast<double>(mib) / 1024.0;
  std::printf("drop import of %d files (%.2f GiB), median of %d runs\n", files, gib, runs);
  std::printf("  cp:     %.3f s (%.0f MiB/s)\n", m_cp, gib * 1024.0 / m_cp);
  std::printf("  import: %.3f s (%.0f MiB/s)\n", m_ours, gib * 1024.0 / m_ours);
  std::printf("  ratio:  %.2f (goal at most 1.2)\n", m_ours / m_cp);
  return 0;
}
