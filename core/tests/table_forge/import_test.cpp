// The delimited-text reader, table detection in sheet grids, header cleaning, cell texts, and
// imports read back by sqlite3 (CSV compared with sqlite3's own ".import --csv").
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include "paper_turn/xlsx.hpp"
#include "table_forge/files.hpp"
#include "table_forge/import.hpp"
#include "table_forge/replica.hpp"
#include "common/jobs.hpp"
#include "support/wait.hpp"
#include "forge_fixtures.hpp"
#include "support/office_run.hpp"
#include "support/heap_in_use.hpp"

namespace wd::table_forge {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

Rows records_of(std::string_view text, char d) {
  auto src = read_delimited_text(text, d);
  EXPECT_TRUE(src.has_value()) << (src ? "" : src.error());
  return src ? src->records : Rows{};
}

TEST(DelimitedRecords, QuotesLineEndsAndRecordRepair) {
  struct Case {
    const char* name;
    std::string text;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"plain LF", "a,b\n1,2\n3,4\n", {{"1", "2"}, {"3", "4"}}},
      // A lone CR outside quotes ends a record wherever it stands, as Python's csv reads it,
      // whatever the file's other lines end with; inside quotes it is the value's.
      {"lone CR inside a CRLF file", "a,b\r\n1,2\r3,4\r\n5,\r\r\n", {{"1", "2"}, {"3", "4"}, {"5", ""}}},
      {"lone CR inside an LF file", "a,b\n1,x\ry\n\r,z\r", {{"1", "x"}, {"y", ""}, {"", "z"}}},
      {"quoted lone CR in an LF file", "a,b\n\"x\ry\",1\n\"\r\",\"\r\n\"\n", {{"x\ry", "1"}, {"\r", "\r\n"}}},
      {"lone CR line ends", "a,b\r1,2\r\"x\ry\",3\r\r4,5", {{"1", "2"}, {"x\ry", "3"}, {"4", "5"}}},
      {"quoted delimiter, doubled quote", "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
      {"quoted CRLF kept", "a,b\n\"l1\r\nl2\",z\n", {{"l1\r\nl2", "z"}}},
      {"short records padded, never joined", "a,b,c\n1,2\n3,4,5\n6\n", {{"1", "2", ""}, {"3", "4", "5"}, {"6", "", ""}}},
      {"long record joins surplus into last", "a,b\n1,2,3,4\n", {{"1", "2,3,4"}}},
      // A line with a delimiter is a record even when its fields are blank (an export writes a
      // row of empty cells as ","); a line of only white space is none.
      {"blank lines dropped, header after blank lines", "\n  \na,b\n\n1,2\n , \n\n  \n3,4\n",
       {{"1", "2"}, {" ", " "}, {"3", "4"}}},
      {"last record without line end", "a,b\n1,2", {{"1", "2"}}},
      {"quote ends then text goes on", "a,b\n\"ab\"cd,e\n", {{"abcd", "e"}}},
      // A quote opens a field only as its first character; elsewhere it is kept as written.
      {"quotes inside unquoted fields kept", "n,j,t\n7,{\"a\":7},plain \"mid\" quote\n",
       {{"7", "{\"a\":7}", "plain \"mid\" quote"}}},
      {"a quote before a delimiter does not swallow it", "a,b\nx\"y,z\n", {{"x\"y", "z"}}},
      {"a lone quote mid-field leaves the rest alone", "a,b\n5\" pipe,2\n3,4\n", {{"5\" pipe", "2"}, {"3", "4"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(records_of(c.text, ','), c.want) << c.name;
}

// Short records are counted as padded; a quote left open is an error naming the line it opened
// on (line ends inside quoted fields counted), not the rest of the file swallowed into one field.
TEST(DelimitedRecords, PaddedCountAndUnterminatedQuote) {
  auto src = read_delimited_text("\n\na,b,c\n1,2\n\"x\ny\",4,5\n6\n", ',');
  ASSERT_TRUE(src) << src.error();
  EXPECT_EQ(src->padded, 2u);
  EXPECT_EQ(src->records, (Rows{{"1", "2", ""}, {"x\ny", "4", "5"}, {"6", "", ""}}));
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"a,b\n1,\"open\n2,3\n4,5\n", "line 2"},
      {"a,b\r\n\"q\r\nline\",1\r\n2,\"never closed", "line 4"},
      {"\n a,b\n1,2\n\"x\"\"", "line 4"},
  };
  for (const Case& c : cases) {
    auto r = read_delimited_text(c.text, ',');
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find("Unterminated quote"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(std::string(c.line) + " "), std::string::npos) << r.error();
  }
}

TEST(DelimitedRecords, HeaderCellsAreCleanedAndUniqueIgnoringCase) {
  auto src = read_delimited_text("\"id\", ,Name,NAME,\"\"\n1,2,3,4,5\n", ',');
  ASSERT_TRUE(src);
  EXPECT_EQ(src->headers, (std::vector<std::string>{"id", "column_2", "Name", "NAME_2", "column_5"}));
  EXPECT_FALSE(read_delimited_text(" \n\n", ',').has_value());
}

TEST(DelimitedRecords, DelimiterDetection) {
  struct Case {
    const char* text;
    char want;
  };
  const Case cases[] = {
      {"a;b;c\n1;2;3\n", ';'},
      {"a\tb\n1\t2\n", '\t'},
      {"a|b|c\n1|2|3\n", '|'},
      {"a,b;c\n1,2;3\n", ','},  // one comma and one semicolon per line: the comma wins the tie
      {"abc\ndef\n", ','},      // no candidate at all
      {"\"x;y\",b\n\"1;2\",3\n", ','},
      {"", ','},
      {"a,b\r1,2\r3;4;5;6;7;8\r", ','},  // lines that end in a lone CR are lines
  };
  for (const Case& c : cases) EXPECT_EQ(detect_delimiter(c.text), c.want) << c.text;
  // The header is the first line, whichever line end closes it.
  TempDir dir;
  test::write_file(dir / "mac.csv", "a,b\r1,2\r");
  EXPECT_EQ(text_source_headers(dir / "mac.csv", std::nullopt), (std::vector<std::string>{"a", "b"}));
  test::write_file(dir / "lf.csv", "\na,b\rc\n1,2\n");
  EXPECT_EQ(text_source_headers(dir / "lf.csv", ','), (std::vector<std::string>{"a", "b"}));
  // A line end inside a quoted name is part of the name, and a lone CR there does not make the
  // file's lines end in CR.
  test::write_file(dir / "quoted.csv", "\"a\rb\";\"c\nd\"\n1;x\ry\n");
  EXPECT_EQ(detect_file_delimiter(dir / "quoted.csv").value_or('?'), ';');
  EXPECT_EQ(text_source_headers(dir / "quoted.csv", std::nullopt), (std::vector<std::string>{"a\rb", "c\nd"}));
}

TEST(DelimitedRecords, ByteOrderMarkIsStrippedAndBadUtf8Refused) {
  TempDir dir;
  test::write_file(dir / "bom.csv", "\xEF\xBB\xBFid;name\n1;x\n");
  auto src = read_delimited_source(dir / "bom.csv", ';');
  ASSERT_TRUE(src);
  EXPECT_EQ(src->headers.front(), "id");
  test::write_file(dir / "bad.csv", "a,b\n\xFF,1\n");
  auto bad = read_delimited_source(dir / "bad.csv", ',');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Read source failed: ", 0), 0u);
}

// The text fed in pieces, cut at every place (and byte by byte), parses exactly as it does whole:
// records, header, padded count and errors with their line numbers.
TEST(DelimitedRecords, PiecesParseAsTheWholeText) {
  const std::vector<std::string> texts = {
      "a,b\r\n1,2\r3,4",
      "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n",
      "a,b\n\"l1\r\nl2\",z\r\n\"\"\"\",\"end\"",
      "\n  \r\n\ra,b,c\n1,2\n\n3,4,5,6\n , \n",
      "a,b\n1,\"open\r\n2,3\n4,5\n",
      "a,b\r\n\"q\r\nline\",1\r\n2,\"never closed",
      "\n a,b\n1,2\n\"x\"\"",
      "only,a,header",
      "a,b\nplain \"mid\" quote,{\"a\":7}\n\"closed\"after,x",
      " \r\n \r",
      "a,b\n1,x\ry\r\n2,z\r",
      "a,b\r1,2\r\"x\ry\",3\r\r4,5\r",
      "\ra,b\r\n1,2\r",
      "\"a\rb\",\"c\r\nd\"\n1,x\ry\n2,z\r",
      "id,\"name\n1,x\r\n2,y\n",
  };
  struct Parsed {
    std::vector<std::string> headers;
    Rows records;
    std::vector<std::size_t> offsets;
    std::uint64_t padded = 0;
    std::string error;
    bool operator==(const Parsed&) const = default;
  };
  const auto parse = [](const std::string& text, const std::vector<std::size_t>& cuts) {
    Parsed p;
    DelimitedParser parser(',', [&](std::vector<std::string>& r, std::size_t offset) {
      p.records.push_back(r);
      p.offsets.push_back(offset);
      return true;
    });
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      parser.feed(std::string_view(text).substr(from, cut - from));
      from = cut;
    }
    parser.feed(std::string_view(text).substr(from));
    auto r = parser.finish(&p.padded);
    if (r) p.headers = *r;
    else p.error = r.error();
    return p;
  };
  for (const std::string& text : texts) {
    const Parsed whole = parse(text, {});
    Parsed direct;
    auto r = parse_delimited(text, ',', [&](std::vector<std::string>& rec, std::size_t offset) {
      direct.records.push_back(rec);
      direct.offsets.push_back(offset);
      return true;
    }, &direct.padded);
    if (r) direct.headers = *r;
    else direct.error = r.error();
    ASSERT_EQ(whole, direct) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(parse(text, {cut}), whole) << text << " cut at " << cut;
    std::vector<std::size_t> every;
    for (std::size_t k = 1; k < text.size(); ++k) every.push_back(k);
    EXPECT_EQ(parse(text, every), whole) << text << " byte by byte";
  }
}

// A quote left open in the header (a stray one) does not carry the header over the rest of the
// file: the header ends at its first line end, as it does when the quote stays open past a long
// stretch of text, however the text comes in pieces.
TEST(DelimitedRecords, AStrayQuoteInTheHeaderEndsAtItsLine) {
  std::string text = "id,\"name\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",row\n";
  std::string closed_late = "id,\"na\n" + std::string(70000, 'x') + "me\"\n1,2\n";
  for (const std::string& t : {text, closed_late}) {
    std::vector<std::string> headers;
    std::size_t records = 0;
    DelimitedParser parser(',', [&](std::vector<std::string>&, std::size_t) { return ++records, true; });
    for (std::size_t from = 0; from < t.size(); from += 4096) parser.feed(std::string_view(t).substr(from, 4096));
    auto r = parser.finish();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"id", t == text ? "name" : "na"}));
    EXPECT_EQ(records, t == text ? 20000u : 2u);
  }
}

TEST(SheetGrid, FindsHeaderAndEndOfData) {
  struct Case {
    const char* name;
    Rows grid;
    std::vector<std::string> headers;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"title and blank row above the header",
       {{"Sales report", "", ""}, {"", "", ""}, {"Region", "Month", "Amount"}, {"North", "Jan", "10"}},
       {"Region", "Month", "Amount"},
       {{"North", "Jan", "10"}}},
      {"a total row ends the data",
       {{"Item", "Qty"}, {"a", "1"}, {"Total: ", "1"}, {"b", "2"}},
       {"Item", "Qty"},
       {{"a", "1"}}},
      {"a Chinese summary word ends the data",
       {{"Item", "Qty"}, {"a", "1"}, {"合计", "1"}},
       {"Item", "Qty"},
       {{"a", "1"}}},
      {"one blank row is passed over, two end the data",
       {{"k", "v"}, {"1", "a"}, {"", ""}, {"2", "b"}, {"", ""}, {"", ""}, {"3", "c"}},
       {"k", "v"},
       {{"1", "a"}, {"2", "b"}}},
      {"a row with fewer than two fifths of the header's cells ends the data",
       {{"a", "b", "c", "d", "e"}, {"1", "2", "3", "4", "5"}, {"x", "", "", "", ""}, {"6", "7", "8", "9", "0"}},
       {"a", "b", "c", "d", "e"},
       {{"1", "2", "3", "4", "5"}}},
      {"numbers score lower than text for the header",
       {{"1", "2", "3"}, {"name", "qty", "price"}, {"x", "4", "5"}},
       {"name", "qty", "price"},
       {{"x", "4", "5"}}},
      {"rows are cut and padded to the header's last cell",
       {{"a", "b", ""}, {"1"}, {"1", "2", "3"}},
       {"a", "b"},
       {{"1", ""}, {"1", "2"}}},
  };
  for (const Case& c : cases) {
    auto t = detect_table_grid(c.grid);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->headers, c.headers) << c.name;
    EXPECT_EQ(t->rows, c.rows) << c.name;
  }
  EXPECT_FALSE(detect_table_grid({}));
  EXPECT_FALSE(detect_table_grid({{"", " "}, {""}}));
}

// The filled rows from where the table ends on are counted with the reason, so an import can tell
// them; empty rows are not counted.
TEST(SheetGrid, CountsTheFilledRowsBelowTheTable) {
  struct Case {
    const char* name;
    Grid grid;
    std::size_t rows;
    std::uint64_t left_out;
    TableEnd end;
  };
  const Case cases[] = {
      {"sparse row", {{"a", "b", "c"}, {"1", "2", "3"}, {"x"}, {"4", "5", "6"}, {}, {"7", "8", "9"}}, 1, 3,
       TableEnd::Sparse},
      {"two empty rows", {{"k", "v"}, {"1", "a"}, {}, {""}, {"2", "b"}, {"3", "c"}}, 1, 2, TableEnd::TwoEmpty},
      {"total line and a note", {{"k", "v"}, {"1", "2"}, {"Total:", "2"}, {"note", "x"}}, 1, 2, TableEnd::Summary},
      {"nothing below", {{"k", "v"}, {"1", "2"}, {}, {}, {""}}, 1, 0, TableEnd::TwoEmpty},
  };
  for (const Case& c : cases) {
    auto t = detect_table_grid(c.grid);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->rows.size(), c.rows) << c.name;
    EXPECT_EQ(t->left_out, c.left_out) << c.name;
    if (c.left_out) {
      EXPECT_EQ(t->end, c.end) << c.name;
    }
  }
}

TEST(SheetGrid, HeaderNames) {
  EXPECT_EQ(normalize_header_names({"a", "a", " "}), (std::vector<std::string>{"a", "a_2", "column_3"}));
  // Case-equal names would break CREATE TABLE; a generated suffix never meets an existing name.
  EXPECT_EQ(normalize_header_names({"Id", "ID", "id_2", "id"}), (std::vector<std::string>{"Id", "ID_2", "id_2_2", "id_3"}));
}

TEST(SheetGrid, CellText) {
  using K = paper_turn::CellValue::Kind;
  auto cell = [](K k) {
    paper_turn::CellValue v;
    v.kind = k;
    return v;
  };
  struct Case {
    paper_turn::CellValue v;
    std::string want;
  };
  std::vector<Case> cases;
  auto f = [&](double x, std::string want) {
    auto v = cell(K::Float);
    v.number = x;
    cases.push_back({v, std::move(want)});
  };
  f(3.0, "3");
  f(3.5, "3.5");
  f(-0.0, "0");
  f(9223372036854775808.0, "9223372036854775807");
  f(1e20, "100000000000000000000");
  f(0.1, "0.1");
  auto i = cell(K::Int);
  i.integer = -42;
  cases.push_back({i, "-42"});
  auto b = cell(K::Bool);
  b.boolean = true;
  cases.push_back({b, "true"});
  auto d = cell(K::DateTime);
  d.number = 45292.5;
  cases.push_back({d, "45292.5"});
  auto e = cell(K::Error);
  e.error = paper_turn::CellErrorKind::Div0;
  cases.push_back({e, "#ERR:#DIV/0!"});
  auto s = cell(K::String);
  s.text = " keep ";
  cases.push_back({s, " keep "});
  cases.push_back({cell(K::Empty), ""});
  for (const Case& c : cases) EXPECT_EQ(table_forge::cell_text(c.v), c.want);
}

// Replicas checked by the sqlite3 program.
void expect_sound_replica(const fs::path& db, const std::string& version) {
  EXPECT_EQ(test::sqlite3(db, "PRAGMA integrity_check").out, "ok\n");
  EXPECT_EQ(test::sqlite3(db, "PRAGMA user_version").out, version + "\n");
  auto types = test::sqlite3(db,
                             "SELECT count(*) FROM sqlite_master m, pragma_table_info(m.name) c "
                             "WHERE m.type = 'table' AND c.type <> 'TEXT'");
  EXPECT_EQ(types.out, "0\n");
}

TEST(TextImport, MatchesSqliteImportOfTheSameCsv) {
  TempDir dir;
  std::string csv = "id,name,note\r\n";
  for (int i = 0; i < 300; ++i)
    csv += std::to_string(i) + ",\"Name, " + std::to_string(i) + "\",\"line1\nline2 \"\"q\"\"\"\r\n";
  // Quotes that do not open a field are kept as written, by both.
  csv += "300,{\"a\":7},plain \"mid\" quote\r\n301,5\" pipe,x\"y\r\n";
  test::write_file(dir / "people.csv", csv);
  fs::path replica = dir / "forge_replicas" / "db_1.sqlite";
  auto cols = import_text_into_replica(dir / "people.csv", replica, "people \"x\"", ',');
  ASSERT_TRUE(cols) << cols.error();
  EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name", "note"}));
  expect_sound_replica(replica, "3");
  ASSERT_EQ(test::sqlite3(dir / "peer.db", ".import --csv " + (dir / "people.csv").string() + " t").status, 0);
  auto ours = test::sqlite3(replica, "SELECT * FROM \"people \"\"x\"\"\" ORDER BY rowid;", "-quote");
  auto peer = test::sqlite3(dir / "peer.db", "SELECT * FROM t ORDER BY rowid;", "-quote");
  EXPECT_EQ(ours.out, peer.out);
  EXPECT_NE(ours.out.find("'Name, 299'"), std::string::npos);
  EXPECT_NE(ours.out.find("'{\"a\":7}','plain \"mid\" quote'"), std::string::npos) << ours.out.substr(ours.out.size() - 200);
  // Nothing but the replica is left in the folder.
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(replica.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(TextImport, ShortRowsArePaddedAndCounted) {
  TempDir dir;
  test::write_file(dir / "short.csv", "a,b,c\n1,2\n3,4,5\n");
  fs::path replica = dir / "forge_replicas" / "db_1.sqlite";
  std::uint64_t padded = 99;
  ASSERT_TRUE(import_text_into_replica(dir / "short.csv", replica, "t", ',', {}, &padded));
  EXPECT_EQ(padded, 1u);
  EXPECT_EQ(test::sqlite3(replica, "SELECT a, b, c FROM t ORDER BY rowid").out, "1|2|\n3|4|5\n");
  test::write_file(dir / "open.csv", "a,b\n1,\"2\n3,4\n");
  auto open = import_text_into_replica(dir / "open.csv", replica, "t", ',');
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("line 2"), std::string::npos) << open.error();
}

TEST(TextImport, FailureLeavesNoFileAndKeepsTheOldReplica) {
  TempDir dir;
  fs::path replica = dir / "forge_replicas" / "db_1.sqlite";
  test::write_file(dir / "ok.csv", "a;b\n1;2\n");
  ASSERT_TRUE(import_text_into_replica(dir / "ok.csv", replica, "t", ';'));
  test::write_file(dir / "empty.csv", "\n \n");
  auto r = import_text_into_replica(dir / "empty.csv", replica, "t", ';');
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source file has no header row");
  EXPECT_EQ(test::sqlite3(replica, "SELECT a, b FROM t").out, "1|2\n");
  // A cancelled import moves nothing into place.
  std::string big = "a,b\n";
  for (int i = 0; i < 20000; ++i) big += "x,y\n";
  test::write_file(dir / "big.csv", big);
  fs::path other = dir / "forge_replicas" / "db_2.sqlite";
  auto cancelled = import_text_into_replica(dir / "big.csv", other, "t", ',', [](auto, auto) { return false; });
  ASSERT_FALSE(cancelled);
  EXPECT_FALSE(fs::exists(other));
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(replica.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A large file is read a block at a time: the memory the import holds does not follow the file's
// size, and a character cut by the end of a block, or the byte-order mark, come out right.
TEST(TextImport, LargeFileImportsInMemoryThatDoesNotGrow) {
  TempDir dir;
  std::string csv = "\xEF\xBB\xBFid,name,note\n";
  csv += "0," + std::string((1 << 20) - csv.size() - 3, 'x') + "\xC3\xA9,\"two\nlines\"\n";  // "é" across the first block's end
  for (int i = 1; csv.size() < (24u << 20); ++i)
    csv += std::to_string(i) + ",\"Name, " + std::to_string(i) + "\",\"line1\nline2 \"\"q\"\"\"\n";
  test::write_file(dir / "big.csv", csv);
  const std::size_t rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) / 2;
  csv.clear();
  csv.shrink_to_fit();
  const std::size_t before = wd::testsupport::heap_in_use();
  std::size_t peak = before;
  fs::path replica = dir / "forge_replicas" / "db_1.sqlite";
  auto cols = import_text_into_replica(dir / "big.csv", replica, "t", ',', [&](std::uint64_t, std::uint64_t) {
    peak = std::max(peak, wd::testsupport::heap_in_use());
    return true;
  });
  ASSERT_TRUE(cols) << cols.error();
  EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name", "note"}));
  EXPECT_EQ(test::sqlite3(replica, "SELECT count(*) FROM t").out, std::to_string(rows) + "\n");
  EXPECT_EQ(test::sqlite3(replica, "SELECT substr(name, -2), note FROM t WHERE id = '0'").out, "x\xC3\xA9|two\nlines\n");
  // Holding the text would take 24 MB.
  EXPECT_LT(peak - before, 8u << 20) << "held " << (peak - before) << " bytes while importing";

  // A sequence the file's end cuts short is no UTF-8.
  test::write_file(dir / "cut.csv", "a,b\n1,\xC3");
  auto cut = import_text_into_replica(dir / "cut.csv", dir / "forge_replicas" / "db_2.sqlite", "t", ',');
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Read source failed: stream did not contain valid UTF-8");
}

// A workbook written by openpyxl: a title row above the header, a total row, typed cells, and a
// second sheet whose trimmed name equals the first one's ignoring case.
void write_workbook(const fs::path& path) {
  auto r = test::python(
      "import openpyxl, datetime\n"
      "wb = openpyxl.Workbook()\n"
      "ws = wb.active; ws.title = 'Sales'\n"
      "ws.append(['Quarterly sales'])\n"
      "ws.append([])\n"
      "ws.append(['Region', 'Units', 'Price', 'Paid', 'Day'])\n"
      "ws.append(['North', 3.0, 3.5, True, datetime.datetime(2024, 1, 1, 12, 0)])\n"
      "ws.append(['South', 7, 0.25, False, datetime.datetime(2024, 1, 2)])\n"
      "ws.append(['Total', 10, None, None, None])\n"
      "ws2 = wb.create_sheet(' SALES ')\n"
      "ws2.append(['k', 'K'])\n"
      "ws2.append(['1', '2'])\n"
      "wb.create_sheet('Empty')\n"
      "wb.save(r'" + path.string() + "')\n");
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(WorkbookImport, XlsxAndItsLibreOfficeXlsGiveTheSameTables) {
  TempDir dir;
  write_workbook(dir / "book.xlsx");
  auto conv = wd::test::run_office(dir / "lo_profile", {"--convert-to", "xls", "--outdir", ".", "book.xlsx"}, dir.path());
  ASSERT_TRUE(fs::exists(dir / "book.xls")) << conv.out << conv.err;
  for (const char* name : {"book.xlsx", "book.xls"}) {
    SCOPED_TRACE(name);
    fs::path replica = dir / "forge_replicas" / (std::string(name) + ".sqlite");
    auto tables = import_workbook_into_replica(dir / name, replica);
    ASSERT_TRUE(tables) << tables.error();
    ASSERT_EQ(tables->size(), 2u);
    EXPECT_EQ((*tables)[0].name, "Sales");
    EXPECT_EQ((*tables)[0].columns, (std::vector<std::string>{"Region", "Units", "Price", "Paid", "Day"}));
    EXPECT_EQ((*tables)[1].name, "SALES_2");
    EXPECT_EQ((*tables)[1].columns, (std::vector<std::string>{"k", "K_2"}));
    expect_sound_replica(replica, "1");
    auto rows = test::sqlite3(replica, "SELECT Region, Units, Price, Day FROM Sales ORDER BY rowid");
    EXPECT_EQ(rows.out, "North|3|3.5|45292.5\nSouth|7|0.25|45293\n");
    // FreeXL does not report boolean cells of .xls files; the xlsx reader does.
    if (std::string(name) == "book.xlsx") {
      EXPECT_EQ(test::sqlite3(replica, "SELECT Paid FROM Sales ORDER BY rowid").out, "true\nfalse\n");
    }
  }
}

TEST(WorkbookImport, BrokenSecondSheetLeavesNoFile) {
  TempDir dir;
  write_workbook(dir / "book.xlsx");
  // Drop the second sheet's part from the package.
  auto r = test::python(
      "import zipfile\n"
      "src = zipfile.ZipFile(r'" + (dir / "book.xlsx").string() + "')\n"
      "out = zipfile.ZipFile(r'" + (dir / "broken.xlsx").string() + "', 'w')\n"
      "for i in src.infolist():\n"
      "    if i.filename != 'xl/worksheets/sheet2.xml': out.writestr(i, src.read(i.filename))\n"
      "out.close()\n");
  ASSERT_EQ(r.status, 0) << r.out;
  fs::path replica = dir / "forge_replicas" / "db_9.sqlite";
  auto tables = import_workbook_into_replica(dir / "broken.xlsx", replica);
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().rfind("Read sheet ' SALES ' failed: ", 0), 0u) << tables.error();
  EXPECT_TRUE(fs::is_empty(replica.parent_path()));
}

// A workbook made by hand with Python's zipfile: one sheet whose XML the script writes, strings
// inline.
void write_raw_workbook(const fs::path& path, const std::string& sheet_script) {
  auto r = test::python(
      "import zipfile\n"
      "z = zipfile.ZipFile(r'" + path.string() + "', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
      "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
      "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>')\n"
      "z.writestr('_rels/.rels', '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
      "package/2006/relationships\"><Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
      "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>')\n"
      "z.writestr('xl/workbook.xml', '<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/"
      "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>')\n"
      "z.writestr('xl/_rels/workbook.xml.rels', '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas."
      "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
      "openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "</Relationships>')\n"
      "def cell(ref, text): return '<c r=\"%s\" t=\"inlineStr\"><is><t>%s</t></is></c>' % (ref, text)\n"
      "parts = []\n" +
      sheet_script +
      "z.writestr('xl/worksheets/sheet1.xml', '<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas."
      "openxmlformats.org/spreadsheetml/2006/main\"><sheetData>' + ''.join(parts) + '</sheetData></worksheet>')\n"
      "z.close()\n");
  ASSERT_EQ(r.status, 0) << r.out;
}

std::uint64_t peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<std::uint64_t>(u.ru_maxrss);
}

// A used range of A1:XFD1048576 with a cell in two corners costs those cells, not the rectangle;
// a sheet whose rows span more than the grid limit is refused by name.
TEST(WorkbookImport, SparseCornersAndTheSizeLimit) {
  TempDir dir;
  write_raw_workbook(dir / "corners.xlsx",
                     "parts.append('<row r=\"1\">' + cell('A1', 'id') + '</row>')\n"
                     "parts.append('<row r=\"2\">' + cell('A2', '7') + '</row>')\n"
                     "parts.append('<row r=\"1048576\">' + cell('XFD1048576', 'far') + '</row>')\n");
  EXPECT_LT(fs::file_size(dir / "corners.xlsx"), 4096u);
  auto tables = import_workbook_into_replica(dir / "corners.xlsx", dir / "r" / "corners.sqlite");
  ASSERT_TRUE(tables) << tables.error();
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ((*tables)[0].columns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(test::sqlite3(dir / "r" / "corners.sqlite", "SELECT id FROM Data").out, "7\n");
  FileItem item = new_forge_file_item("corners.xlsx");
  item.path = (dir / "corners.xlsx").string();
  EXPECT_EQ(source_column_names(item), (std::vector<std::string>{"id"}));
  EXPECT_LT(peak_rss_kib(), 1024u * 1024u) << "the sheet was built as a dense grid";

  // 1,300 rows reaching column XFD span 21 million cells.
  write_raw_workbook(dir / "wide.xlsx",
                     "for r in range(1, 1301): parts.append('<row r=\"%d\">' % r + cell('A%d' % r, 'a') + "
                     "cell('XFD%d' % r, 'z') + '</row>')\n");
  auto wide = import_workbook_into_replica(dir / "wide.xlsx", dir / "r" / "wide.sqlite");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(),
            "Read sheet 'Data' failed: the sheet is too large to import: its rows span 21299200 cells, more than "
            "20000000");
}

// A sheet part far over the 32 MiB that other package parts may hold is read as it inflates.
TEST(WorkbookImport, AHundredThousandRowSheetImports) {
  TempDir dir;
  write_raw_workbook(dir / "big.xlsx",
                     "parts.append('<row r=\"1\">' + ''.join(cell('%s1' % c, 'col_' + c) for c in 'ABCDEF') + "
                     "'</row>')\n"
                     "for r in range(2, 100002): parts.append('<row r=\"%d\">' % r + ''.join(cell('%s%d' % (c, r), "
                     "'value %s %d &amp; more text' % (c, r)) for c in 'ABCDEF') + '</row>')\n");
  auto size = test::python("import zipfile\nprint(zipfile.ZipFile(r'" + (dir / "big.xlsx").string() +
                           "').getinfo('xl/worksheets/sheet1.xml').file_size)\n");
  ASSERT_GT(std::stoull(size.out), 33'554'432u) << size.out;
  auto tables = import_workbook_into_replica(dir / "big.xlsx", dir / "r" / "big.sqlite");
  ASSERT_TRUE(tables) << tables.error();
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ((*tables)[0].columns, (std::vector<std::string>{"col_A", "col_B", "col_C", "col_D", "col_E", "col_F"}));
  EXPECT_EQ(test::sqlite3(dir / "r" / "big.sqlite", "SELECT count(*), max(rowid) FROM Data").out, "100000|100000\n");
  EXPECT_EQ(test::sqlite3(dir / "r" / "big.sqlite", "SELECT col_F FROM Data WHERE rowid = 100000").out,
            "value F 100001 & more text\n");
}

TEST(SourceFiles, IntakeAndNames) {
  TempDir dir;
  test::write_file(dir / "report.CSV", "a,b\n");
  test::write_file(dir / "notes.txt", "x");
  std::string header("SQLite format 3\0", 16);
  test::write_file(dir / "backup.bin", header + "rest");
  test::write_file(dir / "short.bin", header.substr(0, 15));
  // Gone between the drop and the look, or no file at all, under a name that would be taken.
  const fs::path gone = dir / "gone.csv";
  const fs::path fifo = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto in = file_items_from_paths({(dir / "report.CSV").string(), (dir / "notes.txt").string(),
                                   (dir / "backup.bin").string(), (dir / "short.bin").string(), dir.path().string(),
                                   gone.string(), fifo.string()});
  ASSERT_EQ(in.items.size(), 2u);
  EXPECT_EQ(in.items[0].name, "report.CSV");
  EXPECT_EQ(in.items[1].name, "backup.bin");
  EXPECT_EQ(in.rejected, 5u);
  std::vector<FileItem> files;
  std::optional<std::string> selected;
  EXPECT_TRUE(merge_file_items(files, selected, in.items));
  EXPECT_FALSE(merge_file_items(files, selected, file_items_from_paths({(dir / "report.CSV").string()}).items));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(selected, files[1].id);

  FileItem f;
  f.name = "x";
  f.path = "/data/sales.2024.csv";
  EXPECT_EQ(file_stem_name(f), "sales.2024");
  f.path.clear();
  f.name = "report.xlsx";
  EXPECT_EQ(file_stem_name(f), "report");
  EXPECT_EQ(default_table_name(f), "Sheet1");
  f.name = ".hidden";
  EXPECT_EQ(file_stem_name(f), ".hidden");
  f.name = "   ";
  EXPECT_EQ(file_stem_name(f), "Untitled");
  f.name = "data.sqlite3";
  EXPECT_EQ(default_table_name(f), "main");
  f.name = "doc.json";
  EXPECT_EQ(default_table_name(f), "document");
  EXPECT_EQ(source_column_names(f), (std::vector<std::string>{"value"}));
}

// Something in a file's place that is no regular file (a FIFO waits for a writer at its open) is
// refused at once: dropped with any name, or opened as a database, it never holds the job.
TEST(SourceFiles, FifoIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path plain = dir / "pipe";
  const fs::path named_db = dir / "pipe.db";
  ASSERT_EQ(::mkfifo(plain.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(named_db.c_str(), 0600), 0);
  jobs::JobRunner runner;
  auto intake = runner.start("intake", [&](jobs::JobContext&) { return file_items_from_paths({plain.string()}); });
  auto tables = runner.start("tables", [&](jobs::JobContext&) { return list_replica_tables(named_db.string()); });
  const bool returned = testsupport::wait_until([&] { return intake.finished() && tables.finished(); },
                                                std::chrono::seconds(30));
  // Whatever came of it, a writer lets a job still stuck at the open go, so the test ends.
  for (const fs::path& p : {plain, named_db})
    if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  ASSERT_TRUE(returned) << "a job waited at the open of a FIFO";
  auto in = intake.take();
  ASSERT_TRUE(in && *in);
  EXPECT_TRUE((*in)->items.empty());
  EXPECT_EQ((*in)->rejected, 1u);
  auto listed = tables.take();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(*listed) << "a FIFO opened as a database";
}

}  // namespace
}  // namespace wd::table_forge
