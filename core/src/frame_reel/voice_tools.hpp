#pragma once
// Where the voice tool's files are: the ZipVoice model catalogue, the search for files by name
// below the tools folder (bounded), and the readiness test. Programs live below
// <tools>/program, models and the vocoder below <tools>/models.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reel/voice.hpp"

namespace wd::frame_reel {

struct VoiceModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view size_text;
  std::string_view archive;
  std::vector<std::string_view> encoder_names;  // tried in order
  std::vector<std::string_view> decoder_names;
  int steps = 4;
  // The archive name less ".tar.bz2".
  std::string folder_name() const;
};

// The four models, the default ("zipvoice-distill-int8") first.
const std::vector<VoiceModelSpec>& voice_model_catalogue();
// The entry of a stored choice; an empty or unknown id gives the default entry.
const VoiceModelSpec& voice_model_spec(std::string_view stored_id);
// Whether an id may be stored as the choice.
bool is_voice_model_id(std::string_view id);

// Entries a search lists in all before it gives up.
inline constexpr std::size_t kSearchLimit = 4000;

// The first regular file (not a link) named exactly `name` below `root`, depth first with the
// last-listed folder searched next; none past 4000 listed entries or when the root is no folder.
std::optional<std::filesystem::path> find_file_named(const std::filesystem::path& root, std::string_view name);
// The same search for a directory of that name.
std::optional<std::filesystem::path> find_dir_named(const std::filesystem::path& root, std::string_view name);
// The walk under both: the first entry below `root` whose name `matches` accepts, a folder when
// `want_dir` (links never followed nor taken), else a regular file; none past `limit` listed
// entries.
std::optional<std::filesystem::path> find_entry(const std::filesystem::path& root,
                                                const std::function<bool(std::string_view)>& matches,
                                                bool want_dir, std::size_t limit = kSearchLimit);

// The program: a regular, executable file named `name` (a trailing ".exe" dropped) below
// <tools>/program.
std::optional<std::filesystem::path> find_tool_program(const std::filesystem::path& tools, std::string_view name);

// The chosen model's folder below <tools>/models: <models>/<folder name> when there, else the
// first folder of that name below, else <models> itself.
std::filesystem::path voice_model_dir(const std::filesystem::path& tools, const VoiceModelSpec& spec);

// Every file a synthesis run needs, or the first missing part ("tts missing", "encoder missing",
// "decoder missing", "lexicon missing", "tokens missing", "espeak data missing", "vocoder missing").
struct VoiceLookup {
  std::optional<VoiceToolFiles> files;
  std::string missing;
};
VoiceLookup find_voice_tool_files(const std::filesystem::path& tools, const VoiceModelSpec& spec);
inline bool voice_tool_ready(const std::filesystem::path& tools, const VoiceModelSpec& spec) {
  return find_voice_tool_files(tools, spec).files.has_value();
}

}  // namespace wd::frame_reel
