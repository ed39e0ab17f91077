#include "paper_turn/xlsx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <xlsxwriter.h>

#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

// --- number texts -----------------------------------------------------------------------------

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s == "-0") s = "0";
  return s;
}

std::string cell_text(const CellValue& v) {
  using K = CellValue::Kind;
  switch (v.kind) {
    case K::Empty: return {};
    case K::String:
    case K::DateTimeIso:
    case K::DurationIso: return v.text;
    case K::Int: return std::to_string(v.integer);
    case K::Bool: return v.boolean ? "true" : "false";
    case K::DateTime: return shortest_decimal(v.number);
    case K::Float: {
      const double x = v.number;
      if (std::abs(x - std::round(x)) <= std::numeric_limits<double>::epsilon()) {
        return shortest_decimal(std::trunc(x));
      }
      return shortest_decimal(x);
    }
    case K::Error: {
      static const char* names[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"};
      return std::string("#") + names[static_cast<int>(v.error)];
    }
  }
  return {};
}

std::string escape_table_pipes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

std::vector<std::string> placeholder_header(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) out.push_back("Col" + std::to_string(i));
  return out;
}

const CellValue& CellRange::at(std::uint32_t row, std::uint32_t col) const {
  static const CellValue empty;
  const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{row, col}, [](const SheetCell& c, const auto& key) {
    return std::pair{c.row, c.col} < key;
  });
  return it != cells.end() && it->row == row && it->col == col ? it->value : empty;
}

std::vector<std::vector<std::string>> sheet_rows(const CellRange& range, std::size_t max_rows, std::size_t max_cols) {
  const std::size_t height = std::min<std::size_t>(range.height, max_rows);
  const std::size_t width = std::min<std::size_t>(range.width, max_cols);
  std::vector<std::vector<std::string>> rows(height, std::vector<std::string>(width));
  for (const auto& c : range.cells) {
    if (c.row >= height) break;
    if (c.col < width) rows[c.row][c.col] = cell_text(c.value);
  }
  return rows;
}

// --- the workbook reader ----------------------------------------------------------------------

namespace {

// Excel writes characters XML cannot hold as _xHHHH_.
std::string decode_ooxml_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      const auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        if (v < 0x80) {
          out += static_cast<char>(v);
        } else if (v < 0x800) {
          out += static_cast<char>(0xC0 | (v >> 6));
          out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (v >> 12));
          out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (v & 0x3F));
        }
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The text of a string item: its t, or its runs' t joined; phonetic runs left out.
std::string item_text(const pugi::xml_node& si) {
  if (const auto t = child_local(si, "t")) return decode_ooxml_escapes(t.text().get());
  std::string out;
  for (auto r : si.children()) {
    if (is_local(r, "r")) out += decode_ooxml_escapes(child_local(r, "t").text().get());
  }
  return out;
}

bool is_date_format_code(std::string_view code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      // [h], [mm], [ss] are elapsed times; colours and conditions are not.
      const auto end = code.find(']', i);
      if (end == std::string_view::npos) return false;
      const auto inner = code.substr(i + 1, end - i - 1);
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's' || inner[0] == 'H')) return true;
      i = end;
      continue;
    }
    switch (c) {
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y': case 'h': case 'H': case 's': case 'S': return true;
      default: break;
    }
  }
  return false;
}

bool is_builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

std::string resolve_target(const std::string& base_dir, std::string target) {
  if (target.starts_with("/")) return target.substr(1);
  std::string path = base_dir + target;
  // Fold "../" segments.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "BC12" -> column 54 (0-based), row 11 (0-based).
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (c > 16384) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 1048576) return false;
  }
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

std::optional<CellErrorKind> error_kind(std::string_view s) {
  if (s == "#DIV/0!") return CellErrorKind::Div0;
  if (s == "#N/A") return CellErrorKind::NA;
  if (s == "#NAME?") return CellErrorKind::Name;
  if (s == "#NULL!") return CellErrorKind::Null;
  if (s == "#NUM!") return CellErrorKind::Num;
  if (s == "#REF!") return CellErrorKind::Ref;
  if (s == "#VALUE!") return CellErrorKind::Value;
  if (s == "#GETTING_DATA") return CellErrorKind::GettingData;
  return std::nullopt;
}

}  // namespace

struct XlsxWorkbook::Impl {
  ZipReader zip;
  std::vector<std::string> names;
  std::vector<std::string> parts;  // sheet part names, "" when the relationship is missing
  std::vector<std::string> shared;
  std::vector<bool> date_styles;   // by cell style index
};

XlsxWorkbook::XlsxWorkbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook::~XlsxWorkbook() = default;

const std::vector<std::string>& XlsxWorkbook::sheet_names() const { return impl_->names; }

tl::expected<XlsxWorkbook, std::string> XlsxWorkbook::open(const fs::path& path) {
  const std::string undetected = "Cannot detect file format";
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return tl::unexpected(zr.error().text);
    return tl::unexpected(undetected);
  }
  auto impl = std::make_unique<Impl>(Impl{std::move(*zr), {}, {}, {}, {}});
  const ZipReader& z = impl->zip;

  std::string workbook_part = "xl/workbook.xml";
  if (const auto rels = z.part("_rels/.rels")) {
    if (const auto doc = parse_xml(*rels)) {
      for (auto r : doc->document_element().children()) {
        if (std::string_view(r.attribute("Type").value()).ends_with("/officeDocument")) {
          workbook_part = resolve_target("", r.attribute("Target").value());
        }
      }
    }
  }
  const auto wb_text = z.part(workbook_part);
  if (!wb_text) return tl::unexpected(undetected);
  const auto wb = parse_xml(*wb_text);
  if (!wb || !is_local(wb->document_element(), "workbook")) return tl::unexpected(undetected);

  const auto slash = workbook_part.rfind('/');
  const std::string base = slash == std::string::npos ? "" : workbook_part.substr(0, slash + 1);
  const std::string rels_name = base + "_rels/" + workbook_part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
  std::unordered_map<std::string, std::string> targets;
  std::string shared_part, styles_part;
  if (const auto rels = z.part(rels_name)) {
    if (const auto doc = parse_xml(*rels)) {
      for (auto r : doc->document_element().children()) {
        const std::string target = resolve_target(base, r.attribute("Target").value());
        const std::string_view type = r.attribute("Type").value();
        targets[r.attribute("Id").value()] = target;
        if (type.ends_with("/sharedStrings")) shared_part = target;
        if (type.ends_with("/styles")) styles_part = target;
      }
    }
  }
  for (auto s : child_local(wb->document_element(), "sheets").children()) {
    if (!is_local(s, "sheet")) continue;
    impl->names.emplace_back(s.attribute("name").value());
    const auto it = targets.find(attr_local(s, "id").value());
    impl->parts.push_back(it == targets.end() ? std::string() : it->second);
  }
  if (!shared_part.empty()) {
    if (const auto text = z.part(shared_part)) {
      if (const auto doc = parse_xml(*text)) {
        for (auto si : doc->document_element().children()) {
          if (is_local(si, "si")) impl->shared.push_back(item_text(si));
        }
      }
    }
  }
  if (!styles_part.empty()) {
    if (const auto text = z.part(styles_part)) {
      if (const auto doc = parse_xml(*text)) {
        std::unordered_set<int> custom_dates;
        for (auto f : child_local(doc->document_element(), "numFmts").children()) {
          if (is_date_format_code(f.attribute("formatCode").value())) custom_dates.insert(f.attribute("numFmtId").as_int());
        }
        for (auto xf : child_local(doc->document_element(), "cellXfs").children()) {
          if (!is_local(xf, "xf")) continue;
          const int id = xf.attribute("numFmtId").as_int();
          impl->date_styles.push_back(is_builtin_date_format(id) || custom_dates.count(id) > 0);
        }
      }
    }
  }
  return XlsxWorkbook(std::move(impl));
}

tl::expected<CellRange, std::string> XlsxWorkbook::sheet_range(std::size_t index) const {
  if (index >= impl_->parts.size() || impl_->parts[index].empty()) return tl::unexpected(std::string("sheet not found"));
  const auto text = impl_->zip.part(impl_->parts[index]);
  if (!text) return tl::unexpected("sheet part missing: " + impl_->parts[index]);
  const auto doc = parse_xml(*text);
  if (!doc) return tl::unexpected("sheet part unreadable: " + impl_->parts[index]);

  struct Placed {
    std::uint32_t row, col;
    CellValue value;
  };
  std::vector<Placed> cells;
  std::uint32_t min_r = UINT32_MAX, min_c = UINT32_MAX, max_r = 0, max_c = 0;
  std::uint32_t next_row = 0;
  for (auto row : child_local(doc->document_element(), "sheetData").children()) {
    if (!is_local(row, "row")) continue;
    std::uint32_t r = next_row;
    if (const auto ra = row.attribute("r")) {
      const auto v = ra.as_ullong();
      if (v >= 1 && v <= 1048576) r = static_cast<std::uint32_t>(v - 1);
    }
    next_row = r + 1;
    std::uint32_t next_col = 0;
    for (auto c : row.children()) {
      if (!is_local(c, "c")) continue;
      std::uint32_t cr = r, cc = next_col;
      if (const auto ref = c.attribute("r")) {
        std::uint32_t pr = 0, pc = 0;
        if (parse_cell_ref(ref.value(), pr, pc)) cr = pr, cc = pc;
      }
      next_col = cc + 1;
      const std::string_view t = c.attribute("t").value();
      const auto v = child_local(c, "v");
      CellValue value;
      using K = CellValue::Kind;
      if (t == "inlineStr") {
        value.kind = K::String;
        value.text = item_text(child_local(c, "is"));
      } else if (!v) {
        continue;
      } else if (t == "s") {
        const auto i = v.text().as_ullong(UINT64_MAX);
        if (i >= impl_->shared.size()) continue;
        value.kind = K::String;
        value.text = impl_->shared[i];
      } else if (t == "str") {
        value.kind = K::String;
        value.text = decode_ooxml_escapes(v.text().get());
      } else if (t == "b") {
        value.kind = K::Bool;
        value.boolean = std::string_view(v.text().get()) == "1";
      } else if (t == "e") {
        const auto e = error_kind(v.text().get());
        if (!e) continue;
        value.kind = K::Error;
        value.error = *e;
      } else if (t == "d") {
        value.kind = K::DateTimeIso;
        value.text = v.text().get();
      } else {
        const std::string_view s = v.text().get();
        double d = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        if (res.ec != std::errc() || s.empty()) continue;
        const auto style = c.attribute("s").as_uint(0);
        const bool date = style < impl_->date_styles.size() && impl_->date_styles[style];
        value.kind = date ? K::DateTime : K::Float;
        value.number = d;
      }
      min_r = std::min(min_r, cr), max_r = std::max(max_r, cr);
      min_c = std::min(min_c, cc), max_c = std::max(max_c, cc);
      cells.push_back({cr, cc, std::move(value)});
    }
  }
  CellRange range;
  if (cells.empty()) return range;
  range.first_row = min_r;
  range.first_col = min_c;
  range.width = max_c - min_c + 1;
  range.height = max_r - min_r + 1;
  // Sorted by position; of two cells at one position the later in the file wins.
  std::stable_sort(cells.begin(), cells.end(), [](const Placed& a, const Placed& b) {
    return std::pair{a.row, a.col} < std::pair{b.row, b.col};
  });
  range.cells.reserve(cells.size());
  for (auto& p : cells) {
    const std::uint32_t r = p.row - min_r, c = p.col - min_c;
    if (!range.cells.empty() && range.cells.back().row == r && range.cells.back().col == c)
      range.cells.back().value = std::move(p.value);
    else
      range.cells.push_back({r, c, std::move(p.value)});
  }
  return range;
}

// --- conversions --------------------------------------------------------------------------------

ConvResult<std::string> read_xlsx_as_markdown(const fs::path& path) {
  auto wb = XlsxWorkbook::open(path);
  if (!wb) return conv_message(wb.error());
  std::string out;
  const auto& names = wb->sheet_names();
  auto cell_out = [&](std::string_view text) {
    out += ' ';
    for (const char c : escape_table_pipes(text)) out += c == '\n' ? ' ' : c;
    out += " |";
  };
  for (std::size_t p = 0; p < names.size(); ++p) {
    const auto range = wb->sheet_range(p);
    if (!range) continue;
    if (p != 0) out += "\n\n";
    out += "## " + names[p] + "\n\n";
    if (range->cells.empty()) continue;
    if (range->area() > kMaxSheetCells)
      return conv_message("the sheet \"" + names[p] + "\" is too large to convert: " + std::to_string(range->width) +
                          " columns by " + std::to_string(range->height) + " rows, more than " +
                          std::to_string(kMaxSheetCells) + " cells");
    const std::uint32_t w = range->width;
    const std::uint32_t h = range->height;
    auto cell = range->cells.begin();
    // The text at (r, c), walking the sorted cells along with the rows.
    auto next_text = [&](std::uint32_t r, std::uint32_t c) -> std::string {
      if (cell != range->cells.end() && cell->row == r && cell->col == c) return cell_text((cell++)->value);
      return {};
    };
    std::uint32_t first_data = 1;
    out += '|';
    if (h == 1) {
      for (const auto& name : placeholder_header(w)) cell_out(name);
      first_data = 0;
    } else {
      for (std::uint32_t c = 0; c < w; ++c) cell_out(next_text(0, c));
    }
    out += "\n|";
    for (std::uint32_t i = 0; i < w; ++i) out += " --- |";
    out += '\n';
    for (std::uint32_t r = first_data; r < h; ++r) {
      out += '|';
      for (std::uint32_t c = 0; c < w; ++c) cell_out(next_text(r, c));
      out += '\n';
    }
  }
  return out;
}

// The longest text a cell holds, in characters.
constexpr std::size_t kMaxCellChars = 32767;

ConvStatus write_xlsx_from_markdown(std::string_view markdown, const fs::path& path) {
  struct Cell {
    std::uint32_t sheet, row, col;
    std::string_view text;
  };
  const auto blocks = markdown_blocks(markdown);
  std::vector<Cell> cells;
  std::uint32_t sheets = 0;
  std::vector<std::string> owned;  // paragraph texts are owned by the blocks
  for (const auto& b : blocks) {
    if (const auto* t = std::get_if<TableBlock>(&b)) {
      for (std::size_t r = 0; r < t->rows.size(); ++r) {
        for (std::size_t c = 0; c < t->rows[r].size(); ++c) {
          cells.push_back({sheets, static_cast<std::uint32_t>(std::min<std::size_t>(r, UINT32_MAX)),
                           static_cast<std::uint32_t>(std::min<std::size_t>(c, UINT32_MAX)), t->rows[r][c]});
        }
      }
      ++sheets;
    }
  }
  if (sheets == 0) {
    sheets = 1;
    std::uint32_t i = 0;
    for (const auto& b : blocks) {
      const std::string_view text = std::holds_alternative<HeadingBlock>(b) ? std::get<HeadingBlock>(b).text
                                                                            : std::string_view(std::get<ParagraphBlock>(b).text);
      cells.push_back({0, i++, 0, text});
    }
    if (cells.empty()) cells.push_back({0, 0, 0, ""});
  }

  // Refused cells are found before the file is touched, so a failure leaves no file behind.
  for (const auto& c : cells) {
    if (c.row >= LXW_ROW_MAX || c.col >= LXW_COL_MAX) return conv_message(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    std::size_t chars = 0;
    for (const char ch : c.text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (chars > kMaxCellChars) return conv_message(lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED));
  }

  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return conv_message(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  std::vector<lxw_worksheet*> ws;
  for (std::uint32_t k = 1; k <= sheets; ++k) {
    const std::string name = "Sheet" + std::to_string(k);
    lxw_worksheet* s = workbook_add_worksheet(wb, name.c_str());
    if (!s) {
      lxw_workbook_free(wb);
      return conv_message("could not add the worksheet " + name);
    }
    ws.push_back(s);
  }
  std::string buf;
  for (const auto& c : cells) {
    buf.assign(c.text);
    const lxw_error err = worksheet_write_string(ws[c.sheet], c.row, static_cast<lxw_col_t>(c.col), buf.c_str(), nullptr);
    if (err != LXW_NO_ERROR) {
      lxw_workbook_free(wb);
      return conv_message(lxw_strerror(err));
    }
  }
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) return conv_message(lxw_strerror(err));
  return {};
}

}  // namespace wd::paper_turn
