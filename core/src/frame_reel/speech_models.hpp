#pragma once
// Where speech recognition's files are: the GGML model catalogue with the stored choice, and the
// look-ups of whisper-cli (the whisper tools' program folder, then PATH) and of the chosen model
// file (its models folder). Nothing here creates folders; the install does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reel/speech.hpp"

namespace wd::frame_reel {

struct WhisperModelSpec {
  std::string_view id;
  std::string_view file;
  std::string_view size_text;
  std::uint64_t min_bytes = 0;  // a shorter file counts as not downloaded
  // "<id> · <size text>".
  std::string description() const;
};

// The six models, the default ("tiny") first.
const std::vector<WhisperModelSpec>& whisper_model_catalogue();
// The entry of a stored choice; an empty or unknown id gives "tiny".
const WhisperModelSpec& whisper_model_spec(std::string_view stored_id);
bool is_whisper_model_id(std::string_view id);

// The first regular file below `root` whose name equals one of the names ignoring ASCII case,
// depth first with the last-listed folder next, giving up past 400 listed entries.
std::optional<std::filesystem::path> find_tool_file(const std::filesystem::path& root,
                                                    const std::vector<std::string_view>& names);

// whisper-cli: an executable "whisper-cli" or "whisper" below <tools>/program (else "main"
// there), then "whisper-cli" or "whisper" in each folder of `path_env` (none when unset).
std::optional<std::filesystem::path> whisper_cli_path(const std::filesystem::path& tools, const char* path_env);
// <tools>/models/<model file> when it is a regular file (its size is not checked).
std::optional<std::filesystem::path> whisper_model_path(const std::filesystem::path& tools,
                                                        const WhisperModelSpec& spec);
// Both, or none: what the subtitle and transcription jobs run.
std::optional<WhisperTool> whisper_tool(const std::filesystem::path& tools, const WhisperModelSpec& spec,
                                        const char* path_env);

}  // namespace wd::frame_reel
