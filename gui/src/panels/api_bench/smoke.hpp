#pragma once
// ApiBench's scripted run in the real program (`workdeck --smoke api_bench`): with the HTTP and
// WebSocket addresses of a test server in WORKDECK_SMOKE_HTTP_URL and WORKDECK_SMOKE_WS_URL, it
// makes a project with a GET request, sends it with the URL bar's Send, copies it as curl,
// then connects a WS request and sends a message, checking what the panel shows each time.
#include "panels/api_bench/panel.hpp"

namespace wd::api_bench_ui {

shell::SmokeStep api_bench_smoke_step(ApiBenchState& state, shell::ModulePanelArgs& args, int frame);

}  // namespace wd::api_bench_ui
