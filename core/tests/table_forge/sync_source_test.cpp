#include "table_forge/sync_source.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "forge_fixtures.hpp"
#include "support/office_run.hpp"
#include "table_forge/import.hpp"
#include "table_forge/sqlite_db.hpp"
#include "table_forge/sync_jobs.hpp"
#include "table_forge/table_ops.hpp"
#include "workspace/export_writers.hpp"

namespace wd::table_forge {
namespace {

namespace fs = std::filesystem;

std::string joined(const SyncSource& s) {
  std::string out;
  for (const auto& h : s.headers) out += h + "|";
  for (const auto& row : s.rows) {
    out += "\n";
    for (std::string_view v : row) out += std::string(v) + "|";
  }
  return out;
}

TEST(SyncDelimited, ScansQuotesLineEndsAndRaggedRows) {
  struct Case {
    const char* name;
    std::string text;
    std::string delimiter;
    std::string want;  // headers then rows, "|" after each value; or "error: ..."
  } cases[] = {
      {"header only", "a,b\n", ",", "a|b|"},
      {"no trailing break", "a,b\n1,2", ",", "a|b|\n1|2|"},
      {"blank lines vanish", "\n\r\na,b\n1,2\n\n3,4\n", ",", "a|b|\n1|2|\n3|4|"},
      {"CR, CRLF and LF", "a,b\r1,2\r\n3,4\n", ",", "a|b|\n1|2|\n3|4|"},
      {"quoted delimiter, breaks and doubled quotes", "a,b\n\"x,\r\ny\",\"say \"\"hi\"\"\"\n", ",",
       "a|b|\nx,\r\ny|say \"hi\"|"},
      {"a quote inside a field is a character", "h,i\nab\"c,d\"e\n{\"a\":7},x\n", ",",
       "h|i|\nab\"c|d\"e|\n{\"a\":7}|x|"},
      {"an open quote at the end is refused", "h,i\n1,\"open\n2,3\n", ",",
       "error: Unterminated quote: the quoted field that starts on line 2 has no closing quote"},
      {"short rows padded, long rows kept in the last field", "a,b,c\n1\n1,2,3,4\n", ",", "a|b|c|\n1|||\n1|2|3,4|"},
      {"headers trimmed, blank named, repeats numbered", " id ,,id\n1,2,3\n", ",", "id|column_2|id_2|\n1|2|3|"},
      {"byte-order mark kept", "\xEF\xBB\xBFid,v\n1,2\n", ",", "\xEF\xBB\xBFid|v|\n1|2|"},
      {"multi-byte delimiter", "a\xEF\xBC\x8C" "b\n1\xEF\xBC\x8C" "2\n", "\xEF\xBC\x8C", "a|b|\n1|2|"},
      {"tab", "a\tb\n1,5\t2\n", "\t", "a|b|\n1,5|2|"},
      {"only blank lines", "\n\r\n\n", ",", "error: File has no rows."},
      {"empty file", "", ",", "error: File has no rows."},
  };
  for (const auto& c : cases) {
    auto got = parse_sync_delimited(c.text, c.delimiter);
    EXPECT_EQ(got ? joined(*got) : "error: " + got.error(), c.want) << c.name;
  }
}

using Cells = std::vector<std::vector<std::string>>;

// Every cell of a table, NULL read as the empty text (sqlite3 pads a short record with NULLs).
Cells table_cells(const fs::path& db_path, const std::string& table) {
  Cells out;
  auto db = SqliteDb::open(db_path.string(), OpenMode::Read);
  EXPECT_TRUE(db) << db.error();
  if (!db) return out;
  auto st = db->prepare("SELECT * FROM " + quote_sqlite_ident(table) + " ORDER BY rowid");
  EXPECT_TRUE(st) << st.error();
  if (!st) return out;
  while (st->step() == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < st->column_count(); ++c) {
      const unsigned char* t = sqlite3_column_text(st->get(), c);
      row.emplace_back(t ? std::string(reinterpret_cast<const char*>(t),
                                       static_cast<std::size_t>(sqlite3_column_bytes(st->get(), c)))
                         : std::string());
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The column names of a table, in order.
std::vector<std::string> column_names(const fs::path& db_path, const std::string& table) {
  std::vector<std::string> out;
  auto db = SqliteDb::open(db_path.string(), OpenMode::Read);
  EXPECT_TRUE(db) << db.error();
  if (!db) return out;
  auto st = db->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(st) << st.error();
  if (!st) return out;
  EXPECT_TRUE(st->bind_text(1, table));
  while (st->step() == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0)));
  return out;
}

// The same files through every road that reads delimited text — an import as a database, the
// Sync section's Import data (server tables and replicas alike) and the view of a text file —
// each compared with sqlite3's own ".import --csv" cell by cell.
TEST(DelimitedRoads, EveryRoadReadsAsSqlite3Does) {
  std::string midquote = "id,js,note\n";
  for (int i = 1; i <= 11; ++i) {
    midquote += std::to_string(i) + ",";
    midquote += i % 3 == 0 ? "\"{\"\"a\"\":" + std::to_string(i) + "}\"" : "{\"a\":" + std::to_string(i) + "}";
    midquote += i % 2 ? ",plain \"mid\" quote\n" : ",\"two\nlines, \"\"q\"\"\"\r\n";
  }
  const std::pair<const char*, std::string> files[] = {
      {"midquote", midquote},
      {"lone quotes", "a,b\nx,5\"\n\"\",y\n\"\"\"\",z\n7\" pipe,x\"y\"\n"},
      {"quoted line ends", "a,b\r\n\"line1\nline2\",\"a\r\nb\"\r\n\"c\rd\",e\n"},
      {"short record and no final line end", "a,b,c\n1,\"2\"\n3,4,5"},
      // A line end inside a quoted header name is part of the name.
      {"line ends inside quoted header names", "id,\"x,\r\ny\",\"p\nq\"\r\n1,ab,2\r\n"},
      {"byte-order mark, CRLF throughout, quoted header", "\xEF\xBB\xBFid,\"na\"\"me\"\r\n1,\"x\r\ny\"\r\n2,z\r\n"},
      {"one column", "only\n1\n\"2\"\n\"\"\"\"\n"},
      // A row of empty cells, as an export writes it, is a row; so is an empty line where the
      // file has one column.
      {"records of empty fields", "a,b\n1,2\n,\n\"\",\n\"\"\n3,4\n"},
      {"one column with empty cells", "only\n1\n\n\"\"\n3\n\n"},
      {"huge fields", "a,b\n1,\"" + [] {
         std::string f;
         for (int i = 0; i < 300000; ++i) f += "x\"\",\n";
         return f;
       }() + "\"\n2," + std::string(2'000'000, 'y') + "\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const fs::path csv = dir / "in.csv";
    test::write_file(csv, text);
    auto peer = test::sqlite3(dir / "peer.db", ".import --csv " + csv.string() + " t");
    ASSERT_EQ(peer.status, 0) << peer.out;
    const Cells want = table_cells(dir / "peer.db", "t");
    ASSERT_FALSE(want.empty());
    const std::vector<std::string> peer_names = column_names(dir / "peer.db", "t");

    auto columns = import_text_into_replica(csv, dir / "replica.sqlite", "t", ',');
    ASSERT_TRUE(columns) << columns.error();
    EXPECT_EQ(*columns, peer_names);
    EXPECT_EQ(table_cells(dir / "replica.sqlite", "t"), want) << "as database";

    auto sync = read_sync_source(csv, SyncSourceFormat::CsvComma, "");
    ASSERT_TRUE(sync) << sync.error();
    Cells got;
    for (const auto& row : sync->rows) got.emplace_back(row.begin(), row.end());
    EXPECT_EQ(got, want) << "import data";
    EXPECT_EQ(sync->headers, *columns);

    auto view = read_delimited_source(csv, ',');
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->records, want) << "view";
  }
  // A quote left open is refused on every road, not read to the end of the file as one cell.
  test::TempDir dir;
  test::write_file(dir / "open.csv", "a,b\n1,\"open\n2,3\n");
  EXPECT_FALSE(import_text_into_replica(dir / "open.csv", dir / "r.sqlite", "t", ','));
  EXPECT_FALSE(fs::exists(dir / "r.sqlite"));
  auto sync = read_sync_source(dir / "open.csv", SyncSourceFormat::CsvComma, "");
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "Unterminated quote: the quoted field that starts on line 2 has no closing quote");
  EXPECT_FALSE(read_delimited_source(dir / "open.csv", ','));
}

// A lone CR outside quotes ends a record wherever it stands, in a file whose other lines end in
// LF or CRLF too, as Python's csv module reads it (sqlite3 keeps it in the value); inside quotes
// it stays in the value. Every road reads the same records, and Import data counts them all.
TEST(DelimitedRoads, ALoneCrEndsARecordAsPythonCsvReadsIt) {
  const std::pair<const char*, std::string> files[] = {
      {"five records, one ended by a lone CR", "id,v\n1,a\n2,b\r3,c\n4,d\n5,e\n"},
      {"lone CR inside values of a CRLF file", "a,b\r\n1,x\ry\r\n\r2,z\r\n\"q\rr\",3\r"},
      {"lone CR inside a quoted header name", "\"a\rb\",c\n1,x\ry\n2,z\n"},
      {"byte-order mark before a quoted name holding a lone CR", "\xEF\xBB\xBF\"a\rb\",c\n1,x\ry\n"},
      {"quoted lone CRs kept", "a,b\n\"x\ry\",\"\r\"\n\"\r\n\",z\n"},
  };
  // Python's records: blank lines left out, short records padded to the header's width.
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "    rows = [r for r in csv.reader(f) if r]\n"
      "print(json.dumps([r + [''] * (len(rows[0]) - len(r)) for r in rows[1:]]))\n";
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const fs::path csv = dir / "in.csv";
    test::write_file(csv, text);
    auto peer = test::run("/usr/bin/python3 -c " + test::sh_quote(script) + " " + test::sh_quote(csv.string()));
    ASSERT_EQ(peer.status, 0) << peer.out;
    const Cells want = nlohmann::json::parse(peer.out).get<Cells>();

    auto columns = import_text_into_replica(csv, dir / "replica.sqlite", "t", ',');
    ASSERT_TRUE(columns) << columns.error();
    EXPECT_EQ(table_cells(dir / "replica.sqlite", "t"), want) << "as database";
    auto sync = read_sync_source(csv, SyncSourceFormat::CsvComma, "");
    ASSERT_TRUE(sync) << sync.error();
    Cells got;
    for (const auto& row : sync->rows) got.emplace_back(row.begin(), row.end());
    EXPECT_EQ(got, want) << "import data";
    auto view = read_delimited_source(csv, ',');
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->records, want) << "view";
    // The count an import tells is the records read.
    auto mapped = apply_sync_mapping(sync->headers, sync->rows, *columns, sync->headers);
    ASSERT_TRUE(mapped) << mapped.error();
    auto n = import_rows_replica((dir / "replica.sqlite").string(), "t", *mapped, true, {});
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, want.size());
  }
}

TEST(SyncDelimited, ReadsFilesByFormatAndRefusesBadInput) {
  test::TempDir dir;
  test::write_file(dir / "semi.csv", "id;name\n1;Ann\n");
  test::write_file(dir / "pipe.txt", "id|name\n1|Ann\n");
  test::write_file(dir / "custom.txt", "idaname\n1aAnn\n");
  test::write_file(dir / "latin1.csv", "id,name\n1,Jos\xE9\n");
  auto semi = read_sync_source(dir / "semi.csv", SyncSourceFormat::CsvSemicolon, "");
  ASSERT_TRUE(semi) << semi.error();
  EXPECT_EQ(joined(*semi), "id|name|\n1|Ann|");
  auto pipe = read_sync_source(dir / "pipe.txt", SyncSourceFormat::Pipe, "x");
  ASSERT_TRUE(pipe) << pipe.error();
  EXPECT_EQ(joined(*pipe), "id|name|\n1|Ann|");
  // The custom field "ab" splits on its first character only.
  auto custom = read_sync_source(dir / "custom.txt", SyncSourceFormat::Custom, "ab");
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ(joined(*custom), "id|n|me|\n1|Ann||");

  auto empty_delim = read_sync_source(dir / "missing.txt", SyncSourceFormat::Custom, "");
  ASSERT_FALSE(empty_delim);
  EXPECT_EQ(empty_delim.error(), "Enter a custom delimiter character.");
  auto missing = read_sync_source(dir / "missing.csv", SyncSourceFormat::CsvComma, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Read file failed: ", 0), 0u) << missing.error();
  auto latin1 = read_sync_source(dir / "latin1.csv", SyncSourceFormat::CsvComma, "");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().rfind("Read file failed: ", 0), 0u) << latin1.error();
}

TEST(SyncJson, ReadsArraysOfObjects) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"([{"a":1},{"b":null},3])", "a|b|\n1||\n||\n||"},
      {R"([{"name":"Zoë","n":1.5,"ok":true,"tags":["x", "y"],"o":{"k": 1}},{"extra":"","name":"B"}])",
       "name|n|ok|tags|o|extra|\nZoë|1.5|true|[\"x\",\"y\"]|{\"k\":1}||\nB||||||"},
      {R"({"Key ": 1})", "error: JSON root must be an array of objects."},
      {"[]", ""},
      {"[1, 2]", "error: JSON array has no object keys."},
      {R"([{" spaced ":"kept"}])", " spaced |\nkept|"},
  };
  for (const auto& c : cases) {
    auto got = parse_sync_json(c.text);
    EXPECT_EQ(got ? joined(*got) : "error: " + got.error(), c.want) << c.text;
  }
  auto bad = parse_sync_json("[{\"a\": }]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Parse JSON failed: ", 0), 0u);
}

// One workbook written by openpyxl and turned into .xls and .ods by LibreOffice: a title row above
// the header, a total row that ends the table, and a second sheet that is never read.
TEST(SyncWorkbook, ReadsTheFirstSheetOfXlsxXlsAndOds) {
  test::TempDir dir;
  auto made = test::python(
      "import openpyxl\n"
      "wb = openpyxl.Workbook()\n"
      "ws = wb.active\n"
      "ws.title = 'Orders'\n"
      "ws.append(['Quarterly orders'])\n"
      "ws.append(['Email', 'Qty', 'Note'])\n"
      "ws.append(['ann@example.com', 3, 'first'])\n"
      "ws.append(['bo@example.com', 2.5, '引用 \"x\"'])\n"
      "ws.append(['Total', 5.5, None])\n"
      "ws.append(['after@example.com', 1, 'not read'])\n"
      "wb.create_sheet('Other').append(['x', 'y'])\n"
      "wb.save('" + (dir / "book.xlsx").string() + "')\n");
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* to : {"xls", "ods"}) {
    auto conv = wd::test::run_office(dir / "lo_profile", {"--convert-to", to, "--outdir", ".", "book.xlsx"}, dir.path());
    ASSERT_TRUE(fs::exists(dir / (std::string("book.") + to))) << conv.out << conv.err;
  }
  for (const char* name : {"book.xlsx", "book.xls", "book.ods"}) {
    // Both spreadsheet formats read the file by its extension.
    for (auto format : {SyncSourceFormat::Xlsx, SyncSourceFormat::Xls}) {
      auto got = read_sync_source(dir / name, format, "");
      ASSERT_TRUE(got) << name << ": " << got.error();
      EXPECT_EQ(joined(*got), "Email|Qty|Note|\nann@example.com|3|first|\nbo@example.com|2.5|引用 \"x\"|") << name;
    }
  }
  fs::copy_file(dir / "book.xlsx", dir / "book.xlsb");
  auto xlsb = read_sync_source(dir / "book.xlsb", SyncSourceFormat::Xlsx, "");
  ASSERT_FALSE(xlsb);
  EXPECT_NE(xlsb.error().find(".xlsb"), std::string::npos) << xlsb.error();
  test::write_file(dir / "broken.xlsx", "not a zip");
  auto broken = read_sync_source(dir / "broken.xlsx", SyncSourceFormat::Xlsx, "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Open Excel failed: ", 0), 0u) << broken.error();
}

// The .xls export is an XML spreadsheet: Import data reads it back, CR and CR LF kept, cells
// skipped by ss:Index in place, and an empty cell marked NULL (a workbook keeps no empty text).
TEST(SyncWorkbook, ReadsTheXmlSpreadsheetOfTheXlsExport) {
  test::TempDir dir;
  auto w = workspace::TableFileWriter::open(dir / "export.xls", workspace::ExportFileFormat::xls(), {"id", "note", "n"});
  ASSERT_TRUE(w) << w.error();
  const std::vector<char> null_n{0, 0, 1};
  ASSERT_TRUE((*w)->add_row({"1", "a\rb\r\nc", ""}, &null_n));
  ASSERT_TRUE((*w)->add_row({"2", "  spaced <&> \"q\"  ", "7"}, nullptr));
  ASSERT_TRUE((*w)->commit());
  auto got = read_sync_source(dir / "export.xls", SyncSourceFormat::Xls, "");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(joined(*got), "id|note|n|\n1|a\rb\r\nc||\n2|  spaced <&> \"q\"  |7|");
  EXPECT_TRUE(got->rows.is_null(0, 2));
  EXPECT_FALSE(got->rows.is_null(0, 1));

  // Excel's own form: prefixed names, rows and cells placed by ss:Index.
  test::write_file(dir / "excel.xls",
                   "<?xml version=\"1.0\"?>\n<ss:Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
                   "<ss:Worksheet ss:Name=\"S\"><ss:Table>"
                   "<ss:Row><ss:Cell><ss:Data ss:Type=\"String\">a</ss:Data></ss:Cell>"
                   "<ss:Cell><ss:Data ss:Type=\"String\">b</ss:Data></ss:Cell>"
                   "<ss:Cell><ss:Data ss:Type=\"String\">c</ss:Data></ss:Cell></ss:Row>"
                   "<ss:Row><ss:Cell><ss:Data ss:Type=\"Number\">1</ss:Data></ss:Cell>"
                   "<ss:Cell ss:Index=\"3\"><ss:Data ss:Type=\"String\">x</ss:Data></ss:Cell></ss:Row>"
                   "<ss:Row ss:Index=\"4\"><ss:Cell><ss:Data ss:Type=\"Number\">2</ss:Data></ss:Cell>"
                   "<ss:Cell><ss:Data ss:Type=\"String\">y</ss:Data></ss:Cell></ss:Row>"
                   "</ss:Table></ss:Worksheet></ss:Workbook>");
  auto excel = read_sync_source(dir / "excel.xls", SyncSourceFormat::Xls, "");
  ASSERT_TRUE(excel) << excel.error();
  EXPECT_EQ(joined(*excel), "a|b|c|\n1||x|\n2|y||");
  test::write_file(dir / "other.xls", "<?xml version=\"1.0\"?><html/>");
  auto other = read_sync_source(dir / "other.xls", SyncSourceFormat::Xls, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("Open Excel failed: ", 0), 0u) << other.error();
}

// An exported table whose row holds mostly NULL ends the sheet's table there on re-import: the
// rows below it are not imported unsaid, the outcome counts them and tells why.
TEST(SyncWorkbook, RowsBelowWhereTheTableEndsAreTold) {
  test::TempDir dir;
  const std::vector<std::string> cols = {"a", "b", "c", "d", "e"};
  auto w = workspace::TableFileWriter::open(dir / "export.xls", workspace::ExportFileFormat::xls(), cols);
  ASSERT_TRUE(w) << w.error();
  const std::vector<char> mostly_null{0, 1, 1, 1, 1};
  ASSERT_TRUE((*w)->add_row({"1", "2", "3", "4", "5"}, nullptr));
  ASSERT_TRUE((*w)->add_row({"x", "", "", "", ""}, &mostly_null));
  ASSERT_TRUE((*w)->add_row({"6", "7", "8", "9", "0"}, nullptr));
  ASSERT_TRUE((*w)->add_row({"total", "", "", "", ""}, &mostly_null));
  ASSERT_TRUE((*w)->commit());
  test::write_file(dir / "header.csv", "a,b,c,d,e\n");
  const fs::path replica = dir / "replica.sqlite";
  ASSERT_TRUE(import_text_into_replica(dir / "header.csv", replica, "t", ','));

  SyncRequest q;
  q.op = SyncOp::Import;
  q.target = ReplicaTarget{replica.string(), "t"};
  q.source_path = (dir / "export.xls").string();
  q.format = SyncSourceFormat::Xls;
  q.mode = ImportMode::Replace;
  q.columns = cols;
  q.mapping = cols;
  const SyncOutcome o = run_sync_request(q, AppLocale::En, nullptr);
  ASSERT_EQ(o.kind, SyncOutcome::Kind::Imported) << o.message;
  EXPECT_EQ(o.rows, 1u);
  EXPECT_NE(o.message.find("Sheet rows left out: 3. The table ends after data row 1, at a row with fewer than two "
                           "fifths"),
            std::string::npos)
      << o.message;

  // A table that reads to its last filled row tells nothing more.
  test::write_file(dir / "whole.csv", "a,b,c,d,e\n1,2,3,4,5\n");
  q.source_path = (dir / "whole.csv").string();
  q.format = SyncSourceFormat::CsvComma;
  const SyncOutcome whole = run_sync_request(q, AppLocale::En, nullptr);
  ASSERT_EQ(whole.kind, SyncOutcome::Kind::Imported) << whole.message;
  EXPECT_EQ(whole.message.find("left out"), std::string::npos) << whole.message;
}

TEST(SyncWorkbook, AnEmptyFirstSheetHasNoTable) {
  test::TempDir dir;
  auto made = test::python(
      "import openpyxl\n"
      "wb = openpyxl.Workbook()\n"
      "wb.create_sheet('Data').append(['a', 'b'])\n"
      "wb.save('" + (dir / "first_empty.xlsx").string() + "')\n");
  ASSERT_EQ(made.status, 0) << made.out;
  auto got = read_sync_source(dir / "first_empty.xlsx", SyncSourceFormat::Xlsx, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Excel sheet has no table.");
}

TEST(SyncMapping, AutoMapTakesEqualNamesOnly) {
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> headers;
    std::vector<std::string> want;
  } cases[] = {
      {{"Email", "name", "city"}, {"EMAIL", "first_name", "City Name"}, {"EMAIL", "", ""}},
      {{"Email"}, {"email_address", "EMAIL"}, {"EMAIL"}},
      // A name inside another, or another inside it, is no match.
      {{"Email"}, {"mail", "email_address"}, {""}},
      {{"d", "js_1", "id", "js"}, {"id", "js"}, {"", "", "id", "js"}},
      {{""}, {"id", "x"}, {""}},
      {{"zip", "id"}, {"x", "", "id"}, {"", "id"}},
      // Only ASCII letters are folded.
      {{"ÉTAT"}, {"état", "ÉTAT"}, {"ÉTAT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_map_columns(c.columns, c.headers), c.want);
}

TEST(SyncMapping, KeepsMappedColumnsInTableOrder) {
  const std::vector<std::string> headers{"a", "b", "c"};
  const std::vector<std::vector<std::string>> rows{{"1", "2", "3"}, {"4"}};
  auto m = apply_sync_mapping(headers, rows, {"x", "y", "z", "w"}, {"c", "", "a", "c"});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->columns, (std::vector<std::string>{"x", "z", "w"}));
  // A source column feeding two target columns reaches both.
  std::vector<std::vector<std::string>> got;
  for (std::size_t r = 0; r < m->rows.size(); ++r) {
    got.emplace_back();
    for (std::size_t c = 0; c < m->columns.size(); ++c) got.back().emplace_back(m->value(r, c));
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"3", "1", "3"}, {"", "4", ""}}));
  auto missing = apply_sync_mapping(headers, rows, {"x", "y"}, {"a", "B"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Mapped source column `B` was not found.");
  auto none = apply_sync_mapping(headers, rows, {"x"}, {""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Map at least one column before importing.");
}

}  // namespace
}  // namespace wd::table_forge
