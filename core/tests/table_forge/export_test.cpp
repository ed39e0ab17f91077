// Exports of a replica's view read back by python3's csv and json modules; the SQLite copy
// checked by sqlite3; the default file names.
#include "table_forge/export.hpp"

#include <gtest/gtest.h>

#include "forge_fixtures.hpp"

namespace wd::table_forge {
namespace {

using test::sqlite3;

TEST(ForgeExport, FileStems) {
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

struct ExportFixture {
  test::TempDir dir;
  std::filesystem::path db = dir / "r.sqlite";
  ExportFixture() {
    EXPECT_EQ(sqlite3(db, "CREATE TABLE \"o\"\"t\"(id TEXT, name TEXT, note TEXT);"
                          "INSERT INTO \"o\"\"t\" VALUES ('1','Ann','a,b'),('2','Bob','line\nbreak'),('3','Cé','\"q\"');").status,
              0);
  }
  ForgeExportRequest request(workspace::ExportFileFormat format, const std::string& name) {
    ForgeExportRequest r;
    r.path = db.string();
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
  r.view.sort = {workspace::SortRule{"id", true, true}};
  r.view.fields = {{"id", true}, {"name", true}, {"note", false}};
  auto out = run_forge_export(r);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->rows, 3u);
  auto py = test::python("import csv\nfor row in csv.reader(open('" + (f.dir / "out.csv").string() +
                         "', newline='', encoding='utf-8'), delimiter=';'): print('|'.join(row))");
  EXPECT_EQ(py.out, "id|name\n3|Cé\n2|Bob\n1|Ann\n");

  // JSON of the applied sample query.
  auto j = f.request(workspace::ExportFileFormat::json(), "out.json");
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
  r.table = "missing";
  EXPECT_FALSE(run_forge_export(r));
  std::ifstream in(f.dir / "keep.csv");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "old");

  auto copy = copy_forge_database(f.db.string(), f.dir / "copy.db");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_TRUE(copy->copied_database);
  EXPECT_EQ(sqlite3(f.dir / "copy.db", "PRAGMA integrity_check; SELECT count(*) FROM \"o\"\"t\";").out, "ok\n3\n");
  EXPECT_TRUE(same_file_path(f.db, f.dir / "." / "r.sqlite"));
  EXPECT_FALSE(same_file_path(f.db, f.dir / "copy.db"));
}

}  // namespace
}  // namespace wd::table_forge
