/*
 * Carries a request from the selection in the projects store to a finished response, and keeps the
 * projects file and history written. start_send resolves the request, leaves a slot in the runtime
 * and a snapshot in pending_context, and hands the work to a job; take_send_result later consumes
 * both, applies cookies and listen rules to the store, and passes the response to
 * deliver_response. sync_shown_response swaps responses between the screen and the per-request
 * cache when the selection changes. Changes to the store raise the dirty flag, which
 * save_projects_async, poll_projects_save and flush_model turn into writes that never overlap.
 */
#include "api_bench/panel_model.hpp"

#include <thread>

#include "api_bench/encrypt.hpp"
#include "api_bench/listen.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/text_forms.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

namespace {

constexpr const char* kPrefix = "ApiBench: ";

}  // namespace

ApiBenchModel load_model(jobs::JobRunner* runner) {
  ApiBenchModel m;
  m.store = load_projects_store();
  // The flag is true exactly when there is no runner, so the history is not read both here and by
  // the job started below.
  m.runtime = new_runtime_state(runner == nullptr);
  if (runner) start_history_load(m.runtime, *runner);
  return m;
}

// Takes copies, so the intake does not depend on what is selected or edited while the send runs.
// Without a selected request the context stays empty: no project id, no rules.
SendContext send_context_for_selection(const ProjectsStore& store, std::string_view url) {
  SendContext ctx;
  const ProjectItem* project = selected_project(store);
  const FolderItem* folder = project ? selected_folder(*project) : nullptr;
  const RequestItem* request = folder ? selected_request(*folder) : nullptr;
  if (!request) return ctx;
  ctx.project_id = project->id;
  ctx.folder_id = folder->id;
  ctx.host = url_host(url);
  ctx.over_https = url_is_https(url);
  ctx.listen_target = request->listen_target;
  // Disabled rules and those with a blank name are dropped here. A rule named "  token " is kept
  // as "token", while its value is passed on untrimmed.
  for (const KvItem& rule : request->listen)
    if (rule.enabled && !trim(rule.name).empty()) ctx.listen_rules.emplace_back(std::string(trim(rule.name)), rule.value);
  ctx.hostless_cookies = hostless_cookie_names(*project);
  return ctx;
}

std::string start_send(ApiBenchModel& model, jobs::JobRunner& runner) {
  ProjectItem* project = selected_project(model.store);
  FolderItem* folder = project ? selected_folder(*project) : nullptr;
  RequestItem* request = folder ? selected_request(*folder) : nullptr;
  if (!request) return std::string(kPrefix) + "Select a request first.";
  // Trimmed and compared without case, so " ws " is turned away too.
  if (ascii_iequals(trim(request->method), "WS")) return std::string(kPrefix) + "Use Connect for WebSocket requests";
  const VarMap vars = collect_request_vars(model.store);
  // The URL is substituted once: its host picks the cookies, then the rest of the request follows.
  ResolvedUrl url = resolve_url(*request, vars);
  // Host and scheme are read now because the resolved URL is moved into resolve_request below.
  const std::string host = url_host(url.text);
  const bool https = url_is_https(url.text);
  // Runs before the request is resolved and the cookie header built, since it may change the
  // project and the request they read. A change counts as an edit of the projects file.
  if (merge_request_cookie_headers(*project, *request, host)) model.dirty = true;
  ResolvedRequest resolved = resolve_request(*request, vars, std::move(url), cookie_header_for_host(*project, host, https),
                                             collect_sealed_vars(model.store));
  // Only ever raises the flag: what resolve_request already set stays set.
  if (cookies_unopened_for_host(*project, host, https)) resolved.credentials_unopened = true;

  // The slot's URL goes to the history and the list of recent sends.
  auto slot = make_send_slot(request->id, request->method, mask_secrets(resolved.url, resolved.secrets));
  // Must come before the resolved request is moved into the job, as it still reads the URL from
  // it.
  model.pending_context = send_context_for_selection(model.store, resolved.url);

  std::vector<EncryptRule> rules = collect_encrypt_rules(request->encrypt);
  PrepareFn prepare;
  if (!rules.empty()) {
    // The built-in algorithms are added to a copy, which leaves the project's own list as it was.
    // With no encrypt rules, prepare stays empty.
    std::vector<AlgorithmItem> algorithms = project->algorithms;
    ensure_builtin_algorithms(algorithms);
    // Everything is captured by value, so the callable holds no reference to the model, which may
    // change before it is run.
    prepare = [rules = std::move(rules), algorithms = std::move(algorithms), vars,
               target = request->encrypt_target](ResolvedRequest& r) -> Result<void> {
      return apply_encrypt_rules(r, target, rules, algorithms, vars);
    };
  }
  start_send_job(runner, *slot, std::move(resolved), std::move(prepare));
  model.runtime.pending_send = std::move(slot);
  return std::string(kPrefix) + "Sending\xE2\x80\xA6";
}

std::optional<std::string> take_send_result(ApiBenchModel& model, jobs::JobRunner& runner, AppLocale lang) {
  auto& pending = model.runtime.pending_send;
  if (!pending) return std::nullopt;
  if (!pending->response) poll_send(*pending);
  if (!pending->response) return std::nullopt;
  // The slot leaves the runtime before its result is handled, so the next frame finds nothing
  // pending and one response is not taken twice.
  const std::shared_ptr<SendSlot> slot = std::move(pending);
  pending.reset();
  const HttpResponseView v = *slot->response;
  const SendContext ctx = std::move(model.pending_context);
  model.pending_context = {};

  std::string status;
  // A stopped send skips cookies, listen rules and history, but its response is still delivered
  // below.
  const bool stopped = v.error && *v.error == kStoppedError;
  if (stopped) {
    status = std::string(kPrefix) + "Stopped";
  } else {
    status = v.error ? std::string(kPrefix) + *v.error
                     : std::string(kPrefix) + std::to_string(v.status) + " " + v.status_text;
    const std::string& raw_text = v.body_text();
    const std::string_view raw_bytes(reinterpret_cast<const char*>(v.raw().data()), v.raw().size());
    const bool unauthorized = looks_unauthorized(raw_bytes.empty() ? std::string_view(raw_text) : raw_bytes, v.content_type);
    if (unauthorized) {
      status = std::string(kPrefix) + std::to_string(v.status) + " " + v.status_text + " " +
               std::string(lookup_text(lang, TextKey::cookies_not_saved_unauthorized_response));
    } else if (!v.set_cookies.empty()) {
      // The cookies go to the project the request was sent from, under the host it went to.
      for (ProjectItem& p : model.store.items)
        if (p.id == ctx.project_id && import_set_cookies(p, v.set_cookies, ctx.host, ctx.over_https) > 0) model.dirty = true;
    }
    // A failed send has no body to extract from. The raw bytes are preferred; the decoded text
    // serves when there are none.
    if (!v.error && !ctx.listen_rules.empty()) {
      const std::string body = raw_bytes.empty() ? raw_text : std::string(raw_bytes);
      ListenOutcome out = apply_listen_rules(model.store, ctx.project_id, ctx.folder_id, ctx.listen_target,
                                             ctx.listen_rules, body);
      if (out.changed) model.dirty = true;
      status += listen_status_suffix(out);
    }
    if (!ctx.hostless_cookies.empty()) {
      std::string names;
      // The separator goes before every name but the first: "a" and "b" give "a, b".
      for (const std::string& n : ctx.hostless_cookies) names += (names.empty() ? "" : ", ") + n;
      status += " \xC2\xB7 " + tr_fmt(lang, TextKey::cookie_not_sent_it_has, {names});
    }
    record_finished_send_async(model.runtime, runner, *slot, v);
  }
  if (slot->request_id && !slot->request_id->empty()) {
    deliver_response(model, *slot->request_id, v);
  } else {
    // With no request to file it under, the response is shown without being cached.
    model.runtime.current_response = v;
    ++model.shown_generation;
  }
  return status;
}

// A response for a request that is not on screen stops after the cache. When no request is
// current, this one becomes current.
void deliver_response(ApiBenchModel& model, const std::string& request_id, const HttpResponseView& response) {
  model.response_cache[request_id] = response;
  if (model.runtime.current_request_id && *model.runtime.current_request_id != request_id) return;
  model.runtime.current_response = response;
  model.runtime.current_request_id = request_id;
  ++model.shown_generation;
}

void release_kept_bodies(ApiBenchModel& model) {
  const auto& rt = model.runtime;
  for (auto& [id, kept] : model.response_cache) {
    // The request on screen keeps its whole body.
    if (rt.current_request_id && id == *rt.current_request_id) continue;
    // Passes over entries with no whole body or no raw bytes to match by, and those already tied
    // to a file. One whose history entry has no file yet is left alone and looked at again on the
    // next call.
    if (!kept.body_full || !*kept.body_full || !kept.body_raw || kept.body_file) continue;
    // The history entry of this very response shares its raw bytes.
    for (const SendHistoryEntry& e : rt.history) {
      if (!e.response.body_file || e.response.body_raw != kept.body_raw) continue;
      kept.body_file = e.response.body_file;
      kept.body_full.reset();
      kept.body_full_utf8 = false;
      break;
    }
  }
}

void sync_shown_response(ApiBenchModel& model) {
  const std::optional<std::string> selected = selected_request_id(model.store);
  auto& rt = model.runtime;
  if (selected == rt.current_request_id) return;
  // The outgoing response is cached before the id changes, since the id is its key.
  if (rt.current_request_id) model.response_cache[*rt.current_request_id] = rt.current_response;
  rt.current_request_id = selected;
  // Called after the id has changed: the request just left can now release its body, and the one
  // about to be shown is spared.
  release_kept_bodies(model);
  auto cached = selected ? model.response_cache.find(*selected) : model.response_cache.end();
  rt.current_response = cached != model.response_cache.end() ? cached->second : HttpResponseView{};
  ++model.shown_generation;
}

void save_projects_async(ApiBenchModel& model, jobs::JobRunner& runner) {
  if (!model.dirty) return;
  if (model.projects_save.running()) {
    // Moves the pending change from dirty to projects_save_again, so calls in later frames return
    // early until there is another edit. However many edits come meanwhile, one further write
    // covers them.
    model.projects_save_again = true;
    model.dirty = false;
    return;
  }
  model.dirty = false;
  model.projects_save_again = false;
  mark_sealed_values(model.store);
  // The job writes its own copy of the store, so editing can go on during the write. Sealed values
  // are marked first so that the copy includes the marks.
  model.projects_save = runner.start("ApiBench projects", [store = model.store](jobs::JobContext&) -> Result<void> {
    return save_projects_store(store);
  });
}

std::optional<std::string> poll_projects_save(ApiBenchModel& model, jobs::JobRunner& runner) {
  std::optional<std::string> error;
  if (auto done = model.projects_save.take()) {
    model.projects_save = {};
    if (!*done) {
      error = done->error();
      model.dirty = true;  // kept unsaved: the next change tries again
    }
  }
  if (model.projects_save_again && !model.projects_save.running()) {
    // save_projects_async returns at once when nothing is dirty, so the flag is raised again for
    // the waiting write, which then copies the store as it is now.
    model.dirty = true;
    save_projects_async(model, runner);
  }
  return error;
}

void flush_model(ApiBenchModel& model) {
  // The running write ends first, so that the direct write below cannot overlap it.
  model.projects_save.wait();
  (void)model.projects_save.take();
  if (model.dirty || model.projects_save_again) {
    mark_sealed_values(model.store);
    (void)save_projects_store(model.store);
    model.dirty = false;
    model.projects_save_again = false;
  }
  // A history still being read is taken first: what is written is never without its older entries.
  poll_history_load(model.runtime, nullptr, true);
  model.runtime.history_save.wait();
  // When there is no result to take, the flag keeps its earlier value, so a failure noted before
  // still leads to the retry below.
  if (auto done = model.runtime.history_save.take()) model.runtime.history_save_failed = !*done;
  // A write that failed (a full disk) is tried once more: the sends since are not dropped.
  if (model.runtime.history_save_again || model.runtime.history_save_failed)
    model.runtime.history_save_failed = !save_history_now(model.runtime);
  // Body files kept only for responses on screen go with the window, unless the history file on
  // disk is an older one that may still name them.
  if (!model.runtime.history_save_failed) remove_body_files_left_behind(model.runtime);
}

}  // namespace wd::api_bench
