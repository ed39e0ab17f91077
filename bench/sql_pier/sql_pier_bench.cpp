// Starts a throwaway PostgreSQL, fills a table of 1,000,000 rows x 6 columns (integer, bigint,
// text, numeric, timestamp, double), then times
//   driver: pg_query_rows of "SELECT * FROM bench_rows" into QueryRows (every value as text)
//   psql:   psql running COPY (the same query) TO STDOUT with its output sent to /dev/null
// and prints the ratio of the two median times. Goal: driver <= 1.5 x psql.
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

const char* kQuery = "SELECT * FROM bench_rows";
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
    auto rows = wd::sql_pier::pg_query_rows(p, "bench", kQuery, std::nullopt);
    auto t1 = std::chrono::steady_clock::now();
    if (!rows || rows->rows.size() != 1000000 || rows->columns.size() != 6) {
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
  auto filled = g_server->run_sql("postgres", R"SQL(
CREATE DATABASE bench;
\c bench
CREATE TABLE bench_rows AS
  SELECT i AS a, i::bigint * 1000003 AS b, 'name-' || i AS c, (i % 100000) / 100.0 AS d,
         timestamp '2024-01-01' + i * interval '1 second' AS e, i / 7.0::float8 AS f
  FROM generate_series(1, 1000000) AS i;
VACUUM ANALYZE bench_rows;
)SQL");
  if (!filled) {
    std::fprintf(stderr, "cannot fill the table: %s\n", filled.error().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("pg_query_rows/1M x 6", BM_Driver)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("psql COPY to /dev/null/1M x 6", BM_Psql)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double d = median(g_driver_s), p = median(g_psql_s);
  if (d > 0 && p > 0)
    std::printf("median driver %.3f s, psql %.3f s, ratio %.2f (goal <= 1.50)\n", d, p, d / p);
  server->reset();
  return 0;
}
