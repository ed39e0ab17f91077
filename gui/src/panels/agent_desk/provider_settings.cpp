// The "Model providers" tab: the provider grid, then the chosen provider's base address and API
// key with the save and clear buttons, or the local model server's address.
//
// The typed key lives only in the editor's buffer (and the text field's own copy while it is
// edited); both are wiped once the key is sealed, when the key is cleared and when the window
// closes. Nothing but the last four characters of a saved key is ever shown.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/provider_choice.hpp"
#include "i18n.hpp"
#include "lists/ids.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/provider_dialog.hpp"
#include "panels/agent_desk/views.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "palette.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using K = TextKey;

namespace {

constexpr ImU32 kSettingsText = palette::kText;
constexpr ImU32 kSettingsMuted = palette::kMutedText;
constexpr ImU32 kWarning = IM_COL32(220, 120, 120, 255);
constexpr const char* kKeyFieldId = "##agentdesk_api_key";

// How a key of the provider begins, as the empty field's hint.
std::string key_placeholder(ad::ChatProvider p) {
  switch (p) {
    case ad::ChatProvider::anthropic: return "sk-ant-\xE2\x80\xA6";
    case ad::ChatProvider::google: return "AIza\xE2\x80\xA6";
    case ad::ChatProvider::groq: return "gsk_\xE2\x80\xA6";
    case ad::ChatProvider::open_router: return "sk-or-\xE2\x80\xA6";
    default: return "sk-\xE2\x80\xA6";
  }
}

std::string base_placeholder(ad::ChatProvider p) {
  const std::string_view base = ad::provider_default_base(p);
  if (!base.empty()) return std::string(base);
  return "https://your-endpoint.example/v1";
}

void wipe_key_field_copy(AgentDeskPanel& p) { wipe_key_field(p.provider_dialog.key_field_id); }

std::string message_text(const ad::ProviderEditor& e) {
  switch (e.message) {
    case ad::KeyMessage::None: return {};
    case ad::KeyMessage::EnterKey: return std::string(tr(K::enter_an_api_key));
    case ad::KeyMessage::EnterNewOrKeep: return std::string(tr(K::enter_a_new_api_key));
    case ad::KeyMessage::EntryNotFound: return std::string(tr(K::entry_not_found));
    case ad::KeyMessage::SealFailed: return e.message_detail;
  }
  return {};
}

void show_key_buttons(AgentDeskPanel& p) {
  ad::ProviderEditor& e = p.provider_dialog.editor;
  if (ghost_button(tr(K::encrypt_and_save_key), 28)) {
    const auto now_ns = static_cast<std::int64_t>(lists::unix_nanos(lists::Clock::now()));
    const auto outcome = ad::save_provider_key(p.state, e, now_ns);
    if (outcome == ad::KeyOutcome::Saved) {
      wipe_key_field_copy(p);
      set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::key_encrypted_and_saved));
    } else if (outcome == ad::KeyOutcome::ModelUpdated) {
      set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::model_updated));
    }
  }
  ImGui::SameLine();
  if (ghost_button(tr(K::clear_key), 28)) {
    wipe_key_field_copy(p);
    if (ad::clear_provider_key(p.state, e) == ad::KeyOutcome::Cleared)
      set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::api_key_cleared));
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::remove_encrypted_key_for_this)).c_str());
}

void show_provider_grid(AgentDeskPanel& p, jobs::JobRunner& runner, float width) {
  ProviderDialogState& d = p.provider_dialog;
  const float card_w = std::max(std::floor((width - 10) / 2), 1.0f);
  std::optional<ad::ChatProvider> picked;
  ImGui::BeginDisabled(d.models.fetch_running());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
  for (std::size_t i = 0; i < ad::kDialogProviders.size(); ++i) {
    const ad::ChatProvider provider = ad::kDialogProviders[i];
    if (i % 2 == 1) ImGui::SameLine();
    if (show_provider_card(d.models, provider, provider == d.editor.provider, card_w)) picked = provider;
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  if (picked) {
    wipe_key_field_copy(p);
    ad::select_provider(p.state, d.editor, *picked);
    start_model_fetch(p, runner);
  }
}

}  // namespace

void wipe_key_field(std::uint32_t field_id) {
  ImGuiContext& g = *GImGui;
  ImGuiInputTextState& st = g.InputTextState;
  if (field_id == 0 || st.ID != field_id) return;
  std::fill(st.TextW.begin(), st.TextW.end(), ImWchar(0));
  std::fill(st.TextA.begin(), st.TextA.end(), char(0));
  std::fill(st.InitialTextA.begin(), st.InitialTextA.end(), char(0));
  std::memset(static_cast<void*>(&st.Stb), 0, sizeof(st.Stb));  // the undo record holds typed characters
  st.CurLenW = st.CurLenA = 0;
  if (g.ActiveId == st.ID) ImGui::ClearActiveID();
  st.ID = 0;
}

void show_local_server_settings(AgentDeskPanel& p) {
  paint::label(tr(K::base_url_optional), 11.5f, kSettingsText);
  std::string shown = ad::local_server_url(p.state.store);
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth());
  if (ImGui::InputTextWithHint("##agentdesk_local_ollama_url_edit", std::string(tr(K::http_127_0_0_1)).c_str(), &shown))
    ad::set_local_server_url(p.state, shown);
}

void show_provider_settings(AgentDeskPanel& p, jobs::JobRunner& runner, float width) {
  ad::ProviderEditor& e = p.provider_dialog.editor;
  paint::wrapped_label(tr(K::api_keys_are_aes_gcm), 12, kSettingsMuted, width);
  paint::space(10);
  show_provider_grid(p, runner, width);
  paint::space(12);
  if (e.provider == ad::ChatProvider::ollama_local) {
    show_local_server_settings(p);
    return;
  }
  // The fields carry their provider: what is typed for one never reaches another picked next.
  const RecordScope scope(std::to_string(static_cast<int>(e.provider)));
  paint::label(tr(K::base_url_optional), 11.5f, kSettingsText);
  ImGui::SetNextItemWidth(width);
  ImGui::InputTextWithHint("##agentdesk_base_url", base_placeholder(e.provider).c_str(), &e.base_url);

  paint::label(std::string(tr(K::api_key)) + " \xC2\xB7 " + std::string(ad::provider_full_label(e.provider)), 11.5f, kSettingsMuted);
  std::string hint;
  if (!e.has_saved_key || e.key_edited) hint = key_placeholder(e.provider);
  else if (!e.key_preview.empty()) hint = tr_fmt(current_lang(), K::saved_leave_blank_to_keep_1665, {e.key_preview});
  else hint = std::string(tr(K::saved_leave_blank_to_keep_1664));
  if (e.key_input.capacity() < 256) e.key_input.reserve(256);  // no copies left behind by growing
  ImGui::SetNextItemWidth(width);
  if (ImGui::InputTextWithHint(kKeyFieldId, hint.c_str(), &e.key_input, ImGuiInputTextFlags_Password))
    e.key_edited = true;
  p.provider_dialog.key_field_id = ImGui::GetItemID();

  paint::space(6);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  show_key_buttons(p);
  ImGui::PopStyleVar();
  if (const std::string msg = message_text(e); !msg.empty()) {
    paint::space(4);
    paint::wrapped_label(msg, 12, kWarning, width);
  }
}

}  // namespace wd::agent_desk_gui
