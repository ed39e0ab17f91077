#pragma once
// Document formats and archive kinds told from file names, and the error every reader, writer and
// view loader of PaperTurn returns.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace wd::paper_turn {

namespace fs = std::filesystem;

enum class DocFormat : std::uint8_t { Markdown, Docx, Xlsx, Pptx, Pdf };

// The variant order is the `kind` byte of an archive listing.
enum class ArchiveKind : std::uint8_t { Zip = 0, Rar = 1, SevenZ = 2, Tar = 3, TarGz = 4 };

// Io: a failing file-system call of our own (its text is the system's message); Message: a
// ready-made text, usually a library's error behind a prefix.
struct ConversionError {
  enum class Kind : std::uint8_t { Io, Message };
  Kind kind = Kind::Message;
  std::error_code code;  // Io only
  std::string text;

  static ConversionError io(std::error_code ec) { return {Kind::Io, ec, ec.message()}; }
  static ConversionError io_text(std::error_code ec, std::string text) { return {Kind::Io, ec, std::move(text)}; }
  static ConversionError message(std::string text) { return {Kind::Message, {}, std::move(text)}; }
};

template <class T>
using ConvResult = tl::expected<T, ConversionError>;
using ConvStatus = ConvResult<void>;

inline tl::unexpected<ConversionError> conv_fail(ConversionError e) { return tl::unexpected(std::move(e)); }
inline tl::unexpected<ConversionError> conv_message(std::string text) {
  return tl::unexpected(ConversionError::message(std::move(text)));
}
inline tl::unexpected<ConversionError> conv_io(std::error_code ec) { return tl::unexpected(ConversionError::io(ec)); }
// The error left in errno by the last failing system call, as an Io error.
tl::unexpected<ConversionError> conv_errno();

std::optional<DocFormat> doc_format_of(const fs::path& path);
std::optional<ArchiveKind> archive_kind_of(const fs::path& path);
// True for every file the panel can offer as a source: a document or an archive.
bool is_supported_source(const fs::path& path);
// The error's display text, without prefix or punctuation of its own.
std::string format_conversion_error(const ConversionError& error);

// The extension of a file name: the text after its last dot; none when there is no dot or the
// only dot is the first character (".md"). A trailing dot gives an empty extension.
std::optional<std::string> file_extension(const std::string& file_name);
// The bytes read as UTF-8, every invalid byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path shown in a message.
std::string path_text(const fs::path& path);

}  // namespace wd::paper_turn
