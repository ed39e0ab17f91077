#pragma once
// Speech to text with whisper-cli: the speech audio ffmpeg extracts (mono 16 kHz WAV), the
// program's command line, a transcript as one line and an SRT written beside the media file.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "i18n/texts.hpp"

namespace wd::frame_reel {

struct WhisperTool {
  std::filesystem::path program;  // whisper-cli
  std::filesystem::path model;    // ggml-*.bin
};

// Two attempts: the first audio stream, then ffmpeg's own choice. "ffmpeg could not extract audio".
Status extract_speech_wav(const std::filesystem::path& media, const std::filesystem::path& wav);

// The recognised words as one line; errors: the extraction's, whisper-cli's output or exit text,
// "no speech recognized". Works in a private job folder removed at the end.
Result<std::string> transcribe_text(const WhisperTool& tool, const std::filesystem::path& media,
                                    const std::filesystem::path& job_base = {});

// <stem>.srt beside the media file, or <stem>_N.srt for the first free N up to 9999.
std::filesystem::path subtitle_path(const std::filesystem::path& media);

// Writes the subtitles of the media file beside it: "Wrote <path>" or the error.
Result<std::string> transcribe_srt(const WhisperTool& tool, const std::filesystem::path& media, AppLocale lang,
                                   const std::filesystem::path& job_base = {});

}  // namespace wd::frame_reel
