#pragma once
// The body of the cloning job: each typed line spoken in the voice of a voice source, one WAV per
// line written beside the source. Runs on the job's thread; the tool's files are found and the
// transcription is checked ready by the caller.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "frame_reel/voice.hpp"
#include "i18n/texts.hpp"

namespace wd::frame_reel {

// The words of a media file as one line of text (speech recognition), or its error.
using Transcriber = std::function<Result<std::string>(const std::filesystem::path& media)>;

struct CloneInput {
  std::filesystem::path voice_source;
  std::vector<std::string> lines;  // as typed, one per line
  AppLocale lang = AppLocale::En;
  VoiceToolFiles files;
  std::filesystem::path job_base;  // where the private job folders go (empty: the temp folder)
};

// The success text "Cloned N sentence(s) into <folder>", or the first error. Lines finished
// before an error keep their files.
Result<std::string> run_clone(const CloneInput& input, const Transcriber& transcribe,
                              const std::function<void(const std::string&)>& progress);

struct VoiceChangeInput {
  std::filesystem::path media;         // the file whose speech is spoken again
  std::filesystem::path voice_source;
  AppLocale lang = AppLocale::En;
  VoiceToolFiles files;
  std::filesystem::path job_base;
};

// Transcribes the voice source and the file, speaks every sentence of the file's transcript in
// the source's voice and writes the joined result beside the file as <stem>_tone.wav (or the next
// free numbered name): the success text "Changed voice <path>", or the first error. Nothing is
// written beside the file unless every sentence succeeded.
Result<std::string> run_voice_change(const VoiceChangeInput& input, const Transcriber& transcribe,
                                     const std::function<void(const std::string&)>& progress);

}  // namespace wd::frame_reel
