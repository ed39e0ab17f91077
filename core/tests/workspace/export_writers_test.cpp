// Export files read back by their peers: Python's csv and json modules and LibreOffice (XLSX and
// the Excel 2003 XML .xls); quoting and escaping rules as tables; a failed or abandoned export
// keeps the file that was there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/platform.hpp"
#include "support/flush_log.hpp"
#include "support/office_run.hpp"
#include "workspace/export_writers.hpp"

namespace ws = wd::workspace;
namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("wd_export_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

bool have(const char* program) { return wd::platform::find_program(program).has_value(); }

wd::platform::ProcessResult run(std::vector<std::string> argv, std::string stdin_data = {}) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_data = std::move(stdin_data);
  spec.timeout = std::chrono::seconds(120);
  auto r = wd::platform::run_process(spec);
  return r ? *r : wd::platform::ProcessResult{};
}

// Python's csv module reads a delimited file; the rows come back as a JSON array of arrays.
Rows python_csv(const fs::path& file, const std::string& delimiter) {
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n";
  const auto r = run({"python3", "-c", script, file.string(), delimiter});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return nlohmann::json::parse(r.out).get<Rows>();
}

// Every file's text with a column a row longer or shorter than the header: padded or cut.
const std::vector<std::string> kColumns{"id", "na,me", "say \"hi\"", "名前"};
const Rows kRows{
    {"1", "plain", "a\"b", "中文テキスト"},
    {"2", "x,y;z|w", "line\nfeed", "tab\there"},
    {"3", "", "cr\ronly", "  spaced  "},
    {"4", "=1+2", "back\\slash", "<&'>"},
    {"5"},
    {"6", "a", "b", "c", "beyond the columns"},
};
Rows expected_rows() {
  Rows out{kColumns};
  for (auto row : kRows) {
    row.resize(kColumns.size());
    out.push_back(row);
  }
  return out;
}

}  // namespace

// With libxlsxwriter unloadable an XLSX export says so by name. Run in a program of its own (this
// one again), whose loader finds a broken libxlsxwriter first.
TEST(ExportWritersNoLibrary, TheXlsxMessageNamesTheLibrary) {
  const fs::path dir = fs::temp_directory_path() / ("wd_no_xlsxwriter_" + std::to_string(::getpid()));
  if (std::getenv("WD_TEST_BROKEN_XLSXWRITER")) {
    auto written = ws::write_xlsx_rows(dir / "book.xlsx", {"a"}, {{"1"}});
    ASSERT_FALSE(written);
    std::printf("export error: %s\n", written.error().c_str());
    return;
  }
  fs::create_directories(dir);
  for (const char* name : {"libxlsxwriter.so.4", "libxlsxwriter.so.5", "libxlsxwriter.so"})
    std::ofstream(dir / name) << "not a library";
  wd::platform::ProcessSpec spec;
  spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ExportWritersNoLibrary.*"};
  spec.env = {{"LD_LIBRARY_PATH", dir.string()}, {"WD_TEST_BROKEN_XLSXWRITER", "1"}};
  spec.timeout = std::chrono::seconds(60);
  auto run = wd::platform::run_process(spec);
  fs::remove_all(dir);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("export error: xlsx: cannot create the workbook: the XLSX writer library (libxlsxwriter) "
                          "cannot be loaded"),
            std::string::npos)
      << run->out;
}

TEST(ExportWriters, DelimitedFilesReadBackByPythonCsv) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  for (const std::string delim : {",", ";", "\t", "|"}) {
    const auto file = dir / "t.csv";
    ASSERT_TRUE(ws::write_delimited(file, kColumns, kRows, delim));
    EXPECT_EQ(python_csv(file, delim), expected_rows()) << "delimiter " << delim;
    const auto text = slurp(file);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\r\n"), std::string::npos);
    EXPECT_NE(text.find(delim + "=1+2" + delim), std::string::npos) << "cells are written as read";
  }
}

TEST(ExportWriters, DelimitedQuoting) {
  struct Case {
    std::string field, delimiter, written;
  };
  const Case cases[] = {
      {"a,b", ",", "\"a,b\""},
      {"a,b", ";", "a,b"},
      {"a\"b", ",", "\"a\"\"b\""},
      {"a\nb", "\t", "\"a\nb\""},
      {"a\rb", ",", "\"a\rb\""},  // a lone CR would end the record in csv readers
      {"a::b", "::", "\"a::b\""},
      {"a:b", "::", "a:b"},
      {"", ",", ""},
      {"中,文", ",", "\"中,文\""},
  };
  for (const auto& c : cases) {
    std::string out;
    ws::append_delimited_line(out, {c.field, "z"}, 2, c.delimiter);
    EXPECT_EQ(out, c.written + c.delimiter + "z\n") << c.field << " / " << c.delimiter;
  }
}

TEST(ExportWriters, JsonLayoutAndPythonReadBack) {
  TempDir dir;
  const auto file = dir / "t.json";
  ASSERT_TRUE(ws::write_json_rows(file, {"a", "b", "a"}, {{"1", "x\f\x01/é", "3"}, {"4"}}));
  EXPECT_EQ(slurp(file),
            "[\n  {\n    \"a\": \"3\",\n    \"b\": \"x\\f\\u0001/é\"\n  },\n"
            "  {\n    \"a\": \"\",\n    \"b\": \"\"\n  }\n]");

  ASSERT_TRUE(ws::write_json_rows(file, kColumns, kRows));
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  const auto r = run({"python3", "-c",
                      "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                      "print(json.dumps([[o[k] for k in o] for o in d]))",
                      file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Rows got = nlohmann::json::parse(r.out).get<Rows>();
  got.insert(got.begin(), kColumns);
  EXPECT_EQ(got, expected_rows());
}

TEST(ExportWriters, EmptyTableWritesTheHeaderOnly) {
  TempDir dir;
  ASSERT_TRUE(ws::write_delimited(dir / "e.csv", {"a", "b"}, {}, ","));
  EXPECT_EQ(slurp(dir / "e.csv"), "a,b\n");
  ASSERT_TRUE(ws::write_json_rows(dir / "e.json", {"a"}, {}));
  EXPECT_EQ(slurp(dir / "e.json"), "[]");
  ASSERT_TRUE(ws::write_xls_xml(dir / "e.xls", {"a"}, {}));
  const auto xls = slurp(dir / "e.xls");
  EXPECT_NE(xls.find("<Table><Row><Cell><Data ss:Type=\"String\">a</Data></Cell></Row></Table>"), std::string::npos);
  EXPECT_EQ(xls.substr(xls.size() - 31), "</Table></Worksheet></Workbook>");
  ASSERT_TRUE(ws::write_xlsx_rows(dir / "e.xlsx", {"a"}, {}));
  EXPECT_GT(fs::file_size(dir / "e.xlsx"), 0u);
  EXPECT_FALSE(ws::write_delimited(dir / "n.csv", {}, {}, ","));
  EXPECT_EQ(ws::write_delimited(dir / "n.csv", {"a"}, {}, "").error(), "Delimiter cannot be empty.");
}

TEST(ExportWriters, XlsEscaping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"&'<>b", "a&quot;&amp;&apos;&lt;&gt;b"},
      {"t\tl\nc\r", "t\tl\nc&#13;"},  // a raw CR would be read back as a line feed
      {"f\fv\x0b" "e\x1b", "fve"},
      {"x\x7fy", "xy"},
      {"n\xc2\x85" "e\xc2\xa0", "ne\xc2\xa0"},  // U+0085 dropped, U+00A0 kept
      {"中文", "中文"},
      {"bad\xff", "bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::escape_xls_text(c.in), c.out) << c.in;
}

// With NULL marks each format writes NULL apart from the empty text, as peers read them: psql's
// CSV (unquoted empty against ""), JSON null against "", and a cell without data in the .xls.
// Without marks the empty cell is written as before.
TEST(ExportWriters, NullMarksWriteNullApartFromTheEmptyText) {
  TempDir dir;
  const std::vector<std::string> columns{"n", "t"};
  const std::vector<std::string> row{"", ""};
  const std::vector<char> null_then_empty{1, 0};
  struct Case {
    const char* name;
    ws::ExportFileFormat format;
    const std::vector<char>* null;
    std::string written;  // the data row as written
  };
  const Case cases[] = {
      {"csv", ws::ExportFileFormat::delimited(","), &null_then_empty, "n,t\n,\"\"\n"},
      {"csv without marks", ws::ExportFileFormat::delimited(","), nullptr, "n,t\n,\n"},
      {"tsv", ws::ExportFileFormat::delimited("\t"), &null_then_empty, "n\tt\n\t\"\"\n"},
      {"json", ws::ExportFileFormat::json(), &null_then_empty, "\"n\": null,\n    \"t\": \"\""},
      {"json without marks", ws::ExportFileFormat::json(), nullptr, "\"n\": \"\",\n    \"t\": \"\""},
      {"xls", ws::ExportFileFormat::xls(), &null_then_empty,
       "<Row><Cell/><Cell><Data ss:Type=\"String\"></Data></Cell></Row>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "n.out";
    auto w = ws::TableFileWriter::open(file, c.format, columns);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->add_row(row, c.null));
    ASSERT_TRUE((*w)->commit());
    const std::string text = slurp(file);
    if (c.format.kind == ws::ExportFileKind::Delimited) EXPECT_EQ(text, c.written);
    else EXPECT_NE(text.find(c.written), std::string::npos) << text;
  }
  // A NULL cell's text, if any, is not written.
  std::string line;
  ws::append_delimited_line(line, {"stale", "x"}, 2, ",", &null_then_empty);
  EXPECT_EQ(line, ",x\n");
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  // Python's csv and json read them back apart; its XML reader keeps CR and CR LF in the .xls.
  ASSERT_TRUE(ws::write_xls_xml(dir / "cr.xls", {"a", "b"}, {{"c\rd", "e\r\nf"}}));
  const auto r = run({"python3", "-c",
                      "import json,sys,xml.etree.ElementTree as E\n"
                      "ns='{urn:schemas-microsoft-com:office:spreadsheet}'\n"
                      "t=E.parse(sys.argv[1])\n"
                      "print(json.dumps([[d.text or '' for d in r.iter(ns+'Data')] for r in t.iter(ns+'Row')]))",
                      (dir / "cr.xls").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).get<Rows>(), (Rows{{"a", "b"}, {"c\rd", "e\r\nf"}}));
}

TEST(ExportWriters, SanitizeFileStem) {
  const std::pair<std::string, std::string> cases[] = {
      {"orders 2024.final", "orders_2024_final"},
      {"销售表", "___"},
      {"a-b_C9", "a-b_C9"},
      {"../etc/passwd", "___etc_passwd"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ws::sanitize_file_stem(in), out) << in;
}

TEST(ExportWriters, XlsStopsPastTheRowLimit) {
  TempDir dir;
  const auto file = dir / "big.xls";
  put(file, "old");
  Rows rows(ws::kXlsMaxDataRows, {"x"});
  ASSERT_TRUE(ws::write_xls_xml(file, {"c"}, rows));
  rows.push_back({"x"});
  const auto r = ws::write_xls_xml(file, {"c"}, rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many rows for .xls (65536 data rows; max 65536 including header). Use .xlsx instead.");
  EXPECT_NE(slurp(file).find("<Workbook"), std::string::npos) << "the earlier file stays whole";
}

TEST(ExportWriters, FailedOrAbandonedExportKeepsTheOldFile) {
  TempDir dir;
  const auto file = dir / "keep.json";
  put(file, "previous export");
  // A cell that is not UTF-8 cannot go into JSON: the write fails part-way.
  const auto r = ws::write_json_rows(file, {"a"}, {{"ok"}, {"bad\xff"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("JSON: ", 0), 0u) << r.error();
  EXPECT_EQ(slurp(file), "previous export");
  {
    auto w = ws::TableFileWriter::open(dir / "keep.xlsx", ws::ExportFileFormat::xlsx(), {"a"});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->add_row({"1"}));
    // dropped without commit
  }
  EXPECT_FALSE(fs::exists(dir / "keep.xlsx"));
  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) leftovers += e.path().filename() != "keep.json";
  EXPECT_EQ(leftovers, 0u) << "no temporary file stays behind";

  const auto missing = ws::write_delimited(dir / "no_such_dir" / "x.csv", {"a"}, {}, ",");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Write failed: ", 0), 0u) << missing.error();
}

// An export is on the disk when it is said to be done: its bytes flushed before its name is
// given, and its folder after, in every format.
TEST(ExportWriters, EveryFormatIsFlushedBeforeAndAfterItsRename) {
  TempDir dir;
  const std::pair<const char*, ws::ExportFileFormat> formats[] = {
      {"t.csv", ws::ExportFileFormat::delimited(",")}, {"t.json", ws::ExportFileFormat::json()},
      {"t.xlsx", ws::ExportFileFormat::xlsx()}, {"t.xls", ws::ExportFileFormat::xls()}};
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    wd::testsupport::FlushLog log;
    ASSERT_TRUE(ws::write_table_file(dir / name, format, {"a", "b"}, {{"1", "x"}, {"2", "y"}}));
    EXPECT_TRUE(log.written_to_last(dir / name));
  }
}

// One LibreOffice start turns our XLSX and .xls into CSV; Python's csv reads them back.
TEST(ExportWriters, LibreOfficeReadsXlsxAndXls) {
  if (!have("soffice") || !have("python3")) GTEST_SKIP() << "LibreOffice or python3 missing";
  TempDir dir;
  ASSERT_TRUE(ws::write_xlsx_rows(dir / "book.xlsx", kColumns, kRows));
  ASSERT_TRUE(ws::write_xls_xml(dir / "sheet.xls", kColumns, kRows));
  const auto r = wd::test::run_office(dir / "lo-profile",
                                      {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir",
                                       (dir / "lo").string(), (dir / "book.xlsx").string(), (dir / "sheet.xls").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"book.csv", "sheet.csv"}) {
    ASSERT_TRUE(fs::exists(dir / "lo" / name)) << name << "\n" << r.out << r.err;
    EXPECT_EQ(python_csv(dir / "lo" / name, ","), expected_rows()) << name;
  }
}

#include "support/user_files.hpp"

namespace {

// Every export form replaces a file the user has as they left it: its mode, owner and group, a
// link and where it leads, a name with a line break or of 255 bytes.
TEST(ExportWriters, AReplacedFileKeepsWhatTheUserSetOnIt) {
  struct Form {
    const char* name;
    ws::ExportFileFormat format;
    const char* file_name;
    const char* marker;  // in the written bytes
  };
  const Form forms[] = {
      {"csv", ws::ExportFileFormat::delimited(","), "out.csv", "zebra-42"},
      {"json", ws::ExportFileFormat::json(), "out.json", "zebra-42"},
      {"xls", ws::ExportFileFormat::xls(), "out.xls", "zebra-42"},
      {"xlsx", ws::ExportFileFormat::xlsx(), "out.xlsx", "PK"},
  };
  TempDir root;
  int n = 0;
  for (const Form& form : forms) {
    for (const auto& kind : wd::testsupport::user_file_kinds()) {
      SCOPED_TRACE(std::string(form.name) + ": " + kind.name);
      const fs::path dir = root / ("case" + std::to_string(n++));
      fs::create_directories(dir);
      const fs::path given = kind.make(dir, form.file_name);
      auto written = ws::write_table_file(given, form.format, {"name"}, {{"zebra-42"}});
      ASSERT_TRUE(written) << written.error();
      kind.check(given, [&](const std::string& got) { return got.find(form.marker) != std::string::npos; });
    }
  }
}

}  // namespace
