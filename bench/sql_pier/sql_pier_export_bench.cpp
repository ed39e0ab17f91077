// Starts a throwaway PostgreSQL, fills pgbench_accounts at scale 10 (1,000,000 rows, through the
// cluster's own pgbench) and a 1,000,000-row and a 1,000-row table of 6 columns, then measures in
// one run:
//   1. CSV export of pgbench_accounts by the export job, with the worksheet's default view (its
//      ascending sort on the first column) as the Export tab passes it, against psql's
//      \copy (SELECT * FROM pgbench_accounts ORDER BY aid) TO '<file>' CSV HEADER, in alternated
//      rounds (the side that goes first swaps); both files must be byte for byte the same. On the
//      fresh table, then again after 15 s of pgbench's updates have moved rows out of key order.
//      Printed: the ratio of the medians (goal at most 1.2 x) with the quartiles of the rounds'
//      ratios, and how much the export raised the bench's peak resident memory (flat: the rows
//      stream). The time without a sort rule is printed beside it.
//   2. The GUI thread's CPU time of one SqlPier frame (Worksheet tab, 1920 x 1080, a filter and a
//      sort applied) on the big table, during its refresh and after it, against the small table;
//      goal at most 1.5 x.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "db_servers.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_bars.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "panels/sql_pier/panel.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/export_job.hpp"
#include "sql_pier/password.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace {

using wd::bench::median;

namespace fs = std::filesystem;
namespace sp = wd::sql_pier;
namespace ws = wd::workspace;

wd::test_db::PostgresServer* g_server = nullptr;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
sp::ConnectionParams params() {
  const auto& l = g_server->login();
  return sp::ConnectionParams{l.host, l.port, l.user, l.password, std::string("bench"), sp::DbEngine::Postgres};
}

// The view the Export tab passes for a table it has just opened: the worksheet's defaults.
ws::WorksheetView default_view(const std::vector<std::string>& columns) {
  ws::WorksheetView view;
  ws::sync_worksheet_view(view, "conn_bench|bench|pgbench_accounts", columns);
  return view;
}

double g_export_cpu = 0;  // the last export's CPU time on its thread
double g_export_peak_mb = 0;  // how far the last export raised the peak resident set (MB)

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr);
  return 0;
}
// Sets the peak resident set back to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double export_once(const fs::path& target, const ws::WorksheetView& view) {
  sp::ExportSource src{params(), "bench", "pgbench_accounts", view, std::nullopt, nullptr};
  wd::jobs::JobState state("bench", {});
  wd::jobs::JobContext ctx(state);
  reset_peak();
  const double rss0 = status_kb("VmRSS");
  const double c0 = thread_cpu_s();
  const double t0 = now_s();
  auto r = sp::run_file_export(src, target, ws::ExportFileFormat::delimited(","), ctx);
  const double t = now_s() - t0;
  g_export_cpu = thread_cpu_s() - c0;
  g_export_peak_mb = (status_kb("VmHWM") - rss0) * 1024.0 / 1e6;
  if (!r || r->rows != 1000000) {
    std::fprintf(stderr, "export failed: %s\n", r ? "wrong row count" : r.error().c_str());
    std::exit(1);
  }
  return t;
}

wd::platform::ProcessSpec pg_tool(const std::string& program, std::vector<std::string> args) {
  const auto& l = g_server->login();
  wd::platform::ProcessSpec spec;
  spec.argv = {(g_server->psql().parent_path() / program).string(), "-h", l.host, "-p", std::to_string(l.port),
               "-U", l.user};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {{"PGPASSWORD", l.password}};
  spec.timeout = std::chrono::seconds(600);
  return spec;
}

double psql_once(const fs::path& target) {
  auto spec = pg_tool("psql", {"-X", "-q", "-d", "bench", "-c",
                               "\\copy (SELECT * FROM pgbench_accounts ORDER BY aid) TO '" + target.string() +
                                   "' CSV HEADER"});
  const double t0 = now_s();
  auto r = wd::platform::run_process(spec);
  const double t = now_s() - t0;
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "psql failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return t;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {});
}

struct NoUploads final : wd::textures::Uploader {
  ImTextureID create(const wd::textures::RgbaImage&) override { return nullptr; }
  void destroy(ImTextureID) override {}
};

struct FrameTimes {
  double during = 0;  // mean per frame while the refresh ran
  double after = 0;   // mean per frame afterwards
  double after_paced = 0;  // afterwards, frames 5 ms apart as during the refresh
  int during_frames = 0;
};

// A panel on `table` with a filter (c contains "7") and a descending sort on a.
FrameTimes frame_times(const std::string& table, std::uint64_t rows) {
  wd::test::GuiHarness h(ImVec2(1920, 1080));
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  NoUploads uploads;
  wd::jobs::JobRunner runner;
  wd::textures::TextureCache cache{uploads, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  wd::panels::PierState s;
  s.loaded = true;
  const auto& l = g_server->login();
  sp::ConnectionItem c;
  c.id = "conn_bench";
  c.name = "bench";
  c.engine = sp::DbEngine::Postgres;
  c.host = l.host;
  c.port = l.port;
  c.user = l.user;
  c.password_enc = *sp::encrypt_password(l.password);
  c.databases = {"bench"};
  s.connections.connections = {c};
  s.connections.selected_connection = c.id;
  wd::test::Body body = [&] { wd::panels::show_sql_pier(s, args); };
  h.frame(body);
  s.selected_database = s.databases.front().id;
  while (s.tables.empty()) h.frame(body), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (const auto& t : s.tables)
    if (t.name == table) s.selected_table = t.id;
  // First read with the default view, then the filter and sort are applied.
  while (s.live.total_row_count != rows) h.frame(body), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto& view = wd::mem::memory(h.context()).get_or_insert<ws::WorksheetView>(wd::panels::pier_worksheet_view_id());
  std::get<wd::lists::FilterCondition>(view.filter.children.at(0).node).field = "c";
  std::get<wd::lists::FilterCondition>(view.filter.children.at(0).node).value = "7";
  view.sort = {{"a", true, true}};
  FrameTimes out;
  double during = 0;
  h.frame(body);  // starts the refresh
  while (s.refresh_job.running()) {
    const double t0 = thread_cpu_s();
    h.frame(body);
    during += thread_cpu_s() - t0;
    ++out.during_frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  h.frames(3, body);
  const int n = 200;
  const double t0 = thread_cpu_s();
  for (int i = 0; i < n; ++i) h.frame(body);
  out.after = (thread_cpu_s() - t0) / n;
  // The same frames at the pace of the ones during the refresh (5 ms apart, so each starts with
  // caches other threads have used meanwhile).
  double paced = 0;
  for (int i = 0; i < n / 2; ++i) {
    const double p0 = thread_cpu_s();
    h.frame(body);
    paced += thread_cpu_s() - p0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out.after_paced = paced / (n / 2);
  out.during = out.during_frames ? during / out.during_frames : 0;
  runner.shutdown();
  return out;
}

}  // namespace

int main() {
  auto server = wd::test_db::PostgresServer::start();
  if (!server) {
    std::fprintf(stderr, "cannot start PostgreSQL: %s\n", server.error().c_str());
    return 1;
  }
  g_server = server->get();
  const fs::path home = fs::temp_directory_path() / ("sql_pier_export_bench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  auto filled = g_server->run_sql("postgres", R"SQL(
CREATE DATABASE bench;
\c bench
CREATE TABLE bench_rows AS
  SELECT i AS a, i::bigint * 1000003 AS b, 'name-' || i AS c, (i % 100000) / 100.0 AS d,
         timestamp '2024-01-01' + i * interval '1 second' AS e, i / 7.0::float8 AS f
  FROM generate_series(1, 1000000) AS i;
CREATE TABLE small_rows AS SELECT * FROM bench_rows WHERE a <= 1000;
VACUUM ANALYZE bench_rows;
VACUUM ANALYZE small_rows;
)SQL");
  if (!filled) {
    std::fprintf(stderr, "cannot fill the tables: %s\n", filled.error().c_str());
    return 1;
  }
  if (auto filled = wd::platform::run_process(pg_tool("pgbench", {"-i", "-s", "10", "-q", "bench"}));
      !filled || filled->exit_code != 0) {
    std::fprintf(stderr, "pgbench -i failed: %s\n", filled ? filled->err.c_str() : filled.error().c_str());
    return 1;
  }
  (void)g_server->run_sql("bench", "VACUUM ANALYZE pgbench_accounts;");
  auto columns = sp::list_columns(params(), "bench", "pgbench_accounts");
  if (!columns) {
    std::fprintf(stderr, "cannot list the columns: %s\n", columns.error().c_str());
    return 1;
  }
  const ws::WorksheetView view = default_view(*columns);
  auto compare = [&](const char* which) {
    std::vector<double> ours, theirs, ratios;
    double peak = 0;
    for (int i = 0; i < 6; ++i) {
      double a = 0, b = 0;
      if (i % 2 == 0) {
        a = export_once(home / "ours.csv", view);
        b = psql_once(home / "psql.csv");
      } else {
        b = psql_once(home / "psql.csv");
        a = export_once(home / "ours.csv", view);
      }
      peak = std::max(peak, g_export_peak_mb);
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    const double cpu = g_export_cpu;
    const bool identical = same_bytes(home / "ours.csv", home / "psql.csv");
    const double o = median(ours), p = median(theirs);
    std::printf("CSV export of pgbench_accounts (scale 10, 1,000,000 rows, %s), the default view: export job %.3f s, "
                "psql \\copy ... ORDER BY aid %.3f s, ratio of medians %.2f (goal <= 1.20; rounds' ratios quartiles "
                "%.2f-%.2f over %zu alternated rounds), files %s; the export's own CPU %.3f s; peak resident set "
                "raised by %.1f MB\n",
                which, o, p, o / p, ratios[ratios.size() / 4], ratios[(3 * ratios.size()) / 4], ratios.size(),
                identical ? "byte-identical" : "DIFFERENT", cpu, peak);
  };
  compare("fresh");
  const double unsorted = export_once(home / "unsorted.csv", ws::WorksheetView{});
  std::printf("without a sort rule %.3f s\n", unsorted);
  // Updates move rows out of key order in the heap.
  if (auto run = wd::platform::run_process(pg_tool("pgbench", {"-n", "-T", "15", "-c", "4", "-j", "2", "bench"}));
      !run || run->exit_code != 0) {
    std::fprintf(stderr, "pgbench run failed: %s\n", run ? run->err.c_str() : run.error().c_str());
    return 1;
  }
  // Rows that come after a larger key in the heap (the order a plain scan reads).
  auto moved = sp::query_rows(params(), "bench",
                              "SELECT count(*) FROM (SELECT aid, lag(aid) OVER (ORDER BY ctid) AS before "
                              "FROM pgbench_accounts) x WHERE aid < before",
                              std::nullopt);
  std::printf("after 15 s of pgbench updates, %s rows of a plain scan come after a larger key\n",
              moved && !moved->rows.empty() ? moved->rows[0][0].c_str() : "?");
  compare("updated");

  const FrameTimes big = frame_times("bench_rows", 1000000);
  const FrameTimes small = frame_times("small_rows", 1000);
  std::printf("frame CPU, 1,000,000 rows: %.3f ms during the refresh (%d frames), %.3f ms after; 1,000 rows: %.3f ms; "
              "ratios %.2f and %.2f (goal <= 1.50)\n",
              big.during * 1e3, big.during_frames, big.after * 1e3, small.after * 1e3, big.during / small.after,
              big.after / small.after);
  std::printf("frame CPU at the refresh's pace (frames 5 ms apart): 1,000,000 rows %.3f ms during, %.3f ms after; "
              "1,000 rows %.3f ms; ratios %.2f and %.2f (goal <= 1.50)\n",
              big.during * 1e3, big.after_paced * 1e3, small.after_paced * 1e3, big.during / small.after_paced,
              big.after_paced / small.after_paced);
  fs::remove_all(home);
  server->reset();
  return 0;
}
