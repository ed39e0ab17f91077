/*
 * Prepares one agent turn: it reads the selection block and the user's words out of a message,
 * settles which folder the question is about, and assembles the system prompt. turn_context has to
 * come before first_decisions, which combines its result with the history to find deletion targets
 * and hint messages. cut_history and summarize_into_chat form a second pair: the count dropped by
 * the first is what the second records in the chat's summary, and build_system_prompt reads that
 * summary back from the store. Only summarize_into_chat changes the store.
 */
#include "agent_desk/prompt.hpp"

#include "agent_desk/mcp.hpp"
#include "agent_desk/project_context.hpp"
#include "agent_desk/prompt_lines.hpp"
#include "agent_desk/skills.hpp"
#include "agent_desk/turn_trace.hpp"
#include "agent_desk/turn_intents.hpp"
#include "agent_desk/verify.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk {

namespace {


// The result points into `store`, so it is valid only while the store's projects and chats stay
// unmoved. A chat is looked for only inside the named project; the same id under another project
// is not found.
const AgentDeskChat* find_chat(const AgentDeskStore& store, std::string_view project_id,
                               const std::optional<std::string>& chat_id) {
  if (!chat_id) return nullptr;
  for (const auto& p : store.projects) {
    if (p.id != project_id) continue;
    for (const auto& c : p.chats)
      if (c.id == *chat_id) return &c;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

// Takes the first marker in the message and the first backtick pair after it. For a remainder of "
// `src` kind=dir", a is 1 and b is 5, so substr(2, 3) hands "src" to normalize_folder_arg.
std::optional<SelectionView> selection_from_message(std::string_view message) {
  static constexpr std::string_view kMarker = "[Files selection]";
  std::size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + kMarker.size());
  std::size_t a = rest.find('`');
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = rest.find('`', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string path = normalize_folder_arg(rest.substr(a + 1, b - a - 1));
  // "." would be the project itself, which callers already get as the default scope, so it does
  // not count as a selection.
  if (path == ".") return std::nullopt;
  std::string lower = turn_lower(rest);
  // The three spellings are searched in the lowercased text after the marker, so letter case does
  // not matter. Without one of them the selection is taken to be a file.
  bool is_dir = contains(lower, "kind=dir") || contains(lower, "selected folder") || contains(lower, "(dir)");
  return SelectionView{std::move(path), is_dir};
}

// Works through the cases in order of strength: the project root named in the new words, then a
// root scope inherited from the previous question, then an explicit path, and last the selection.
// The first two return early with root_only set.
TurnContext turn_context(std::string_view message, const std::vector<HistoryMessage>& history) {
  TurnContext c;
  c.q = user_words(message);
  c.selection = selection_from_message(message);
  const std::string& q = c.q;
  if (mentions_project_root(q)) {
    c.scope = ".";
    c.root_only = true;
    return c;
  }
  auto backticked = first_backticked_path(q);
  // A follow-up may inherit the root scope, but only when its own words point nowhere else: no
  // whole-project mention, no backticked path, no reference to the selection and no sorting
  // request.
  if (!mentions_whole_project(q) && !backticked && !refers_to_selection(q) && !wants_sort_into_folders(q) &&
      !asks_about_selection(q)) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (it->role != MessageRole::user) continue;
      if (mentions_project_root(it->content) &&
          (asks_if_summary_exists(q) || mentions_files(turn_lower(q)) || asks_about_project_files(q))) {
        c.scope = ".";
        c.root_only = true;
        return c;
      }
      // Stops at the newest user message whether or not it matched, so an older mention of the
      // root cannot narrow the current question.
      break;
    }
  }
  c.root_only = false;
  // A backticked path beats everything else here. The selection gives the scope only if it is a
  // folder and the words ask for nothing wider: with folder `docs` selected a plain question gets
  // "docs", while with a selected file it gets ".".
  if (backticked)
    c.scope = *backticked;
  else if (mentions_whole_project(q) || (asks_to_list_folders(q) && !refers_to_selection(q)) || !c.selection ||
           !c.selection->is_dir)
    c.scope = ".";
  else
    c.scope = c.selection->path;
  return c;
}

std::string verify_hint(std::string_view verify_command, const std::filesystem::path& folder) {
  // The text that comes back is used only as the command to name in the prompt; an empty one
  // selects the general wording below.
  std::string cmd = run_project_check(turn_trim(verify_command), folder, {});
  if (cmd.empty())
    return "         - 编辑 .rs / .ts / .py 后系统可能自动跑 cargo check、tsc 或 py_compile。失败则根据诊断继续 "
           "apply_patch，不要问用户。\n";
  // The command is placed inside a backtick span, so a backtick of its own would end the span
  // early. "echo `date`" is shown as "echo 'date'".
  for (char& ch : cmd)
    if (ch == '`') ch = '\'';
  return "         - 编辑代码后系统会自动跑 `" + cmd + "`（或项目验证命令）。失败则根据 stdout/stderr 继续 apply_patch，不要问用户。\n";
}

// Sections are appended in a fixed order: rules, check hint, git and reply style, project rules,
// skills, memory, chat plan and summary, code style, MCP servers, tool lines. `q` influences only
// the skills section.
std::string build_system_prompt(const AgentDeskStore& store, const AgentDeskProject& project,
                                const std::optional<std::string>& chat_id, std::string_view q) {
  const AgentDeskSettings& s = store.settings;
  std::string out = "你是 AgentDesk，Workdeck 的项目内编程助手。工作目录：`";
  out += project.folder;
  out += "`。\n\n";
  for (auto line : prompt_text::kRules) {
    out += line;
    out += '\n';
  }
  out += verify_hint(project.verify_command, project.folder);
  out += "- 不要 git add `.agentdesk/`；回滚由 checkpoint 负责，不要用 git checkout/reset 撤销编辑。\n- git_commit 遵守用户提交风格：";
  switch (s.commit_message_style) {
    case CommitMessageStyle::conventional:
      out += "Commit messages: Conventional Commits (feat/fix/docs/refactor/chore: …).";
      break;
    case CommitMessageStyle::plain:
      out += "Commit messages: short plain English summary, no prefix required.";
      break;
    case CommitMessageStyle::chinese:
      out += "Commit messages: concise Simplified Chinese summary.";
      break;
  }
  out += "\n- 始终用简体中文回复用户。\n";
  if (s.reply_style == ReplyStyle::concise) out += "回复风格：简洁。少寒暄；最终答复用短段落。需要工具时仍须先写短计划再调用。\n";
  out += "\n";
  out += load_project_rules(project.folder);
  out += skills_prompt(project.folder, q);
  // Notes that are blank after trimming add nothing, so no heading stands without text under it.
  // The chat summary and the code style notes follow the same pattern.
  if (auto memory = turn_trim(project.memory_notes); !memory.empty()) out += "项目记忆：\n" + std::string(memory) + "\n\n";
  // A turn without a chat id, or with one the project does not hold, simply gets no plan or
  // summary section.
  if (const AgentDeskChat* chat = find_chat(store, project.id, chat_id)) {
    if (!chat->plan.empty()) {
      out += "当前计划：\n";
      for (const auto& item : chat->plan) out += "- [" + item.id + "] " + item.title + "\n";
      out += "\n";
    }
    if (auto summary = turn_trim(chat->summary); !summary.empty()) out += "对话摘要：\n" + std::string(summary) + "\n\n";
  }
  if (auto notes = turn_trim(s.code_style_notes); !notes.empty()) out += "代码偏好：\n" + std::string(notes) + "\n\n";
  out += mcp_servers_prompt(project.mcp_servers);
  out += "\n";
  for (auto line : prompt_text::kToolLines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Limits below 5 are raised or lowered to 4, so even a limit of 0 leaves the model some recent
// context. With 10 messages and a limit of 3, keep is 4, dropped is 6 and kept starts at index 6.
HistoryCut cut_history(const std::vector<HistoryMessage>& history, std::uint64_t max_context_messages) {
  std::uint64_t keep = max_context_messages < 5 ? 4 : max_context_messages;
  HistoryCut cut;
  if (history.size() > keep) {
    cut.dropped = history.size() - static_cast<std::size_t>(keep);
    cut.kept.assign(history.begin() + static_cast<std::ptrdiff_t>(cut.dropped), history.end());
  } else {
    cut.kept = history;
  }
  return cut;
}

// `history` must be the full list and `dropped` the count cut_history gave for it. A list already
// cut to the limit would fail the size test and nothing would be recorded.
void summarize_into_chat(AgentDeskStore& store, std::string_view project_id, const std::optional<std::string>& chat_id,
                         const std::vector<HistoryMessage>& history, std::size_t dropped) {
  if (!chat_id || !store.settings.auto_summarize || dropped == 0 ||
      history.size() <= store.settings.max_context_messages)
    return;
  // At most 12 messages are asked for, to bound the line's length, while the line still states the
  // full count: with 30 dropped it begins "[earlier 30 msgs]".
  auto lines = summarize_dropped_messages(history, std::min<std::size_t>(dropped, 12));
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? " | " : "") + lines[i];
  std::string line = "[earlier " + std::to_string(dropped) + " msgs] " + joined;
  AgentDeskChat* chat = nullptr;
  for (auto& p : store.projects) {
    if (p.id != project_id) continue;
    for (auto& c : p.chats)
      if (c.id == *chat_id) {
        chat = &c;
        break;
      }
    break;
  }
  if (!chat) return;
  if (chat->summary.empty()) {
    chat->summary = line;
    return;
  }
  // Only the start of the line is compared, so a line with the same count and the same opening
  // text counts as already recorded.
  if (chat->summary.find(utf8_prefix(line, 40)) == std::string::npos) chat->summary += "\n" + line;
  // The trigger counts bytes and the limit counts characters. 9,000 bytes of three-byte Chinese
  // text are 3,000 characters and stay whole; 8,500 ASCII characters lose their first 2,500.
  if (chat->summary.size() > 8000) {
    std::size_t total = utf8_length(chat->summary);
    if (total > 6000) {
      std::size_t skip = total - 6000;
      std::size_t pos = 0;
      // Stepping by whole characters keeps the cut from landing inside a UTF-8 sequence. The
      // oldest text goes first because new lines are appended at the end.
      for (std::size_t i = 0; i < skip; ++i) utf8_next(chat->summary, pos);
      chat->summary = chat->summary.substr(pos);
    }
  }
}

// Settles what can be decided from wording alone. The results are proposals in the returned
// struct; nothing is deleted here.
FirstDecisions first_decisions(const TurnContext& context, const std::vector<HistoryMessage>& history) {
  FirstDecisions d;
  const std::string& q = context.q;
  if (asks_to_delete_folder(q) && !history.empty()) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (it->role != MessageRole::assistant) continue;
      auto paths = backticked_folder_paths(it->content);
      if (paths.empty()) continue;
      // The newest assistant message that names folders decides. If it names several, the target
      // is ambiguous and stays unset, and older messages are not consulted.
      if (paths.size() == 1) d.pending_delete = paths[0];
      break;
    }
  }
  // Deleting the selection without asking the model: only for a bare request (nothing beyond the
  // delete and selection words), so «去掉这个函数里的 unwrap» never deletes the selected file.
  if (asks_to_delete(q) && !refers_to_listed_items(q) && !asks_to_delete_folder(q) && !first_backticked_path(q) &&
      !(contains(q, "里面") || contains(q, "其中") || contains(q, "下的") || contains(q, "中的") || contains(q, "内容")) && context.selection &&
      refers_to_selection(q) && is_bare_delete_request(q)) {
    // The project root and any path containing ".." are refused, so the target cannot be the whole
    // project or climb out through a parent step.
    const std::string& p = context.selection->path;
    if (!p.empty() && p != "." && p.find("..") == std::string::npos) d.delete_selection = context.selection;
  }
  d.auto_pending = wants_sort_into_folders(q) || refers_to_listed_items(q) || d.pending_delete.has_value();
  if (asks_about_document_content(q))
    d.hints.push_back(
        "本轮问题关于文档正文内容（不是文件大小/日期）。请先对相关文件 `read_file`，再根据正文回答；不要照抄上一轮的元数据答案。");
  // The model is told the selection state outright in each of three cases: none, folder or file.
  // The wording also forbids listing other directories, which would answer a different question.
  if (asks_about_selection(q)) {
    if (!context.selection)
      d.hints.push_back(
          "本轮问的是 Files 树里当前有没有选中。当前**没有选中**任何文件或文件夹。直接说没有；禁止列出项目里的目录。");
    else if (context.selection->is_dir)
      d.hints.push_back("本轮问的是 Files 树里**当前有没有选中**，不是项目里有哪些文件夹。当前选中目录：`" +
                        context.selection->path + "`。只答有或没有以及该路径；禁止列出其它目录。");
    else
      d.hints.push_back("本轮问的是 Files 树里**当前有没有选中**。当前选中文件：`" + context.selection->path +
                        "`。只答有或没有以及该路径；禁止列出项目目录。");
  }
  if (asks_about_mailbox(q)) d.hints.push_back(mailbox_nudge_text());
  return d;
}

}  // namespace wd::agent_desk
