/*
 * Writes tables to delimited, JSON, XLSX and XLS-XML files, one row at a time.
 * TableFileWriter::open picks the writer for the format, whose start opens the output and writes
 * what comes before the rows; add_row then takes the rows in order, and commit finishes the file
 * and puts it in place. Until then the work goes to a temporary path, which a writer destroyed
 * without a successful commit removes. The xlsx writer hands its rows to libxlsxwriter; the others
 * collect text in a shared buffered file class. The helpers at the end settle what each format
 * does with special or invalid bytes.
 */
#include "workspace/export_writers.hpp"
#include "common/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace wd::workspace {

namespace fs = std::filesystem;

namespace {

// A buffer this large (1 MiB) is written out after the row that reaches it, so it can grow past
// this by one row.
constexpr std::size_t kFlushBytes = 1 << 20;

std::string write_failed(const std::string& reason) { return "Write failed: " + reason; }

// Beside the file the target really names (its links followed): the same file system, so the
// rename is atomic, and a name within the 255-byte limit.
fs::path temp_beside(const fs::path& target) { return store::temp_path_for(target); }

// The finished file's bytes reach the disk before its name does, and the folder after: an export
// said to be done is the one a power cut leaves.
Status rename_over(const fs::path& from, const fs::path& to) {
  // A failed move leaves nothing to keep, so the temporary file goes. The error code of that
  // removal is ignored, so that the first reason is the one reported.
  if (auto s = store::rename_synced(from, to); !s) {
    std::error_code ec;
    fs::remove(from, ec);
    return fail(write_failed(s.error()));
  }
  return {};
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  // The first byte tells the length and gives the top bits, and each following byte adds six: E2
  // 82 AC is 2, then 0x82, then 0x20AC, the euro sign, with length 3.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses values written longer than needed (C0 80 gives 0), those above 0x10FFFF, and the
  // surrogates 0xD800 to 0xDFFF, as UTF-8 forbids them.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// A file written through a buffer to a temporary path; removed unless committed.
class TempFile {
 public:
  // temp_ is computed from target_, so target_ must stay declared before it: members are
  // initialised in the order of declaration.
  explicit TempFile(fs::path target) : target_(std::move(target)), temp_(temp_beside(target_)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
      std::error_code ec;
      fs::remove(temp_, ec);
    }
  }
  Status open() {
    // Over a file the user has, the owner's alone while written: the rename gives it that file's
    // mode, owner and group.
    struct stat st {};
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? 0600 : 0666;
    // O_EXCL makes the open fail if the temporary name exists already, so another file is never
    // written into. The umask still narrows 0666.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) return fail(write_failed(std::strerror(errno)));
    return {};
  }
  std::string& buffer() { return buf_; }
  Status maybe_flush() { return buf_.size() >= kFlushBytes ? flush() : Status{}; }
  Status flush() {
    std::size_t off = 0;
    // write may take only part of the data, so the loop goes on from off. An interrupted call
    // (EINTR) has written nothing and is repeated.
    while (off < buf_.size()) {
      const ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(write_failed(std::strerror(errno)));
      }
      off += static_cast<std::size_t>(n);
    }
    buf_.clear();
    return {};
  }
  Status commit() {
    if (auto s = flush(); !s) return s;
    const int fd = fd_;
    // Given up before close, which must not be called twice: the number may already belong to
    // another file when the destructor runs.
    fd_ = -1;
    // Some file systems report a failed write only at close, so its result decides too, before the
    // rename.
    if (::close(fd) != 0) return fail(write_failed(std::strerror(errno)));
    if (auto s = rename_over(temp_, target_); !s) return s;
    committed_ = true;
    return {};
  }

 private:
  fs::path target_;
  fs::path temp_;
  int fd_ = -1;
  std::string buf_;
  bool committed_ = false;
};

// Rows may be shorter than the header; a missing cell reads as empty text. The shared static
// string keeps the returned reference valid.
const std::string& cell_at(const std::vector<std::string>& row, std::size_t i) {
  static const std::string empty;
  return i < row.size() ? row[i] : empty;
}

bool null_at(const std::vector<char>* null, std::size_t i) { return null && i < null->size() && (*null)[i]; }

class DelimitedWriter final : public TableFileWriter {
 public:
  DelimitedWriter(const fs::path& target, std::string delimiter, std::size_t columns)
      : file_(target), delimiter_(std::move(delimiter)), columns_(columns) {}
  Status start(const std::vector<std::string>& header) {
    if (auto s = file_.open(); !s) return s;
    // The header goes out through the same quoting as the rows, without NULL marks, so an empty
    // name is an empty field.
    append_delimited_line(file_.buffer(), header, columns_, delimiter_);
    return {};
  }
  Status add_row(const std::vector<std::string>& row, const std::vector<char>* null) override {
    // columns_ fixes the width: short rows are filled with empty fields and extra cells are left
    // out.
    append_delimited_line(file_.buffer(), row, columns_, delimiter_, null);
    ++rows_;
    return file_.maybe_flush();
  }
  Status commit() override { return file_.commit(); }

 private:
  TempFile file_;
  std::string delimiter_;
  std::size_t columns_;
};

class JsonWriter final : public TableFileWriter {
 public:
  JsonWriter(const fs::path& target, const std::vector<std::string>& columns) : file_(target) {
    // A name given twice keeps its first position and the later column's value.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      bool seen = false;
      // Columns a, b, a give two members: a in first place reading column index 2, and b reading
      // index 1. The output object thus has no repeated key.
      for (auto& m : members_)
        if (columns[m.first_column] == columns[i]) {
          m.value_column = i;
          seen = true;
          break;
        }
      if (!seen) members_.push_back({i, i, {}});
    }
    // The keys are escaped once here and not again for each row. A name that fails is caught by
    // start before anything is written.
    for (auto& m : members_) {
      m.key = "    ";
      append_json_string(m.key, columns[m.first_column]);
      m.key += ": ";
    }
  }
  Status start(const std::vector<std::string>& columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string probe;
      if (!append_json_string(probe, columns[i])) return fail("JSON: column " + std::to_string(i + 1) +
                                                              " has a name that is not valid UTF-8");
    }
    if (auto s = file_.open(); !s) return s;
    file_.buffer() += "[";
    return {};
  }
  Status add_row(const std::vector<std::string>& row, const std::vector<char>* null) override {
    std::string& out = file_.buffer();
    // The comma goes before a row, not after it, because the writer cannot know which row is the
    // last. With no rows commit leaves just "[]".
    out += rows_ == 0 ? "\n  {" : ",\n  {";
    bool first = true;
    for (const auto& m : members_) {
      out += first ? "\n" : ",\n";
      first = false;
      out += m.key;
      // A NULL becomes the bare word null; the other cells are written as strings, so 12 comes out
      // as "12" in quotes.
      if (null_at(null, m.value_column)) {
        out += "null";
      } else if (!append_json_string(out, cell_at(row, m.value_column)))
        return fail("JSON: row " + std::to_string(rows_ + 1) + ", column " + std::to_string(m.value_column + 1) +
                    " is not valid UTF-8 text");
    }
    out += members_.empty() ? "}" : "\n  }";
    ++rows_;
    return file_.maybe_flush();
  }
  Status commit() override {
    file_.buffer() += rows_ == 0 ? "]" : "\n]";
    return file_.commit();
  }

 private:
  struct Member {
    std::size_t first_column;
    std::size_t value_column;
    std::string key;  // indent, quoted name and ": "
  };
  TempFile file_;
  std::vector<Member> members_;
};

class XlsWriter final : public TableFileWriter {
 public:
  XlsWriter(const fs::path& target, std::size_t columns) : file_(target), columns_(columns) {}
  Status start(const std::vector<std::string>& header) {
    if (auto s = file_.open(); !s) return s;
    file_.buffer() +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<?mso-application progid=\"Excel.Application\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
        " xmlns:html=\"http://www.w3.org/TR/REC-html40\">"
        "<Worksheet ss:Name=\"Sheet1\"><Table>";
    // The header is a row of the sheet but is not counted in rows_, hence the + 1 in the limit's
    // message.
    append_row(header);
    return {};
  }
  Status add_row(const std::vector<std::string>& row, const std::vector<char>* null) override {
    if (rows_ >= kXlsMaxDataRows)
      return fail("Too many rows for .xls (" + std::to_string(rows_ + 1) + " data rows; max " +
                  std::to_string(kXlsMaxDataRows + 1) + " including header). Use .xlsx instead.");
    append_row(row, null);
    ++rows_;
    return file_.maybe_flush();
  }
  Status commit() override {
    file_.buffer() += "</Table></Worksheet></Workbook>";
    return file_.commit();
  }

 private:
  void append_row(const std::vector<std::string>& row, const std::vector<char>* null = nullptr) {
    std::string& out = file_.buffer();
    out += "<Row>";
    for (std::size_t i = 0; i < columns_; ++i) {
      // A NULL is a cell without data; the empty text is a string of nothing.
      if (null_at(null, i)) {
        out += "<Cell/>";
        continue;
      }
      out += "<Cell><Data ss:Type=\"String\">";
      out += escape_xls_text(cell_at(row, i));
      out += "</Data></Cell>";
    }
    out += "</Row>";
  }
  TempFile file_;
  std::size_t columns_;
};

class XlsxWriter final : public TableFileWriter {
 public:
  XlsxWriter(const fs::path& target, std::size_t columns)
      : target_(target), temp_(temp_beside(target)), columns_(columns) {}
  ~XlsxWriter() override {
    // book_ is still set only if commit was not reached; closing also frees the library's memory.
    if (book_) {
      // Closing writes the file; it is thrown away as the export did not finish.
      workbook_close(book_);
    }
    if (!committed_) {
      std::error_code ec;
      fs::remove(temp_, ec);
    }
  }
  Status start(const std::vector<std::string>& header) {
    if (columns_ > LXW_COL_MAX) return fail("xlsx: too many columns (" + std::to_string(columns_) + ")");
    // Rows go to the library's spool as they come (rows are written in order), so memory stays
    // flat however long the table; the spool lives in the target's folder.
    spool_dir_ = target_.parent_path().empty() ? std::string(".") : target_.parent_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = spool_dir_.data();
    // Without zip64 the archive and its parts are limited to 4 GB.
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(temp_.c_str(), &options);
    // A missing library answers with its own name (see xlsx_library.cpp).
    if (!book_) return fail(std::string("xlsx: cannot create the workbook: ") + lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
    sheet_ = workbook_add_worksheet(book_, "Sheet1");
    if (!sheet_) return fail("xlsx: cannot add the sheet Sheet1");
    return write_row(0, header);
  }
  Status add_row(const std::vector<std::string>& row, const std::vector<char>*) override {
    // Row 0 is the header, so the first data row goes to sheet row 1, and one of the LXW_ROW_MAX
    // rows is not available for data.
    if (rows_ + 1 >= LXW_ROW_MAX)
      return fail("xlsx: more than " + std::to_string(LXW_ROW_MAX - 1) + " data rows do not fit in a sheet");
    if (auto s = write_row(static_cast<lxw_row_t>(rows_ + 1), row); !s) return s;
    ++rows_;
    return {};
  }
  Status commit() override {
    lxw_workbook* book = book_;
    // workbook_close frees the book even when it fails, so the destructor must not see it again.
    book_ = nullptr;
    const lxw_error err = workbook_close(book);
    if (err != LXW_NO_ERROR) return fail(std::string("xlsx save: ") + lxw_strerror(err));
    if (auto s = rename_over(temp_, target_); !s) return s;
    committed_ = true;
    return {};
  }

 private:
  Status write_row(lxw_row_t r, const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < columns_; ++i) {
      const std::string& cell = cell_at(row, i);
      // Nothing is written for empty text, so NULL and empty look the same in this format and the
      // marks are not used.
      if (cell.empty()) continue;
      const lxw_error err = worksheet_write_string(sheet_, r, static_cast<lxw_col_t>(i), cell.c_str(), nullptr);
      if (err != LXW_NO_ERROR)
        return fail("xlsx: row " + std::to_string(r) + ", column " + std::to_string(i + 1) + ": " +
                    lxw_strerror(err));
    }
    return {};
  }
  fs::path target_;
  fs::path temp_;
  std::size_t columns_;
  std::string spool_dir_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  bool committed_ = false;
};

template <class W, class... Args>
Result<std::unique_ptr<TableFileWriter>> started(const std::vector<std::string>& columns, Args&&... args) {
  auto w = std::make_unique<W>(std::forward<Args>(args)...);
  // If start fails, w is destroyed on return, and its destructor clears up what start had opened.
  if (auto s = w->start(columns); !s) return fail(s.error());
  return std::unique_ptr<TableFileWriter>(std::move(w));
}

}  // namespace

Result<std::unique_ptr<TableFileWriter>> TableFileWriter::open(const fs::path& target, const ExportFileFormat& format,
                                                                const std::vector<std::string>& columns) {
  if (columns.empty()) return fail("Nothing to export: no columns.");
  switch (format.kind) {
    case ExportFileKind::Delimited:
      if (format.delimiter.empty()) return fail("Delimiter cannot be empty.");
      return started<DelimitedWriter>(columns, target, format.delimiter, columns.size());
    case ExportFileKind::Json:
      return started<JsonWriter>(columns, target, columns);
    case ExportFileKind::Xlsx:
      return started<XlsxWriter>(columns, target, columns.size());
    case ExportFileKind::Xls:
      return started<XlsWriter>(columns, target, columns.size());
  }
  return fail("Unknown export format");
}

Status write_table_file(const fs::path& target, const ExportFileFormat& format, const std::vector<std::string>& columns,
                        const std::vector<std::vector<std::string>>& rows) {
  // Leaving early destroys the writer without a commit: the temporary file goes and the target
  // stays as it was. Rows carry no NULL marks on this way.
  auto w = TableFileWriter::open(target, format, columns);
  if (!w) return fail(w.error());
  for (const auto& row : rows)
    if (auto s = (*w)->add_row(row); !s) return s;
  return (*w)->commit();
}

Status write_delimited(const fs::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows, std::string_view delimiter) {
  return write_table_file(target, ExportFileFormat::delimited(std::string(delimiter)), columns, rows);
}
Status write_json_rows(const fs::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows) {
  return write_table_file(target, ExportFileFormat::json(), columns, rows);
}
Status write_xlsx_rows(const fs::path& target, const std::vector<std::string>& columns,
                       const std::vector<std::vector<std::string>>& rows) {
  return write_table_file(target, ExportFileFormat::xlsx(), columns, rows);
}
Status write_xls_xml(const fs::path& target, const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows) {
  return write_table_file(target, ExportFileFormat::xls(), columns, rows);
}

void append_delimited_line(std::string& out, const std::vector<std::string>& fields, std::size_t columns,
                           std::string_view delimiter, const std::vector<char>* null) {
  // One pass over each cell: a table marks the bytes that make it quoted (a quote, a line end,
  // the delimiter's first byte); a longer delimiter is then looked for in full.
  bool special[256] = {};
  special[static_cast<unsigned char>('"')] = special[static_cast<unsigned char>('\n')] =
      special[static_cast<unsigned char>('\r')] = true;
  if (!delimiter.empty()) special[static_cast<unsigned char>(delimiter.front())] = true;
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) out += delimiter;
    static const std::string none;
    const std::string& f = null_at(null, i) ? none : cell_at(fields, i);
    // With NULL marks the empty text is "" and a NULL the unquoted empty field, as psql writes them.
    bool quote = null && f.empty() && !null_at(null, i);
    for (std::size_t k = 0; k < f.size() && !quote; ++k) {
      // With the delimiter "||" the cell "a|b" is not quoted: its bar is marked, but the full
      // comparison fails. "a||b" is quoted.
      if (!special[static_cast<unsigned char>(f[k])]) continue;
      const char c = f[k];
      quote = c == '"' || c == '\n' || c == '\r' || delimiter.size() == 1 || f.compare(k, delimiter.size(), delimiter) == 0;
    }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside a quoted cell is doubled: 5" wide becomes "5"" wide".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::string escape_xls_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t':
        case '\n': out += c; break;
        // An XML parser turns a raw carriage return into a line feed; the character reference
        // survives.
        case '\r': out += "&#13;"; break;
        default:
          // Control characters other than tab and the line ends are dropped. XML 1.0 forbids those
          // below 0x20, and 0x7F is left out with them.
          if (u >= 0x20 && u != 0x7F) out += c;
      }
      continue;
    }
    const std::size_t n = utf8_len(text, i);
    if (n == 0) {  // a stray byte is not text: dropped, as the XML would not parse
      ++i;
      continue;
    }
    // U+0080..U+009F are C2 80..C2 9F.
    const bool c1 = n == 2 && u == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // These control characters are dropped as well, their two bytes skipped together.
    if (!c1) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

bool append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const std::size_t n = utf8_len(text, i);
      // out then holds an opening quote and part of the text, so a caller must drop it; the JSON
      // writer stops with an error.
      if (n == 0) return false;
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

std::string sanitize_file_stem(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
      // Dots, slashes and spaces become "_" too, so "a/b.csv" gives "a_b_csv".
      out += keep ? c : '_';
      ++i;
      continue;
    }
    const std::size_t n = utf8_len(name, i);
    // One underscore per character, not per byte: the two bytes of "é" give one, while each
    // invalid byte gives its own.
    out += '_';
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace wd::workspace
