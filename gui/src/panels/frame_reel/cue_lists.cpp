/*
 * Draws the bodies of the preset and font pop-ups and the Denoise button. Both lists write a pick
 * straight into the caller's style and raise `changed` without ever clearing it, so the caller
 * resets it.
 */
#include "panels/frame_reel/cue_lists.hpp"

#include <imgui.h>

#include "frame_reel/editor_model.hpp"
#include "frame_reel/reel_jobs.hpp"
#include "i18n.hpp"
#include "panels/frame_reel/panel.hpp"
#include "wd/buttons.hpp"
#include "wd/list_popup.hpp"

namespace wd::frame_reel_gui {

namespace fr = wd::frame_reel;
using K = TextKey;

namespace {

// Matched to builtin_cue_presets() by position: a built-in added or moved there needs the same
// change here, or the loop below shows wrong labels or reads past the end.
constexpr K kBuiltinLabels[] = {K::classic_box, K::white_outline, K::bold_outline, K::plain_text};

}  // namespace

void cue_preset_list(float button_min_width, float min_width, fr::CueStyle& style, std::string& preset_id,
                     std::span<const fr::CueUserPreset> user_presets, bool& changed) {
  const auto scope = detail::list_popup_begin(button_min_width, min_width);
  // Runs on through both lists, so row numbers do not repeat: after four built-ins the first user
  // preset is row 4.
  int index = 0;
  const auto& builtins = fr::builtin_cue_presets();
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    if (detail::list_popup_row(tr(kBuiltinLabels[i]), preset_id == builtins[i].id, index++)) {
      preset_id = builtins[i].id;
      style = builtins[i].style;
      changed = true;
    }
  }
  if (!user_presets.empty()) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
    ImGui::Separator();
    ImGui::PopStyleVar();
  }
  for (std::size_t i = 0; i < user_presets.size(); ++i) {
    // The id names a position, so "user:2" is whichever preset is third in the list at the time.
    const std::string id = "user:" + std::to_string(i);
    if (detail::list_popup_row(user_presets[i].name, preset_id == id, index++)) {
      preset_id = id;
      // The whole style is replaced, including a font picked earlier in cue_font_list.
      style = user_presets[i].style;
      changed = true;
    }
  }
  detail::list_popup_end(scope);
}

void cue_font_list(float button_min_width, float min_width, fr::CueStyle& style, bool& changed) {
  const ListOption<fr::CueFont> options[] = {{fr::CueFont::Default, tr(K::default_text)},
                                             {fr::CueFont::Sans, tr(K::sans)},
                                             {fr::CueFont::Cjk, tr(K::cjk)},
                                             {fr::CueFont::Japanese, tr(K::japanese)},
                                             {fr::CueFont::Korean, tr(K::korean)}};
  list_popup(button_min_width, min_width, std::span<const ListOption<fr::CueFont>>(options), style.font, changed);
}

bool denoise_button(ReelState& s, bool enabled, const std::optional<std::string>& path) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = accent_button(tr(K::denoise), 20);
  ImGui::EndDisabled();
  // An enabled button can still be clicked with no file picked; that click starts nothing and
  // returns false.
  if (!clicked || !path || path->empty()) return false;
  return fr::start_denoise_job(s.jobs, *s.runner, *path, current_lang());
}

}  // namespace wd::frame_reel_gui
