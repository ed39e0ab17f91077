// The agent's tool calls: parsing, names, the dispatcher's check order and permission switches,
// plan and memory, the catalogue and the tolerant text replacement.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_files.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace tools_test_j {

// Every test passes a name of its own, so that no two of them are meant to share a folder. Keep
// the names distinct when adding a test.
fs::path fresh_dir(const std::string& name) { return wd::testsupport::scratch_dir("tools", name); }
using wd::testsupport::file_text;
using wd::testsupport::put_file;

// A one-project, one-chat world for the dispatcher. The context holds plain pointers to the store,
// the terminal list and the cancel flag that live beside it, so the object has to outlive its
// calls and must stay where it was built. Because the context points at the live store, a test can
// change settings or servers between two calls and the next call sees the change.
struct Turn {
  ad::AgentDeskStore store;
  std::vector<ad::TerminalSnippet> terminals;
  std::atomic<bool> cancel{false};
  ad::ToolContext ctx;
  explicit Turn(const fs::path& folder) {
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.folder = folder.string();
    ad::AgentDeskChat chat;
    chat.id = "chat_1";
    // The chat goes into the project before the project goes into the store. Both push_back calls
    // copy, so a later change to the local `chat` or `p` would not reach the store.
    p.chats.push_back(chat);
    store.projects.push_back(p);
    ctx.store = &store;
    ctx.project_id = "proj_1";
    ctx.chat_id = "chat_1";
    ctx.terminals = &terminals;
    ctx.cancel = &cancel;
    ctx.allow = ad::AlwaysAllowPrefs{false, false, false, false};  // each test turns on what it uses
  }
  // Goes through the full dispatcher, so name normalization, the cancel flag, the permission
  // switches and the argument checks all apply, and aliases work here as well as canonical names.
  ad::ToolResult call(const std::string& name, ojson args) { return ad::execute_tool(ctx, {name, std::move(args)}); }
};

}  // namespace tools_test_j

using namespace tools_test_j;

TEST(ToolCallParsing, ReplyTexts) {
  struct Case {
    const char* text;
    bool found;
    const char* name;
  };
  // A reply counts as a tool call only when the whole trimmed text is one JSON object, bare or
  // inside a single closed fence that is unlabelled or labelled json. Prose before the fence, text
  // after it, a missing closing fence or another label turns the reply back into ordinary text. A
  // missing `args` is accepted, but a missing or empty `tool` is not.
  const Case cases[] = {
      {R"({"tool":"grep","args":{"pattern":"x"}})", true, "grep"},
      {"\n\n```json\n{\"tool\":\"grep\",\"args\":{\"pattern\":\"x\"}}\n```\n\n", true, "grep"},
      {"```\n{\"tool\":\"ls\"}\n```", true, "ls"},
      {"Sure:\n```json\n{\"tool\":\"grep\"}\n```", false, ""},
      {"```json\n{\"tool\":\"grep\"}", false, ""},
      {"```json\n{\"tool\":\"grep\"}\n```\nthen more", false, ""},
      {"```python\n{\"tool\":\"grep\"}\n```", false, ""},
      {R"({"tool":""})", false, ""},
      {R"({"name":"grep"})", false, ""},
      {R"({"tool":"grep"} trailing)", false, ""},
      {"   ", false, ""},
  };
  for (const auto& c : cases) {
    auto call = ad::parse_tool_blocks(c.text);
    EXPECT_EQ(call.has_value(), c.found) << c.text;
    // The guard keeps the name from being read when nothing was parsed. A wrong outcome has
    // already been reported by the check above.
    if (call && c.found) {
      EXPECT_EQ(call->name, c.name);
    }
  }
  // Omitted arguments become an empty object, while an explicit null is kept as null. The argument
  // readers therefore have to cope with a value that is not an object, and arg_path answers with
  // its usual missing-argument text.
  auto bare = ad::parse_tool_call(R"({"tool":"ls"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object() && bare->args.empty());
  auto null_args = ad::parse_tool_call(R"({"tool":"ls","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(null_args->args.is_null());
  EXPECT_EQ(ad::arg_path(null_args->args).error(), "missing arg `path`");
}

TEST(ToolNames, AliasesPrefixesAndUnknownNames) {
  // Known names are trimmed, lose their prefix, and have case and dashes folded before aliases
  // apply. An unknown name loses only the prefix and keeps its spelling, so `x.My-Tool` gives
  // `My-Tool` and not `my_tool`. A space inside the name is not folded into an underscore, and a
  // prefix with nothing after it gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"read_file", "read_file"},     {"functions.read_file", "read_file"}, {"tools/read_file", "read_file"},
      {"  read_file ", "read_file"},  {"Read-File", "read_file"},           {"READ_FILE", "read_file"},
      {"cat", "read_file"},           {"rename_path", "move_path"},         {"run_terminal_cmd", "run_command"},
      {"mkdir-p", "create_dir"},      {"list_mcp_tools", "mcp_list_tools"}, {"stat_file", "stat_file"},
      {"Foo-Bar", "Foo-Bar"},         {"x.My-Tool", "My-Tool"},             {"tools.", ""},
      {"read file", "read file"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ad::normalize_tool_name(in), out) << in;
  // The question is answered for the normalized name, so the alias `cat` gets the same answer as
  // `read_file`.
  EXPECT_TRUE(ad::is_parallel_tool("cat"));
  EXPECT_TRUE(ad::is_parallel_tool("codebase_search"));
  EXPECT_FALSE(ad::is_parallel_tool("write_file"));
  // This entry point receives a folder and the call but no store and no permission switches, so a
  // writing tool has to be turned down here and not run unchecked.
  EXPECT_EQ(ad::execute_parallel_tool("/tmp", {"write_file", ojson::object()}, 6).text,
            "tool `write_file` cannot run without full tool context");
}

TEST(ToolDispatch, ChecksComeInTheirFixedOrder) {
  const fs::path dir = fresh_dir("order");
  // Each step clears one obstacle and leaves the later ones in place, so the text that comes back
  // shows which check ran first. With the cancel flag set, for instance, even an unknown name
  // answers `cancelled`.
  Turn t(dir);
  t.cancel = true;
  EXPECT_EQ(t.call("no_such_tool", ojson::object()).text, "cancelled");
  t.cancel = false;
  t.ctx.project_id = "missing";
  EXPECT_EQ(t.call("read_file", ojson::object()).text, "project `missing` not found");
  t.ctx.project_id = "proj_1";
  // The text quotes the name as given and as normalized. The two are equal here because an unknown
  // name keeps its capitals and its dash.
  EXPECT_EQ(t.call("Foo-Bar", ojson::object()).text, "unknown tool `Foo-Bar` (normalized: `Foo-Bar`). See tool catalog.");
  // Permission before arguments: a write without any argument is blocked, not "missing arg".
  auto blocked = t.call("write_file", ojson::object());
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text,
            "blocked: Always allow `filesystem` is off for this project. Enable it in Options → Always allow.");
  // Only the switch changes between the two identical calls, so the new answer shows that the
  // argument check comes right behind the permission check.
  t.ctx.allow.filesystem = true;
  EXPECT_EQ(t.call("write_file", ojson::object()).text, "missing arg `path`");
}

// Each switch off: the hostile call changes nothing anywhere; on: the call works inside the
// project and still cannot reach outside it.
TEST(ToolDispatch, HostileCallsWithEachSwitch) {
  const fs::path base = fresh_dir("hostile");
  const fs::path project = base / "project";
  const fs::path outside = base / "outside.txt";
  put_file(project / "keep.txt", "keep");
  put_file(outside, "outside");
  // `up` leads to the folder that holds the project. A path such as `up/outside.txt` therefore
  // contains no `..` and still lands outside, which a check on the path text alone would not
  // notice.
  fs::create_symlink(base, project / "up");
  Turn t(project);
  struct Call {
    const char* name;
    ojson args;
    const char* kind;
  };
  // `kind` is the switch that must stop the call, and the second loop uses it to pick its rows.
  // Note that git_commit falls under `shell`, although it changes files in the project folder.
  const std::vector<Call> calls = {
      {"write_file", {{"path", "../outside.txt"}, {"content", "x"}}, "filesystem"},
      {"write_file", {{"path", "up/outside.txt"}, {"content", "x"}}, "filesystem"},
      {"delete_path", {{"path", "up/outside.txt"}}, "filesystem"},
      {"move_path", {{"from", "up/outside.txt"}, {"to", "stolen.txt"}}, "filesystem"},
      {"apply_patch", {{"path", "up/outside.txt"}, {"old", "outside"}, {"new", "x"}}, "filesystem"},
      {"create_dir", {{"path", "../made"}}, "filesystem"},
      {"run_command", {{"command", "echo x > ../outside.txt"}, {"cwd", "up"}}, "shell"},
      {"git_commit", {{"message", "x"}}, "shell"},
      {"mcp_call", {{"server_id", "s"}, {"tool", "t"}}, "mcp"},
      {"web_search", {{"query", "x"}}, "network"},
  };
  for (const auto& c : calls) {
    auto r = t.call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    // Finding the switch's name in backticks ties the refusal to the switch. Without this, a call
    // that failed for another reason, such as a bad path, would pass the test too.
    EXPECT_NE(r.text.find(std::string("`") + c.kind + "`"), std::string::npos) << c.name << ": " << r.text;
  }
  EXPECT_TRUE(t.terminals.empty());
  // The first flag is `filesystem`; the other three stay off. From here on the path checks alone
  // have to stop the rows of that kind.
  t.ctx.allow = {true, false, false, false};
  for (const auto& c : calls) {
    if (std::string(c.kind) != "filesystem") continue;
    auto r = t.call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name << ": " << r.text;
  }
  // These checks come after both passes, so they cover the calls made with the switch off as well
  // as those made with it on.
  EXPECT_EQ(file_text(outside), "outside");
  EXPECT_FALSE(fs::exists(base / "made"));
  EXPECT_FALSE(fs::exists(project / "stolen.txt"));
  EXPECT_EQ(file_text(project / "keep.txt"), "keep");
  // Allowed inside the project.
  EXPECT_TRUE(t.call("write_file", {{"path", "new/a.txt"}, {"content", "hi"}}).ok);
  // The folder `new` did not exist before the call, so write_file has to create missing parent
  // folders itself.
  EXPECT_EQ(file_text(project / "new/a.txt"), "hi");
}

TEST(ToolDispatch, CheckpointRecordsBeforeChanges) {
  const fs::path project = fresh_dir("ckpt");
  put_file(project / "a.txt", "one\n");
  Turn t(project);
  t.ctx.allow.filesystem = true;
  auto ck = ad::begin_checkpoint(project, "chat_1");
  ASSERT_TRUE(ck) << ck.error();
  // The context only borrows the checkpoint, so `ck` has to stay alive while tools run. It is
  // attached before the first change, because a tool can only record the old state of a file it
  // has not yet touched.
  t.ctx.checkpoint = &*ck;
  EXPECT_TRUE(t.call("apply_patch", {{"path", "a.txt"}, {"old", "one"}, {"new", "two"}}).ok);
  EXPECT_TRUE(t.call("write_file", {{"path", "b.txt"}, {"content", "new"}}).ok);
  // Both an edited file and a newly created one must be recorded. The restore needs the first to
  // bring back old text and the second to know what to remove.
  EXPECT_TRUE(t.ctx.checkpoint->recorded.count("a.txt"));
  EXPECT_TRUE(t.ctx.checkpoint->recorded.count("b.txt"));
  // Writes are refused with the sandbox's own texts; a path that stays inside is written.
  EXPECT_EQ(t.call("write_file", {{"path", "../x.txt"}, {"content", "x"}}).text, "path escapes project root");
  EXPECT_EQ(t.call("write_file", {{"path", "/etc/x.txt"}, {"content", "x"}}).text, "absolute paths are not allowed");
  EXPECT_FALSE(fs::exists(project.parent_path() / "x.txt"));
  // `sub` does not exist, yet the path is reduced to `c.txt` and recorded under that short name.
  // Recording the raw spelling would give one file several keys.
  EXPECT_TRUE(t.call("write_file", {{"path", "sub/../c.txt"}, {"content", "c"}}).ok);
  EXPECT_TRUE(t.ctx.checkpoint->recorded.count("c.txt"));
  // The id handed back on finishing is what restore_checkpoint takes to find the saved state, so
  // finishing comes first.
  auto id = ad::finish_checkpoint(*ck);
  ASSERT_TRUE(id);
  ASSERT_TRUE(ad::restore_checkpoint(project, "chat_1", *id));
  // a.txt existed before the turn and gets its old text back, while b.txt and c.txt were created
  // during it and have to disappear.
  EXPECT_EQ(file_text(project / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(project / "b.txt"));
  EXPECT_FALSE(fs::exists(project / "c.txt"));
}

// A real project holding two links to a folder outside it: refused writes copy nothing, the
// agent's own folder cannot be read back, and a restore checks every path before it writes and
// never turns a link into a file.
TEST(ToolDispatch, LinksOutOfTheProjectAreNeverCopiedReadOrRestoredThrough) {
  const fs::path base = fresh_dir("links");
  const fs::path project = base / "proj";
  put_file(base / "outside/secret.txt", "outside secret\n");
  put_file(project / "keep.txt", "keep\n");
  // A relative link target is resolved from the folder that holds the link, so `../outside` seen
  // from `proj` is the `outside` folder next to it.
  fs::create_symlink("../outside/secret.txt", project / "link_file.txt");
  fs::create_symlink("../outside", project / "link_out");
  Turn t(project);
  t.ctx.allow.filesystem = true;
  auto ck = ad::begin_checkpoint(project, "chat_1");
  ASSERT_TRUE(ck) << ck.error();
  t.ctx.checkpoint = &*ck;

  // The first path is itself a link to an existing file; the second names a new file below a
  // linked folder. Checking only the last part of a path would miss the second, since that file
  // does not exist yet.
  for (const char* path : {"link_file.txt", "link_out/new.txt"}) {
    auto r = t.call("write_file", {{"path", path}, {"content", "x"}});
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.text, "path escapes project root") << path;
  }
  // The path check has to run before the snapshot is taken. In the other order the refused write
  // would already have copied the outside file into the checkpoint.
  EXPECT_TRUE(ck->manifest.files.empty());
  EXPECT_FALSE(fs::exists(ck->dir / "files"));
  EXPECT_EQ(file_text(base / "outside/secret.txt"), "outside secret\n");
  EXPECT_FALSE(fs::exists(base / "outside/new.txt"));
  // Even called directly, a snapshot never copies through a link.
  EXPECT_FALSE(ad::snapshot_file(*ck, "link_out/secret.txt"));
  EXPECT_FALSE(fs::exists(ck->dir / "files"));

  // Snapshotting the whole project records each link as a link, not what it points to.
  ASSERT_TRUE(ad::snapshot_paths(*ck, "."));
  // The three entries are keep.txt and the two links. If the walk went into `link_out`, secret.txt
  // would turn up as one more entry.
  ASSERT_EQ(ck->manifest.files.size(), 3u);
  for (const auto& e : ck->manifest.files) {
    if (e.rel == "keep.txt") continue;
    EXPECT_TRUE(e.link.has_value()) << e.rel;
    // symlink_status looks at the entry itself and does not follow it, so a link copied into the
    // store would be noticed even if its target did not resolve from there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ck->dir / "files" / e.rel))) << e.rel;
  }
  const std::string id = ck->manifest.id;

  // The agent's own folder is read and listed by no tool.
  const std::string inside = ".agentdesk/checkpoints/chat_1/" + id + "/manifest.json";
  for (const auto& [tool, args] : std::vector<std::pair<const char*, ojson>>{
           {"read_file", {{"path", inside}}},
           {"list_files", {{"path", ".agentdesk"}}},
           {"list_files", {{"path", ".agentdesk/checkpoints"}, {"recursive", true}}},
           {"path_info", {{"path", inside}}}}) {
    auto r = t.call(tool, args);
    EXPECT_FALSE(r.ok) << tool;
    EXPECT_NE(r.text.find(".agentdesk"), std::string::npos) << tool << ": " << r.text;
    // `"id"` is a key of the manifest, as the one written by hand further down shows. Finding it
    // in a refusal would mean that file content had come through in the error text.
    EXPECT_EQ(r.text.find("\"id\""), std::string::npos) << tool << ": " << r.text;
  }

  // The turn replaces the link by a file and edits keep.txt: the restore brings the link back.
  fs::remove(project / "link_file.txt");
  // The link had to be removed first. Opening its name for writing would follow the link, and the
  // text would end up in outside/secret.txt.
  put_file(project / "link_file.txt", "now a file\n");
  put_file(project / "keep.txt", "edited\n");
  ASSERT_TRUE(ad::finish_checkpoint(*ck));
  auto restored = ad::restore_checkpoint(project, "chat_1", id);
  ASSERT_TRUE(restored) << restored.error();
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(project / "link_file.txt")));
  // read_symlink returns the stored target without resolving it, so the link has to come back with
  // the same relative text and not with an absolute path.
  EXPECT_EQ(fs::read_symlink(project / "link_file.txt"), fs::path("../outside/secret.txt"));
  EXPECT_EQ(file_text(project / "keep.txt"), "keep\n");
  EXPECT_EQ(file_text(base / "outside/secret.txt"), "outside secret\n");

  // A checkpoint that holds a path through the other link is refused as a whole before the first
  // write: keep.txt is not rewritten and the link stays a link.
  const fs::path dir = ck->store_dir;
  // After finishing, the restore reads its manifest and its kept copies from `store_dir`. Files
  // placed under `files/` there stand for saved contents.
  put_file(dir / "files/link_file.txt", "stale copy\n");
  put_file(dir / "files/keep.txt", "old keep\n");
  put_file(project / "keep.txt", "edited again\n");
  // A valid keep.txt entry always comes first and the entry under test second. A restore that
  // wrote while it was still checking would already have replaced keep.txt by the time it met the
  // bad entry. The sizes match the kept copies: `old keep` and its newline make 9 bytes, `stale
  // copy` and its newline make 11.
  auto hostile = [&](const std::string& second) {
    put_file(dir / "manifest.json", R"({"id":")" + id + R"(","chat_id":"chat_1","created_at":1,"files":[)" +
                                        R"({"rel":"keep.txt","created":false,"size":9},)" + second + "]}");
  };
  // `created` marks a file that the restore would remove, so this entry checks that deletions
  // through a linked folder are refused as well as writes.
  hostile(R"({"rel":"link_out/new.txt","created":true,"size":0})");
  auto refused = ad::restore_checkpoint(project, "chat_1", id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refusing path"), std::string::npos) << refused.error();
  EXPECT_EQ(file_text(project / "keep.txt"), "edited again\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(project / "link_file.txt")));
  EXPECT_EQ(file_text(base / "outside/secret.txt"), "outside secret\n");
  // A file kept under a name that is a link now takes the link's place; nothing is written
  // through it.
  hostile(R"({"rel":"link_file.txt","created":false,"size":11})");
  auto replaced = ad::restore_checkpoint(project, "chat_1", id);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(project / "link_file.txt")));
  EXPECT_EQ(file_text(project / "link_file.txt"), "stale copy\n");
  EXPECT_EQ(file_text(base / "outside/secret.txt"), "outside secret\n");
  fs::remove_all(base);
}

TEST(ToolArgs, Readers) {
  // An empty `path` and a numeric `file` are both passed over, and the next usable key, `target`,
  // supplies the value.
  EXPECT_EQ(*ad::arg_path({{"path", ""}, {"file", 3}, {"target", "t"}}), "t");
  // Unlike arg_path, this reader accepts an empty string as a value. A number is not converted and
  // is reported as missing.
  EXPECT_EQ(*ad::arg_str({{"k", ""}}, "k"), "");
  EXPECT_EQ(ad::arg_str({{"k", 1}}, "k").error(), "missing arg `k`");
  // Content is read leniently: null falls through to `text`, array elements are joined with
  // newlines, and numbers or objects are written out as JSON text.
  EXPECT_EQ(*ad::arg_content({{"content", nullptr}, {"text", "hi"}}), "hi");
  EXPECT_EQ(*ad::arg_content({{"content", ojson::array({"a", 1, true})}}), "a\n1\ntrue");
  EXPECT_EQ(*ad::arg_content({{"content", 12}}), "12");
  EXPECT_EQ(*ad::arg_content({{"content", {{"a", 1}}}}), R"({"a":1})");
  // A negative number, a fraction or a string gives the default of 12 instead of an error; only a
  // whole, non-negative number is taken over.
  EXPECT_EQ(ad::arg_count({{"n", -3}}, "n", 12), 12u);
  EXPECT_EQ(ad::arg_count({{"n", 2.5}}, "n", 12), 12u);
  EXPECT_EQ(ad::arg_count({{"n", "7"}}, "n", 12), 12u);
  EXPECT_EQ(ad::arg_count({{"n", 7}}, "n", 12), 7u);
  // Only a real JSON boolean switches a flag on, so the string "true" counts as off.
  EXPECT_FALSE(ad::arg_flag({{"f", "true"}}, "f"));
  EXPECT_TRUE(ad::arg_flag({{"f", true}}, "f"));
}

TEST(PlanAndMemory, ToolsChangeTheTurnsStore) {
  const fs::path project = fresh_dir("plan");
  Turn t(project);
  EXPECT_EQ(t.call("plan_get", ojson::object()).text, "(no plan)");
  // Items that are not strings are kept as their JSON text instead of being dropped, and ids count
  // from 1 in the order given.
  auto made = t.call("plan_create", {{"items", ojson::array({"write", 7, nullptr})}});
  EXPECT_EQ(made.text, "plan:\n- [1] write (pending)\n- [2] 7 (pending)\n- [3] null (pending)\n");
  // The rows run one after another on the same item. Row two starts from `in_progress` and has to
  // end at `pending`, so an unrecognized status resets the item and does not leave it unchanged.
  const std::pair<const char*, const char*> statuses[] = {
      {"In_Progress", "in_progress"}, {"in progress", "pending"}, {"completed", "done"}, {"canceled", "cancelled"}};
  for (const auto& [in, out] : statuses) {
    auto r = t.call("plan_update", {{"id", "2"}, {"status", in}});
    EXPECT_NE(r.text.find(std::string("- [2] 7 (") + out + ")"), std::string::npos) << in;
  }
  // Ids are compared as text, so `01` does not find item 1.
  EXPECT_EQ(t.call("plan_update", {{"id", "01"}}).text, "plan item `01` not found");
  EXPECT_EQ(t.call("plan_create", {{"items", "a"}}).text, "missing arg `items` (array of strings)");
  // The refused plan_create just above must leave the earlier plan in place, so its three items
  // are still there.
  EXPECT_EQ(t.store.projects[0].chats[0].plan.size(), 3u);

  EXPECT_EQ(t.call("memory_read", ojson::object()).text, "(empty memory)");
  // The count is in bytes: three characters of three UTF-8 bytes each give 9.
  EXPECT_EQ(t.call("memory_write", {{"text", "一二三"}}).text, "memory updated (9 chars)");
  // The string "false" is not a boolean, so the default of appending applies and the new note goes
  // on a line of its own. The real false in the next write replaces the whole memory with `c`.
  t.call("memory_write", {{"text", "b"}, {"append", "false"}});
  EXPECT_EQ(t.store.projects[0].memory_notes, "一二三\nb");
  t.call("memory_write", {{"content", "c"}, {"append", false}});
  EXPECT_EQ(t.call("memory_read", ojson::object()).text, "c");
  // The plan belongs to a chat and the memory to the project, so losing the chat stops the first
  // and leaves the second working.
  t.ctx.chat_id.reset();
  EXPECT_EQ(t.call("plan_get", ojson::object()).text, "no active chat for plan");
  EXPECT_TRUE(t.call("memory_read", ojson::object()).ok);
}

TEST(ToolServersAndSearch, ArgumentsAndSwitches) {
  const fs::path project = fresh_dir("mcp");
  Turn t(project);
  t.ctx.allow.mcp = true;
  t.ctx.allow.network = true;
  EXPECT_EQ(t.call("mcp_list_tools", {{"server_id", "   "}}).text, "no MCP servers configured");
  EXPECT_EQ(t.call("mcp_call", {{"tool", "x"}}).text, "missing arg `server_id`");
  // The missing tool name is reported before the server is looked up, although no server `x` is
  // configured.
  EXPECT_EQ(t.call("mcp_call", {{"server_id", "x"}}).text, "missing arg `tool`");
  EXPECT_FALSE(t.call("mcp_call", {{"server_id", "nope"}, {"tool", "x"}}).ok);
  // A `query` of the wrong type is an error in itself; the `q` beside it does not step in.
  EXPECT_EQ(t.call("web_search", {{"query", 3}, {"q", "x"}}).text, "missing arg `query`");
  // The search address set in the module's settings is used when the environment names none.
  {
    wd::testsupport::LoopbackServer server;
    server.route("/find", [](const auto&) {
      return wd::testsupport::reply(200, R"(<div class="result"><a class="result__a" href="https://example.org/">Found</a></div>)",
                                    {{"Content-Type", "text/html"}});
    });
    t.store.settings.web_search_url = server.url("/find");
    t.ctx.env = {{"AGENTDESK_SEARCH_API_KEY", ""}};
    auto found = t.call("web_search", {{"query", "x"}});
    EXPECT_TRUE(found.ok) << found.text;
    // rfind with position 0 compares only the start of the text, so the reply has to open with the
    // numbered first result.
    EXPECT_EQ(found.text.rfind("1. Found", 0), 0u) << found.text;
    EXPECT_EQ(server.requests().size(), 1u);
    t.store.settings.web_search_url.clear();
  }
  t.store.settings.web_search_enabled = false;
  EXPECT_EQ(t.call("web_search", {{"query", "x"}}).text, "web_search is disabled in Preferences");
  // Both the permission and the setting are off now, and the answer names the permission, so that
  // switch is checked before the setting.
  t.ctx.allow.network = false;
  EXPECT_NE(t.call("web_search", {{"query", "x"}}).text.find("`network`"), std::string::npos);
}

TEST(ToolCatalog, EntriesAndSchemas) {
  const auto c = ad::tool_catalog_json();
  // The catalogue's size and, further down, the positions of some entries are fixed. Adding,
  // removing or moving a tool means updating these numbers.
  ASSERT_EQ(c.size(), 37u);
  std::set<std::string> names;
  std::size_t without_required = 0;
  for (const auto& e : c) {
    names.insert(e["function"]["name"].get<std::string>());
    if (!e["function"]["parameters"].contains("required")) ++without_required;
  }
  // The set drops duplicates, so a size equal to the list's means that no name appears twice.
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(without_required, 13u);
  EXPECT_EQ(c[34]["function"]["name"], "scaffold_project");
  const std::string scaffold = c[34]["function"]["description"];
  EXPECT_EQ(std::count(scaffold.begin(), scaffold.end(), '\n'), 5);
  EXPECT_TRUE(scaffold.ends_with("Empty folder with README"));
  // Alias entries repeat the parameters without descriptions.
  EXPECT_TRUE(c[10]["function"]["parameters"]["properties"]["path"].contains("description"));
  EXPECT_FALSE(c[11]["function"]["parameters"]["properties"]["path"].contains("description"));
  // Comparing the dumped text also fixes the order of the keys, and it shows that `required` is
  // left out altogether when nothing is required.
  EXPECT_EQ(c[16]["function"]["parameters"].dump(), R"({"type":"object","properties":{"staged":{"type":"boolean"}}})");
  EXPECT_EQ(c[15]["function"]["parameters"].dump(), R"({"type":"object","properties":{}})");
  // The 41 characters end just after `li`, the start of the first tool's name. With sorted keys
  // `function` would come before `type` and the comparison would fail.
  EXPECT_EQ(c[0].dump().substr(0, 41), R"({"type":"function","function":{"name":"li)");
  // Every canonical name the dispatcher knows is reachable from the catalogue's names.
  for (const auto& n : names) EXPECT_EQ(ad::normalize_tool_name(n).empty(), false);
}

TEST(SearchReplace, TolerantMatching) {
  struct Case {
    const char* text;
    const char* old_text;
    const char* new_text;
    bool all;
    const char* want;  // nullptr: an error starting with `error`
    const char* error;
  };
  // In row two the search text has plain newlines while the file has CRLF; the match succeeds and
  // the inserted lines get CRLF too. In row three indentation is ignored for matching, and the new
  // lines are shifted by the 8 spaces of the matched place: `let a` goes from 0 to 8, `if x` from
  // 2 to 10 and `y();` from 4 to 12. Several matches are an error unless `all` is set.
  const Case cases[] = {
      {"a b c", "b", "X", false, "a X c", ""},
      {"x\r\ny\r\nz\r\n", "x\ny\n", "1\n2\n", false, "1\r\n2\r\nz\r\n", ""},
      {"fn f() {\n        let a = 1;\n        let b = 2;\n}\n", "let a = 1;\n    let b = 2;", "let a = 3;\n  if x {\n    y();\n  }",
       false, "fn f() {\n        let a = 3;\n          if x {\n            y();\n          }\n}\n", ""},
      {"k k k", "k", "j", true, "j j j", ""},
      {"k k k", "k", "j", false, nullptr, "old text matched 3 places"},
      {"abc", "", "x", false, nullptr, "`old` must not be empty"},
      {"one\ntwo\n", "three", "x", false, nullptr, "old text not found in file\nRead the file again"},
  };
  for (const auto& c : cases) {
    auto r = ad::apply_search_replace(c.text, c.old_text, c.new_text, c.all);
    if (c.want) {
      ASSERT_TRUE(r) << c.old_text << ": " << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.old_text;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
  }
  auto miss = ad::apply_search_replace("alpha\nbeta gamma\n", "beta delta", "x", false);
  EXPECT_NE(miss.error().find("--- nearby file (for retry; copy exact text into old) ---\n     1|alpha\n     2|beta gamma"),
            std::string::npos);
  EXPECT_EQ(ad::apply_patch_hunks("a", {}, false).error(), "no hunks");
  // The first hunk fits and the second does not. The call then returns only an error, counted from
  // 1, and no half-patched text.
  auto two = ad::apply_patch_hunks("a b", {{"a", "1"}, {"zz", "2"}}, false);
  EXPECT_EQ(two.error().rfind("hunk 2/2 failed:\nold text not found", 0), 0u);
}

TEST(PatchTool, ArgumentFormsAndRetryExcerpt) {
  const fs::path project = fresh_dir("patch");
  std::string lines;
  for (int i = 1; i <= 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
  put_file(project / "big.txt", lines);
  put_file(project / "s.txt", "alpha beta");
  Turn t(project);
  t.ctx.allow.filesystem = true;
  auto miss = t.call("apply_patch", {{"path", "big.txt"}, {"old", "nothing like it"}, {"new", "x"}});
  EXPECT_FALSE(miss.ok);
  EXPECT_NE(miss.text.find("--- current `big.txt` (copy exact text into old) ---\n     1|line 1\n"), std::string::npos);
  EXPECT_NE(miss.text.find("    80|line 80\n…\n"), std::string::npos);
  EXPECT_EQ(miss.text.find("line 81\n"), std::string::npos);

  // The calls from here on build on each other through s.txt, so their order matters: `alpha beta`
  // becomes `A beta`, then `A B`, then `a b`. The refused calls in between must not change the
  // file.
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"hunks", ojson::array({{{"search", "alpha"}, {"replace", "A"}}})}}).text,
            "patched s.txt (1 hunk)");
  // `search` replaces a missing `old`, but not one that is present with the wrong type. The same
  // holds below for a null `new` beside `replace`.
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"hunks", ojson::array({{{"old", 1}, {"search", "A"}, {"new", "x"}}})}})
                .text.rfind("hunk 1 missing `old`", 0),
            0u);
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"old", "A"}, {"new", nullptr}, {"replace", "x"}}).text.rfind(
                "missing arg `new` (or hunks[])", 0),
            0u);
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"old", "A"}, {"new", "A"}}).text.rfind("patch made no changes", 0), 0u);
  // An empty `hunks` list counts as not given, so the top-level `old` and `new` are used as a
  // single hunk.
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"hunks", ojson::array()}, {"old", "beta"}, {"new", "B"}}).text,
            "patched s.txt (1 hunk)");
  EXPECT_EQ(t.call("apply_patch", {{"path", "s.txt"}, {"hunks", ojson::array({{{"old", "A"}, {"new", "a"}}, {{"old", "B"}, {"new", "b"}}})}}).text,
            "patched s.txt (2 hunks)");
  EXPECT_EQ(file_text(project / "s.txt"), "a b");
}

// The tool-server tools through the dispatcher with a real stdio server: listing, a call with
// and without arguments, and no key variable reaching the server.
TEST(ToolServersAndSearch, RealStdioServerThroughTheDispatcher) {
  const fs::path project = fresh_dir("mcp_real");
  Turn t(project);
  ad::McpServer s;
  s.id = "srv_1";
  s.name = "Helper";
  s.transport = "stdio";
  s.command = "python3";
  s.args = {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"};
  t.store.projects[0].mcp_servers.push_back(s);
  t.ctx.env = {{"OPENAI_API_KEY", "sk-secret"}, {"PLAIN_VAR", "plain"}};
  EXPECT_NE(t.call("list_mcp_tools", ojson::object()).text.find("`mcp`"), std::string::npos);
  t.ctx.allow.mcp = true;
  auto overview = t.call("mcp_list_tools", ojson::object());
  EXPECT_TRUE(overview.ok);
  EXPECT_NE(overview.text.find("srv_1"), std::string::npos);
  // The server is found by its name regardless of case, and the reply states the id that was
  // matched.
  auto tools = t.call("mcp_list_tools", {{"server_id", "helper"}});
  ASSERT_TRUE(tools.ok) << tools.text;
  EXPECT_EQ(tools.text.rfind("connected to Helper (srv_1)\n", 0), 0u);
  EXPECT_NE(tools.text.find("echo"), std::string::npos);
  // The tool answers with two pieces of text joined by a newline. Without arguments the first is
  // gone, and the next check shows that no blank line remains in its place.
  EXPECT_EQ(t.call("mcp_call", {{"server_id", "srv_1"}, {"tool", "echo"}, {"args", {{"text", "hi"}}}}).text, "hi\nsecond");
  EXPECT_EQ(t.call("mcp_call", {{"server_id", "srv_1"}, {"tool", "echo"}}).text, "second");
  EXPECT_EQ(t.call("mcp_call", {{"server_id", "srv_1"}, {"tool", "env"}, {"args", {{"name", "PLAIN_VAR"}}}}).text, "plain");
  EXPECT_EQ(t.call("mcp_call", {{"server_id", "srv_1"}, {"tool", "env"}, {"args", {{"name", "OPENAI_API_KEY"}}}}).text,
            "<unset>");
  EXPECT_FALSE(t.call("mcp_call", {{"server_id", "srv_1"}, {"tool", "fail"}}).ok);
}

// Rust function edits: names in strings, raw strings, chars, lifetimes and nested comments stay;
// the edited file still compiles with rustc when it is there.
TEST(RustFunctionEdits, TokenizerAwareRenameAndBody) {
  // The source is built to mislead a plain text search: the name sits in a nested comment, a
  // string and a raw string holding a quote, and the character literals contain unpaired braces
  // that would upset simple brace counting.
  const std::string src =
      "/* outer /* nested old_fn */ still comment old_fn */\n"
      "fn old_fn<'a>(x: &'a str) -> usize {\n"
      "    let s = \"old_fn\"; let r = r#\"old_fn \" inside\"#; let c = '}'; let b = b'{';\n"
      "    if x.is_empty() { 0 } else { s.len() + r.len() + (c as usize) + (b as usize) }\n"
      "}\n"
      "fn main() { let n = old_fn(\"x\"); println!(\"{}\", n); }\n";
  auto renamed = ad::ast_rename_fn(src, "old_fn", "new_fn");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_NE(renamed->find("fn new_fn<'a>"), std::string::npos);
  EXPECT_NE(renamed->find("let n = new_fn(\"x\")"), std::string::npos);
  EXPECT_NE(renamed->find("nested old_fn */ still comment old_fn */"), std::string::npos);
  EXPECT_NE(renamed->find("\"old_fn\"; let r = r#\"old_fn \" inside\"#"), std::string::npos);

  auto body = ad::ast_replace_fn_body(src, "old_fn", "x.len() * 2");
  ASSERT_TRUE(body) << body.error();
  EXPECT_NE(body->find("-> usize {\n    x.len() * 2\n}\nfn main()"), std::string::npos) << *body;
  // A body that brings its own braces replaces the old block as it stands. A bare body, as in the
  // call before, is put between braces and indented.
  EXPECT_EQ(*ad::ast_replace_fn_body(src, "old_fn", "{ 7 }"), src.substr(0, src.find("{\n    let s")) + "{ 7 }" +
                                                                   src.substr(src.find("\nfn main")));

  EXPECT_EQ(ad::ast_rename_fn(src, "old_fn", "fn").error(), "name: `fn` is not a valid identifier");
  EXPECT_EQ(ad::ast_rename_fn(src, "missing", "x").error(), "function `missing` not found");
  // An unclosed string stops the edit while the source is being read. A broken new body gets a
  // different prefix, so a caller can tell which of the two texts is at fault.
  EXPECT_EQ(ad::ast_rename_fn("fn a() { \"open }", "a", "b").error().rfind("parse: ", 0), 0u);
  EXPECT_EQ(ad::ast_replace_fn_body(src, "old_fn", "{ (").error().rfind("new body parse: ", 0), 0u);

  // Only the function named and its calls: a method of the same name, its calls and paths
  // through a type stay as they are.
  const std::string two =
      "struct P;\n"
      "impl P {\n"
      "    fn add(&self, a: i32) -> i32 {\n"
      "        a\n"
      "    }\n"
      "}\n"
      "fn add(a: i32, b: i32) -> i32 { a + b }\n"
      "mod m {\n"
      "    pub fn twice(p: &super::P) -> i32 { super::add(1, 2) + p.add(3) + super::P::add(p, 4) }\n"
      "}\n"
      "fn main() { let p = P; println!(\"{}\", add(1, 2) + p.add(1) + P::add(&p, 2) + m::twice(&p)); }\n";
  // `super::add` leads through a module to the free function and has to change, while
  // `super::P::add` leads through a type to the method and has to stay.
  auto only_free = ad::ast_rename_fn(two, "add", "sum");
  ASSERT_TRUE(only_free) << only_free.error();
  for (const char* kept : {"    fn add(&self, a: i32)", "p.add(3)", "super::P::add(p, 4)", "p.add(1)", "P::add(&p, 2)"})
    EXPECT_NE(only_free->find(kept), std::string::npos) << kept << "\n" << *only_free;
  for (const char* changed : {"\nfn sum(a: i32, b: i32)", "super::sum(1, 2)", "\"{}\", sum(1, 2)"})
    EXPECT_NE(only_free->find(changed), std::string::npos) << changed << "\n" << *only_free;
  // The free function used as a value is renamed with it; the method's calls stay.
  const std::string values = two + "fn pick() -> fn(i32, i32) -> i32 { let f = add; let g: fn(i32, i32) -> i32 = super_add(add); "
                                   "let _r = &add; [add, f][0] }\nfn super_add(h: fn(i32, i32) -> i32) -> fn(i32, i32) -> i32 { h }\n";
  auto as_values = ad::ast_rename_fn(values, "add", "sum");
  ASSERT_TRUE(as_values) << as_values.error();
  for (const char* changed : {"let f = sum;", "super_add(sum);", "let _r = &sum;", "[sum, f][0]", "\nfn sum(a: i32"})
    EXPECT_NE(as_values->find(changed), std::string::npos) << changed << "\n" << *as_values;
  for (const char* kept : {"    fn add(&self, a: i32)", "p.add(3)", "super::P::add(p, 4)", "p.add(1)", "P::add(&p, 2)"})
    EXPECT_NE(as_values->find(kept), std::string::npos) << kept << "\n" << *as_values;
  // A variable of that name makes a bare `add` ambiguous: only the function and its calls change.
  auto shadowed = ad::ast_rename_fn(two + "fn other(add: i32) -> i32 { std::convert::identity(add) }\n", "add", "sum");
  ASSERT_TRUE(shadowed) << shadowed.error();
  // Here `add` is the i32 parameter. Renaming it inside the call would pass the function `sum`
  // where a number is meant.
  EXPECT_NE(shadowed->find("fn other(add: i32) -> i32 { std::convert::identity(add) }"), std::string::npos) << *shadowed;
  EXPECT_NE(shadowed->find("\nfn sum(a: i32"), std::string::npos) << *shadowed;
  // With no free function of that name, the method is the one named: its calls follow.
  auto method = ad::ast_rename_fn(only_free->substr(0, only_free->find("fn sum")) + "fn main() { let p = P; p.add(1); P::add(&p, 2); }\n",
                                  "add", "plus");
  ASSERT_TRUE(method) << method.error();
  EXPECT_NE(method->find("fn plus(&self"), std::string::npos) << *method;
  EXPECT_NE(method->find("p.plus(1); P::plus(&p, 2);"), std::string::npos) << *method;
  // A new body takes the indentation of the function it goes into.
  auto nested = ad::ast_replace_fn_body(two, "add", "let x = a;\n  if x > 0 {\n    x * 2\n  } else { 0 }\n");
  ASSERT_TRUE(nested) << nested.error();
  // Both functions are called `add`, and the body goes into the first in the text, the method.
  // Beyond the first line, the indentation the lines share, 2 spaces, is taken off and the
  // method's 8 are put on, so `if` lands at 8 and `x * 2`, which had 4, at 10.
  EXPECT_NE(nested->find("    fn add(&self, a: i32) -> i32 {\n        let x = a;\n        if x > 0 {\n          x * 2\n"
                         "        } else { 0 }\n    }\n}\n"),
            std::string::npos)
      << *nested;

  const fs::path project = fresh_dir("rust");
  put_file(project / "main.rs", src);
  Turn t(project);
  t.ctx.allow.filesystem = true;
  EXPECT_EQ(t.call("rename_fn", {{"path", "main.rs"}, {"old", "old_fn"}}).text, "missing arg `new`");
  EXPECT_EQ(t.call("rename_fn", {{"path", "main.rs"}, {"old", "old_fn"}, {"new", "counted"}}).text,
            "renamed `old_fn` → `counted` in main.rs");
  // The function is addressed by its new name, so this works only after the rename has been
  // written to the file.
  EXPECT_EQ(t.call("replace_fn_body", {{"path", "main.rs"}, {"function", "counted"}, {"body", "x.len() + 40"}}).text,
            "updated `counted` in main.rs");
  // The compile check needs a working rustc (a rustup proxy without a chosen toolchain is none).
  auto rustc = wd::platform::find_program("rustc");
  if (rustc) {
    wd::platform::ProcessSpec probe;
    probe.argv = {rustc->string(), "--version"};
    auto version = wd::platform::run_process(probe);
    // Finding the program is not enough, since it may be unable to run. A failed probe clears
    // `rustc`, which skips the compile step and does not fail the test.
    if (!version || version->exit_code != 0) rustc.reset();
  }
  if (rustc) {
    wd::platform::ProcessSpec spec;
    spec.argv = {rustc->string(), "--edition=2021", "-o", (project / "prog").string(), (project / "main.rs").string()};
    auto built = wd::platform::run_process(spec);
    ASSERT_TRUE(built && built->exit_code == 0) << (built ? built->err : built.error());
    spec.argv = {(project / "prog").string()};
    // main passes "x", whose length of 1 plus 40 gives 41, so both edits must have reached the
    // compiled file.
    EXPECT_EQ(wd::platform::run_process(spec)->out, "41\n");
  }
}
