// "As database" of a CSV at 100,000 and 1,000,000 rows against sqlite3's ".import --csv" with the
// same pragmas (journal_mode=OFF, synchronous=OFF), each side a process of its own: the time and
// the peak memory of both at the two sizes, and how much each side's peak grew with the tenfold
// input (flat is 1.0).
// Run: bench_table_forge_peak [runs] (default 3; the median time, the largest peak).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_peak.hpp"
#include "bench_temp.hpp"
#include "bench_timing.hpp"
#include "forge_bench_data.hpp"
#include "table_forge/import.hpp"

namespace fs = std::filesystem;
namespace tf = wd::table_forge;

int main(int argc, char** argv) {
  // The child side: one import, nothing else in the process.
  if (argc == 4 && std::string(argv[1]) == "--import") {
    auto cols = tf::import_text_into_replica(argv[2], argv[3], "big", ',');
    if (!cols) std::fprintf(stderr, "import failed: %s\n", cols.error().c_str());
    return cols ? 0 : 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const wd::bench::RunFolder run("forge_peak_bench");
  const std::string self = fs::canonical("/proc/self/exe").string();
  struct Size {
    std::size_t rows;
    wd::bench::SidesPeak sides;
  };
  std::vector<Size> sizes = {{100000, {}}, {1000000, {}}};
  for (Size& s : sizes) {
    const fs::path csv = run / ("rows_" + std::to_string(s.rows) + ".csv");
    wd::table_forge::bench::write_csv(csv, s.rows, "id,name,note,amount");
    const fs::path ours_db = run / "ours.sqlite", peer_db = run / "peer.sqlite";
    std::string failed;
    auto sides = wd::bench::run_sides_with_peak(
        {self, "--import", csv.string(), ours_db.string()},
        {"sqlite3", "-cmd", "PRAGMA journal_mode=OFF;", "-cmd", "PRAGMA synchronous=OFF;", peer_db.string(),
         ".import --csv " + csv.string() + " big"},
        runs,
        [&] {
          std::error_code ec;
          fs::remove(ours_db, ec);
          fs::remove(peer_db, ec);
        },
        &failed);
    if (!sides) {
      std::fprintf(stderr, "%s failed\n", failed.c_str());
      return 1;
    }
    s.sides = *sides;
    std::printf("%zu rows (%.1f MB CSV): ours %.3f s, peak %.1f MB; sqlite3 .import %.3f s, peak %.1f MB; "
                "time ratio %.2f\n",
                s.rows, static_cast<double>(fs::file_size(csv)) / 1e6, sides->ours.seconds, sides->ours.peak_mb,
                sides->peer.seconds, sides->peer.peak_mb, sides->ours.seconds / sides->peer.seconds);
  }
  std::printf("peak growth for 10x the rows: ours %.2f, sqlite3 %.2f (flat is 1.00)\n",
              sizes[1].sides.ours.peak_mb / sizes[0].sides.ours.peak_mb,
              sizes[1].sides.peer.peak_mb / sizes[0].sides.peer.peak_mb);
  return 0;
}
