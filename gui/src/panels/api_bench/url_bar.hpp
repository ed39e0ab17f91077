#pragma once
// ApiBench's URL bar: the URL field (a pasted curl or wscat command replaces the request), the
// method picker and Send / Connect / Disconnect; and the Copy curl / Copy wscat button, whose
// command is made in a job (encrypt rules may run the user's program).
#include <optional>
#include <string>

#include "api_bench/http_send.hpp"
#include "api_bench/runtime.hpp"
#include "common/jobs.hpp"

namespace wd::api_bench_ui {

struct UrlBarContext {
  api_bench::ProjectsStore& store;
  api_bench::ApiBenchRuntimeState& runtime;
  jobs::JobRunner& runner;
  bool& dirty;          // the store changed (the panel saves)
  std::string& status;  // the panel's status line
  api_bench::SendOptions send_options = {};
  // The width of what the caller puts after the bar on the same line (0: nothing); the bar says
  // whether it left that room, or the caller starts a new line for it.
  float trailing_width = 0;
  bool trailing_fits = true;
};

void show_url_bar(UrlBarContext& ctx);

// Send pressed: resolves the selected request (cookies for its host, variables), starts the send
// job with the encrypt rules as its first step; the outcome is on the status line.
void send_selected_request(UrlBarContext& ctx);
// Connect or Disconnect pressed for a WebSocket request.
void toggle_websocket(UrlBarContext& ctx);

// A copy in progress.
struct CopyCommandState {
  jobs::Job<std::string> job;
  bool websocket = false;
};
// The Copy curl / Copy wscat button; poll_copy_command, every frame, puts the finished command on
// the clipboard and says so.
void show_copy_command_button(UrlBarContext& ctx, CopyCommandState& copy);
// The width of the Copy curl / Copy wscat button for the selected request.
float copy_command_button_width(const UrlBarContext& ctx);
void start_copy_command(UrlBarContext& ctx, CopyCommandState& copy);
void poll_copy_command(CopyCommandState& copy, std::string& status);

// A status line that refuses a request whose credentials did not open, in the interface
// language; none for any other status.
std::optional<std::string> localized_credentials_refusal(const std::string& status);

}  // namespace wd::api_bench_ui
