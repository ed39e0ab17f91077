// The send job and the runtime record of the ApiBench panel.
#include "api_bench/runtime.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace wd::api_bench {

// Only the request's identity is filled in here; start_send_job sets the response, the start time
// and the job.
std::shared_ptr<SendSlot> make_send_slot(std::optional<std::string> request_id, std::string method, std::string url) {
  auto slot = std::make_shared<SendSlot>();
  slot->request_id = std::move(request_id);
  slot->method = std::move(method);
  slot->url = std::move(url);
  return slot;
}

namespace {

// The bodies folder sits beside the history file. Without a store path there is no folder either,
// and callers must handle the empty result.
std::optional<std::filesystem::path> store_path_of_history_bodies() {
  auto path = wd::store::store_path(kSendHistoryFile);
  if (!path) return std::nullopt;
  return path->parent_path() / kHistoryBodiesFolder;
}

// Notes the body files of the history's entries, so that a write keeps those still pointed at
// after their entry left, and the exit removes those the history no longer names.
void note_body_files(ApiBenchRuntimeState& state) {
  auto& noted = state.body_files_handed_out;
  for (const SendHistoryEntry& e : state.history) {
    if (!e.response.body_file) continue;
    // The handles are compared, not the names. An expired note locks to null and so cannot match,
    // because entries without a body file were skipped above.
    const bool known = std::any_of(noted.begin(), noted.end(),
                                   [&](const auto& n) { return n.file.lock() == e.response.body_file; });
    // The note keeps the bare file name for good but does not keep the handle alive, which is how
    // body_files_in_use can tell when the last holder has let go.
    if (!known) noted.push_back({std::filesystem::path(e.response.body_file->path).filename().string(), e.response.body_file});
  }
}

// The names of the body files this run handed out.
std::vector<std::string> body_files_of_this_run(const ApiBenchRuntimeState& state) {
  // Names stay listed after their handles have expired, unlike in body_files_in_use.
  std::vector<std::string> names;
  for (const auto& n : state.body_files_handed_out) names.push_back(n.name);
  return names;
}

// The names of the body files something still points at.
std::vector<std::string> body_files_in_use(const ApiBenchRuntimeState& state) {
  std::vector<std::string> names;
  for (const auto& n : state.body_files_handed_out)
    if (!n.file.expired()) names.push_back(n.name);
  return names;
}

// Gives a failure the same shape as a finished exchange, with the error also as the single
// timeline line, so callers need no separate path for it.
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
  // A response in the slot means the send is settled: poll_send would drop the new result and
  // stop_send would show nothing if the old one stayed.
  slot.response.reset();
  slot.started = std::chrono::steady_clock::now();
  slot.job = runner.start("ApiBench send", [request = std::move(request), prepare = std::move(prepare),
                                            options = std::move(options)](jobs::JobContext& ctx) mutable {
    // A send stopped before its job began ends here, before prepare has run.
    if (ctx.cancelled()) return error_response(kStoppedError);
    if (prepare) {
      if (Result<void> prepared = prepare(request); !prepared) return error_response(prepared.error());
    }
    // The flag belongs to the job's context, so it can only be set here; it replaces any flag the
    // caller passed.
    options.cancel = &ctx.cancel_flag();
    return send_http_request(std::move(request), options);
  });
}

// Returns true just once per send, on the call that puts the result into the slot; false means
// still running, nothing to take, or already stopped.
bool poll_send(SendSlot& slot) {
  auto result = slot.job.take();
  if (!result) return false;
  // The job is cleared before the check for a stop, so the late result of a stopped send is
  // collected and dropped.
  slot.job = {};
  if (slot.response) return false;  // stopped: the slot already shows it
  slot.response = *result ? std::move(**result) : error_response(result->error());
  return true;
}

// Shows the stop at once instead of waiting for the job, which stays in the slot until poll_send
// collects it. A response that already arrived is kept.
void stop_send(SendSlot& slot) {
  slot.job.cancel();
  if (!slot.response) {
    auto d = std::chrono::steady_clock::now() - slot.started;
    slot.response =
        error_response(kStoppedError, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  }
}

ApiBenchRuntimeState new_runtime_state(bool read_history) {
  ApiBenchRuntimeState state;
  if (read_history) state.history = load_send_history(&state.history_unreadable);
  if (state.history.size() > kHistoryLimit) state.history.resize(kHistoryLimit);
  note_body_files(state);
  state.always_show_large_preview = load_preview_prefs();
  return state;
}

void start_history_load(ApiBenchRuntimeState& state, jobs::JobRunner& runner) {
  state.history_load = runner.start("ApiBench history read", [](jobs::JobContext&) -> Result<ApiBenchRuntimeState::HistoryRead> {
    ApiBenchRuntimeState::HistoryRead read;
    read.entries = load_send_history(&read.unreadable);
    return read;
  });
}

// Returns true while the read is still under way, false when it is over or none was started. With
// `wait` it blocks until the read ends.
bool poll_history_load(ApiBenchRuntimeState& state, jobs::JobRunner* runner, bool wait) {
  if (!state.history_load.valid()) return false;
  if (wait) state.history_load.wait();
  auto done = state.history_load.take();
  if (!done) return true;
  // Must come before the save below, since save_history_async only postpones itself while
  // history_load is valid.
  state.history_load = {};
  if (*done) {
    if ((*done)->unreadable) state.history_unreadable = true;
    // Entries already in the state keep their place in front and the read ones follow. With 3
    // sends recorded meanwhile, at most kHistoryLimit - 3 read entries are added.
    for (SendHistoryEntry& e : (*done)->entries) {
      if (state.history.size() >= kHistoryLimit) break;
      state.history.push_back(std::move(e));
    }
  }
  note_body_files(state);
  // Runs the save that was put off during the load. Without a runner the request stays pending.
  if (state.history_save_again && runner) save_history_async(state, *runner);
  return false;
}

wd::store::SaveResult save_history_now(const ApiBenchRuntimeState& state) {
  const std::vector<std::string> ours = body_files_of_this_run(state);
  return save_send_history(state.history, nullptr, {}, state.history_unreadable, &ours);
}

// Goes by the names in the history alone: a handle still held elsewhere does not spare its file.
void remove_body_files_left_behind(const ApiBenchRuntimeState& state) {
  std::vector<std::string> gone;
  for (const auto& n : state.body_files_handed_out)
    if (std::none_of(state.history.begin(), state.history.end(),
                     [&](const SendHistoryEntry& e) { return e.body_file == n.name; }))
      gone.push_back(n.name);
  remove_history_bodies(gone);
}

// Writes the history before returning. An empty string means saved, or a stopped send, which is
// not recorded.
std::string record_finished_send(ApiBenchRuntimeState& state, const SendSlot& slot, const HttpResponseView& response) {
  if (response.error && *response.error == kStoppedError) return {};
  push_history_entry(state.history, make_history_entry(slot.method, slot.url, response));
  auto saved = save_send_history(state.history, nullptr, {}, state.history_unreadable);
  return saved ? std::string() : saved.error();
}

void save_history_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner) {
  // One save runs at a time, and none during the load, when the state may still lack the stored
  // entries. Requests made meanwhile merge: three during one save lead to one more save.
  if (state.history_save.running() || state.history_load.valid()) {
    state.history_save_again = true;
    return;
  }
  state.history_save_again = false;
  // The entries share their bodies: the copy is cheap, and the job owns it.
  using Digests = std::vector<std::pair<std::string, std::string>>;
  // Everything the job needs is copied here, on the caller's side, so it never touches the state
  // while that goes on changing.
  state.history_save = runner.start("ApiBench history", [entries = state.history, in_use = body_files_in_use(state),
                                                          ours = body_files_of_this_run(state),
                                                          keep = state.history_unreadable](jobs::JobContext&) -> Result<Digests> {
    Digests digests;
    if (auto saved = save_send_history(entries, &digests, in_use, keep, &ours); !saved) return fail(saved.error());
    return digests;
  });
}

void record_finished_send_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner, const SendSlot& slot,
                                const HttpResponseView& response) {
  if (response.error && *response.error == kStoppedError) return;
  push_history_entry(state.history, make_history_entry(slot.method, slot.url, response));
  save_history_async(state, runner);
}

// Returns the error of a save that failed; in that case the entries keep their bytes in memory.
std::optional<std::string> poll_history_save(ApiBenchRuntimeState& state, jobs::JobRunner& runner) {
  std::optional<std::string> error;
  if (auto done = state.history_save.take()) {
    state.history_save = {};
    state.history_save_failed = !*done;
    if (!*done) {
      error = done->error();
    } else {
      // The bodies are on disk now: the history keeps where, not the bytes.
      auto path = store_path_of_history_bodies();
      for (const auto& [name, digest] : **done)
        for (SendHistoryEntry& e : state.history) {
          // Entries may have left or joined the history since the copy was made, so digests are
          // matched by name, and entries without bytes in memory are passed over.
          if (e.body_file != name || !e.response.body_full || !path) continue;
          e.body_sha256 = digest;
          auto file = std::make_shared<HttpResponseView::BodyFile>();
          file->path = (*path / name).string();
          // The size has to be read before body_full is reset below.
          file->size = (*e.response.body_full) ? (*e.response.body_full)->size() : 0;
          file->sha256 = digest;
          e.response.body_file = std::move(file);
          e.response.body_full.reset();
          e.response.body_full_utf8 = false;
        }
      // The new handles must be noted before the next save, which would otherwise not count these
      // files as in use.
      note_body_files(state);
    }
  }
  if (state.history_save_again && !state.history_save.running()) save_history_async(state, runner);
  return error;
}

// Collects a finished read, then starts one if the shown response needs it. The returned text is
// an error or a notice to show.
std::optional<std::string> poll_history_body(ApiBenchRuntimeState& state, jobs::JobRunner& runner,
                                             HttpResponseView* cached, AppLocale lang) {
  HttpResponseView& shown = state.current_response;
  if (auto done = state.history_body_read.take()) {
    state.history_body_read = {};
    auto reading = std::move(state.history_body_reading);
    state.history_body_reading.reset();
    for (HttpResponseView* r : {&shown, cached}) {
      // The shown response may have changed during the read; only those still holding the same
      // handle receive the bytes.
      if (!r || r->body_file != reading) continue;
      // Dropped on failure too, or the check below would start the same read again on later calls.
      r->body_file.reset();
      if (*done) {
        r->body_full = (*done)->bytes;
        r->body_full_utf8 = (*done)->utf8;
      }
    }
    if (!*done) return "Restored body not read: " + done->error();
    // With no digest on record the body is shown all the same, and the text returned says so.
    if (reading && reading->sha256.empty()) {
      if (!reading->head) return std::string(lookup_text(lang, TextKey::kept_body_shown_unchecked_it));
      return tr_fmt(lang, TextKey::kept_body_shown_unchecked_past, {format_bytes(reading->head->size())});
    }
  }
  // One read at a time: a response picked during another's read waits until that one has been
  // taken.
  if (shown.body_file && !(shown.body_full && *shown.body_full) && !state.history_body_read.valid()) {
    state.history_body_reading = shown.body_file;
    state.history_body_read = runner.start("ApiBench history body", [file = shown.body_file](jobs::JobContext&) {
      Result<ApiBenchRuntimeState::HistoryBody> out = read_history_body(*file).map([](SharedBytes bytes) {
        ApiBenchRuntimeState::HistoryBody body{std::move(bytes)};
        // The whole body is checked inside the job, so the polling side only copies the answer.
        // Null bytes count as not UTF-8.
        body.utf8 = body.bytes && utf8_valid(std::string_view(reinterpret_cast<const char*>(body.bytes->data()),
                                                              body.bytes->size()));
        return body;
      });
      return out;
    });
  }
  return std::nullopt;
}

}  // namespace wd::api_bench
