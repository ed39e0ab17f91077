// Keyword tests of the agent turn on Chinese and English messages, and the turn's text and path
// routines: user words, paths in messages and replies, fenced blocks, natural name order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/turn_intents.hpp"
#include "agent_desk/turn_text.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace turn_intents_test_j {

using Test = bool (*)(std::string_view);

struct Case {
  const char* test_name;
  Test test;
  std::string message;
  bool expected;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kSelectionOnly = "\n\n[Files selection]\n- docs/a.txt (file)\n- 写脚本 删除 文件";

bool mentions_files_of_words(std::string_view m) { return ad::mentions_files(ad::turn_lower(ad::user_words(m))); }

TEST(TurnIntents, KeywordTestsOnMessages) {
  const std::vector<Case> cases = {
      // Only a selection block: the block never reaches the tests.
      {"mentions_files", mentions_files_of_words, kSelectionOnly, false},
      {"asks_to_delete", ad::asks_to_delete, kSelectionOnly, false},
      {"wants_to_write_file", ad::wants_to_write_file, kSelectionOnly, false},
      {"asks_what_is_wrong", ad::asks_what_is_wrong, kSelectionOnly + " 报错", false},
      {"asks_about_mailbox", ad::asks_about_mailbox, kSelectionOnly + " outlook", false},
      {"wants_sort_into_folders", ad::wants_sort_into_folders, kSelectionOnly + " 整理到文件夹", false},
      {"is_short_non_ui_request", ad::is_short_non_ui_request, kSelectionOnly + " index.html", true},
      {"mentions_files", mentions_files_of_words, "删掉这个文件夹" + kSelectionOnly, false},
      {"mentions_files", ad::mentions_files, "folder files", false},
      {"mentions_files", ad::mentions_files, "把文件夹里的文件列出来", true},
      {"mentions_files", ad::mentions_files, "文件夹", false},
      {"mentions_files", ad::mentions_files, "profile 文件", true},
      // Lower-casing is full Unicode, but full-width letters are not folded to ASCII.
      {"asks_to_delete", ad::asks_to_delete, "DELETE THESE files", true},
      {"asks_to_delete", ad::asks_to_delete, "ＤＥＬＥＴＥ ＴＨＥＳＥ", false},
      {"asks_to_delete", ad::asks_to_delete, "去掉这个函数里的 unwrap", true},
      // Sorting into folders: "Folder" with a capital letter is no folder word.
      {"wants_sort_into_folders", ad::wants_sort_into_folders, "把这些文件按级别分到 Folder 里", false},
      {"wants_sort_into_folders", ad::wants_sort_into_folders, "把这些文件按级别分到文件夹里", true},
      {"wants_sort_into_folders", ad::wants_sort_into_folders, "把这些文件按级别分到文件夹里，再删除旧的", false},
      {"wants_sort_into_folders", ad::wants_sort_into_folders, "把界面文件整理到文件夹", false},
      // Lengths count characters, not bytes.
      {"is_short_non_ui_request", ad::is_short_non_ui_request, repeat("文", 80), true},
      {"is_short_non_ui_request", ad::is_short_non_ui_request, repeat("文", 81), false},
      {"is_short_non_ui_request", ad::is_short_non_ui_request, "改一下 Index.HTML", false},
      // Writing files and the create-folder exception.
      {"wants_to_write_file", ad::wants_to_write_file, "新建一个文件夹 docs", false},
      {"wants_to_write_file", ad::wants_to_write_file, "新建一个文件夹 scripts", false},
      {"wants_to_write_file", ad::wants_to_write_file, "新建一个脚本文件夹", false},
      {"wants_to_write_file", ad::wants_to_write_file, "创建一个脚本文件夹", true},
      {"wants_to_write_file", ad::wants_to_write_file, "Write a script that counts lines", true},
      {"wants_to_write_file", ad::wants_to_write_file, "把结果写进一个文件", true},
      {"asks_what_items", ad::asks_what_items, "readme 是什么", false},
      {"asks_what_items", ad::asks_what_items, "有哪些文档，分别是什么", true},
      {"asks_what_items", ad::asks_what_items, "里面有什么", true},
      {"asks_about_mailbox", ad::asks_about_mailbox, "查一下 outlook 邮件", true},
      {"asks_about_mailbox", ad::asks_about_mailbox, "查一下 outlook 邮件 a.eml", false},
      {"asks_about_mailbox", ad::asks_about_mailbox, "Any new Email today?", true},
      {"asks_what_is_wrong", ad::asks_what_is_wrong, "日志里有什么问题", true},
      {"asks_what_is_wrong", ad::asks_what_is_wrong, "What's wrong with app.log", true},
      {"asks_what_is_wrong", ad::asks_what_is_wrong, "日志有多少行", false},
      {"wants_script_result", ad::wants_script_result, "写一个脚本算 log.txt 有多少行", true},
      {"wants_script_result", ad::wants_script_result, "写一个脚本", false},
      {"mentions_project_root", ad::mentions_project_root, "只看根目录", true},
      {"mentions_project_root", ad::mentions_project_root, "只看 docs", false},
      {"mentions_whole_project", ad::mentions_whole_project, "搜一下整个项目", true},
      {"mentions_whole_project", ad::mentions_whole_project, "Search the Whole Project", true},
      {"refers_to_selection", ad::refers_to_selection, "把它删掉", true},
      {"refers_to_selection", ad::refers_to_selection, "Open The Selected file", true},
      {"refers_to_selection", ad::refers_to_selection, "打开 a.txt", false},
      {"asks_about_project_files", ad::asks_about_project_files, "项目里有几个文件", true},
      {"asks_about_project_files", ad::asks_about_project_files, "帮我写一个脚本统计项目里有几个文件", false},
      {"asks_about_project_files", ad::asks_about_project_files, "删除这个文件夹", true},
      {"asks_about_project_files", ad::asks_about_project_files, "我选中的是哪个文件？", false},
      {"asks_about_project_files", ad::asks_about_project_files, "How many files are in docs", true},
      {"asks_about_project_files", ad::asks_about_project_files, "今天天气怎么样", false},
      // Counting, document content, deletion claims.
      {"asks_counting_question", ad::asks_counting_question, "docs 里有几个会议纪要？", true},
      {"asks_counting_question", ad::asks_counting_question, "Which ones are contracts", true},
      {"asks_counting_question", ad::asks_counting_question, "打开 a.md", false},
      {"asks_semantic_type_filter", ad::asks_semantic_type_filter, "docs 里有几个会议纪要？", true},
      {"asks_semantic_type_filter", ad::asks_semantic_type_filter, "docs 里有几个 .md？", false},
      {"asks_semantic_type_filter", ad::asks_semantic_type_filter, "有哪些文件夹", false},
      {"asks_about_document_content", ad::asks_about_document_content, "这份纪要里谁参加了？", true},
      {"asks_about_document_content", ad::asks_about_document_content, "a.docx 有多大？", false},
      {"asks_about_document_content", ad::asks_about_document_content, "两份文档分别讲了什么", true},
      {"asks_about_document_content", ad::asks_about_document_content, "有哪些接口", true},
      {"wants_sort_or_refers_to_listed", ad::wants_sort_or_refers_to_listed, "删掉这些", true},
      {"wants_sort_or_refers_to_listed", ad::wants_sort_or_refers_to_listed, "看看这些", false},
      {"reply_claims_deletion", ad::reply_claims_deletion, "The file has been deleted.", true},
      {"reply_claims_deletion", ad::reply_claims_deletion, "删除失败", false},
      {"reply_claims_deletion", ad::reply_claims_deletion, "undeleted", false},
      {"reply_claims_deletion", ad::reply_claims_deletion, "Deleted file a.txt", true},
      // Files, folders and selection.
      {"asks_to_list_files", ad::asks_to_list_files, "项目里有哪些文件？", true},
      {"asks_to_list_files", ad::asks_to_list_files, "列出目录", false},
      {"asks_to_list_files", ad::asks_to_list_files, "what files", true},
      {"asks_to_list_files", ad::asks_to_list_files, "how many files are there", false},
      {"asks_to_list_files", ad::asks_to_list_files, "list all files", true},
      {"asks_to_list_files", ad::asks_to_list_files, "", false},
      {"asks_about_selection", ad::asks_about_selection, "我选中的是哪个文件？", true},
      {"asks_about_selection", ad::asks_about_selection, "把选中的文件删除", false},
      {"asks_about_selection", ad::asks_about_selection, "选中了吗", false},
      {"asks_about_selection", ad::asks_about_selection, "现在有选中文件夹吗", true},
      {"refers_to_listed_items", ad::refers_to_listed_items, "删掉这些", true},
      {"refers_to_listed_items", ad::refers_to_listed_items, "删掉。", true},
      {"refers_to_listed_items", ad::refers_to_listed_items, " 删除 ！", true},
      {"refers_to_listed_items", ad::refers_to_listed_items, "Delete", false},
      {"refers_to_listed_items", ad::refers_to_listed_items, "delete them", true},
      {"refers_to_listed_items", ad::refers_to_listed_items, "删掉 `a.txt` 这些", false},
      {"refers_to_listed_items", ad::refers_to_listed_items, "删掉 a.txt", false},
      {"refers_to_listed_items", ad::refers_to_listed_items, "把刚才那些网页删掉", false},
      {"asks_to_delete_folder", ad::asks_to_delete_folder, "删除这个文件夹", true},
      {"asks_to_delete_folder", ad::asks_to_delete_folder, "删除这个文件夹里的文件", false},
      {"asks_to_delete_folder", ad::asks_to_delete_folder, "删除 `docs` 文件夹", false},
      {"asks_to_delete_folder", ad::asks_to_delete_folder, "删除这些文件夹", false},
      {"asks_to_list_folders", ad::asks_to_list_folders, "有哪些文件夹", true},
      {"asks_to_list_folders", ad::asks_to_list_folders, "列出目录", true},
      {"asks_to_list_folders", ad::asks_to_list_folders, "我选中的是哪个文件夹？", false},
      {"asks_to_list_folders", ad::asks_to_list_folders, "有几个文件", false},
      {"asks_if_summary_exists", ad::asks_if_summary_exists, "有没有总结文档？", true},
      {"asks_if_summary_exists", ad::asks_if_summary_exists, "有没有会议文档？", false},
      {"asks_if_summary_exists", ad::asks_if_summary_exists, "会议文档里有没有 summary", true},
      {"asks_if_summary_exists", ad::asks_if_summary_exists, "有 README 吗", true},
      {"asks_if_summary_exists", ad::asks_if_summary_exists, "写一个总结文件，有没有模板", false},
      {"asks_which_apis", ad::asks_which_apis, "有哪些api", true},
      {"asks_which_apis", ad::asks_which_apis, "有哪些api文档", false},
      {"asks_which_apis", ad::asks_which_apis, "Which API does billing offer", true},
      {"asks_name_contains", ad::asks_name_contains, "文件名包含 test 的文件", true},
      {"asks_name_contains", ad::asks_name_contains, "名字里有 test 的文件", false},
      {"asks_name_contains", ad::asks_name_contains, "文件名带\"v2\"的", true},
      {"asks_file_size_or_date", ad::asks_file_size_or_date, "这个文件多大", true},
      {"asks_file_size_or_date", ad::asks_file_size_or_date, "会议时间和议程", false},
      {"mentions_file_kinds", ad::mentions_file_kinds, "统计 .PY 文件", true},
      {"mentions_file_kinds", ad::mentions_file_kinds, "看看会议纪要", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.message), c.expected) << c.test_name << " on «" << c.message << "»";
}

TEST(TurnIntents, UserWordsCutAppendedBlocks) {
  EXPECT_EQ(ad::user_words("  列出文件 \n\n[Files selection]\n- a\n[system constraint]\nx"), "列出文件");
  EXPECT_EQ(ad::user_words("删掉\n[system constraint]\n只读\n[Files selection]\nb"), "删掉");
  EXPECT_EQ(ad::user_words("\u3000你好\u3000"), "你好");
  EXPECT_EQ(ad::user_words("[Files selection]\nx"), "");
}

TEST(TurnIntents, FormatsInOrderOfFirstMention) {
  EXPECT_EQ(ad::formats_in_order("json 转 yaml"), (std::vector<std::string>{"json", "yaml"}));
  EXPECT_EQ(ad::formats_in_order("YAML"), (std::vector<std::string>{"yaml"}));
  EXPECT_EQ(ad::formats_in_order("yaml 和 json 以及 yaml"), (std::vector<std::string>{"yaml", "json"}));
  EXPECT_TRUE(ad::formats_in_order("toml").empty());
}

TEST(TurnIntents, DeleteTargetNeverLeavesTheProject) {
  struct Row {
    const char* message;
    std::optional<std::string> target;
  };
  const std::vector<Row> rows = {
      {"删掉 `docs/old/`", "docs/old"},
      {"请删除 `build\\tmp`", "build/tmp"},
      {"删掉 `../x`", std::nullopt},
      {"删掉 `a/../../x`", std::nullopt},
      {"删除 `.`", std::nullopt},
      {"删除 `/`", std::nullopt},
      {"删掉 `/etc/`", std::nullopt},
      {"删掉 `~/notes`", std::nullopt},
      {"删掉 ``", std::nullopt},
      {"看看 `docs/`", std::nullopt},
      {"删掉这个文件夹", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ad::delete_target_in_message(r.message), r.target) << r.message;
}

TEST(TurnIntents, BareDeleteRequestLeavesLongerRequestsToTheModel) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"删掉它吧", true},
      {"删除选中的", true},
      {"删掉这个文件夹", true},
      {"把这个删了！", true},
      {"delete the files", true},
      {"去掉这个函数里的 unwrap", false},
      {"删掉这个文件里第三行的注释", false},
      {"打开它", false},
      {"删掉它吧\n\n[Files selection]\n- src/main.rs (file)", true},
  };
  for (const auto& [m, want] : rows) EXPECT_EQ(ad::is_bare_delete_request(m), want) << m;
}

TEST(TurnIntents, ReadFirstNudgeFollowsTheQuestion) {
  EXPECT_NE(ad::read_first_nudge_text("billing 有哪些接口").find("**接口**"), std::string::npos);
  EXPECT_NE(ad::read_first_nudge_text("这份纪要里谁参加了").find("**正文内容**"), std::string::npos);
  EXPECT_NE(ad::read_first_nudge_text("docs 里有几个合同").find("按语义类型筛选"), std::string::npos);
}

// ---- text and path routines ----

struct TempProject {
  fs::path root;
  explicit TempProject(const std::string& name) {
    root = fs::temp_directory_path() / ("wd_turn_text_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempProject() { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

TEST(TurnText, ProjectPathExistsRefusesParentParts) {
  TempProject p("exists");
  p.write("a/b/c", "x");
  p.write("b", "y");
  fs::create_directories(p.root / "a" / "sub");
  EXPECT_TRUE(ad::project_path_exists(p.root / "a" / "sub", ""));
  EXPECT_TRUE(ad::project_path_exists(p.root, "./a//b/c"));
  EXPECT_TRUE(ad::project_path_exists(p.root, ".\\a\\\\b\\c"));
  EXPECT_TRUE(ad::project_path_exists(p.root, "a/b"));
  EXPECT_FALSE(ad::project_path_exists(p.root, "a/x"));
  // The targets exist, but ".." is never followed.
  EXPECT_FALSE(ad::project_path_exists(p.root / "a", "../b"));
  EXPECT_FALSE(ad::project_path_exists(p.root, "a/../b"));
}

TEST(TurnText, ReadSmallTextFileBounds) {
  TempProject p("small");
  p.write("ok.txt", std::string(524288, 'a'));
  p.write("big.txt", std::string(524289, 'a'));
  p.write("bad.txt", "ab\xff\xfe");
  p.write("utf8.txt", "页面");
  fs::create_directories(p.root / "dir");
  EXPECT_EQ(ad::read_small_text_file(p.root / "ok.txt")->size(), 524288u);
  EXPECT_EQ(ad::read_small_text_file(p.root / "utf8.txt"), "页面");
  EXPECT_FALSE(ad::read_small_text_file(p.root / "big.txt"));
  EXPECT_FALSE(ad::read_small_text_file(p.root / "bad.txt"));
  EXPECT_FALSE(ad::read_small_text_file(p.root / "dir"));
  EXPECT_FALSE(ad::read_small_text_file(p.root / "missing.txt"));
}

TEST(TurnText, FolderArgumentsAndBacktickedPaths) {
  const std::vector<std::pair<std::string, std::string>> folders = {
      {" /docs/guides/ ", "docs/guides"}, {"\\docs\\guides\\", "docs/guides"}, {"/", "."}, {"", "."},
      {".", "."}, {"./", "."}, {"/\\//", "."}, {"a\\b", "a/b"}};
  for (const auto& [in, out] : folders) EXPECT_EQ(ad::normalize_folder_arg(in), out) << in;

  EXPECT_EQ(ad::first_backticked_path("删掉 ` docs/old/ ` 和 `x`"), "docs/old");
  EXPECT_EQ(ad::first_backticked_path("`/`"), ".");
  EXPECT_FALSE(ad::first_backticked_path("no ticks"));
  EXPECT_FALSE(ad::first_backticked_path("one ` only"));
  EXPECT_FALSE(ad::first_backticked_path("`  `"));
  EXPECT_FALSE(ad::first_backticked_path("`a\nb`"));
}

TEST(TurnText, PrefaceJoinAndPlanMarker) {
  EXPECT_EQ(ad::merge_preface("", "  done "), "done");
  EXPECT_EQ(ad::merge_preface(" plan ", ""), "plan");
  EXPECT_EQ(ad::merge_preface("plan", "plan and more"), "plan and more");
  EXPECT_EQ(ad::merge_preface("plan", "result"), "plan\n\nresult");
  EXPECT_EQ(ad::merge_preface("plan", "**你想做的：** x"), "**你想做的：** x");

  EXPECT_EQ(ad::from_plan_marker("abc"), "abc");
  EXPECT_EQ(ad::from_plan_marker("x 我准备：a **我准备：** b"), "**我准备：** b");
  EXPECT_EQ(ad::from_plan_marker("x **我准备** y"), "**我准备** y");
  EXPECT_EQ(ad::mailbox_nudge_text().size(), 447u);
}

TEST(TurnText, NaturalOrderAndLines) {
  std::vector<std::string> names = {"Level 10 Unit 1.pdf", "Level 2 Unit 1.pdf", "level 1 unit 3.pdf"};
  ad::sort_names_ci(names);
  EXPECT_EQ(names, (std::vector<std::string>{"level 1 unit 3.pdf", "Level 2 Unit 1.pdf", "Level 10 Unit 1.pdf"}));
  names = {"file01", "file1", "b.txt", "A.txt", "a.txt", "007", "7"};
  ad::sort_names_ci(names);
  EXPECT_EQ(names, (std::vector<std::string>{"7", "007", "A.txt", "a.txt", "b.txt", "file1", "file01"}));
  // Beyond 20 names the order is the same and stays stable.
  std::vector<std::string> many;
  for (int i = 30; i > 0; --i) many.push_back("n" + std::to_string(i));
  many.push_back("N5");
  ad::sort_names_ci(many);
  EXPECT_EQ(many[0], "n1");
  EXPECT_EQ(many[4], "n5");
  EXPECT_EQ(many[5], "N5");
  EXPECT_EQ(many.back(), "n30");

  std::vector<std::string> d = {"a", "a", "b", "a"};
  ad::dedup_adjacent(d);
  EXPECT_EQ(d, (std::vector<std::string>{"a", "b", "a"}));
  auto lines = ad::collect_matches("a\r\n\n  b  \n");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> items = {"列出相关目录", "读取"};
  EXPECT_EQ(ad::numbered_lines(items, 2), (std::vector<std::string>{"3. 列出相关目录", "4. 读取"}));
}

TEST(TurnText, FencedBlocks) {
  auto blocks = ad::extract_fenced_blocks("intro\n```Python\nprint(1)\n```\ntail```x");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].code, "print(1)");
  EXPECT_EQ(blocks[0].language, "python");
  EXPECT_EQ(blocks[0].text_before, "intro");

  blocks = ad::extract_fenced_blocks("```\n\n  \n```\nmid\n```\na = 1  \n\n```");
  ASSERT_EQ(blocks.size(), 1u);  // the blank block gives nothing and the scan goes on
  EXPECT_EQ(blocks[0].code, "a = 1");
  EXPECT_FALSE(blocks[0].language);
  EXPECT_EQ(blocks[0].text_before, "mid");
  EXPECT_TRUE(ad::extract_fenced_blocks("```py\nunclosed").empty());
}

TEST(TurnText, CodeOrProse) {
  using L = std::optional<std::string>;
  struct Row {
    L language;
    const char* code;
    bool code_like;
  };
  const std::vector<Row> rows = {
      {"json", "[1,2]", true},        {"json", "name: x", false},  {std::nullopt, "姓名：张三\n年龄：3", false},
      {std::nullopt, "x = 1", true},  {std::nullopt, "see x://y/z", false}, {"md", "import os", false},
      {"yaml", "a: 1\nb: 2", false},  {"yaml", "- a\n- b", true},  {std::nullopt, "#!/bin/sh\necho", true},
      {"rust", "hello world", false},     {std::nullopt, "IMPORT os", true}, {std::nullopt, "  ", false},
      {std::nullopt, "std::vector", false},
  };
  for (const auto& r : rows) EXPECT_EQ(ad::looks_like_code(r.language, r.code), r.code_like) << r.code;
  EXPECT_FALSE(ad::all_lines_key_value("a::b"));
  EXPECT_FALSE(ad::all_lines_key_value(""));
  EXPECT_TRUE(ad::all_lines_key_value("a: 1\n\n b：2"));

  EXPECT_EQ(ad::script_data_format("import json\nimport yaml"), "yaml");
  EXPECT_EQ(ad::script_data_format("data = JSON.load(f)"), "json");
  EXPECT_FALSE(ad::script_data_format("print(1)"));
  EXPECT_TRUE(ad::file_name_contains("docs\\Summary.md", "summary"));
  EXPECT_TRUE(ad::file_name_contains("docs/ÜBER.md", "über"));
  EXPECT_FALSE(ad::file_name_contains("summary/x.md", "summary"));
  EXPECT_TRUE(ad::file_name_contains("docs/", ""));
  EXPECT_FALSE(ad::file_name_contains("docs/", "d"));
}

TEST(TurnText, PathFromListLine) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"- `docs/a.docx`（会议纪要）", "docs/a.docx"},
      {"3. scripts\\run.py", "scripts/run.py"},
      {"- `scripts/`", std::nullopt},
      {"- ../x.txt", std::nullopt},
      {"**结论**", std::nullopt},
      {"README", std::nullopt},
      {"C:\\a\\b.txt", std::nullopt},
      {"1.5 MB", "1.5 MB"},
      {"12a. x.md", "12a. x.md"},
      {"* `a.txt` and `b.txt`", "a.txt"},
      {"(empty)", std::nullopt},
      {"**你想做的：** 删除 a.txt", std::nullopt},
      {"- /etc/passwd", std::nullopt},
      {"- ~/notes.txt", std::nullopt},
      {"- http://x.y/z", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(ad::path_from_list_line(line), want) << line;
}

std::vector<ad::MessageView> history(std::initializer_list<std::pair<wd::agent_desk::MessageRole, std::string_view>> m) {
  std::vector<ad::MessageView> out;
  for (auto& [r, c] : m) out.push_back({r, c});
  return out;
}

TEST(TurnText, PathsFromLastReply) {
  using R = wd::agent_desk::MessageRole;
  auto h = history({{R::assistant, "```\nold.txt\n```"},
                    {R::user, "列出"},
                    {R::assistant, "有这些：\n```\n- b/z.txt\n- a.txt\n- a.txt\n```\n另外还有 `b.txt`"},
                    {R::user, "删掉这些"}});
  auto r = ad::paths_from_last_reply(h);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"a.txt", "b/z.txt"}));
  EXPECT_FALSE(r.from_folders);

  h = history({{R::assistant, "1. `x.md`\n2. `y.md`"}});
  EXPECT_EQ(ad::paths_from_last_reply(h).paths, (std::vector<std::string>{"x.md", "y.md"}));

  h = history({{R::assistant, "可以删除 `old/`、`tmp\\` 和 `../up/`"}});
  r = ad::paths_from_last_reply(h);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"old", "tmp"}));
  EXPECT_TRUE(r.from_folders);

  EXPECT_TRUE(ad::paths_from_last_reply(history({{R::user, "- a.txt"}})).paths.empty());
  EXPECT_EQ(ad::backticked_folder_paths("`b/` `a/` `b//` `/abs/` `C:\\x\\`"), (std::vector<std::string>{"a", "b"}));
}

TEST(TurnText, GoalPathFromContext) {
  using R = wd::agent_desk::MessageRole;
  auto h = history({{R::assistant, "写好了 `data/in.csv` 和 `scripts/count.py`"}, {R::user, "ok"}});
  auto flipped = history({{R::assistant, "写好了 `scripts/count.py` 和 `data/in.csv`"}});
  EXPECT_EQ(ad::goal_path_from_context("运行它", h, std::nullopt), "scripts/count.py");
  EXPECT_EQ(ad::goal_path_from_context("打开它", h, std::nullopt), "scripts/count.py");
  EXPECT_EQ(ad::goal_path_from_context("运行它", flipped, std::nullopt), "scripts/count.py");
  EXPECT_EQ(ad::goal_path_from_context("打开它", flipped, std::nullopt), "data/in.csv");

  ad::SelectionView file{"src/main.rs", false}, dir{"src", true};
  EXPECT_EQ(ad::goal_path_from_context("运行它", h, file), "src/main.rs");
  EXPECT_EQ(ad::goal_path_from_context("打开它", h, dir), "scripts/count.py");

  // Newer replies without spans are passed over; links and rooted paths are never goals.
  auto older = history({{R::assistant, "见 `notes/a.md`"}, {R::assistant, "好的 `https://x.io/a.py` `~/b.py`"}});
  EXPECT_EQ(ad::goal_path_from_context("打开", older, std::nullopt), "notes/a.md");
  EXPECT_FALSE(ad::goal_path_from_context("打开", history({{R::assistant, "`README`"}}), std::nullopt));
}

}  // namespace turn_intents_test_j
