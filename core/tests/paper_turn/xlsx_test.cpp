/*
 * Checks xlsx handling in both directions: workbooks turned into Markdown or cell ranges, and
 * Markdown written out as workbooks. Input books come from libxlsxwriter or from
 * write_raw_workbook, which zips hand-made XML; books made by the writer under test are opened
 * again with XlsxWorkbook to see what landed in the cells. Tests that touch files make their own
 * TempDir, so they share no state and need no order among themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <xlsxwriter.h>

#include "paper_turn/pages.hpp"
#include "paper_turn/xlsx.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;
using K = pt::CellValue::Kind;

namespace {

// Fills only kind and number, which serves Float and DateTime; the other kinds keep their value in
// a field of their own and are built by hand.
pt::CellValue num(double d, K kind = K::Float) {
  pt::CellValue v;
  v.kind = kind;
  v.number = d;
  return v;
}

// A workbook package written by hand, for cell kinds the XLSX writer cannot produce.
void write_raw_workbook(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& sheets,
                        const std::string& shared, const std::string& styles) {
  // Each sheet is a pair of name and row XML. The strings are pasted in unescaped, so callers must
  // pass text that is already valid XML.
  std::string wb = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  // One target is relative to xl/ and the other is absolute, so the reader has to resolve both
  // forms. The ids rS and rT cannot collide with the numbered rId1, rId2 of the sheets.
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rS\" Type=\"http://x/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                     "<Relationship Id=\"rT\" Type=\"http://x/relationships/styles\" Target=\"/xl/styles.xml\"/>";
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"http://x/relationships/worksheet\" Target=\"worksheets/sheet" + n +
            ".xml\"/>";
    // Without row XML the part is left out, while the workbook and its relationships still name
    // it: a dangling sheet.
    if (!sheets[i].second.empty())
      entries.push_back({"xl/worksheets/sheet" + n + ".xml",
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                             sheets[i].second + "</sheetData></worksheet>"});
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  entries.push_back({"xl/workbook.xml", wb});
  entries.push_back({"xl/_rels/workbook.xml.rels", rels});
  entries.push_back({"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"});
  entries.push_back({"xl/styles.xml", "<styleSheet>" + styles + "</styleSheet>"});
  write_zip(path, entries);
}

}  // namespace

TEST(CellText, ValueTable) {
  pt::CellValue boolean;
  boolean.kind = K::Bool;
  boolean.boolean = true;
  pt::CellValue na;
  na.kind = K::Error;
  na.error = pt::CellErrorKind::NA;
  pt::CellValue integer;
  integer.kind = K::Int;
  integer.integer = -42;
  // Numbers print without an exponent: 1e20 gets all its 21 digits and 1e-7 its seven places,
  // while 1e-20 drops to 0. A DateTime prints its serial day number, not a calendar date.
  const std::pair<pt::CellValue, std::string> cases[] = {
      {num(3.0), "3"},
      {num(2.5), "2.5"},
      {num(1e20), "100000000000000000000"},
      {num(1e-20), "0"},
      {num(-0.0), "0"},
      {num(0.9999999999999999), "0"},
      {num(-2.75), "-2.75"},
      {num(0.1), "0.1"},
      {num(1e-7), "0.0000001"},
      {num(std::nan("")), "NaN"},
      {num(-std::numeric_limits<double>::infinity()), "-inf"},
      {num(45292.5, K::DateTime), "45292.5"},
      {num(45292, K::DateTime), "45292"},
      {boolean, "true"},
      {na, "#NA"},
      {integer, "-42"},
      {pt::CellValue{}, ""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(pt::cell_text(value), want) << want;
}

TEST(XlsxReader, WorkbookFromTheXlsxWriter) {
  TempDir dir;
  const auto path = dir / "book.xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_format* date = workbook_add_format(wb);
  // The number format is what marks the cell as a date; the stored value stays the plain number
  // 45292.5.
  format_set_num_format(date, "yyyy-mm-dd hh:mm");
  lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
  worksheet_write_string(data, 0, 0, "Name", nullptr);
  worksheet_write_string(data, 0, 1, "Age", nullptr);
  worksheet_write_string(data, 1, 0, "Ann", nullptr);
  worksheet_write_number(data, 1, 1, 31, nullptr);
  lxw_worksheet* one = workbook_add_worksheet(wb, "One");
  // Rows and columns count from 0 here, so the first used cell is B3. The unused rows and column
  // before it must not show up in the table.
  worksheet_write_string(one, 2, 1, "a|b", nullptr);
  worksheet_write_string(one, 2, 2, "two\nlines", nullptr);
  worksheet_write_number(one, 2, 3, 45292.5, date);
  worksheet_write_boolean(one, 2, 4, 0, nullptr);
  // The last argument is the result stored beside the formula, which is where the 2 in the
  // Markdown comes from.
  worksheet_write_formula_num(one, 2, 5, "=1+1", nullptr, 2);
  workbook_add_worksheet(wb, "Empty");
  // Closing writes the file and frees the workbook with its sheets and formats, so none of those
  // pointers may be used afterwards.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  auto md = pt::read_xlsx_as_markdown(path);
  ASSERT_TRUE(md) << md.error().text;
  // The first row of Data becomes the table header, but the single row of One stays a data row
  // under made-up names Col1 to Col5. A pipe is escaped and a line break becomes a space, since
  // either would break the table row.
  EXPECT_EQ(*md,
            "## Data\n\n| Name | Age |\n| --- | --- |\n| Ann | 31 |\n\n\n"
            "## One\n\n| Col1 | Col2 | Col3 | Col4 | Col5 |\n| --- | --- | --- | --- | --- |\n"
            "| a\\|b | two lines | 45292.5 | false | 2 |\n\n\n"
            "## Empty\n\n");
}

TEST(XlsxReader, HandWrittenCellKinds) {
  TempDir dir;
  const auto path = dir / "raw.xlsx";
  // Cells refer to these by position from 0. Entry 1 joins its two runs to "rich" and leaves out
  // the phonetic text in rPh; entry 2 holds a tab in its escaped form.
  const std::string shared = "<si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si>"
                             "<si><t>tab_x0009_in</t></si>";
  // A cell's s attribute is an index into cellXfs: s=1 leads to built-in format 14, a date, and
  // s=2 to custom format 164. The "d" in [Red] must not make the latter pass for a date.
  const std::string styles = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"[Red]0.00\"/></numFmts>"
                             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>";
  // The used area is C3 to E6. Row 5 is absent and must come out as a blank row; F6 has a formula
  // but no stored value and must not add a fourth column.
  const std::string sheet =
      "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c><c r=\"D3\" t=\"s\"><v>1</v></c><c r=\"E3\" t=\"inlineStr\"><is><t>in</t></is></c></row>"
      "<row r=\"4\"><c r=\"C4\" t=\"e\"><v>#DIV/0!</v></c><c r=\"D4\" s=\"1\"><v>45292</v></c><c r=\"E4\" s=\"2\"><v>1.50</v></c></row>"
      "<row r=\"6\"><c r=\"D6\" t=\"str\"><f>A1</f><v>calc</v></c><c r=\"E6\" t=\"s\"><v>2</v></c><c r=\"F6\"><f>X</f></c></row>";
  write_raw_workbook(path, {{"Missing", ""}, {"Raw", sheet}}, shared, styles);

  auto wb = pt::XlsxWorkbook::open(path);
  ASSERT_TRUE(wb);
  // The sheet without a part still takes index 0, so Raw is index 1.
  auto range = wb->sheet_range(1);
  ASSERT_TRUE(range);
  // Positions count from 0, so C3 is row 2, column 2. The arguments of at() are relative to that
  // corner: at(1, 1) is D4 and at(1, 2) is E4.
  EXPECT_EQ(range->first_row, 2u);
  EXPECT_EQ(range->first_col, 2u);
  EXPECT_EQ(range->at(1, 1).kind, K::DateTime);
  EXPECT_EQ(range->at(1, 2).kind, K::Float);

  auto md = pt::read_xlsx_as_markdown(path);
  ASSERT_TRUE(md) << md.error().text;
  // The first sheet has no part: it vanishes, and the second still opens with a blank line.
  EXPECT_EQ(*md, "\n\n## Raw\n\n| plain | rich | in |\n| --- | --- | --- |\n| #Div0 | 45292 | 1.5 |\n|  |  |  |\n"
                 "|  | calc | tab\tin |\n");
}

TEST(XlsxReader, NotAWorkbook) {
  TempDir dir;
  write_file(dir / "x.xlsx", "plain text");
  write_zip(dir / "y.xlsx", {{"word/document.xml", "<w/>"}});
  // One file is no zip at all, the other is a zip without a workbook in it; both must give the
  // same message.
  for (const char* name : {"x.xlsx", "y.xlsx"}) {
    auto md = pt::read_xlsx_as_markdown(dir / name);
    ASSERT_FALSE(md);
    EXPECT_EQ(md.error().text, "Cannot detect file format");
  }
}

TEST(XlsxWriter, TablesBecomeSheets) {
  TempDir dir;
  const auto path = dir / "t.xlsx";
  // Once there is a table, headings and paragraphs are dropped. The lone "| x |" counts as a table
  // though it has no separator row.
  ASSERT_TRUE(pt::write_xlsx_from_markdown("# Head\n\nlost paragraph\n\n| a | b |\n|---|---|\n| 1 | 2 | 3 |\n\ntext\n\n| x |\n",
                                           path));
  auto wb = pt::XlsxWorkbook::open(path);
  ASSERT_TRUE(wb);
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"Sheet1", "Sheet2"}));
  auto s1 = wb->sheet_range(0);
  ASSERT_TRUE(s1);
  // The data row has three cells and the header two, so the header is filled up with an empty one.
  EXPECT_EQ(pt::sheet_rows(*s1), (std::vector<std::vector<std::string>>{{"a", "b", ""}, {"1", "2", "3"}}));
  EXPECT_EQ(s1->at(1, 0).kind, K::String);  // numbers stay text
  auto s2 = wb->sheet_range(1);
  ASSERT_TRUE(s2);
  EXPECT_EQ(pt::sheet_rows(*s2), (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(XlsxWriter, TextWithoutTableGoesDownColumnA) {
  TempDir dir;
  // The heading loses its marks and the blank line makes no row.
  ASSERT_TRUE(pt::write_xlsx_from_markdown("## Heading\nfirst\n\nsecond", dir / "p.xlsx"));
  auto wb = pt::XlsxWorkbook::open(dir / "p.xlsx");
  ASSERT_TRUE(wb);
  EXPECT_EQ(wb->sheet_names(), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(pt::sheet_rows(*wb->sheet_range(0)), (std::vector<std::vector<std::string>>{{"Heading"}, {"first"}, {"second"}}));

  ASSERT_TRUE(pt::write_xlsx_from_markdown("", dir / "e.xlsx"));
  auto empty = pt::XlsxWorkbook::open(dir / "e.xlsx");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sheet_names(), std::vector<std::string>{"Sheet1"});
}

TEST(XlsxWriter, OverlongCellFailsWithoutFile) {
  TempDir dir;
  const auto path = dir / "long.xlsx";
  // A cell holds at most 32767 characters, so this is one too many. The missing file must be
  // checked before the last call, which writes to the same path.
  auto st = pt::write_xlsx_from_markdown("| " + std::string(32768, 'x') + " |", path);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(pt::write_xlsx_from_markdown("| " + std::string(32767, 'x') + " |", path));
}

// A tiny workbook whose two cells span the whole sheet: only the used cells are held, the viewer
// shows its first grid, and the conversion refuses the rectangle instead of running out of memory.
TEST(XlsxReader, CornerCellsStaySparse) {
  TempDir dir;
  const auto path = dir / "corners.xlsx";
  // XFD is column 24*676 + 6*26 + 4 = 16384, so the second cell is the last one a sheet can have.
  write_raw_workbook(path,
                     {{"Wide", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>first</t></is></c></row>"
                               "<row r=\"1048576\"><c r=\"XFD1048576\"><v>7</v></c></row>"}},
                     "", "");
  // The file is tiny, so its size gives no hint of the 16384 * 1048576 = 17179869184 places the
  // range spans.
  EXPECT_LT(fs::file_size(path), 2000u);
  auto wb = pt::XlsxWorkbook::open(path);
  ASSERT_TRUE(wb);
  auto range = wb->sheet_range(0);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->width, 16384u);
  EXPECT_EQ(range->height, 1048576u);
  EXPECT_EQ(range->cells.size(), 2u);
  EXPECT_EQ(range->at(0, 0).text, "first");
  EXPECT_EQ(range->at(1048575, 16383).number, 7.0);
  // A place inside the range that holds no cell reads as Empty.
  EXPECT_EQ(range->at(5, 5).kind, K::Empty);
  // The limits of 2 rows and 3 columns keep this small; without them a string would be made for
  // every place in the rectangle.
  EXPECT_EQ(pt::sheet_rows(*range, 2, 3), (std::vector<std::vector<std::string>>{{"first", "", ""}, {"", "", ""}}));

  auto md = pt::read_xlsx_as_markdown(path);
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().text,
            "the sheet \"Wide\" is too large to convert: 16384 columns by 1048576 rows, more than 50000000 cells");

  auto view = pt::load_xlsx_view(path);
  ASSERT_TRUE(view) << view.error().text;
  ASSERT_EQ(view->pages.size(), 1u);
}

TEST(XlsxReader, LaterCellAtTheSamePlaceWins) {
  TempDir dir;
  // B2 comes before A2 and then again, so both the order of columns and the repeated place are
  // tested: A2 gives 2, and B2 gives 3, not 1.
  write_raw_workbook(dir / "dup.xlsx",
                     {{"S", "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>3</v></c></row>"}},
                     "", "");
  auto md = pt::read_xlsx_as_markdown(dir / "dup.xlsx");
  ASSERT_TRUE(md) << md.error().text;
  EXPECT_EQ(*md, "## S\n\n| Col1 | Col2 |\n| --- | --- |\n| 2 | 3 |\n");
}
