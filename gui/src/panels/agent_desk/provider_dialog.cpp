// The provider window's frame: its tabs, the provider cards and their speed bars, and the model
// list polling that runs whether the window is open or not.
#include "panels/agent_desk/provider_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "agent_desk/provider_choice.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/views.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "palette.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using K = TextKey;

namespace {

constexpr ImU32 kText = palette::kText;
constexpr ImU32 kMuted = palette::kMutedText;
constexpr ImU32 kStroke = palette::kStroke;
constexpr ImU32 kGold = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kCardFill = IM_COL32(24, 27, 33, 255);
constexpr ImU32 kCardSelected = IM_COL32(32, 30, 26, 255);
constexpr ImU32 kHoverOutline = IM_COL32(91, 98, 109, 179);
constexpr char32_t kIconCheck = 0xE06C;

bool dialog_tab_button(std::string_view text, bool selected) {
  const float w = paint::text_width(text, ImGui::GetFontSize()) + 16;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string id = "##dialog_tab_" + std::string(text);
  const bool clicked = tile_button(id.c_str(), ImVec2(w, 28));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint::text_left_centred(draw, at.x + 8, at.y + 14, selected ? kText : kMuted, text, ImGui::GetFontSize());
  if (selected) draw->AddLine(ImVec2(at.x + 8, at.y + 27), ImVec2(at.x + w - 8, at.y + 27), kGold, 2);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void show_dialog_tabs(AgentDeskPanel& p, jobs::JobRunner& runner) {
  ProviderDialogState& d = p.provider_dialog;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  if (dialog_tab_button(tr(K::model_providers), !d.models_tab)) d.models_tab = false;
  ImGui::SameLine();
  if (dialog_tab_button(tr(K::choose_model), d.models_tab) && !d.models_tab) {
    d.models_tab = true;
    if (d.models.cached_models(ad::provider_cache_key(p.state.store)).empty() && !d.models.fetch_running())
      start_model_fetch(p, runner);
  }
  ImGui::PopStyleVar();
}

// Ten bars in the card's bottom right corner, placed on whole physical pixels.
void paint_speed_bars(ImDrawList* draw, const ImRect& card, double seconds) {
  const int lit = ad::speed_bars(seconds);
  const float ppp = paint::pixels_per_point();
  const float right = std::floor(ppp * (card.Max.x - 8));
  const float bottom = std::floor(ppp * (card.Max.y - 7));
  for (int i = 0; i < 10; ++i) {
    const float x = right - 28 + 3.0f * static_cast<float>(i);
    const float top = bottom - static_cast<float>(i + 3);
    draw->AddRectFilled(ImVec2(x / ppp, top / ppp), ImVec2((x + 1) / ppp, bottom / ppp), i < lit ? kGold : kStroke);
  }
}

}  // namespace

bool show_provider_card(const ad::ModelBook& models, ad::ChatProvider provider, bool selected, float width) {
  const std::string key(ad::provider_card_key(provider));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = tile_button(("##provider_card_" + key).c_str(), ImVec2(width, 68));
  const bool hovered = ImGui::IsItemHovered();
  const ImRect r(at, ImVec2(at.x + width, at.y + 68));
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.Min, r.Max, selected ? kCardSelected : kCardFill, 12);
    draw->AddRect(r.Min, r.Max, selected ? kGold : hovered ? kHoverOutline : kStroke, 12, 0, 1);
    paint::text(draw, ImVec2(r.Min.x + 12, r.Min.y + 11), kText, ad::provider_full_label(provider), 13.5f);
    const std::string_view about = ad::provider_card_description(provider, current_lang());
    const float wrap = std::max(width - 58, 40.0f);
    draw->AddText(paint::text_font(11), 11, ImVec2(r.Min.x + 12, r.Min.y + 32), kMuted, about.data(),
                  about.data() + about.size(), wrap);
    if (selected) {
      const ImVec2 glyph = paint::icon_size(kIconCheck, 14);
      paint::icon_centred(draw, ImVec2(r.Max.x - 10 - glyph.x / 2, r.Min.y + 10 + glyph.y / 2), kGold, kIconCheck, 14);
    }
    std::optional<double> seconds = models.fetch_elapsed_for(key, ImGui::GetTime());
    if (seconds) request_repaint_after(0.033);
    else seconds = models.model_latency(key);
    if (seconds) paint_speed_bars(draw, r, *seconds);
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void open_provider_dialog(ProviderDialogState& d) {
  d.open = true;
  ad::reset_provider_dialog_editor(d.editor);
}

void start_model_fetch(AgentDeskPanel& p, jobs::JobRunner& runner) {
  const auto news = ad::start_provider_fetch(p.provider_dialog.models, runner, p.state.store, ImGui::GetTime());
  set_status(p, ad::model_fetch_status(news, current_lang()));
  request_repaint_after(0.033);
}

void poll_provider_models(AgentDeskPanel& p) {
  bool repaint = false;
  if (auto news = p.provider_dialog.models.poll(ImGui::GetTime(), repaint))
    set_status(p, ad::model_fetch_status(*news, current_lang()));
  if (repaint) request_repaint_after(0.033);
}

void show_provider_dialog_window(AgentDeskPanel& p, jobs::JobRunner& runner) {
  ProviderDialogState& d = p.provider_dialog;
  if (!d.open) return;
  if (!d.editor.initialised) ad::fill_provider_editor(d.editor, p.state.store);
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 250, centre.y - 280), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(500, 0), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(420, 0), ImVec2(560, FLT_MAX));
  bool open = true;
  const std::string title = std::string(tr(K::model_providers)) + "###agentdesk_provider_dialog";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    paint::drag_only_title_strip();
    const float width = std::clamp(ImGui::GetContentRegionAvail().x, 400.0f, 520.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    show_dialog_tabs(p, runner);
    const char* area = d.models_tab ? "agentdesk_provider_dialog_models" : "agentdesk_provider_dialog_provider";
    // One with the window for the keyboard: Tab goes from the tabs into the page and on.
    ImGui::BeginChild(area, ImVec2(width, 440), false, ImGuiWindowFlags_NavFlattened);
    const float inner = std::max(ImGui::GetContentRegionAvail().x - 4, 1.0f);
    ImGui::Dummy(ImVec2(1, 2));
    ImGui::PushItemWidth(inner);
    if (d.models_tab) show_model_picker(p, runner);
    else show_provider_settings(p, runner, inner);
    ImGui::PopItemWidth();
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(1, 10));
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (!open) {
    d.open = false;
    wipe_key_field(d.key_field_id);
    ad::wipe_key_buffer(d.editor.key_input);
  }
}

}  // namespace wd::agent_desk_gui
