#pragma once
// Two-stem separation: the Spleeter model catalogue with the stored choice, the look-ups of the
// separator and the chosen model's two files below the separation tools folder, and the job body
// that converts the sound with ffmpeg, runs the separator and writes <stem>_fg.wav (vocals) and
// <stem>_bg.wav (the rest) beside the media file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

struct SplitModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view size_text;
  std::string_view archive;
  std::string_view vocals;
  std::string_view accompaniment;
  // "<label> · <size text>".
  std::string description() const;
};

// The three models, the default ("spleeter-fp16") first.
const std::vector<SplitModelSpec>& split_model_catalogue();
// The entry of a stored choice; an empty or unknown id gives "spleeter-fp16".
const SplitModelSpec& split_model_spec(std::string_view stored_id);
bool is_split_model_id(std::string_view id);

struct SplitToolFiles {
  std::filesystem::path separator;
  std::filesystem::path vocals;
  std::filesystem::path accompaniment;
};

// The separator (an executable "sherpa-onnx-offline-source-separation" below <tools>/program) and
// the chosen model's files below <tools>/models; none when any is missing.
std::optional<std::filesystem::path> find_separator(const std::filesystem::path& tools);
std::optional<SplitToolFiles> find_split_tool_files(const std::filesystem::path& tools, const SplitModelSpec& spec);
inline bool split_tool_ready(const std::filesystem::path& tools, const SplitModelSpec& spec) {
  return find_split_tool_files(tools, spec).has_value();
}

// Whether ffmpeg starts and answers "-version" with exit code 0.
bool ffmpeg_available();

// The separator's command: its options with values behind "=", one thread; when ../lib lies beside
// the program's folder, PATH is the program's folder, that lib folder, then `path_env`, and the lib
// folder comes first on LD_LIBRARY_PATH; its own process group.
platform::ProcessSpec separator_command(const SplitToolFiles& files, const std::filesystem::path& in_wav,
                                        const std::filesystem::path& fg_wav, const std::filesystem::path& bg_wav,
                                        const char* path_env);

// The job body: "Wrote foreground <fg> and background <bg>" in `lang`, or the first error (the
// media refused, ffmpeg missing, the model not installed, the extraction, the separator's output
// tail or exit text, a name or copy failure). Works in a private job folder below `job_base`.
Result<std::string> separate_stems(const std::filesystem::path& tools, const SplitModelSpec& spec,
                                   const std::filesystem::path& media, AppLocale lang,
                                   const std::filesystem::path& job_base = {});

}  // namespace wd::frame_reel
