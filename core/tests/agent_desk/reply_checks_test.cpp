// Checks of the model's reply, the CSS reader and the hidden-view check on real page folders, and
// the texts a turn ends with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/reply_checks.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace reply_checks_test_j {

TEST(ReplyChecks, ReplyTextAndNumberedItems) {
  ad::ChatReply r;
  // Content made of blanks counts as empty, so the reply falls back to the thinking text, trimmed.
  // With neither there, the result is empty.
  r.content = "  \n";
  r.thinking = "  ok ";
  EXPECT_EQ(ad::reply_text(r), "ok");
  r.thinking.reset();
  EXPECT_EQ(ad::reply_text(r), "");
  // Content that is not blank wins, even when a thinking text is present.
  r.content = " 答 ";
  r.thinking = "think";
  EXPECT_EQ(ad::reply_text(r), "答");

  // An item is optional blanks, ASCII digits, then ".", "、" or ")". Text after the mark is not
  // needed, as "  7." shows. The full-width "）" and Chinese numerals do not count.
  const std::vector<std::pair<std::string, bool>> items = {
      {"1. 读取", true}, {"3、检查", true}, {"12) x", true}, {"  7.", true}, {"1", false},
      {"1）x", false},   {"一、x", false},   {"a1.", false},  {"", false}};
  for (const auto& [line, want] : items) EXPECT_EQ(ad::is_numbered_item(line), want) << line;
}

TEST(ReplyChecks, ProblemReportsAndPlanSteps) {
  // The plan heading and its numbered lines are skipped, so "error" inside a step is not taken for
  // a finding.
  EXPECT_FALSE(ad::reply_reports_problems("**我准备：**\n1. grep error\n2. 读取\n**步骤**"));
  // The text after the plan counts, even where it says that nothing abnormal was found: the check
  // asks whether problems were dealt with, not whether there were some.
  EXPECT_TRUE(ad::reply_reports_problems("**我准备：**\n1. grep\n\n结果：未发现异常"));
  EXPECT_TRUE(ad::reply_reports_problems("ERROR in line 3"));
  EXPECT_FALSE(ad::reply_reports_problems("共 120 行"));
  // Only the bare marker: the plan is not skipped and its words count.
  EXPECT_TRUE(ad::reply_reports_problems("**我准备**\n1. 搜索 error"));
  EXPECT_FALSE(ad::reply_reports_problems(""));

  const std::string plan = "**我准备：**\n1. 列出文件\n2. 读取\n3. 汇报";
  // The request asks for two things the plan lacks, so two steps are added. Numbering goes on
  // after the last step, 3, giving 4 and 5, and the result ends with a line break.
  EXPECT_EQ(ad::complete_plan_steps("日志有什么问题？再写个脚本统计", plan),
            plan + "\n4. 搜索日志里的错误并总结问题\n5. 写入脚本并运行，汇报结果\n");
  // The step with "grep" already covers the search, so the plan comes back unchanged, without an
  // added line break.
  EXPECT_EQ(ad::complete_plan_steps("日志有什么问题？", "**我准备：**\n1. grep 日志"), "**我准备：**\n1. grep 日志");
  // "GREP" in capitals is not recognised as a search step, so one is added. The plan's own final
  // line break is not doubled.
  EXPECT_EQ(ad::complete_plan_steps("日志有什么问题？", "**我准备：**\n1. GREP 日志\n"),
            "**我准备：**\n1. GREP 日志\n2. 搜索日志里的错误并总结问题\n");
  // Only the plan tail counts: an earlier "问题" does not stop the step.
  EXPECT_EQ(ad::complete_plan_steps("有什么问题", "问题很多。\n我准备：\n1. 看看"),
            "问题很多。\n我准备：\n1. 看看\n2. 搜索日志里的错误并总结问题\n");
  // A request that asks for neither a search nor a script gets its plan back trimmed. A blank plan
  // stays empty even when the request would call for a step.
  EXPECT_EQ(ad::complete_plan_steps("你好", "  hi  "), "hi");
  EXPECT_EQ(ad::complete_plan_steps("日志有什么问题", "  "), "");
}

TEST(ReplyChecks, AskingBackPlaceholdersSizesAndApis) {
  // With the question mark these are 201 and 199 characters. The longer one is too long to count
  // as asking back and the shorter one still counts, so the limit lies between them.
  std::string too_long(200, 'x'), just_short(198, 'x');
  too_long += '?';
  just_short += '?';
  // A short question counts with either form of question mark, and the English phrase counts
  // without one. A reply that already names a file path or gives a number, as in "共 3 个？", does
  // not.
  const std::vector<std::pair<std::string, bool>> back = {
      {"你想要查看哪个文件？", true},
      {"好的？", true},
      {"见 src/main.py？", false},
      {too_long, false},
      {just_short, true},
      {"共 3 个？", false},
      {"共有吗?", true},
      {"已列出。", false},
      {"What would you like me to do", true},
      {"", false},
  };
  for (const auto& [text, want] : back) EXPECT_EQ(ad::reply_asks_back(text), want) << text;

  // Two forms count: a word in angle brackets where a value belongs, and telling the user to run
  // the script themselves.
  EXPECT_TRUE(ad::has_placeholders("共 <行数> 行"));
  EXPECT_TRUE(ad::has_placeholders("请自行运行脚本"));
  EXPECT_FALSE(ad::has_placeholders("共 12 行"));

  // A size or a date is not enough by itself. "12 KB" alone fails, and so does the date after "共 5
  // 人", even when "创建" follows it, while "创建于" before the date passes.
  EXPECT_TRUE(ad::reply_states_size_or_date("report.docx 大小 12 KB"));
  EXPECT_TRUE(ad::reply_states_size_or_date("创建于 2025-03-01"));
  EXPECT_FALSE(ad::reply_states_size_or_date("共 5 人参会，2025-03-01"));
  EXPECT_FALSE(ad::reply_states_size_or_date("共 5 人，2025-03-01 创建"));
  EXPECT_FALSE(ad::reply_states_size_or_date("12 KB"));

  EXPECT_TRUE(ad::reply_counts_api_docs("共有 3 个接口文档"));
  EXPECT_TRUE(ad::reply_counts_api_docs("API 文档属于 billing"));
  // Listing the routes is a real answer about the interfaces, so it does not count.
  EXPECT_FALSE(ad::reply_counts_api_docs("接口有 GET /a 和 POST /b"));
}

TEST(ReplyChecks, CssRules) {
  using Rules = std::vector<ad::CssRule>;
  EXPECT_EQ(ad::parse_css_rules("a{color:red}"), (Rules{{"a", "color:red"}}));
  // The @media wrapper is dropped and the rule inside is returned as if it stood at the top level.
  // Selectors are trimmed, bodies keep their blanks.
  EXPECT_EQ(ad::parse_css_rules("@media (max-width: 600px) { .x { display: none } }"), (Rules{{".x", " display: none "}}));
  // An @ statement without a block ends at its semicolon. Otherwise it would become part of the
  // selector "b".
  EXPECT_EQ(ad::parse_css_rules("@import url(a.css);\nb { x: 1 }"), (Rules{{"b", " x: 1 "}}));
  // Comments are cut out before the rules are split and leave nothing behind, so "a" and "b" join
  // to "ab". An empty body still gives a rule.
  EXPECT_EQ(ad::parse_css_rules("a/**/b { c: d } /* note */ e{}"), (Rules{{"ab", " c: d "}, {"e", ""}}));
  // A block that is not closed runs to the end of the text, while a block without a selector gives
  // no rule.
  EXPECT_EQ(ad::parse_css_rules("a { b: c"), (Rules{{"a", " b: c"}}));
  EXPECT_TRUE(ad::parse_css_rules("{color:red}").empty());
  // Braces are counted, so the body ends at the brace that matches the first one and keeps the
  // inner block as plain text.
  EXPECT_EQ(ad::parse_css_rules("a{b{c}}"), (Rules{{"a", "b{c}"}}));
  // A comment without an end takes the rest of the text with it, so the rule for "b" does not
  // appear.
  EXPECT_EQ(ad::parse_css_rules("a{x:1} /* unterminated b{y:2}"), (Rules{{"a", "x:1"}}));
  // The comment opener counts inside url( as well. Everything from there on is cut, which leaves
  // "a{x:url(" and so an unclosed block.
  EXPECT_EQ(ad::parse_css_rules("a{x:url(/*)} b{}"), (Rules{{"a", "x:url("}}));
  EXPECT_TRUE(ad::parse_css_rules("").empty());

  // Letter case does not matter, and one matching selector in a comma list is enough.
  EXPECT_TRUE(ad::css_has_hidden_rule(ad::parse_css_rules(".a, [HIDDEN] { DISPLAY: None !Important }")));
  EXPECT_TRUE(ad::css_has_hidden_rule(ad::parse_css_rules("section[hidden]{color:red; display:none!important}")));
  // Without !important the rule does not count, because another display rule could still win over
  // it.
  EXPECT_FALSE(ad::css_has_hidden_rule(ad::parse_css_rules("[hidden] { display: none; }")));
  // This rule hides an element inside the hidden one, not the hidden element itself.
  EXPECT_FALSE(ad::css_has_hidden_rule(ad::parse_css_rules("[hidden] .x { display: none !important; }")));
  EXPECT_FALSE(ad::css_has_hidden_rule({}));
}

// A page folder on disk for one test, removed again when the object goes out of scope. Name and
// process id keep several sites and parallel runs apart.
struct Site {
  fs::path root;
  explicit Site(const std::string& name) {
    root = fs::temp_directory_path() / ("wd_reply_checks_" + name + "_" + std::to_string(::getpid()));
    // Clears what an earlier run may have left under the same name, so old files cannot affect a
    // result.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Site() { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next check reads it.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  std::optional<std::string> check(std::vector<std::string> edited) const { return ad::check_html_views(root, edited); }
};

const std::string kPage =
    "<!doctype html><link rel=stylesheet href=\"css/app.css\">\n<section class=\"view\" id=\"home\"></section>\n"
    "<section class=\"view\" hidden></section>";

TEST(ReplyChecks, HiddenViewsOverriddenByTheStylesheet) {
  Site s("views");
  s.write("index.html", kPage);
  s.write("css/app.css", ".view { display: flex; }");
  // Browsers hide such elements with a default style of their own, which an author's display rule
  // overrides. The section marked hidden would therefore show, and the result names the page and
  // the selector.
  EXPECT_EQ(s.check({"index.html"}), "index.html：.view");
  EXPECT_EQ(s.check({"css\\app.css", "app.js"}), std::nullopt);  // no index.html beside css/app.css
  // Neither a page nor a stylesheet was edited, so nothing is checked although the fault is still
  // in the folder.
  EXPECT_EQ(s.check({"app.js"}), std::nullopt);
  EXPECT_EQ(s.check({"INDEX.HTML"}), std::nullopt);               // the page as named does not exist

  s.write("css/app.css", ".view { display: flex; }\n[hidden] { display: none !important; }");
  EXPECT_EQ(s.check({"index.html"}), std::nullopt);
  // The same rule without !important does not settle it, even though it stands last in the
  // stylesheet.
  s.write("css/app.css", ".view { display: flex; }\n[hidden] { display: none; }");
  EXPECT_EQ(s.check({"index.html"}), "index.html：.view");

  // Just two selectors are reported. ".views" and ".view-header" are other classes, the
  // :not([hidden]) rule leaves hidden views out, and the last rule sets no display. ".view.active"
  // appears twice but is named once.
  s.write("css/app.css",
          ".views { display: grid }\n.view-header { display: flex }\n.view:not([hidden]) { display: block }\n"
          ".view.active { display: block }\n#view-home { color: red; display: block }\n.view.active{display:grid}\n"
          ".view { color: red }");
  EXPECT_EQ(s.check({"index.html"}), "index.html：.view.active、#view-home");
}

TEST(ReplyChecks, HiddenViewPagesAndLinks) {
  Site s("pages");
  // A link that begins with "/" is looked up from the site's root folder, and "style.css" from the
  // page's own folder. The links with "..", with a web address and with a query are passed over.
  s.write("site/index.html", "<div data-view=\"a\"></div>\n<div data-view=\"b\"\nhidden></div>"
                             "<link href='../shared/app.css'><link href=\"http://cdn.x/app.css\">"
                             "<link href=\"css/app.css?v=2\"><link href=\"/root.css\"><link href='style.css'>");
  // This file and the next two hold a bare [data-view] rule. It would turn up in the result if one
  // of the skipped links were followed.
  s.write("shared/app.css", "[data-view] { display: block }");
  s.write("css/app.css", "[data-view] { display: block }");
  s.write("site/css/app.css", "[data-view] { display: block }");
  s.write("root.css", "[data-view=\"a\"] { display: flex }");
  s.write("site/style.css", "div[data-view] { display: flex }");
  // Editing the stylesheet checks the page beside it; only the root link and style.css are read.
  EXPECT_EQ(s.check({"site/style.css"}), "site/index.html：[data-view=\"a\"]、div[data-view]");
  EXPECT_EQ(s.check({"other/style.css"}), std::nullopt);

  Site two("two");
  two.write("a.html", "<p id=\"view-a\" hidden></p><link href=\"a.css\">");
  two.write("a.css", "#view-a { display: block }");
  two.write("b.html", "<p data-view hidden></p><link href=\"b.css\">");
  two.write("b.css", "[data-view] { display: block }");
  two.write("c.html", "<p class=\"view\"></p><link href=\"b.css\">");  // no hidden attribute
  // a.html is named twice but reported once, and comes first although b.html was given before it.
  // "../b.html" leads out of the folder and adds nothing.
  EXPECT_EQ(two.check({"c.html", "b.html", "a.html", "a.html", "../b.html"}), "a.html：#view-a；b.html：[data-view]");

  Site longsel("long");
  // The selector has 5 + 100 + 8 = 113 characters, so the report shows its first 80. The ".view"
  // at its end is what makes it match, since the long first class is a different name.
  const std::string sel = ".view" + std::string(100, 'x') + " > .view";
  longsel.write("index.html", "<main class=\"view \thidden\"></main><link href=\"s.css\">");
  longsel.write("s.css", sel + " { display: block }");
  EXPECT_EQ(longsel.check({"index.html"}), "index.html：" + sel.substr(0, 80));
}

TEST(ReplyChecks, HiddenViewMarkers) {
  // Tags and attributes match in any letter case, and a tab before "hidden" is as good as a blank.
  EXPECT_TRUE(ad::has_hidden_views("<DIV CLASS=\"VIEW\" HIDDEN>"));
  EXPECT_TRUE(ad::has_hidden_views("<div id=\"view-1\"\thidden>"));
  EXPECT_FALSE(ad::has_hidden_views("<div class=\"view\">"));
  // Both the marker and the attribute must be whole words: "views" is another class and
  // "data-hidden" another attribute.
  EXPECT_FALSE(ad::has_hidden_views("<div class=\"views\" hidden>"));
  EXPECT_FALSE(ad::has_hidden_views("<div class=\"view\" data-hidden>"));
}

// Lets a test write its trace lines as a braced list. Long outputs are passed as string views, so
// the strings behind them have to outlive the vector.
std::vector<ad::TraceLineView> trace(std::initializer_list<ad::TraceLineView> lines) { return lines; }

TEST(ReplyChecks, TurnEndTexts) {
  auto mcp = trace({{"read_file  a.md", std::nullopt, true}, {"mcp_call  outlook.search  ", std::nullopt, true}});
  // The last argument says whether the turn hit its round limit. When it did and the latest MCP
  // call has no output, that call's line is shown trimmed after a note that no answer was put
  // together.
  EXPECT_EQ(ad::turn_end_text(mcp, "", true), "这一轮没有把邮件或聊天整理成回答。最近一次 MCP 调用：\nmcp_call  outlook.search\n");
  EXPECT_EQ(ad::turn_end_text(mcp, "x", false),
            "工具调用记录：\nread_file  a.md\nmcp_call  outlook.search  \n\n最近一次工具结果：\nx");

  // Two different letters make the cut visible: 1500 characters are all of the a's and half of the
  // b's.
  const std::string long_output = std::string(1000, 'a') + std::string(1000, 'b');
  auto mcp_out = trace({{"MCP_LIST  mail", std::string_view(long_output), true}});
  EXPECT_EQ(ad::turn_end_text(mcp_out, "", false), "最近一次 MCP 调用：\nMCP_LIST  mail\n" + long_output.substr(0, 1500));
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "邮";
  auto mcp_wide = trace({{"mcp_call  x", std::string_view(wide), true}});
  // The limit counts characters, not bytes. Each 邮 takes three bytes in UTF-8, so 1500 of them are
  // 4500 bytes and no character is split.
  EXPECT_EQ(ad::turn_end_text(mcp_wide, "", false), "最近一次 MCP 调用：\nmcp_call  x\n" + wide.substr(0, 1500 * 3));

  auto failed = trace({{"write_file  a.py", std::nullopt, true},
                       {"verify: run_command  python3 -m py_compile a.py  ✗", std::string_view("SyntaxError"), false}});
  // A failed check comes before the list of written files. At the round limit the text also offers
  // to go on; without the limit it says that no runnable script came out.
  EXPECT_EQ(ad::turn_end_text(failed, "", true),
            "写入后的验证未通过，已达轮次上限。\n\nverify: run_command  python3 -m py_compile a.py  ✗\nSyntaxError\n"
            "\n如需继续修复，再发一条「继续」即可。");
  EXPECT_EQ(ad::turn_end_text(failed, "", false),
            "写入后的验证未通过，没有得到可运行的脚本。\n\nverify: run_command  python3 -m py_compile a.py  ✗\nSyntaxError\n");

  // A newer passing check wins over an older failing one: the written branch answers.
  auto written = trace({{"VERIFY: cargo check", std::nullopt, false},
                        {"write_file  S1", std::nullopt, true},
                        {"Wrote  S2", std::nullopt, true},
                        {"verify: cargo check", std::nullopt, true}});
  // Both kinds of write line are listed, in trace order, and the check lines are left out.
  EXPECT_EQ(ad::turn_end_text(written, "", false), "已写入：\n- write_file  S1\n- Wrote  S2\n");
  EXPECT_EQ(ad::turn_end_text(written, "", true),
            "已完成主要写入（达到工具轮次上限，未再输出长说明）。\n\n写入：\n- write_file  S1\n- Wrote  S2\n"
            "\n如需继续（补漏文件或润色），再发一条「继续」即可。");

  // With no trace and a blank last result the frame is still printed, and a fixed text stands in
  // for the missing output.
  EXPECT_EQ(ad::turn_end_text({}, "", false), "工具调用记录：\n\n最近一次工具结果：\n（无输出）");
  EXPECT_EQ(ad::turn_end_text(trace({{"grep  x", std::nullopt, true}}), "  hit \n", true),
            "已达轮次上限。工具调用记录：\ngrep  x\n\n最近一次工具结果：\nhit");
}

TEST(ReplyChecks, DeleteResultTexts) {
  EXPECT_EQ(ad::delete_result_text("old", true, false, ""), "已删除文件夹 `old`。");
  EXPECT_EQ(ad::delete_result_text("a.txt", false, false, "x"), "已删除 `a.txt`。");
  // The third argument says that the target is still there. The reason is then added, trimmed; a
  // blank reason ends the sentence without a colon. When the target is gone, the reason is
  // ignored.
  EXPECT_EQ(ad::delete_result_text("a.txt", false, true, "  access denied \n"), "`a.txt` 还在，没有删掉：access denied");
  EXPECT_EQ(ad::delete_result_text("a.txt", false, true, " \n"), "`a.txt` 还在，没有删掉。");
}

// The conversion used by the turn's own trace records.
struct Entry {
  // These records own their text, unlike the views used above. The conversion accepts this type
  // although it is declared here, so it depends on the shape of the record and not on one fixed
  // type.
  std::string summary;
  std::optional<std::string> output;
  std::optional<bool> ok;
};

TEST(ReplyChecks, EndTextFromTraceRecords) {
  std::vector<Entry> entries = {{"write_file  a.py", std::nullopt, true}};
  // Gives the same text as a trace of views with these values, so the conversion keeps the summary
  // and the outcome.
  EXPECT_EQ(ad::turn_end_text_for(entries, "", false), "已写入：\n- write_file  a.py\n");
}

}  // namespace reply_checks_test_j
