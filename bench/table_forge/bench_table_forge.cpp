// TableForge against its peers in the same run. Run: bench_table_forge [rows] [runs]
// (defaults 1000000 and 3). Prints the median of each side and the ratios.
//   1. "As database" of a CSV with quoted commas and line breaks, against sqlite3 ".import --csv"
//      with the same pragmas (journal_mode=OFF, synchronous=OFF).
//   2. The filtered and sorted 500-row view (count and page), against sqlite3 running the same
//      statements with the same bound values.
//   3. The CPU time of a worksheet frame with the whole table imported, at the full row count
//      against 1,000 rows.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "forge_bench_data.hpp"
#include "i18n.hpp"
#include "panels/table_forge/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "table_forge/files.hpp"
#include "table_forge/import.hpp"
#include "table_forge/sqlite_db.hpp"
#include "table_forge/view.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace fs = std::filesystem;
namespace tf = wd::table_forge;

namespace {

using wd::bench::median;
using wd::bench::seconds_of;
using wd::table_forge::bench::quote;
using wd::table_forge::bench::write_csv;

// This clock adds up the CPU time of all threads in the process, so background jobs count too.
// frame_cpu therefore waits until the jobs are done before it reads the clock.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct NoUploads final : wd::textures::Uploader {
  ImTextureID create(const wd::textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

// CPU seconds per frame of the panel showing the worksheet of a replica made from `csv`.
double frame_cpu(const fs::path& csv, int frames) {
  wd::test::GuiHarness h(ImVec2(1280, 800));
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  wd::jobs::JobRunner runner;
  wd::dialogs::FakeDialogs dialogs;
  NoUploads up;
  wd::textures::TextureCache textures(up, runner);
  wd::panels::forge::ForgePanel panel;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, textures};
  auto body = [&] { wd::panels::forge::show_table_forge(panel, args); };
  h.frame(body);
  panel.state.files.files = tf::file_items_from_paths({csv.string()}).items;
  // Setting the pending id makes the frames that follow start the import; the loop below only
  // draws frames and waits for the result.
  panel.files_list.pending_action_id = panel.state.files.files[0].id;
  for (int i = 0; i < 100000; ++i) {
    h.frame(body);
    const auto& s = panel.state;
    // Idle jobs alone would not do as a test, since no job is pending before the work starts
    // either. The database must be listed and sample rows present as well. With 2 ms of sleep a
    // round, the loop gives up after 200 s at the earliest.
    if (!s.schema.databases.empty() && !s.import_job.valid() && !s.tables_job.valid() && !s.view_job.valid() &&
        !tf::view_loading(s) && !s.sample.rows.empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A few frames outside the measurement, so that one-time work after the data arrives is not
  // averaged in.
  h.frames(5, body);
  const double t0 = cpu_seconds();
  h.frames(frames, body);
  const double per_frame = (cpu_seconds() - t0) / frames;
  std::printf("  (%llu rows in the view's table, %zu shown)\n",
              static_cast<unsigned long long>(panel.state.sample.total_rows), panel.state.sample.rows.size());
  // Stops the jobs while the panel and the texture cache are still alive.
  runner.shutdown();
  return per_frame;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/forge_bench_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  const fs::path csv = dir / "big.csv";
  write_csv(csv, rows, "id,name,note,amount");
  std::printf("CSV: %zu rows, %.1f MB\n", rows, static_cast<double>(fs::file_size(csv)) / 1e6);

  // 1. Import.
  std::vector<double> ours, peer;
  for (int r = 0; r < runs; ++r) {
    // The path is the same in each run, and the file is left in place after the last one because
    // part 2 queries it. The peer's database gets a new name per run and is deleted.
    const fs::path replica = dir / "forge_replicas" / "bench.sqlite";
    ours.push_back(seconds_of([&] {
      auto cols = tf::import_text_into_replica(csv, replica, "big", ',');
      if (!cols) std::fprintf(stderr, "import failed: %s\n", cols.error().c_str());
    }));
    const fs::path peer_db = dir / ("peer" + std::to_string(r) + ".db");
    // The peer's time includes starting a shell and sqlite3, while our side runs inside this
    // process.
    peer.push_back(seconds_of([&] {
      // The same pragmas as our import's private file: no journal, no syncs.
      std::string cmd = "sqlite3 -cmd 'PRAGMA journal_mode=OFF;' -cmd 'PRAGMA synchronous=OFF;' " +
                        quote(peer_db.string()) + " " + quote(".import --csv " + csv.string() + " big") + " > /dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 import failed\n");
    }));
    fs::remove(peer_db);
  }
  const double import_ratio = median(ours) / median(peer);
  std::printf("As database: ours %.3f s, sqlite3 .import %.3f s, ratio %.2f (goal <= 1.2)\n", median(ours), median(peer),
              import_ratio);

  // 2. Filtered and sorted view.
  const fs::path replica = dir / "forge_replicas" / "bench.sqlite";
  wd::workspace::WorksheetView view;
  view.filter.children.push_back(
      wd::lists::FilterNode{wd::lists::FilterCondition{2, "name", wd::lists::FilterOp::Contains, "rome"}});
  // Largest amount first; rows with equal amounts are ordered by ascending id, which keeps the
  // page the same from run to run.
  view.sort = {{"amount", true, true}, {"id", true, false}};
  tf::ViewRequest req{replica.string(), "big", view, std::nullopt};
  // The column names repeat the header given to write_csv above; change them together. Clause and
  // request come from the same view, so both sides answer the same question.
  auto clause = wd::workspace::sort_clause(view.filter, view.sort, {"id", "name", "note", "amount"});
  auto st = tf::view_statements(tf::view_source("big", std::nullopt), clause, tf::kViewRowLimit);
  std::string script;
  // The sqlite3 shell binds values through .parameter. The single quotes make the value an SQL
  // text literal and the double quotes keep it one argument: x as the first value gives .parameter
  // set ?1 "'x'". A value containing either quote would need escaping.
  for (std::size_t i = 0; i < st.params.size(); ++i)
    script += ".parameter set ?" + std::to_string(i + 1) + " \"'" + st.params[i] + "'\"\n";
  // Gives each placeholder the number its parameter was set under: "a = ? AND b = ?" becomes "a =
  // ?1 AND b = ?2". The count restarts at 1 on each call, so both statements draw on the same
  // parameters. Any question mark is taken for a placeholder, even inside a literal.
  auto numbered = [](const std::string& sql) {
    std::string out;
    int n = 0;
    for (char c : sql) {
      out += c;
      if (c == '?') out += std::to_string(++n);
    }
    return out;
  };
  script += numbered(st.count) + ";\n" + numbered(st.page) + ";\n";
  const fs::path script_file = dir / "view.sql";
  // The temporary stream is closed at the end of this statement, so the script is fully written
  // before sqlite3 reads it.
  std::ofstream(script_file) << script;
  // The vectors still hold the import times, which would otherwise mix into the view's medians.
  ours.clear();
  peer.clear();
  std::uint64_t total = 0;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(seconds_of([&] {
      auto page = tf::load_view(req);
      if (page) total = page->total_rows;
    }));
    peer.push_back(seconds_of([&] {
      std::string cmd = "sqlite3 " + quote(replica.string()) + " < " + quote(script_file.string()) + " > /dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 view failed\n");
    }));
  }
  const double view_ratio = median(ours) / median(peer);
  std::printf("View (%llu matching): ours %.3f s, sqlite3 %.3f s, ratio %.2f (goal <= 1.2)\n",
              static_cast<unsigned long long>(total), median(ours), median(peer), view_ratio);

  // 3. Worksheet frame CPU time.
  const fs::path small = dir / "small.csv";
  write_csv(small, 1000, "id,name,note,amount");
  // Each call builds its own harness, runner and panel, so the small table's frames carry no state
  // over from the big one.
  const double big_frame = frame_cpu(csv, 200);
  const double small_frame = frame_cpu(small, 200);
  std::printf("Worksheet frame CPU: %zu rows %.3f ms, 1000 rows %.3f ms, ratio %.2f (goal <= 1.5)\n", rows,
              big_frame * 1e3, small_frame * 1e3, big_frame / small_frame);
  std::error_code ec;
  // With the error_code overload a failed cleanup does not throw, and the results already printed
  // still end in exit code 0.
  fs::remove_all(dir, ec);
  return 0;
}
