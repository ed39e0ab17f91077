// The send job and the runtime record of the ApiBench panel.
#include "api_bench/runtime.hpp"

namespace wd::api_bench {

std::shared_ptr<SendSlot> make_send_slot(std::optional<std::string> request_id, std::string method, std::string url) {
  auto slot = std::make_shared<SendSlot>();
  slot->request_id = std::move(request_id);
  slot->method = std::move(method);
  slot->url = std::move(url);
  return slot;
}

namespace {

HttpResponseView error_response(const std::string& error, std::uint64_t elapsed_ms = 0) {
  HttpResponseView response;
  response.error = error;
  response.elapsed_ms = elapsed_ms;
  response.timeline = make_timeline({{TimelineKind::Info, error}});
  return response;
}

}  // namespace

void start_send_job(jobs::JobRunner& runner, SendSlot& slot, ResolvedRequest request, PrepareFn prepare,
                    SendOptions options) {
  slot.response.reset();
  slot.started = std::chrono::steady_clock::now();
  slot.job = runner.start("ApiBench send", [request = std::move(request), prepare = std::move(prepare),
                                            options = std::move(options)](jobs::JobContext& ctx) mutable {
    if (ctx.cancelled()) return error_response(kStoppedError);
    if (prepare) {
      if (Result<void> prepared = prepare(request); !prepared) return error_response(prepared.error());
    }
    options.cancel = &ctx.cancel_flag();
    return send_http_request(std::move(request), options);
  });
}

bool poll_send(SendSlot& slot) {
  auto result = slot.job.take();
  if (!result) return false;
  slot.job = {};
  if (slot.response) return false;  // stopped: the slot already shows it
  slot.response = *result ? std::move(**result) : error_response(result->error());
  return true;
}

void stop_send(SendSlot& slot) {
  slot.job.cancel();
  if (!slot.response) {
    auto d = std::chrono::steady_clock::now() - slot.started;
    slot.response =
        error_response(kStoppedError, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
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

void save_history_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner) {
  if (state.history_save.running()) {
    state.history_save_again = true;
    return;
  }
  state.history_save_again = false;
  // The entries share their bodies: the copy is cheap, and the job owns it.
  state.history_save = runner.start("ApiBench history", [entries = state.history](jobs::JobContext&) -> Result<void> {
    return save_send_history(entries);
  });
}

void record_finished_send_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner, const SendSlot& slot,
                                const HttpResponseView& response) {
  if (response.error && *response.error == kStoppedError) return;
  push_history_entry(state.history, make_history_entry(slot.method, slot.url, response));
  save_history_async(state, runner);
}

std::optional<std::string> poll_history_save(ApiBenchRuntimeState& state, jobs::JobRunner& runner) {
  std::optional<std::string> error;
  if (auto done = state.history_save.take()) {
    state.history_save = {};
    if (!*done) error = done->error();
  }
  if (state.history_save_again && !state.history_save.running()) save_history_async(state, runner);
  return error;
}

}  // namespace wd::api_bench
