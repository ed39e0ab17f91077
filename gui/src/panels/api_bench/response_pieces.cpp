#include "panels/api_bench/response_pieces.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fonts.hpp"
#include "font_atlas.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::api_bench_ui {

using api_bench::TimelineEntry;
using api_bench::TimelineKind;
using api_bench::WsLogKind;

namespace {

void mono_label(std::string_view text, float size, ImU32 colour) {
  ImFont* font = fonts::family_font(fonts::kMonospace, size);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

}  // namespace

void show_header_rows(const std::vector<std::pair<std::string, std::string>>& headers) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  for (const auto& [name, value] : headers) {
    paint::label(name, 12.0f, palette::kText);
    ImGui::SameLine();
    paint::label(value, 12.0f, palette::kMutedText);
  }
  ImGui::PopStyleVar();
}

const char* timeline_prefix(TimelineKind kind) {
  switch (kind) {
    case TimelineKind::Request: return "> ";
    case TimelineKind::Body: return "| ";
    case TimelineKind::Response: return "< ";
    default: return "* ";
  }
}

ImU32 timeline_colour(TimelineKind kind) {
  switch (kind) {
    case TimelineKind::Request: return palette::rgba(80, 170, 210);
    case TimelineKind::Body: return palette::rgba(152, 195, 121);
    case TimelineKind::Response: return palette::rgba(210, 170, 90);
    default: return palette::kMutedText;
  }
}

std::string timeline_log_text(const std::vector<TimelineEntry>& timeline) {
  std::string out;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (i) out += '\n';
    out += timeline_prefix(timeline[i].kind);
    out += timeline[i].text;
  }
  return out;
}

void show_copy_log_button(const std::vector<TimelineEntry>& timeline) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
  if (ghost_button(tr(TextKey::copy_log), 20)) clipboard::set_text(timeline_log_text(timeline));
  ImGui::PopStyleVar();
}

void show_timeline_rows(const std::vector<TimelineEntry>& timeline) {
  for (const TimelineEntry& e : timeline) {
    if (e.kind == TimelineKind::Info && e.text.empty()) {
      ImGui::Dummy(ImVec2(0, 8));
      continue;
    }
    mono_label(std::string(timeline_prefix(e.kind)) + e.text, 12.0f, timeline_colour(e.kind));
  }
}

void show_ws_status_rows(const std::vector<api_bench::WsLogEntry>& entries) {
  for (const auto& e : entries) mono_label("* [" + std::to_string(e.ms) + "] " + e.text, 12.0f, palette::kMutedText);
}

std::string ws_time_label(std::uint64_t ms) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%6llu ", static_cast<unsigned long long>(ms % 1000000ull));
  return buf;
}

const char* ws_arrow(WsLogKind kind) {
  switch (kind) {
    case WsLogKind::Sent: return "\xE2\x86\x92";      // →
    case WsLogKind::Received: return "\xE2\x86\x90";  // ←
    default: return "\xC2\xB7";                       // ·
  }
}

ImU32 ws_colour(WsLogKind kind) {
  switch (kind) {
    case WsLogKind::Sent: return palette::kAccent;
    case WsLogKind::Received: return palette::kText;
    default: return palette::kMutedText;
  }
}

void show_ws_message_row(const api_bench::WsLogEntry& entry) {
  mono_label(ws_time_label(entry.ms), 11.0f, palette::kMutedText);
  ImGui::SameLine();
  paint::label(ws_arrow(entry.kind), 12.0f, ws_colour(entry.kind));
  ImGui::SameLine();
  paint::label(entry.text, 12.0f, ws_colour(entry.kind));
}

void show_large_body_buttons(float total_width, float spacing, std::optional<int>& choice) {
  const float free = std::max(ImGui::GetContentRegionAvail().x - total_width, 0.0f) / 2.0f;
  ImGui::Dummy(ImVec2(std::round(free * 32.0f) / 32.0f, 0));
  ImGui::SameLine(0, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
  if (ghost_button_28(tr(TextKey::save_to_file))) choice = 0;
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::show_anyway))) choice = 1;
  ImGui::PopStyleVar();
}

void show_response_image(ImTextureID texture, ImVec2 size) { ImGui::Image(texture, size); }

void stop_pending_send(api_bench::ApiBenchRuntimeState& runtime, std::string& status) {
  if (!runtime.pending_send) return;
  api_bench::SendSlot& slot = *runtime.pending_send;
  // A send that has already finished keeps its real result.
  if (!slot.response) api_bench::poll_send(slot);
  api_bench::stop_send(slot);
  status = tr_prefixed(nullptr, "ApiBench", TextKey::stopped_944);
}

namespace {
bool send_pending_for(const api_bench::ApiBenchRuntimeState& runtime, const std::optional<std::string>& request_id) {
  return runtime.pending_send && !runtime.pending_send->response && request_id &&
         runtime.pending_send->request_id == request_id;
}
}  // namespace

float history_stop_buttons_width(const api_bench::ApiBenchRuntimeState& runtime,
                                 const std::optional<std::string>& selected_request_id) {
  float w = paint::text_width(tr(TextKey::history), 12.5f) + 28.0f;
  if (send_pending_for(runtime, selected_request_id)) w += 4.0f + paint::text_width(tr(TextKey::stop), 12.5f) + 28.0f;
  return w;
}

void show_history_stop_buttons(api_bench::ApiBenchRuntimeState& runtime,
                               const std::optional<std::string>& selected_request_id, std::string& status) {
  if (icon_text_button(std::nullopt, tr(TextKey::history))) runtime.history_open = true;
  if (send_pending_for(runtime, selected_request_id)) {
    ImGui::SameLine();
    if (icon_text_button(std::nullopt, tr(TextKey::stop))) stop_pending_send(runtime, status);
  }
}

bool response_copyable(const api_bench::HttpResponseView& response) {
  // A large textual body has no preview text but keeps the whole body.
  return api_bench::is_textual(response.preview_kind) &&
         ((response.body && !response.body->empty()) || response.body_bytes > 0);
}

ResponseToolbarClick show_save_copy_buttons(bool copyable) {
  ResponseToolbarClick click = ResponseToolbarClick::None;
  if (copyable) {
    if (icon_text_button(std::nullopt, tr(TextKey::copy))) click = ResponseToolbarClick::Copy;
    ImGui::SameLine();
  }
  if (icon_text_button(std::nullopt, tr(TextKey::save_as_92))) click = ResponseToolbarClick::SaveAs;
  return click;
}

}  // namespace wd::api_bench_ui
