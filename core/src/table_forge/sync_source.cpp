/*
 * Turns a delimited, JSON or workbook file into headers plus rows, and pairs those headers with a
 * table's columns. `read_sync_source` picks the reader by format; each one fills a `SyncRows`, a
 * single text buffer with cell ends, and marks NULL cells apart from empty text.
 * `auto_map_columns` proposes a header for each column, and `apply_sync_mapping` then turns the
 * chosen headers into cell positions without rearranging the rows. The mapping must use header
 * names exactly as the reader returned them.
 */
#include "table_forge/sync_source.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unordered_map>

#include <pugixml.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "paper_turn/package.hpp"
#include "paper_turn/xlsx.hpp"
#include "table_forge/import.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;

namespace {


Result<std::string> read_text_file(const fs::path& path) {
  // A function, so that `errno` is read at the moment of the failure and not before.
  auto error = [] { return fail("Read file failed: " + std::error_code(errno, std::generic_category()).message()); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return error();
  std::string text;
  std::error_code ec;
  // Only saves regrowing the string; a pipe has no size to ask for and skips it.
  if (fs::is_regular_file(path, ec)) text.reserve(static_cast<std::size_t>(fs::file_size(path, ec)));
  // Chunks until the end: a pipe or a file that grows is read whole as well.
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
  // Reaching the end also sets the stream's fail bit, so only `bad` marks a real read error.
  if (in.bad()) return error();
  if (!utf8_valid(text)) return fail("Read file failed: stream did not contain valid UTF-8");
  return text;
}

// The first whole character, not the first byte: a three-byte arrow followed by `x` gives the
// three bytes. The result is a view into `s`.
std::string_view first_scalar(std::string_view s) {
  if (s.empty()) return s;
  std::size_t pos = 0;
  utf8_next(s, pos);
  return s.substr(0, pos);
}

// ---- OpenDocument spreadsheets ----

// The text of a cell's paragraphs: spaces, tabs and line breaks of the markup included,
// paragraphs joined by a line feed.
void paragraph_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
      continue;
    }
    std::string_view name = child.name();
    if (name == "text:s") {
      // A missing count means one space. The clamp bounds what one attribute can add: 0 gives 1
      // space, 5000 gives 1024.
      int c = child.attribute("text:c").as_int(1);
      out.append(static_cast<std::size_t>(std::clamp(c, 1, 1024)), ' ');
    } else if (name == "text:tab") {
      out += '\t';
    } else if (name == "text:line-break") {
      out += '\n';
    } else if (name == "office:annotation") {
      // comments are not cell content
    } else {
      // Other elements, such as spans and links, only wrap text, so their content is collected in
      // place.
      paragraph_text(child, out);
    }
  }
}

// Typed cells take the stored value from the attribute, not the paragraph shown on the sheet, so
// currency signs and digit grouping do not get into the data.
std::string ods_cell_text(const pugi::xml_node& cell) {
  std::string_view type = cell.attribute("office:value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    std::string_view v = cell.attribute("office:value").value();
    double x = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    // The whole attribute must be a number; with leftovers such as `12x` the text is kept
    // unchanged instead of being cut to 12.
    if (ec == std::errc() && end == v.data() + v.size()) {
      paper_turn::CellValue value;
      value.kind = paper_turn::CellValue::Kind::Float;
      value.number = x;
      return table_forge::cell_text(value);
    }
    return std::string(v);
  }
  if (type == "date") {
    std::string v = cell.attribute("office:date-value").value();
    // The `T` between day and time of day becomes a space; a value without a time has none and
    // stays as it is.
    std::replace(v.begin(), v.end(), 'T', ' ');
    return v;
  }
  if (type == "time") return cell.attribute("office:time-value").value();
  if (type == "boolean") {
    std::string_view v = cell.attribute("office:boolean-value").value();
    // Anything but `true` or `1` reads as false, a missing attribute included.
    return v == "true" || v == "1" ? "true" : "false";
  }
  std::string out;
  // A flag rather than a test for empty output, so an empty first paragraph still gives its line
  // feed.
  bool first = true;
  for (pugi::xml_node p : cell.children("text:p")) {
    if (!first) out += '\n';
    first = false;
    paragraph_text(p, out);
  }
  return out;
}

// Repeat counts come from the file, where one short element can claim millions of cells; these
// limits bound the grid built from them.
constexpr std::size_t kMaxOdsRows = 1'048'576;
constexpr std::size_t kMaxOdsColumns = 16'384;

// Builds the grid from rows and cells that carry repeat counts. Empty ones are only counted and
// become real when content follows, so the long empty tail of a sheet costs no memory.
struct OdsGridBuilder {
  Grid grid;
  std::size_t pending_rows = 0;  // empty rows seen since the last row with content
  bool full = false;

  // For `A`, three empty cells and `B`, the empties are counted first; at `B` the row grows to 4
  // cells and `B` becomes the fifth. Empties after `B` are never added.
  void add_row(const pugi::xml_node& row) {
    std::vector<std::string> cells;
    std::size_t pending_cells = 0;
    for (pugi::xml_node cell : row.children()) {
      std::string_view name = cell.name();
      if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
      // A count of 0 is taken as 1, so a cell that is present always holds a place.
      std::size_t repeat = std::max<std::size_t>(1, cell.attribute("table:number-columns-repeated").as_uint(1));
      std::string text = ods_cell_text(cell);
      if (text.empty()) {
        pending_cells += repeat;
        continue;
      }
      // With `>=` at least one place is left for the cell itself, so the subtraction below cannot
      // wrap and `repeat` stays at least 1.
      if (cells.size() + pending_cells >= kMaxOdsColumns) break;
      cells.resize(cells.size() + pending_cells);
      pending_cells = 0;
      repeat = std::min(repeat, kMaxOdsColumns - cells.size());
      for (std::size_t k = 0; k < repeat; ++k) cells.push_back(text);
    }
    std::size_t repeat = std::max<std::size_t>(1, row.attribute("table:number-rows-repeated").as_uint(1));
    if (cells.empty()) {
      pending_rows += repeat;
      return;
    }
    // Same rule for rows: the row must fit after the empty ones before it. If not, `full` ends the
    // walk, and the rows so far are kept.
    if (grid.size() + pending_rows >= kMaxOdsRows) {
      full = true;
      return;
    }
    grid.resize(grid.size() + pending_rows);
    pending_rows = 0;
    repeat = std::min(repeat, kMaxOdsRows - grid.size());
    for (std::size_t k = 0; k < repeat; ++k) grid.push_back(cells);
  }

  // Groups and header sections can nest, so they are entered in document order and their rows land
  // in one flat grid. `full` is tested before each child, which also ends the outer levels after
  // an inner one stops.
  void walk(const pugi::xml_node& node) {
    for (pugi::xml_node child : node.children()) {
      if (full) return;
      std::string_view name = child.name();
      if (name == "table:table-row") {
        add_row(child);
      } else if (name == "table:table-row-group" || name == "table:table-header-rows" || name == "table:table-rows") {
        walk(child);
      }
    }
  }
};

Result<Grid> read_ods_first_sheet(const fs::path& path) {
  auto zip = paper_turn::ZipReader::open(path);
  if (!zip) return fail("Open Excel failed: " + zip.error().text);
  auto content = zip->part("content.xml");
  if (!content) return fail("Open Excel failed: the package has no readable content.xml");
  pugi::xml_document doc;
  // By default pugixml drops text nodes of blanks only; without the extra flag a single space
  // between two spans would vanish and join their words.
  auto parsed = doc.load_buffer(content->data(), content->size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed) return fail(std::string("Open Excel failed: ") + parsed.description());
  // In pugixml a child of a missing node is again an empty node, so one test on `table` covers
  // every missing level.
  pugi::xml_node sheet = doc.child("office:document-content").child("office:body").child("office:spreadsheet");
  pugi::xml_node table = sheet.child("table:table");
  if (!table) return fail("Excel workbook has no sheets.");
  OdsGridBuilder builder;
  builder.walk(table);
  // Rows end at their last filled cell, so they differ in length; all are padded to the widest, 2
  // and 5 cells to 5 each.
  std::size_t width = 0;
  for (const auto& row : builder.grid) width = std::max(width, row.size());
  for (auto& row : builder.grid) row.resize(width);
  // A member is not moved implicitly on return; without the move the whole grid would be copied.
  return std::move(builder.grid);
}

// The file's extension decides the reader, not the chosen format: both workbook formats arrive
// here, and an .ods file is read too. Only the first sheet is used.
Result<SyncSource> read_workbook_source(const fs::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  Grid grid;
  if (ext == ".ods") {
    auto g = read_ods_first_sheet(path);
    if (!g) return fail(g.error());
    grid = std::move(*g);
  } else if (ext == ".xlsb") {
    return fail(
        "Open Excel failed: binary .xlsb workbooks cannot be read; save the workbook as .xlsx, .xls or .ods first.");
  } else if (ext == ".xls" || ext == ".xlsx" || ext == ".xlsm" || ext == ".xltx" || ext == ".xltm" ||
             ext == ".xlam") {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("Open Excel failed: the file does not exist or is not a file");
    auto book = Workbook::open(path);
    if (!book) return fail("Open Excel failed: " + book.error());
    if (book->sheet_names().empty()) return fail("Excel workbook has no sheets.");
    auto g = book->sheet_grid(0);
    if (!g) return fail("Read sheet failed: " + g.error());
    grid = std::move(*g);
  } else {
    return fail("Open Excel failed: unsupported workbook type \"" + path.extension().string() +
                "\" (xls, xlsx, xlsm or ods)");
  }
  // The table may start anywhere in the grid; the count of rows left out below it travels on so
  // the import can tell the user.
  auto table = detect_table_grid(grid);
  if (!table) return fail("Excel sheet has no table.");
  SyncSource out;
  // Mappings have to match these normalized names, not the raw header cells.
  out.headers = normalize_header_names(table->headers);
  out.left_out = table->left_out;
  out.end = table->end;
  // A workbook keeps no empty text cell: an empty cell is NULL where the column takes NULL.
  for (const auto& row : table->rows) {
    for (const std::string& v : row) {
      if (v.empty()) out.rows.add_null_cell();
      else out.rows.add_cell(v);
    }
    out.rows.end_row();
  }
  return out;
}

}  // namespace

std::vector<std::string> sync_source_extensions(SyncSourceFormat format) {
  switch (format) {
    case SyncSourceFormat::CsvComma:
    case SyncSourceFormat::CsvSemicolon:
    case SyncSourceFormat::Custom: return {"csv", "txt"};
    case SyncSourceFormat::Tsv: return {"tsv", "txt"};
    case SyncSourceFormat::Pipe: return {"txt", "csv"};
    case SyncSourceFormat::Json: return {"json"};
    case SyncSourceFormat::Xlsx: return {"xlsx"};
    case SyncSourceFormat::Xls: return {"xls"};
  }
  return {};
}

// Measures first and then appends, so the buffers are reserved once for all rows.
SyncRows::SyncRows(const std::vector<std::vector<std::string>>& rows) {
  std::size_t cells = 0, bytes = 0;
  for (const auto& row : rows) {
    cells += row.size();
    for (const auto& v : row) bytes += v.size();
  }
  reserve(rows.size(), cells, bytes);
  for (const auto& row : rows) push_back(row);
}

// A plain string cannot say NULL, so an empty one is stored as empty text here; callers that need
// NULL add cells one by one.
void SyncRows::push_back(const std::vector<std::string>& row) {
  for (const auto& v : row) add_cell(v);
  end_row();
}

// Makes the open row exactly `count` cells long, cutting or padding at its end. Cells of closed
// rows are not touched.
void SyncRows::fit_open_row(std::size_t count) {
  const std::size_t open = open_cells();
  if (open > count) {
    // With 5 open cells and a count of 3, two cell ends go and the text is cut back to the end of
    // the third cell, so the next cell starts right behind it.
    cell_end_.resize(cell_end_.size() - (open - count));
    text_.resize(cell_end_.empty() ? 0 : cell_end_.back());
    // The flag list can be shorter than the cell list, so it is only ever cut. A flag left behind
    // would mark a later cell as NULL.
    if (null_.size() > cell_end_.size()) null_.resize(cell_end_.size());
  }
  // A cell whose end equals the current text size has no length, so padding adds empty cells
  // without adding text.
  for (std::size_t i = open; i < count; ++i) cell_end_.push_back(text_.size());
}

void SyncRows::drop_open_row() { fit_open_row(0); }

Result<SyncSource> parse_sync_delimited(std::string_view text, std::string_view delimiter) {
  // The one delimited-text reader of the imports: quotes open only at a field's start, a record
  // ends at a line end outside quotes, a short record is padded and an open quote at the end is
  // refused. Cells go straight into one buffer.
  SyncSource out;
  SyncRows& rows = out.rows;
  bool reserved = false;
  // The callback needs the parser it is handed to, which does not exist yet; the pointer is set
  // after construction and before `feed`, the first call that can produce a record.
  const DelimitedParser* self = nullptr;
  DelimitedParser parser(delimiter, [&](std::vector<std::string>& record, std::size_t) {
    if (!reserved) {
      // One record per line end at most; the cells follow from the header's width.
      const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
      // Done at the first record, when the width is known: 3 line ends and 5 fields reserve 4 rows
      // and 20 cells. Line feeds inside quotes only make the estimate larger.
      rows.reserve(lines, lines * record.size(), text.size());
      reserved = true;
    }
    // An unquoted empty field is NULL, "" the empty text, as psql's CSV writes them.
    const std::vector<char>& quoted = self->record_quoted();
    // The record `x,,""` gives x, NULL and empty text. A field past the end of `quoted` counts as
    // unquoted.
    for (std::size_t k = 0; k < record.size(); ++k) {
      if (record[k].empty() && !(k < quoted.size() && quoted[k])) rows.add_null_cell();
      else rows.add_cell(record[k]);
    }
    rows.end_row();
    return true;
  });
  self = &parser;
  parser.feed(text, true);
  auto headers = parser.finish();
  // Without headers the text had no record at all, which gets its own message; other errors keep
  // the parser's text.
  if (!headers) {
    if (!parser.has_headers()) return fail("File has no rows.");
    return fail(headers.error());
  }
  out.headers = std::move(*headers);
  return out;
}

// Passes over the array twice: first to gather the keys of all objects, then to write rows of that
// full width, because a later object may bring a new key.
Result<SyncSource> parse_sync_json(std::string_view text) {
  auto parsed = json::parse_strict(text, 512);
  if (!parsed) return fail("Parse JSON failed: " + parsed.error());
  const json::Json& root = *parsed;
  if (!root.is_array()) return fail("JSON root must be an array of objects.");
  SyncSource out;
  // An empty array succeeds with no headers and no rows, while an array without any object key is
  // refused below.
  if (root.empty()) return out;
  std::vector<std::string>& headers = out.headers;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& element : root) {
    if (!element.is_object()) continue;
    for (auto it = element.begin(); it != element.end(); ++it)
      if (index.emplace(it.key(), headers.size()).second) headers.push_back(it.key());
  }
  if (headers.empty()) return fail("JSON array has no object keys.");
  std::vector<std::string> row;
  std::vector<char> null;
  for (const auto& element : root) {
    // Resets the reused row. An element that is no object leaves it so and still makes a row of
    // empty texts, keeping one row per array element.
    row.assign(headers.size(), std::string());
    null.assign(headers.size(), 0);
    if (element.is_object()) {
      for (auto it = element.begin(); it != element.end(); ++it) {
        const json::Json& v = it.value();
        // Cannot miss: the first pass entered every key of every object.
        const std::size_t k = index.at(it.key());
        std::string& cell = row[k];
        null[k] = v.is_null();
        if (v.is_null()) cell.clear();
        else if (v.is_string()) cell = v.get<std::string>();
        else cell = json::to_compact(v);
      }
    }
    // A null member is NULL; a member the object lacks is the empty text.
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (null[k]) out.rows.add_null_cell();
      else out.rows.add_cell(row[k]);
    }
    out.rows.end_row();
  }
  return out;
}

// JSON and workbook formats return from inside the switch; the others only set a delimiter and
// share the reading below.
Result<SyncSource> read_sync_source(const fs::path& path, SyncSourceFormat format, std::string_view custom_delimiter) {
  std::string_view delimiter;
  switch (format) {
    case SyncSourceFormat::CsvComma: delimiter = ","; break;
    case SyncSourceFormat::CsvSemicolon: delimiter = ";"; break;
    case SyncSourceFormat::Tsv: delimiter = "\t"; break;
    case SyncSourceFormat::Pipe: delimiter = "|"; break;
    case SyncSourceFormat::Custom:
      if (custom_delimiter.empty()) return fail("Enter a custom delimiter character.");
      // Only the first character counts, so `;;` separates like `;`.
      delimiter = first_scalar(custom_delimiter);
      break;
    case SyncSourceFormat::Json: {
      auto text = read_text_file(path);
      if (!text) return fail(text.error());
      return parse_sync_json(*text);
    }
    case SyncSourceFormat::Xlsx:
    case SyncSourceFormat::Xls: return read_workbook_source(path);
  }
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  // A leading byte-order mark is no part of the first header, as in an import as a database.
  std::string_view body = *text;
  // `substr` shortens itself at the end of the text, so a file of fewer than three bytes is fine
  // here.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return parse_sync_delimited(body, delimiter);
}

// Gives one entry per column, in column order, and an empty one where nothing matches. Case is
// ignored for ASCII letters only.
std::vector<std::string> auto_map_columns(const std::vector<std::string>& columns,
                                          const std::vector<std::string>& headers) {
  std::vector<std::string> lower_headers;
  lower_headers.reserve(headers.size());
  for (const auto& h : headers) lower_headers.push_back(ascii_lower(h));
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    const std::string col = ascii_lower(column);
    std::string pick;
    bool found = false;
    for (std::size_t i = 0; i < headers.size() && !found; ++i)
      if (lower_headers[i] == col) {
        // Takes the header's own spelling, since `apply_sync_mapping` compares exactly. The first
        // of several matching headers wins.
        pick = headers[i];
        found = true;
      }
    out.push_back(std::move(pick));
  }
  return out;
}

// For headers a, b, c and columns x, y, z mapped to c, nothing and a, the result has columns x, z
// and positions 2, 0. `columns` and `positions` stay parallel; an unmapped column is in neither.
Result<MappedRows> apply_sync_mapping(const std::vector<std::string>& headers, SyncRows rows,
                                      const std::vector<std::string>& columns,
                                      const std::vector<std::string>& mapping) {
  MappedRows out;
  std::vector<std::size_t> positions;
  // Stops at the shorter list, so columns without a mapping entry count as unmapped.
  for (std::size_t c = 0; c < columns.size() && c < mapping.size(); ++c) {
    const std::string& entry = mapping[c];
    if (entry.empty()) continue;
    auto it = std::find(headers.begin(), headers.end(), entry);
    if (it == headers.end()) return fail("Mapped source column `" + entry + "` was not found.");
    out.columns.push_back(columns[c]);
    positions.push_back(static_cast<std::size_t>(it - headers.begin()));
  }
  if (out.columns.empty()) return fail("Map at least one column before importing.");
  // Moved in whole and only after every check passed; the cells of unmapped headers stay in the
  // buffer, and `positions` tells which ones to read.
  out.rows = std::move(rows);
  out.positions = std::move(positions);
  return out;
}

}  // namespace wd::table_forge
