#include "agent_desk/panel_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/endpoint.hpp"
#include "agent_desk/reply_stream.hpp"
#include "agent_desk/sandbox.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "lists/ids.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {

namespace {

constexpr std::string_view kModule = "AgentDesk";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

template <class T>
void keep_newest(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - n));
}

// The first line not blank after trimming, trimmed; none when there is none.
std::optional<std::string_view> first_text_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) return line;
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string cut_chars(std::string_view s, std::size_t n) {
  if (utf8_length(s) <= n) return std::string(s);
  return std::string(utf8_prefix(s, n)) + std::string(kEllipsis);
}

// Backs a byte length off to the start of a UTF-8 character.
std::size_t char_boundary(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The length of the text without a character cut off at its end.
std::size_t complete_prefix(std::string_view s) {
  std::size_t j = s.size();
  while (j > 0 && (static_cast<unsigned char>(s[j - 1]) & 0xC0) == 0x80 && s.size() - j < 3) --j;
  if (j == 0) return s.size();
  const auto lead = static_cast<unsigned char>(s[j - 1]);
  const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return (j - 1) + len > s.size() ? j - 1 : s.size();
}

// The kinds of tool ("shell", "filesystem" …) the project's switches blocked in a trace, each
// once, in the order first met.
std::vector<std::string> blocked_kinds(const std::vector<AgentDeskToolTraceEntry>& trace) {
  constexpr std::string_view kBlocked = "blocked: Always allow `";
  std::vector<std::string> kinds;
  for (const auto& e : trace) {
    if (!e.detail) continue;
    const std::size_t at = e.detail->find(kBlocked);
    if (at == std::string::npos) continue;
    const std::size_t from = at + kBlocked.size();
    const std::size_t end = e.detail->find('`', from);
    if (end == std::string::npos) continue;
    std::string kind = e.detail->substr(from, end - from);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
  }
  return kinds;
}

// The switch's label in the Options window.
std::string_view switch_label(AppLocale lang, std::string_view kind) {
  if (kind == "filesystem") return lookup_text(lang, TextKey::filesystem_write_patch_move_scaffold);
  if (kind == "shell") return lookup_text(lang, TextKey::shell_run_command_git_commit);
  if (kind == "mcp") return lookup_text(lang, TextKey::mcp);
  if (kind == "network") return lookup_text(lang, TextKey::network_web_search);
  return kind;
}

// The answer of a turn with a line for each kind of tool that did not run because its switch is
// off, so the user learns it from the chat and not only from the trace.
std::string answer_with_blocked_notes(std::string text, const std::vector<AgentDeskToolTraceEntry>& trace,
                                      AppLocale lang) {
  for (const auto& kind : blocked_kinds(trace)) {
    if (!text.empty()) text += "\n\n";
    text += tr_fmt(lang, TextKey::not_run_always_allow_is, {std::string(switch_label(lang, kind))});
  }
  return text;
}

void end_turn_view(AgentUiState& ui) {
  ui.running = false;
  ui.turn_checkpoint.reset();
  ui.started_at.reset();
  ui.stream_text.clear();
  ui.running_tools.clear();
  ui.thinking_since.reset();
}

// Gives a stopped answer its turn's checkpoint, when the answer is still there as it was and has
// none.
bool link_stopped_answer(AgentDeskState& state, const AgentUiState::StoppedAnswer& at, const std::string& id) {
  AgentDeskChat* chat = find_chat(state.store, at.project, at.chat);
  if (!chat || at.message >= chat->messages.size()) return false;
  AgentDeskMessage& m = chat->messages[at.message];
  if (m.role != MessageRole::assistant || !m.checkpoint_id.empty() || m.content != at.content) return false;
  m.checkpoint_id = id;
  state.dirty = true;
  return true;
}

}  // namespace

bool tool_changes_files(std::string_view name) {
  static constexpr std::string_view kNames[] = {"mkdir",       "move_path",   "write_file",  "create_dir",
                                                "apply_patch", "delete_path", "rename_path", "scaffold_project"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

AgentDeskChat* find_chat(AgentDeskStore& store, std::string_view project_id, std::string_view chat_id) {
  AgentDeskProject* p = find_project(store, project_id);
  if (!p) return nullptr;
  for (auto& c : p->chats)
    if (c.id == chat_id) return &c;
  return nullptr;
}

AgentDeskChat* panel_selected_chat_mut(AgentDeskStore& store) { return selected_chat_mut(store); }

std::string failure_text(AppLocale lang, const std::string& message) {
  const std::string json_prefix = "json: ";
  if (message == json_prefix + std::string(kStreamMalformedText)) return std::string(lookup_text(lang, TextKey::the_model_server_sent_a_9200));
  if (message == json_prefix + std::string(kStreamNotObjectText)) return std::string(lookup_text(lang, TextKey::the_model_server_sent_a_9201));
  if (message.starts_with(json_prefix) && json::is_too_deep(std::string_view(message).substr(json_prefix.size())))
    return std::string(lookup_text(lang, TextKey::the_model_server_sent_a_9202));
  if (message == "http: " + std::string(kStreamCutText)) return "http: " + std::string(lookup_text(lang, TextKey::the_connection_closed_before_the));
  return message;
}

MergeEffects merge_turn_events(AgentUiState& ui, AgentDeskState& state, double now, AppLocale lang) {
  MergeEffects fx;
  if (!ui.channel) return fx;
  std::vector<PanelEvent> events = ui.channel->take();
  for (PanelEvent& ev : events) {
    if (auto* d = std::get_if<panel_event::Delta>(&ev)) {
      if (!ui.running) continue;
      ui.stream_text += d->text;
      fx.changed = true;
    } else if (auto* r = std::get_if<panel_event::Replace>(&ev)) {
      if (!ui.running) continue;
      ui.stream_text = std::move(r->text);
      fx.changed = true;
    } else if (auto* s = std::get_if<panel_event::ToolStarted>(&ev)) {
      if (!ui.running) continue;
      ui.live_trace.push_back(std::move(s->entry));
      ui.running_tools.push_back({s->name, now, 0});
      keep_newest(ui.running_tools, kMaxRunningTools);
      fx.changed = true;
    } else if (auto* f = std::get_if<panel_event::ToolFinished>(&ev)) {
      if (!ui.running) continue;
      if (!ui.live_trace.empty() && !ui.live_trace.back().ok.has_value()) ui.live_trace.back() = f->entry;
      else ui.live_trace.push_back(f->entry);
      const std::uint8_t st = f->ok ? 1 : 2;
      auto it = std::find_if(ui.running_tools.rbegin(), ui.running_tools.rend(),
                             [&](const RunningTool& t) { return t.name == f->name && t.state == 0; });
      if (it != ui.running_tools.rend()) {
        it->state = st;
        it->at = now;
      } else {
        ui.running_tools.push_back({f->name, now, st});
      }
      keep_newest(ui.running_tools, kMaxRunningTools);
      if (f->ok && tool_changes_files(f->name)) fx.files_changed = true;
      fx.changed = true;
    } else if (auto* c = std::get_if<panel_event::CheckpointOpened>(&ev)) {
      if (ui.running) ui.turn_checkpoint = std::move(c->id);
    } else if (auto* t = std::get_if<panel_event::TerminalOutput>(&ev)) {
      if (!ui.running) continue;
      ui.terminal_snippets.push_back(std::move(t->snippet));
      keep_newest(ui.terminal_snippets, kMaxTerminalSnippets);
      fx.changed = true;
    } else if (auto* fin = std::get_if<panel_event::Finished>(&ev)) {
      TurnOutcome& o = fin->outcome;
      if (o.turn_id != ui.turn_id || !ui.running) continue;
      end_turn_view(ui);
      ui.terminal_snippets.clear();
      // Only what the turn itself changes is taken over; the answer goes to the chat of Send.
      if (AgentDeskProject* p = find_project(state.store, ui.turn_project)) {
        if (o.memory_notes) p->memory_notes = std::move(*o.memory_notes);
        if (ui.turn_chat) {
          if (AgentDeskChat* c = find_chat(state.store, ui.turn_project, *ui.turn_chat)) {
            if (o.summary) c->summary = std::move(*o.summary);
            if (o.plan) c->plan = std::move(*o.plan);
            push_assistant_message(*c, answer_with_blocked_notes(std::move(o.text), o.trace, lang), o.checkpoint_id,
                                   o.terminal, o.trace, o.elapsed_ms);
          }
        }
      }
      ui.last_trace = !o.trace.empty() ? o.trace : ui.live_trace;
      ui.live_trace.clear();
      state.dirty = true;
      fx.scroll_to_end = true;
      fx.changed = true;
      const std::string took = fmt_duration_short(lang, o.elapsed_ms);
      const TextKey key = o.cancelled ? TextKey::cancelled_1485
                          : o.completed ? TextKey::turn_complete
                                        : TextKey::turn_finished_with_errors;
      fx.status = tr_prefixed_fmt(lang, kModule, key, {took});
    } else if (auto* fail = std::get_if<panel_event::Failed>(&ev)) {
      if (fail->turn_id != ui.turn_id || !ui.running) continue;
      const std::string kept(trim(ui.stream_text));
      std::optional<std::uint64_t> elapsed;
      if (ui.started_at)
        elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - *ui.started_at)
                                                 .count());
      end_turn_view(ui);
      if (!ui.live_trace.empty()) {
        ui.last_trace = std::move(ui.live_trace);
        ui.live_trace.clear();
      }
      const std::string shown = failure_text(lang, fail->message);
      // The failure is the turn's reply in the chat of Send (after what was streamed, if any), so
      // it outlasts the status line and a restart.
      if (ui.turn_chat)
        if (AgentDeskChat* c = find_chat(state.store, ui.turn_project, *ui.turn_chat)) {
          std::string reply = kept.empty() ? tr_fmt(lang, TextKey::failed_7350, {shown})
                                           : tr_fmt(lang, TextKey::failed_7101, {kept, shown});
          push_assistant_message(*c, std::move(reply), std::nullopt, {}, ui.last_trace, elapsed);
          state.dirty = true;
          fx.scroll_to_end = true;
        }
      fx.status = shown;
      fx.changed = true;
    }
  }
  if (settle_stopped_answers(ui, state, nullptr)) fx.changed = true;
  return fx;
}

bool settle_stopped_answers(AgentUiState& ui, AgentDeskState& state, jobs::JobRunner* runner) {
  bool linked = false;
  for (auto it = ui.stopped_answers.begin(); it != ui.stopped_answers.end();) {
    AgentUiState::StoppedAnswer& a = *it;
    bool done = false;
    // Read before the events: a job that has let go of the channel put all it had to say there.
    const bool alone = a.channel && a.channel.use_count() == 1;
    const auto turn_ended = [&] {
      a.ended = true;
      // The turn closed its checkpoint before it failed: a listing says whether it kept it.
      if (a.checkpoint) a.list_wanted = true;
      else done = true;
    };
    if (a.channel)
      for (PanelEvent& ev : a.channel->take()) {
        if (done) break;
        if (auto* c = std::get_if<panel_event::CheckpointOpened>(&ev)) {
          if (!a.ended) a.checkpoint = std::move(c->id);
        } else if (auto* fin = std::get_if<panel_event::Finished>(&ev)) {
          if (fin->outcome.turn_id != a.turn_id) continue;
          a.ended = true;
          done = true;
          const auto& id = fin->outcome.checkpoint_id;
          if (id && !id->empty() && link_stopped_answer(state, a, *id)) linked = true;
        } else if (auto* fail = std::get_if<panel_event::Failed>(&ev)) {
          if (fail->turn_id == a.turn_id) turn_ended();
        }
      }
    if (!done && !a.ended && (!a.channel || alone)) turn_ended();
    if (!done && a.listing.valid()) {
      if (auto r = a.listing.take()) {
        a.listing = {};
        if (r->has_value() && **r) {
          if (link_stopped_answer(state, a, *a.checkpoint)) linked = true;
          done = true;
        } else if (a.ended && !a.list_wanted) {
          done = true;
        }
      }
    }
    if (!done && a.list_wanted && a.checkpoint && runner && !a.listing.valid()) {
      a.list_wanted = false;
      auto list_fn = ui.list_fn ? ui.list_fn : [](const std::string& folder, const std::string& chat) {
        return list_checkpoints(folder, chat);
      };
      a.listing = runner->start("AgentDesk checkpoint list",
                                [list_fn = std::move(list_fn), folder = a.folder, chat = a.chat, id = *a.checkpoint](jobs::JobContext&) {
                                  const auto list = list_fn(folder, chat);
                                  return std::any_of(list.begin(), list.end(),
                                                     [&](const CheckpointSummary& c) { return c.id == id; });
                                });
    }
    if (done) it = ui.stopped_answers.erase(it);
    else ++it;
  }
  return linked;
}

bool stopped_answer_waits(const AgentUiState& ui, std::string_view project, std::string_view chat, std::size_t index,
                          std::string_view content) {
  return std::any_of(ui.stopped_answers.begin(), ui.stopped_answers.end(), [&](const AgentUiState::StoppedAnswer& a) {
    return a.project == project && a.chat == chat && a.message == index && a.content == content;
  });
}

std::string chat_title_for(std::string_view content, bool has_images) {
  std::string_view text = content;
  if (trim(content).empty() && has_images) text = "Image";
  std::string_view line = first_text_line(text).value_or(trim(text));
  std::string title = cut_chars(line, 48);
  if (title.empty()) title = "New chat";
  return title;
}

void append_user_message(AgentDeskChat& chat, std::string content, std::vector<std::string> images) {
  const bool first = std::none_of(chat.messages.begin(), chat.messages.end(),
                                  [](const AgentDeskMessage& m) { return m.role == MessageRole::user; });
  if (first) chat.title = chat_title_for(content, !images.empty());
  AgentDeskMessage m;
  m.role = MessageRole::user;
  m.content = std::move(content);
  m.images = std::move(images);
  chat.messages.push_back(std::move(m));
}

void push_user_message(AgentDeskStore& store, std::string content, std::vector<std::string> images) {
  if (AgentDeskChat* c = selected_chat_mut(store)) append_user_message(*c, std::move(content), std::move(images));
}

void push_assistant_message(AgentDeskChat& chat, std::string content, std::optional<std::string> checkpoint_id,
                            std::vector<TerminalSnippet> terminal, std::vector<AgentDeskToolTraceEntry> trace,
                            std::optional<std::uint64_t> elapsed_ms) {
  AgentDeskMessage m;
  m.role = MessageRole::assistant;
  m.content = std::move(content);
  m.checkpoint_id = checkpoint_id.value_or("");
  m.terminal = std::move(terminal);
  m.tool_trace = std::move(trace);
  m.turn_elapsed_ms = elapsed_ms;
  chat.messages.push_back(std::move(m));
}

std::vector<std::string> message_mentions(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (word.size() < 2 || word.front() != '@') continue;
    word.remove_prefix(1);
    auto trimmable = [](char c) { return c == '(' || c == ')' || c == ',' || c == ';'; };
    while (!word.empty() && trimmable(word.front())) word.remove_prefix(1);
    while (!word.empty() && trimmable(word.back())) word.remove_suffix(1);
    if (word.empty() || word.find("://") != std::string_view::npos) continue;
    out.emplace_back(word);
  }
  return out;
}

std::string attached_files_text(const fs::path& project_folder, const std::vector<std::string>& mentions) {
  std::string out;
  if (mentions.empty()) return out;
  out += "\n\n--- attached files ---\n";
  for (const std::string& m : mentions) {
    auto unreadable = [&](std::string_view why) { out += "\n### @" + m + "\n(unreadable: " + std::string(why) + ")\n"; };
    // Mentions resolve inside the project with the tools' rules (an absolute one stands for itself
    // and must lie inside too).
    std::error_code sec;
    const fs::path joined = project_folder / fs::path(m);
    if (!fs::exists(joined, sec)) {
      unreadable(sec ? sec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
      continue;
    }
    auto resolved = resolve_existing_path(project_folder, m);
    if (!resolved) {
      unreadable(resolved.error());
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(*resolved, ec)) {
      unreadable(std::make_error_code(std::errc::is_a_directory).message());
      continue;
    }
    const auto size = fs::file_size(*resolved, ec);
    if (ec) {
      unreadable(ec.message());
      continue;
    }
    std::ifstream in(*resolved, std::ios::binary);
    if (!in) {
      unreadable(std::generic_category().message(errno));
      continue;
    }
    std::string content(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMentionMaxBytes)), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    const bool cut = size > kMentionMaxBytes;
    if (cut) content.resize(complete_prefix(content));
    if (!utf8_valid(content)) {
      unreadable("stream did not contain valid UTF-8");
      continue;
    }
    if (cut) content += "\xE2\x80\xA6\n[truncated]";
    out += "\n### @" + m + "\n```\n" + content + "\n```\n";
  }
  return out;
}

std::string build_message_text(std::string_view trimmed, const fs::path& project_folder,
                               const std::optional<FilesSelection>& selection) {
  std::string text;
  if (trimmed.empty()) {
    text = " ";
  } else {
    text = std::string(trimmed);
    text += attached_files_text(project_folder, message_mentions(trimmed));
  }
  if (trimmed.find("\xE3\x80\x90Inline edit\xE3\x80\x91") != std::string_view::npos ||
      ascii_lower(trimmed).find("inline edit") != std::string::npos)
    text += "\n\n[system constraint] Only use apply_patch (or ast_* on that file). Do not write unrelated files. Be concise.";
  // A path with a backtick would end the quoted path early and confuse the turn's reading of it.
  if (selection && selection->path.find('`') == std::string::npos)
    text += "\n\n[Files selection] path=`" + selection->path + "` kind=" + (selection->is_dir ? "dir" : "file") +
            ". Prefer this path when the user refers to the current tree highlight (\xE5\xAE\x83/\xE8\xBF\x99\xE4\xB8\xAA/"
            "\xE5\xBD\x93\xE5\x89\x8D/\xE9\x80\x89\xE4\xB8\xAD) or the target path is unspecified.";
  return text;
}

std::optional<std::string> save_pasted_image(const fs::path& folder, const PendingImage& image) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = lists::u128_decimal(lists::unix_nanos(lists::Clock::now())) + ".jpg";
    const fs::path path = folder / name;
    // O_EXCL: a name already taken (same nanosecond) is never overwritten.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const bool ok = std::fwrite(image.jpeg.data(), 1, image.jpeg.size(), f) == image.jpeg.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
      fs::remove(path, ec);
      return std::nullopt;
    }
    std::string text = path.string();
    if (!utf8_valid(text)) {
      std::string fixed;
      for (std::size_t pos = 0; pos < text.size();) utf8_append(fixed, utf8_next(text, pos));
      text = std::move(fixed);
    }
    return text;
  }
  return std::nullopt;
}

std::variant<SendRequest, SendRefused> begin_send(AgentDeskState& state, AgentUiState& ui, SendInput input,
                                                  AppLocale lang) {
  const std::string trimmed(trim(input.composer));
  std::vector<PendingImage> images = std::move(input.images);
  if (trimmed.empty() && images.empty()) return SendRefused{tr_prefixed(lang, kModule, TextKey::type_a_message_first)};
  const AgentDeskProject* project = selected_project(state.store);
  if (!project) return SendRefused{tr_prefixed(lang, kModule, TextKey::create_or_select_a_project)};
  std::error_code ec;
  if (project->folder.empty() || !fs::is_directory(project->folder, ec))
    return SendRefused{tr_prefixed(lang, kModule, TextKey::set_a_valid_project_folder_952)};

  std::string message = build_message_text(trimmed, project->folder, input.selection);
  std::vector<std::string> paths;
  if (input.images_folder) {
    fs::create_directories(*input.images_folder, ec);
    if (fs::is_directory(*input.images_folder, ec))
      for (const PendingImage& img : images)
        if (auto p = save_pasted_image(*input.images_folder, img)) paths.push_back(std::move(*p));
  }

  SendRequest req;
  req.message = message;
  req.lang = lang;
  for (PendingImage& img : images) req.images.push_back(std::move(img.jpeg));
  req.project_id = project->id;
  // A first message in a project without a chat makes one (titled after the message), so every
  // turn has its record and its own checkpoint folder.
  AgentDeskChat* chat = selected_chat_mut(state.store);
  if (!chat && add_chat(state.store, "New chat")) chat = selected_chat_mut(state.store);
  req.chat_id = state.store.selected_chat;
  if (chat) {
    for (const AgentDeskMessage& m : chat->messages) req.history.emplace_back(m.role, m.content);
    append_user_message(*chat, message, std::move(paths));
  } else {
    req.chat_id.reset();
  }
  state.dirty = true;
  req.store = state.store;

  ui.turn_id += 1;
  ui.channel = std::make_shared<TurnChannel>();
  ui.stream_text.clear();
  ui.running_tools.clear();
  ui.terminal_snippets.clear();
  ui.live_trace.clear();
  ui.thinking_since.reset();
  ui.running = true;
  ui.started_at = std::chrono::steady_clock::now();
  ui.last_trace.clear();
  ui.turn_project = req.project_id;
  ui.turn_chat = req.chat_id;
  req.channel = ui.channel;
  req.turn_id = ui.turn_id;
  return req;
}

std::string stop_turn(AgentDeskState& state, AgentUiState& ui, AppLocale lang) {
  std::optional<std::uint64_t> elapsed;
  if (ui.started_at)
    elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *ui.started_at).count());
  if (ui.channel) ui.channel->cancel.store(true);
  const std::uint64_t stopped_id = ui.turn_id;
  ui.turn_id += 1;
  const std::string kept(trim(ui.stream_text));
  // The stopped turn keeps its channel: its late events are read there, whatever comes next.
  std::shared_ptr<TurnChannel> channel = std::move(ui.channel);
  ui.channel = std::make_shared<TurnChannel>();
  std::vector<PanelEvent> early = channel ? channel->take() : std::vector<PanelEvent>{};
  for (const PanelEvent& ev : early)
    if (const auto* c = std::get_if<panel_event::CheckpointOpened>(&ev)) ui.turn_checkpoint = c->id;
  std::optional<std::string> checkpoint = std::move(ui.turn_checkpoint);
  end_turn_view(ui);
  ui.terminal_snippets.clear();
  if (!ui.live_trace.empty()) {
    ui.last_trace = std::move(ui.live_trace);
    ui.live_trace.clear();
  }
  const std::string answer = kept.empty() ? std::string(lookup_text(lang, TextKey::stopped_1633))
                                          : tr_fmt(lang, TextKey::stopped_1671, {kept});
  // The answer belongs to the turn: the chat selected at Send.
  AgentDeskChat* chat = ui.turn_chat ? find_chat(state.store, ui.turn_project, *ui.turn_chat) : nullptr;
  if (chat) {
    push_assistant_message(*chat, answer, std::nullopt, {}, ui.last_trace, elapsed);
    AgentUiState::StoppedAnswer at;
    at.turn_id = stopped_id;
    at.channel = std::move(channel);
    at.project = ui.turn_project;
    at.chat = chat->id;
    at.message = chat->messages.size() - 1;
    at.content = chat->messages.back().content;
    if (const AgentDeskProject* p = find_project(state.store, ui.turn_project)) at.folder = p->folder;
    at.checkpoint = std::move(checkpoint);
    // What the turn had recorded by now is read on a job; what it records later, its Finished names.
    at.list_wanted = at.checkpoint.has_value();
    // Events of the turn taken above that end it are given back to the answer's reading.
    if (at.channel)
      for (PanelEvent& ev : early)
        if (std::holds_alternative<panel_event::Finished>(ev) || std::holds_alternative<panel_event::Failed>(ev))
          at.channel->push(std::move(ev));
    ui.stopped_answers.push_back(std::move(at));
  }
  state.dirty = true;
  return tr_prefixed(lang, kModule, TextKey::stopped_944);
}

std::string quick_nav_label(std::string_view content) {
  auto line = first_text_line(content);
  if (!line) return std::string(kEllipsis);
  return cut_chars(*line, 40);
}

std::string agent_status_line(std::string_view verb, std::uint64_t files, std::uint64_t folders,
                              const std::optional<std::string>& error) {
  std::string counts;
  if (files && folders) counts = std::to_string(files) + " file(s), " + std::to_string(folders) + " folder(s)";
  else if (files) counts = std::to_string(files) + " file(s)";
  else if (folders) counts = std::to_string(folders) + " folder(s)";
  else counts = "nothing";
  std::string out = "AgentDesk: " + std::string(verb) + " " + counts;
  if (error) out += "; last error: " + *error;
  return out;
}

std::string current_model_label(const AgentDeskStore& store) {
  const EnvMap env = resolve_chat_endpoint(store, nullptr);
  const std::string model = endpoint_from_env(env).model;
  return model.empty() ? std::string("\xE2\x80\x94") : model;
}

std::string short_model_label(const AgentDeskStore& store) {
  const std::string label = current_model_label(store);
  if (utf8_length(label) > 22) return std::string(utf8_prefix(label, 20)) + std::string(kEllipsis);
  return label;
}

std::string terminal_output_preview(std::string_view output) {
  if (output.size() <= 4000) return std::string(output);
  return std::string(output.substr(0, char_boundary(output, 4000))) + "\xE2\x80\xA6\n[truncated]";
}

std::string terminal_send_text(const TerminalSnippet& s) {
  return "Terminal output for `" + s.command + "` (exit " + std::to_string(s.exit_code) + "):\n" + s.output;
}

}  // namespace wd::agent_desk
