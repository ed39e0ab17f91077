/*
 * Labels tool calls as trace entries, runs the calls a turn makes itself, and writes calls with
 * their results into the model's message list. An entry is first labelled from name and arguments,
 * then folded with the result, then stamped with the time; the later steps append to what the
 * earlier ones left, so the order matters. The yes/no tests further down learn what a turn did by
 * searching the summary texts, so rewording a label can change their answers.
 */
#include "agent_desk/turn_trace.hpp"

#include <charconv>
#include <system_error>

#include "agent_desk/tool_text.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {

namespace {

using Json = nlohmann::ordered_json;
namespace tt = tooltext;

std::string fmt_count(std::size_t n) { return std::to_string(n); }

// The first present key decides; only a string counts.
std::optional<std::string> lookup(const Json& args, std::initializer_list<std::string_view> keys) {
  if (!args.is_object()) return std::nullopt;
  for (auto k : keys) {
    auto it = args.find(std::string(k));
    if (it == args.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::string or_q(const std::optional<std::string>& v) { return v ? *v : std::string("?"); }

std::size_t chars_of(const std::optional<std::string>& v) { return v ? utf8_length(*v) : 0; }

// One line of JSON. With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the
// default handler would throw on them.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The whole trimmed text must be one number that fits 32 bits: " 3 " gives 3, while "3 files"
// leaves characters over and an oversized number reports an error, so both return false.
bool parse_i32(std::string_view s, std::int32_t& out) {
  s = tt::trim(s);
  if (s.empty()) return false;
  std::size_t start = 0;
  if (s[0] == '+') start = 1;  // from_chars takes no plus sign
  // Once the plus is skipped, from_chars would accept the minus in "+-5" and read -5, so that form
  // and a lone "+" are refused here.
  if (start == 1 && (s.size() == 1 || s[1] == '-')) return false;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Calls f for the lines in order until it returns false. Empty text gives one empty line, and text
// ending in "\n" gives an empty last line.
template <class F>
void for_each_line(std::string_view t, F&& f) {
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t nl = t.find('\n', pos);
    std::string_view line = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

// Counts characters, not bytes: 1000 characters with limit 800 and the prefix "\n…(+" end in
// "…(+200 chars)". The marker comes on top of the limit.
std::string cut_chars(std::string_view t, std::size_t limit, std::string_view marker_fmt_prefix) {
  std::size_t n = utf8_length(t);
  if (n <= limit) return std::string(t);
  std::string out(utf8_prefix(t, limit));
  out += marker_fmt_prefix;
  return out + fmt_count(n - limit) + " chars)";
}

std::string lower_summary(const TurnTraceEntry& e) { return tt::lower_ascii(e.summary); }


}  // namespace

TurnTraceEntry new_trace_entry(std::string summary) {
  TurnTraceEntry e;
  e.summary = std::move(summary);
  return e;
}

// Strings over 48 characters are replaced by their length, so 60 characters under "text" show as
// "text=…(60 chars)". Other values appear as compact JSON whatever their size.
std::vector<std::string> summarize_args(const Json& args) {
  std::vector<std::string> parts;
  if (!args.is_object()) return parts;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const Json& v = it.value();
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      std::size_t n = utf8_length(s);
      if (n > 48)
        parts.push_back(it.key() + "=…(" + fmt_count(n) + " chars)");
      else
        parts.push_back(it.key() + "=" + s);
    } else {
      parts.push_back(it.key() + "=" + compact(v));
    }
  }
  return parts;
}

// A non-empty "hunks" array takes precedence over top-level texts. Two hunks with old texts of 3
// and 5 characters give old_chars 8 and hunks 2; a hunk without the texts adds 0 characters but
// still counts.
PatchStats patch_stats(const Json& args) {
  PatchStats st;
  if (args.is_object()) {
    auto h = args.find("hunks");
    if (h != args.end() && h->is_array() && !h->empty()) {
      for (const auto& hunk : *h) {
        st.old_chars += chars_of(lookup(hunk, {"old", "search"}));
        st.new_chars += chars_of(lookup(hunk, {"new", "replace"}));
      }
      st.hunks = h->size();
      return st;
    }
  }
  st.old_chars = chars_of(lookup(args, {"old", "search"}));
  st.new_chars = chars_of(lookup(args, {"new", "replace"}));
  st.hunks = 1;
  return st;
}

// Aliases share one label: "mkdir" is shown as create_dir, "mv" and "rename_path" as move_path, so
// trace_has_file_change finds them under the names it searches for. A missing argument shows as
// "?". ok, output and time stay unset until the call has run.
TurnTraceEntry trace_entry_for_call(std::string_view name, const Json& args) {
  TurnTraceEntry e;
  std::string p = or_q(lookup(args, {"path", "file"}));
  std::string n(name);
  if (name == "create_dir" || name == "mkdir") {
    e.summary = "create_dir  path=" + p;
    e.detail = p;
  } else if (name == "write_file") {
    auto content = lookup(args, {"content"});
    e.summary = "write_file  path=" + p + "  content=" + fmt_count(chars_of(content)) + " chars";
    e.detail = content.value_or("");
  } else if (name == "move_path" || name == "rename_path" || name == "mv") {
    std::string from = or_q(lookup(args, {"from", "source", "src", "path"}));
    std::string to = or_q(lookup(args, {"to", "dest", "destination", "into"}));
    e.summary = "move_path  " + from + " → " + to;
    e.detail = from + " → " + to;
  } else if (name == "run_command") {
    std::string cmd = or_q(lookup(args, {"command", "cmd"}));
    e.summary = "run_command  " + cmd;
    e.detail = cmd;
  } else if (name == "apply_patch") {
    PatchStats st = patch_stats(args);
    std::string tail = st.hunks > 1 ? "path=" + p + "  " + fmt_count(st.hunks) + " hunks  old=" +
                                          fmt_count(st.old_chars) + "→new=" + fmt_count(st.new_chars) + " chars"
                                    : "path=" + p + "  old=" + fmt_count(st.old_chars) + "→new=" +
                                          fmt_count(st.new_chars) + " chars";
    e.summary = n + "  " + tail;
    e.detail = lookup(args, {"new", "body"});
  } else if (name == "ast_replace_fn_body") {
    auto body = lookup(args, {"new", "body"});
    e.summary = n + "  path=" + p + "  fn=" + or_q(lookup(args, {"function"})) + "  body=" +
                fmt_count(chars_of(body)) + " chars";
    e.detail = body;
  } else if (name == "ast_rename_fn") {
    e.summary = n + "  path=" + p + "  " + or_q(lookup(args, {"old"})) + " → " + or_q(lookup(args, {"new"}));
    e.detail = lookup(args, {"new", "body"});
  } else {
    std::string text;
    if (args.is_object() && !args.empty()) {
      auto parts = summarize_args(args);
      for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "  " : "") + parts[i];
    } else if (args.is_object()) {
      text = "{}";
    } else {
      text = compact(args);
      std::size_t len = utf8_length(text);
      // Cutting to 80 only above 120 keeps the result shorter than the original even with its
      // marker: 121 characters become 92.
      if (len > 120) text = std::string(utf8_prefix(text, 80)) + "…(" + fmt_count(len) + " chars)";
    }
    e.summary = n + "  " + text;
  }
  return e;
}

// A line such as "exit=abc" does not parse and is passed over, so "exit=abc\nexit=2" gives 2. The
// first number found ends the search, even when it is 0.
std::optional<std::int32_t> first_exit_code(std::string_view text) {
  std::optional<std::int32_t> found;
  for_each_line(text, [&](std::string_view line) {
    if (line.size() >= 5 && line.substr(0, 5) == "exit=") {
      std::int32_t v = 0;
      if (parse_i32(line.substr(5), v)) {
        found = v;
        return false;
      }
    }
    return true;
  });
  return found;
}

// Expects the summary and detail from trace_entry_for_call. The verdict starts as the tool's own
// and can only be lowered: a result marked ok whose first exit line is "exit=1" is recorded as
// failed.
void fold_tool_result(TurnTraceEntry& entry, const ToolResult& result) {
  bool ok = result.ok;
  std::string_view t = tt::trim(result.text);
  if (auto code = first_exit_code(t); code && *code != 0) ok = false;
  entry.ok = ok;
  if (t.empty()) {
    if (!ok) entry.output = "(no error output)";
    return;
  }
  std::string shown = cut_chars(t, ok ? 800 : 6000, "\n…(+");
  entry.output = shown;
  if (ok) {
    // An existing detail gains the output only when the summary starts with run_command; for a
    // write_file call it remains the written content.
    if (!entry.detail)
      entry.detail = shown;
    else if (entry.summary.rfind("run_command", 0) == 0)
      entry.detail = *entry.detail + "\n\n--- output ---\n" + shown;
    return;
  }
  if (!contains(entry.summary, "✗")) entry.summary += "  ✗";
  std::string base = entry.detail ? *entry.detail : tt::replace_all(entry.summary, "  ✗", "");
  entry.detail = base + "\n\n--- error / output ---\n" + shown;
}

void set_trace_elapsed(TurnTraceEntry& entry, std::uint64_t ms) {
  entry.elapsed_ms = ms;
  if (!contains(entry.summary, "ms)")) entry.summary += "  (" + std::to_string(ms) + "ms)";
}

// Arguments keep the order they were given in, so the same values in another key order produce a
// different signature.
std::string call_signature_of(std::string_view name, const Json& args) {
  return std::string(name) + ":" + compact(args);
}

AgentDeskToolTraceEntry trace_entry_to_stored(const TurnTraceEntry& entry) {
  AgentDeskToolTraceEntry s;
  s.summary = entry.summary;
  s.elapsed_ms = entry.elapsed_ms;
  s.ok = entry.ok;
  s.detail = entry.output;
  return s;
}

// The detail built from the call's arguments is not kept in storage, so detail and output come
// back as the same text.
TurnTraceEntry trace_entry_from_stored(const AgentDeskToolTraceEntry& stored) {
  TurnTraceEntry e;
  e.summary = stored.summary;
  e.elapsed_ms = stored.elapsed_ms;
  e.ok = stored.ok;
  e.detail = stored.detail;
  e.output = stored.detail;
  return e;
}

// ---- tool exchanges ----

std::string tool_result_message(std::string_view name, std::string_view output, bool ok) {
  std::string content;
  if (ok && !tt::trim(output).empty())
    content = "[tool result] name=" + std::string(name) + " ok=true\n" + std::string(output);
  else if (ok)
    content = "[tool result] name=" + std::string(name) + " ok=true\n(empty output)";
  else
    content = "[tool result] name=" + std::string(name) + " ok=false\n" + std::string(output);
  if (utf8_length(content) > 6000) content = std::string(utf8_prefix(content, 6000)) + "\n…[truncated for model context]";
  return content;
}

// Writes one assistant message holding the round's calls, then one tool message per call, matched
// by id. Without outcomes nothing is added, not even reply_text.
void append_tool_round(std::vector<ChatMessage>& messages, const std::vector<ToolCallOutcome>& outcomes,
                       std::string_view reply_text) {
  if (outcomes.empty()) return;
  ChatMessage assistant;
  assistant.role = MessageRole::assistant;
  assistant.content = std::string(reply_text);
  // Ids continue from the calls already in the list: with 3 earlier calls, a round of two gets
  // call_3 and call_4. The count relies on earlier rounds still being in the list.
  std::size_t base = 0;
  for (const auto& m : messages) base += m.tool_calls.size();
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    assistant.tool_calls.push_back({"call_" + std::to_string(base + i), outcomes[i].name, compact(outcomes[i].args)});
  // Copied, not moved, because the loop below still reads the ids from assistant.
  messages.push_back(assistant);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ChatMessage tool;
    tool.role = MessageRole::tool;
    tool.content = tool_result_message(outcomes[i].name, outcomes[i].output, outcomes[i].ok);
    tool.tool_name = outcomes[i].name;
    tool.tool_call_id = assistant.tool_calls[i].id;
    messages.push_back(std::move(tool));
  }
}

void push_tool_exchange(std::vector<ChatMessage>& messages, const ToolCall& call, const ToolResult& result) {
  append_tool_round(messages, {ToolCallOutcome{call.name, call.args, result.text, result.ok}}, "");
}

// ---- tests over the trace ----

bool trace_has_read_file(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    std::string s = lower_summary(e);
    if (contains(s, "read_file") || s.rfind("read ", 0) == 0) return true;
  }
  return false;
}

bool trace_has_search(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    std::string s = lower_summary(e);
    if (contains(s, "grep") || contains(s, "codebase_search")) return true;
  }
  return false;
}

bool trace_has_lookup(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    std::string s = lower_summary(e);
    for (auto w : {"lookup_ip", "geo_ip", "web_search", "mcp_call"})
      if (contains(s, w)) return true;
  }
  return false;
}

// Only a finished, successful entry counts: ok is optional, so comparing with true also excludes
// one still unset. A success whose output says "does not exist" is passed over because nothing was
// removed.
bool trace_has_real_delete(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    if (e.ok != true) continue;
    if (!contains(lower_summary(e), "delete_path")) continue;
    if (contains(tt::lower_ascii(e.output.value_or("")), "does not exist")) continue;
    return true;
  }
  return false;
}

// ok is not looked at, so a failed or still running attempt counts too.
bool trace_has_file_change(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    std::string s = lower_summary(e);
    for (auto w : {"delete_path", "create_dir", "move_path", "write_file", "apply_patch"})
      if (contains(s, w)) return true;
  }
  return false;
}

bool trace_has_patch_edit(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace)
    for (auto w : {"apply_patch", "ast_replace", "ast_rename"})
      if (contains(e.summary, w)) return true;
  return false;
}

// The turn's own checks are left out by their "verify:" prefix. An entry with ok unset counts;
// only a known failure is excluded.
bool trace_has_user_command(const std::vector<TurnTraceEntry>& trace) {
  for (const auto& e : trace) {
    std::string s = lower_summary(e);
    if (contains(s, "run_command") && !contains(s, "verify:") && !contains(s, "py_compile") && e.ok != false)
      return true;
  }
  return false;
}

bool mentions_write(std::string_view summary) {
  std::string s = tt::lower_ascii(summary);
  return contains(s, "write_file") || contains(s, "wrote ");
}

// Names are normalized before comparing. collect_edited_paths tests the same four names, so the
// two lists need to change together.
bool round_edited_files(const std::vector<ToolCallOutcome>& outcomes) {
  for (const auto& o : outcomes) {
    if (!o.ok) continue;
    std::string n = normalize_tool_name(o.name);
    if (n == "write_file" || n == "apply_patch" || n == "ast_rename_fn" || n == "ast_replace_fn_body") return true;
  }
  return false;
}

// ---- support operations ----

std::vector<std::string> summarize_dropped_messages(const std::vector<HistoryMessage>& messages, std::size_t n) {
  std::vector<std::string> lines;
  std::size_t count = std::min({n, std::size_t{12}, messages.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const auto& m = messages[i];
    const char* letter = m.role == MessageRole::system      ? "S"
                         : m.role == MessageRole::user      ? "U"
                         : m.role == MessageRole::assistant ? "A"
                                                            : "T";
    lines.push_back(std::string(letter) + ": " + std::string(utf8_prefix(m.content, 120)));
  }
  return lines;
}

bool path_is_dir(std::filesystem::path path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Pairs by position, so results must be in call order; the longer list's surplus is ignored.
std::vector<ToolCallOutcome> pair_calls_with_results(const std::vector<ToolCall>& calls,
                                                     const std::vector<ToolResult>& results) {
  std::vector<ToolCallOutcome> out;
  for (std::size_t i = 0; i < calls.size() && i < results.size(); ++i)
    out.push_back({calls[i].name, calls[i].args, results[i].text, results[i].ok});
  return out;
}

}  // namespace wd::agent_desk

namespace wd::agent_desk {

// Rounds down: 1,234,567,890 ns splits into 1 s and 234,567,890 ns, giving 1000 + 234 = 1234. The
// steady clock is not affected by changes to the system time.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

TracedCall start_traced_call(const ToolCall& call, std::string_view prefix, ToolContext& context,
                             const TurnEventSink& sink) {
  TracedCall out;
  out.entry = trace_entry_for_call(call.name, call.args);
  out.entry.summary = std::string(prefix) + out.entry.summary;
  if (sink) {
    // The sink takes a non-const reference, so the event needs a named variable. Its entry copy
    // has no ok, output or time yet.
    TurnEvent ev = turn_event::ToolStarted{out.entry, call.name};
    sink(ev);
  }
  auto start = std::chrono::steady_clock::now();
  out.result = execute_tool(context, call);
  // Folding sets entry.ok, so out.ok follows the exit code as well: a tool result marked ok with
  // "exit=2" yields false.
  fold_tool_result(out.entry, out.result);
  set_trace_elapsed(out.entry, elapsed_ms_since(start));
  out.ok = out.entry.ok.value_or(out.result.ok);
  return out;
}

// For callers that accept the folded verdict as it is; verify_after_edit uses start_traced_call
// directly because it may still change the verdict before ToolFinished goes out.
TracedCall run_traced_call(const ToolCall& call, std::string_view prefix, ToolContext& context,
                           const TurnEventSink& sink) {
  TracedCall out = start_traced_call(call, prefix, context, sink);
  if (sink) {
    TurnEvent ev = turn_event::ToolFinished{out.entry, call.name, out.ok};
    sink(ev);
  }
  return out;
}

// The entry is returned, not added to a trace; a caller that wants trace_has_real_delete to see it
// has to append it.
TracedCall run_auto_delete_call(std::string_view path, ToolContext& context, const TurnEventSink& sink) {
  ToolCall call{"delete_path", nlohmann::ordered_json::object()};
  call.args["path"] = std::string(path);
  call.args["contents_only"] = false;
  return run_traced_call(call, "auto: ", context, sink);
}

}  // namespace wd::agent_desk
