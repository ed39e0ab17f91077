#pragma once
// The ApiBench module's state as its slot owns it, without drawing: the projects with their save
// job, the runtime record (shown response, send in flight, history, WebSocket session), the
// responses seen per request, and the steps of a send: start, result intake and delivery.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_bench/panel_actions.hpp"
#include "api_bench/records.hpp"
#include "api_bench/runtime.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::api_bench {

// What the intake needs of a send besides its slot.
struct SendContext {
  std::string project_id;
  std::string folder_id;
  std::string host;  // where the request went: cookies it brings back belong to it
  bool over_https = false;  // a plain http answer cannot set or replace a Secure cookie
  ListenTarget listen_target = ListenTarget::Locals;
  std::vector<std::pair<std::string, std::string>> listen_rules;
  std::vector<std::string> hostless_cookies;  // cookies the send left out for want of a host
};

struct ApiBenchModel {
  ProjectsStore store;
  bool dirty = false;  // the projects file must be written
  ApiBenchRuntimeState runtime;
  std::map<std::string, HttpResponseView> response_cache;
  SendContext pending_context;
  jobs::Job<void> projects_save;
  bool projects_save_again = false;
  std::uint64_t shown_generation = 0;  // bumped whenever another response is shown
};

// The model at first use: the projects file, the history and the preview flag (reads only).
// With `runner`, the send history is read by a job of it (poll_history_load takes it).
ApiBenchModel load_model(jobs::JobRunner* runner = nullptr);

// The intake's context for a send of the selected request to `url` (after substitution).
SendContext send_context_for_selection(const ProjectsStore& store, std::string_view url);

// Send: the selected request resolved (variables, cookies for its host) and started as a job.
// Returns the status text (with the module prefix).
std::string start_send(ApiBenchModel& model, jobs::JobRunner& runner);
// Each frame: takes a finished send. Returns the new status text when one was taken, in `lang`
// where it tells of cookies left out for want of a host.
std::optional<std::string> take_send_result(ApiBenchModel& model, jobs::JobRunner& runner,
                                            AppLocale lang = AppLocale::En);
// A response for a request: cached, and shown when that request is the one on screen.
void deliver_response(ApiBenchModel& model, const std::string& request_id, const HttpResponseView& response);
// The responses kept for requests that are not shown let go of their whole bodies once the
// history holds them in files of their own; such a body is read back from its file when shown
// again. Memory then holds the shown body, not every request's.
void release_kept_bodies(ApiBenchModel& model);
// Keeps the shown response in step with the selected request (cache in, cache out).
void sync_shown_response(ApiBenchModel& model);

// Writes the projects file as a job when dirty (after the running write, if any).
void save_projects_async(ApiBenchModel& model, jobs::JobRunner& runner);
// Each frame: a failed write's error (once) and the waiting write started.
std::optional<std::string> poll_projects_save(ApiBenchModel& model, jobs::JobRunner& runner);
// At exit: waits for the running write and writes what is still dirty.
void flush_model(ApiBenchModel& model);

}  // namespace wd::api_bench
