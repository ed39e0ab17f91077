// Trace lines of tool calls, the tool exchanges sent back to the model, the tests over what a
// turn has done, and the support operations around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/turn_trace.hpp"

namespace ad = wd::agent_desk;
using Json = nlohmann::ordered_json;

namespace {

// Builds an entry directly, so the trace tests can set exactly the summary, result and output they
// look at. Leaving `ok` out means that no result is known yet.
ad::TurnTraceEntry entry(std::string summary, std::optional<bool> ok = std::nullopt,
                         std::optional<std::string> output = std::nullopt) {
  ad::TurnTraceEntry e;
  e.summary = std::move(summary);
  e.ok = ok;
  e.output = std::move(output);
  return e;
}

}  // namespace

TEST(TraceEntryForCall, LabelsAndDetails) {
  // Aliases are shown under the tool's main name, as mv becomes move_path, and lengths count
  // characters: "héllo" is 5. The first key present decides even with a wrong type, so mkdir with
  // path=5 shows "?" and ignores `file`. Patch sizes are summed over the hunks, 2+1=3 old and
  // 3+0=3 new; an empty hunk list falls back to `old` and `new`.
  struct Case {
    const char* name;
    Json args;
    std::string summary;
    std::optional<std::string> detail;
  } cases[] = {
      {"write_file", Json{{"path", "a.txt"}}, "write_file  path=a.txt  content=0 chars", ""},
      {"write_file", Json{{"file", "b.py"}, {"content", "héllo"}}, "write_file  path=b.py  content=5 chars", "héllo"},
      {"mv", Json{{"path", "a"}, {"to", 3}}, "move_path  a → ?", "a → ?"},
      {"mkdir", Json{{"path", 5}, {"file", "b"}}, "create_dir  path=?", "?"},
      {"run_command", Json{{"cmd", "cargo test"}}, "run_command  cargo test", "cargo test"},
      {"grep", Json{{"pattern", std::string(60, 'x')}, {"case_insensitive", true}},
       "grep  pattern=…(60 chars)  case_insensitive=true", std::nullopt},
      {"read_file", Json{{"path", "a.md"}, {"max_chars", 30}, {"list", Json::array({"a", "b"})}},
       "read_file  path=a.md  max_chars=30  list=[\"a\",\"b\"]", std::nullopt},
      {"list_files", Json::object(), "list_files  {}", std::nullopt},
      {"list_files", Json("x"), "list_files  \"x\"", std::nullopt},
      {"apply_patch",
       Json{{"path", "a.py"}, {"hunks", Json::array({Json{{"search", "ab"}, {"replace", "abc"}}, Json{{"old", "x"}, {"new", ""}}})}},
       "apply_patch  path=a.py  2 hunks  old=3→new=3 chars", std::nullopt},
      {"apply_patch", Json{{"path", "a.py"}, {"hunks", Json::array()}, {"old", "abcd"}, {"new", "z"}},
       "apply_patch  path=a.py  old=4→new=1 chars", "z"},
      {"ast_replace_fn_body", Json{{"path", "m.rs"}, {"function", "run"}, {"body", "{ 1 }"}},
       "ast_replace_fn_body  path=m.rs  fn=run  body=5 chars", "{ 1 }"},
      {"ast_rename_fn", Json{{"path", "m.rs"}, {"old", "a"}, {"new", "b"}}, "ast_rename_fn  path=m.rs  a → b", "b"},
  };
  for (const auto& c : cases) {
    auto e = ad::trace_entry_for_call(c.name, c.args);
    EXPECT_EQ(e.summary, c.summary) << c.name;
    EXPECT_EQ(e.detail, c.detail) << c.name;
    // Result and time stay unset at this point; fold_tool_result and set_trace_elapsed fill them
    // in later.
    EXPECT_FALSE(e.ok.has_value());
    EXPECT_FALSE(e.elapsed_ms.has_value());
  }
  // A long non-object argument is cut to 80 characters with its length.
  std::string long_text(130, 'y');
  auto e = ad::trace_entry_for_call("x", Json::array({long_text}));
  // The array is written as JSON first, which adds two brackets and two quotes: 130 + 4 = 134. The
  // 80 characters kept are the opening bracket and quote plus 78 letters.
  EXPECT_EQ(e.summary, "x  " + std::string("[\"") + std::string(78, 'y') + "…(134 chars)");
}

TEST(FoldToolResult, SuccessFailureAndCuts) {
  {  // exit=2 in an ok result fails the entry; the detail gets the error block
    auto e = ad::trace_entry_for_call("run_command", Json{{"command", "make"}});
    ad::fold_tool_result(e, ad::ToolResult::success("ok\nexit=2"));
    EXPECT_EQ(e.ok, false);
    EXPECT_EQ(e.summary, "run_command  make  ✗");
    EXPECT_EQ(e.detail, "make\n\n--- error / output ---\nok\nexit=2");
    // A second fold on the same entry must leave the summary alone, so the mark is added only if
    // it is missing.
    ad::fold_tool_result(e, ad::ToolResult::failure("again"));
    EXPECT_EQ(e.summary, "run_command  make  ✗");  // no second mark
  }
  {  // an unparsable exit line is passed over, exit=0 stops the scan
    auto e = ad::trace_entry_for_call("run_command", Json{{"command", "t"}});
    ad::fold_tool_result(e, ad::ToolResult::success("exit=abc\nexit=0\nexit=3"));
    EXPECT_EQ(e.ok, true);
    // A command's output is added to its detail on success too, under a heading without the word
    // "error".
    EXPECT_EQ(e.detail, "t\n\n--- output ---\nexit=abc\nexit=0\nexit=3");
  }
  {  // failure without output: a note, no mark
    auto e = ad::new_trace_entry("read_file  path=x");
    // Output made only of blanks counts as none, so the entry gets a fixed note instead of an
    // empty block.
    ad::fold_tool_result(e, ad::ToolResult::failure("  \n"));
    EXPECT_EQ(e.output, "(no error output)");
    EXPECT_EQ(e.summary, "read_file  path=x");
    EXPECT_FALSE(e.detail.has_value());
  }
  {  // 801 characters of success: 800 shown plus the count
    auto e = ad::trace_entry_for_call("run_command", Json{{"command", "c"}});
    std::string out(800, 'a');
    // This letter takes two bytes, so a remainder of 1 shows that the cut is counted in
    // characters.
    out += "é";
    ad::fold_tool_result(e, ad::ToolResult::success(out));
    EXPECT_EQ(e.output, std::string(800, 'a') + "\n…(+1 chars)");
  }
  {  // a failure keeps up to 6000 characters; the base without a detail is the unmarked summary
    auto e = ad::new_trace_entry("x  y");
    ad::fold_tool_result(e, ad::ToolResult::failure(std::string(6001, 'b')));
    EXPECT_EQ(e.output, std::string(6000, 'b') + "\n…(+1 chars)");
    // The 29 characters are the summary (4), a blank line (2), the heading (22) and its newline
    // (1). The summary is used as it was before the failure mark.
    EXPECT_EQ(e.detail->substr(0, 29), "x  y\n\n--- error / output ---\n");
  }
  {  // a check's success keeps its command as detail
    auto e = ad::trace_entry_for_call("run_command", Json{{"command", "npm test"}});
    // The prefix has to be there before folding, because it keeps the output block out of the
    // detail of a successful check.
    e.summary = "verify: " + e.summary;
    ad::fold_tool_result(e, ad::ToolResult::success("fine"));
    EXPECT_EQ(e.detail, "npm test");
    EXPECT_EQ(e.output, "fine");
  }
}

TEST(FoldToolResult, ElapsedSuffixOnce) {
  auto e = ad::new_trace_entry("read_file  path=a");
  ad::fold_tool_result(e, ad::ToolResult::failure("boom"));
  // Time is set after folding, so it stands behind the failure mark.
  ad::set_trace_elapsed(e, 34);
  EXPECT_EQ(e.summary, "read_file  path=a  ✗  (34ms)");
  EXPECT_EQ(e.elapsed_ms, 34u);
  // A summary that already ends in a time is not given another, even when that text belongs to the
  // command itself. The field still takes the new value, 7.
  auto f = ad::new_trace_entry("run_command  echo (5ms)");
  ad::set_trace_elapsed(f, 7);
  EXPECT_EQ(f.summary, "run_command  echo (5ms)");
  EXPECT_EQ(f.elapsed_ms, 7u);
}

TEST(TraceEntry, StoredFormKeepsTheShownOutput) {
  auto e = ad::trace_entry_for_call("write_file", Json{{"path", "a"}, {"content", "body"}});
  ad::fold_tool_result(e, ad::ToolResult::success("wrote 4 bytes"));
  ad::set_trace_elapsed(e, 3);
  auto s = ad::trace_entry_to_stored(e);
  // The stored form has one text field for both: the output takes the place of the detail, so the
  // written content "body" is not kept. Reading it back puts the same text into detail and output.
  EXPECT_EQ(s.detail, "wrote 4 bytes");
  EXPECT_EQ(s.ok, true);
  EXPECT_EQ(s.elapsed_ms, 3u);
  auto back = ad::trace_entry_from_stored(s);
  EXPECT_EQ(back.summary, e.summary);
  EXPECT_EQ(back.detail, "wrote 4 bytes");
  EXPECT_EQ(back.output, "wrote 4 bytes");
}

TEST(ToolExchange, RoundMessagesAndLimit) {
  std::vector<ad::ChatMessage> msgs;
  // With no outcomes nothing is added, not even the assistant's text.
  ad::append_tool_round(msgs, {}, "ignored");
  EXPECT_TRUE(msgs.empty());

  // Blank output of a successful call is replaced by a note, while a failed call with no output
  // leaves nothing after the header line.
  std::vector<ad::ToolCallOutcome> outs = {
      {"read_file", Json{{"path", "a"}}, " \n ", true},
      {"grep", Json{{"pattern", "x"}}, "", false},
      {"list_files", Json::object(), "a\nb", true},
  };
  ad::append_tool_round(msgs, outs, "plan text");
  // One assistant message carries all three calls, followed by one result message per call: 1 + 3
  // = 4.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].role, ad::MessageRole::assistant);
  EXPECT_EQ(msgs[0].content, "plan text");
  ASSERT_EQ(msgs[0].tool_calls.size(), 3u);
  EXPECT_EQ(msgs[0].tool_calls[0].args, R"({"path":"a"})");
  EXPECT_EQ(msgs[1].content, "[tool result] name=read_file ok=true\n(empty output)");
  EXPECT_EQ(msgs[2].content, "[tool result] name=grep ok=false\n");
  EXPECT_EQ(msgs[3].content, "[tool result] name=list_files ok=true\na\nb");
  EXPECT_EQ(msgs[3].tool_name, "list_files");
  // The id ties a result to its call, so results must keep the ids of the assistant message before
  // them.
  EXPECT_EQ(msgs[3].tool_call_id, msgs[0].tool_calls[2].id);

  // The header counts towards the 6000 characters.
  std::string header = "[tool result] name=x ok=true\n";
  // The header has 29 characters, which leaves 5,971 for the output. One more character is cut
  // off, and the truncation note then goes on top of the limit.
  std::string exact(6000 - header.size(), 'z');
  EXPECT_EQ(ad::tool_result_message("x", exact, true), header + exact);
  EXPECT_EQ(ad::tool_result_message("x", exact + "é", true), header + exact + "\n…[truncated for model context]");

  // A single exchange adds a call message with empty text and its result, taking the list from 4
  // to 6.
  ad::push_tool_exchange(msgs, ad::ToolCall{"run_command", Json{{"command", "ls"}}}, ad::ToolResult::success("x"));
  ASSERT_EQ(msgs.size(), 6u);
  EXPECT_EQ(msgs[4].content, "");
  EXPECT_NE(msgs[4].tool_calls[0].id, msgs[0].tool_calls[0].id);  // ids stay unique in the list
}

TEST(TraceTests, WhatTheTurnHasDone) {
  using V = std::vector<ad::TurnTraceEntry>;
  EXPECT_FALSE(ad::trace_has_read_file(V{}));
  EXPECT_TRUE(ad::trace_has_read_file(V{entry("Read file a.md")}));
  EXPECT_TRUE(ad::trace_has_read_file(V{entry("read_file  path=a.md")}));
  EXPECT_FALSE(ad::trace_has_read_file(V{entry("auto: list_files  path=.")}));
  // The whole list is searched, not only its first entry.
  EXPECT_TRUE(ad::trace_has_search(V{entry("x"), entry("codebase_search  query=a")}));
  EXPECT_TRUE(ad::trace_has_lookup(V{entry("Web_Search  query=a")}));

  // A delete counts only with `ok` set to true and an output that does not report an error. A
  // missing result is not enough.
  EXPECT_FALSE(ad::trace_has_real_delete(V{entry("delete_path  path=x", true, "Error: path does not exist")}));
  EXPECT_FALSE(ad::trace_has_real_delete(V{entry("delete_path  path=x")}));
  EXPECT_TRUE(ad::trace_has_real_delete(V{entry("delete_path  path=x", true)}));

  // The patch test is case-sensitive, whereas the wider file-change test ignores case, so the same
  // entry gives different answers.
  EXPECT_FALSE(ad::trace_has_patch_edit(V{entry("Apply_Patch  path=a")}));
  EXPECT_TRUE(ad::trace_has_file_change(V{entry("Apply_Patch  path=a")}));
  EXPECT_TRUE(ad::trace_has_patch_edit(V{entry("ast_rename_fn  path=a")}));

  // Syntax checks and lines starting with "verify:" are not the user's commands. A known failure
  // is ruled out too, but an unset result is accepted, unlike for deletes.
  EXPECT_FALSE(ad::trace_has_user_command(V{entry("run_command  python -m py_compile a.py")}));
  EXPECT_FALSE(ad::trace_has_user_command(V{entry("verify: cargo check run_command")}));
  EXPECT_TRUE(ad::trace_has_user_command(V{entry("run_command  python a.py")}));
  EXPECT_FALSE(ad::trace_has_user_command(V{entry("run_command  python a.py", false)}));

  EXPECT_TRUE(ad::mentions_write("Wrote 3 files"));
  EXPECT_FALSE(ad::mentions_write("rewrote"));  // "wrote " needs the blank after it
}

TEST(TraceTests, RoundEditedFiles) {
  EXPECT_TRUE(ad::round_edited_files({{"save", Json::object(), "", true}}));  // alias of write_file
  // Success and editing must belong to the same outcome: a failed write beside a successful read
  // is not an edit.
  EXPECT_FALSE(ad::round_edited_files({{"write_file", Json::object(), "", false}, {"read_file", Json::object(), "", true}}));
  EXPECT_TRUE(ad::round_edited_files({{"ast_replace_fn_body", Json::object(), "", true}}));
}

TEST(SupportOps, DroppedMessagesPairsAndFolders) {
  std::vector<ad::HistoryMessage> hist;
  for (int i = 0; i < 20; ++i) hist.push_back({ad::MessageRole::assistant, "m" + std::to_string(i)});
  // The long text tests the cut to 120 characters, and the empty tool message shows that a message
  // without text still gets its line.
  hist[0] = {ad::MessageRole::user, std::string(300, 'u')};
  hist[1] = {ad::MessageRole::tool, ""};
  auto lines = ad::summarize_dropped_messages(hist, 20);
  // At most twelve lines are made, taken from the oldest message on, so 20 dropped messages end at
  // m11. The smaller count of 3 below is used as it is.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "U: " + std::string(120, 'u'));
  EXPECT_EQ(lines[1], "T: ");
  EXPECT_EQ(lines[11], "A: m11");
  EXPECT_EQ(ad::summarize_dropped_messages(hist, 3).size(), 3u);

  auto pairs = ad::pair_calls_with_results({{"a", Json::object()}, {"b", Json::object()}, {"c", Json::object()}},
                                           {ad::ToolResult::success("1"), ad::ToolResult::failure("2")});
  // Pairing stops at the shorter list: call `c` has no result and is left out. A failure's text
  // becomes the output of its pair.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].name, "b");
  EXPECT_EQ(pairs[1].output, "2");
  EXPECT_FALSE(pairs[1].ok);

  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("wd_turn_trace_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "d");
  std::ofstream(dir / "f") << "x";
  fs::create_directory_symlink(dir / "d", dir / "link");
  EXPECT_TRUE(ad::path_is_dir(dir / "d"));
  // A link to a folder counts as a folder, so the link is followed.
  EXPECT_TRUE(ad::path_is_dir(dir / "link"));
  EXPECT_FALSE(ad::path_is_dir(dir / "f"));
  // A missing path gives false rather than an exception, so callers need no check of their own
  // first.
  EXPECT_FALSE(ad::path_is_dir(dir / "missing"));
  fs::remove_all(dir);
}
