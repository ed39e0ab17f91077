// The Sync section's mapped import and the view's CSV export against sqlite3 in the same run.
// Run: bench_table_forge_sync [rows] [runs] (defaults 1000000 and 3). A CSV of `rows` rows
// (quoted commas and line breaks) is imported into an existing empty table of a fresh database:
//   ours: the table job (read the file, auto-map the header onto the table's columns, insert)
//   peer: sqlite3 ".import --csv --skip 1" into the same kind of table
// then the imported table, filtered and sorted, is exported to a CSV file:
//   ours: the export job over the worksheet view (filter, sort, every row)
//   peer: sqlite3 -csv -header running the same SELECT into a file
// and the medians and their ratios are printed (goal <= 1.3 each).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "forge_bench_data.hpp"
#include "i18n/texts.hpp"
#include "table_forge/export.hpp"
#include "table_forge/sqlite_db.hpp"
#include "table_forge/sync_jobs.hpp"
#include "table_forge/sync_source.hpp"
#include "table_forge/view.hpp"
#include "workspace/worksheet_view.hpp"

namespace fs = std::filesystem;
namespace tf = wd::table_forge;

namespace {

using wd::bench::median;
using wd::bench::seconds_of;
using wd::table_forge::bench::quote;
using wd::table_forge::bench::write_csv;

const char* kCreate = "CREATE TABLE people (id, name, note, amount)";

bool make_table(const fs::path& db) {
  fs::remove(db);
  auto conn = tf::SqliteDb::open(db.string(), tf::OpenMode::Create);
  if (!conn) {
    std::fprintf(stderr, "open failed: %s\n", conn.error().c_str());
    return false;
  }
  auto made = conn->exec(kCreate);
  if (!made) std::fprintf(stderr, "create failed: %s\n", made.error().c_str());
  return made.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  char tmpl[] = "/tmp/forge_sync_bench_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path csv = dir / "big.csv";
  write_csv(csv, rows, "ID,Name,note,amount");
  std::printf("CSV: %zu rows, %.1f MB\n", rows, static_cast<double>(fs::file_size(csv)) / 1e6);

  const std::vector<std::string> columns{"id", "name", "note", "amount"};
  std::vector<double> ours, peer;
  for (int r = 0; r < runs; ++r) {
    const fs::path db = dir / "ours.sqlite";
    if (!make_table(db)) return 1;
    tf::SyncRequest q;
    q.op = tf::SyncOp::Import;
    q.target = tf::ReplicaTarget{db.string(), "people"};
    q.source_path = csv.string();
    q.format = tf::SyncSourceFormat::CsvComma;
    q.columns = columns;
    q.mapping = tf::auto_map_columns(columns, {"ID", "Name", "note", "amount"});
    tf::SyncOutcome o;
    ours.push_back(seconds_of([&] { o = tf::run_sync_request(q, wd::AppLocale::En, nullptr); }));
    if (o.kind != tf::SyncOutcome::Kind::Imported || o.rows != rows) {
      std::fprintf(stderr, "import failed: %s\n", o.message.c_str());
      return 1;
    }
    const fs::path peer_db = dir / "peer.sqlite";
    if (!make_table(peer_db)) return 1;
    peer.push_back(seconds_of([&] {
      const std::string cmd =
          "sqlite3 " + quote(peer_db.string()) + " " + quote(".import --csv --skip 1 " + csv.string() + " people");
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 import failed\n");
    }));
  }
  std::printf("Mapped import: ours %.3f s, sqlite3 .import %.3f s, ratio %.2f (goal <= 1.3)\n", median(ours),
              median(peer), median(ours) / median(peer));

  // The export of the filtered and sorted view of the table the last run imported.
  const fs::path db = dir / "ours.sqlite";
  wd::workspace::WorksheetView view;
  view.key = "people";
  for (const auto& c : columns) view.fields.push_back({c, true});
  view.filter.children.push_back(
      wd::lists::FilterNode{wd::lists::FilterCondition{2, "name", wd::lists::FilterOp::Contains, "o"}});
  view.sort = {{"amount", true, true}, {"id", true, false}};
  const auto clause = wd::workspace::sort_clause(view.filter, view.sort, columns);
  const auto st = tf::view_statements(tf::view_source("people", std::nullopt), clause, std::nullopt);
  // The same SELECT for the sqlite3 shell, its parameters bound by number.
  std::string script = ".headers on\n.mode csv\n.output " + (dir / "peer.csv").string() + "\n";
  for (std::size_t i = 0; i < st.params.size(); ++i)
    script += ".parameter set ?" + std::to_string(i + 1) + " \"'" + st.params[i] + "'\"\n";
  int n = 0;
  for (char c : st.page) {
    script += c;
    if (c == '?') script += std::to_string(++n);
  }
  script += ";\n";
  const fs::path script_file = dir / "export.sql";
  std::ofstream(script_file) << script;
  ours.clear();
  peer.clear();
  std::uint64_t exported = 0;
  for (int r = 0; r < runs; ++r) {
    tf::ForgeExportRequest q;
    q.path = db.string();
    q.table = "people";
    q.view = view;
    q.format = wd::workspace::ExportFileFormat::delimited(",");
    q.destination = dir / "ours.csv";
    ours.push_back(seconds_of([&] {
      auto done = tf::run_forge_export(q);
      if (!done) std::fprintf(stderr, "export failed: %s\n", done.error().c_str());
      else exported = done->rows;
    }));
    peer.push_back(seconds_of([&] {
      const std::string cmd = "sqlite3 " + quote(db.string()) + " < " + quote(script_file.string());
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 export failed\n");
    }));
  }
  std::printf("CSV export (%llu rows, %.1f MB; sqlite3 wrote %.1f MB): ours %.3f s, sqlite3 -csv %.3f s, ratio %.2f "
              "(goal <= 1.3)\n",
              static_cast<unsigned long long>(exported), static_cast<double>(fs::file_size(dir / "ours.csv")) / 1e6,
              static_cast<double>(fs::file_size(dir / "peer.csv")) / 1e6, median(ours), median(peer),
              median(ours) / median(peer));
  fs::remove_all(dir);
  return 0;
}
