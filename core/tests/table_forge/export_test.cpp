// Exports of a replica's view read back by python3's csv and json modules; the SQLite copy
// checked by sqlite3; the default file names.
#include "table_forge/export.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/jobs.hpp"
#include "forge_fixtures.hpp"
#include "table_forge/sqlite_db.hpp"
#include "table_forge/view.hpp"
#include "workspace/projection.hpp"

namespace wd::table_forge {
namespace {

using test::sqlite3;

// Runs the export and copy functions against real SQLite files that sqlite3 or SqliteDb creates in
// a temporary directory owned by each test. Small exports are read back by Python, so the writer
// is judged by an independent reader. Larger ones are compared byte for byte with a file built
// from load_view, build_worksheet_view and TableFileWriter. The failing cases look at what remains
// on disk as well as at the error: an existing destination keeps its bytes and no partial file
// stays behind. Two fixtures hold the data, and their request methods fill in the source, table,
// format and destination that a test then adjusts.
TEST(ForgeExport, FileStems) {
  // Outer blanks are dropped and each unsuitable character becomes one underscore, so " t\x01*?x "
  // gives "t___x": three replacements, not one for the run. Inner blanks and non-ASCII letters
  // stay. Both "No table" and an all-blank name fall back to "forge_export".
  const std::pair<const char*, const char*> cases[] = {
      {"Sales 2024/Q1", "Sales 2024_Q1"}, {"a/b:c", "a_b_c"}, {"No table", "forge_export"},
      {"   ", "forge_export"},           {" t\x01*?x ", "t___x"}, {"表 1", "表 1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(export_file_stem(in), want) << in;
  EXPECT_EQ(*export_delimiter(ExportSeparator::Tab, "", AppLocale::En), "\t");
  EXPECT_EQ(*export_delimiter(ExportSeparator::Other, "::", AppLocale::En), "::");
  EXPECT_EQ(export_delimiter(ExportSeparator::Other, "", AppLocale::En).error(),
            "Enter a custom delimiter in the Other field.");
}

// The table name contains a double quote, and the notes hold a comma, a line feed and quotes, so
// faulty quoting of either names or values shows up. dir must stay declared before db, because db
// is initialised from it.
struct ExportFixture {
  test::TempDir dir;
  std::filesystem::path db = dir / "r.sqlite";
  ExportFixture() {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(sqlite3(db, "CREATE TABLE \"o\"\"t\"(id TEXT, name TEXT, note TEXT);"
                          "INSERT INTO \"o\"\"t\" VALUES ('1','Ann','a,b'),('2','Bob','line\nbreak'),('3','Cé','\"q\"');").status,
              0);
  }
  ForgeExportRequest request(workspace::ExportFileFormat format, const std::string& name) {
    ForgeExportRequest r;
    r.path = db.string();
    // The plain name with one quote; the doubled form belongs to SQL text alone.
    r.table = "o\"t";
    r.format = std::move(format);
    r.destination = dir / name;
    return r;
  }
};

TEST(ForgeExport, ViewRowsReadBackByPython) {
  ExportFixture f;
  // Sorted descending by id, the note field hidden.
  auto r = f.request(workspace::ExportFileFormat::delimited(";"), "out.csv");
  // The last flag turns the order round, which is why the rows are expected as 3, 2, 1.
  r.view.sort = {workspace::SortRule{"id", true, true}};
  r.view.fields = {{"id", true}, {"name", true}, {"note", false}};
  auto out = run_forge_export(r);
  ASSERT_TRUE(out) << out.error();
  // The header line is not counted: the file has four lines for three rows.
  EXPECT_EQ(out->rows, 3u);
  // newline='' hands line ends to the csv module untouched, as it needs to tell breaks inside
  // quoted fields from row ends.
  auto py = test::python("import csv\nfor row in csv.reader(open('" + (f.dir / "out.csv").string() +
                         "', newline='', encoding='utf-8'), delimiter=';'): print('|'.join(row))");
  EXPECT_EQ(py.out, "id|name\n3|Cé\n2|Bob\n1|Ann\n");

  // JSON of the applied sample query.
  auto j = f.request(workspace::ExportFileFormat::json(), "out.json");
  // The query takes the place of the table as the source of rows, so Ann's row is absent. repr
  // prints the line feed as a visible \n, which keeps each object on one output line.
  j.sample_sql = "SELECT name, note FROM \"o\"\"t\" WHERE id <> '1'";
  ASSERT_TRUE(run_forge_export(j));
  py = test::python("import json\nfor o in json.load(open('" + (f.dir / "out.json").string() +
                    "', encoding='utf-8')): print(repr(o['name']), repr(o['note']))");
  EXPECT_EQ(py.out, "'Bob' 'line\\nbreak'\n'Cé' '\"q\"'\n");
}

TEST(ForgeExport, FailedExportKeepsTheOldFileAndCopyIsWhole) {
  ExportFixture f;
  test::write_file(f.dir / "keep.csv", "old");
  auto r = f.request(workspace::ExportFileFormat::delimited(","), "keep.csv");
  // The destination is valid and already filled; it is the source that fails, so this shows that
  // the old file is not emptied before the query is known to work.
  r.table = "missing";
  EXPECT_FALSE(run_forge_export(r));
  std::ifstream in(f.dir / "keep.csv");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "old");

  auto copy = copy_forge_database(f.db.string(), f.dir / "copy.db");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_TRUE(copy->copied_database);
  EXPECT_EQ(sqlite3(f.dir / "copy.db", "PRAGMA integrity_check; SELECT count(*) FROM \"o\"\"t\";").out, "ok\n3\n");
  // Paths are compared by the file they lead to, so an extra "." makes no difference, while a copy
  // with the same content is still another file.
  EXPECT_TRUE(same_file_path(f.db, f.dir / "." / "r.sqlite"));
  EXPECT_FALSE(same_file_path(f.db, f.dir / "copy.db"));
}

// A database in WAL mode that another connection keeps open: the committed rows are still in the
// -wal file, and the copy holds every one of them.
TEST(ForgeExport, CopyOfAnOpenWalDatabaseHoldsEveryCommittedRow) {
  test::TempDir dir;
  const auto path = dir / "wal.sqlite";
  // The writer has to live until the copy is made. Closing the last connection would normally fold
  // the -wal file into the database, and a plain copy of the main file would then pass too.
  auto writer = SqliteDb::open(path.string(), OpenMode::Create);
  ASSERT_TRUE(writer) << writer.error();
  // Automatic checkpoints are off so that commits stay in the -wal file however much is written.
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE early(x);"
                           "INSERT INTO early VALUES (1);"));
  ASSERT_TRUE(writer->exec("CREATE TABLE t(id INTEGER, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                           "i + 1 FROM n WHERE i < 1000) INSERT INTO t SELECT i, 'row ' || i FROM n;"));
  ASSERT_TRUE(std::filesystem::exists(dir / "wal.sqlite-wal"));
  auto copy = copy_forge_database(path.string(), dir / "copy.db");
  ASSERT_TRUE(copy) << copy.error();
  // The sum catches wrong or repeated rows that a count would miss: 1 to 1000 adds up to 1000 *
  // 1001 / 2 = 500500.
  EXPECT_EQ(sqlite3(dir / "copy.db", "PRAGMA integrity_check; SELECT count(*), sum(id) FROM t; SELECT x FROM early;").out,
            "ok\n1000|500500\n1\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.db.part"));
  // A file that is no database is told, and nothing is left behind.
  test::write_file(dir / "junk.db", std::string(4096, 'x'));
  auto bad = copy_forge_database((dir / "junk.db").string(), dir / "copy2.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Copy failed: ", 0), 0u) << bad.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "copy2.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy2.db.part"));
}

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string, so
// callers comparing two results need another check that there was content.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 6000 rows with NULLs, embedded quotes, line feeds, CR LF, delimiters, CJK, floats, blobs and
// text that is not valid UTF-8: more rows than one progress step, so a cancel lands mid-file.
struct StreamFixture {
  test::TempDir dir;
  std::filesystem::path db = dir / "big.sqlite";
  StreamFixture() {
    // The first matching WHEN wins, so row 143, divisible by both 11 and 13, holds the blob. Row 1
    // gets amount 1 * 0.25 - 3.5 = -3.25, and 9e999 overflows to infinity.
    EXPECT_EQ(sqlite3(db, "CREATE TABLE t(id INTEGER, name TEXT, note TEXT, amount REAL, raw);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                          "INSERT INTO t SELECT i, CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN 'Ann \"the\" o' || i "
                          "WHEN 2 THEN 'Bo' || char(10) || 'line ' || (i % 40) WHEN 3 THEN '東京タワー o' || (i % 9) "
                          "ELSE 'cr' || char(13) || char(10) || 'o,x;y::z' || char(9) END, "
                          "CASE WHEN i % 7 = 0 THEN NULL ELSE 'note ' || (i % 99) END, i * 0.25 - 3.5, "
                          "CASE WHEN i % 11 = 0 THEN x'00ff' WHEN i % 13 = 0 THEN CAST(x'e6ff41' AS TEXT) "
                          "WHEN i % 17 = 0 THEN 9e999 ELSE i * -1 END FROM n;")
                  .status,
              0);
  }
  // Filter on the note, sort on the name then id descending, a hidden field and a moved one.
  workspace::WorksheetView view() const {
    // id takes part in the sort although it is hidden, so sorting must work on source columns
    // rather than shown ones. The filter drops notes such as "note 19" and "note 90" but keeps
    // NULL notes.
    workspace::WorksheetView v;
    v.key = "t";
    workspace::append_filter_condition(v.filter, v.next_filter_id, "note");
    auto& rule = std::get<lists::FilterCondition>(v.filter.children.back().node);
    rule.op = lists::FilterOp::NotContains;
    rule.value = "9";
    v.sort = {{"name", true, false}, {"id", true, true}};
    v.fields = {{"note", true}, {"name", true}, {"id", false}, {"raw", true}, {"amount", true}};
    return v;
  }
  ForgeExportRequest request(workspace::ExportFileFormat format, const std::string& name) const {
    ForgeExportRequest r;
    r.path = db.string();
    r.table = "t";
    r.view = view();
    r.format = std::move(format);
    r.destination = dir / name;
    return r;
  }
  // The file the whole-table road writes for the same request: every row loaded, projected, written.
  std::string loaded_bytes(const ForgeExportRequest& r) const {
    ViewRequest vr;
    vr.path = r.path;
    vr.table = r.table;
    vr.view = r.view;
    vr.sample_sql = r.sample_sql;
    // With a row limit the reference would hold just one page, while the export writes every
    // matching row.
    vr.limit_on = false;
    auto page = load_view(vr);
    EXPECT_TRUE(page) << page.error();
    // EXPECT does not stop the function, so this return keeps a failed load from being
    // dereferenced below.
    if (!page) return {};
    const auto shown = workspace::build_worksheet_view(page->columns, page->rows, r.view);
    const auto expected = dir / "expected.out";
    // The rows as the view holds them, each with its NULL marks through the shown columns.
    EXPECT_EQ(page->null.size(), page->rows.size());
    const auto positions = workspace::projected_indices(page->columns, r.view.fields);
    auto w = workspace::TableFileWriter::open(expected, r.format, shown.columns);
    EXPECT_TRUE(w) << w.error();
    if (!w) return {};
    std::vector<char> marks(positions.size());
    for (std::size_t i = 0; i < shown.rows.size(); ++i) {
      // The same index serves the page's marks and the shown rows. That holds because load_view
      // got the same view, so its rows already stand in the final order.
      const std::vector<char>& m = page->null[i];
      // positions leads from a shown column to its source column: note, shown first, is source
      // column 2. A mark list that is too short counts as not NULL.
      for (std::size_t k = 0; k < positions.size(); ++k) marks[k] = positions[k] < m.size() && m[positions[k]];
      EXPECT_TRUE((*w)->add_row(shown.rows[i], &marks));
    }
    EXPECT_TRUE((*w)->commit());
    return file_bytes(expected);
  }
};

TEST(ForgeExport, StreamedViewMatchesTheLoadedRowsByteForByte) {
  StreamFixture f;
  const workspace::ExportFileFormat formats[] = {
      workspace::ExportFileFormat::delimited(","), workspace::ExportFileFormat::delimited("::"),
      workspace::ExportFileFormat::delimited("\t"), workspace::ExportFileFormat::json(),
      workspace::ExportFileFormat::xls()};
  for (const auto& format : formats) {
    for (bool sample : {false, true}) {
      auto r = f.request(format, "out.dat");
      // The sample has no id and another column order, so the view's sort rule and hidden field
      // for id name a column that is not there. Both ways of writing must treat that alike, and
      // accept the closing semicolon.
      if (sample) r.sample_sql = "SELECT name, raw, note, amount FROM t WHERE id % 3 <> 0;";
      const std::string want = f.loaded_bytes(r);
      auto out = run_forge_export(r);
      ASSERT_TRUE(out) << out.error();
      const std::string got = file_bytes(r.destination);
      // Guards the comparison below, which two empty files would also pass.
      EXPECT_GT(out->rows, 1000u);
      // Comparing inside EXPECT_TRUE reports the sizes instead of printing both whole files on a
      // mismatch.
      EXPECT_TRUE(got == want) << "format " << static_cast<int>(format.kind) << " '" << format.delimiter
                               << "' sample " << sample << ": " << got.size() << " bytes against " << want.size();
    }
  }
  // The fixture reaches what it is meant to: the text the view shows for each awkward value.
  auto r = f.request(workspace::ExportFileFormat::delimited(","), "check.csv");
  ASSERT_TRUE(run_forge_export(r));
  const std::string csv = file_bytes(r.destination);
  // An exact match up to the first line feed also rules out a byte order mark and a carriage
  // return.
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "note,name,raw,amount");
  // "\n,," needs a row whose note and name are both NULL, which happens when the id is divisible
  // by 35. The "A" is a separate literal because the hex escape would otherwise swallow it.
  for (const char* piece : {"\"Ann \"\"the\"\" o", "東京タワー o", "\"Bo\nline ", "\"cr\r\no,x;y::z\t\"",
                            "<blob 2B>", "\xEF\xBF\xBD" "A", ",inf,", ",-3.25\n", "\n,,"})
    EXPECT_NE(csv.find(piece), std::string::npos) << piece;
}

TEST(ForgeExport, CancelledStreamLeavesNoFile) {
  StreamFixture f;
  test::write_file(f.dir / "kept.csv", "old");
  for (const char* name : {"kept.csv", "fresh.csv"}) {
    jobs::JobState state{"export", {}};
    jobs::JobContext ctx{state};
    // Cancelled before the export starts, yet rows are expected to be counted: the request is
    // noticed at a progress step, not on entry.
    state.cancel();
    auto out = run_forge_export(f.request(workspace::ExportFileFormat::delimited(","), name), &ctx);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error(), "Export cancelled");
    EXPECT_GT(state.progress().done, 0u) << "stopped after rows were written";
  }
  EXPECT_EQ(file_bytes(f.dir / "kept.csv"), "old");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. The full list also shows that no temporary file
  // remains from either run.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"big.sqlite", "kept.csv"}));
}

}  // namespace
}  // namespace wd::table_forge
