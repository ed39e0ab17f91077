#pragma once
// Pieces the response tabs draw: header rows, the timeline with its Copy log button, the rows of
// a WebSocket session's log, the large-body guard's buttons, the History / Stop buttons of the
// status line (with what Stop does) and the Save as… / Copy buttons of the response toolbar.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_bench/response.hpp"
#include "api_bench/runtime.hpp"
#include "api_bench/ws_session.hpp"

namespace wd::api_bench_ui {

void show_header_rows(const std::vector<std::pair<std::string, std::string>>& headers);

// The copied log: one line per entry, the kind's prefix then the text, joined by "\n".
std::string timeline_log_text(const std::vector<api_bench::TimelineEntry>& timeline);
const char* timeline_prefix(api_bench::TimelineKind kind);
ImU32 timeline_colour(api_bench::TimelineKind kind);
void show_copy_log_button(const std::vector<api_bench::TimelineEntry>& timeline);
void show_timeline_rows(const std::vector<api_bench::TimelineEntry>& timeline);

// "* [ms] text" per status entry.
void show_ws_status_rows(const std::vector<api_bench::WsLogEntry>& entries);
// The last six digits of the milliseconds, right-aligned in six places, and a blank.
std::string ws_time_label(std::uint64_t ms);
const char* ws_arrow(api_bench::WsLogKind kind);
ImU32 ws_colour(api_bench::WsLogKind kind);
void show_ws_message_row(const api_bench::WsLogEntry& entry);

// "Save To File" (choice 0) and "Show Anyway" (choice 1), centred.
void show_large_body_buttons(float total_width, float spacing, std::optional<int>& choice);
void show_response_image(ImTextureID texture, ImVec2 size);

// The width of those buttons as they are drawn now.
float history_stop_buttons_width(const api_bench::ApiBenchRuntimeState& runtime,
                                 const std::optional<std::string>& selected_request_id);
// "History" (opens Recent sends) and, while a send of the selected request runs, "Stop".
void show_history_stop_buttons(api_bench::ApiBenchRuntimeState& runtime,
                               const std::optional<std::string>& selected_request_id, std::string& status);
// Stops the pending send: a send that already finished keeps its own result; otherwise the slot
// gets the "Stopped" result. The status line says so.
void stop_pending_send(api_bench::ApiBenchRuntimeState& runtime, std::string& status);

// The right end of the response toolbar: what was clicked.
enum class ResponseToolbarClick { None, SaveAs, Copy };
ResponseToolbarClick show_save_copy_buttons(bool copyable);
// Copyable: a textual preview with a body.
bool response_copyable(const api_bench::HttpResponseView& response);

}  // namespace wd::api_bench_ui
