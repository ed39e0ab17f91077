#include "panels/api_bench/smoke.hpp"

#include <cstdlib>
#include <string>

#include "api_bench/constructors.hpp"
#include "api_bench/panel_actions.hpp"
#include "panels/api_bench/url_bar.hpp"
#include "wd/clipboard.hpp"

namespace wd::api_bench_ui {

using namespace api_bench;
using shell::SmokeStep;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A new request in the smoke project's folder, selected as a click on its row would.
void add_and_select_request(ApiBenchModel& m, const std::string& method, const std::string& url) {
  ProjectItem* p = selected_project(m.store);
  FolderItem* f = p ? selected_folder(*p) : nullptr;
  if (!f) return;
  RequestItem r = new_request_item(method == "WS" ? "Smoke socket" : "Smoke GET");
  r.method = method;
  r.url = url;
  f->selected_request = r.id;
  f->requests.push_back(std::move(r));
  m.dirty = true;
}

}  // namespace

SmokeStep api_bench_smoke_step(ApiBenchState& s, shell::ModulePanelArgs& args, int frame) {
  ApiBenchModel& m = s.model;
  if (!s.loaded) return frame > 20 ? SmokeStep::failed("the panel did not load its projects") : SmokeStep::running();
  const std::string http = env("WORKDECK_SMOKE_HTTP_URL"), ws = env("WORKDECK_SMOKE_WS_URL");
  if (http.empty() || ws.empty()) return SmokeStep::failed("WORKDECK_SMOKE_HTTP_URL and WORKDECK_SMOKE_WS_URL are not set");
  UrlBarContext ctx{m.store, m.runtime, args.jobs, m.dirty, args.status};
  switch (s.smoke_stage) {
    case 0: {  // a project of our own, as the New buttons make it, and Send
      ProjectItem project = new_project_item("Smoke");
      FolderItem folder = new_folder_item("Smoke folder");
      project.selected_folder = folder.id;
      project.folders.push_back(std::move(folder));
      m.store.selected = project.id;
      m.store.items.push_back(std::move(project));
      add_and_select_request(m, "GET", http);
      send_selected_request(ctx);
      if (!m.runtime.pending_send) return SmokeStep::failed("Send started nothing: " + args.status);
      m.pending_context = send_context_for_selection(m.store, m.runtime.pending_send->url);
      s.smoke_stage = 1;
      return SmokeStep::running();
    }
    case 1: {  // the answer on the status line, in the response view and in the history
      if (m.runtime.pending_send) return SmokeStep::running();
      const HttpResponseView& r = m.runtime.current_response;
      if (r.error) return SmokeStep::failed("the send failed: " + *r.error);
      if (r.status != 200 || r.body_text().find("smoke-ok") == std::string::npos)
        return SmokeStep::failed("unexpected response " + std::to_string(r.status) + ": " + r.body_text());
      if (args.status != "ApiBench: 200 OK") return SmokeStep::failed("status line: " + args.status);
      if (m.runtime.history.empty() || m.runtime.history.front().url != http)
        return SmokeStep::failed("the send is not in Recent sends");
      const ProjectItem* p = selected_project(m.store);
      if (!p || p->cookies.empty() || p->cookies.front().name != "smoke")
        return SmokeStep::failed("the Set-Cookie of the answer is not in the project");
      start_copy_command(ctx, s.copy_command);
      s.smoke_stage = 2;
      return SmokeStep::running();
    }
    case 2: {  // Copy curl: the panel polls the job and puts the command on the clipboard
      if (s.copy_command.job.valid()) return SmokeStep::running();
      const std::string copied = clipboard::text();
      if (args.status != tr_prefixed(nullptr, "ApiBench", TextKey::copied_curl) || copied.rfind("curl", 0) != 0 ||
          copied.find(http) == std::string::npos)
        return SmokeStep::failed("Copy curl: " + args.status + "; clipboard: " + copied);
      add_and_select_request(m, "WS", ws);
      toggle_websocket(ctx);
      s.smoke_stage = 3;
      return SmokeStep::running();
    }
    case 3: {  // Connect, then send a message and wait for the echo in the log
      const WsState w = ws_snapshot(m.runtime.ws_session);
      if (w.last_error) return SmokeStep::failed("the WebSocket session failed: " + *w.last_error);
      if (!w.connected) return SmokeStep::running();
      ws_send(m.runtime.ws_session, "smoke message");
      s.smoke_stage = 4;
      return SmokeStep::running();
    }
    case 4: {
      const WsState w = ws_snapshot(m.runtime.ws_session);
      if (w.last_error) return SmokeStep::failed("the WebSocket session failed: " + *w.last_error);
      for (const WsLogEntry& e : w.log)
        if (e.kind == WsLogKind::Received && e.text.find("echo: smoke message") != std::string::npos) {
          ws_disconnect(m.runtime.ws_session);
          s.smoke_stage = 5;
          return SmokeStep::passed("sent, copied as curl and exchanged a WebSocket message");
        }
      return SmokeStep::running();
    }
    default: return SmokeStep::passed();
  }
}

}  // namespace wd::api_bench_ui
