/*
 * Draws one turn's tool calls as a scrolling column of cards. show_trace_tab picks the entry list
 * and a seed made from the chat id, show_trace_list walks the list, and show_trace_card resolves
 * the tool name, then the colours, then paints the header, summary and output strip. The fold
 * state and the copy outcome live in ImGui's state storage, not in the entries, so the trace data
 * is only read here. The name and colour helpers depend on nothing but their arguments.
 */
#include "panels/agent_desk/trace_tab.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "agent_desk/circuit.hpp"
#include "agent_desk/store.hpp"
#include "agent_desk/tools.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using K = TextKey;

namespace {

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kBody = IM_COL32(224, 228, 234, 255);
constexpr ImU32 kFailedAccent = IM_COL32(220, 130, 130, 255);
constexpr ImU32 kOkGreen = IM_COL32(72, 186, 154, 255);
constexpr char32_t kCopyIcon = 0xE09E;
constexpr char32_t kCheckIcon = 0xE06C;
constexpr char32_t kAlertIcon = 0xE077;

// One colour family: the card fill, the accent that the border and strip colours are derived from,
// and the tools that wear it. The names view string literals, so they stay valid for the whole
// run.
struct Group {
  ImU32 fill;
  ImU32 accent;
  std::vector<std::string_view> names;
};

// The names must be in the form normalize_tool_name returns, since they are compared with its
// result. The order counts too: a tool in no group gets its colours by index, so moving a group
// recolours those cards.
const std::array<Group, 5>& groups() {
  static const std::array<Group, 5> g{{
      {IM_COL32(34, 42, 48, 255), IM_COL32(72, 186, 154, 255), {"write_file", "scaffold_project"}},
      {IM_COL32(40, 36, 48, 255), IM_COL32(160, 140, 220, 255), {"apply_patch", "ast_rename_fn", "ast_replace_fn_body"}},
      {IM_COL32(42, 38, 32, 255), IM_COL32(224, 175, 104, 255), {"git_diff", "git_status", "git_commit", "run_command"}},
      {IM_COL32(32, 40, 48, 255),
       IM_COL32(110, 170, 220, 255),
       {"grep", "read_file", "rag_search", "doc_search", "web_search", "list_files", "codebase_search"}},
      {IM_COL32(40, 34, 36, 255),
       IM_COL32(220, 130, 130, 255),
       {"plan_get", "plan_create", "plan_update", "memory_read", "memory_write", "mcp_call", "mcp_list_tools"}},
  }};
  return g;
}

// Alpha is scaled with the colour, so the result is both darker and more see-through: at 0.45 a
// red of 72 becomes 32 and an alpha of 255 becomes 115. Keep f between 0 and 1, because the mask
// wraps a larger result instead of clamping it.
ImU32 scaled(ImU32 c, float f) {
  auto ch = [&](int shift) {
    return static_cast<ImU32>(std::lround(static_cast<float>((c >> shift) & 0xFF) * f)) & 0xFF;
  };
  return ch(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT | ch(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT |
         ch(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT | ch(IM_COL32_A_SHIFT) << IM_COL32_A_SHIFT;
}

// Mixes five parts of the fill, lifted by 8, with one part of the accent, and makes it opaque. For
// a fill red of 34 and an accent red of 72 that is (42 * 5 + 72) / 6 = 47, so the strip stands out
// slightly from its card.
ImU32 strip_fill(ImU32 fill, ImU32 accent) {
  auto ch = [&](int shift) {
    const int f = std::min(255, static_cast<int>((fill >> shift) & 0xFF) + 8);
    const int a = static_cast<int>((accent >> shift) & 0xFF);
    return static_cast<ImU32>((f * 5 + a) / 6);
  };
  return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), 255);
}



// Output of whitespace alone counts as none, so such an entry gets no strip.
bool is_blank(const std::optional<std::string>& s) { return !s || wd::trim(*s).empty(); }

void mono_wrapped(std::string_view text, float size, ImU32 colour, float width) {
  ImFont* font = fonts::family_font(fonts::kMonospace, size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The wrap position is local to the window, not to the cursor, hence the added cursor X.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  // The font found may be baked at another size; the window scale makes up the difference, so 10.5
  // wanted from a font of 14 gives 0.75. Without a font the current one is used unscaled.
  ImGui::SetWindowFontScale(font ? size / font->FontSize : 1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

// The copy button of an entry with output: a check mark while the copied flag is set.
void trace_copy_button(const ad::AgentDeskToolTraceEntry& e, std::size_t position, bool failed) {
  if (!e.detail) return;
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const ImGuiID flag_id = ImGui::GetID(("agentdesk_trace_copied" + std::to_string(position)).c_str());
  // 1: just copied; 2: just refused as larger than the clipboard takes.
  const int outcome = mem->GetInt(flag_id, 0);
  const bool copied = outcome == 1;
  const K tip = failed ? (copied ? K::copied_error_output : K::copy_error_output)
                       : (copied ? K::copied_content : K::copy_content);
  ImGui::PushID(static_cast<int>(position));
  const bool clicked = icon_button(outcome == 2 ? kAlertIcon : copied ? kCheckIcon : kCopyIcon,
                                   outcome == 2 ? clipboard::refused_text(e.detail->size()) : std::string(tr(tip)), 18, 18);
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  // The outcome is kept while the pointer rests on the button and dropped in the first frame it is
  // elsewhere, so the check mark or alert needs no timer. A new click overwrites it.
  if (clicked) {
    mem->SetInt(flag_id, clipboard::set_text(*e.detail) ? 1 : 2);
  } else if (outcome != 0 && !hovered) {
    mem->SetInt(flag_id, 0);
  }
}

void show_trace_output(std::string_view detail, bool failed) {
  mono_wrapped(detail, 10.5f, failed ? IM_COL32(230, 190, 190, 255) : kMuted, ImGui::GetContentRegionAvail().x - 8);
}

void show_trace_card_header(const ad::AgentDeskToolTraceEntry& e, std::string_view name, std::size_t position,
                            const TraceCardColours& colours, bool running, float width) {
  const bool failed = e.ok == false;
  const ImVec2 row = ImGui::GetCursorScreenPos();
  paint::label(name.empty() ? std::string_view("tool") : name, 11, colours.accent);
  // `ok` has three states. An entry without a value is labelled as running only while the turn
  // runs; once the turn is over it shows no state at all. Testing `!e.ok` asks whether the value
  // is missing, as the failed case is already taken.
  if (failed || e.ok == true || running) {
    ImGui::SameLine(0, 8);
    if (failed) paint::label(tr(K::failed_1629), 10, kFailedAccent);
    else if (!e.ok) paint::label(tr(K::running_1630), 10, kMuted);
    else paint::label(tr(K::ok), 10, kOkGreen);
  }
  if (e.detail) {
    ImGui::SameLine();
    // The button is 18 wide, so this puts its right edge on the card's inner edge, level with the
    // name. The clamp keeps it from moving left of the row in a very narrow pane.
    ImGui::SetCursorScreenPos(ImVec2(row.x + std::max(0.0f, width - 18), row.y));
    trace_copy_button(e, position, failed);
  }
}

void show_trace_card(const ad::AgentDeskToolTraceEntry& e, std::size_t position, ImGuiID chat_seed, bool running) {
  const std::string name = trace_tool_name(e.summary);
  const TraceCardColours colours = trace_card_colours(name, e.ok, position);
  const bool failed = e.ok == false;
  paint::CardStyle style;
  style.margin_left = style.margin_right = 10;
  style.margin_top = style.margin_bottom = 8;
  style.rounding = 10;
  style.fill = colours.fill;
  style.stroke = colours.border;
  style.width = ImGui::GetContentRegionAvail().x;
  paint::begin_card(style);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  // begin_card leaves the content region as it was: the inner width is the card's minus margins.
  const float width = std::max(1.0f, style.width - style.margin_left - style.margin_right);
  show_trace_card_header(e, name, position, colours, running, width);
  paint::wrapped_label(e.summary, 11, kBody, width);
  if (!is_blank(e.detail)) {
    ImGuiStorage* mem = ImGui::GetStateStorage();
    // The separator keeps position and summary apart: without it, position 1 with "2x" and
    // position 12 with "x" would share a key. The chat seed does the same for equal entries of
    // different chats. A changed summary makes a new key, so the card returns to its default fold.
    const std::string key = std::to_string(position) + "\x1f" + e.summary;
    const ImGuiID card_id = ImHashStr(key.c_str(), key.size(), chat_seed);
    const int stored = mem->GetInt(card_id, -1);
    // -1 means never toggled: the output is then open unless the call succeeded. A running call is
    // therefore shown open and folds by itself when it ends well, while a stored 0 or 1 from a
    // click holds.
    const bool expanded = stored < 0 ? e.ok != true : stored == 1;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(position));
    const bool clicked = ImGui::InvisibleButton("agentdesk_trace_strip", ImVec2(std::max(width, 1.0f), 28));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(pos.x + width, pos.y + 28);
    dl->AddRectFilled(pos, end, strip_fill(colours.fill, colours.accent), 8);
    const ImU32 border = hovered ? colours.accent : scaled(colours.accent, failed ? 0.75f : 0.55f);
    dl->AddRect(pos, end, border, 8, 0, 1);
    const float cy = pos.y + 14;
    paint::text_left_centred(dl, pos.x + 10, cy, kBody, tr(failed ? K::error_output : K::output), 12);
    const std::string_view toggle = tr(expanded ? K::collapse : K::expand);
    paint::text_left_centred(dl, end.x - 10 - paint::text_width(toggle, 12), cy, kBody, toggle, 12);
    // `expanded` was read before the click, so the new state shows from the next frame.
    if (clicked) mem->SetInt(card_id, expanded ? 0 : 1);
    if (expanded) {
      ImGui::PushID(("agentdesk_trace_output" + std::to_string(position)).c_str());
      // At most 160 points high: measure the text first so a short output takes only its height.
      ImFont* font = fonts::family_font(fonts::kMonospace, 10.5f);
      // Measuring at width - 16 wraps a little earlier than the drawing does, so the height is not
      // too small for the text. Three lines give 3 * 10.5 + 8 = 39.5; a long output is held to 160
      // and scrolls in the child. Without the font the full 160 is taken.
      const float h = font ? font->CalcTextSizeA(10.5f, FLT_MAX, width - 16, e.detail->c_str()).y + 8 : 160.0f;
      ImGui::BeginChild("out", ImVec2(width, std::min(160.0f, h)), false);
      show_trace_output(*e.detail, failed);
      ImGui::EndChild();
      ImGui::PopID();
    }
  }
  ImGui::PopStyleVar();
  paint::end_card();
}

// The index serves as position for colours, ids and fold keys, so a card keeps its state as long
// as entries are only added at the end.
void show_trace_list(const std::vector<ad::AgentDeskToolTraceEntry>& entries, ImGuiID chat_seed, bool running) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) paint::space(8);
    ImGui::PushID(static_cast<int>(i));
    show_trace_card(entries[i], i, chat_seed, running);
    ImGui::PopID();
  }
}

}  // namespace

std::string trace_tool_name(std::string_view summary) {
  std::string_view s = wd::trim(summary);
  // The second prefix is 7 bytes long: four letters and a full-width colon of three bytes in
  // UTF-8.
  if (starts_with(s, "auto:")) s.remove_prefix(5);
  else if (starts_with(s, "auto\xEF\xBC\x9A")) s.remove_prefix(7);
  s = wd::trim(s);
  const std::size_t end = s.find_first_of(" \t\r\n\f\v");
  std::string_view word = s.substr(0, end);
  // Marks can be stacked in any order, so passes repeat until one cuts nothing. "grep:×" loses "×"
  // in the first pass and ":" in the second, leaving "grep".
  for (bool cut = true; cut && !word.empty();) {
    cut = false;
    for (std::string_view tail : {std::string_view(":"), std::string_view("\xC3\x97"), std::string_view("\xE2\x9C\x97")}) {
      if (ends_with(word, tail)) {
        word.remove_suffix(tail.size());
        cut = true;
      }
    }
  }
  // A word made of marks alone, such as ":", ends up empty; the card header then falls back to
  // "tool".
  if (word.empty()) return {};
  return ad::normalize_tool_name(word);
}

// Passes `ok` through unchanged. This list is separate from the colour groups: path_info is known
// here but has no group, so its card is coloured by position.
std::optional<std::pair<std::string, std::optional<bool>>> known_trace_tool(std::string_view summary,
                                                                            std::optional<bool> ok) {
  static constexpr std::string_view kKnown[] = {
      "grep",          "plan_get",     "git_diff",       "mcp_call",       "path_info",       "read_file",
      "move_path",     "lookup_ip",    "list_files",     "rag_search",     "read_skill",      "write_file",
      "create_dir",    "git_status",   "git_commit",     "web_search",     "memory_read",     "apply_patch",
      "delete_path",   "run_command",  "plan_create",    "plan_update",    "list_skills",     "memory_write",
      "ast_rename_fn", "translate_file", "mcp_list_tools", "codebase_search", "scaffold_project", "ast_replace_fn_body"};
  std::string name = trace_tool_name(summary);
  if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) return std::nullopt;
  return std::make_pair(std::move(name), ok);
}

TraceCardColours trace_card_colours(std::string_view name, std::optional<bool> ok, std::size_t position) {
  // Failure is tested first, so it overrides the tool's own group.
  if (ok == false) return {IM_COL32(48, 32, 34, 255), kFailedAccent, kFailedAccent};
  const auto& g = groups();
  // Starts with the fallback, which a name match then replaces: an unknown tool at position 7 gets
  // group 2. The empty name matches no group.
  const Group* group = &g[position % g.size()];
  for (const Group& candidate : g)
    if (std::find(candidate.names.begin(), candidate.names.end(), name) != candidate.names.end()) group = &candidate;
  return {group->fill, group->accent, scaled(group->accent, 0.45f)};
}

// `entries` only borrows a list owned by `ui` or `store`, so neither may change while the cards
// are drawn. Both empty cases return before BeginChild, which keeps the Begin and End calls
// paired.
void show_trace_tab(const ad::AgentUiState& ui, const ad::AgentDeskStore& store) {
  const std::vector<ad::AgentDeskToolTraceEntry>* entries = nullptr;
  // The live calls belong to the chat whose turn runs; another chat shows its own last ones.
  const bool running_here = ad::turn_runs_in_selected_chat(ui, store);
  if (running_here) {
    if (ui.live_trace.empty()) {
      card_frame(tr(K::tool_trace), tr(K::waiting_for_the_first_tool));
      return;
    }
    paint::label(tr(K::live_updating_as_tools_run), 11, kMuted);
    entries = &ui.live_trace;
  } else {
    // Searches from the newest message back and stops at the first assistant message with a trace.
    // Newer replies that called no tools are skipped, so an older trace can be shown.
    if (const auto* msgs = ad::selected_chat_messages(store)) {
      for (auto it = msgs->rbegin(); it != msgs->rend() && !entries; ++it)
        if (it->role == ad::MessageRole::assistant && !it->tool_trace.empty()) entries = &it->tool_trace;
    }
    if (!entries) entries = &ui.last_trace;
    if (entries->empty()) {
      card_frame(tr(K::tool_trace), tr(K::tool_calls_from_the_last));
      return;
    }
  }
  const std::string chat = store.selected_chat.value_or("");
  // Without a selected chat a fixed seed is used, so the fold state still has stable keys.
  const ImGuiID seed = chat.empty() ? 0x7a3cu : ImHashStr(chat.c_str(), chat.size());
  ImGui::BeginChild("agentdesk_trace_list", ImVec2(0, 0), false);
  show_trace_list(*entries, seed, running_here);
  ImGui::EndChild();
}

}  // namespace wd::agent_desk_gui
