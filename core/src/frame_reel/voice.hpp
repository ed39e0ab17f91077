#pragma once
// Speaking text in the voice of a reference recording with the sherpa-onnx ZipVoice program: the
// reference prompt cut from a voice source, the program's command line and its outcome.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frame_reel/ffmpeg_paths.hpp"  // wav_has_samples
#include "platform/platform.hpp"

namespace wd::frame_reel {

// The files a synthesis run needs, as found by the install's look-ups.
struct VoiceToolFiles {
  std::filesystem::path program;   // sherpa-onnx-offline-tts
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::filesystem::path data_dir;  // espeak-ng-data
  std::filesystem::path lexicon;
  std::filesystem::path tokens;
  std::filesystem::path vocoder;   // vocos_24khz.onnx
  int num_steps = 4;               // 4 for the distilled models, 16 for the full one
};

// The first 12 seconds of the source's audio as mono 24 kHz 16-bit WAV at `prompt`; the error
// "ffmpeg could not prepare the voice source" otherwise.
Status prepare_voice_prompt(const std::filesystem::path& source, const std::filesystem::path& prompt);

// The synthesis command: each option one argument with its value behind "=", the text to speak
// (cleaned of leading "-" and blanks) last; the program's ../lib, when there, first on PATH and
// LD_LIBRARY_PATH, then the program's folder; its own process group. `path_env` is the current PATH
// (none when unset).
platform::ProcessSpec tts_command(const VoiceToolFiles& files, const std::filesystem::path& prompt,
                                  std::string_view prompt_text, std::string_view text,
                                  const std::filesystem::path& output, const char* path_env);

// Runs the synthesis: success when the program exits with 0 and wrote samples. Errors: the first
// missing file ("tts missing", "encoder missing", "decoder missing", "lexicon missing", "tokens
// missing", "espeak data missing", "vocoder missing"), the last 800 characters of the program's
// error (or standard) output, or "voice model exited exit code: N". A line with nothing to say
// is refused with "nothing to speak".
Status run_tts(const VoiceToolFiles& files, const std::filesystem::path& prompt, std::string_view prompt_text,
               std::string_view text, const std::filesystem::path& output);

// A private working folder of one job: "framereel-<tag>-XXXXXX" made by mkdtemp inside a per-user
// folder (created 0700 below `base`, the system's temporary folder when empty; refused when it
// is someone else's or open to others). Removed with everything in it when the object goes.
class JobFolder {
 public:
  static Result<JobFolder> make(std::string_view tag, const std::filesystem::path& base = {});
  JobFolder(JobFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  JobFolder& operator=(JobFolder&&) = delete;
  JobFolder(const JobFolder&) = delete;
  ~JobFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit JobFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// Joins WAV parts into `merged` with ffmpeg's concat reader (a list file beside it, removed
// afterwards); one part is copied. Errors: the file system's text, or "could not join the
// converted audio".
Status join_parts(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& merged);

}  // namespace wd::frame_reel
