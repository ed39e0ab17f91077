// The Workspace tab: the chat's messages (user bubbles on the right, the agent's answers as
// Markdown with their roll-back button and terminal commands), the running turn (streamed text,
// the last four tool rows, the last command), the quick navigation spine between the user's
// messages, and the composer with pasted pictures, the message box and Send / Stop.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "agent_desk/checkpoints.hpp"
#include "panels/agent_desk/rollback_tab.hpp"
#include "agent_desk/circuit.hpp"
#include "agent_desk/endpoint.hpp"
#include "common/text.hpp"
#include "common/image_decode.hpp"
#include "ink_slate/clipboard_pictures.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/agent_desk/views.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/code_editor.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"

namespace wd::agent_desk_gui {

using K = TextKey;

namespace {

constexpr ImU32 kSystemColour = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kAssistantColour = IM_COL32(140, 220, 160, 255);
constexpr ImU32 kToolColour = IM_COL32(220, 180, 100, 255);
constexpr ImU32 kYouColour = IM_COL32(120, 180, 255, 255);
constexpr ImU32 kBubbleFill = IM_COL32(32, 44, 62, 255);
constexpr ImU32 kBubbleStroke = IM_COL32(56, 78, 110, 255);
constexpr char32_t kIconArrowUp = 0xE04A;
constexpr char32_t kIconBot = 0xE1BB;
constexpr char32_t kIconPalette = 0xE1DD;
constexpr char32_t kIconX = 0xE1B2;
constexpr const char* kComposerId = "##agentdesk_composer";

// Fingerprint of the message count, role names and texts, by xor and multiply per byte as in
// FNV-1a. show_message_list compares it with the last one to decide whether its caches still fit
// the messages.
std::uint64_t conversation_hash(const std::vector<ad::AgentDeskMessage>& msgs) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // Closes each string with a byte that valid UTF-8 never contains, so a character moved from
    // the end of one string to the start of the next still changes the result.
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  mix(std::to_string(msgs.size()));
  for (const auto& m : msgs) {
    mix(ad::message_role_name(m.role));
    mix(m.content);
  }
  return h;
}

// What the list's buttons asked for, applied after the list is drawn.
struct ListActions {
  std::optional<std::string> rollback_checkpoint;
  std::optional<std::string> composer_text;
};

// Works out the widths before drawing, because the bubble hugs its content and sits at the right.
// A row 510 wide gives P = 500 × 0.78 = 390 as the widest bubble and O = 364 as the widest
// content.
void show_user_bubble(AgentDeskPanel& p, const ad::AgentDeskMessage& m, std::size_t index, float width,
                      shell::ModulePanelArgs& args) {
  const float P = std::max(1.0f, std::max(width - 10, 1.0f) * 0.78f);
  const float O = std::max(1.0f, P - 26);
  const bool has_text = !trim(m.content).empty();
  const float T = has_text ? ImGui::CalcTextSize(m.content.c_str(), nullptr, false, O).x : 0;
  const std::size_t n = m.images.size();
  // Room for thumbnails of 52 with 4 between them: three pictures need 156 + 8 = 164, capped at O.
  const float G = n ? std::min(O, 52.0f * n + 4.0f * (n - 1)) : 0;
  const float W = std::min(O, std::max({T, G, 1.0f}));
  // The name above the bubble also sets a lower limit, so a one-letter message does not make a
  // bubble narrower than that label.
  const float bubble = std::min(P, std::max(paint::text_width(tr(K::you), 11), W + 26));
  // Leaves 10 free at the right edge; when there is no room to spare the bubble starts at the
  // cursor.
  const float left = ImGui::GetCursorScreenPos().x + std::max(0.0f, width - 10 - bubble);
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
  ImGui::BeginGroup();
  paint::label(tr(K::you), 11, kYouColour);
  paint::space(2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The bubble's height is known only once its content is laid out. The content therefore goes to
  // channel 1 and the fill is added later to channel 0, which the merge puts underneath.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + 12, top.y + 8));
  ImGui::BeginGroup();
  if (n) {
    show_saved_images(args.textures, p.saved_image_retries, m.images, index, G);
    if (has_text) paint::space(4);
  }
  if (has_text) {
    const ImGuiID id = ImGui::GetID(("agentdesk_msg_body" + std::to_string(index)).c_str());
    show_markdown_message(false, m.content, id, p.markdown, W);
  }
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 bmax(top.x + bubble, inner_max.y + 8);
  draw->ChannelsSetCurrent(0);
  // The bottom right corner is left out and stays square.
  ImDrawFlags corners = ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersTopRight | ImDrawFlags_RoundCornersBottomLeft;
  draw->AddRectFilled(top, bmax, kBubbleFill, 12, corners);
  draw->AddRect(top, bmax, kBubbleStroke, 12, corners);
  draw->ChannelsMerge();
  // The content ended 8 above the bubble's lower edge. Moving the cursor down and adding an empty
  // item as wide as the bubble makes the outer group cover the whole bubble, so the next message
  // starts below it.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bmax.y));
  ImGui::Dummy(ImVec2(bubble, 0));
  ImGui::EndGroup();
}

void show_terminal_section(const ad::AgentDeskMessage& m, std::size_t index, ListActions& act) {
  // ImGui takes the ID from the part after ###, so the message index there keeps the open state of
  // each message's header apart while the visible title stays the same.
  const std::string id = std::string("Terminal###agentdesk_term") + std::to_string(index);
  if (!ImGui::CollapsingHeader(id.c_str())) return;
  for (std::size_t i = 0; i < m.terminal.size(); ++i) {
    const auto& s = m.terminal[i];
    // The buttons below share one label, so the command's index goes on the ID stack to tell them
    // apart.
    ImGui::PushID(static_cast<int>(i));
    paint::label("$ " + s.command + "  (exit " + std::to_string(s.exit_code) + ")", 11, palette::kMutedText);
    const std::string out = ad::terminal_output_preview(s.output);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(out.c_str(), out.c_str() + out.size());
    ImGui::PopTextWrapPos();
    if (ghost_button(tr(K::send_to_agent), 20)) act.composer_text = ad::terminal_send_text(s);
    ImGui::PopID();
  }
}

// The four newest tool rows (and "Thinking" while waiting), each a pill with a spinner while it runs.
void show_tool_rows(const std::vector<ad::RunningTool>& all, float width) {
  const std::size_t shown = std::min<std::size_t>(4, all.size());
  const double t = ImGui::GetTime();
  // Spinners and pulses move on the waiting clock; a row sliding in moves smoothly.
  const double slow = waiting_clock();
  if (shown == 0) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float aw = std::max(width, 80.0f);
  ImGui::Dummy(ImVec2(aw, 24.0f * shown));
  // The room is reserved before this test, so rows out of view keep their height, while returning
  // here also spares the repaint requests at the end.
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  bool moving = false, spinning = false;
  for (std::size_t k = 0; k < shown; ++k) {
    // Takes the tail of the list: with six tools and four rows, k = 0 is all[2] and k = 3 is
    // all[5].
    const ad::RunningTool& r = all[all.size() - shown + k];
    // A new row rises into place in 0.32 s, fast at first and then slowing. Halfway, pr = 0.5
    // gives e = 1 - 0.125 = 0.875, so the row is still (1 - e) × 24 = 3 below its place.
    const double pr = std::clamp((t - r.at) / 0.32, 0.0, 1.0);
    const float e = static_cast<float>(1 - std::pow(1 - pr, 3));
    // The top row is dimmed once older rows have been left out above it, that is from the fifth
    // tool on.
    const float weight = (k == 0 && all.size() >= 5) ? 0.55f : 1.0f;
    const float fade = std::clamp(weight * e, 0.0f, 1.0f);
    // Swings between 0 and 1 for a running tool and is 0 otherwise, so finished rows keep a steady
    // fill and border.
    const float pulse = r.state == 0 ? static_cast<float>(std::sin(3.5 * slow) * 0.5 + 0.5) : 0.0f;
    const ImU32 base = r.state == 0 ? IM_COL32(210, 170, 90, 255) : r.state == 1 ? IM_COL32(110, 190, 130, 255)
                                                                               : IM_COL32(220, 120, 110, 255);
    std::string label;
    if (r.state == 0) label = r.name + "  " + std::to_string(static_cast<long long>(std::nearbyint(std::max(0.0, t - r.at)))) + "s";
    else label = std::string(r.state == 1 ? "\xE2\x9C\x93" : "!") + "  " + r.name;
    const float tw = paint::text_width(label, 11.5f);
    // A running pill is 16 wider because its label starts further right, after the spinner. The
    // width stays at or above 48 and otherwise ends 4 short of the row.
    const float rw = std::max(48.0f, std::min(tw + 20 + (r.state == 0 ? 16.0f : 0.0f), aw - 4));
    const float top = at.y + 24.0f * k + (1 - e) * 24 + 2;
    const ImVec2 a(at.x + 2, top), b(at.x + 2 + rw, top + 20);
    draw->AddRectFilled(a, b, paint::at_factor(IM_COL32(42, 46, 54, 255), (pulse * 30 + 200) * fade / 255), 8);
    draw->AddRect(a, b, paint::at_factor(base, (pulse * 90 + 130) * fade / 255), 8, 0, pulse * 0.6f + 1);
    const float cy = top + 10;
    if (r.state == 0) {
      const ImVec2 c(at.x + 17, cy);
      draw->AddCircle(c, 5, paint::at_factor(base, 0.22f * fade), 24, 1.8f);
      const float a0 = static_cast<float>(2 * std::numbers::pi * std::fmod(slow, 1.0));
      // The arc spans 4.712389 radians, three quarters of a circle, and its start angle makes one
      // full turn per unit of the waiting clock.
      draw->PathArcTo(c, 5, a0, a0 + 4.712389f, 29);
      draw->PathStroke(paint::at_factor(base, fade), 0, fade > 0 ? 1.8f : 0.0f);
      spinning = true;
    }
    if (pr < 1) moving = true;
    paint::text_left_centred(draw, at.x + (r.state == 0 ? 28 : 12), cy, paint::at_factor(base, fade), label, 11.5f);
  }
  // Sliding rows need a frame every 33 ms; rows that only spin make do with the waiting clock's
  // frames. Once the rows are settled and finished, no further frame is asked for.
  if (moving) request_repaint_after(0.033);
  else if (spinning) request_waiting_frame();
}

void show_running_section(AgentDeskPanel& p, float width) {
  auto& ui = p.ui;
  // Finished tools do not count as work, so the wait shows again after the last tool ends if no
  // text has arrived yet.
  const bool waiting = std::none_of(ui.running_tools.begin(), ui.running_tools.end(),
                                    [](const ad::RunningTool& r) { return r.state == 0; }) &&
                       trim(ui.stream_text).empty();
  // Set on the first waiting frame and kept, so the seconds beside "Thinking" keep counting up; it
  // is cleared as soon as work shows. This must come before the row below reads the value.
  if (waiting && !ui.thinking_since) ui.thinking_since = ImGui::GetTime();
  if (!waiting) ui.thinking_since.reset();
  paint::label("AgentDesk", 11, kAssistantColour);
  if (!ui.stream_text.empty())
    show_markdown_message(true, ui.stream_text, ImGui::GetID("agentdesk_stream"), p.markdown, width);
  // A copy, so the "Thinking" row never enters the panel's own tool list. Its state 0 gives it the
  // spinner and counter of a running tool.
  std::vector<ad::RunningTool> rows = ui.running_tools;
  if (waiting) rows.push_back({std::string(tr(K::thinking)), *ui.thinking_since, 0});
  show_tool_rows(rows, width);
  if (!ui.terminal_snippets.empty()) {
    const auto& s = ui.terminal_snippets.back();
    paint::label("$ " + s.command + " \xE2\x86\x92 exit " + std::to_string(s.exit_code), 10, palette::kMutedText);
  }
}

// A turn running in another chat: a line saying so, naming that chat (its answer, tools and Stop
// are drawn in that chat alone).
void show_turn_elsewhere_note(AgentDeskPanel& p) {
  // Without a known chat, or when the chat is not found in the store, the line stays the general
  // one.
  std::string line(tr(K::agent_running));
  if (const ad::AgentDeskChat* c = p.ui.turn_chat ? ad::find_chat(p.state.store, p.ui.turn_project, *p.ui.turn_chat)
                                                  : nullptr)
    line += " \xC2\xB7 " + c->title;
  paint::label(line, 11, palette::kMutedText);
}

// Lays the messages out in order, remembers the height of each one drawn so that later frames can
// skip those out of view, and works out which user message the navigation marks as current. Clicks
// are only noted in act, so nothing changes the messages while the loop still holds references to
// them.
void show_message_list(AgentDeskPanel& p, shell::ModulePanelArgs& args, const std::vector<ad::AgentDeskMessage>& msgs,
                       float margin, std::optional<std::size_t> jump, bool to_end) {
  const bool running_here = ad::turn_runs_in_selected_chat(p.ui, p.state.store);
  const float width = std::max(ImGui::GetContentRegionAvail().x - margin, 64.0f);
  const std::uint64_t h = conversation_hash(msgs);
  // The heights are stored by index, so after a switch to another chat they would describe other
  // messages; they are dropped together with the Markdown cache.
  if (h != p.markdown_hash) {
    p.markdown = MarkdownViewCache();
    p.markdown_hash = h;
    p.message_heights.clear();
  }
  // Text wraps at the new width, so the old heights no longer hold.
  if (width != p.message_heights_width) {
    p.message_heights.clear();
    p.message_heights_width = width;
  }
  // Marks where the content begins; its position is compared with the view further down to tell
  // whether the list has been scrolled.
  ImGui::Dummy(ImVec2(width, 1));
  const float start_top = ImGui::GetItemRectMin().y;
  const ImRect clip(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                  ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
  std::optional<std::size_t> candidate;
  std::optional<std::size_t> last_user;
  ListActions act;
  const std::string shown_project = p.state.store.selected_project.value_or("");
  const std::string shown_chat = p.state.store.selected_chat.value_or("");
  // "Roll back before edits" is offered where the turn's checkpoint is still kept (a chat keeps
  // its newest ones): the listing of the chat's checkpoints is followed off the frame.
  const ad::AgentDeskProject* folder_of = ad::selected_project(p.state.store);
  const std::string kept_folder = folder_of ? folder_of->folder : std::string();
  // The listing is followed only with a folder, a selected chat and at least one message that
  // carries a checkpoint id; a true result asks for another frame.
  if (!kept_folder.empty() && !shown_chat.empty() &&
      std::any_of(msgs.begin(), msgs.end(), [](const ad::AgentDeskMessage& m) { return !m.checkpoint_id.empty(); }) &&
      follow_rollback_listing(p.rollback_tab, kept_folder, shown_chat, args.jobs))
    request_repaint();
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const auto& m = msgs[i];
    ImGui::PushID(static_cast<int>(i));
    if (m.role == ad::MessageRole::user) {
      // The marker is placed before the out-of-view shortcut, so a message that is not laid out
      // this frame can still be scrolled to and considered as the current one.
      ImGui::Dummy(ImVec2(width, 1));
      const ImRect marker(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      if (jump && *jump == i) ImGui::SetScrollHereY(0.0f);
      // Later messages replace the choice as long as they start no more than 12 below the view's
      // top edge; if none does, the first one further down is taken. Tops at -300, 5 and 200 from
      // the edge pick the second message.
      if (marker.Min.y <= clip.Min.y + 12) candidate = i;
      else if (!candidate && marker.Max.y > clip.Min.y) candidate = i;
      last_user = i;
    }
    // A message out of view whose height is known takes its room without being laid out.
    const float y0 = ImGui::GetCursorPosY();
    const float screen_y0 = ImGui::GetCursorScreenPos().y;
    // A height of 0 means not measured yet, so such a message is laid out at least once wherever
    // it lies. The 64 on either side has messages laid out shortly before they scroll into view.
    if (i < p.message_heights.size() && p.message_heights[i] > 0 &&
        (screen_y0 + p.message_heights[i] < clip.Min.y - 64 || screen_y0 > clip.Max.y + 64)) {
      // ImGui adds the item spacing after the dummy, and the stored height already contains it: a
      // stored 100 with a spacing of 4 reserves 96. Without this the list would change length as
      // messages leave the view.
      ImGui::Dummy(ImVec2(width, std::max(0.0f, p.message_heights[i] - ImGui::GetStyle().ItemSpacing.y)));
      // Leaving the loop body early still has to undo this message's PushID.
      ImGui::PopID();
      continue;
    }
    if (m.role == ad::MessageRole::user) {
      show_user_bubble(p, m, i, width, args);
    } else {
      const char* role = m.role == ad::MessageRole::system ? "System" : m.role == ad::MessageRole::assistant ? "AgentDesk" : "Tool";
      const ImU32 colour = m.role == ad::MessageRole::system ? kSystemColour
                           : m.role == ad::MessageRole::assistant ? kAssistantColour
                                                                  : kToolColour;
      paint::label(role, 11, colour);
      const ImGuiID id = ImGui::GetID(("agentdesk_msg_body" + std::to_string(i)).c_str());
      show_markdown_message(m.role != ad::MessageRole::tool, m.content, id, p.markdown, width);
      if (m.role == ad::MessageRole::assistant && !m.checkpoint_id.empty() &&
          checkpoint_listed(p.rollback_tab, kept_folder, shown_chat, m.checkpoint_id)) {
        paint::space(4);
        // One restore at a time: the buttons wait while one runs.
        ImGui::BeginDisabled(p.rollback_tab.restore_job.valid());
        if (ghost_button(tr(K::roll_back_before_edits), 20)) act.rollback_checkpoint = m.checkpoint_id;
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", std::string(tr(K::revert_every_file_this_turn)).c_str());
      }
      // A stopped answer whose turn has not said yet what it kept.
      if (m.role == ad::MessageRole::assistant && m.checkpoint_id.empty() &&
          ad::stopped_answer_waits(p.ui, shown_project, shown_chat, i, m.content)) {
        paint::space(4);
        paint::label(tr(K::reading_the_checkpoints), 12, palette::kMutedText);
      }
      if (m.role == ad::MessageRole::assistant && !m.terminal.empty()) show_terminal_section(m, i, act);
    }
    paint::space(8);
    // Grows to the full count at once, with 0 for messages that have not been measured.
    if (p.message_heights.size() < msgs.size()) p.message_heights.resize(msgs.size(), 0);
    // y0 was read after the user marker, which is placed in the shortcut path too, so the marker's
    // height is not counted twice. The trailing space of 8 is included.
    p.message_heights[i] = ImGui::GetCursorPosY() - y0;
    ImGui::PopID();
  }
  if (running_here) show_running_section(p, width);
  else if (p.ui.running) show_turn_elsewhere_note(p);
  ImGui::Dummy(ImVec2(width, 1));
  const ImRect end_marker(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // A jump wins over following the end; otherwise a turn running in this chat keeps the list at
  // its end on each frame.
  if (!jump && (to_end || running_here)) ImGui::SetScrollHereY(1.0f);
  // Near the end of a list the last user message may be unable to reach the top edge, so it is
  // made current once the end is in view. The test on start_top limits this to lists scrolled by
  // more than 8.
  if (last_user && end_marker.Min.y <= clip.Max.y + 8 && start_top < clip.Min.y - 8) candidate = last_user;
  // With neither a jump nor a candidate the earlier anchor stays.
  if (jump) p.current_anchor = jump;
  else if (candidate) p.current_anchor = candidate;

  if (act.composer_text) args.agent_text = *act.composer_text;
  if (act.rollback_checkpoint) {
    if (const ad::AgentDeskProject* proj = ad::selected_project(p.state.store)) {
      const std::string chat_id = p.state.store.selected_chat.value_or("");
      // Copied back on a job; its end tells the status line and reads the file tree again.
      if (start_rollback_restore(p.rollback_tab, args.jobs, proj->folder, chat_id, *act.rollback_checkpoint))
        set_status(p, "AgentDesk: " + std::string(tr(K::restoring_the_checkpoint)));
    }
  }
}

using Anchors = std::vector<std::pair<std::size_t, std::string>>;

constexpr float kSheetWidth = 186;
constexpr float kSheetRow = 20;

// The rows of the sheet, one per user message, in a scroll area of their own.
void show_quick_nav_rows(AgentDeskPanel& p, const Anchors& anchors) {
  const float w = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    // Uses the message's index in the chat, which is also the value a jump needs, not the row's
    // number.
    ImGui::PushID(static_cast<int>(anchors[i].first));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // ImGui does not accept an invisible button of zero width, hence the lower limit of 1.
    const bool clicked = ImGui::InvisibleButton("##agentdesk_qnav_row", ImVec2(std::max(w, 1.0f), kSheetRow));
    const bool hovered = ImGui::IsItemHovered();
    const bool current = p.current_anchor && *p.current_anchor == anchors[i].first;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 b(at.x + w, at.y + kSheetRow);
    if (current) draw->AddRectFilled(at, b, paint::at_factor(palette::kAccent, 0.18f), 2);
    else if (hovered) draw->AddRectFilled(at, b, paint::at_factor(palette::kAccent, 0.12f), 2);
    paint::text_left_centred(draw, at.x + 6, at.y + kSheetRow / 2, current ? palette::kAccent : palette::kMutedText,
                             anchors[i].second, 11);
    if (hovered || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) {
      // The message list of this frame is already drawn, so show_conversation picks the target up
      // on the next one; the repaint makes sure that frame comes.
      p.jump_target = anchors[i].first;
      p.current_anchor = anchors[i].first;
      request_repaint();
    }
    ImGui::PopID();
  }
}

// The spine of dashes at the list's right edge, one per user message, and the sheet of their
// labels that slides out to its left while the pointer is on the spine (and stays while the
// pointer is on the sheet). A click on a dash or a row jumps to that message.
void show_quick_nav(AgentDeskPanel& p, const ImRect& list, const Anchors& anchors) {
  const ImGuiIO& io = ImGui::GetIO();
  const float sb = ImGui::GetStyle().ScrollbarSize;
  const float H = std::max(0.0f, list.GetHeight());
  // Half the list's height, but no less than 48 unless the list itself is lower: 600 gives 300, 80
  // gives 48 and 30 gives 30.
  const float h = std::clamp(H / 2, std::min(H, 48.0f), H);
  const float right = std::max(0.0f, list.Max.x - sb);
  // Ends where the scrollbar begins, so the two do not cover each other; the spine is 14 wide and
  // centred vertically.
  const ImRect spine(ImVec2(right - 14, list.Min.y + (H - h) / 2), ImVec2(right, list.Min.y + (H + h) / 2));
  const ImRect sheet(ImVec2(spine.Min.x - kSheetWidth, spine.Min.y), ImVec2(spine.Min.x, spine.Max.y));

  // Open while the pointer is on the spine, or on the sheet that was open already.
  const bool have_mouse = ImGui::IsMousePosValid(&io.MousePos);
  const ImVec2 mouse = io.MousePos;
  auto inside = [&](const ImRect& r) {
    return have_mouse && mouse.x >= r.Min.x && mouse.x <= r.Max.x && mouse.y >= r.Min.y && mouse.y <= r.Max.y;
  };
  const float last = p.sheet_fraction;
  const bool over_spine = inside(spine);
  const bool over_sheet = last > 0.02f && inside(sheet);
  // The sheet can keep itself open but not open itself: sheet_open holds the last frame's
  // decision, so the pointer may cross from the spine to the sheet, while entering a sheet that is
  // already closing does not bring it back.
  const float target = over_spine || (p.sheet_open && over_sheet) ? 1.0f : 0.0f;
  p.sheet_open = target == 1.0f;
  // Frames come on demand, so the first one after a pause can report a long delta. With the cap a
  // single step covers at most 1 - exp(-0.7), about half of the remaining way, and the slide stays
  // visible.
  const float dt = std::clamp(io.DeltaTime, 0.0f, 0.05f);
  float f = last + (target - last) * (1 - std::exp(-14 * dt));
  // The easing only approaches its target, so it is snapped when close; otherwise the repaints
  // would go on much longer.
  if (std::abs(f - target) <= 0.002f) f = target;
  else request_repaint();  // frames come only while the sheet moves
  p.sheet_fraction = f;

  const std::size_t n = anchors.size();
  const float pitch = h / static_cast<float>(n);
  // Places n dashes, each 2 high, with n + 1 equal gaps. With h = 100 and four messages the gap is
  // 92 / 5 = 18.4 and the first dash is centred 19.4 below the spine's top.
  const float gap = std::max(0.0f, h - 2.0f * n) / static_cast<float>(n + 1);
  // More dashes than the spine has room for (two points each): each sits in the middle of its
  // share of the spine, and a dash that would touch the one drawn before is left out.
  const bool dense = 2.0f * static_cast<float>(n) > h;

  if (kSheetWidth * f > 0.5f) {
    // Only the part from the spine's left edge back to 186 × f is shown: the sheet slides out
    // from behind the spine.
    const ImRect shown(ImVec2(spine.Min.x - kSheetWidth * f, sheet.Min.y), sheet.Max);
    ImGui::SetNextWindowPos(shown.Min);
    ImGui::SetNextWindowSize(shown.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    constexpr ImGuiWindowFlags kOverlay = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::Begin("##qnav_sheet", nullptr, kOverlay)) {
      // The window takes no focus when it appears, so it is raised explicitly to lie above the
      // panel it overlaps.
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      ImDrawList* draw = ImGui::GetWindowDrawList();
      // The background is drawn at its full size and cut to the part already slid out, so the
      // border's left side appears only when the sheet is fully open.
      draw->PushClipRect(shown.Min, shown.Max, false);
      draw->AddRectFilled(sheet.Min, sheet.Max, IM_COL32(28, 32, 38, 255));
      draw->AddRect(sheet.Min, sheet.Max, palette::kStroke);
      draw->PopClipRect();
      // The rows are placed against the fully open sheet, not the visible part, so they keep their
      // position and width while the window grows around them.
      const ImRect content(ImVec2(sheet.Min.x + 9, sheet.Min.y + 7), ImVec2(sheet.Max.x - 9, sheet.Max.y - 7));
      if (content.GetWidth() > 1 && content.GetHeight() > 1) {
        ImGui::SetCursorScreenPos(content.Min);
        ImGui::BeginChild("##agentdesk_qnav_rows", content.GetSize(), false, ImGuiWindowFlags_NoBackground);
        show_quick_nav_rows(p, anchors);
        ImGui::EndChild();
      }
    }
    // ImGui requires End after Begin even when Begin returned false, and the three style values
    // are popped either way.
    ImGui::End();
    ImGui::PopStyleVar(3);
  }

  // The spine, on top of the sheet; its dashes never leave it.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(spine.Min, spine.Max, IM_COL32(24, 27, 33, 255));
  draw->AddRect(spine.Min, spine.Max, palette::kStroke);
  draw->PushClipRect(spine.Min, spine.Max, true);
  // Starts far above the spine, so the first dash passes the distance test.
  float last_drawn = -1e9f;
  for (std::size_t i = 0; i < n; ++i) {
    // The pointer is matched against an equal share of the spine's height, not the thin dash, so
    // there are no dead gaps between messages.
    const ImRect row(ImVec2(spine.Min.x, spine.Min.y + pitch * i), ImVec2(spine.Max.x, spine.Min.y + pitch * (i + 1)));
    const bool hovered = inside(row);
    const float cy = dense ? spine.Min.y + pitch * (static_cast<float>(i) + 0.5f) : spine.Min.y + gap + 1 + i * (gap + 2);
    const bool current = p.current_anchor && *p.current_anchor == anchors[i].first;
    // When crowded, a dash closer than 3 to the last drawn one is left out, except for the hovered
    // and the current message, which still need to show.
    const bool shown = !dense || cy - last_drawn >= 3 || hovered || current;
    if (shown) {
      draw->AddRectFilled(ImVec2(spine.GetCenter().x - 3.5f, cy - 1), ImVec2(spine.GetCenter().x + 3.5f, cy + 1),
                          hovered || current ? palette::kAccent : palette::kStroke, 1);
      last_drawn = cy;
    }
    // The spine is only painted and has no widget of its own, so the click is read from the mouse
    // state and the row under the pointer.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      p.jump_target = anchors[i].first;
      p.current_anchor = anchors[i].first;
      request_repaint();
    }
  }
  draw->PopClipRect();
  if (over_spine || (last > 0.02f && inside(sheet))) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

bool toolbar_chip(const char* id, char32_t icon, std::string_view label, std::string_view hover) {
  // With a label the chip holds 12 of padding, the 14 wide icon, a gap of 6, the text from 32 on
  // and 12 more, which makes the text's width plus 44.
  const float w = label.empty() ? 28 : paint::text_width(label, 12.5f) + 44;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(w, 28));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 b(at.x + w, at.y + 28);
  if (held) draw->AddRectFilled(at, b, palette::kSelectedRow, 14);
  else if (hovered) draw->AddRectFilled(at, b, paint::at_factor(palette::kSelectedRow, 0.65f), 14);
  draw->AddRect(at, b, palette::kStroke, 14);
  const ImU32 fg = hovered || held ? palette::kText : palette::kMutedText;
  if (label.empty()) {
    paint::icon_centred(draw, ImVec2(at.x + 14, at.y + 14), fg, icon, 14);
  } else {
    paint::icon_centred(draw, ImVec2(at.x + 12 + 7, at.y + 14), fg, icon, 14);
    paint::text_left_centred(draw, at.x + 32, at.y + 14, fg, label, 12.5f);
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The text goes through "%s" so that a percent sign in it is not read as a format, and through
    // a string because a string_view need not end in a zero.
    ImGui::SetTooltip("%s", std::string(hover).c_str());
  }
  return clicked;
}

// Paints only with the draw list after the button, which leaves the button as the last item;
// show_composer relies on that for its tooltip.
bool send_button(bool enabled) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton("##agentdesk_send", ImVec2(28, 28));
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool held = ImGui::IsItemActive();
  ImGui::EndDisabled();
  if (ImGui::IsItemVisible()) {
    const float ppp = paint::pixels_per_point();
    // Rounds the centre to whole physical pixels so the circle and arrow stay sharp: at 1.5 pixels
    // a point, 24.5 becomes 36.75, then 37, then about 24.67.
    const ImVec2 c(std::round((at.x + 14) * ppp) / ppp, std::round((at.y + 14) * ppp) / ppp);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 fill = !enabled ? IM_COL32(32, 84, 69, 115) : held ? palette::kAccentPressed : hovered ? palette::kAccentHovered : palette::kAccent;
    draw->AddCircleFilled(c, 14, fill, 32);
    paint::icon_centred(draw, c, palette::kTextOnAccent, kIconArrowUp, 15);
  }
  if (hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked && enabled;
}

bool stop_button(float height) {
  const std::string_view label = tr(K::stop);
  // show_composer repeats this sum to find where the button starts, so the 24 has to be the same
  // in both places.
  const float w = paint::text_width(label, 12.5f) + 24;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##agentdesk_stop", ImVec2(w, height));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 b(at.x + w, at.y + height);
  const float r = std::clamp(std::round(height / 2), 0.0f, 255.0f);
  draw->AddRectFilled(at, b, IM_COL32(200, 84, 84, 2), r);
  draw->AddRect(at, b, palette::kDanger, r);
  paint::text_centred(draw, ImVec2((at.x + b.x) / 2, (at.y + b.y) / 2),
                      held ? palette::kDangerPressedText : hovered ? palette::kDangerHovered : palette::kDanger, label, 12.5f);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", std::string(tr(K::stop_generation)).c_str());
  }
  return clicked;
}

void show_pending_images(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  // Removal waits until the loop is over, because erasing inside it would shift the pictures still
  // to be drawn.
  std::optional<std::uint64_t> remove;
  ImGui::BeginChild("##agentdesk_pending_images", ImVec2(0, 64), false, ImGuiWindowFlags_HorizontalScrollbar);
  for (std::size_t i = 0; i < p.pending_images.size(); ++i) {
    const auto& img = p.pending_images[i];
    if (i) ImGui::SameLine(0, 4);
    image::RgbaImage rgba;
    // The key uses the picture's sequence number, not its position, so removing one picture does
    // not give its neighbours the wrong texture.
    const std::string key = "agentdesk_paste_" + std::to_string(img.seq);
    std::optional<textures::Texture> tex;
    // The pixels are copied only while the cache has no texture under this key; afterwards the key
    // alone is enough.
    if (args.textures.contains(key)) {
      tex = args.textures.pixels(key, std::nullopt);
    } else {
      rgba.width = static_cast<int>(img.width);
      rgba.height = static_cast<int>(img.height);
      rgba.pixels = img.rgba;
      tex = args.textures.pixels(key, rgba);
    }
    if (show_image_thumb(tex, img.width, img.height, img.seq, true)) remove = img.seq;
  }
  ImGui::EndChild();
  if (remove) std::erase_if(p.pending_images, [&](const ad::PendingImage& i) { return i.seq == *remove; });
}

void show_composer(AgentDeskPanel& p, shell::ModulePanelArgs& args, float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  // Reserves the whole card first; the cursor then goes back inside it for the contents.
  ImGui::Dummy(ImVec2(w, height));
  const ImVec2 a(at.x + 1, at.y), b(at.x + w - 1, at.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(a, b, palette::kCard, 16);
  draw->AddRect(a, b, palette::kStroke, 16);
  ImGui::SetCursorScreenPos(ImVec2(a.x + 10, a.y + 8));
  ImGui::BeginChild("##agentdesk_composer_card", ImVec2(b.x - a.x - 20, b.y - a.y - 20), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));

  // Ctrl+V with the message box focused reads a picture from the clipboard (in a job).
  const ImGuiIO& io = ImGui::GetIO();
  const bool v_down = io.KeyCtrl && !io.KeyShift && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_V));
  // composer_active still holds the last frame's answer here, since the editor is drawn further
  // down.
  if (p.composer_active) {
    // Reacts to the press alone: paste_keys_down stays set while the keys are held, so one press
    // starts one job, and a running job is not replaced.
    if (v_down && !p.paste_keys_down && !p.paste_job.running()) {
      // The text is kept beside the picture job because poll_paste falls back to it as a file path
      // when the clipboard has no picture.
      p.paste_text = clipboard::text();
      p.paste_job = clipboard::paste_png(args.jobs);
    }
    p.paste_keys_down = v_down;
  }

  if (!p.pending_images.empty()) show_pending_images(p, args);

  // A picture without text is enough to send; a running turn in whichever chat blocks it, as does
  // a missing start_turn handler.
  const bool can_send = !p.ui.running && static_cast<bool>(p.start_turn) &&
                        (!trim(args.agent_text).empty() || !p.pending_images.empty());
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  // Decided before the editor runs, so it rests on the last frame's focus and on the text as it
  // stood before this frame's input. With Shift held, Enter does not send.
  const bool enter_send = can_send && p.composer_active && enter && !io.KeyShift;

  // The message box gets what remains above the 28 high toolbar and the spacing of 4, but at least
  // 36.
  const float box_h = std::max(36.0f, ImGui::GetContentRegionAvail().y - 28 - 4);
  CodeEditorOptions opt;
  opt.size = ImVec2(ImGui::GetContentRegionAvail().x, box_h);
  opt.wrap = true;
  opt.hint = tr(K::message_agentdesk);
  const auto resp = code_editor(kComposerId, args.agent_text, opt);
  p.composer_active = resp.active;

  // Toolbar: provider chip, theme chip, then Send and Stop from the right.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  const std::string provider = ad::provider_chip_label(p.state.store.chat_provider);
  // The provider dialog and the theme picker open from these chips once they are built.
  if (toolbar_chip("##agentdesk_provider_chip", kIconBot, provider, tr(K::model_providers_encrypted_api_key)))
    open_provider_dialog(p.provider_dialog);
  ImGui::SameLine();
  if (toolbar_chip("##agentdesk_theme_chip", kIconPalette, "", tr(K::syntax_highlight_theme_902))) p.theme_picker_open = true;
  ImGui::SameLine();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // Stop belongs to the chat whose turn runs; elsewhere Send waits for that turn's end.
  const bool running_here = ad::turn_runs_in_selected_chat(p.ui, p.state.store);
  // The stop button's own width plus the 8 of spacing before Send. Taking it off the start
  // position keeps Send at the right edge whether or not Stop is shown.
  const float stop_w = running_here ? paint::text_width(tr(K::stop), 12.5f) + 24 + 8 : 0;
  ImGui::SetCursorScreenPos(ImVec2(right - 28 - stop_w, ImGui::GetCursorScreenPos().y));
  bool stop = false;
  if (running_here) {
    stop = stop_button(28);
    ImGui::SameLine();
  }
  const bool clicked = send_button(can_send);
  // Asks about the send button, the last item added; the flag lets the hint appear while the
  // button is disabled, which is when it explains what is missing.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const std::string_view tip = p.ui.running ? tr(K::generating)
                                 : (trim(args.agent_text).empty() && p.pending_images.empty()) ? tr(K::type_a_message_to_send)
                                                                                              : tr(K::send_1636);
    ImGui::SetTooltip("%s", std::string(tip).c_str());
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  // Click and Enter meet in one call, so a frame with both sends once. It runs after the child
  // window is closed and the style values are popped.
  if ((clicked || enter_send) && can_send) send_message(p, args);
  if (stop) stop_message(p);
}

}  // namespace

// Finishes in later frames what Ctrl+V began in show_composer. The first job looks for a picture
// on the clipboard; if there is none, a second job tries the pasted text as the name of a picture
// file. Neither wait blocks the frame, and a job that has no result yet is simply asked again on
// the next call.
void poll_paste(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  if (p.paste_file_job.valid()) {
    if (auto r = p.paste_file_job.take()) {
      p.paste_file_job = {};
      // The result is wrapped in layers, and each is tested before the picture inside is reached.
      if (*r && **r) {
        const PastedFilePicture& pic = ***r;
        // The path is taken out of the message only when the picture was really attached;
        // otherwise the typed text stays as it is.
        if (add_pasted_picture(p, pic.rgba.data(), pic.rgba.size(), pic.width, pic.height)) {
          // The attached picture takes the place of the pasted path.
          const std::size_t at = args.agent_text.rfind(p.paste_text);
          // Removes the last occurrence, so the same path written earlier in the message survives.
          // An empty search text would be found at the very end, hence the first test.
          if (!p.paste_text.empty() && at != std::string::npos) args.agent_text.erase(at, p.paste_text.size());
        }
        request_repaint();
      }
      p.paste_text.clear();
    }
  }
  if (!p.paste_job.valid()) return;
  auto r = p.paste_job.take();
  if (!r) return;
  p.paste_job = {};
  // A picture on the clipboard ends the paste even if it cannot be decoded; the text is then
  // cleared and not tried as a path.
  if (*r && **r) {
    if (auto img = image::decode(***r)) {
      add_pasted_picture(p, img->pixels.data(), img->pixels.size(), static_cast<std::uint32_t>(img->width),
                         static_cast<std::uint32_t>(img->height));
      request_repaint();
    }
    p.paste_text.clear();
    return;
  }
  // No picture on the clipboard: the pasted text may name a picture file (read in a job).
  if (std::string_view(trim(p.paste_text)).empty()) return;
  // The job gets its own copy of the text, because the panel's field may change while it runs.
  p.paste_file_job = args.jobs.start("agentdesk paste file", [text = p.paste_text](jobs::JobContext&) {
    std::optional<PastedFilePicture> out;
    if (auto img = ink_slate::read_clipboard_file_image(text)) out = PastedFilePicture{std::move(img->pixels), img->width, img->height};
    return out;
  });
}

void show_model_chip(const ad::AgentDeskStore& store) {
  const std::string full = ad::current_model_label(store);
  // A label of just an em dash is taken as no model: it is shown muted and the tooltip names the
  // provider alone.
  const bool none = full == "\xE2\x80\x94";
  const std::string shown = ad::short_model_label(store);
  const ImU32 colour = none ? palette::kMutedText : ad::is_chat_model(full) ? IM_COL32(214, 158, 52, 255) : palette::kText;
  paint::label(shown, 12, colour);
  if (ImGui::IsItemHovered()) {
    const std::string provider = ad::provider_chip_label(store.chat_provider);
    ImGui::SetTooltip("%s", (none ? provider : provider + " \xC2\xB7 " + full).c_str());
  }
}

// Splits the height into the list, 4 of space, the composer and 2 more, then draws the list before
// the composer. The requests to jump or scroll to the end are consumed here, on the frame after
// they were made or later.
void show_conversation(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float total = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  // In a low pane the composer gives up height, down to what its message box and toolbar need,
  // before the list goes below 160: its toolbar (Send, the provider chip) stays in the pane.
  const float composer_full = p.pending_images.empty() ? 112 : 176;
  const float composer_min = composer_full - 24;
  // Without pictures, a total of 400 keeps the full 112, 270 leaves 270 - 166 = 104, and 200 stops
  // at the minimum of 88.
  const float composer_h = std::clamp(total - 6 - 160, composer_min, composer_full);
  const float list_h = std::max(total - composer_h - 4 - 2, 1.0f);
  const ImVec2 list_min = ImGui::GetCursorScreenPos();
  const ImRect list_rect(list_min, ImVec2(list_min.x + ImGui::GetContentRegionAvail().x, list_min.y + list_h));

  // Static, so the pointer below stays valid when no chat is selected.
  static const std::vector<ad::AgentDeskMessage> kNone;
  const std::vector<ad::AgentDeskMessage>* msgs = ad::selected_chat_messages(p.state.store);
  if (!msgs) msgs = &kNone;
  ImGui::BeginChild("##agentdesk_list_area", ImVec2(list_rect.GetWidth(), list_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  if (msgs->empty() && !ad::turn_runs_in_selected_chat(p.ui, p.state.store)) {
    // The card is drawn with the usual spacing, so the zero spacing is lifted for it and pushed
    // again to keep the pop at the end in balance.
    ImGui::PopStyleVar();
    card_frame(tr(K::start_chatting), tr(K::pick_a_project_folder_then));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  } else {
    std::vector<std::pair<std::size_t, std::string>> anchors;
    for (std::size_t i = 0; i < msgs->size(); ++i)
      if ((*msgs)[i].role == ad::MessageRole::user) anchors.emplace_back(i, ad::quick_nav_label((*msgs)[i].content));
    // Both requests are read and cleared before anything is drawn, so each acts for one frame, and
    // a click in the quick navigation later in this frame is kept for the next one.
    const bool to_end = p.scroll_to_end;
    p.scroll_to_end = false;
    const std::optional<std::size_t> jump = p.jump_target;
    p.jump_target.reset();
    // Keeps the messages clear of the 14 wide spine and a scrollbar's width beside it; without
    // user messages there is no spine and no margin.
    const float margin = anchors.empty() ? 0 : 14 + ImGui::GetStyle().ScrollbarSize;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
    ImGui::BeginChild("##agentdesk_messages", ImVec2(0, list_h), false);
    show_message_list(p, args, *msgs, margin, jump, to_end);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    // Called after the message child has ended, with the rectangle of the list area, so the
    // navigation stays in place while the messages scroll.
    if (!anchors.empty()) show_quick_nav(p, list_rect, anchors);
  }
  ImGui::EndChild();
  paint::space(4);
  show_composer(p, args, composer_h);
  paint::space(2);
  ImGui::PopStyleVar();
}

}  // namespace wd::agent_desk_gui
