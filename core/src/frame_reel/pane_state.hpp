#pragma once
// FrameReel's selected media file as the secondary status bar reads it (per-id memory), and the
// media kind by extension that decides whether it can be used as a voice source.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace wd::frame_reel {

struct ReelSelectedMedia {
  std::optional<std::string> path;
};

enum class MediaKind { Audio, Video, Image, Other };

// By the lower-cased extension of the path's last segment.
inline MediaKind media_kind_of_path(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return MediaKind::Other;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 8> kAudio = {"mp3", "wav", "ogg", "m4a",
                                                             "aac", "flac", "opus", "wma"};
  static constexpr std::array<std::string_view, 8> kVideo = {"mp4", "mkv", "mov", "m4v",
                                                             "webm", "avi", "ts", "flv"};
  static constexpr std::array<std::string_view, 8> kImage = {"png", "jpg", "jpeg", "gif",
                                                             "bmp", "webp", "ico", "avif"};
  auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
  if (in(kAudio)) return MediaKind::Audio;
  if (in(kVideo)) return MediaKind::Video;
  if (in(kImage)) return MediaKind::Image;
  return MediaKind::Other;
}

}  // namespace wd::frame_reel
