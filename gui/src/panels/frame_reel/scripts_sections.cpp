/*
 * Draws the sections as a pass over one ReelState each frame: it takes in a finished tool look-up,
 * decides whether to ask for another, then draws each section from the latest answer. The buttons
 * do no long work themselves; they hand it to the job runner, and while a job is busy the model
 * choosers and action buttons are disabled. What must outlive a frame, such as the answer, the
 * busy flag and the clone text, sits in the ScriptsState that scripts_state makes on demand. The
 * clone window comes last, outside its section.
 */
#include "panels/frame_reel/scripts_sections.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "frame_reel/separate.hpp"
#include "frame_reel/speech_models.hpp"
#include "frame_reel/voice_tools.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/frame_reel/panel.hpp"
#include "wd/buttons.hpp"
#include "wd/dropdown_button.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;
using K = TextKey;

ScriptsState& scripts_state(ReelState& s) {
  // Made on first use, so callers need no set-up step. The reference stays good for as long as
  // s.scripts keeps this object.
  if (!s.scripts) s.scripts = std::make_shared<ScriptsState>();
  return *s.scripts;
}

void refresh_scripts_readiness(ReelState& s) {
  auto& st = scripts_state(s);
  // One look-up runs at a time. A request made meanwhile is only noted, and show_scripts_sections
  // starts a fresh look-up once it has taken the running one's answer. Without the note, an answer
  // begun before a model choice or an install could stay on screen as the current one.
  if (st.check.running()) {
    st.check_again = true;
    return;
  }
  st.check_again = false;
  st.check = s.runner->start("frame reel tool look-up",
                             [](jobs::JobContext&) { return frame_reel::check_scripts_readiness(); });
}

namespace {

struct Option {
  std::string id;
  std::string label;
};

// A successful save leaves the status line alone; a failed one replaces it and raises the flag
// that marks it as changed.
void report(ReelState& s, const store::SaveResult& saved) {
  if (saved) return;
  s.status = "FrameReel: " + saved.error();
  s.status_changed = true;
}

// "Choose model" and the shared drop-down button of the options; a different choice is stored and
// the tools are looked up again.
void model_row(ReelState& s, const char* id, const std::vector<Option>& options, const std::string& current,
               store::SaveResult (*store_choice)(std::string)) {
  paint::label(tr(K::choose_model), 12, palette::kMutedText);
  ImGui::SameLine(0, 8);
  // The list must not be empty, since front() is read unconditionally. The first label is shown
  // when `current` matches no option's id, as before the first look-up has answered.
  std::string shown = options.front().label;
  float widest = 0;
  for (const auto& o : options) {
    if (o.id == current) shown = o.label;
    widest = std::max(widest, ImGui::CalcTextSize(o.label.c_str()).x);
  }
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 48.f);
  // The room is first raised to at least 48, so the lower bound of the clamp cannot exceed the
  // upper. A widest label of 100 asks for 130; with 90 available the button is 90 wide.
  const float width = std::clamp(widest + 30, 48.f, avail);
  // Points into `options`, which outlives the drop-down call. It stays null when the option
  // already in use is clicked, so that click stores nothing and starts no look-up.
  const Option* picked = nullptr;
  const bool chosen = dropdown_button(id, shown, palette::kText, width, 20, [&] {
    for (const auto& o : options) {
      const bool selected = o.id == current;
      if (ImGui::Selectable(o.label.c_str(), selected) && !selected) picked = &o;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    return picked != nullptr;
  });
  // The look-up is asked for even when storing failed, so the row goes back to what the look-up
  // reports.
  if (chosen && picked) {
    report(s, store_choice(picked->id));
    refresh_scripts_readiness(s);
  }
}

void file_line(const std::string& path, float w) {
  if (path.empty()) paint::wrapped_label(tr(K::select_an_audio_or_video), 12, palette::kMutedText, w);
  else paint::label(fs::path(path).filename().string(), 12.5f, palette::kText);
}

// ImGui takes the identity from the part after "###", so a section stays folded or open when the
// language changes its visible title.
bool section(K title, const char* id) {
  const std::string label = std::string(tr(title)) + "###" + id;
  return ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
}

// An accent button 20 high, enabled only when `enabled`.
// The width action() gives its button, for the row to wrap before it when it does not fit.
float action_width(K label) {
  // The height must match the 20 that action() passes, or the row would wrap by the measure of a
  // different button.
  const ButtonClass cls = accent_button_class(20);
  return paint::text_width(tr(label), cls.text_size) + cls.padding;
}

bool action(K label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = accent_button(tr(label), 20);
  ImGui::EndDisabled();
  return clicked && enabled;
}

// Splits at newlines and drops empty lines at the end, while empty lines between others stay.
// "a\n\nb\n" gives "a", "" and "b"; an empty text gives an empty list.
std::vector<std::string> typed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With <= the piece after the last newline is taken too, even when it is empty. The loop ends
  // because `start` then becomes size + 1.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void show_clone_window(ReelState& s, ScriptsState& st) {
  if (!st.clone_open) return;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // Half of the 400 width is taken off to centre the window. The position is set just when the
  // window appears, so it can be dragged afterwards.
  ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f - 200, size.y * 0.5f - 140), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(400, 0), ImGuiCond_Appearing);
  bool open = true;
  const std::string title = std::string(tr(K::clone_voice)) + "###reel_clone";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    paint::wrapped_label(tr(K::type_the_sentences_to_clone), 12, palette::kMutedText, 376);
    ImGui::InputTextMultiline("##reel_clone_lines", &st.clone_text, ImVec2(-1, 140));
    paint::space(6);
    // The voice is tested at the click because the selection may have gone while the window was
    // open. Without one the click does nothing and the window and its text stay.
    if (accent_button(tr(K::start_cloning), 28) && s.selected_voice) {
      auto lines = typed_lines(st.clone_text);
      frame_reel::start_clone_job(s.jobs, *s.runner, *s.selected_voice, std::move(lines), current_lang());
      st.clone_open = false;
    }
    ImGui::SameLine(0, 8);
    if (cancel_button(tr(K::cancel), 28)) st.clone_open = false;
  }
  // ImGui needs End() after Begin() even when Begin() returned false for a collapsed window.
  ImGui::End();
  if (!open) st.clone_open = false;
}

}  // namespace

void show_scripts_sections(ReelState& s) {
  namespace fr = frame_reel;
  auto& st = scripts_state(s);
  // A failed look-up leaves the previous readiness in place. A request noted during the run is
  // served here, after the result has been taken, when the job slot is free again.
  if (auto done = st.check.take()) {
    if (*done) st.readiness = std::move(**done);
    if (st.check_again) refresh_scripts_readiness(s);
  }
  const bool busy = s.jobs.busy();
  // Tools put in place by hand, or by an install that ended while the view was hidden, are
  // looked up again whenever the view opens, and when a job (an install) ends under it.
  const int frame = ImGui::GetFrameCount();
  // A gap in the drawn frames means the view was hidden. Last drawn in frame 40 and now in 55
  // counts as opened, in 41 it does not; the starting value of -10 makes the first draw count too.
  const bool opened = st.drawn_frame != frame - 1 && st.drawn_frame != frame;
  st.drawn_frame = frame;
  // Must be tested before job_was_busy is updated below: the change from busy to not busy shows in
  // one frame only.
  if (opened || (!st.readiness && !st.check.valid()) || (st.job_was_busy && !busy)) refresh_scripts_readiness(s);
  st.job_was_busy = busy;

  const AppLocale lang = current_lang();
  const bool known = st.readiness.has_value();
  // Until the first answer comes, a default value fills the texts and choosers. `known` then hides
  // the Install buttons, so that a tool is not offered for install before it has been looked for.
  const fr::ScriptsReadiness r = st.readiness.value_or(fr::ScriptsReadiness{});
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  const std::string& file = s.current_media;
  const bool have_file = !file.empty();
  const bool have_voice = s.selected_voice.has_value();
  const bool idle = known && !busy;

  ImGui::PushID("reel_scripts");
  if (section(K::subtitles, "reel_sec_subtitles")) {
    paint::wrapped_label(fr::subtitles_section_text(lang, r), 12, palette::kMutedText, w);
    std::vector<Option> options;
    for (const auto& m : fr::whisper_model_catalogue()) options.push_back({std::string(m.id), std::string(m.id)});
    ImGui::BeginDisabled(!idle);
    model_row(s, "reel_whisper_model", options, r.models.whisper, fr::set_whisper_model_choice);
    ImGui::EndDisabled();
    file_line(file, w);
    if (!r.whisper && known) {
      if (action(K::install_whisper, idle)) fr::start_install_whisper_job(s.jobs, *s.runner, lang);
      // Called between the two buttons, with the width of the second, so that it drops to the next
      // line when the row has no room.
      same_line_or_wrap(action_width(K::generate_subtitles), 8);
    }
    if (action(K::generate_subtitles, idle && r.whisper && have_file))
      fr::start_subtitles_job(s.jobs, *s.runner, file, lang);
  }
  if (section(K::foreground_background, "reel_sec_split")) {
    paint::wrapped_label(fr::split_section_text(lang, r), 12, palette::kMutedText, w);
    std::vector<Option> options;
    for (const auto& m : fr::split_model_catalogue()) options.push_back({std::string(m.id), std::string(m.label)});
    ImGui::BeginDisabled(!idle);
    model_row(s, "reel_split_model", options, r.models.split, fr::set_split_model_choice);
    ImGui::EndDisabled();
    file_line(file, w);
    if (!r.split && known) {
      if (action(K::install_foreground_split, idle)) fr::start_install_splitter_job(s.jobs, *s.runner, lang);
      same_line_or_wrap(action_width(K::separate_foreground_and_background), 8);
    }
    if (action(K::separate_foreground_and_background, idle && r.split && have_file))
      fr::start_separate_job(s.jobs, *s.runner, file, lang);
  }
  // Shared by the two voice sections. The precheck yields a value when something stands in the
  // way, so an empty result is what enables the buttons.
  const bool voice_ok = idle && r.voice && !fr::voice_change_precheck(lang, r);
  if (section(K::change_voice, "reel_sec_change_voice")) {
    paint::wrapped_label(fr::voice_section_text(lang, r), 12, palette::kMutedText, w);
    if (r.voice && !r.whisper) paint::wrapped_label(tr(K::install_whisper_first_so_the), 12, palette::kMutedText, w);
    if (!have_voice) paint::wrapped_label(tr(K::select_a_voice_source_under), 12, palette::kMutedText, w);
    std::vector<Option> options;
    for (const auto& m : fr::voice_model_catalogue()) options.push_back({std::string(m.id), std::string(m.label)});
    ImGui::BeginDisabled(!idle);
    model_row(s, "reel_voice_model", options, r.models.voice, fr::set_voice_model_choice);
    ImGui::EndDisabled();
    file_line(file, w);
    if (!r.voice && known) {
      if (action(K::install_voice_change, idle)) fr::start_install_voice_job(s.jobs, *s.runner, lang);
      same_line_or_wrap(action_width(K::change_voice), 8);
    }
    if (action(K::change_voice, voice_ok && have_file && have_voice))
      fr::start_voice_change_job(s.jobs, *s.runner, file, *s.selected_voice, lang);
  }
  if (section(K::clone_voice, "reel_sec_clone_voice")) {
    paint::wrapped_label(tr(K::speak_the_typed_lines_in), 12, palette::kMutedText, w);
    // The Install button here has the same label as the one under Change voice. The extra ID level
    // keeps ImGui from treating the two as one widget when both sections are open.
    ImGui::PushID("clone");
    if (!r.voice && known) {
      if (action(K::install_voice_change, idle)) fr::start_install_voice_job(s.jobs, *s.runner, lang);
      same_line_or_wrap(action_width(K::clone_voice), 8);
    }
    ImGui::PopID();
    if (action(K::clone_voice, voice_ok && have_voice)) st.clone_open = true;
  }
  ImGui::PopID();
  paint::space(6);
  // Drawn whatever section is folded, so closing the Clone voice header does not take the open
  // window away.
  show_clone_window(s, st);
}

}  // namespace wd::frame_reel_gui
