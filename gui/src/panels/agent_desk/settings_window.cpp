#include "panels/agent_desk/settings_window.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <tuple>
#include <cmath>
#include <limits>

#include "palette.hpp"
#include "panels/agent_desk/theme_picker.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"

namespace wd::agent_desk_gui {
namespace {

using K = TextKey;

constexpr ImU32 kGold = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kCardFill = IM_COL32(24, 27, 33, 255);
constexpr ImU32 kSelectedFill = IM_COL32(32, 30, 26, 255);
constexpr ImU32 kHoverStroke = IM_COL32(91, 98, 109, 179);
constexpr char32_t kIconCheck = 0xE06C;
constexpr char32_t kIconSliders = 0xE29A;
constexpr float kColumnHeight = 340;
constexpr float kNavWidth = 148;

struct CategoryText {
  K label;
  K description;
};
// Git and MCP are names, not translated.
constexpr CategoryText kCategories[kSettingsCategoryCount] = {
    {K::agent, K::turns_history_window_summarize_web},
    {K::always_allow, K::per_project_auto_approve_for},
    {K::git, K::commit_message_style_and_code},
    {K::sandbox, K::command_timeout_and_denylist},
    {K::mcp, K::mcp_servers_for_the_selected},
};

void note(std::string_view text) {
  paint::wrapped_label(text, 12, palette::kMutedText, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}
void small_note(std::string_view text) {
  paint::wrapped_label(text, 11.5f, palette::kMutedText, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}

int to_int(std::uint64_t v) {
  return static_cast<int>(std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
}

// A label and a drag value on a working copy; a value outside the range is clamped, and the
// clamp counts as a change. True when the copy changed.
bool number_row(const char* id, std::string_view label, int& value, const int (&range)[2], std::string_view tip = {}) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  bool changed = ImGui::DragInt(id, &value, 0.25f, range[0], range[1], "%d", ImGuiSliderFlags_AlwaysClamp);
  if (!tip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tip).c_str());
  const int clamped = std::clamp(value, range[0], range[1]);
  if (clamped != value) {
    value = clamped;
    changed = true;
  }
  return changed;
}

template <class T>
bool edit_number(const char* id, std::string_view label, T& field, const int (&range)[2], std::string_view tip = {}) {
  int v = to_int(field);
  if (!number_row(id, label, v, range, tip)) return false;
  field = static_cast<T>(v);
  return true;
}

template <class E>
bool radio(std::string_view label, E& field, E value) {
  if (!ImGui::RadioButton(std::string(label).c_str(), field == value)) return false;
  field = value;
  return true;
}

bool agent_category(ad::AgentDeskStore& store, AppLocale lang) {
  bool changed = false;
  auto& s = store.settings;
  note(lookup_text(lang, K::agent_loop));
  changed |= edit_number("##max_turns", lookup_text(lang, K::max_turns), s.max_agent_turns, kMaxTurnsRange);
  changed |= edit_number("##rag_top_k", lookup_text(lang, K::rag_top_k), s.rag_top_k, kRagTopKRange);
  changed |= edit_number("##history", lookup_text(lang, K::history_messages), s.max_context_messages, kHistoryRange,
                         lookup_text(lang, K::soft_cap_on_past_chat));
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::auto_summarize_long_chats)).c_str(), &s.auto_summarize);
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::enable_web_search_tool)).c_str(), &s.web_search_enabled);
  for (auto [id, label, field, hint] : {std::tuple{"##web_search_url", K::web_search_address, &s.web_search_url,
                                                   "AGENTDESK_SEARCH_URL"},
                                        std::tuple{"##geoip_base_url", K::city_database_host, &s.geoip_base_url,
                                                   "AGENTDESK_GEOIP_BASE_URL"}}) {
    note(lookup_text(lang, label));
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    changed |= ImGui::InputTextWithHint(id, hint, field);
  }
  small_note(lookup_text(lang, K::empty_the_built_in_address));
  note(lookup_text(lang, K::reply_style));
  changed |= radio(lookup_text(lang, K::concise_default), s.reply_style, ad::ReplyStyle::concise);
  changed |= radio(lookup_text(lang, K::normal), s.reply_style, ad::ReplyStyle::normal);
  note(lookup_text(lang, K::verify_command));
  small_note(lookup_text(lang, K::leave_empty_to_skip_runs));
  if (ad::AgentDeskProject* project = ad::selected_project_mut(store)) {
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    const RecordScope scope(project->id);  // the project's own: another project never takes its keys
    changed |= ImGui::InputTextWithHint("##verify", std::string(lookup_text(lang, K::e_g_this_projects_test)).c_str(),
                                        &project->verify_command);
  } else {
    note(lookup_text(lang, K::select_a_project_first));
  }
  return changed;
}

bool always_allow_category(ad::AgentDeskStore& store, AppLocale lang) {
  ad::AgentDeskProject* project = ad::selected_project_mut(store);
  if (!project) {
    note(lookup_text(lang, K::select_a_project_first));
    return false;
  }
  bool changed = false;
  auto& a = project->always_allow;
  note(lookup_text(lang, K::default_on_for_this_project));
  paint::space(6);
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::filesystem_write_patch_move_scaffold)).c_str(), &a.filesystem);
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::shell_run_command_git_commit)).c_str(), &a.shell);
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::mcp)).c_str(), &a.mcp);
  changed |= ImGui::Checkbox(std::string(lookup_text(lang, K::network_web_search)).c_str(), &a.network);
  paint::space(8);
  if (ghost_button(lookup_text(lang, K::reset_to_ask_all_off), 28)) {
    a = ad::AlwaysAllowPrefs{false, false, false, false};
    changed = true;
  }
  if (ghost_button(lookup_text(lang, K::allow_all), 28)) {
    a = ad::AlwaysAllowPrefs{true, true, true, true};
    changed = true;
  }
  return changed;
}

bool git_category(ad::AgentDeskStore& store, AppLocale lang) {
  bool changed = false;
  auto& s = store.settings;
  note(lookup_text(lang, K::commit_message_style));
  changed |= radio(lookup_text(lang, K::conventional_commits), s.commit_message_style, ad::CommitMessageStyle::conventional);
  changed |= radio(lookup_text(lang, K::plain_english), s.commit_message_style, ad::CommitMessageStyle::plain);
  changed |= radio(lookup_text(lang, K::simplified_chinese), s.commit_message_style, ad::CommitMessageStyle::chinese);
  paint::space(8);
  note(lookup_text(lang, K::code_style_notes_injected_into));
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float h = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
  // The toolkit's multi-line field has no hint: it is drawn over the empty field.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  changed |= ImGui::InputTextMultiline("##code_notes", &s.code_style_notes, ImVec2(w, h));
  if (s.code_style_notes.empty() && !ImGui::IsItemActive()) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        std::string(lookup_text(lang, K::e_g_prefer_early_returns)).c_str());
  }
  return changed;
}

bool sandbox_category(ad::AgentDeskStore& store, AppLocale lang) {
  bool changed = false;
  auto& s = store.settings;
  // What the file tools' confinement covers and what the denylist is, said plainly.
  small_note(lookup_text(lang, K::file_tools_stay_inside_the));
  paint::space(6);
  changed |= edit_number("##command_timeout", lookup_text(lang, K::command_timeout_seconds), s.command_timeout_secs,
                         kCommandTimeoutRange);
  note(lookup_text(lang, K::extra_denylist_one_substring_per));
  // Built from the list every frame: a line feed typed at the end is gone in the next frame.
  std::string text;
  for (std::size_t i = 0; i < s.command_denylist.size(); ++i) text += (i ? "\n" : "") + s.command_denylist[i];
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float h = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::InputTextMultiline("##denylist", &text, ImVec2(w, h))) {
    s.command_denylist = denylist_from_text(text);
    changed = true;
  }
  if (text.empty() && !ImGui::IsItemActive()) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        std::string(lookup_text(lang, K::e_g_rm_rf_format)).c_str());
  }
  return changed;
}

void category_list(std::uint8_t& category, AppLocale lang) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::uint8_t c = 0; c < kSettingsCategoryCount; ++c) {
    ImGui::PushID(c);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("category", ImVec2(kNavWidth, 40));
    const bool hovered = ImGui::IsItemHovered();
    if (clicked) category = c;
    const bool selected = category == c;
    const ImVec2 p1(p0.x + kNavWidth, p0.y + 40);
    if (ImGui::IsItemVisible()) {
      draw->AddRectFilled(p0, p1, selected ? kSelectedFill : kCardFill, 10);
      draw->AddRect(p0, p1, selected ? kGold : hovered ? kHoverStroke : palette::kStroke, 10, 0, 1);
      paint::text_left_centred(draw, p0.x + 12, (p0.y + p1.y) / 2, palette::kText, lookup_text(lang, kCategories[c].label), 13);
      if (selected) {
        const ImVec2 sz = paint::icon_size(kIconCheck, 13);
        paint::icon_centred(draw, ImVec2(p1.x - 10 - sz.x / 2, (p0.y + p1.y) / 2), kGold, kIconCheck, 13);
      }
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

}  // namespace

std::vector<std::string> denylist_from_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

bool show_settings_category(std::uint8_t category, ad::AgentDeskStore& store, ToolServerRows& servers,
                            jobs::JobRunner& runner, AppLocale lang) {
  const std::uint8_t shown = category < kSettingsCategoryCount ? category : 0;
  paint::label(lookup_text(lang, kCategories[shown].label), 13, palette::kText);
  paint::space(4);
  paint::wrapped_label(lookup_text(lang, kCategories[shown].description), 11.5f, palette::kMutedText,
                       std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  paint::space(8);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  bool changed = false;
  switch (static_cast<SettingsCategory>(shown)) {
    case SettingsCategory::Agent: changed = agent_category(store, lang); break;
    case SettingsCategory::AlwaysAllow: changed = always_allow_category(store, lang); break;
    case SettingsCategory::Git: changed = git_category(store, lang); break;
    case SettingsCategory::Sandbox: changed = sandbox_category(store, lang); break;
    case SettingsCategory::Mcp: changed = show_tool_servers(servers, store, runner, lang); break;
  }
  ImGui::PopStyleVar();
  return changed;
}

bool show_settings_body(SettingsWindowState& window, ad::AgentDeskStore& store, jobs::JobRunner& runner, AppLocale lang) {
  paint::drag_only_title_strip();
  // Every control is a stop of Tab, the page's check boxes and radio buttons too.
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  const float width = std::clamp(ImGui::GetContentRegionAvail().x, 540.0f, 660.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  paint::label(lookup_text(lang, K::settings), 12, kGold);
  paint::label(lookup_text(lang, K::options), 20, palette::kText);
  paint::wrapped_label(lookup_text(lang, K::agent_permissions_git_sandbox_and), 12, palette::kMutedText, width);

  bool changed = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::BeginGroup();
  category_list(window.category, lang);
  ImGui::EndGroup();
  ImGui::SameLine();
  const float right = std::max(width - kNavWidth - 8, 280.0f);
  paint::CardStyle card;
  card.margin_left = card.margin_right = 12;
  card.margin_top = card.margin_bottom = 10;
  card.rounding = 12;
  card.fill = kCardFill;
  card.stroke = palette::kStroke;
  card.width = right;
  paint::begin_card(card);
  const float inner = right - 24;
  // One with the window for the keyboard: Tab goes from the categories into the page and on.
  ImGui::BeginChild("agentdesk_settings_scroll", ImVec2(inner, kColumnHeight - 24), false, ImGuiWindowFlags_NavFlattened);
  changed = show_settings_category(window.category, store, window.servers, runner, lang);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(inner, 0));
  paint::end_card();
  ImGui::PopStyleVar();
  paint::space(10);
  ImGui::PopStyleVar();
  ImGui::PopItemFlag();
  return changed;
}

void show_settings_window(SettingsWindowState& window, ad::AgentDeskState& state, jobs::JobRunner& runner, AppLocale lang) {
  if (!window.open) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 310, centre.y - 260), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(560, 0), ImVec2(680, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(620, 0), ImGuiCond_Appearing);
  const std::string title = std::string(lookup_text(lang, K::options)) + "###agentdesk_options_window";
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    if (show_settings_body(window, state.store, runner, lang)) state.dirty = true;
  }
  ImGui::End();
  if (!open) window.open = false;
}

void show_options_button(SettingsWindowState& window, AppLocale lang) {
  ImGui::PushID("agentdesk_options_button");
  if (icon_button(kIconSliders, lookup_text(lang, K::options), 22, 22)) window.open = true;
  ImGui::PopID();
}

std::optional<std::string> show_theme_picker_window(bool& open, std::string_view current, AppLocale lang) {
  if (!open) return std::nullopt;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 210, centre.y - 220), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(380, 0), ImVec2(440, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Appearing);
  const std::string title = std::string(lookup_text(lang, K::syntax_highlight_theme_780)) + "###agentdesk_theme_window";
  std::optional<std::string> pick;
  bool still_open = true;
  if (ImGui::Begin(title.c_str(), &still_open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    // The tiles fill the available width, which the window's size limits keep near 360 to 420.
    show_theme_picker(lang, current, pick);
  }
  ImGui::End();
  if (!still_open) open = false;
  return pick;
}

}  // namespace wd::agent_desk_gui
