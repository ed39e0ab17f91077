/*
 * Links the panel to the subtitle, split, voice and install work: it looks up which tools are in
 * place, words the result and starts the jobs. One lookup yields a ScriptsReadiness, and the
 * section texts and the precheck work from that value without searching again. A starter prepares
 * the first status text at once and gives the frame a lambda owning its inputs. Tool folders and
 * model choices are read when the lambda runs, and its result or error becomes the job's outcome.
 */
#include "frame_reel/voice_scripts.hpp"

#include <cstdlib>

#include "frame_reel/separate.hpp"
#include "frame_reel/speech.hpp"
#include "frame_reel/speech_models.hpp"
#include "frame_reel/tool_install.hpp"
#include "frame_reel/voice_jobs.hpp"
#include "frame_reel/voice_text.hpp"
#include "frame_reel/voice_tools.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

// Turns "no folder" into an empty path, so callers can pass the result straight on or test it with
// empty().
fs::path folder_of(std::string_view tool) {
  auto f = tool_folder(tool);
  return f ? *f : fs::path();
}

// The chosen Whisper files, or text 154.
Result<WhisperTool> whisper_for_job(AppLocale lang) {
  // No folder and an incomplete tool end in the same text, because installing Whisper is the
  // answer to both. The model choice is read here, at the moment of the job.
  const fs::path tools = folder_of("whisper");
  if (!tools.empty())
    if (auto t = whisper_tool(tools, whisper_model_spec(whisper_model_choice()), std::getenv("PATH"))) return *t;
  return fail(std::string(lookup_text(lang, TextKey::install_whisper_first_so_the)));
}

// The voice tool's files after the readiness check of both voice jobs.
Result<VoiceToolFiles> voice_files_for_job(AppLocale lang) {
  // Looks the tools up afresh instead of taking the panel's kept readiness, since files or choices
  // may have changed since that was made.
  ScriptsReadiness r = check_scripts_readiness();
  if (auto text = voice_change_precheck(lang, r)) return fail(*text);
  // Uses the choice stored in r rather than loading it again, so the files found, the check before
  // and the error text all concern the same model.
  auto found = find_voice_tool_files(folder_of("voice"), voice_model_spec(r.models.voice));
  if (!found.files) return fail(tr_fmt(lang, TextKey::the_selected_voice_model_is, {voice_choice_text(r.models)}));
  return *found.files;
}

// The result refers to status and to the cancel flag inside ctx without owning them, so it must
// not outlive the job's call. The starters meet this by passing it directly to the install
// function within their lambda.
InstallRun install_run(JobStatusText& status, jobs::JobContext& ctx, AppLocale lang) {
  InstallRun run;
  run.sources = load_tool_sources();
  // Each progress line replaces the one before, so the status shows the current step rather than a
  // log.
  run.progress = [&status](const std::string& line) { status.replace(line); };
  run.cancel = &ctx.cancel_flag();
  run.lang = lang;
  return run;
}

}  // namespace

// The choices are loaded once and kept in the result, so the flags and the texts made from them
// agree on the model. A tool whose folder cannot be had keeps its default of false.
ScriptsReadiness check_scripts_readiness() {
  ScriptsReadiness r;
  r.models = load_script_models();
  if (auto w = tool_folder("whisper"))
    r.whisper = whisper_tool(*w, whisper_model_spec(r.models.whisper), std::getenv("PATH")).has_value();
  if (auto s = tool_folder("split")) r.split = split_tool_ready(*s, split_model_spec(r.models.split));
  if (auto v = tool_folder("voice")) r.voice = voice_tool_ready(*v, voice_model_spec(r.models.voice));
  return r;
}

std::string whisper_choice_text(const ScriptModels& m) { return whisper_model_spec(m.whisper).description(); }
std::string split_choice_text(const ScriptModels& m) { return split_model_spec(m.split).description(); }
std::string voice_choice_text(const ScriptModels& m) {
  const auto& spec = voice_model_spec(m.voice);
  // Joins label and size with a middle dot (U+00B7), giving the same "name · size" form as the
  // other two choices.
  return std::string(spec.label) + " \u00b7 " + std::string(spec.size_text);
}

std::string subtitles_section_text(AppLocale lang, const ScriptsReadiness& r) {
  // Ready or not, the Whisper text names the chosen model, so one argument serves both keys; the
  // split and voice texts need it only when the tool is not ready.
  return tr_fmt(lang, r.whisper ? TextKey::whisper_is_ready_whisper_cli : TextKey::the_selected_whisper_model_is,
                {whisper_choice_text(r.models)});
}

std::string split_section_text(AppLocale lang, const ScriptsReadiness& r) {
  if (r.split) return std::string(lookup_text(lang, TextKey::split_is_ready_vocals_are));
  return tr_fmt(lang, TextKey::the_selected_split_model_is, {split_choice_text(r.models)});
}

std::string voice_section_text(AppLocale lang, const ScriptsReadiness& r) {
  if (r.voice) return std::string(lookup_text(lang, TextKey::voice_change_is_ready_it));
  return tr_fmt(lang, TextKey::the_selected_voice_model_is, {voice_choice_text(r.models)});
}

std::optional<std::string> voice_change_precheck(AppLocale lang, const ScriptsReadiness& r) {
  // Whisper comes first because both voice jobs need the words of the voice source. With both
  // tools absent the user reads the Whisper text, and the voice model text only after Whisper is
  // in place.
  if (!r.whisper) return std::string(lookup_text(lang, TextKey::install_whisper_first_so_the));
  if (r.voice) return std::nullopt;
  return tr_fmt(lang, TextKey::the_selected_voice_model_is, {voice_choice_text(r.models)});
}

bool start_install_whisper_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang) {
  // Captures just the language. Folder and model are looked up inside the job, so a choice changed
  // before it runs is the one installed.
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::installing_whisper)),
                     [lang](JobStatusText& status, jobs::JobContext& ctx) -> JobOutcome {
                       return install_whisper(folder_of("whisper"), whisper_model_choice(), install_run(status, ctx, lang));
                     });
}

bool start_install_splitter_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang) {
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::installing_foreground_split)),
                     [lang](JobStatusText& status, jobs::JobContext& ctx) -> JobOutcome {
                       return install_splitter(folder_of("split"), split_model_choice(), install_run(status, ctx, lang));
                     });
}

bool start_install_voice_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang) {
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::installing_voice_change)),
                     [lang](JobStatusText& status, jobs::JobContext& ctx) -> JobOutcome {
                       return install_voice_tool(folder_of("voice"), voice_model_choice(), install_run(status, ctx, lang));
                     });
}

bool start_subtitles_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, AppLocale lang) {
  // The media path moves into the lambda, which then owns it; the job may run after this function
  // has returned.
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::generating_subtitles)),
                     [media = std::move(media), lang](JobStatusText&, jobs::JobContext&) -> JobOutcome {
                       auto tool = whisper_for_job(lang);
                       // The error from whisper_for_job is replaced because its text speaks of
                       // transcribing a voice source, which does not fit subtitles. The text used
                       // instead names the chosen model.
                       if (!tool) {
                         return fail(tr_fmt(lang, TextKey::the_selected_whisper_model_is,
                                            {whisper_model_spec(whisper_model_choice()).description()}));
                       }
                       return transcribe_srt(*tool, media, lang);
                     });
}

bool start_separate_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, AppLocale lang) {
  return frame.start(runner, false, false,
                     std::string(lookup_text(lang, TextKey::separating_foreground_and_background)),
                     [media = std::move(media), lang](JobStatusText&, jobs::JobContext&) -> JobOutcome {
                       // Nothing is looked up beforehand: separate_stems receives the folder and
                       // the model spec, and what it returns is the job's outcome.
                       return separate_stems(folder_of("split"), split_model_spec(split_model_choice()), media, lang);
                     });
}

bool start_voice_change_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, std::string voice_source,
                            AppLocale lang) {
  // The first status is the same text run_voice_change reports first, so the line does not jump
  // while the tools are being looked up.
  return frame.start(runner, false, false, std::string(lookup_text(lang, TextKey::transcribing_the_voice_source)),
                     [media = std::move(media), voice_source = std::move(voice_source), lang](
                         JobStatusText& status, jobs::JobContext&) -> JobOutcome {
                       // Runs before whisper_for_job because its precheck covers both tools; the
                       // second call then supplies the Whisper paths for the transcriber.
                       auto files = voice_files_for_job(lang);
                       if (!files) return fail(files.error());
                       auto whisper = whisper_for_job(lang);
                       if (!whisper) return fail(whisper.error());
                       VoiceChangeInput in;
                       in.media = media;
                       in.voice_source = voice_source;
                       in.lang = lang;
                       in.files = *files;
                       return run_voice_change(
                           in, [w = *whisper](const fs::path& m) { return transcribe_text(w, m); },
                           [&status](const std::string& line) { status.replace(line); });
                     });
}

bool start_clone_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string voice_source,
                     std::vector<std::string> lines, AppLocale lang) {
  std::size_t sayable = 0;
  // Counts with the same spoken_line test run_clone uses, so the total matches the later progress:
  // "Hi", "" and "--" give 1. With nothing sayable the raw line count is shown, and run_clone then
  // refuses the job.
  for (const auto& l : lines) sayable += !spoken_line(l).empty();
  // Must be worked out before the call below, where lines is moved into the lambda.
  const std::string first = tr_fmt(lang, TextKey::cloning, {"1", std::to_string(sayable ? sayable : lines.size())});
  return frame.start(runner, false, false, first,
                     [voice_source = std::move(voice_source), lines = std::move(lines), lang](
                         JobStatusText& status, jobs::JobContext&) -> JobOutcome {
                       auto files = voice_files_for_job(lang);
                       if (!files) return fail(files.error());
                       auto whisper = whisper_for_job(lang);
                       if (!whisper) return fail(whisper.error());
                       CloneInput in;
                       in.voice_source = voice_source;
                       in.lines = lines;
                       in.lang = lang;
                       in.files = *files;
                       // The status lambda captures by reference, which holds because run_clone
                       // calls it only before returning, while the job's status is still in use.
                       return run_clone(
                           in, [w = *whisper](const fs::path& m) { return transcribe_text(w, m); },
                           [&status](const std::string& line) { status.replace(line); });
                     });
}

}  // namespace wd::frame_reel
