/*
 * Reads spreadsheet workbooks into sparse cell ranges and Markdown tables, and writes Markdown
 * back out as a workbook. Opening loads the small shared parts once: sheet names, the part behind
 * each sheet, the string table and a date flag per cell style. A sheet's own XML is inflated and
 * parsed only when its range is asked for, and its cells look up those shared tables by index. The
 * resulting range is sorted by row and column and counted from its first used cell; the lookup,
 * the row grid and the Markdown export all depend on that order. Writing is a separate path
 * through libxlsxwriter that collects and checks its cells before it creates the workbook.
 */
#include "paper_turn/xlsx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

// --- number texts -----------------------------------------------------------------------------

std::string shortest_decimal(double value) {
  // to_chars would spell these its own way, so they are answered first and the texts do not depend
  // on the library.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation never uses an exponent, so the text can be long: 309 digits near the largest
  // double and roughly 330 characters near the smallest. The buffer holds both, which is why the
  // error code of to_chars is not looked at.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Negative zero comes out of to_chars with its sign; a cell shows plain 0.
  if (s == "-0") s = "0";
  return s;
}

// The kind selects which field of the value is read; the others carry no meaning for it. A date
// cell gives its serial number, not a calendar date, so 45000.5 stays "45000.5".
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
      // Indexed by the numeric value of the error kind, so this order has to follow the order of
      // CellErrorKind. The texts are these short names, "#Div0" for instance, not the "#DIV/0!"
      // spelling that error_kind reads.
      static const char* names[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"};
      return std::string("#") + names[static_cast<int>(v.error)];
    }
  }
  return {};
}

// Names count from 1: three columns give Col1, Col2, Col3. Used as the header of a sheet that has
// a single row.
std::vector<std::string> placeholder_header(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) out.push_back("Col" + std::to_string(i));
  return out;
}

// Binary search over the stored cells, so they must be sorted by row, then column, as sheet_range
// leaves them. Row and column count from the range's first used cell, not from A1. A position
// without a stored cell gives a reference to one shared empty value, which outlives the range.
const CellValue& CellRange::at(std::uint32_t row, std::uint32_t col) const {
  static const CellValue empty;
  const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{row, col}, [](const SheetCell& c, const auto& key) {
    return std::pair{c.row, c.col} < key;
  });
  return it != cells.end() && it->row == row && it->col == col ? it->value : empty;
}

// Expands the sparse cells into a full grid cut to the given limits; positions without a cell stay
// empty strings.
std::vector<std::vector<std::string>> sheet_rows(const CellRange& range, std::size_t max_rows, std::size_t max_cols) {
  const std::size_t height = std::min<std::size_t>(range.height, max_rows);
  const std::size_t width = std::min<std::size_t>(range.width, max_cols);
  std::vector<std::vector<std::string>> rows(height, std::vector<std::string>(width));
  for (const auto& c : range.cells) {
    // Cells are sorted by row, so nothing after this one can fall inside the grid. A column past
    // the width says nothing about the cells that follow, hence the plain skip below.
    if (c.row >= height) break;
    if (c.col < width) rows[c.row][c.col] = cell_text(c.value);
  }
  return rows;
}

// --- the workbook reader ----------------------------------------------------------------------

namespace {

// Excel writes characters XML cannot hold as _xHHHH_.
std::string decode_ooxml_escapes(std::string_view s) {
  // Most texts hold no escape, and this avoids walking them byte by byte.
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape is seven bytes, "_x", four hexadecimal digits and "_", so the last index needed is
    // i + 6. "_x000A_" becomes a line feed; "_x00ZZ_" fails the digit check and is copied as it
    // stands.
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned v = 0;
      const auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        // The code unit is written as UTF-8 in one, two or three bytes. Four hexadecimal digits
        // end at FFFF, so no fourth byte is needed: 00E9 gives C3 A9.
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
        // Together with the loop's own increment this steps over all seven bytes.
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

// Looks for a date or time letter that is part of the format itself, not of literal text.
// 'yyyy-mm-dd' is a date at its first letter; '0.00"m"' is not, because its m stands in quotes.
// '[Red]0.00' is not either, since the bracket is stepped over.
bool is_date_format_code(std::string_view code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    // These three take the next character as a literal, a width or a fill, so it must not count as
    // a date letter.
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

// Built-in formats are referred to by id alone, usually without a format code in the styles part,
// so they are recognised by number. The ranges include both ends.
bool is_builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Turns a relationship target into the entry name used in the zip. A leading slash means the
// package root and is dropped, since entry names have none. Otherwise the target is relative to
// base_dir, which ends in a slash or is empty: "xl/" with "../docs/a.xml" gives "docs/a.xml".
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
      // A ".." above the root has nothing left to remove and is ignored.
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
    // Column letters are base 26 with digits 1 to 26 and no zero: BC is 2 * 26 + 3 = 55, hence
    // index 54. XFD gives 16384, the last column accepted.
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // Checked inside the loop, so a long run of letters stops here before the number can overflow;
    // the row limit below works the same way.
    if (c > 16384) return false;
    ++i;
  }
  // Letters alone or digits alone are no reference. The outputs are set only at the very end, so a
  // refused reference leaves them untouched.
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

// Exact spellings only; finish_cell leaves out a cell whose error text is not listed here.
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

// What open() loads once and every sheet_range() call shares. names and parts run in step: entry i
// of both belongs to sheet i.
struct XlsxWorkbook::Impl {
  ZipReader zip;
  std::vector<std::string> names;
  std::vector<std::string> parts;  // sheet part names, "" when the relationship is missing
  // Indexed by the number a string cell stores, so each string item needs its entry, empty ones
  // included.
  std::vector<std::string> shared;
  std::vector<bool> date_styles;   // by cell style index
};

XlsxWorkbook::XlsxWorkbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because deleting an Impl needs the complete type,
// which only this point on has.
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook::~XlsxWorkbook() = default;

const std::vector<std::string>& XlsxWorkbook::sheet_names() const { return impl_->names; }

// Only the workbook part is required. Missing or unparsable relationships, strings or styles leave
// their tables empty, and the cells that need them are then dropped or read as plain numbers. An
// I/O failure keeps its own text; anything else that is not a workbook gives the one "cannot
// detect" message.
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
        // Matched by ending, because the transitional and strict forms of the format use different
        // prefixes for the same relationship type.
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
  // A part's relationships sit in a _rels folder beside it: "xl/workbook.xml" has
  // "xl/_rels/workbook.xml.rels".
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
    // A sheet without a relationship still gets an entry, so that the indices of names and parts
    // stay equal; sheet_range() reports it as not found.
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
        // Custom formats are gathered first, since the cell styles below refer to them by id.
        std::unordered_set<int> custom_dates;
        for (auto f : child_local(doc->document_element(), "numFmts").children()) {
          if (is_date_format_code(f.attribute("formatCode").value())) custom_dates.insert(f.attribute("numFmtId").as_int());
        }
        for (auto xf : child_local(doc->document_element(), "cellXfs").children()) {
          // Only xf elements take an index; counting anything else would shift the styles that
          // cells refer to.
          if (!is_local(xf, "xf")) continue;
          const int id = xf.attribute("numFmtId").as_int();
          impl->date_styles.push_back(is_builtin_date_format(id) || custom_dates.count(id) > 0);
        }
      }
    }
  }
  return XlsxWorkbook(std::move(impl));
}

namespace {

// A cell at its absolute, 0-based position in the sheet; sheet_range() moves it to the range's own
// origin.
struct Placed {
  std::uint32_t row, col;
  CellValue value;
};

// Reads a sheet part as it is inflated, element by element, keeping only the cells: a sheet of
// any size costs its cells, never the whole XML text or a tree of it.
class SheetReader {
 public:
  // Both tables are held by reference and must outlive the reader.
  SheetReader(const std::vector<std::string>& shared, const std::vector<bool>& date_styles)
      : shared_(shared), date_styles_(date_styles) {}

  std::vector<Placed> cells;
  std::uint32_t min_r = UINT32_MAX, min_c = UINT32_MAX, max_r = 0, max_c = 0;
  std::string error;  // set when the reading stopped

  // Feeds the part's bytes through expat; false once the XML is refused or too large.
  bool read(zip* archive, std::uint64_t index) {
    // Both handles are owned here, so every early return closes the entry and frees the parser.
    // parser_ only borrows the pointer and is valid while this method runs.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file) return fail_with("unreadable");
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) return fail_with("out of memory");
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &SheetReader::on_start, &SheetReader::on_end);
    XML_SetCharacterDataHandler(parser_, &SheetReader::on_text);
    // No document type declarations: no entities of the file's own making.
    XML_SetStartDoctypeDeclHandler(parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      auto* r = static_cast<SheetReader*>(self);
      r->error = "document type declarations are not read";
      XML_StopParser(r->parser_, XML_FALSE);
    });
    std::vector<char> buf(1 << 18);
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
      if (n < 0) return fail_with("unreadable");
      // A read of zero bytes is the end of the part. The empty last call tells expat so, and it
      // then refuses XML whose elements were not all closed.
      const bool last = n == 0;
      if (XML_Parse(parser_, buf.data(), static_cast<int>(n), last ? 1 : 0) != XML_STATUS_OK) {
        // A handler that stopped the parser has already set its reason, which must not be replaced
        // by expat's general "aborted" text.
        if (error.empty()) error = std::string("not XML: ") + XML_ErrorString(XML_GetErrorCode(parser_));
        return false;
      }
      if (last) return error.empty();
    }
  }

 private:
  // Where character data goes at the moment: a cell's value, the t directly inside an inline
  // string, or the t of one of its runs. With None, the white space between elements is dropped.
  enum class Text : std::uint8_t { None, Value, InlineDirect, InlineRun };

  bool fail_with(std::string text) {
    error = std::move(text);
    return false;
  }

  // expat passes names and values alternating, ended by a null. The view points into expat's
  // memory and holds only during the callback, which is why start() copies the cell type into a
  // string.
  static std::string_view attr(const XML_Char** atts, std::string_view name) {
    for (int i = 0; atts[i]; i += 2)
      if (local_name(atts[i]) == name) return atts[i + 1];
    return {};
  }

  static void on_start(void* self, const XML_Char* qname, const XML_Char** atts) {
    static_cast<SheetReader*>(self)->start(local_name(qname), atts);
  }
  static void on_end(void* self, const XML_Char* qname) { static_cast<SheetReader*>(self)->end(local_name(qname)); }
  // expat may deliver one text in several pieces, at a buffer boundary for example, so each piece
  // is appended and nothing is interpreted before the element ends.
  static void on_text(void* self, const XML_Char* s, int len) {
    auto* r = static_cast<SheetReader*>(self);
    switch (r->text_) {
      case Text::Value: r->v_.append(s, static_cast<std::size_t>(len)); break;
      case Text::InlineDirect: r->direct_.append(s, static_cast<std::size_t>(len)); break;
      case Text::InlineRun: r->run_.append(s, static_cast<std::size_t>(len)); break;
      case Text::None: break;
    }
  }

  // Elements count only at their exact depth. With worksheet at 1 and sheetData at 2, a row is at
  // 3, a cell at 4, its v or is at 5, a direct t or a run at 6 and a run's t at 7. The same names
  // nested elsewhere are ignored.
  void start(std::string_view name, const XML_Char** atts) {
    ++depth_;
    if (name == "sheetData" && !in_data_) {
      in_data_ = true;
      data_depth_ = depth_;
      return;
    }
    if (!in_data_) return;
    if (name == "row" && depth_ == data_depth_ + 1) {
      // A row without a usable number follows the row before it; one with a number sets where the
      // count goes on. After row 5, an unnumbered row is row 6.
      r_ = next_row_;
      std::uint64_t v = 0;
      const std::string_view ra = attr(atts, "r");
      auto [ptr, ec] = std::from_chars(ra.data(), ra.data() + ra.size(), v);
      if (ec == std::errc() && ptr == ra.data() + ra.size() && v >= 1 && v <= 1048576) r_ = static_cast<std::uint32_t>(v - 1);
      next_row_ = r_ + 1;
      next_col_ = 0;
      return;
    }
    if (name == "c" && depth_ == data_depth_ + 2) {
      in_c_ = true;
      c_depth_ = depth_;
      cr_ = r_;
      cc_ = next_col_;
      std::uint32_t pr = 0, pc = 0;
      // The cell's own reference wins over the running position, for the row as well. A cell
      // without one takes the next column: after C1 it lands in D1.
      if (const std::string_view ref = attr(atts, "r"); !ref.empty() && parse_cell_ref(ref, pr, pc)) cr_ = pr, cc_ = pc;
      next_col_ = cc_ + 1;
      t_ = attr(atts, "t");
      // Set before parsing, because from_chars leaves the value alone on failure; a missing style
      // attribute therefore means style 0.
      style_ = 0;
      const std::string_view st = attr(atts, "s");
      std::from_chars(st.data(), st.data() + st.size(), style_);
      // Per-cell state is cleared here, or a cell without a value would take over the one before
      // it.
      has_v_ = has_is_ = has_direct_ = false;
      v_.clear();
      direct_.clear();
      runs_.clear();
      return;
    }
    if (!in_c_) return;
    if (name == "v" && depth_ == c_depth_ + 1) {
      has_v_ = true;
      v_.clear();
      text_ = Text::Value;
    } else if (name == "is" && depth_ == c_depth_ + 1) {
      has_is_ = true;
    } else if (has_is_ && name == "t" && depth_ == c_depth_ + 2 && !has_direct_) {
      has_direct_ = true;
      // in_run_ is what keeps phonetic text out: its t lies at the same depth as a run's, but
      // inside an element other than r.
      text_ = Text::InlineDirect;
    } else if (has_is_ && name == "t" && depth_ == c_depth_ + 3 && in_run_) {
      run_.clear();
      text_ = Text::InlineRun;
    } else if (has_is_ && name == "r" && depth_ == c_depth_ + 2) {
      in_run_ = true;
    }
  }

  void end(std::string_view name) {
    // start() raises the depth on entry, so the value before the decrement is the depth of the
    // element now closing.
    const int d = depth_--;
    if (!in_data_) return;
    if (name == "sheetData" && d == data_depth_) {
      in_data_ = false;
      return;
    }
    if (!in_c_) return;
    // Decoded once the run is complete, as an escape may be split between two pieces of text. This
    // has to come before text_ is reset below.
    if (text_ == Text::InlineRun && name == "t") runs_ += decode_ooxml_escapes(run_);
    if (name == "r" && d == c_depth_ + 2) in_run_ = false;
    if (name == "v" || name == "t") text_ = Text::None;
    if (name == "c" && d == c_depth_) {
      in_c_ = false;
      text_ = Text::None;
      finish_cell();
    }
  }

  // Turns the collected texts into a value by the cell's type attribute. A cell that returns early
  // is not stored and does not widen the used range, so cells with formatting alone leave no
  // trace.
  void finish_cell() {
    CellValue value;
    using K = CellValue::Kind;
    if (t_ == "inlineStr") {
      value.kind = K::String;
      // A direct t takes precedence; the runs were already decoded one by one.
      value.text = has_direct_ ? decode_ooxml_escapes(direct_) : runs_;
    } else if (!has_v_) {
      return;
    } else if (t_ == "s") {
      // Starts past any possible index, so a text that is no number fails the range check below.
      std::uint64_t i = UINT64_MAX;
      const std::string_view v = trim_view(v_);
      std::from_chars(v.data(), v.data() + v.size(), i);
      if (i >= shared_.size()) return;
      value.kind = K::String;
      value.text = shared_[i];
    } else if (t_ == "str") {
      value.kind = K::String;
      value.text = decode_ooxml_escapes(v_);
    } else if (t_ == "b") {
      value.kind = K::Bool;
      value.boolean = v_ == "1";
    } else if (t_ == "e") {
      const auto e = error_kind(v_);
      if (!e) return;
      value.kind = K::Error;
      value.error = *e;
    } else if (t_ == "d") {
      value.kind = K::DateTimeIso;
      value.text = v_;
    } else {
      // No type or any other type is read as a number. Dates are stored as numbers too, and only
      // the cell's style tells them apart.
      double d = 0;
      const auto res = std::from_chars(v_.data(), v_.data() + v_.size(), d);
      if (res.ec != std::errc() || v_.empty()) return;
      const bool date = style_ < date_styles_.size() && date_styles_[style_];
      value.kind = date ? K::DateTime : K::Float;
      value.number = d;
    }
    // Checked before storing, so exactly the limit is still accepted. Stopping the parser makes
    // XML_Parse fail in read(), which then returns this message.
    if (cells.size() >= kMaxSheetStoredCells) {
      error = "too large: more than " + std::to_string(kMaxSheetStoredCells) + " cells";
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    // The bounds cover stored cells only and give sheet_range() its origin and size.
    min_r = std::min(min_r, cr_), max_r = std::max(max_r, cr_);
    min_c = std::min(min_c, cc_), max_c = std::max(max_c, cc_);
    cells.push_back({cr_, cc_, std::move(value)});
  }

  static std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  const std::vector<std::string>& shared_;
  const std::vector<bool>& date_styles_;
  XML_Parser parser_ = nullptr;
  // Depth of the current element, of sheetData and of the open cell; the last two are compared
  // only while in_data_ and in_c_ are set.
  int depth_ = 0, data_depth_ = 0, c_depth_ = 0;
  bool in_data_ = false, in_c_ = false, in_run_ = false;
  std::uint32_t next_row_ = 0, r_ = 0, next_col_ = 0, cr_ = 0, cc_ = 0;
  std::string t_;
  unsigned style_ = 0;
  bool has_v_ = false, has_is_ = false, has_direct_ = false;
  // The raw value, the inline string's direct text, the run being read, and the finished runs
  // joined.
  std::string v_, direct_, run_, runs_;
  Text text_ = Text::None;
};

}  // namespace

// Parses the sheet anew on each call and keeps no result. Positions are moved to the first used
// cell: with values in C5 and E7, first_row is 4, first_col is 2, the range is 3 by 3 and C5 sits
// at (0, 0).
tl::expected<CellRange, std::string> XlsxWorkbook::sheet_range(std::size_t index) const {
  if (index >= impl_->parts.size() || impl_->parts[index].empty()) return tl::unexpected(std::string("sheet not found"));
  const auto entry = impl_->zip.locate(impl_->parts[index]);
  if (!entry) return tl::unexpected("sheet part missing: " + impl_->parts[index]);
  SheetReader reader(impl_->shared, impl_->date_styles);
  if (!reader.read(impl_->zip.handle(), *entry))
    return tl::unexpected("sheet part " + impl_->parts[index] + " " + reader.error);
  std::vector<Placed>& cells = reader.cells;
  const std::uint32_t min_r = reader.min_r, min_c = reader.min_c, max_r = reader.max_r, max_c = reader.max_c;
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
  // Each sheet becomes a level-two heading followed by one table. A sheet that cannot be read is
  // left out together with its heading, while one without cells keeps the heading alone.
  auto wb = XlsxWorkbook::open(path);
  if (!wb) return conv_message(wb.error());
  std::string out;
  const auto& names = wb->sheet_names();
  auto cell_out = [&](std::string_view text) {
    out += ' ';
    out += escape_markdown_cell(text);
    out += " |";
  };
  for (std::size_t p = 0; p < names.size(); ++p) {
    const auto range = wb->sheet_range(p);
    if (!range) continue;
    if (p != 0) out += "\n\n";
    out += "## ";
    escape_markdown_inline(names[p], out);
    out += "\n\n";
    if (range->cells.empty()) continue;
    // The limit is on the grid, not on the stored cells, because a table writes every position.
    // Two cells in A1 and XFD1048576 would otherwise ask for over 17 billion. One such sheet ends
    // the whole conversion.
    if (range->area() > kMaxSheetCells)
      return conv_message("the sheet \"" + names[p] + "\" is too large to convert: " + std::to_string(range->width) +
                          " columns by " + std::to_string(range->height) + " rows, more than " +
                          std::to_string(kMaxSheetCells) + " cells");
    const std::uint32_t w = range->width;
    const std::uint32_t h = range->height;
    // Advances only when the asked position matches, so next_text must be called for every
    // position in row order; a skipped cell would hold the walk there and leave all later texts
    // empty.
    auto cell = range->cells.begin();
    // The text at (r, c), walking the sorted cells along with the rows.
    auto next_text = [&](std::uint32_t r, std::uint32_t c) -> std::string {
      if (cell != range->cells.end() && cell->row == r && cell->col == c) return cell_text((cell++)->value);
      return {};
    };
    std::uint32_t first_data = 1;
    out += '|';
    // A Markdown table needs a header row. A single row stays data under made-up names: "a", "b"
    // gives Col1, Col2 above a, b. With more rows the first one is the header.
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

// With at least one table, each table fills a sheet of its own and the other blocks are left out.
// Without any, headings and paragraphs go to column A of a single sheet, one per row.
ConvStatus write_xlsx_from_markdown(std::string_view markdown, const fs::path& path) {
  struct Cell {
    std::uint32_t sheet, row, col;
    // A view into the text behind the blocks, which therefore have to live until the last cell is
    // written.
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
          // Clamped rather than cut to 32 bits, so an oversized index stays too large and is
          // refused below; plain narrowing would turn 4294967296 into row 0.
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
      // No table exists on this path, so a block that is not a heading is taken as a paragraph.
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
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are passed
    // over, so "é" with its two bytes counts as one.
    for (const char ch : c.text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (chars > kMaxCellChars) return conv_message(lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED));
  }

  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return conv_message(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  std::vector<lxw_worksheet*> ws;
  // Sheet names count from 1 while the cells' sheet numbers count from 0, so Sheet1 is ws[0].
  for (std::uint32_t k = 1; k <= sheets; ++k) {
    const std::string name = "Sheet" + std::to_string(k);
    lxw_worksheet* s = workbook_add_worksheet(wb, name.c_str());
    if (!s) {
      // Releases the workbook without writing it out; only workbook_close produces the file.
      lxw_workbook_free(wb);
      return conv_message("could not add the worksheet " + name);
    }
    ws.push_back(s);
  }
  std::string buf;
  for (const auto& c : cells) {
    // One buffer serves all cells, as libxlsxwriter keeps its own copy of each string.
    buf = markdown_text(c.text);
    const lxw_error err = worksheet_write_string(ws[c.sheet], c.row, static_cast<lxw_col_t>(c.col), buf.c_str(), nullptr);
    if (err != LXW_NO_ERROR) {
      lxw_workbook_free(wb);
      return conv_message(lxw_strerror(err));
    }
  }
  // Assembles and writes the file and frees the workbook even when it fails, so wb must not be
  // freed again after this.
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) return conv_message(lxw_strerror(err));
  return {};
}

}  // namespace wd::paper_turn
