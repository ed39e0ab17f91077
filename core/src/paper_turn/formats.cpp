/*
 * Tells document formats and archive kinds from the last component of a path, without opening the
 * file. Both lookups lower the name and return nothing when no ending matches;
 * is_supported_source() joins them. The rest are text and error helpers.
 */
#include "paper_turn/formats.hpp"

#include <cerrno>

#include "common/text.hpp"

namespace wd::paper_turn {

namespace {

// Changes A to Z and nothing else, so the result does not depend on the locale and UTF-8 bytes
// stay intact.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  // utf8_next() moves `pos` forward, which is why the loop has no step of its own.
  for (std::size_t pos = 0; pos < bytes.size();) utf8_append(out, utf8_next(bytes, pos));
  return out;
}

namespace {

// A name that is not valid UTF-8 yields nothing, so such a file has no format.
std::optional<std::string> last_component(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!utf8_valid(name)) return std::nullopt;
  return name;
}

}  // namespace

// Call it directly after the failing call, before anything else can change errno.
tl::unexpected<ConversionError> conv_errno() { return conv_io(std::error_code(errno, std::generic_category())); }

std::optional<std::string> file_extension(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string path_text(const fs::path& path) { return path.string(); }

std::optional<DocFormat> doc_format_of(const fs::path& path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const auto ext = file_extension(*name);
  if (!ext) return std::nullopt;
  const std::string e = ascii_lower(*ext);
  if (e == "md" || e == "mdown" || e == "markdown") return DocFormat::Markdown;
  if (e == "docx") return DocFormat::Docx;
  if (e == "xlsx" || e == "xlsm") return DocFormat::Xlsx;
  if (e == "pptx") return DocFormat::Pptx;
  if (e == "pdf") return DocFormat::Pdf;
  return std::nullopt;
}

std::optional<ArchiveKind> archive_kind_of(const fs::path& path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const std::string lower = ascii_lower(*name);
  auto ends_with = [&](std::string_view suffix) { return lower.ends_with(suffix); };
  // Compound endings come first, because the last extension of "a.tar.gz" is just "gz", which
  // matches nothing below.
  if (ends_with(".tar.gz") || ends_with(".tgz")) return ArchiveKind::TarGz;
  // The other compressed tars: the tar reader recognises the compression from the data.
  for (std::string_view s : {".tar.bz2", ".tbz2", ".tar.xz", ".txz", ".tar.zst", ".tzst"}) {
    if (ends_with(s)) return ArchiveKind::Tar;
  }
  const auto ext = file_extension(lower);
  if (!ext) return std::nullopt;
  if (*ext == "zip") return ArchiveKind::Zip;
  if (*ext == "rar") return ArchiveKind::Rar;
  if (*ext == "7z") return ArchiveKind::SevenZ;
  if (*ext == "tar") return ArchiveKind::Tar;
  return std::nullopt;
}

bool is_supported_source(const fs::path& path) {
  return doc_format_of(path).has_value() || archive_kind_of(path).has_value();
}

std::string format_conversion_error(const ConversionError& error) { return error.text; }

}  // namespace wd::paper_turn
