// What a turn works out before its first model call (system prompt, selection and scope, history
// cut and summary, first decisions), the skills section, the plan preface, and the checks after
// edits run for real (python3, bash) in temporary projects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/prompt.hpp"
#include "agent_desk/skills.hpp"
#include "agent_desk/reply_checks.hpp"
#include "agent_desk/turn_preface.hpp"
#include "agent_desk/turn_text.hpp"
#include "agent_desk/verify.hpp"
#include "common/text.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Scratch folder that exists for the life of one object. The name joins the tag and the process
// id, so folders alive at the same time in one process need different tags, as `rust`, `ts` and
// `none` have in VerifyCommand.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("wd_turn_prompt_" + tag + "_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left; remove_all accepts a path
    // that does not exist.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Parent folders come first because ofstream does not create them. The stream is a temporary, so
  // the file is flushed and closed before the call returns and code under test can read it at
  // once.
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

// Counts matches that do not overlap: after a hit the search resumes behind the whole match.
// `part` must not be empty, since the position would then stop advancing and the loop would not
// end.
std::size_t count_of(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
  return n;
}

}  // namespace

TEST(SystemPrompt, SectionsInOrder) {
  TempDir dir("sections");
  ad::AgentDeskStore store;
  ad::AgentDeskProject p;
  p.id = "p1";
  p.folder = dir.path.string();
  store.projects.push_back(p);
  store.settings.reply_style = ad::ReplyStyle::concise;

  // Bare project: the reply-style line is followed by the blank line and the tool list.
  std::string bare = ad::build_system_prompt(store, p, std::nullopt, "hi");
  // `rfind(text, 0) == 0` is a starts-with test: only position 0 is tried. The other tests here
  // use the same form.
  EXPECT_EQ(bare.rfind("你是 AgentDesk，Workdeck 的项目内编程助手。工作目录：`" + p.folder + "`。\n\n你可以调用", 0), 0u);
  EXPECT_NE(bare.find("\n         - 编辑 .rs / .ts / .py 后系统可能自动跑"), std::string::npos);
  EXPECT_NE(bare.find("需要工具时仍须先写短计划再调用。\n\nMCP servers: none configured for this project.\n"
                      "Available tools — use the exact name on the left:\n"),
            std::string::npos);
  EXPECT_NE(bare.find("Commit messages: Conventional Commits (feat/fix/docs/refactor/chore: …).\n- 始终用简体中文回复用户。"),
            std::string::npos);
  // The shell tool runs bash from a script file, on every line that speaks of it.
  EXPECT_EQ(bare.find(".ps1"), std::string::npos);
  EXPECT_NE(bare.find("Runs with bash from a UTF-8 script file"), std::string::npos);
  // The dash must follow the newline directly, so the verify hint, indented by nine spaces, is not
  // counted. Adding or removing a rule or tool line in the prompt changes this total.
  EXPECT_EQ(count_of(bare, "\n- "), 61u + 3);  // rule and tool lines, the git and language lines
  EXPECT_TRUE(bare.ends_with("(they run in parallel).\n"));

  // Everything present, in order.
  p.verify_command = "  npm run `lint` ";
  p.memory_notes = " remember this \n";
  store.settings.code_style_notes = "tabs";
  store.settings.reply_style = ad::ReplyStyle::normal;
  store.settings.commit_message_style = ad::CommitMessageStyle::chinese;
  ad::AgentDeskChat chat;
  chat.id = "c1";
  chat.plan = {{"1", "read", ad::PlanStatus::pending}, {"2", "write", ad::PlanStatus::done}};
  chat.summary = "earlier stuff";
  // The chat goes into the store's project while the notes and verify command are set only on the
  // local `p`. The prompt must therefore take the chat from the store by its id and the notes and
  // command from the argument.
  store.projects[0].chats.push_back(chat);
  dir.write("AGENTS.md", "Be nice.");
  std::string full = ad::build_system_prompt(store, p, std::string("c1"), "hi");
  EXPECT_NE(full.find("         - 编辑代码后系统会自动跑 `npm run 'lint'`（或项目验证命令）。"), std::string::npos);
  EXPECT_NE(full.find("Commit messages: concise Simplified Chinese summary."), std::string::npos);
  // With the normal style there is no reply-style line at all, unlike the concise style used for
  // `bare`.
  EXPECT_EQ(full.find("回复风格"), std::string::npos);
  // Plan lines show the step's id and title but not its status: the pending step 1 and the
  // finished step 2 look alike.
  std::size_t rules = full.find("Be nice."), mem = full.find("项目记忆：\nremember this\n\n"),
              plan = full.find("当前计划：\n- [1] read\n- [2] write\n\n"), sum = full.find("对话摘要：\nearlier stuff\n\n"),
              notes = full.find("代码偏好：\ntabs\n\n"), tools = full.find("Available tools");
  ASSERT_NE(rules, std::string::npos);
  ASSERT_NE(mem, std::string::npos);
  ASSERT_NE(plan, std::string::npos);
  ASSERT_NE(sum, std::string::npos);
  ASSERT_NE(notes, std::string::npos);
  // These comparisons mean something only after the asserts: find returns npos, the largest
  // size_t, for a missing section, which could still pass as the right side of a less-than.
  EXPECT_TRUE(rules < mem && mem < plan && plan < sum && sum < notes && notes < tools);
  // An unknown chat leaves plan and summary out.
  std::string other = ad::build_system_prompt(store, p, std::string("nope"), "hi");
  EXPECT_EQ(other.find("当前计划"), std::string::npos);
}

TEST(History, CutAndSummary) {
  std::vector<ad::HistoryMessage> h(20);
  // Even numbers are user messages and odd ones assistant messages, which gives the U and A labels
  // expected in the summary below.
  for (int i = 0; i < 20; ++i) h[i] = {i % 2 ? ad::MessageRole::assistant : ad::MessageRole::user, "m" + std::to_string(i)};
  // The limit is raised to at least 4 and cannot exceed what exists: 0 and 1 both keep 4 messages,
  // 5 keeps 5, and 30 keeps the 20 there are.
  struct Case {
    std::uint64_t max;
    std::size_t kept;
  } cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 5}, {30, 20}};
  for (auto c : cases) {
    auto cut = ad::cut_history(h, c.max);
    EXPECT_EQ(cut.kept.size(), c.kept) << c.max;
    // The cut removes the oldest messages, so the newest one, m19, survives whatever the limit.
    EXPECT_EQ(cut.kept.back().content, "m19");
    EXPECT_EQ(cut.dropped, 20 - c.kept);
  }

  ad::AgentDeskStore store;
  store.settings.max_context_messages = 6;
  store.settings.auto_summarize = true;
  ad::AgentDeskProject p;
  p.id = "p";
  p.chats.push_back({});
  p.chats[0].id = "c";
  store.projects.push_back(p);
  auto cut = ad::cut_history(h, 6);
  ASSERT_EQ(cut.dropped, 14u);
  ad::summarize_into_chat(store, "p", std::string("c"), h, cut.dropped);
  const std::string& s = store.projects[0].chats[0].summary;
  // The header counts all 14 dropped messages, but the text lists only the first twelve, m0 to
  // m11; m12 and m13 are counted without being quoted.
  EXPECT_EQ(s.rfind("[earlier 14 msgs] U: m0 | A: m1 | ", 0), 0u);
  EXPECT_TRUE(s.ends_with("A: m11"));
  ad::summarize_into_chat(store, "p", std::string("c"), h, cut.dropped);
  EXPECT_EQ(store.projects[0].chats[0].summary, s);  // not appended twice
  // No chat id or summarising off: nothing changes.
  store.settings.auto_summarize = false;
  store.projects[0].chats[0].summary = "";
  ad::summarize_into_chat(store, "p", std::string("c"), h, cut.dropped);
  EXPECT_EQ(store.projects[0].chats[0].summary, "");
  // A long summary keeps its last 6,000 characters.
  store.settings.auto_summarize = true;
  // This is 8,001 characters before anything is appended, so the front must be cut away. The
  // character 字 takes three bytes in UTF-8, which makes a limit counted in bytes differ from one
  // counted in characters.
  store.projects[0].chats[0].summary = std::string(3000, 'x') + std::string(3000, 'y') + "字" + std::string(2000, 'z');
  ad::summarize_into_chat(store, "p", std::string("c"), h, cut.dropped);
  EXPECT_TRUE(store.projects[0].chats[0].summary.ends_with("A: m11"));
  EXPECT_EQ(wd::utf8_length(store.projects[0].chats[0].summary), 6000u);
}

TEST(SkillsPrompt, DirectoryMatchesAndBudget) {
  TempDir dir("skills");
  // Without a skills folder the section is an empty string, with no heading left behind.
  EXPECT_EQ(ad::skills_prompt(dir.path, "anything"), "");
  dir.write(".agentdesk/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: Ship the site\n---\nStep one.\n");
  // A file without front matter is still a skill: its name comes from the folder, and its
  // directory line has no description.
  dir.write(".agentdesk/skills/lint/SKILL.md", "Run the linter.");
  std::string none = ad::skills_prompt(dir.path, "zzz qqq");
  EXPECT_TRUE(none.ends_with("目录：\n- deploy: Ship the site\n- lint\n\n")) << none;
  EXPECT_EQ(none.find("全文"), std::string::npos);

  ad::Skill deploy{"deploy", "Ship the site", {}, "Step one."};
  // The score checks are lower bounds, so a skill may collect further points without breaking
  // them.
  EXPECT_GE(ad::skill_match_score(deploy, "please run the deploy steps"), 53);
  // The name `x` does not occur in the message and the body is empty, so these points come from
  // the description.
  EXPECT_GE(ad::skill_match_score(ad::Skill{"x", "Ship the site", {}, ""}, "ship it"), 5);
  std::string hit = ad::skills_prompt(dir.path, "please run the deploy steps");
  // Matching from the heading to the very end shows that deploy is the only skill printed in full.
  // The front matter is gone from its body, and lint stays out although the message shares "run
  // the" with its text.
  EXPECT_TRUE(hit.ends_with("\n本轮匹配到的 Skill 全文：\n### skill: deploy\nStep one.\n\n\n")) << hit;

  // A directory that eats the budget leaves only "…" as body, or nothing.
  TempDir big("skills_big");
  big.write(".agentdesk/skills/deploy/SKILL.md", "---\nname: deploy\n---\nBody text");
  // The descriptions alone come to 80 × 240 = 19,200 characters, more than the 16,000 mark checked
  // below, so no room is left for a body.
  for (int i = 0; i < 80; ++i)
    big.write(".agentdesk/skills/s" + std::to_string(i) + "/SKILL.md",
              "---\nname: s" + std::to_string(i) + "\ndescription: " + std::string(240, 'd') + "\n---\nb");
  std::string cut = ad::skills_prompt(big.path, "deploy");
  EXPECT_GT(cut.size(), 16000u);
  // The message names deploy, yet its full text is left out: the directory is served before the
  // bodies.
  EXPECT_EQ(cut.find("### skill: deploy"), std::string::npos);
}

TEST(PlanPreface, KeptOrComposed) {
  std::vector<std::string> sent;
  // Collects the text of Preface events only. An empty `sent` therefore means that no preface was
  // announced.
  ad::TurnEventSink sink = [&](ad::TurnEvent& ev) {
    if (auto* p = std::get_if<ad::turn_event::Preface>(&ev)) sent.push_back(p->text);
  };
  // A reply that already holds the plan header and numbered steps is kept as the start of the
  // result, and no event is sent for it.
  std::string kept = ad::compose_plan_preface("读一下", ".", {}, "我准备：\n1. 读取 `a.md`\n2. 总结", std::nullopt, sink);
  EXPECT_EQ(kept.rfind("我准备：\n1. 读取 `a.md`\n2. 总结", 0), 0u);
  EXPECT_TRUE(sent.empty());

  // Only the first four calls are read, and the second read of `a.md` adds no step, so three steps
  // remain. The limit counts calls, not distinct steps.
  std::vector<ad::ToolCall> calls = {{"read_file", Json{{"path", "a.md"}}},
                                     {"read_file", Json{{"path", "b.md"}}},
                                     {"list_files", Json::object()},
                                     {"read_file", Json{{"path", "a.md"}}},
                                     {"mcp_call", Json::object()}};
  // The reply contains 我准备 but no list of steps, so it does not pass as a plan and a preface is
  // composed. In the request, "这个文件" is replaced by the selected path `docs/a.md`.
  std::string composed = ad::compose_plan_preface("打开这个文件看看", ".", calls, "我准备把这个文件改一下",
                                                  std::string("docs/a.md"), sink);
  EXPECT_EQ(composed.rfind("**你想做的：** 打开`docs/a.md`看看\n\n**我准备：**\n1. 阅读 `a.md`\n2. 阅读 `b.md`\n3. 列出相关目录", 0), 0u)
      << composed;
  EXPECT_EQ(composed.find("mcp_call"), std::string::npos);  // a fifth call is not looked at
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], composed);

  // Opening with the plan words is not enough: at 607 characters this reply is too long to be
  // taken as a plan, and one is composed instead.
  std::string long_reply = "我准备：" + std::string(600, 'x') + "`a`";
  EXPECT_NE(ad::compose_plan_preface("看看", ".", {}, long_reply, std::nullopt, sink).find("**你想做的：**"), std::string::npos);
  // Only the pronoun 它 standing alone becomes the path; the same character inside 其它 must stay. A
  // null sink is accepted, and the preface is still returned.
  EXPECT_NE(ad::compose_plan_preface("其它文件和它", ".", {}, "", std::string("x"), nullptr).find("其它文件和`x`"),
            std::string::npos);

  // The rows cover the fallbacks: a command is cut to 48 characters, a `cmd` that is a number
  // gives the general label, an unknown tool shows its name, and `to` serves as the path for
  // write_file.
  struct Label {
    ad::ToolCall call;
    std::string label;
  } labels[] = {
      {{"run_command", Json{{"command", std::string(100, 'c')}}}, "运行 `" + std::string(48, 'c') + "`"},
      {{"run_command", Json{{"cmd", 3}}}, "运行命令"},
      {{"mcp_call", Json::object()}, "调用 `mcp_call`"},
      {{"write_file", Json{{"to", "x.py"}}}, "写入 `x.py`"},
      {{"delete_path", Json::object()}, "删除指定路径"},
  };
  for (const auto& l : labels) EXPECT_EQ(ad::preface_step_label(l.call), l.label);
}

// The composed preface is in the interface language: its headers, steps and the steps the
// request adds; nothing Chinese in another language's preface. The merge and the added steps
// find the plan by its header in any language.
TEST(PlanPreface, ComposedInTheInterfaceLanguage) {
  // Four calls, exactly as many as the preface reads, so each one appears as a step.
  const std::vector<ad::ToolCall> calls = {{"read_file", Json{{"path", "a.md"}}},
                                           {"write_file", Json{{"path", "out.md"}}},
                                           {"delete_path", Json::object()},
                                           {"run_command", Json{{"command", "make"}}}};
  struct Case {
    wd::AppLocale lang;
    std::string preface;
  } cases[] = {
      {wd::AppLocale::En,
       "**What you want:** sum up the notes\n\n**What I will do:**\n1. Read the file `a.md`\n2. Write `out.md`\n3. Delete the given "
       "path\n4. Run the command `make`"},
      {wd::AppLocale::De,
       "**Dein Ziel:** sum up the notes\n\n**Mein Vorgehen:**\n1. `a.md` lesen\n2. `out.md` schreiben\n3. Den angegebenen Pfad "
       "löschen\n4. `make` ausführen"},
      {wd::AppLocale::ZhHans,
       "**你想做的：** sum up the notes\n\n**我准备：**\n1. 阅读 `a.md`\n2. 写入 `out.md`\n3. 删除指定路径\n4. 运行 `make`"},
  };
  for (const auto& c : cases) {
    // The empty reply forces composition. The whole text is compared, so a trailing newline or an
    // extra step would fail here.
    const std::string got = ad::compose_plan_preface("sum up the notes", ".", calls, "", std::nullopt, nullptr, c.lang);
    EXPECT_EQ(got, c.preface) << wd::lang_code(c.lang);
  }
  for (int l = 0; l < wd::kLocaleCount; ++l) {
    // The cast needs the locale values to run from 0 to kLocaleCount - 1 without gaps.
    const auto lang = static_cast<wd::AppLocale>(l);
    // Chinese characters are normal in these three languages, so finding them proves nothing
    // there.
    if (lang == wd::AppLocale::ZhHans || lang == wd::AppLocale::ZhHant || lang == wd::AppLocale::Ja) continue;
    // With no request, calls or reply, the result consists of the fixed texts alone, which is what
    // has to be translated.
    const std::string got = ad::compose_plan_preface("", ".", {}, "", std::nullopt, nullptr, lang);
    for (const char* zh : {"你想做的", "我准备", "阅读", "写入", "确认"})
      EXPECT_EQ(got.find(zh), std::string::npos) << wd::lang_code(lang) << ": " << got;
  }
  // A request to write a script adds its step, in the language, after the plan's own steps.
  const std::string english = ad::complete_plan_steps("写个脚本统计日志行数", "**What I will do:**\n1. Read `a.md`", wd::AppLocale::En);
  // The new step continues the numbering, 2 after 1, and the text then ends with a newline.
  EXPECT_EQ(english, "**What I will do:**\n1. Read `a.md`\n2. Write a script, run it and report the result\n");
  // The plan already writes `count.py`, so no step is added and the text comes back unchanged,
  // without a final newline.
  EXPECT_EQ(ad::complete_plan_steps("写个脚本统计日志行数", "**What I will do:**\n1. Write `count.py`", wd::AppLocale::En),
            "**What I will do:**\n1. Write `count.py`");
  // The final reply that already carries the preface is not given it twice.
  const std::string p = cases[0].preface;
  EXPECT_EQ(ad::merge_preface(p, "Done.\n\n" + p), "Done.\n\n" + p);
}

TEST(VerifyCommand, ChosenFromEditsAndProject) {
  TempDir rust("check_rs"), ts("check_ts"), none("check_none");
  rust.write("Cargo.toml", "[package]\n");
  ts.write("tsconfig.json", "{}");
  const std::string py(ad::kPythonSyntaxCheck);
  // A command of the project's own wins once trimmed, and a blank one counts as none. Otherwise
  // the edited files and the files in the folder decide, and an empty result means there is
  // nothing to check. The `folder` pointers need the TempDir objects to stay alive.
  struct Case {
    const fs::path* folder;
    std::string own;
    std::vector<std::string> paths;
    std::string command;
  } cases[] = {
      {&rust.path, "   ", {"src/main.rs", "a.ts"}, "cargo check --message-format=short"},
      {&rust.path, " make check ", {"src/main.rs"}, "make check"},
      {&ts.path, "", {"src/main.rs", "a.ts"}, ""},  // no Cargo.toml; tsconfig but no local tsc
      {&none.path, "", {"a.py", "b/c d.py", "x.txt"}, py + " 'a.py' 'b/c d.py'"},
      {&none.path, "", {"a.py; touch pwned; b.py"}, py + " 'a.py; touch pwned; b.py'"},
      {&none.path, "", {"it's.py"}, py + " 'it'\\''s.py'"},
      {&none.path, "", {"A.PY"}, ""},
  };
  // Despite its name, run_project_check only returns the command line. Python paths are each put
  // in single quotes, with an inner quote written as '\''; `x.txt` is left out, and `A.PY` does
  // not match because the extension is case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(ad::run_project_check(c.own, *c.folder, c.paths), c.command);
  // The presence of a local tsc is enough to enable the check: this file is written without being
  // made executable.
  ts.write("node_modules/.bin/tsc", "#!/bin/sh\n");
  EXPECT_EQ(ad::run_project_check("", ts.path, {"a.tsx"}), "npx --no-install tsc --noEmit --pretty false");

  std::vector<ad::ToolCallOutcome> outs = {
      {"write_file", Json{{"path", "x\\y.py"}}, "", true},
      {"save", Json{{"file", "x/y.py"}}, "", true},
      {"apply_patch", Json{{"path", "z.py"}}, "", false},
      {"read_file", Json{{"path", "r.py"}}, "", true},
      {"ast_rename_fn", Json{{"path", "m.rs"}}, "", true},
  };
  // Backslashes become slashes before duplicates are dropped, so the first two outcomes give one
  // path. `save` counts as an edit and `file` as its path; the failed patch and the read are
  // passed over.
  EXPECT_EQ(ad::collect_edited_paths(outs), (std::vector<std::string>{"x/y.py", "m.rs"}));

  // A non-zero exit line counts even after exit=0, unlike in fold_tool_result, where exit=0 ends
  // the scan. Python and tsc output can also fail a check that exited with 0; the match on
  // SyntaxError is case-sensitive.
  struct Judge {
    std::string command;
    ad::ToolResult result;
    bool failed;
  } judges[] = {
      {"make", ad::ToolResult::success("compiling…\nexit=0\nexit=1"), true},
      {"make", ad::ToolResult::success("exit=x\nexit=0"), false},
      {"python -m py_compile a.py", ad::ToolResult::success("exit=0\nsyntaxerror"), false},
      {"python -m py_compile a.py", ad::ToolResult::success("exit=0\nSyntaxError: bad"), true},
      {"npx tsc", ad::ToolResult::success("exit=0\na.ts(1,1): error TS2322"), true},
      {"make", ad::ToolResult::failure("blocked"), true},
  };
  for (const auto& j : judges) EXPECT_EQ(ad::check_result_failed(j.command, j.result), j.failed) << j.result.text;
}

TEST(VerifyAfterEdit, RunsRealChecks) {
  TempDir dir("verify");
  dir.write("good.py", "print(1)\n");
  dir.write("bad.py", "def f(:\n");
  // Valid Python under a name that a shell would split into three commands if it were not quoted.
  dir.write("a.py; touch pwned; b.py", "x = 1\n");
  ad::AgentDeskStore store;
  ad::AgentDeskProject p;
  p.id = "p";
  p.folder = dir.path.string();
  p.always_allow.shell = true;
  store.projects.push_back(p);
  std::vector<wd::agent_desk::TerminalSnippet> terms;
  ad::ToolContext ctx;
  // The context holds pointers to the store and the terminal list, so both must outlive it.
  ctx.store = &store;
  ctx.project_id = "p";
  ctx.terminals = &terms;
  // The context has its own copy of the switches; the last case below changes this copy and leaves
  // the store's project as it is.
  ctx.allow = p.always_allow;

  std::vector<std::string> events;
  ad::TurnEventSink sink = [&](ad::TurnEvent& ev) {
    if (std::holds_alternative<ad::turn_event::ToolStarted>(ev)) events.push_back("started");
    if (auto* f = std::get_if<ad::turn_event::ToolFinished>(&ev)) events.push_back(f->ok ? "ok" : "fail");
    if (std::holds_alternative<ad::turn_event::Terminal>(ev)) events.push_back("terminal");
  };
  // The counter, trace, messages and slots live outside `run` and carry over from check to check,
  // as within one turn. The expected sizes below depend on the order of the calls.
  std::uint32_t attempts = 0;
  std::vector<ad::TurnTraceEntry> trace;
  std::vector<ad::ChatMessage> msgs;
  ad::TurnSlots slots;
  auto run = [&](const std::vector<std::string>& paths, bool rounds_left) {
    ad::VerifyRequest req;
    req.command = ad::run_project_check("", dir.path, paths);
    req.attempts = &attempts;
    req.edits_done = true;
    req.rounds_left = rounds_left;
    bool ok = true;
    // `ok` is filled in through the last argument, separately from the returned outcome, so both
    // are handed back.
    auto out = ad::verify_after_edit(req, sink, ctx, trace, msgs, slots, ok);
    return std::make_pair(out, ok);
  };

  // A file name with shell syntax is checked as a name: nothing else runs.
  auto [o1, ok1] = run({"a.py; touch pwned; b.py"}, true);
  EXPECT_EQ(o1, ad::VerifyOutcome::passed);
  EXPECT_TRUE(ok1);
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
  EXPECT_FALSE(fs::exists(dir.path / "touch"));
  EXPECT_EQ(events, (std::vector<std::string>{"started", "ok", "terminal"}));
  EXPECT_EQ(trace.back().summary.rfind("verify: run_command  python3 -c 'import sys;", 0), 0u);
  EXPECT_EQ(slots.call_signature, "verify:" + std::string(ad::kPythonSyntaxCheck) + " 'a.py; touch pwned; b.py'");
  EXPECT_FALSE(fs::exists(dir.path / "__pycache__"));
  // One check adds the assistant's call, the tool result and, while rounds are left, an
  // instruction for the model: 2 + 1 = 3.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[2].content.rfind("项目验证命令已通过。", 0), 0u);

  // One bad file fails the whole check, although good.py is in order.
  auto [o2, ok2] = run({"good.py", "bad.py"}, false);
  EXPECT_EQ(o2, ad::VerifyOutcome::failed);
  EXPECT_FALSE(ok2);
  EXPECT_TRUE(ad::last_verify_failed(trace));
  EXPECT_NE(trace.back().summary.find("✗"), std::string::npos);
  EXPECT_EQ(msgs.size(), 5u);  // no instruction on the last round
  EXPECT_EQ(msgs[4].role, ad::MessageRole::tool);

  auto [o3, ok3] = run({"good.py"}, true);
  EXPECT_EQ(o3, ad::VerifyOutcome::passed);
  EXPECT_FALSE(ad::last_verify_failed(trace));  // the newest check decides
  EXPECT_FALSE(fs::exists(dir.path / "__pycache__")) << "the check wrote compiled files into the project";
  // The fourth check of a turn does not run.
  auto [o4, ok4] = run({"good.py"}, true);
  EXPECT_EQ(o4, ad::VerifyOutcome::skipped);
  // The skipped fourth check does not raise the counter.
  EXPECT_EQ(attempts, 3u);

  // With the shell switch off the check counts as skipped, never as failed.
  attempts = 0;
  ctx.allow.shell = false;
  std::size_t before = trace.size();
  // bad.py would give `failed` if the check ran, so `skipped` shows that it did not. Neither a
  // trace line nor an attempt is spent on it.
  auto [o5, ok5] = run({"bad.py"}, true);
  EXPECT_EQ(o5, ad::VerifyOutcome::skipped);
  EXPECT_EQ(trace.size(), before);
  EXPECT_EQ(attempts, 0u);
}
