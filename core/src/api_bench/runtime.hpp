#pragma once
// What the ApiBench panel keeps in memory for the whole run besides its projects: the shown
// response, the send in flight, the send history, the WebSocket connection and the preview state.
// Also the send job: a job of the app's runner per send, met by the panel only through its
// SendSlot, on the window's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_bench/http_send.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/response.hpp"
#include "api_bench/store.hpp"
#include "api_bench/ws_session.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::api_bench {

// One send as the panel sees it. Used on the window's thread only.
struct SendSlot {
  std::optional<HttpResponseView> response;  // none while the send runs
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<std::string> request_id;
  std::string method;  // as stored in the request
  std::string url;     // after substitution, without the query rows
  jobs::Job<HttpResponseView> job;
};

std::shared_ptr<SendSlot> make_send_slot(std::optional<std::string> request_id, std::string method, std::string url);

// Work done in the send job before the exchange (the request's encrypt rules); an error text
// ends the send with that error.
using PrepareFn = std::function<Result<void>(ResolvedRequest&)>;

// Starts the send as a job of `runner`. Its end wakes the window; poll_send then moves its
// response into the slot. Stopping the job (stop_send, or the runner shutting down) ends the
// transfer at once.
void start_send_job(jobs::JobRunner& runner, SendSlot& slot, ResolvedRequest request, PrepareFn prepare = nullptr,
                    SendOptions options = {});

// Each frame: moves a finished send's response into the slot; true when one arrived in this
// call. The result of a stopped send is dropped (the slot already holds "Stopped").
bool poll_send(SendSlot& slot);

// The Stop action: cancels the job and, while the slot has no response, gives it one whose
// error is "Stopped".
void stop_send(SendSlot& slot);

struct ApiBenchRuntimeState {
  std::shared_ptr<SendSlot> pending_send;
  HttpResponseView current_response;
  std::optional<std::string> current_request_id;
  std::vector<SendHistoryEntry> history;  // newest first, at most 12
  bool history_open = false;
  WsSession ws_session;
  WsStatusSeen ws_status_seen;  // the session's last event the status line has told
  std::string ws_message;
  std::uint64_t preview_texture_key = 0;
  std::shared_ptr<void> preview_texture;  // a counted handle owned by the window side
  bool always_show_large_preview = false;
  std::map<std::string, std::uint64_t> shown_large_bodies;
  // The history file is written by a job; a change made while one writes waits for it. It
  // answers with the digest of each body file it wrote.
  jobs::Job<std::vector<std::pair<std::string, std::string>>> history_save;
  bool history_save_again = false;
  bool history_save_failed = false;  // the last write failed: the file on disk is an older one
  // The history file read by a job at the panel's first frame, which does not wait for it. Sends
  // recorded meanwhile go in front of what it brings; nothing is written until it is in.
  struct HistoryRead {
    std::vector<SendHistoryEntry> entries;
    bool unreadable = false;
  };
  jobs::Job<HistoryRead> history_load;
  // The history file was there but could not be read: the body files beside it are its own, and
  // no write of this run removes them.
  bool history_unreadable = false;
  // Every body file handed to a history entry: a request's kept response or a restored entry may
  // still point at one after its entry left the history, and a write keeps such a file on disk
  // until nothing points at it.
  struct HandedOutBodyFile {
    std::string name;
    std::weak_ptr<const HttpResponseView::BodyFile> file;
  };
  std::vector<HandedOutBodyFile> body_files_handed_out;
  // The body of the shown response being read from beside the history, by a job, which also
  // checks whether it is UTF-8 (so that showing it as text need not).
  struct HistoryBody {
    SharedBytes bytes;
    bool utf8 = false;
  };
  jobs::Job<HistoryBody> history_body_read;
  std::shared_ptr<const HttpResponseView::BodyFile> history_body_reading;
};

// The record at its first use: default response, the first twelve history entries of the file
// (unless `read_history` is false) and the stored preview flag. Writes nothing.
ApiBenchRuntimeState new_runtime_state(bool read_history = true);

// Reads the history file as a job of `runner`.
void start_history_load(ApiBenchRuntimeState& state, jobs::JobRunner& runner);
// Each frame: takes the history once read, behind the entries recorded meanwhile (the newest
// twelve kept), and writes it when sends were recorded meanwhile. `wait` waits for the read (at
// exit). True while the history is still being read.
bool poll_history_load(ApiBenchRuntimeState& state, jobs::JobRunner* runner, bool wait = false);
// At the exit: writes the history file on the window's thread, as a job would.
wd::store::SaveResult save_history_now(const ApiBenchRuntimeState& state);
// At the exit: removes the body files this run handed out that the history no longer names
// (they were kept only for responses on screen).
void remove_body_files_left_behind(const ApiBenchRuntimeState& state);

// Records a finished send at the front of the history and saves the history file, unless the
// user stopped it. Returns the history file's write error, empty when fine or nothing was written.
std::string record_finished_send(ApiBenchRuntimeState& state, const SendSlot& slot, const HttpResponseView& response);

// Writes the history file as a job of `runner` (after the running write, if any).
void save_history_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner);
// Records a finished send (unless stopped) and writes the history file as a job.
void record_finished_send_async(ApiBenchRuntimeState& state, jobs::JobRunner& runner, const SendSlot& slot,
                                const HttpResponseView& response);
// Each frame: the error of a finished write (once), and the waiting write started. Once a body
// file is written, the history entries let go of the body in memory (a restored entry reads it
// back from its file).
std::optional<std::string> poll_history_save(ApiBenchRuntimeState& state, jobs::JobRunner& runner);

// Each frame: starts reading the shown response's body from beside the history when it has not
// been read, and puts it into the shown response (and `cached`, when that is the same
// response) once read. The error of a read that failed (the response then stays cut), once; for
// a body written before digests were kept, once, in `lang`, how much of it could be checked.
std::optional<std::string> poll_history_body(ApiBenchRuntimeState& state, jobs::JobRunner& runner,
                                             HttpResponseView* cached = nullptr, AppLocale lang = AppLocale::En);

}  // namespace wd::api_bench
