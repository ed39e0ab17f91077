#pragma once
// Subtitle files beside a media file (same name, .srt, .vtt, .ass or .ssa): found, decoded (UTF-8,
// UTF-16 by its mark, else GBK), parsed into cues and cached by path and change stamp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::frame_reel {

struct SidecarCue {
  std::string text;  // one line, never empty
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // at least start_ms + 1
  bool operator==(const SidecarCue&) const = default;
};

std::optional<std::filesystem::path> find_sidecar_subtitle(std::string_view media_path);
// Modification seconds plus size (saturating); the size alone before 1970; 0 when unreadable.
std::uint64_t subtitle_change_stamp(const std::filesystem::path& path);

std::vector<SidecarCue> read_subtitle_file(const std::filesystem::path& path);
// The bytes as text: a UTF-8 mark dropped; valid UTF-8 as it is; else by its UTF-16 mark; else GBK.
std::string decode_subtitle_bytes(std::string_view bytes);
std::vector<SidecarCue> parse_srt_vtt(std::string_view text, bool webvtt);
std::vector<SidecarCue> parse_ass_dialogue(std::string_view text);
std::optional<std::uint64_t> parse_cue_time(std::string_view text);
std::optional<std::uint64_t> parse_cue_seconds(std::string_view text);
// The markup a cue's text is written in, each read as ffmpeg's decoder for it reads it.
enum class CueMarkup : std::uint8_t { SubRip, WebVtt, Ass };
// The text a cue shows: its markup taken out, every run of blanks and line breaks one blank.
// SubRip: the tags <b> <i> <u> <s> <font …> and </…>, and "{\…}" or "{Y:…}" style codes, are taken
// out, as is any other "<name…>"; a "<" that opens no tag ("a < b", "<" followed by a blank, no ">"
// after it) stays, as does "{" that opens no code. WebVTT: "<…>" tags are taken out (and a "<" that
// is never closed hides the rest, as ffmpeg's reader does) and &amp; &lt; &gt; &nbsp; &lrm; &rlm;
// become their characters. ASS: "{…}" override blocks are taken out.
std::string clean_cue_text(std::string_view text, CueMarkup markup = CueMarkup::SubRip);
// "m:ss.fff", or "h:mm:ss.fff" from one hour.
std::string cue_time_text(std::uint64_t ms);
// The first cue with start <= playhead < end.
std::optional<std::size_t> current_cue(const std::vector<SidecarCue>& cues, std::uint64_t playhead_ms);

// The cues of one subtitle file at a time, read again only when the file or its stamp changes.
class SidecarCueCache {
 public:
  // The cues for a media file (empty without a subtitle file).
  const std::vector<SidecarCue>& cues_for(std::string_view media_path);
  std::uint64_t reads() const { return reads_; }

 private:
  std::string key_;
  std::vector<SidecarCue> cues_;
  std::uint64_t reads_ = 0;
};

}  // namespace wd::frame_reel
