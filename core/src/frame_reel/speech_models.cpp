/*
 * Resolves a stored model choice and a tools folder into the program and model paths that a speech
 * job needs. Ids are matched against a fixed table, and whisper_tool then joins two independent
 * look-ups, one for the program and one for the model file. The look-ups read the file system
 * afresh on each call and keep no state, so a newly installed file is found at the next call.
 */
#include "frame_reel/speech_models.hpp"

#include <unistd.h>

#include <system_error>

#include "common/text.hpp"
#include "frame_reel/voice_tools.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

std::string WhisperModelSpec::description() const { return std::string(id) + " \u00b7 " + std::string(size_text); }

// The order matters: whisper_model_spec falls back to the first entry, so moving another one there
// changes the default. The table is static, which keeps returned references valid after the call.
const std::vector<WhisperModelSpec>& whisper_model_catalogue() {
  static const std::vector<WhisperModelSpec> table = {
      {"tiny", "ggml-tiny.bin", "75 MB", 40'000'000},
      {"base", "ggml-base.bin", "142 MB", 80'000'000},
      {"small", "ggml-small.bin", "466 MB", 200'000'000},
      {"medium", "ggml-medium.bin", "1.5 GB", 800'000'000},
      {"large-v3-turbo", "ggml-large-v3-turbo.bin", "1.5 GB", 800'000'000},
      {"large-v3", "ggml-large-v3.bin", "2.9 GB", 1'500'000'000},
  };
  return table;
}

const WhisperModelSpec& whisper_model_spec(std::string_view stored_id) {
  for (const auto& m : whisper_model_catalogue())
    if (m.id == stored_id) return m;
  return whisper_model_catalogue().front();
}

bool is_whisper_model_id(std::string_view id) {
  for (const auto& m : whisper_model_catalogue())
    if (m.id == id) return true;
  return false;
}

namespace {

// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// The file type is tested too because folders usually carry the execute bit as well.
bool executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_tool_file(const fs::path& root, const std::vector<std::string_view>& names) {
  constexpr std::size_t kLimit = 400;
  const auto any_name = [&names](std::string_view name) {
    for (auto want : names)
      if (same_ascii_nocase(name, want)) return true;
    return false;
  };
  return find_entry(root, any_name, false, kLimit);
}

std::optional<fs::path> whisper_cli_path(const fs::path& tools, const char* path_env) {
  const fs::path program = tools / "program";
  // Two separate searches, so that the very general name "main" is considered only after the first
  // one yields no executable.
  for (const std::vector<std::string_view>& names :
       {std::vector<std::string_view>{"whisper-cli", "whisper"}, std::vector<std::string_view>{"main"}}) {
    if (auto p = find_tool_file(program, names); p && executable_file(*p)) return p;
  }
  if (!path_env) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    auto colon = rest.find(':');
    // Folder order outranks name order. "/a::/b" is cut into "/a", "" and "/b"; the empty part is
    // skipped, and at the last part the missing colon makes substr take the remainder.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      for (const char* name : {"whisper-cli", "whisper"}) {
        fs::path p = fs::path(std::string(dir)) / name;
        if (executable_file(p)) return p;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> whisper_model_path(const fs::path& tools, const WhisperModelSpec& spec) {
  const fs::path p = tools / "models" / std::string(spec.file);
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

// The empty result does not tell which of the two files is absent.
std::optional<WhisperTool> whisper_tool(const fs::path& tools, const WhisperModelSpec& spec, const char* path_env) {
  auto cli = whisper_cli_path(tools, path_env);
  if (!cli) return std::nullopt;
  auto model = whisper_model_path(tools, spec);
  if (!model) return std::nullopt;
  return WhisperTool{*cli, *model};
}

}  // namespace wd::frame_reel
