// The send job and the runtime record of the ApiBench panel.
#include <thread>

#include "api_bench/runtime.hpp"

namespace wd::api_bench {

std::shared_ptr<SendSlot> make_send_slot(std::optional<std::string> request_id, std::string method, std::string url) {
  auto slot = std::make_shared<SendSlot>();
  slot->request_id = std::move(request_id);
  slot->method = std::move(method);
  slot->url = std::move(url);
  return slot;
}

void start_send_job(std::shared_ptr<SendSlot> slot, ResolvedRequest request, RepaintFn repaint, PrepareFn prepare,
                    SendOptions options) {
  std::thread([slot = std::move(slot), request = std::move(request), repaint = std::move(repaint),
               prepare = std::move(prepare), options = std::move(options)]() mutable {
    {
      std::lock_guard lock(slot->mu);
      if (slot->cancel->load()) {
        if (repaint) repaint();
        return;
      }
    }
    HttpResponseView response;
    Result<void> prepared = prepare ? prepare(request) : Result<void>{};
    if (!prepared) {
      response.error = prepared.error();
      response.timeline = std::make_shared<const std::vector<TimelineEntry>>(
          std::vector<TimelineEntry>{{TimelineKind::Info, prepared.error()}});
    } else {
      response = send_http_request(std::move(request), options);
    }
    {
      std::lock_guard lock(slot->mu);
      if (!slot->cancel->load()) slot->response = std::move(response);
    }
    if (repaint) repaint();
  }).detach();
}

void stop_send(SendSlot& slot) {
  std::lock_guard lock(slot.mu);
  slot.cancel->exchange(true);
  if (!slot.response) {
    HttpResponseView stopped;
    stopped.error = kStoppedError;
    auto d = std::chrono::steady_clock::now() - slot.started;
    stopped.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    slot.response = std::move(stopped);
  }
}

ApiBenchRuntimeState new_runtime_state() {
  ApiBenchRuntimeState state;
  state.history = load_send_history();
  if (state.history.size() > kHistoryLimit) state.history.resize(kHistoryLimit);
  state.always_show_large_preview = load_preview_prefs();
  return state;
}

std::string record_finished_send(ApiBenchRuntimeState& state, const SendSlot& slot, const HttpResponseView& response) {
  if (response.error && *response.error == kStoppedError) return {};
  push_history_entry(state.history, make_history_entry(slot.method, slot.url, response));
  auto saved = save_send_history(state.history);
  return saved ? std::string() : saved.error();
}

}  // namespace wd::api_bench
