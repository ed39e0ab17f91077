#pragma once
// Archive listing and extraction with passwords: ZIP through the ZIP reader, tar, RAR and 7z
// through libarchive's readers, encrypted 7z through the 7-Zip program. Every extraction unpacks
// into a temporary folder beside the destination, writing each file below that folder without
// following any link, and moves the result into place only when every entry came out whole: a
// failed extraction leaves the destination as it was.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "common/expansion.hpp"
#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

struct ArchiveError {
  enum class Kind : std::uint8_t { NeedPassword, WrongPassword, Message, Io };
  Kind kind = Kind::Message;
  std::error_code code;  // Io only
  std::string text;      // Message and Io

  static ArchiveError need_password() { return {Kind::NeedPassword, {}, {}}; }
  static ArchiveError wrong_password() { return {Kind::WrongPassword, {}, {}}; }
  static ArchiveError message(std::string t) { return {Kind::Message, {}, std::move(t)}; }
  static ArchiveError io(std::error_code ec) { return {Kind::Io, ec, ec.message()}; }
  static ArchiveError io_text(std::string t) { return {Kind::Io, std::make_error_code(std::errc::io_error), std::move(t)}; }
};

// "password required", "wrong password", or the text itself.
std::string format_archive_error(const ArchiveError& error);

template <class T>
using ArchResult = tl::expected<T, ArchiveError>;
using ArchStatus = ArchResult<void>;

struct ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;  // ZIP only
  bool is_dir = false;
};

inline constexpr std::size_t kListedEntries = 200;

struct ArchiveListing {
  std::vector<ArchiveEntry> entries;  // the first 200
  std::uint64_t total_entries = 0;
  std::uint64_t total_size = 0;    // saturating
  std::uint64_t packed_size = 0;   // ZIP only, saturating
  bool encrypted = false;
  bool truncated = false;
  ArchiveKind kind = ArchiveKind::Zip;
};

// A password is "present" when given at all, "non-empty" when it has a character.
using Password = std::optional<std::string>;

// Where an extraction stops with an error instead of filling the disk.
struct ExtractLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_bytes = 32ULL << 30;       // written in all
  std::uint64_t min_free_bytes = 1ULL << 30;   // left free on the destination's disk
  ExpansionLimit expansion;
  // Set while the extraction should stop ("cancelled"); checked at every entry and block.
  const std::atomic<bool>* cancel = nullptr;
  // Told the entries begun and the bytes written so far, at every entry.
  std::function<void(std::uint64_t entries, std::uint64_t bytes)> on_progress;
  // Told the bytes written so far after every block written (for cheap observers only).
  std::function<void(std::uint64_t bytes)> on_written;
  // Told each entry that is not unpacked (a device, pipe or socket), with its name.
  std::function<void(const std::string& name)> on_skipped;
};

// Unpacks the whole archive into `target` (created when missing; an existing folder receives the
// entries, replacing files of the same names).
ArchStatus extract_archive(const fs::path& archive, const fs::path& target, const Password& password,
                           const ExtractLimits& limits = {});
// parent/name, or parent/name_1, name_2 ... : the first that does not exist. Creates nothing.
fs::path unique_extract_dir(const fs::path& parent, std::string_view name);
// " * / : < > ? \ | become "_".
std::string sanitize_file_name(std::string_view name);
ArchiveError classify_7z_error(std::string_view text, bool given);
ArchiveError classify_rar_error(std::string_view text, bool given);
// Unpacks a tar archive, plain or compressed (gzip, bzip2, xz, zstd: told from the data).
ArchStatus extract_tar(const fs::path& archive, const fs::path& target, const ExtractLimits& limits = {});

ArchResult<ArchiveListing> inspect_archive(const fs::path& archive, const Password& password);
ArchResult<ArchiveListing> list_tar(const fs::path& archive, ArchiveKind kind);

}  // namespace wd::paper_turn
