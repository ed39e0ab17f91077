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
  const fs::path ours_db = run / "ours.sqlite", peer_db = run / "peer.sqlite";
  return wd::bench::compare_peaks(
      {100000, 1000000}, runs, "rows", "sqlite3 .import", "sqlite3",
      [&](std::size_t rows) -> std::optional<wd::bench::PeakRun> {
        const fs::path csv = run / ("rows_" + std::to_string(rows) + ".csv");
        wd::table_forge::bench::write_csv(csv, rows, "id,name,note,amount");
        char label[96];
        std::snprintf(label, sizeof label, "%zu rows (%.1f MB CSV)", rows, static_cast<double>(fs::file_size(csv)) / 1e6);
        return wd::bench::PeakRun{label,
                                  {self, "--import", csv.string(), ours_db.string()},
                                  {"sqlite3", "-cmd", "PRAGMA journal_mode=OFF;", "-cmd", "PRAGMA synchronous=OFF;",
                                   peer_db.string(), ".import --csv " + csv.string() + " big"},
                                  [&] {
                                    std::error_code ec;
                                    fs::remove(ours_db, ec);
                                    fs::remove(peer_db, ec);
                                  }};
      });
}
