#include "panels/api_bench/response_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "api_bench/constructors.hpp"
#include "api_bench/text_forms.hpp"
#include "api_bench/ws_session.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/api_bench/response_pieces.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "workspace/age.hpp"

namespace wd::api_bench_ui {

namespace {

std::string filled(TextKey key, const std::string& arg) {
  std::string text(tr(key));
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

}  // namespace

api_bench::ColouredText response_strip_text(const api_bench::ApiBenchRuntimeState& rt, const BodyViewSelection& selection) {
  using namespace api_bench::colours;
  if (selection.websocket) {
    auto s = api_bench::ws_snapshot(rt.ws_session);
    if (s.connecting) return {std::string(tr(TextKey::connecting)), kMuted};
    if (s.connected) return {filled(TextKey::connected_msgs, std::to_string(s.log.size())), kAccent};
    return {std::string(tr(TextKey::disconnected)), kMuted};
  }
  if (send_in_flight_for(rt.pending_send, selection.request_id)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                      rt.pending_send->started)
                  .count();
    return {filled(TextKey::sending_ms, std::to_string(ms)), kMuted};
  }
  return api_bench::response_status_text(current_lang(), rt.current_response);
}

void show_response_status(const api_bench::ApiBenchRuntimeState& rt, const BodyViewSelection& selection) {
  auto text = response_strip_text(rt, selection);
  paint::label(text.text, 12.5f, text.colour);
}

void show_response_headers(const api_bench::ApiBenchRuntimeState& rt) {
  if (rt.current_response.headers.empty()) {
    card_frame(tr(TextKey::headers), tr(TextKey::no_response_headers_yet));
    return;
  }
  ImGui::BeginChild("api_bench_response_headers", ImVec2(0, 0), false);
  show_header_rows(rt.current_response.headers);
  ImGui::EndChild();
}

void show_response_timeline(const api_bench::ApiBenchRuntimeState& rt, const BodyViewSelection& selection) {
  if (selection.websocket) {
    auto s = api_bench::ws_snapshot(rt.ws_session);
    std::vector<api_bench::WsLogEntry> events;
    for (const auto& e : s.log)
      if (e.kind == api_bench::WsLogKind::Status) events.push_back(e);
    if (events.empty()) {
      card_frame(tr(TextKey::timeline), tr(TextKey::connect_to_see_websocket_events));
      return;
    }
    ImGui::BeginChild("api_bench_ws_timeline", ImVec2(0, 0), false);
    show_ws_status_rows(events);
    ImGui::EndChild();
    return;
  }
  const auto& timeline = rt.current_response.lines();
  if (timeline.empty()) {
    card_frame(tr(TextKey::timeline), tr(TextKey::send_a_request_to_see_741));
    return;
  }
  show_copy_log_button(timeline);
  paint::space(4.0f);
  ImGui::BeginChild("api_bench_timeline", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  show_timeline_rows(timeline);
  ImGui::EndChild();
}

bool show_history_row(const api_bench::SendHistoryEntry& entry, std::int64_t now) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = 8 + 16 + 2 + 15 + 8;
  // A card scrolled out of view only takes its place: its age, changing unseen, asks for no frame.
  if (!ImGui::IsRectVisible(ImVec2(std::max(width, 1.0f), height))) {
    ImGui::Dummy(ImVec2(std::max(width, 1.0f), height));
    return false;
  }
  const auto text = api_bench::history_status_text(current_lang(), entry);
  const std::string method = api_bench::ascii_upper(entry.method);
  const std::string age = shown_age(
      now > static_cast<std::int64_t>(entry.at) ? static_cast<std::uint64_t>(now - static_cast<std::int64_t>(entry.at)) : 0,
      current_lang(), true);
  ImGui::PushID(&entry);
  const bool clicked = ImGui::InvisibleButton("history_row", ImVec2(std::max(width, 1.0f), height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + height);
  draw->AddRectFilled(at, end, palette::kCard, 8);
  draw->AddRect(at, end, palette::kStroke, 8);
  if (hovered) {
    draw->AddRect(at, end, palette::rgba(47, 121, 100, 166), 8);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // The method badge: a dark plate, then the status colour at 0.55 (alpha too) over it.
  const float badge_w = std::max(44.0f, paint::text_width(method, 11.0f) + 16.0f);
  const ImVec2 badge(at.x + 10, at.y + (height - 22) * 0.5f);
  const ImVec2 badge_end(badge.x + badge_w, badge.y + 22);
  draw->AddRectFilled(badge, badge_end, palette::rgba(34, 42, 48), 8);
  draw->AddRectFilled(badge, badge_end, api_bench::scale_colour(text.colour, 0.55f), 5);
  paint::text_centred(draw, ImVec2(badge.x + badge_w * 0.5f, badge.y + 11), text.colour, method, 11.0f);
  // The detail line with the age at its right end, the URL under it; both kept inside the card.
  const float x = badge_end.x + 8;
  const float right = end.x - 10;
  const float age_w = paint::text_width(age, 11.0f);
  const ImRect detail_clip(at.x, at.y, std::max(x, right - age_w - 8), end.y);
  paint::text(draw, ImVec2(x, at.y + 8), text.colour, text.text, 12.0f, &detail_clip);
  paint::text(draw, ImVec2(right - age_w, at.y + 9), palette::kMutedText, age, 11.0f);
  const ImRect url_clip(at.x, at.y, std::max(x, right), end.y);
  paint::text(draw, ImVec2(x, at.y + 8 + 16 + 2), palette::kMutedText, entry.url, 11.5f, &url_clip);
  return clicked;
}

}  // namespace wd::api_bench_ui
