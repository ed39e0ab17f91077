/*
 * Turns a tools folder and a stored model id into the set of paths a speech run needs, or the name
 * of the first missing piece. A fixed table supplies the file names to look for; one bounded
 * folder walk does the searching, and thin wrappers fix whether it wants a file or a folder. The
 * final lookup chains these: program, model folder, model files, then the vocoder. No search
 * result is kept, so each lookup reads the disk again.
 */
#include "frame_reel/voice_tools.hpp"

#include <unistd.h>

#include <system_error>

namespace wd::frame_reel {

namespace fs = std::filesystem;

std::string VoiceModelSpec::folder_name() const {
  std::string a(archive);
  constexpr std::string_view ext = ".tar.bz2";
  if (a.size() > ext.size() && a.compare(a.size() - ext.size(), ext.size(), ext) == 0) a.resize(a.size() - ext.size());
  return a;
}

// Built on first use and kept for the life of the program, so references to its entries stay
// valid. The front entry is the fallback of voice_model_spec, so the order matters and the table
// must not be empty.
const std::vector<VoiceModelSpec>& voice_model_catalogue() {
  static const std::vector<VoiceModelSpec> table = {
      {"zipvoice-distill-int8", "ZipVoice distill int8", "104 MB", "sherpa-onnx-zipvoice-distill-int8-zh-en-emilia.tar.bz2",
       {"encoder.int8.onnx"}, {"decoder.int8.onnx"}, 4},
      {"zipvoice-distill-fp32", "ZipVoice distill fp32", "456 MB", "sherpa-onnx-zipvoice-distill-fp32-zh-en-emilia.tar.bz2",
       {"encoder.onnx", "encoder.fp32.onnx"}, {"decoder.onnx", "decoder.fp32.onnx"}, 4},
      {"zipvoice-distill", "ZipVoice distill", "605 MB", "sherpa-onnx-zipvoice-distill-zh-en-emilia.tar.bz2",
       {"encoder.onnx", "encoder.fp16.onnx"}, {"decoder.onnx", "decoder.fp16.onnx"}, 4},
      {"zipvoice", "ZipVoice", "605 MB", "sherpa-onnx-zipvoice-zh-en-emilia.tar.bz2", {"encoder.onnx"}, {"decoder.onnx"}, 16},
  };
  return table;
}

bool is_voice_model_id(std::string_view id) {
  for (const auto& m : voice_model_catalogue())
    if (m.id == id) return true;
  return false;
}

const VoiceModelSpec& voice_model_spec(std::string_view stored_id) {
  for (const auto& m : voice_model_catalogue())
    if (m.id == stored_id) return m;
  return voice_model_catalogue().front();
}

std::optional<fs::path> find_entry(const fs::path& root, const std::function<bool(std::string_view)>& matches,
                                   bool want_dir, std::size_t limit) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  std::vector<fs::path> stack{root};
  std::size_t listed = 0;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::vector<fs::path> dirs;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;  // a folder that cannot be listed is skipped
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // The count runs over all folders of the walk, not per folder. With a limit of 4000 the
      // 4001st entry ends the search before its name is looked at.
      if (++listed > limit) return std::nullopt;
      const auto& e = *it;
      std::error_code sec;
      // Links are ruled out first because is_directory follows them; a link back to a parent
      // folder could otherwise send the walk round in a circle.
      const bool link = e.is_symlink(sec);
      const bool dir = !link && e.is_directory(sec);
      const bool same = matches(e.path().filename().string());
      if (dir) {
        if (want_dir && same) return e.path();
        dirs.push_back(e.path());
      } else if (!want_dir && same && !link && e.is_regular_file(sec)) {
        return e.path();
      }
    }
    // The last-listed folder is searched next.
    for (auto& d : dirs) stack.push_back(std::move(d));
  }
  return std::nullopt;
}

std::optional<fs::path> find_file_named(const fs::path& root, std::string_view name) {
  return find_entry(root, [name](std::string_view n) { return n == name; }, false);
}

std::optional<fs::path> find_dir_named(const fs::path& root, std::string_view name) {
  return find_entry(root, [name](std::string_view n) { return n == name; }, true);
}

std::optional<fs::path> find_tool_program(const fs::path& tools, std::string_view name) {
  constexpr std::string_view exe = ".exe";
  if (name.size() > exe.size() && name.substr(name.size() - exe.size()) == exe) name.remove_suffix(exe.size());
  auto found = find_file_named(tools / "program", name);
  if (!found || ::access(found->c_str(), X_OK) != 0) return std::nullopt;
  return found;
}

fs::path voice_model_dir(const fs::path& tools, const VoiceModelSpec& spec) {
  const fs::path models = tools / "models";
  const std::string folder = spec.folder_name();
  std::error_code ec;
  // The direct path is tried first to spare the walk. When neither finds the folder, the models
  // root is returned, so the later file searches still have a place to look.
  if (fs::is_directory(models / folder, ec)) return models / folder;
  if (auto found = find_dir_named(models, folder)) return *found;
  return models;
}

VoiceLookup find_voice_tool_files(const fs::path& tools, const VoiceModelSpec& spec) {
  VoiceLookup out;
  VoiceToolFiles f;
  f.num_steps = spec.steps;
  auto program = find_tool_program(tools, "sherpa-onnx-offline-tts");
  if (!program) return {std::nullopt, "tts missing"};
  f.program = *program;
  const fs::path model = voice_model_dir(tools, spec);
  // The order of the names outweighs where the files lie: the second name is searched for only
  // after the first was found nowhere below the model folder.
  auto first_of = [&](const std::vector<std::string_view>& names) -> std::optional<fs::path> {
    for (auto n : names)
      if (auto p = find_file_named(model, n)) return p;
    return std::nullopt;
  };
  auto enc = first_of(spec.encoder_names);
  if (!enc) return {std::nullopt, "encoder missing"};
  auto dec = first_of(spec.decoder_names);
  if (!dec) return {std::nullopt, "decoder missing"};
  auto lex = find_file_named(model, "lexicon.txt");
  if (!lex) return {std::nullopt, "lexicon missing"};
  auto tok = find_file_named(model, "tokens.txt");
  if (!tok) return {std::nullopt, "tokens missing"};
  auto data = find_dir_named(model, "espeak-ng-data");
  if (!data) return {std::nullopt, "espeak data missing"};
  const fs::path models = tools / "models";
  std::error_code ec;
  std::optional<fs::path> voc;
  // The vocoder is sought below the models root, not inside the chosen model. This direct test
  // follows links, so a linked vocoder is accepted here, while the walk after it takes no links.
  if (fs::is_regular_file(models / "vocos_24khz.onnx", ec)) voc = models / "vocos_24khz.onnx";
  else voc = find_file_named(models, "vocos_24khz.onnx");
  if (!voc) return {std::nullopt, "vocoder missing"};
  f.encoder = *enc;
  f.decoder = *dec;
  f.lexicon = *lex;
  f.tokens = *tok;
  f.data_dir = *data;
  f.vocoder = *voc;
  // Filled only once each part was found, so files being set also means that missing is empty.
  out.files = f;
  return out;
}

}  // namespace wd::frame_reel
