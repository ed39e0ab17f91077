#pragma once
// Pieces of the URL bar and of the WebSocket composer: the method chooser's popup with the
// methods and their colours, and the "Send message" button.
#include <imgui.h>

#include <array>
#include <string>
#include <string_view>

#include "api_bench/ws_session.hpp"

namespace wd::api_bench_ui {

// GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, WS.
const std::array<const char*, 8>& request_methods();
// The colour a method is written in (case ignored; other texts muted).
ImU32 method_colour(std::string_view method);
// One line per method; the line equal to `method` (case-sensitive) selected; any click sets
// `dirty`.
void show_method_popup(float combo_width, std::string& method, bool& dirty);
// "Send message": active only while `connected`; queues a copy of the text unless it is empty.
// True when a message was queued.
bool show_ws_send_button(bool connected, api_bench::WsSession& session, const std::string& text);

}  // namespace wd::api_bench_ui
