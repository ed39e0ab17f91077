/*
 * Runs one agent turn from the user's message to a final reply. The work is a loop: the message
 * history is trimmed, the model is called, and its reply goes to the turn's own pending actions,
 * to a round of tool calls, or to the checks for a reply without calls. Each of these returns
 * either an ending, which closes the turn, or nothing, which means the messages now hold more for
 * the model to read and another round follows. A checkpoint is opened before the first tool can
 * run and closed on every way out after that. Trace, messages, slots and the success flag are
 * shared by all steps, so the order in which a step updates them matters.
 */
#include "agent_desk/turn.hpp"

#include <algorithm>
#include <thread>

#include "agent_desk/budget.hpp"
#include "agent_desk/checkpoints.hpp"
#include "agent_desk/endpoint.hpp"
#include "agent_desk/mcp.hpp"
#include "agent_desk/prompt.hpp"
#include "agent_desk/reply_checks.hpp"
#include "agent_desk/tools.hpp"
#include "agent_desk/turn_actions.hpp"
#include "agent_desk/turn_intents.hpp"
#include "agent_desk/turn_preface.hpp"
#include "agent_desk/turn_project.hpp"
#include "agent_desk/turn_text.hpp"
#include "agent_desk/turn_trace.hpp"
#include "agent_desk/verify.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Token budget the history is trimmed to at first; `budget_` starts here and takes a new value
// when the model reports an overflow.
constexpr std::size_t kStartBudget = 32768;
// Counted within one call_model(), so a later round may retry this often again.
constexpr int kOverflowRetries = 6;
// Reads of one batch running at the same time: 20 calls go out as 8, 8 and 4.
constexpr std::size_t kBatchWidth = 8;

// Tools whose failure, when run one after another, sets `file_tool_failed_`. Names are compared as
// they stand, so aliases must be normalized before.
bool is_file_tool(std::string_view n) {
  for (auto t : {"read_file", "move_path", "write_file", "create_dir", "list_files", "apply_patch", "delete_path",
                 "translate_file"})
    if (n == t) return true;
  return false;
}

// The counterpart of is_file_tool() for calls run as a parallel batch.
bool is_batch_file_tool(std::string_view n) {
  return n == "read_file" || n == "path_info" || n == "list_files" || n == "grep";
}

// A run_command output with an "exit=" line other than 0.
bool command_output_failed(std::string_view out) {
  std::size_t pos = 0;
  // `<=` lets the loop also look at an empty last line after a closing newline; the break on npos
  // is what ends it.
  while (pos <= out.size()) {
    std::size_t nl = out.find('\n', pos);
    std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Only a line that begins with the marker counts, and any non-zero one is enough:
    // "exit=0\nexit=2" gives true. A code that can't be read is passed over.
    if (line.size() >= 5 && line.substr(0, 5) == "exit=")
      if (auto code = first_exit_code(line); code && *code != 0) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

ToolCall from_native(const ChatToolCall& c) {
  ToolCall call;
  call.name = c.name;
  auto args = json::parse_lenient(c.args, json::kPeerDepth);
  // Arguments that do not parse are kept as one JSON string, and absent ones become an empty
  // object. Code that looks up a key must therefore test is_object() first, as run_check() does.
  call.args = args ? std::move(*args) : c.args.empty() ? Json::object() : Json(c.args);
  return call;
}

ChatMessage text_message(MessageRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// How a step ends the turn. The text is still without the plan preface, which finish() merges in;
// `stopped` marks a cancelled turn, and such a turn is never reported as ok.
struct Ending {
  std::string text;
  bool stopped = false;
};

// State and steps of a single turn. An object serves one run(): the trace, the counters and the
// checkpoint are not reset. The store, request, sink and options are held by reference and must
// outlive it.
class Turn {
 public:
  Turn(AgentDeskStore& store, const TurnRequest& request, const TurnEventSink& sink, const TurnOptions& options)
      : store_(store), req_(request), sink_(sink), opt_(options), start_(std::chrono::steady_clock::now()) {}
  // A turn that ends early (an error of the model or the setup) closes its checkpoint too.
  ~Turn() {
    // The flag keeps the checkpoint from being closed twice, as finish() has already cleared it on
    // a normal end.
    if (checkpoint_open_) close_checkpoint();
  }
  // `tool_` holds pointers to other members (terminals, checkpoint, sessions), which in a copy
  // would still point into the first object.
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Setup failures and a failed model call come back as errors and emit no Done event; every other
  // way out, cancellation included, goes through finish().
  TurnOutcomeOrError run() {
    const AgentDeskProject* found = find_project(static_cast<const AgentDeskStore&>(store_), req_.project_id);
    if (!found) return tl::unexpected(TurnError{TurnError::Kind::setup, "project not found: " + req_.project_id});
    // The endpoint, folder and tool setup below all read `project_`, so it has to be filled before
    // them.
    project_ = turn_project_copy(*found);
    EnvMap model_env = resolve_chat_endpoint(store_, &project_);
    endpoint_ = endpoint_from_env(model_env);
    if (!project_folder_exists(project_))
      return tl::unexpected(TurnError{TurnError::Kind::setup, "project folder not found: " + project_.folder});
    folder_ = fs::path(project_.folder);

    // Prompt, context and history.
    ctx_ = turn_context(req_.message, req_.history);
    std::string system = build_system_prompt(store_, project_, req_.chat_id, ctx_.q);
    // What the cut drops is handed to the chat's summary, while the kept part goes to the model
    // word for word.
    HistoryCut cut = cut_history(req_.history, store_.settings.max_context_messages);
    summarize_into_chat(store_, project_.id, req_.chat_id, req_.history, cut.dropped);
    messages_ = build_chat_messages(system, cut.kept, req_.message);
    // Taken from the whole history, not the cut one, so the search for a goal path or for listed
    // items also reaches messages the model no longer gets.
    history_views_ = message_views(req_.history);

    auto cp = begin_checkpoint(folder_, req_.chat_id.value_or(""));
    if (!cp) return tl::unexpected(TurnError{TurnError::Kind::setup, cp.error()});
    checkpoint_ = std::move(*cp);
    // Set only once the checkpoint exists. From here on an early return leaves the closing to the
    // destructor.
    checkpoint_open_ = true;
    emit(turn_event::CheckpointStarted{checkpoint_.manifest.id});

    // The tools get the global and project variables only: provider keys stay with the model client.
    for (const auto& v : store_.global_env) tool_env_[v.key] = v.value;
    // Written after the global variables, so a project value replaces a global one with the same
    // key.
    for (const auto& v : project_.env) tool_env_[v.key] = v.value;
    tool_.store = &store_;
    tool_.project_id = project_.id;
    tool_.env = tool_env_;
    tool_.endpoint = endpoint_;
    tool_.terminals = &terminals_;
    tool_.chat_id = req_.chat_id;
    tool_.checkpoint = &checkpoint_;
    tool_.cancel = cancel_flag();
    tool_.allow = project_.always_allow;
    tool_.mcp_sessions = &mcp_sessions_;

    // Decides before any model call whether the turn has work of its own: deleting the selection
    // at once, or a pending action that waits for the first reply. The hints are added after the
    // user's message and before the trim, so they count toward the budget.
    FirstDecisions first = first_decisions(ctx_, req_.history);
    pending_delete_ = first.pending_delete;
    delete_selection_ = first.delete_selection;
    auto_pending_ = first.auto_pending;
    for (auto& h : first.hints) messages_.push_back(text_message(MessageRole::user, std::move(h)));
    trim_history_to_budget(messages_, kStartBudget);

    tools_json_ = Json(tool_catalog_json()).dump();
    // A limit of 0 still allows one model call. rounds_left() uses the raw value, so in that case
    // it is false from the start.
    const std::uint32_t max_calls = std::max<std::uint32_t>(req_.max_turns, 1);
    for (bool first_round = true;; first_round = false) {
      if (cancelled()) return finish({"（已取消）", true});
      // Deleting the selected item needs no model: it ends the turn before the first call.
      if (first_round && delete_selection_) return finish(delete_selection());
      // Repeated each round, since every round adds messages and an overflow may have changed the
      // budget.
      trim_history_to_budget(messages_, budget_);
      // Counted before the reply is handled, so rounds_left() already includes this call. Retries
      // after an overflow happen inside call_model() and do not count.
      ++model_calls_;
      auto reply = call_model();
      if (!reply) return tl::unexpected(reply.error());
      // An empty optional inside a successful result means cancelled, which is an ending and not
      // an error.
      if (!*reply) return finish({"（已取消）", true});
      const ChatReply& r = **reply;

      // Native tool calls win. Without them a call written as text in the content is tried, and
      // the thinking text only when the content yields none. The text forms give at most one call.
      std::vector<ToolCall> calls;
      if (!r.tool_calls.empty()) {
        for (const auto& c : r.tool_calls) calls.push_back(from_native(c));
      } else if (auto c = parse_tool_blocks(turn_trim(r.content))) {
        calls.push_back(std::move(*c));
      } else if (r.thinking) {
        if (auto t = parse_tool_blocks(turn_trim(*r.thinking))) calls.push_back(std::move(*t));
      }

      // A pending action of the turn goes first: auto_dispatch() uses the calls of this reply for
      // the preface only, and if it returns nothing the model is asked again.
      std::optional<Ending> end;
      if (auto_pending_)
        end = auto_dispatch(calls, r);
      else if (!calls.empty())
        end = tool_round(std::move(calls), r);
      else
        end = reply_checks(r);
      if (end) return finish(std::move(*end));
      // Reached when a step wanted to go on but the limit is used up, for example after a repeated
      // call or a nudge. Tool rounds and saved scripts that see no rounds left return their own
      // ending.
      if (model_calls_ >= max_calls) return finish(limit_ending());
    }
  }

 private:
  // ---- small helpers ----
  template <class E>
  void emit(E event) {
    // A turn may run without a listener; an empty std::function would throw when called.
    if (!sink_) return;
    TurnEvent ev = std::move(event);
    sink_(ev);
  }
  // One pointer for the model client and the tools: the request's flag if there is one, otherwise
  // the one from the options. cancelled() reads both.
  const std::atomic<bool>* cancel_flag() const { return req_.cancel ? req_.cancel : opt_.also_cancel; }
  bool cancelled() const {
    return (req_.cancel && req_.cancel->load()) || (opt_.also_cancel && opt_.also_cancel->load());
  }
  // With a limit of 3 this is true while the replies of calls 1 and 2 are handled and false for
  // the third.
  bool rounds_left() const { return model_calls_ < req_.max_turns; }

  // Six short sleeps with a cancel check before each; true when cancelled.
  bool preface_pause() {
    for (int i = 0; i < 6; ++i) {
      if (cancelled()) return true;
      std::this_thread::sleep_for(opt_.preface_pause_step);
    }
    // Catches a Stop that came during the last sleep.
    return cancelled();
  }

  // The plan preface, once a turn; true when the pause after it saw Stop.
  bool ensure_preface(const std::vector<ToolCall>& calls, std::string_view reply_content) {
    if (preface_shown_) return false;
    auto goal = goal_path_from_context(ctx_.q, history_views_, ctx_.selection);
    preface_ = compose_plan_preface(ctx_.q, ctx_.scope, calls, reply_content, goal, sink_, req_.lang);
    // Set even when the preface came out empty, so it is not composed a second time.
    preface_shown_ = true;
    // Makes the model's next text start on a new paragraph instead of running on from the preface.
    if (!preface_.empty()) shown_text_ = true;
    return preface_pause();
  }

  // Keeps the latest tool result for two uses: answering a repeated call without running it, and
  // building the end texts.
  void remember(const std::string& name, const std::string& output) {
    slots_.last_name = name;
    slots_.last_output = output;
  }

  // A call of the turn's own: "auto: " trace line, events, and (unless told not to) the exchange.
  AutoCallResult auto_call(const ToolCall& call, bool push_exchange = true) {
    TracedCall t = run_traced_call(call, "auto: ", tool_, sink_);
    trace_.push_back(t.entry);
    remember(call.name, t.result.text);
    // Recorded as for the model's own calls, so a model that asks for the same call next gets the
    // remembered output.
    slots_.call_signature = call_signature_of(call.name, call.args);
    // save_scripts() turns this off because it writes one assistant message for the whole group
    // itself.
    if (push_exchange) push_tool_exchange(messages_, call, t.result);
    return {t.result.text, t.ok};
  }
  // The returned callbacks capture `this` and must not be kept beyond the turn.
  AutoCallRunner runner() {
    return [this](const ToolCall& call) { return auto_call(call); };
  }
  CancelCheck cancel_check() {
    return [this] { return cancelled(); };
  }

  // ---- the model call ----
  // The reply; none when cancelled; an error for a failed call.
  tl::expected<std::optional<ChatReply>, TurnError> call_model() {
    int retries = 0;
    // Lives outside the retry loop, so a retry after part of the text was shown does not insert a
    // second paragraph break. The callback holds it by reference, which is valid only while this
    // function runs.
    bool round_started = false;
    for (;;) {
      ChatStreamRequest cr;
      cr.messages = messages_;
      cr.images = req_.images;
      cr.image_message = truncate_to_fit(req_.message, 8000);
      cr.tools_json = tools_json_;
      cr.cancel = cancel_flag();
      // A round's text starts on a new paragraph after what earlier rounds (or the preface) showed.
      cr.on_text = [this, &round_started](std::string_view piece) {
        // An empty piece must not count as the start of the round, or a break would appear with no
        // text after it.
        if (piece.empty()) return;
        if (!round_started) {
          round_started = true;
          if (shown_text_) emit(turn_event::Text{"\n\n"});
        }
        shown_text_ = true;
        emit(turn_event::Text{std::string(piece)});
      };
      cr.limits = opt_.limits;
      ChatResult r = chat_stream(endpoint_, cr);
      if (r) return std::optional<ChatReply>(std::move(*r));
      std::string text = r.error().display();
      // Tested before the overflow case, so a stopped turn is not retried. Cancellation is
      // recognised by the error text or by the flags.
      if (text.find("cancelled") != std::string::npos || cancelled()) return std::optional<ChatReply>();
      if (is_context_overflow(text) && retries < kOverflowRetries) {
        ++retries;
        std::size_t old = budget_;
        // Shortens `messages_` and gives the new budget. Both outlast this call, so later rounds
        // are trimmed to the new size and do not start from 32768 again.
        budget_ = shrink_history_for_retry(messages_, budget_, text);
        trace_.push_back(new_trace_entry("context compacted (" + std::to_string(old) + "→" + std::to_string(budget_) +
                                         " tok), retry " + std::to_string(retries) + "/" +
                                         std::to_string(kOverflowRetries)));
        continue;
      }
      return tl::unexpected(TurnError{TurnError::Kind::model, text});
    }
  }

  // ---- endings ----
  TurnOutcomeOrError finish(Ending end) {
    TurnResult result;
    result.reply = merge_preface(preface_, end.text);
    // Closed before Done is emitted, so the event and the returned result carry the same final
    // checkpoint id.
    result.checkpoint_id = close_checkpoint();
    result.tool_trace = trace_;
    result.terminal = terminals_;
    result.stopped = end.stopped;
    // `all_ok_` holds the verdict of the latest step that set it, but a stopped turn is not ok
    // whatever that says.
    result.ok = !end.stopped && all_ok_;
    result.turn_elapsed_ms = elapsed_ms_since(start_);
    emit(turn_event::Done{result});
    return result;
  }

  // A checkpoint that recorded nothing is removed: the turn changed no file, so it offers no
  // rollback. The id of a kept one.
  std::optional<std::string> close_checkpoint() {
    // Cleared first, so the destructor does not repeat the work.
    checkpoint_open_ = false;
    // Has to precede the test below, because it can leave the manifest empty.
    drop_unchanged(checkpoint_);
    if (checkpoint_.manifest.empty()) {
      discard_checkpoint(checkpoint_);
      return std::nullopt;
    }
    // A checkpoint that could not be finished is reported like none: the result has no id.
    if (auto id = finish_checkpoint(checkpoint_)) return *id;
    return std::nullopt;
  }

  // A write the turn made: correction notes that name write_file («nudge: require write_file») are
  // not writes, so the end texts never claim a file was written when none was.
  bool trace_has_write() const {
    return std::any_of(trace_.begin(), trace_.end(), [](const TurnTraceEntry& e) {
      // rfind() with position 0 is a prefix test; a summary with "nudge: " further inside still
      // counts.
      return e.summary.rfind("nudge: ", 0) != 0 && mentions_write(e.summary);
    });
  }

  Ending summary_ending(bool limit_reached) { return {turn_end_text_for(trace_, slots_.last_output, limit_reached)}; }

  // End text for a turn cut off by the round limit. With an empty trace the success flag stays
  // untouched.
  Ending limit_ending() {
    if (trace_.empty()) return {"（代理在达到最大轮次后停止）"};
    bool wrote = trace_has_write();
    bool failed = last_verify_failed(trace_);
    // Once something was written, the last verification decides success, in place of the last
    // tool's result. A turn that wrote nothing keeps the flag it has.
    if (wrote) all_ok_ = !failed;
    if (store_.settings.reply_style == ReplyStyle::normal) return summary_ending(true);
    // Counts trace entries, which include notes such as alias and nudge lines, so the number can
    // be higher than that of tool calls.
    std::string n = std::to_string(trace_.size());
    // Comes before the plain "written" text, since a failed check usually goes with a write and
    // must not be hidden by it.
    if (failed) return {"写入后的验证未通过（达轮次上限，共 " + n + " 步）。需要的话回复「继续」。"};
    if (wrote) return {"已写入文件（达轮次上限，共 " + n + " 步）。需要的话回复「继续」。"};
    return {"已达轮次上限（" + n + " 步）。"};
  }

  // ---- the turn's own actions ----
  Ending delete_selection() {
    const SelectionView sel = *delete_selection_;
    ToolCall call = delete_call(sel.path);
    preface_ = compose_plan_preface(ctx_.q, ctx_.scope, {call}, "", sel.path, sink_, req_.lang);
    preface_shown_ = true;
    // The pause gives the user a last chance to stop before the item is deleted.
    if (preface_pause()) return {"（已取消）", true};
    return delete_and_report(sel.path, sel.is_dir, true);
  }

  // Success needs both a tool call that reports ok and a path that is gone from disk afterwards.
  // With `send_text` false the report reaches the listener only inside the Done result.
  Ending delete_and_report(const std::string& path, bool is_dir, bool send_text) {
    TracedCall t = run_auto_delete_call(path, tool_, sink_);
    bool still = project_path_exists(folder_, path);
    trace_.push_back(t.entry);
    all_ok_ = t.ok && !still;
    remember("delete_path", t.result.text);
    std::string report = delete_result_text(path, is_dir, still, t.result.text);
    if (send_text) emit(turn_event::Text{"\n\n" + report});
    return {report};
  }

  // Carries out the pending action after the first reply. Sorting does not end the turn, while
  // deleting listed items or the pending path does.
  std::optional<Ending> auto_dispatch(const std::vector<ToolCall>& calls, const ChatReply& reply) {
    if (!preface_shown_) {
      std::vector<ToolCall> shown = calls;
      // With no calls in the reply, the preface is given the delete that is about to run.
      if (shown.empty() && pending_delete_) shown.push_back(delete_call(*pending_delete_));
      if (ensure_preface(shown, reply.content)) return Ending{"（已取消）", true};
    }
    if (wants_sort_into_folders(ctx_.q)) {
      LevelSortOutcome o = run_level_sort(folder_, ctx_.scope, runner(), cancel_check());
      if (o.cancelled) return Ending{"（已取消）", true};
      all_ok_ = o.all_ok;
      // The report goes in as a user message, so the model's next reply can be based on what was
      // really moved.
      messages_.push_back(text_message(MessageRole::user, level_sort_report_message(ctx_.scope, o)));
    }
    if (refers_to_listed_items(ctx_.q)) {
      ListedDeleteOutcome o = delete_listed_items(history_views_, runner(), cancel_check());
      if (o.cancelled) return Ending{"（已取消）", true};
      all_ok_ = o.all_ok;
      emit(turn_event::Text{"\n\n" + o.report});
      return Ending{o.report};
    }
    // Cleared once the actions above are done, so the next reply takes the normal path. The
    // returns before this line all end the turn.
    auto_pending_ = false;
    if (pending_delete_) {
      if (cancelled()) return Ending{"（已取消）", true};
      AutoCallResult r = auto_call(delete_call(*pending_delete_));
      all_ok_ = r.ok;
      std::string report = pending_delete_report(*pending_delete_, r.ok, r.output);
      emit(turn_event::Text{"\n\n" + report});
      return Ending{report};
    }
    preface_shown_ = true;
    return std::nullopt;
  }

  // ---- tool round ----
  struct BatchResult {
    // The time is measured inside the job, so waiting for a free worker is not included.
    ToolResult result;
    std::uint64_t ms = 0;
  };

  // Results stand in the order of the calls, whichever job finishes first; the caller pairs them
  // by index.
  std::vector<BatchResult> run_batch(const std::vector<ToolCall>& calls) {
    std::vector<BatchResult> out(calls.size());
    // Copied by value into the lambda, so jobs on other threads do not read the turn's members.
    const std::string folder = project_.folder;
    const std::uint64_t top_k = store_.settings.rag_top_k;
    auto one = [folder, top_k](const ToolCall& call) {
      auto start = std::chrono::steady_clock::now();
      ToolResult r = execute_parallel_tool(folder, call, top_k);
      return BatchResult{std::move(r), elapsed_ms_since(start)};
    };
    if (!opt_.runner) {
      for (std::size_t i = 0; i < calls.size(); ++i) out[i] = one(calls[i]);
      return out;
    }
    // Each slice is waited for in full before the next starts: one slow read holds back the
    // following eight.
    for (std::size_t base = 0; base < calls.size(); base += kBatchWidth) {
      std::size_t end = std::min(calls.size(), base + kBatchWidth);
      std::vector<jobs::Job<BatchResult>> jobs;
      for (std::size_t i = base; i < end; ++i)
        jobs.push_back(opt_.runner->start("agent read", [one, call = calls[i]](jobs::JobContext&) { return one(call); }));
      for (std::size_t i = base; i < end; ++i) {
        auto& job = jobs[i - base];
        job.wait();
        // Two levels can fail: no result at all gives the fixed text, a job that failed gives its
        // own error. Either way only this slot becomes a failure and the rest of the batch goes
        // on.
        auto r = job.take();
        if (r && *r)
          out[i] = std::move(**r);
        else
          out[i] = BatchResult{ToolResult::failure(r ? r->error() : std::string("the read did not run")), 0};
      }
    }
    return out;
  }

  // Runs the calls of one reply, adds the results to the messages, then verifies edits and adds
  // hints. Returns an ending on a cancelled preface or when the rounds are used up.
  std::optional<Ending> tool_round(std::vector<ToolCall> calls, const ChatReply& reply) {
    if (ensure_preface(calls, reply.content)) return Ending{"（已取消）", true};

    std::vector<ToolCall> kept;
    for (auto& call : calls) {
      // Must come before the signature, so an alias and its canonical name count as the same call.
      std::string canonical = normalize_tool_name(call.name);
      if (canonical != call.name) {
        trace_.push_back(new_trace_entry("alias " + call.name + " → " + canonical));
        call.name = canonical;
      }
      std::string sig = call_signature_of(call.name, call.args);
      // Compared with the last call run before this reply, so two equal calls inside one reply are
      // not caught. A match is answered from the remembered output, and control returns to the
      // model at once without running the calls of this reply.
      if (slots_.call_signature && *slots_.call_signature == sig) {
        trace_.push_back(new_trace_entry(repeated_call_label(sig)));
        ChatMessage assistant = text_message(MessageRole::assistant, reply.content);
        // The id continues from the tool calls the messages hold now: with 4 of them the new one
        // is "call_4".
        std::size_t n = 0;
        for (const auto& m : messages_) n += m.tool_calls.size();
        assistant.tool_calls.push_back({"call_" + std::to_string(n), call.name, call.args.dump()});
        messages_.push_back(assistant);
        ChatMessage tool = text_message(MessageRole::tool, repeated_call_text(slots_.last_name, slots_.last_output));
        tool.tool_name = call.name;
        // The answer must carry the id of its call, as chat APIs match tool results to calls by
        // it.
        tool.tool_call_id = assistant.tool_calls.back().id;
        messages_.push_back(std::move(tool));
        return std::nullopt;
      }
      kept.push_back(std::move(call));
    }

    // Both flags describe a single round, so they are reset before its tools run.
    command_failed_ = false;
    file_tool_failed_ = false;
    std::vector<ToolCallOutcome> outcomes;
    // One call that is not parallel, say a write among reads, makes the whole round run in order,
    // so a read after the write sees its effect.
    const bool batch = kept.size() > 1 && std::all_of(kept.begin(), kept.end(), [](const ToolCall& c) {
      return is_parallel_tool(c.name);
    });
    if (batch) {
      trace_.push_back(new_trace_entry("parallel: " + std::to_string(kept.size()) + " readonly tools"));
      for (const auto& c : kept) emit(turn_event::ToolStarted{trace_entry_for_call(c.name, c.args), c.name});
      std::vector<BatchResult> results = run_batch(kept);
      bool every_ok = true;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const ToolCall& c = kept[i];
        TurnTraceEntry entry = trace_entry_for_call(c.name, c.args);
        fold_tool_result(entry, results[i].result);
        set_trace_elapsed(entry, results[i].ms);
        // The folded trace entry has the last word on success; the tool's own flag is used only
        // when the entry has none.
        bool ok = entry.ok.value_or(results[i].result.ok);
        emit(turn_event::ToolFinished{entry, c.name, ok});
        trace_.push_back(entry);
        remember(c.name, results[i].result.text);
        slots_.call_signature = call_signature_of(c.name, c.args);
        outcomes.push_back({c.name, c.args, results[i].result.text, ok});
        // A call the project's switches blocked never ran, so it must not bring up the hint for
        // failed file work.
        if (!ok && is_batch_file_tool(c.name) && !is_blocked_result(results[i].result.text)) file_tool_failed_ = true;
        every_ok = every_ok && ok;
      }
      // A batch is ok only if each of its reads is.
      all_ok_ = every_ok;
    } else {
      for (const auto& c : kept) {
        slots_.call_signature = call_signature_of(c.name, c.args);
        TurnTraceEntry entry = trace_entry_for_call(c.name, c.args);
        emit(turn_event::ToolStarted{entry, c.name});
        // The tool may append terminal output through `tool_.terminals`; the old size marks which
        // snippets belong to this call.
        std::size_t before = terminals_.size();
        auto start = std::chrono::steady_clock::now();
        ToolResult r = execute_tool(tool_, c);
        fold_tool_result(entry, r);
        set_trace_elapsed(entry, elapsed_ms_since(start));
        bool ok = entry.ok.value_or(r.ok);
        emit(turn_event::ToolFinished{entry, c.name, ok});
        trace_.push_back(entry);
        for (std::size_t i = before; i < terminals_.size(); ++i) emit(turn_event::Terminal{terminals_[i]});
        // In a sequential round the last call decides: a failure followed by a success leaves
        // true.
        all_ok_ = ok;
        remember(c.name, r.text);
        // A command that ran counts as a successful tool call even when its output holds "exit=1",
        // so the exit code is looked at separately.
        if (c.name == "run_command" && r.ok && command_output_failed(r.text)) command_failed_ = true;
        if (!ok && is_file_tool(c.name) && !is_blocked_result(r.text)) file_tool_failed_ = true;
        outcomes.push_back({c.name, c.args, r.text, ok});
      }
    }
    if (outcomes.empty()) return std::nullopt;

    slots_.last_output = outcomes.back().output;
    std::string_view content = reply.content;
    // When the model sent calls with blank text, the preface stands in as the assistant's words.
    append_tool_round(messages_, outcomes, turn_trim(content).empty() ? std::string_view(preface_) : content);
    std::vector<std::string> edited = collect_edited_paths(outcomes);
    std::string check = run_project_check(turn_trim(project_.verify_command), folder_, edited);
    VerifyOutcome verified = run_check(check, outcomes, edited);

    // A patch the project's switches blocked did not miss: it never ran.
    bool patch_missed = std::any_of(outcomes.begin(), outcomes.end(), [](const ToolCallOutcome& o) {
      return !o.ok && normalize_tool_name(o.name) == "apply_patch" && !is_blocked_result(o.output);
    });
    if (verified == VerifyOutcome::skipped)
      if (auto hint = round_failure_hint(command_failed_, patch_missed, file_tool_failed_, rounds_left(), ctx_.q))
        messages_.push_back(text_message(MessageRole::user, *hint));
    // Pointless without another round, as no model call would read it. `counters_` is shared with
    // the reply checks for the whole turn.
    if (rounds_left())
      if (auto nudge = hidden_view_nudge(folder_, edited, true, counters_)) {
        trace_.push_back(new_trace_entry(std::string(kNudgeViewHidden)));
        messages_.push_back(text_message(MessageRole::user, *nudge));
      }
    if (!rounds_left()) {
      // At the limit a tool round is ok only with a write and no failed last verification, so a
      // turn that only read files ends as not ok.
      all_ok_ = trace_has_write() && !last_verify_failed(trace_);
      return summary_ending(true);
    }
    preface_shown_ = true;
    auto_pending_ = false;
    return std::nullopt;
  }

  // Runs the project check after edits through verify_after_edit(). `may_have_run` false skips the
  // search for the same command among the outcomes.
  VerifyOutcome run_check(const std::string& check, const std::vector<ToolCallOutcome>& outcomes,
                          const std::vector<std::string>&, bool may_have_run = true) {
    VerifyRequest vr;
    vr.command = check;
    // Passed by pointer, so attempts add up over the turn and not per round.
    vr.attempts = &verify_attempts_;
    vr.edits_done = round_edited_files(outcomes);
    std::string_view want = turn_trim(check);
    // True when the model already ran the very check in this round. Surrounding blanks are
    // ignored, so " make test " matches "make test", but "make test -j4" does not.
    vr.already_ran = may_have_run && std::any_of(outcomes.begin(), outcomes.end(), [&](const ToolCallOutcome& o) {
                       if (o.name != "run_command" || !o.args.is_object()) return false;
                       auto it = o.args.find("command");
                       if (it == o.args.end()) it = o.args.find("cmd");
                       return it != o.args.end() && it->is_string() && turn_trim(it->get_ref<const std::string&>()) == want;
                     });
    vr.suppressed = wants_sort_or_refers_to_listed(ctx_.q);
    vr.cancelled = cancelled();
    vr.rounds_left = rounds_left();
    // Works on a copy: a skipped check must leave the success flag as the tools set it.
    bool ok = all_ok_;
    VerifyOutcome v = verify_after_edit(vr, sink_, tool_, trace_, messages_, slots_, ok);
    if (v != VerifyOutcome::skipped) all_ok_ = ok;
    return v;
  }

  // ---- a reply without tool calls ----
  std::optional<Ending> reply_checks(const ChatReply& reply) {
    // Collects what the turn has done so far and lets check_reply() decide whether this text may
    // end it. The runner is passed along, so that call can itself run tools and extend the trace
    // and messages.
    std::string text = reply_text(reply);
    auto views = trace_line_views(trace_);
    ReplyCheckInput in;
    in.message = req_.message;
    in.reply_content = reply.content;
    in.reply_text = text;
    in.last_output = slots_.last_output;
    in.scope = ctx_.scope;
    in.root_only = ctx_.root_only;
    in.selection = ctx_.selection;
    in.rounds_left = rounds_left();
    in.project_folder = folder_;
    in.trace = views;
    in.trace_has_file_change = trace_has_file_change(trace_);
    in.trace_has_read_file = trace_has_read_file(trace_);
    in.trace_has_lookup = trace_has_lookup(trace_);
    in.trace_has_patch_edit = trace_has_patch_edit(trace_);
    in.trace_has_user_command = trace_has_user_command(trace_);
    in.trace_has_search = trace_has_search(trace_);
    in.trace_has_real_delete = trace_has_real_delete(trace_);
    in.last_verify_failed = last_verify_failed(trace_);
    in.trace_mentions_write = trace_has_write();
    ReplyDecision d = check_reply(in, counters_, runner(), cancel_check());
    // The decision may have run calls of the turn's own: `views` is not used after this point.
    switch (d.step) {
      case ReplyStep::run_listing:
        return run_listing(d.calls.empty() ? listing_call(ctx_.scope) : d.calls.front(), reply);
      case ReplyStep::nudge:
        // The rejected reply stays in the history as the assistant's message, so the correction
        // after it has something to refer to. A nudge also leaves a trace entry, a hint does not.
        messages_.push_back(text_message(MessageRole::assistant, reply.content));
        trace_.push_back(new_trace_entry(d.label));
        messages_.push_back(text_message(MessageRole::user, d.text));
        return std::nullopt;
      case ReplyStep::hint:
        if (d.append_reply) messages_.push_back(text_message(MessageRole::assistant, reply.content));
        messages_.push_back(text_message(MessageRole::user, d.text));
        return std::nullopt;
      case ReplyStep::save_scripts:
        return save_scripts(d.calls);
      case ReplyStep::delete_target:
        // The test for a directory is an argument, so it runs before the delete; afterwards the
        // path could no longer tell.
        return delete_and_report(d.target, path_is_dir_below(folder_, d.target), false);
      case ReplyStep::end:
        return Ending{d.text};
      case ReplyStep::end_summary:
        return summary_ending(d.limit_reached);
      case ReplyStep::cancelled:
        return Ending{"（已取消）", true};
    }
    return Ending{d.text};
  }

  std::optional<Ending> run_listing(const ToolCall& call, const ChatReply& reply) {
    if (!preface_shown_ && ensure_preface({call}, reply.content)) return Ending{"（已取消）", true};
    if (cancelled()) return Ending{"（已取消）", true};
    AutoCallResult r = auto_call(call);
    all_ok_ = r.ok;
    // With no model call left to phrase an answer, one is built locally from the listing just
    // fetched.
    if (!rounds_left()) return Ending{local_listing_answer(req_.message, slots_.last_output, ctx_.root_only)};
    messages_.push_back(text_message(MessageRole::user, listing_followup_prompt(req_.message, ctx_.scope, ctx_.root_only)));
    preface_shown_ = true;
    return std::nullopt;
  }

  // Writes the scripts one by one, then records them as one assistant message with a tool result
  // for each. A Stop in between ends the turn, and files already written stay covered by the
  // checkpoint.
  std::optional<Ending> save_scripts(const std::vector<ToolCall>& calls) {
    std::vector<ToolResult> results;
    bool every_ok = true;
    for (const auto& call : calls) {
      if (cancelled()) return Ending{"（已取消）", true};
      AutoCallResult r = auto_call(call, false);
      results.push_back(r.ok ? ToolResult::success(r.output) : ToolResult::failure(r.output));
      every_ok = every_ok && r.ok;
    }
    all_ok_ = every_ok;
    // Stands for the whole group, such as "write_file:2", and replaces the signature auto_call()
    // stored for the last file.
    slots_.call_signature = "write_file:" + std::to_string(calls.size());
    ChatMessage assistant = text_message(MessageRole::assistant, "");
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.tool_calls.size();
    // Ids count on from the calls already in the messages: with 3 there, two scripts get "call_3"
    // and "call_4". `results` has one entry per call, so the same index links the answers below.
    for (std::size_t i = 0; i < calls.size(); ++i)
      assistant.tool_calls.push_back({"call_" + std::to_string(n + i), calls[i].name, calls[i].args.dump()});
    messages_.push_back(assistant);
    for (std::size_t i = 0; i < results.size(); ++i) {
      ChatMessage tool = text_message(MessageRole::tool, std::string("[tool result] name=write_file ok=") +
                                                             (results[i].ok ? "true" : "false") + "\n" + results[i].text);
      tool.tool_name = "write_file";
      tool.tool_call_id = assistant.tool_calls[i].id;
      messages_.push_back(std::move(tool));
    }
    auto outcomes = pair_calls_with_results(calls, results);
    auto edited = collect_edited_paths(outcomes);
    std::string check = run_project_check(turn_trim(project_.verify_command), folder_, edited);
    // The group consists of writes, so there is no earlier run of the check to look for. The
    // verdict is not needed here, as run_check() already updated `all_ok_`.
    run_check(check, outcomes, edited, false);
    if (!rounds_left()) {
      all_ok_ = trace_has_write() && !last_verify_failed(trace_);
      return summary_ending(true);
    }
    return std::nullopt;
  }

  AgentDeskStore& store_;
  const TurnRequest& req_;
  const TurnEventSink& sink_;
  const TurnOptions& opt_;
  std::chrono::steady_clock::time_point start_;

  AgentDeskProject project_;
  ChatEndpoint endpoint_;
  fs::path folder_;
  EnvMap tool_env_;
  // Points to `store_`, `terminals_`, `checkpoint_` and `mcp_sessions_`, so it is usable only
  // while this object lives.
  ToolContext tool_;
  TurnCheckpoint checkpoint_;
  bool checkpoint_open_ = false;
  // The project's tool servers stay up for the turn; they go with it (its end, or Stop).
  McpSessions mcp_sessions_;
  bool shown_text_ = false;  // the view holds text of this turn (streamed or the preface)
  std::vector<TerminalSnippet> terminals_;
  TurnContext ctx_;
  std::vector<MessageView> history_views_;
  std::vector<ChatMessage> messages_;
  std::string tools_json_;

  std::vector<TurnTraceEntry> trace_;
  // Name, output and signature of the latest call; the signature is what tool_round() compares to
  // spot a repeat.
  TurnSlots slots_;
  std::uint32_t model_calls_ = 0;
  std::size_t budget_ = kStartBudget;
  bool preface_shown_ = false;
  std::string preface_;
  bool auto_pending_ = false;
  // Path to delete after the first reply; auto_dispatch() acts on it, unlike `delete_selection_`,
  // which is handled before any model call.
  std::optional<std::string> pending_delete_;
  std::optional<SelectionView> delete_selection_;
  // Overwritten by each step and not accumulated, so a later success clears an earlier failure.
  bool all_ok_ = true;
  std::uint32_t verify_attempts_ = 0;
  CorrectionCounters counters_;
  bool command_failed_ = false;
  bool file_tool_failed_ = false;
};

}  // namespace

// Blocks until the turn is over, so the references held by Turn stay valid. On an error the
// destructor closes the checkpoint before the caller gets the result.
TurnOutcomeOrError run_agent_turn(AgentDeskStore& store, const TurnRequest& request, const TurnEventSink& on_event,
                                  const TurnOptions& options) {
  Turn turn(store, request, on_event, options);
  return turn.run();
}

}  // namespace wd::agent_desk
