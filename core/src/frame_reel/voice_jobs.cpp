/*
 * Carries the two speaking jobs from input check to finished WAV beside the user's file. Both cut
 * a prompt, transcribe it, then speak line after line with that prompt and its words, stopping at
 * the first error. Cloning delivers each line as soon as it is spoken, while voice change collects
 * parts and delivers one joined file. Intermediate files sit in a JobFolder local to the function,
 * so returning on success or error removes them.
 */
#include "frame_reel/voice_jobs.hpp"

#include <system_error>

#include "frame_reel/voice_text.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

Result<std::string> run_clone(const CloneInput& in, const Transcriber& transcribe,
                              const std::function<void(const std::string&)>& progress) {
  std::error_code ec;
  if (!fs::is_regular_file(in.voice_source, ec))
    return fail(std::string(lookup_text(in.lang, TextKey::select_a_voice_source_under)));
  std::vector<std::string> lines;
  // Blank lines are dropped before counting, so progress and file numbers have no gaps: "A", "",
  // "B" become clone01 and clone02. Left in, an empty line would make run_tts fail and end the
  // job.
  for (const auto& l : in.lines)
    if (auto s = spoken_line(l); !s.empty()) lines.push_back(std::move(s));
  if (lines.empty()) return fail(std::string(lookup_text(in.lang, TextKey::type_at_least_one_sentence)));

  auto folder = JobFolder::make("clone", in.job_base);
  if (!folder) return fail(folder.error());
  if (progress) progress(std::string(lookup_text(in.lang, TextKey::transcribing_the_voice_source)));
  const fs::path prompt = folder->path() / "prompt.wav";
  if (auto st = prepare_voice_prompt(in.voice_source, prompt); !st) return fail(st.error());
  // The cut prompt is transcribed, not the whole source, because the reference text must match the
  // words heard in the reference audio.
  auto prompt_text = transcribe(prompt);
  if (!prompt_text) return fail(prompt_text.error());

  std::size_t written = 0;
  fs::path first;
  for (std::size_t i = 1; i <= lines.size(); ++i) {
    if (progress)
      progress(tr_fmt(in.lang, TextKey::cloning, {std::to_string(i), std::to_string(lines.size())}));
    const fs::path part = folder->path() / ("line" + std::to_string(i) + ".wav");
    if (auto st = run_tts(in.files, prompt, *prompt_text, lines[i - 1], part); !st) return fail(st.error());
    // The name is chosen only once the line is spoken, so a failed synthesis leaves nothing beside
    // the source. copy_options::none turns a file that appeared under that name meanwhile into an
    // error instead of overwriting it.
    auto out = unique_output_path(in.voice_source, clone_suffix(i));
    if (!out) return fail("every numbered name for " + clone_suffix(i) + " is taken beside " + in.voice_source.string());
    fs::copy_file(part, *out, fs::copy_options::none, ec);
    if (ec) return fail(ec.message());
    // Keeps the first output's path for the folder in the success text; lines is not empty here,
    // so a completed loop has set it.
    if (written++ == 0) first = *out;
  }
  return tr_fmt(in.lang, TextKey::cloned_sentence_s_into, {std::to_string(written), first.parent_path().string()});
}

Result<std::string> run_voice_change(const VoiceChangeInput& in, const Transcriber& transcribe,
                                     const std::function<void(const std::string&)>& progress) {
  std::error_code ec;
  if (!fs::is_regular_file(in.media, ec) || !fs::is_regular_file(in.voice_source, ec))
    return fail(std::string(lookup_text(in.lang, TextKey::select_an_audio_or_video)));
  auto folder = JobFolder::make("tone", in.job_base);
  if (!folder) return fail(folder.error());
  // An empty std::function would throw when called, so progress is tested here once for all the
  // messages.
  auto say = [&](std::string text) {
    if (progress) progress(text);
  };
  say(std::string(lookup_text(in.lang, TextKey::transcribing_the_voice_source)));
  const fs::path prompt = folder->path() / "prompt.wav";
  if (auto st = prepare_voice_prompt(in.voice_source, prompt); !st) return fail(st.error());
  auto prompt_text = transcribe(prompt);
  if (!prompt_text) return fail(prompt_text.error());
  say(std::string(lookup_text(in.lang, TextKey::transcribing_the_file_to_convert)));
  auto transcript = transcribe(in.media);
  if (!transcript) return fail(transcript.error());
  const auto sentences = cut_sentences(*transcript);
  if (sentences.empty()) return fail(std::string(lookup_text(in.lang, TextKey::no_speech_was_recognized_to)));

  std::vector<fs::path> parts;
  for (std::size_t i = 1; i <= sentences.size(); ++i) {
    say(tr_fmt(in.lang, TextKey::changing_voice, {std::to_string(i), std::to_string(sentences.size())}));
    // Parts are appended in sentence order, which is the order join_parts plays them in.
    parts.push_back(folder->path() / ("part" + std::to_string(i) + ".wav"));
    if (auto st = run_tts(in.files, prompt, *prompt_text, sentences[i - 1], parts.back()); !st) return fail(st.error());
  }
  const fs::path merged = folder->path() / "merged.wav";
  if (auto st = join_parts(parts, merged); !st) return fail(st.error());
  auto out = unique_output_path(in.media, "tone");
  if (!out) return fail("every numbered name for tone is taken beside " + in.media.string());
  fs::copy_file(merged, *out, fs::copy_options::none, ec);
  if (ec) return fail(ec.message());
  return tr_fmt(in.lang, TextKey::changed_voice, {out->string()});
}

}  // namespace wd::frame_reel
