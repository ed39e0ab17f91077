// Starts a throwaway PostgreSQL, fills it with pgbench at scale 10 (pgbench_accounts: 1,000,000
// rows x 4 columns), then times
//   driver: query_rows of "SELECT * FROM pgbench_accounts" into QueryRows (every value as text)
//   psql:   psql running COPY (the same query) TO STDOUT with its output sent to /dev/null
// and prints the ratio of the two median times. Goal: driver <= 1.0 x psql. Before timing, the
// driver's rows written in COPY's text form are checked byte for byte against psql's output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_timing.hpp"
#include "db_servers.hpp"
#include "sql_pier/driver.hpp"

namespace {

using wd::bench::median;

using wd::sql_pier::ConnectionParams;
using wd::sql_pier::DbEngine;

const char* kQuery = "SELECT * FROM pgbench_accounts";
// pgbench makes 100,000 accounts per scale unit, so "-s 10" in main gives 10 x 100,000 = 1,000,000
// rows. Change one and the other must follow, or BM_Driver stops with "wrong row count".
constexpr std::size_t kRows = 1000000, kCols = 4;
// Borrowed from the owner in main, which sets it before params() or a benchmark uses it. It
// dangles once main resets the server.
wd::test_db::PostgresServer* g_server = nullptr;
std::vector<double> g_driver_s, g_psql_s;

ConnectionParams params() {
  const auto& l = g_server->login();
  return ConnectionParams{l.host, l.port, l.user, l.password, std::string("bench"), DbEngine::Postgres};
}

void BM_Driver(benchmark::State& state) {
  auto p = params();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto rows = wd::sql_pier::query_rows(p, "bench", kQuery, std::nullopt);
    auto t1 = std::chrono::steady_clock::now();
    // The check comes after t1, so it adds nothing to the driver's sample. Neither does freeing
    // the million rows, which happens at the end of the loop body.
    if (!rows || rows->rows.size() != kRows || rows->columns.size() != kCols) {
      state.SkipWithError(rows ? "wrong row count" : rows.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(rows->rows.back().back().data());
    g_driver_s.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_Psql(benchmark::State& state) {
  const auto& l = g_server->login();
  wd::platform::ProcessSpec spec;
  // -X skips the user's psqlrc, whose settings could change the output or the time. -o takes the
  // COPY data as well, so the rows do not pass through this process. The sample still includes
  // starting psql and connecting.
  spec.argv = {g_server->psql().string(), "-X", "-q", "-h", l.host, "-p", std::to_string(l.port), "-U", l.user, "-d",
               "bench", "-o", "/dev/null", "-c", std::string("COPY (") + kQuery + ") TO STDOUT"};
  spec.env = {{"PGPASSWORD", l.password}};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = wd::platform::run_process(spec);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || r->exit_code != 0) {
      state.SkipWithError("psql failed");
      break;
    }
    g_psql_s.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto server = wd::test_db::PostgresServer::start();
  if (!server) {
    std::fprintf(stderr, "cannot start PostgreSQL: %s\n", server.error().c_str());
    return 1;
  }
  g_server = server->get();
  if (auto made = g_server->run_sql("postgres", "CREATE DATABASE bench;"); !made) {
    std::fprintf(stderr, "cannot create the database: %s\n", made.error().c_str());
    return 1;
  }
  const auto& l = g_server->login();
  wd::platform::ProcessSpec init;
  // pgbench -i fills a database that already exists, so CREATE DATABASE has to come first.
  init.argv = {(g_server->psql().parent_path() / "pgbench").string(), "-i", "-s", "10", "-q", "-h", l.host, "-p",
               std::to_string(l.port), "-U", l.user, "bench"};
  init.env = {{"PGPASSWORD", l.password}};
  init.timeout = std::chrono::minutes(10);
  if (auto r = wd::platform::run_process(init); !r || r->exit_code != 0) {
    std::fprintf(stderr, "pgbench -i failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    return 1;
  }
  // The driver's text must be psql's, byte for byte.
  {
    // The enclosing braces end the life of the rows, the joined text and psql's captured output,
    // so these copies of the table are gone before timing starts.
    auto rows = wd::sql_pier::query_rows(params(), "bench", kQuery, std::nullopt);
    if (!rows) {
      std::fprintf(stderr, "driver failed: %s\n", rows.error().c_str());
      return 1;
    }
    // COPY's text form puts a tab between values and a newline after each row. It also escapes
    // tabs, newlines and backslashes and writes null as \N; the loop below does not, so the
    // comparison suits data that has none of these.
    std::string ours;
    for (const auto& row : rows->rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) ours += '\t';
        ours += row[i];
      }
      ours += '\n';
    }
    wd::platform::ProcessSpec copy;
    copy.argv = {g_server->psql().string(), "-X", "-q", "-h", l.host, "-p", std::to_string(l.port), "-U", l.user,
                 "-d", "bench", "-c", std::string("COPY (") + kQuery + ") TO STDOUT"};
    copy.env = {{"PGPASSWORD", l.password}};
    auto theirs = wd::platform::run_process(copy);
    if (!theirs || theirs->exit_code != 0 || theirs->out != ours) {
      std::fprintf(stderr, "the driver's rows differ from psql's COPY output (%zu against %zu bytes)\n", ours.size(),
                   theirs ? theirs->out.size() : 0);
      return 1;
    }
    std::printf("output identical to psql's COPY: %zu bytes\n", ours.size());
  }
  // Wall time is used because psql works in a child process, whose CPU time is not charged to this
  // thread. Five fixed iterations give five samples, so the median is the third in order.
  benchmark::RegisterBenchmark("query_rows/pgbench_accounts 1M x 4", BM_Driver)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("psql COPY to /dev/null/1M x 4", BM_Psql)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double d = median(g_driver_s), p = median(g_psql_s);
  if (d > 0 && p > 0)
    std::printf("median driver %.3f s, psql %.3f s, ratio %.2f (goal <= 1.00)\n", d, p, d / p);
  server->reset();
  return 0;
}
