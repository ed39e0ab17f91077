#include "table_forge/export.hpp"

#include <system_error>

#include "table_forge/view.hpp"
#include "workspace/projection.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;
using K = TextKey;

const ForgeExportFormat kForgeExportFormats[9] = {
    {"csv_comma", ForgeExportKind::Delimited, K::csv_comma, K::comma_separated_values_csv, ",", "csv"},
    {"csv_semicolon", ForgeExportKind::Delimited, K::csv_semicolon, K::semicolon_separated_values_csv, ";", "csv"},
    {"tsv", ForgeExportKind::Delimited, K::tsv_tab, K::tab_separated_values_tsv, "\t", "tsv"},
    {"psv", ForgeExportKind::Delimited, K::pipe_separated, K::pipe_separated_values_txt, "|", "txt"},
    {"json", ForgeExportKind::Json, std::nullopt, K::array_of_row_objects_json, nullptr, "json"},
    {"xlsx", ForgeExportKind::Xlsx, K::excel_xlsx_1383, K::excel_workbook_xlsx, nullptr, "xlsx"},
    {"xls", ForgeExportKind::Xls, K::excel_97_2003_xls, K::spreadsheetml_compatible_with_excel_xls, nullptr, "xls"},
    {"custom", ForgeExportKind::CustomDelimiter, K::custom_delimiter, K::choose_a_separator_then_export, nullptr, "csv"},
    {"sqlite_copy", ForgeExportKind::SqliteCopy, K::sqlite_database, K::copy_the_source_database_file, nullptr, "db"},
};

std::string export_format_label(const ForgeExportFormat& f, AppLocale lang) {
  return f.label ? std::string(lookup_text(lang, *f.label)) : std::string("JSON");
}

Result<std::string> export_delimiter(ExportSeparator separator, const std::string& other, AppLocale lang) {
  switch (separator) {
    case ExportSeparator::Comma: return std::string(",");
    case ExportSeparator::Semicolon: return std::string(";");
    case ExportSeparator::Tab: return std::string("\t");
    case ExportSeparator::Pipe: return std::string("|");
    case ExportSeparator::Other: break;
  }
  if (other.empty()) return fail(std::string(lookup_text(lang, K::enter_a_custom_delimiter_in)));
  return other;
}

std::string export_file_stem(std::string_view name) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!name.empty() && space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  if (name.empty() || name == "No table") return "forge_export";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // C1 controls arrive as C2 80..9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
      continue;
    }
    const bool bad = c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                     c == '?' || c == '\\' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
  }
  return out.empty() ? "forge_export" : out;
}

Result<ForgeExportOutcome> run_forge_export(const ForgeExportRequest& r, jobs::JobContext* ctx) {
  ViewRequest vr;
  vr.path = r.path;
  vr.table = r.table;
  vr.view = r.view;
  vr.sample_sql = r.sample_sql;
  vr.limit_on = false;
  auto page = load_view(vr, [ctx](std::uint64_t done, std::uint64_t expected) {
    if (!ctx) return true;
    ctx->report(done, expected, "Loading");
    return !ctx->cancelled();
  });
  if (!page) return fail(page.error());
  const workspace::ProjectedTable shown = workspace::build_worksheet_view(page->columns, page->rows, r.view);
  if (ctx) ctx->report(0, shown.rows.size(), "Writing");
  auto writer = workspace::TableFileWriter::open(r.destination, r.format, shown.columns);
  if (!writer) return fail(writer.error());
  std::uint64_t n = 0;
  for (const workspace::Row& row : shown.rows) {
    if (auto s = (*writer)->add_row(row); !s) return fail(s.error());
    if (ctx && (++n % 4096) == 0) {
      ctx->report(n, shown.rows.size(), "Writing");
      if (ctx->cancelled()) return fail("Export cancelled");
    }
  }
  if (auto s = (*writer)->commit(); !s) return fail(s.error());
  return ForgeExportOutcome{(*writer)->rows_written(), r.destination.string(), false};
}

Result<ForgeExportOutcome> copy_forge_database(const std::string& source, const fs::path& destination) {
  std::error_code ec;
  fs::path tmp = destination;
  tmp += ".part";
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, destination, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return fail("Copy failed: " + ec.message());
  }
  return ForgeExportOutcome{0, destination.string(), true};
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace wd::table_forge
