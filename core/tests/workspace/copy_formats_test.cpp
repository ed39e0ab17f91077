#include <gtest/gtest.h>

#include "workspace/projection.hpp"
#include "workspace/worksheet.hpp"

namespace wd::workspace {
namespace {

const std::vector<std::string> kColumns = {"id", "name", "note"};
const Rows kRows = {
    {"1", "alpha", "plain"},
    {"2", "a\"b", "tab\there"},
    {"3", "line\nbreak"},  // short row: "note" is missing
};

TEST(CopyFormats, ExcelQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a\"b", "\"a\"\"b\""},
      {"x\ty", "\"x\ty\""},
      {"x\ny", "\"x\ny\""},
      {"x\ry", "\"x\ry\""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(excel_cell_text(in), out) << in;
}

TEST(CopyFormats, Tsv) {
  const RowsSource cells(kRows);
  struct Case {
    const char* name;
    CellRange range;
    std::string text;
  };
  const Case cases[] = {
      {"one cell", {0, 0, 1, 1}, "name\r\nalpha"},
      {"quoted cells, missing cell empty", {1, 2, 1, 2},
       "name\tnote\r\n\"a\"\"b\"\t\"tab\there\"\r\n\"line\nbreak\"\t"},
      {"columns beyond the data are clamped", {0, 0, 2, 9}, "note\r\nplain"},
      {"rows beyond the data: header alone", {5, 9, 0, 1}, "id\tname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection_to_tsv(kColumns, cells, c.range), c.text);
  }
}

TEST(CopyFormats, Json) {
  const RowsSource cells(kRows);
  EXPECT_EQ(selection_to_json(kColumns, cells, {2, 2, 1, 2}, false),
            "[\n  {\n    \"name\": \"line\\nbreak\",\n    \"note\": \"\"\n  }\n]");
  EXPECT_EQ(selection_to_json(kColumns, cells, {0, 0, 2, 2}, true),
            "[\n  {\n    \"id\": \"1\",\n    \"name\": \"alpha\",\n    \"note\": \"plain\"\n  }\n]");
  EXPECT_EQ(selection_to_json(kColumns, cells, {7, 9, 0, 0}, true), "[]");
  // A repeated name keeps its first position and the later value.
  const std::vector<std::string> dup = {"k", "v", "k"};
  const Rows dup_rows = {{"first", "x", "last"}};
  EXPECT_EQ(selection_to_json(dup, RowsSource(dup_rows), {0, 0, 0, 2}, false),
            "[\n  {\n    \"k\": \"last\",\n    \"v\": \"x\"\n  }\n]");
  // Text that is not UTF-8 cannot be written as JSON: the copy is "[]".
  const Rows bad = {{"\xff\xfe"}};
  const std::vector<std::string> one = {"x"};
  EXPECT_EQ(selection_to_json(one, RowsSource(bad), {0, 0, 0, 0}, true), "[]");
}

// A grid that marks NULL copies it apart from the empty text: a NULL is an empty field and the
// empty text "" in the tab-separated form, as the CSV export writes them, and null in JSON. A
// source that cannot tell copies both as before.
TEST(CopyFormats, NullApartFromTheEmptyText) {
  const std::vector<std::string> cols = {"k", "a", "b"};
  const Rows rows = {{"1", "", ""}, {"2", "x", ""}};
  const std::vector<std::vector<char>> null = {{0, 1, 0}, {}};
  const ProjectedRowsSource marked(rows, {0, 1, 2}, &null);
  EXPECT_EQ(selection_to_tsv(cols, marked, {0, 1, 0, 2}), "k\ta\tb\r\n1\t\t\"\"\r\n2\tx\t\"\"");
  EXPECT_EQ(selection_to_json(cols, marked, {0, 0, 1, 2}, false),
            "[\n  {\n    \"a\": null,\n    \"b\": \"\"\n  }\n]");
  // Through a projection the marks follow the shown column to its source position.
  const ProjectedRowsSource swapped(rows, {2, 1}, &null);
  EXPECT_EQ(selection_to_tsv(std::vector<std::string>{"b", "a"}, swapped, {0, 0, 0, 1}), "b\ta\r\n\"\"\t");
  const std::vector<std::vector<char>> none;
  const ProjectedRowsSource unmarked(rows, {0, 1, 2}, &none);
  EXPECT_EQ(selection_to_tsv(cols, unmarked, {0, 0, 0, 2}), "k\ta\tb\r\n1\t\t");
  EXPECT_EQ(selection_to_tsv(cols, RowsSource(rows), {0, 0, 0, 2}), "k\ta\tb\r\n1\t\t");
}

TEST(CopyFormats, Lines) {
  const std::vector<std::string> cols = {"name", "a", "b"};
  const Rows rows = {{"x", "1", "2"}, {"y", "3"}};
  const RowsSource cells(rows);
  struct Case {
    const char* name;
    CellRange range;
    std::string text;
  };
  const Case cases[] = {
      {"one column, rows", {0, 1, 0, 0}, "name: \nx\ny"},
      {"one row, columns", {0, 0, 1, 2}, "a: 1\nb: 2"},
      {"short row", {1, 1, 1, 2}, "a: 3\nb: "},
      {"column beyond the list is ?", {0, 0, 2, 3}, "b: 2\n?: "},
      {"rows clamped", {1, 5, 0, 0}, "name: \ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection_to_lines(cols, cells, c.range), c.text);
  }
}

TEST(CopyFormats, LinesOfferedForStripsOnly) {
  const std::pair<CellRange, bool> cases[] = {
      {{0, 0, 0, 0}, false}, {{0, 0, 0, 2}, true}, {{0, 2, 1, 1}, true}, {{0, 1, 0, 1}, false}};
  for (const auto& [range, offered] : cases)
    EXPECT_EQ(copy_as_lines_offered(range), offered)
        << range.first_row << range.last_row << range.first_col << range.last_col;
}

}  // namespace
}  // namespace wd::workspace
