// The agent turn's own actions on real project folders (every call through the tool executor with
// its switches and checkpoint copies), the listing prompts and answers, script files from code
// blocks, and the checks that follow a reply without tool calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/turn_actions.hpp"
#include "agent_desk/turn_intents.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using Role = wd::agent_desk::MessageRole;

namespace turn_actions_test_j {

// Fixture that lays out a real project on disk and the store entry that points to it. root sits
// one level below base, so a test can put a file in base that is outside the project but still
// gets cleaned up. ctx holds pointers to sibling members and runner() captures this, so a Project
// has to stay where it was built.
struct Project {
  fs::path base;
  fs::path root;
  ad::AgentDeskStore store;
  std::vector<ad::TerminalSnippet> terminals;
  std::atomic<bool> cancel{false};
  // Empty until open_checkpoint() runs; without it the calls run with no checkpoint to record
  // into.
  std::optional<ad::TurnCheckpoint> checkpoint;
  ad::ToolContext ctx;
  // Calls in the order they were requested, refused ones included, since runner() appends before
  // it executes. Tests clear it between phases to count only the calls of the next step.
  std::vector<ad::ToolCall> ran;

  explicit Project(const std::string& name) {
    // The process id keeps parallel test processes apart. Two Projects in one process need
    // different names, because the next line wipes whatever already lies under the same base.
    base = fs::temp_directory_path() / ("wd_turn_actions_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(base);
    root = base / "project";
    fs::create_directories(root);
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.folder = root.string();
    ad::AgentDeskChat chat;
    chat.id = "chat_1";
    // push_back stores a copy, so the chat goes into the project before the project goes into the
    // store. The ids have to match those put in ctx below.
    p.chats.push_back(chat);
    store.projects.push_back(p);
    ctx.store = &store;
    ctx.project_id = "proj_1";
    ctx.chat_id = "chat_1";
    ctx.terminals = &terminals;
    ctx.cancel = &cancel;
    ctx.allow = ad::AlwaysAllowPrefs{false, false, false, false};  // each test turns on what it uses
  }
  ~Project() { fs::remove_all(base); }
  // Writes straight to disk, past the tool executor, so a test can set up files while the
  // filesystem switch is off. Missing parent folders are created first because ofstream does not
  // create them.
  void write(const std::string& rel, const std::string& text = "x") const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  // ASSERT_TRUE needs a void function and returns only from this one, so after a failure the
  // calling test goes on with no checkpoint. ctx points into the optional, which must keep its
  // value while calls run.
  void open_checkpoint() {
    auto c = ad::begin_checkpoint(root, "chat_1");
    ASSERT_TRUE(c.has_value());
    checkpoint = std::move(*c);
    ctx.checkpoint = &*checkpoint;
  }
  // Gives the code under test its only way to run tools here: each call is logged, sent through
  // execute_tool with the current ctx, and cut down to text and success flag. ctx is read at call
  // time, so switches changed later apply to a runner made earlier.
  ad::AutoCallRunner runner() {
    return [this](const ad::ToolCall& call) {
      ran.push_back(call);
      auto r = ad::execute_tool(ctx, call);
      return ad::AutoCallResult{r.text, r.ok};
    };
  }
  // Reads the same flag that ctx.cancel points to, so setting cancel stops both the loop that
  // plans the calls and whatever watches the context.
  ad::CancelCheck cancelled() {
    return [this] { return cancel.load(); };
  }
};

// Turns calls into "name json" lines so that a whole plan compares in one EXPECT_EQ. The key order
// of the dump is part of the comparison: "path" comes before "contents_only" further down, which
// an alphabetically sorted object would not give.
std::vector<std::string> arg_list(const std::vector<ad::ToolCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name + " " + c.args.dump());
  return out;
}

// ---- "Level N" ----

TEST(TurnActions, LevelFilesListedAndPlanned) {
  Project p("level_list");
  for (const char* n : {"Level 2 Unit 1.pdf", "Level 10 Unit 3.pdf", "Level 2 Unit 2.docx", "Notes.txt",
                        "level 2 unit 1.pdf", "LevelUnit.pdf", "Level 99999999999 Unit.pdf", "Level03 Unit 1.pdf"})
    p.write(std::string("courses/") + n);
  // A folder and a symlink with fitting names: neither may show up in the listing, which takes
  // regular files only.
  fs::create_directories(p.root / "courses" / "Level 1 Unit 1");
  fs::create_symlink(p.root / "courses" / "Notes.txt", p.root / "courses" / "Level 4 Unit link.pdf");

  // Digits compare as numbers, so 2 comes before 10 where plain text order would put "Level 10"
  // first. The lower-case "level 2 unit 1.pdf" is left out, while "LevelUnit.pdf" is listed
  // although it has no number.
  auto names = ad::list_level_unit_files(p.root, "courses");
  // A blank sorts before a digit, so "Level03" comes after every "Level <n>".
  EXPECT_EQ(names, (std::vector<std::string>{"Level 2 Unit 1.pdf", "Level 2 Unit 2.docx", "Level 10 Unit 3.pdf",
                                             "Level 99999999999 Unit.pdf", "Level03 Unit 1.pdf", "LevelUnit.pdf"}));
  // Folders come first, once per level and in numeric order, so each move finds its target: six
  // names give levels 2, 3 and 10. "Level03" is read as 3 and goes to "Level 3" with its file name
  // unchanged. "LevelUnit.pdf" has no number and the eleven-digit one exceeds a 32-bit integer;
  // neither gets a folder or a move.
  EXPECT_EQ(arg_list(ad::plan_level_moves("courses", names)),
            (std::vector<std::string>{
                R"(create_dir {"path":"courses/Level 2"})",
                R"(create_dir {"path":"courses/Level 3"})",
                R"(create_dir {"path":"courses/Level 10"})",
                R"(move_path {"from":"courses/Level 2 Unit 1.pdf","to":"courses/Level 2/Level 2 Unit 1.pdf"})",
                R"(move_path {"from":"courses/Level 2 Unit 2.docx","to":"courses/Level 2/Level 2 Unit 2.docx"})",
                R"(move_path {"from":"courses/Level 10 Unit 3.pdf","to":"courses/Level 10/Level 10 Unit 3.pdf"})",
                R"(move_path {"from":"courses/Level03 Unit 1.pdf","to":"courses/Level 3/Level03 Unit 1.pdf"})",
            }));
  // For the project root the paths carry no "./" prefix, unlike the "courses/" prefix above.
  std::vector<std::string> root_names = {"Level 9 Unit 1.pdf"};
  EXPECT_EQ(arg_list(ad::plan_level_moves(".", root_names)),
            (std::vector<std::string>{R"(create_dir {"path":"Level 9"})",
                                      R"(move_path {"from":"Level 9 Unit 1.pdf","to":"Level 9/Level 9 Unit 1.pdf"})"}));
  // A folder that does not exist gives an empty list instead of an exception.
  EXPECT_TRUE(ad::list_level_unit_files(p.root, "missing").empty());
  // This path leads back to the existing courses folder, yet it gives nothing: a path that climbs
  // with ".." is turned down even when it ends inside the project.
  EXPECT_TRUE(ad::list_level_unit_files(p.root, "../project/courses").empty());
}

TEST(TurnActions, LevelLeftoverNudgeNamesSixExamples) {
  std::vector<std::string> names;
  // Eight names, two more than the nudge quotes, so the total and the number of examples can be
  // told apart.
  for (int i = 1; i <= 8; ++i) names.push_back("Level " + std::to_string(i) + " Unit.pdf");
  std::string root = ad::level_leftover_nudge(".", names);
  // rfind with start 0 can only match at the very beginning, so comparing it with 0 is a prefix
  // test. The same form is used throughout these tests where the rest of a text does not matter.
  EXPECT_EQ(root.rfind("`.` 外层还剩 **8** 个应按级别归类的文件（例如 `Level 1 Unit.pdf`、", 0), 0u);
  EXPECT_NE(root.find("`Level 6 Unit.pdf`）。请继续 create_dir"), std::string::npos);
  // The total says 8 but the examples stop at the sixth name.
  EXPECT_EQ(root.find("Level 7"), std::string::npos);
  EXPECT_NE(ad::level_leftover_nudge("c", names).find("`c/Level 1 Unit.pdf`"), std::string::npos);
}

TEST(TurnActions, LevelSortMovesFilesThroughTheTools) {
  Project p("level_run");
  for (const char* n : {"Level 2 Unit 1.pdf", "Level 10 Unit 3.pdf", "Level 2 Unit 2.docx", "Notes.txt"}) p.write(n);

  // Switch off: nothing moves, every move is counted as failed.
  auto off = ad::run_level_sort(p.root, ".", p.runner(), p.cancelled());
  // Notes.txt has no level and is not counted, so 3 of the 4 files are waiting. after is the list
  // of files still in the outer folder, which is why it also has 3 entries when no move succeeds.
  EXPECT_EQ(off.waiting_before, 3u);
  EXPECT_EQ(off.moved, 0u);
  EXPECT_EQ(off.failed, 3u);
  EXPECT_EQ(off.after.size(), 3u);
  EXPECT_FALSE(off.all_ok);
  EXPECT_FALSE(fs::exists(p.root / "Level 2"));

  p.ctx.allow.filesystem = true;
  p.ran.clear();
  auto on = ad::run_level_sort(p.root, ".", p.runner(), p.cancelled());
  // Five calls for three files: create_dir for Level 2 and Level 10, then three moves.
  EXPECT_EQ(p.ran.size(), 5u);
  EXPECT_TRUE(on.all_ok);
  EXPECT_EQ(on.moved, 3u);
  EXPECT_TRUE(on.after.empty());
  EXPECT_TRUE(fs::exists(p.root / "Level 2" / "Level 2 Unit 2.docx"));
  EXPECT_TRUE(fs::exists(p.root / "Level 10" / "Level 10 Unit 3.pdf"));
  EXPECT_TRUE(fs::exists(p.root / "Notes.txt"));
  // The four numbers come from the result: waiting_before 3, moved 3, failed 0 and the size of
  // after, 0. The closing sentence tells the model not to repeat moves that are already done.
  EXPECT_EQ(ad::level_sort_report_message(".", on),
            "已自动按文件名里的 Level N 整理 `.`：外层原有 3 个待归类文件，成功移动 3 个，失败 0 个，现在外层还剩 0 个。"
            "请用简体中文向用户汇报结果。不要再逐个 create_dir / move_path。");

  // Nothing waiting: zero counts, no calls.
  p.ran.clear();
  auto none = ad::run_level_sort(p.root, ".", p.runner(), p.cancelled());
  EXPECT_TRUE(p.ran.empty());
  EXPECT_EQ(none.waiting_before, 0u);

  // A cancel before the first call runs nothing.
  p.write("Level 3 Unit 1.pdf");
  // A fresh level file is waiting at this point, so an empty ran shows that the cancel stopped the
  // run and not that there was nothing to move.
  p.cancel = true;
  auto stopped = ad::run_level_sort(p.root, ".", p.runner(), p.cancelled());
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_TRUE(p.ran.empty());
  EXPECT_TRUE(fs::exists(p.root / "Level 3 Unit 1.pdf"));
}

// ---- deletions ----

TEST(TurnActions, ListedItemsDeletedWithCheckpointCopies) {
  Project p("listed");
  p.write("a.txt", "alpha");
  p.write("b/c.txt", "gamma");
  p.write("keep.txt");
  p.ctx.allow.filesystem = true;
  p.open_checkpoint();
  // The paths come from the list in the assistant's message; the user's later words only ask for
  // the deletion and name no file. missing.txt is on the list but not on disk, which makes a
  // partly failed run.
  std::vector<ad::MessageView> history = {
      {Role::assistant, "这些可以删：\n```\n- a.txt\n- b/c.txt\n- missing.txt\n```"}, {Role::user, "删掉这些"}};
  auto out = ad::delete_listed_items(history, p.runner(), p.cancelled());
  EXPECT_EQ(out.deleted, 2u);
  EXPECT_EQ(out.failed, 1u);
  EXPECT_FALSE(out.all_ok);
  // The block names every listed path, the failed one too, so 2 deleted and 1 failed stand above
  // three names.
  EXPECT_EQ(out.report, "删除了 **2** 个文件，失败 **1** 个：\n```\na.txt\nb/c.txt\nmissing.txt\n```");
  EXPECT_FALSE(fs::exists(p.root / "a.txt"));
  EXPECT_FALSE(fs::exists(p.root / "b/c.txt"));
  EXPECT_TRUE(fs::exists(p.root / "keep.txt"));
  // recorded is keyed by the path relative to the project, with forward slashes, and holds each
  // deleted file once.
  EXPECT_EQ(p.checkpoint->recorded.count("a.txt"), 1u);
  EXPECT_EQ(p.checkpoint->recorded.count("b/c.txt"), 1u);
}

TEST(TurnActions, ListedDeletionRefusedOutsideTheRules) {
  Project p("listed_refused");
  p.write("a.txt");
  p.write(".agentdesk/memory.md");
  fs::create_directories(p.root / ".git");
  std::ofstream(p.root / ".git" / "config") << "[core]";
  // Placed in base, next to the project folder, so "../outside.txt" is a real file that would
  // vanish if the path were followed.
  std::ofstream(p.base / "outside.txt") << "o";

  // Switch off: the listed file stays.
  std::vector<ad::MessageView> plain = {{Role::assistant, "- `a.txt`"}};
  auto off = ad::delete_listed_items(plain, p.runner(), p.cancelled());
  EXPECT_EQ(off.failed, 1u);
  EXPECT_TRUE(fs::exists(p.root / "a.txt"));

  // Switch on: protected and outside paths are refused whatever the reply listed.
  p.ctx.allow.filesystem = true;
  p.ran.clear();
  std::vector<ad::MessageView> hostile = {
      {Role::assistant, "```\n.git/config\n.agentdesk/memory.md\n../outside.txt\n/etc/hosts\n.\n```"}};
  auto on = ad::delete_listed_items(hostile, p.runner(), p.cancelled());
  // Of the five listed entries none is deleted and three count as failed, although only two calls
  // reach the runner. A listed path can therefore count as a failure without any tool call.
  EXPECT_EQ(on.deleted, 0u);
  EXPECT_EQ(on.failed, 3u);
  EXPECT_EQ(p.ran.size(), 2u);  // the project folder itself is not even asked for
  EXPECT_TRUE(fs::exists(p.root / ".git" / "config"));
  EXPECT_TRUE(fs::exists(p.root / ".agentdesk" / "memory.md"));
  EXPECT_TRUE(fs::exists(p.base / "outside.txt"));
  // Paths with ".." are dropped before a call is built, so the tool's own path check is not what
  // stops them here.
  for (const auto& c : p.ran) EXPECT_EQ(c.args["path"].get<std::string>().find(".."), std::string::npos);

  // A reply that lists nothing deletes nothing.
  p.ran.clear();
  std::vector<ad::MessageView> prose = {{Role::assistant, "好的。"}};
  auto nothing = ad::delete_listed_items(prose, p.runner(), p.cancelled());
  EXPECT_TRUE(p.ran.empty());
  // With no paths found, the report asks for a path instead of giving zero counts.
  EXPECT_EQ(nothing.report, "上一轮没有列出具体文件，所以没有删除任何东西。请指出要删的路径。");
}

TEST(TurnActions, SelectionDeletedByTheTurn) {
  Project p("self_delete");
  p.write("old/a.txt");
  p.write("src/main.rs", "fn main() {}");

  // Switch off: the folder stays and the report says why.
  auto off = ad::delete_named_path(p.root, "old", true, p.runner());
  EXPECT_TRUE(off.ran);
  EXPECT_TRUE(off.still_exists);
  EXPECT_FALSE(off.all_ok);
  EXPECT_EQ(off.report.rfind("`old` 还在，没有删掉：", 0), 0u);
  // The prefix alone is not enough: some reason text has to follow the colon.
  EXPECT_GT(off.report.size(), std::string("`old` 还在，没有删掉：").size());

  p.ctx.allow.filesystem = true;
  p.open_checkpoint();
  // With nullopt the kind is looked up on disk before the deletion. is_dir comes back true, and
  // that picks the folder wording of the report.
  auto on = ad::delete_named_path(p.root, "old", std::nullopt, p.runner());
  EXPECT_TRUE(on.is_dir);
  EXPECT_TRUE(on.all_ok);
  EXPECT_EQ(on.report, "已删除文件夹 `old`。");
  EXPECT_FALSE(fs::exists(p.root / "old"));
  // Deleting a folder records the files inside it under their own paths, so there is an entry for
  // old/a.txt.
  EXPECT_EQ(p.checkpoint->recorded.count("old/a.txt"), 1u);

  // The project folder, .git and paths outside are never deleted.
  fs::create_directories(p.root / ".git");
  p.ran.clear();
  // None of these spellings names something below the project folder. ran stays false and the
  // runner is not called, so this refusal does not depend on the switch, which is on here.
  for (const char* path : {".", "/", "./", ""}) {
    auto root = ad::delete_named_path(p.root, path, true, p.runner());
    EXPECT_FALSE(root.ran) << path;
    EXPECT_FALSE(root.all_ok);
  }
  EXPECT_TRUE(p.ran.empty());
  EXPECT_FALSE(ad::delete_named_path(p.root, ".git", std::nullopt, p.runner()).all_ok);
  EXPECT_TRUE(fs::exists(p.root / ".git"));
  std::ofstream(p.base / "outside.txt") << "o";
  EXPECT_FALSE(ad::delete_named_path(p.root, "../outside.txt", false, p.runner()).all_ok);
  EXPECT_TRUE(fs::exists(p.base / "outside.txt"));
  EXPECT_TRUE(fs::exists(p.root / "src/main.rs"));
  // Same lookup with nullopt, now for a file, so the report leaves out the word for folder.
  EXPECT_EQ(ad::delete_named_path(p.root, "src/main.rs", std::nullopt, p.runner()).report, "已删除 `src/main.rs`。");
}

TEST(TurnActions, DeleteCallsAndReports) {
  std::vector<std::string> paths = {"a.txt", "old"};
  EXPECT_EQ(arg_list(ad::delete_calls_for(paths)),
            (std::vector<std::string>{R"(delete_path {"path":"a.txt"})", R"(delete_path {"path":"old"})"}));
  // The single-path form spells out contents_only as false, while the calls built from a list
  // above carry only the path.
  EXPECT_EQ(ad::delete_call("tmp").args.dump(), R"({"path":"tmp","contents_only":false})");
  EXPECT_EQ(ad::format_delete_report(paths, 2, 0, true), "已删除 **2** 个文件夹：\n```\na.txt\nold\n```");
  // An empty path list wins over the counts: 3 and 1 are passed in, yet the report says nothing
  // was listed. The last flag only chooses between file and folder wording.
  EXPECT_EQ(ad::format_delete_report({}, 3, 1, true), "上一轮没有列出具体文件夹，所以没有删除任何东西。请指出要删的路径。");
  EXPECT_EQ(ad::pending_delete_report("docs", true, ""), "已删除文件夹 `docs`。");
  // On failure the tool's text goes into the report; on success that argument is not used.
  EXPECT_EQ(ad::pending_delete_report("docs", false, "permission denied"), "删除 `docs` 失败：permission denied");
}

// ---- listing prompts and answers ----

TEST(TurnActions, ListingFollowupPrompt) {
  // A request to sort files gets instructions to act on the listed paths, without the block of
  // answering rules that questions get.
  std::string sort = ad::listing_followup_prompt("把 Level 文件按级别分到文件夹", ".", false);
  EXPECT_NE(sort.find("。按 list_files 里的真实相对路径操作。先 `create_dir`"), std::string::npos);
  EXPECT_EQ(sort.find("规则："), std::string::npos);
  EXPECT_NE(ad::listing_followup_prompt("把 Level 文件按级别分到文件夹", "courses", false)
                .find("在 `courses` 下操作，不要动项目根其它文件。"),
            std::string::npos);

  // A counting question is quoted in full and tied to one folder, so the model does not count
  // paths elsewhere in the project.
  std::string count = ad::listing_followup_prompt("docs 里有几个文件", "docs", false);
  EXPECT_EQ(count.rfind("上面是 list_files 的真实结果。用户本轮整句是：「docs 里有几个文件」。整句就是在问项目里已有的文件", 0), 0u);
  EXPECT_NE(count.find("\n规则：\n- **只统计 `docs`**（list_files 开头 `(N files, M dirs under docs)` 的 N "
                       "就是文件数），不要把项目根下其它路径算进去；\n- 若后续要把文件归入某种语义类型"),
            std::string::npos);
  const std::string last_rule = "语义类型分类时必须先 read_file，不要仅凭列表作答。";
  // The rule about reading files has to be the very end of the prompt, not merely somewhere in it.
  EXPECT_EQ(count.substr(count.size() - last_rule.size()), last_rule);

  // The last argument limits the question to the outer level of the project root. The next check
  // has the same folder without the flag and gets no scope rule at all.
  std::string root = ad::listing_followup_prompt("根目录有几个文件", ".", true);
  EXPECT_NE(root.find("- **只看项目根目录外层**"), std::string::npos);
  EXPECT_EQ(ad::listing_followup_prompt("有几个文件", ".", false).find("只统计"), std::string::npos);

  std::string folders = ad::listing_followup_prompt("有哪些文件夹", ".", false);
  EXPECT_NE(folders.find("- 本轮问的是**文件夹/目录**"), std::string::npos);
  // A question about folders drops the rule on semantic file types, which has no meaning for a
  // folder list.
  EXPECT_EQ(folders.find("- 若后续要把文件归入某种语义类型"), std::string::npos);

  std::string del = ad::listing_followup_prompt("删除文件夹", ".", false);
  EXPECT_NE(del.find("」，但没有给出要删的路径。"), std::string::npos);
  EXPECT_NE(del.find("- 用户要删文件夹但没给出路径"), std::string::npos);

  std::string semantic = ad::listing_followup_prompt("docs 里有几个会议纪要", "docs", false);
  EXPECT_NE(semantic.find("- 用户按**语义类型**筛选/计数"), std::string::npos);

  // The quoted message is cut at 120 characters, not bytes: three Chinese characters plus 117 of
  // the 130 x. Counted in UTF-8 bytes, the three would take 9 and leave room for only 111.
  std::string long_words(130, 'x');
  std::string cut = ad::listing_followup_prompt("写脚本" + long_words, ".", false);
  EXPECT_NE(cut.find("「写脚本" + std::string(117, 'x') + "」。按**整句**"), std::string::npos);
}

TEST(TurnActions, AnswersFromAListing) {
  EXPECT_EQ(ad::format_folder_listing("\n\n"), "当前目录下没有找到文件。");
  // Each non-blank line is trimmed and becomes a bullet, the count header included, since this
  // plain form does not interpret the lines.
  EXPECT_EQ(ad::format_folder_listing("(2 files)\n a.txt \n"), "根据目录扫描，当前项目中的文件/文件夹如下：\n\n- (2 files)\n- a.txt\n");

  // One file, one folder and one unrelated file around the searched word. Only docs/总结.md counts:
  // a/总结/ ends in a slash and is a folder, and the note after two blanks is not part of the path.
  const std::string listing = "(3 files, 1 dirs under .)\ndocs/总结.md  (x)\na/总结/\nb/readme.md\n";
  EXPECT_EQ(ad::answer_name_matches(listing, "项目里有哪些总结文件", false), "项目里共 **1** 个文件名含「总结」：\n```\ndocs/总结.md\n```");
  // A yes-or-no question gets a leading "有。" before the same list.
  EXPECT_EQ(ad::answer_name_matches(listing, "有总结吗", false), "有。项目里共 **1** 个文件名含「总结」：\n```\ndocs/总结.md\n```");
  // With the flag set only files directly in the root count, so docs/总结.md no longer matches.
  EXPECT_EQ(ad::answer_name_matches(listing, "项目里有哪些总结文件", true), "没有。项目根目录下没有文件名含「总结」的文件。");
  // Matching ignores case and the report shows the word in lower case. The repeated ReadMe.txt
  // line counts once, so three lines give 2 files.
  EXPECT_EQ(ad::answer_name_matches("ReadMe.txt\nx/README.md\nReadMe.txt", "有 README 吗", false),
            "有。项目里共 **2** 个文件名含「readme」：\n```\nReadMe.txt\nx/README.md\n```");
  // An empty result means the question names no word to search for, and the caller has to answer
  // another way.
  EXPECT_EQ(ad::answer_name_matches(listing, "有哪些文件", false), "");
  // Entries after the directories line are never files.
  EXPECT_EQ(ad::answer_name_matches("--- files ---\na.md\n--- directories ---\nsummary-notes\n", "有 summary 吗", false),
            "没有。项目里没有文件名含「summary」的文件。");

  EXPECT_EQ(ad::answer_folder_list("src/\ntmp/  (empty)\nmy docs/  (empty)\na.txt\n"),
            "有，共 **3** 个文件夹：\n\n- `src/`\n- `tmp/`（空）\n- `my/`（空）\n");
  EXPECT_EQ(ad::answer_folder_list("a.txt\n"), "当前项目下没有文件夹。");
  // The question decides the form: folder list, name matches, or the plain listing when neither
  // applies, as the next two checks show.
  EXPECT_EQ(ad::local_listing_answer("有哪些文件夹", "src/\na.txt", false), "有，共 **1** 个文件夹：\n\n- `src/`\n");
  EXPECT_EQ(ad::local_listing_answer("文件名包含 readme 的文件", "README.md", false),
            "项目里共 **1** 个文件名含「readme」：\n```\nREADME.md\n```");
  EXPECT_EQ(ad::local_listing_answer("项目里有几个文件", "a.txt", false), "根据目录扫描，当前项目中的文件/文件夹如下：\n\n- a.txt\n");
  EXPECT_EQ(ad::listing_call("docs").args.dump(), R"({"path":"docs","recursive":true})");
}

TEST(TurnActions, SelectionHints) {
  EXPECT_NE(ad::selection_answer_hint(std::nullopt).find("当前**没有选中**任何文件或文件夹"), std::string::npos);
  EXPECT_NE(ad::selection_answer_hint(ad::SelectionView{"docs", true}).find("当前选中目录：`docs`。"), std::string::npos);
  EXPECT_NE(ad::selection_answer_hint(ad::SelectionView{"a.md", false}).find("当前选中文件：`a.md`。"), std::string::npos);
}

// ---- scripts ----

ad::FencedBlock block(std::optional<std::string> lang, std::string code, std::string before = "") {
  // FencedBlock takes the code first and the language second, the reverse of this helper's
  // parameters, which put the tag first for readability in the tests.
  return {std::move(code), std::move(lang), std::move(before)};
}

// Names the blocks as one reply would: used is shared by the whole loop, so a later block can see
// the names already taken, and the index goes along with the formats found in the message. Each
// call starts with an empty set.
std::vector<std::string> paths_for(std::string_view message, const std::vector<ad::FencedBlock>& chosen) {
  std::set<std::string> used;
  auto formats = ad::formats_in_order(message);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    out.push_back(ad::script_path_for(message, chosen[i].language, chosen[i].code, chosen[i].text_before, i, formats, used));
  return out;
}

TEST(TurnActions, ScriptBlocksChosenAndNamed) {
  // Three blocks for a message that asks for two scripts. The sh block fits neither format and is
  // dropped, and the other two take their names from yaml and json.
  const std::vector<ad::FencedBlock> yaml_json_sh = {block("python", "import yaml\nyaml.safe_load(f)"),
                                                     block("sh", "echo hi"), block("python", "import json\njson.load(f)")};
  std::string m = "写两个脚本，分别读写 yaml 和 json";
  auto chosen = ad::select_script_blocks(m, yaml_json_sh);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/yaml_rw.py", "scripts/json_rw.py"}));

  // The message asks for bash, so the Python block is left out. Counting the lines of log.txt
  // gives the name count_log, and the language gives .sh.
  m = "写一个 bash 脚本统计 log.txt 的行数";
  chosen = ad::select_script_blocks(m, std::vector<ad::FencedBlock>{block("bash", "wc -l log.txt"), block("python", "print(1)")});
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/count_log.sh"}));

  m = "写 hello world 脚本";
  // Neither block has a language tag, so .py has to come from the code itself. Both would be
  // hello.py, and the second gets _2.
  chosen = ad::select_script_blocks(m, std::vector<ad::FencedBlock>{block(std::nullopt, "print('hello')"),
                                                                    block(std::nullopt, "print('world')")});
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/hello.py", "scripts/hello_2.py"}));

  m = "写两个 yaml 脚本";
  chosen = ad::select_script_blocks(m, std::vector<ad::FencedBlock>{block("python", "import yaml"), block("python", "import yaml")});
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/yaml_rw.py", "scripts/yaml_rw_2.py"}));

  // A path written in the message beats both the language tag and the naming rules: the rust and
  // js blocks both map to tools/gen.py, without a number added.
  m = "把代码保存到 tools/gen.py";
  chosen = ad::select_script_blocks(m, std::vector<ad::FencedBlock>{block("rust", "fn main() {}"), block("js", "let a = 1")});
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"tools/gen.py", "tools/gen.py"}));

  m = "写个 shell 工具";
  chosen = ad::select_script_blocks(m, std::vector<ad::FencedBlock>{block("zsh", "ls"), block("typescript", "let x = 1")});
  // The second fallback name is numbered although script.py and script.ts would not clash.
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/script.py", "scripts/script_2.ts"}));

  // A file picked in the Files tree is never written over; a path in the constraint block still counts.
  m = "写一个脚本统计 log.txt 有多少行\n\n[Files selection]\n- data/in.csv (file)";
  // Blocks are chosen from the user's own words, but the path is worked out from the full message,
  // selection block included. That is why the path rule itself has to pass over data/in.csv.
  chosen = ad::select_script_blocks(ad::user_words(m), std::vector<ad::FencedBlock>{block("python", "print(1)")});
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"scripts/count_log.py"}));
  // chosen still holds the single Python block from the step above; only the message changes.
  m = "写脚本\n[Files selection]\n- data/in.csv\n[system constraint]\n保存到 out/run.py";
  EXPECT_EQ(paths_for(m, chosen), (std::vector<std::string>{"out/run.py"}));

  EXPECT_TRUE(ad::select_script_blocks("写脚本", {}).empty());
  // Two formats are named but one lower-case word comes back, and it is yaml even though JSON
  // stands first.
  EXPECT_EQ(ad::data_format_word("读 JSON 再写 YAML"), "yaml");
}

TEST(TurnActions, ScriptWriteCallsFromAReply) {
  auto calls = ad::script_write_calls("写一个脚本统计 log.txt 有多少行",
                                      "可以这样：\n```python\nprint(sum(1 for _ in open('log.txt')))\n```\n运行即可。");
  ASSERT_EQ(calls.size(), 1u);
  // The content is the code alone, without fences, the prose around them or the final line break.
  // The raw string needs its own delimiter because the JSON contains a bracket followed by a
  // quote, which would end a plain one.
  EXPECT_EQ(calls[0].args.dump(),
            R"j({"path":"scripts/count_log.py","content":"print(sum(1 for _ in open('log.txt')))"})j");
  EXPECT_TRUE(ad::script_write_calls("写一个脚本", "没有代码").empty());
}

// ---- corrections ----

TEST(TurnActions, RoundCorrections) {
  EXPECT_EQ(ad::repeated_call_label("read_file:{\"path\":\"a\"}"), "nudge: repeated `read_file:{\"path\":\"a\"}`");
  EXPECT_EQ(ad::repeated_call_text("read_file", "abc"),
            "不要重复同一调用。上次 `read_file` 输出：\nabc\n请换参数、换工具，或根据结果用中文给出最终答复。");
  // The flags are ranked: a failed command hides a missed patch, which hides a failed file tool,
  // so a round gets one hint at most.
  EXPECT_EQ(ad::round_failure_hint(true, true, true, true, "x")->rfind("命令未成功。", 0), 0u);
  EXPECT_EQ(ad::round_failure_hint(false, true, true, true, "x")->rfind("apply_patch 未命中。", 0), 0u);
  EXPECT_EQ(ad::round_failure_hint(false, false, true, true, "x")->rfind("上一步文件工具失败", 0), 0u);
  // A sort request gets no hint for a failed file tool, even with the flags that produced one on
  // the line above.
  EXPECT_FALSE(ad::round_failure_hint(false, false, true, true, "把 Level 文件分到文件夹"));
  // The fourth flag silences every hint when false, here with all three failures set.
  EXPECT_FALSE(ad::round_failure_hint(true, true, true, false, "x"));
  EXPECT_FALSE(ad::round_failure_hint(false, false, false, true, "x"));
}

TEST(TurnActions, HiddenViewNudgeAtMostTwice) {
  Project p("views");
  // A display rule in a style sheet overrides the browser's default for the hidden attribute, so
  // this section would stay visible. Page and style sheet are both needed to see it.
  p.write("index.html", "<section class=\"view\" hidden></section><link href=\"app.css\">");
  p.write("app.css", ".view { display: flex; }");
  ad::CorrectionCounters counters;
  // Only the style sheet was edited, yet the finding names index.html, where the hidden element
  // is.
  std::vector<std::string> edited = {"app.css"};
  // With the flag false there is no nudge and no count is used up: two more still follow, and the
  // counter ends at 2.
  EXPECT_FALSE(ad::hidden_view_nudge(p.root, edited, false, counters));
  auto first = ad::hidden_view_nudge(p.root, edited, true, counters);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("页签切换后其它视图仍留在页面上：index.html：.view。请把 display"), std::string::npos);
  EXPECT_TRUE(ad::hidden_view_nudge(p.root, edited, true, counters));
  EXPECT_FALSE(ad::hidden_view_nudge(p.root, edited, true, counters));
  EXPECT_EQ(counters.view_nudges, 2);
}

TEST(TurnActions, WrongInventoryTopic) {
  // A counting question answered with a remark about sub-folders only.
  EXPECT_TRUE(ad::reply_on_wrong_topic("项目里有几个文件", "这里没有子目录。"));
  // Same remark about sub-folders, but it also gives a file count, which answers the question.
  EXPECT_FALSE(ad::reply_on_wrong_topic("项目里有几个文件", "没有子目录，共 3 个文件。"));
  EXPECT_FALSE(ad::reply_on_wrong_topic("项目里有哪些文件", "这里没有子目录。"));
  // A folder question answered with folders in backticks is on topic; with documents it is not.
  EXPECT_FALSE(ad::reply_on_wrong_topic("有哪些文件夹", "有：\n- `docs/`\n- `tmp/  (empty)`"));
  EXPECT_TRUE(ad::reply_on_wrong_topic("有哪些文件夹", "有 a.docx 和 b.md"));
  EXPECT_TRUE(ad::reply_on_wrong_topic("有哪些文件夹", "接口文档有 2 份"));
  // Saying that there are no folders is a valid answer, although nothing is listed.
  EXPECT_FALSE(ad::reply_on_wrong_topic("有哪些文件夹", "没有文件夹。"));
  // A selection question answered with a list.
  EXPECT_TRUE(ad::reply_on_wrong_topic("我选中的是哪个文件夹？", "- docs\n- src"));
  EXPECT_TRUE(ad::reply_on_wrong_topic("我选中的是哪个文件夹？", "共 2 个文件夹"));
  EXPECT_FALSE(ad::reply_on_wrong_topic("我选中的是哪个文件夹？", "选中了 `docs`"));
  // A sort request belongs to none of the question kinds above, so a plain list in the reply is
  // not held against it.
  EXPECT_FALSE(ad::reply_on_wrong_topic("把 Level 文件按级别分到文件夹", "- a\n- b"));
}

// Runs check_reply on one user message and one model reply. Tests call run() repeatedly on the
// same object to play successive rounds, changing trace, last or the flags in between.
struct Checker {
  std::vector<ad::TraceLineView> trace;
  // Kept from one run() to the next; this is what lets a nudge fire once or twice and then give
  // way. A new Checker starts from zero.
  ad::CorrectionCounters counters;
  ad::ReplyCheckInput in;
  std::string message, content, text, last;
  Checker(std::string m, std::string reply, bool rounds_left = true) : message(std::move(m)), content(std::move(reply)) {
    text = std::string(ad::turn_trim(content));
    in.rounds_left = rounds_left;
  }
  // Text fields and trace are filled in again on each run, so changes made between runs take
  // effect, while flags set directly on in stay. The runner and cancel check are empty by default,
  // since most decisions only describe calls and do not execute them.
  ad::ReplyDecision run(const ad::AutoCallRunner& runner = {}, const ad::CancelCheck& cancel = {}) {
    in.message = message;
    in.reply_content = content;
    in.reply_text = text;
    in.last_output = last;
    in.trace = trace;
    return ad::check_reply(in, counters, runner, cancel);
  }
};

TEST(TurnActions, ChecksAfterAReply) {
  {  // A files question answered without a listing: the turn lists the scope itself.
    Checker c("项目里有几个文件", "大概 3 个");
    auto d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::run_listing);
    ASSERT_EQ(d.calls.size(), 1u);
    // The calls are returned for the caller to run; the check itself has no runner here.
    EXPECT_EQ(d.calls[0].args.dump(), R"({"path":".","recursive":true})");
    // After a change of files no listing is forced.
    c.in.trace_has_file_change = true;
    EXPECT_EQ(c.run().step, ad::ReplyStep::end);
  }
  {  // Asking back after a listing: a hint while rounds are left, else the local answer.
    Checker c("项目里有几个文件", "你想做什么？");
    c.trace.push_back({"auto: list_files  .", std::nullopt, true});
    c.last = "a.txt\nb.txt";
    auto d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::hint);
    EXPECT_TRUE(d.append_reply);
    EXPECT_EQ(d.text.rfind("不要反问。上面是 list_files 的真实结果。", 0), 0u);
    // With the hint given and no rounds left, the model's own text is kept as the end of the turn.
    c.in.rounds_left = false;
    d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::end);
    EXPECT_EQ(d.text, "你想做什么？");
  }
  {  // The write nudge fires once, also without rounds left; then the closing rule.
    Checker c("写一个脚本统计 log.txt 有多少行", "好的，我这就写。", false);
    auto d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::nudge);
    EXPECT_EQ(d.label, ad::kNudgeWriteFile);
    d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::end);
    EXPECT_EQ(d.text, "好的，我这就写。");
  }
  {  // Code blocks instead of a write: the turn saves them.
    Checker c("写一个脚本统计 log.txt 有多少行", "```python\nprint(1)\n```");
    auto d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::save_scripts);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].args["path"], "scripts/count_log.py");
    // Once the trace shows the write, the same code blocks in the reply are not saved again.
    c.trace.push_back({"write_file  scripts/count_log.py", std::nullopt, true});
    EXPECT_NE(c.run().step, ad::ReplyStep::save_scripts);
  }
  {  // A failing check: two hints, then the summary.
    Checker c("修一下 main.py", "");
    // A trace line carries its label, its output if any, and whether it succeeded. This one
    // failed, and its output is the error text.
    c.trace.push_back({"verify: run_command  python3 -m py_compile main.py  ✗", std::string_view("SyntaxError"), false});
    c.in.last_verify_failed = true;
    EXPECT_EQ(c.run().step, ad::ReplyStep::hint);
    EXPECT_EQ(c.run().step, ad::ReplyStep::hint);
    auto d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::end_summary);
    // The turn ends because both hints are spent, not because the rounds ran out, so limit_reached
    // stays false.
    EXPECT_FALSE(d.limit_reached);
  }
  {  // Problems in logs: a search without a finding is pushed twice, then the note.
    // ("什么" makes it a classification question too; reading a file answers that check.)
    Checker c("日志里有什么问题", "日志共 120 行。");
    c.in.trace_has_search = true;
    c.in.trace_has_read_file = true;
    EXPECT_NE(c.run().text.find("已经搜过日志"), std::string::npos);
    EXPECT_EQ(c.run().step, ad::ReplyStep::hint);
    auto d = c.run();
    // The reply is kept and the note goes below it after a blank line, so the user still sees what
    // the model wrote.
    EXPECT_EQ(d.text, "日志共 120 行。\n\n（日志已搜索，但回复里还没有写出发现了什么问题。回复「继续」可补上。）");
    // A reply that opens with a plan but also states a finding passes at the first run and is left
    // unchanged.
    Checker ok("日志里有什么问题", "**我准备：**\n1. grep\n发现 3 处 ERROR。");
    ok.in.trace_has_search = true;
    ok.in.trace_has_read_file = true;
    EXPECT_EQ(ok.run().text, "**我准备：**\n1. grep\n发现 3 处 ERROR。");
  }
  {  // A deletion only claimed.
    Checker c("帮我删除那个旧文件", "已删除。");
    auto d = c.run();
    EXPECT_EQ(d.label, ad::kNudgeDeleteClaimed);
    d = c.run();
    EXPECT_EQ(d.step, ad::ReplyStep::end);
    // The false claim is replaced, not added to: after one nudge without a deletion the user reads
    // that nothing was deleted.
    EXPECT_EQ(d.text, "没有执行删除，文件还在。请指出要删的路径。");
    // Here the message names a path, so the turn takes over the deletion at once instead of
    // nudging. The trailing slash is removed, and docs/old/ becomes docs/old.
    Checker named("删掉 `docs/old/`", "已删除。");
    d = named.run();
    EXPECT_EQ(d.step, ad::ReplyStep::delete_target);
    EXPECT_EQ(d.target, "docs/old");
    // Once a real deletion is on record, the same reply is true and ends the turn.
    named.in.trace_has_real_delete = true;
    EXPECT_EQ(named.run().step, ad::ReplyStep::end);
  }
  {  // Mail questions are sent to the tool servers once.
    Checker c("查一下今天的 outlook 邮件", "没有权限。");
    auto d = c.run();
    EXPECT_EQ(d.label, ad::kNudgeMailbox);
    EXPECT_EQ(d.text, ad::mailbox_nudge_text());
    EXPECT_EQ(c.run().step, ad::ReplyStep::end);
  }
  {  // Reading before answering about documents.
    Checker c("这份纪要里谁参加了？", "纪要.docx 大小 12 KB");
    EXPECT_EQ(c.run().label, ad::kNudgeDocContent);
    c.in.rounds_left = false;
    EXPECT_EQ(c.run().step, ad::ReplyStep::end);
  }
  {  // The closing rule.
    Checker empty("你好", "  ");
    // A reply of blanks is trimmed to nothing and, with no tool calls made, gives a fixed
    // placeholder.
    EXPECT_EQ(empty.run().text, "（模型未返回内容）");
    empty.trace.push_back({"read_file  a.md", std::nullopt, true});
    empty.in.rounds_left = false;
    auto d = empty.run();
    EXPECT_EQ(d.step, ad::ReplyStep::end_summary);
    // Here the rounds did run out after some tool work, so the summary is marked as cut off by the
    // limit.
    EXPECT_TRUE(d.limit_reached);
  }
}

TEST(TurnActions, UnfinishedSortIsFinishedByTheTurn) {
  Project p("reorg");
  p.ctx.allow.filesystem = true;
  p.write("Level 1 Unit 1.pdf");
  p.write("Level 1 Unit 2.pdf");
  Checker c("把文件按级别分到文件夹", "已经整理好了。");
  c.trace.push_back({"list_files  .", std::nullopt, true});
  // Sorting is checked against the files on disk, so this check needs the real folder, which the
  // tests above leave unset.
  c.in.project_folder = p.root;
  // Unlike the decisions that only return calls, this one moves the files inside check_reply
  // through the runner. When the nudge comes back, the work is done and the model only has to
  // report it.
  auto d = c.run(p.runner(), p.cancelled());
  EXPECT_EQ(d.step, ad::ReplyStep::nudge);
  EXPECT_EQ(d.label, ad::kNudgeReorgFinished);
  EXPECT_EQ(d.text, "剩余应按级别归类的文件已自动移完。请向用户汇报完成，不要再调用 move_path。");
  EXPECT_TRUE(fs::exists(p.root / "Level 1" / "Level 1 Unit 2.pdf"));
  // Nothing waiting any more: the checks go on to the closing rule.
  EXPECT_EQ(c.run(p.runner(), p.cancelled()).step, ad::ReplyStep::end);

  // With the switch off the files stay and the model is told which remain.
  Project q("reorg_off");
  q.write("Level 1 Unit 1.pdf");
  Checker off("把文件按级别分到文件夹", "好了。");
  off.trace.push_back({"list_files  .", std::nullopt, true});
  off.in.project_folder = q.root;
  d = off.run(q.runner(), q.cancelled());
  // The runner was passed but each move was refused, so the one file is still outside and the text
  // is the leftover nudge instead of the finished message.
  EXPECT_EQ(d.text.rfind("`.` 外层还剩 **1** 个应按级别归类的文件（例如 `Level 1 Unit 1.pdf`）", 0), 0u);
}

}  // namespace turn_actions_test_j
