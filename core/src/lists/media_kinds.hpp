#pragma once
// The one table of media kinds by file extension, shared by the FrameReel library (scan, tree
// glyphs, posters, jobs) and the pane bars (voice source). Header-only: the panels library reads
// it without linking the FrameReel engine.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wd::lists {

enum class MediaKind : std::uint8_t { Audio = 0, Video = 1, Image = 2, Subtitle = 3, Other = 4 };

// The extension of a path's last segment (trailing slashes ignored), without its dot; empty when
// the name has none, starts with its only dot (".wav") or is "..".
inline std::string_view media_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The kind by the ASCII-lower-cased extension; anything not in the table is Other.
inline MediaKind media_kind_of_path(std::string_view path) {
  const std::string_view raw = media_extension(path);
  if (raw.empty() || raw.size() > 8) return MediaKind::Other;
  std::string ext(raw);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Row {
    std::string_view ext;
    MediaKind kind;
  };
  static constexpr std::array<Row, 23> kTable{{
      {"wav", MediaKind::Audio},     {"mp3", MediaKind::Audio},      {"flac", MediaKind::Audio},
      {"aac", MediaKind::Audio},     {"m4a", MediaKind::Audio},      {"ogg", MediaKind::Audio},
      {"opus", MediaKind::Audio},    {"wma", MediaKind::Audio},      {"mp4", MediaKind::Video},
      {"mov", MediaKind::Video},     {"mkv", MediaKind::Video},      {"webm", MediaKind::Video},
      {"avi", MediaKind::Video},     {"png", MediaKind::Image},      {"jpg", MediaKind::Image},
      {"jpeg", MediaKind::Image},    {"gif", MediaKind::Image},      {"webp", MediaKind::Image},
      {"bmp", MediaKind::Image},     {"srt", MediaKind::Subtitle},   {"vtt", MediaKind::Subtitle},
      {"ass", MediaKind::Subtitle},  {"ssa", MediaKind::Subtitle},
  }};
  for (const auto& row : kTable)
    if (row.ext == ext) return row.kind;
  return MediaKind::Other;
}

}  // namespace wd::lists
