#pragma once
// The Scripts view's tools seen from the panel: which tools are ready (looked up on a job, kept
// until something changes), the section texts, the voice jobs' readiness check, and the starters
// of the subtitle, separation, voice change, cloning and install jobs on the module's job frame.
#include <optional>
#include <string>
#include <vector>

#include "frame_reel/records.hpp"
#include "frame_reel/reel_jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::frame_reel {

struct ScriptsReadiness {
  ScriptModels models;  // the stored choices the look-ups used
  bool whisper = false;  // whisper-cli and the chosen speech model
  bool split = false;    // the separator and the chosen model's two files
  bool voice = false;    // the speech program, the chosen voice model and the vocoder
  bool operator==(const ScriptsReadiness&) const = default;
};

// Reads the stored choices and looks every tool up in its folder below the data folder. Walks
// folders: run it on a job.
ScriptsReadiness check_scripts_readiness();

// "tiny · 75 MB", "Spleeter fp16 · 34 MB", "ZipVoice distill int8 · 104 MB" of the choices.
std::string whisper_choice_text(const ScriptModels& m);
std::string split_choice_text(const ScriptModels& m);
std::string voice_choice_text(const ScriptModels& m);

// The texts above each section's buttons.
std::string subtitles_section_text(AppLocale lang, const ScriptsReadiness& r);
std::string split_section_text(AppLocale lang, const ScriptsReadiness& r);
std::string voice_section_text(AppLocale lang, const ScriptsReadiness& r);

// What the voice jobs check first: "Install Whisper first so the voice source can be
// transcribed." without Whisper, the voice model text without the voice tool, else none.
std::optional<std::string> voice_change_precheck(AppLocale lang, const ScriptsReadiness& r);

// Starters: each copies its inputs and starts one job of the frame (dropped while one runs). The
// job finds its tools and choices itself when it runs.
bool start_install_whisper_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang);
bool start_install_splitter_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang);
bool start_install_voice_job(ReelJobFrame& frame, jobs::JobRunner& runner, AppLocale lang);
bool start_subtitles_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, AppLocale lang);
bool start_separate_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media, AppLocale lang);
bool start_voice_change_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string media,
                            std::string voice_source, AppLocale lang);
bool start_clone_job(ReelJobFrame& frame, jobs::JobRunner& runner, std::string voice_source,
                     std::vector<std::string> lines, AppLocale lang);

}  // namespace wd::frame_reel
