/*
 * Follows the shell's state to disk and back: two JSON files, a RON text for the app value and
 * another RON text for the rail's tabs. Tests on the fixture save and restore real files in a
 * temporary data folder, while the plain tests hand text straight to the readers. A restore merges
 * its sources in a fixed order, so several tests write sources that disagree and check which one
 * decides each field.
 */
#include "shell/shell_state.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/store.hpp"

namespace wd::shell {
namespace {

namespace fs = std::filesystem;
using A = ActiveView;

// Gives each test a data folder of its own by pointing XDG_DATA_HOME at a new temporary directory,
// so the user's own files stay out of it. The variable belongs to the whole process, so tests on
// this fixture cannot run side by side in one process.
class ShellStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X characters.
    char tmpl[] = "/tmp/wd-shell-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // Made up front because write() opens its file directly, and an ofstream does not create
    // missing folders.
    fs::create_directories(data());
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }
  fs::path data() const { return fs::path(dir_) / "Workdeck" / "data"; }
  void write(const char* name, const char* text) { std::ofstream(data() / name) << text; }
  std::string read(const char* name) { return *store::read_file(data() / name); }
  std::string dir_;
};

TEST_F(ShellStateTest, WrittenFilesHaveTheExactFormAndReadBack) {
  ShellState st;
  st.app.active = A::SqlPier;
  st.app.sidebar_visible = false;
  st.app.nav_modules = {A::SqlPier, A::PaperTurn};
  // sql_pier is a known id that the rail list already holds, so nav_chain.json must show it once
  // and the restore must not count it as unknown. Only spool_rack is kept, after the known
  // modules.
  st.unknown_rail_ids = {"spool_rack", "sql_pier"};
  ASSERT_TRUE(save_shell_state(st));
  // The whole text is compared, so key order, the two-space indent and the missing newline at the
  // end all count.
  EXPECT_EQ(read("shell.json"),
            "{\n  \"active\": \"sql_pier\",\n  \"sidebar_visible\": false,\n  \"nav_modules\": [\n"
            "    \"sql_pier\",\n    \"paper_turn\"\n  ]\n}");
  EXPECT_EQ(read("nav_chain.json"),
            "{\n  \"modules\": [\n    \"sql_pier\",\n    \"paper_turn\",\n    \"spool_rack\"\n  ]\n}");
  auto back = restore_shell_state(std::nullopt);
  EXPECT_EQ(back.app.active, A::SqlPier);
  EXPECT_FALSE(back.app.sidebar_visible);
  EXPECT_EQ(back.app.nav_modules, (ModuleList{A::SqlPier, A::PaperTurn}));
  EXPECT_EQ(back.unknown_rail_ids, (std::vector<std::string>{"spool_rack"}));
}

// A start that changed nothing rewrites neither file (each write waits on a flush to the disk);
// a change is written.
TEST_F(ShellStateTest, AnUnchangedStateIsNotWrittenAgain) {
  ShellState st;
  st.app.active = A::SqlPier;
  st.app.nav_modules = {A::SqlPier, A::PaperTurn};
  ASSERT_TRUE(save_shell_state(st));
  // The inode number shows whether a file was replaced even when its content is the same. The
  // later check for a new number needs a save to put a new file in place, since writing into the
  // old one would keep its number. 0 stands for a failed stat.
  auto inode = [&](const char* name) -> ino_t {
    struct stat info {};
    return ::stat((data() / name).c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto shell_before = inode("shell.json"), chain_before = inode("nav_chain.json");
  ASSERT_TRUE(save_shell_state_if_changed(st));
  EXPECT_EQ(inode("shell.json"), shell_before);
  EXPECT_EQ(inode("nav_chain.json"), chain_before);
  st.app.active = A::PaperTurn;
  ASSERT_TRUE(save_shell_state_if_changed(st));
  EXPECT_NE(inode("shell.json"), shell_before);
  EXPECT_NE(read("shell.json").find("\"active\": \"paper_turn\""), std::string::npos);
  // The state has not changed since the last save, so only the missing file can cause this write.
  fs::remove(data() / "nav_chain.json");
  ASSERT_TRUE(save_shell_state_if_changed(st));
  EXPECT_TRUE(fs::exists(data() / "nav_chain.json")) << "a missing file is written";
}

TEST(ShellPersistReader, Cases) {
  struct Case {
    const char* text;
    bool ok;
    A active;
    ModuleList nav;
  };
  // sidebar_visible is required and must be a boolean; active may be a text or an object keyed by
  // the id, but not a number. An unknown active id falls back to InkSlate and unknown rail ids are
  // dropped. A missing nav_modules means the default list, while an empty one stays empty. The
  // array form gives the same fields by position.
  const Case cases[] = {
      {R"({"active":"database","sidebar_visible":true})", true, A::SqlPier,
       {A::InkSlate, A::FlowYard, A::TableForge, A::SqlPier, A::ApiBench}},
      {R"({"active":"nope","sidebar_visible":true,"nav_modules":["nope","page_lens"]})", true, A::InkSlate,
       {A::PageLens}},
      {R"({"active":{"flow_yard":null},"sidebar_visible":true,"nav_modules":[],"x":1})", true, A::FlowYard, {}},
      {R"(["api_bench",false,["api_bench"]])", true, A::ApiBench, {A::ApiBench}},
      {R"({"active":"ink_slate","nav_modules":[]})", false, A::InkSlate, {}},
      {R"({"active":"ink_slate","sidebar_visible":1})", false, A::InkSlate, {}},
      {R"({"active":5,"sidebar_visible":true})", false, A::InkSlate, {}},
  };
  for (const auto& c : cases) {
    auto j = json::parse_strict(c.text, json::kStoreDepth);
    // Each text is valid JSON, so a refused row is refused for its shape and not for its syntax.
    ASSERT_TRUE(j) << c.text;
    auto s = deserialize_shell_persist(*j);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
    // Rows that must be refused carry filler values for active and nav, which are not compared.
    if (s && c.ok) {
      EXPECT_EQ(s->active, c.active) << c.text;
      EXPECT_EQ(s->nav_modules, c.nav) << c.text;
    }
  }
}

TEST(AppValue, RonFormAndReading) {
  AppStored app;
  app.nav_modules = {A::InkSlate, A::FlowYard};
  // The hyphen in zh-Hans does not fit a plain RON identifier, hence the raw form with r#.
  EXPECT_EQ(serialize_app(app),
            "(active:ink_slate,sidebar_visible:true,nav_modules:[ink_slate,flow_yard],locale:r#zh-Hans)");
  app.locale = AppLocale::Pt;
  app.active = A::FlowYard;
  auto back = deserialize_app(serialize_app(app));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->locale, AppLocale::Pt);
  EXPECT_EQ(back->active, A::FlowYard);
  EXPECT_EQ(back->nav_modules, app.nav_modules);

  // The struct name may be given or left out, and an unknown field is skipped together with its
  // nested value.
  auto extra = deserialize_app("WorkdeckApp(active:sql_pier,sidebar_visible:false,extra:(a:1),nav_modules:[nope,page_lens])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->locale, AppLocale::ZhHans);  // missing locale
  EXPECT_EQ(extra->nav_modules, (ModuleList{A::PageLens}));
  auto no_nav = deserialize_app("(active:mystery)");
  ASSERT_TRUE(no_nav);
  EXPECT_EQ(no_nav->active, A::InkSlate);
  EXPECT_EQ(no_nav->nav_modules, default_nav_modules());
  // An unclosed text, an unknown locale and a foreign struct name each refuse the whole value,
  // whereas the unknown active id above only fell back.
  EXPECT_FALSE(deserialize_app("(active:ink_slate"));
  EXPECT_FALSE(deserialize_app("(locale:r#en-US)"));
  EXPECT_FALSE(deserialize_app("Other(active:ink_slate)"));
}

TEST_F(ShellStateTest, SourcesWinInOrder) {
  // nav_chain.json with unknown ids and repeats: PageLens alone, one remembered unknown id.
  write("nav_chain.json", R"({"modules":["page_lens","zzz","page_lens","zzz"]})");
  // The three sources disagree on purpose: nav_chain.json decides the rail list, shell.json the
  // sidebar, and the app text supplies the locale.
  write("shell.json", R"({"active":"sql_pier","sidebar_visible":false,"nav_modules":["sql_pier"]})");
  auto st = restore_shell_state("(active:api_bench,sidebar_visible:true,nav_modules:[api_bench],locale:en)");
  EXPECT_EQ(st.app.nav_modules, (ModuleList{A::PageLens}));
  EXPECT_EQ(st.unknown_rail_ids, (std::vector<std::string>{"zzz"}));
  EXPECT_EQ(st.app.active, A::PageLens);  // sql_pier is not in the rail list
  EXPECT_FALSE(st.app.sidebar_visible);  // shell.json wins over app
  EXPECT_EQ(st.app.locale, AppLocale::En);
  ASSERT_TRUE(save_shell_state(st));
  // An id this program does not know is written back after the known ones, so it survives a
  // restore followed by a save.
  EXPECT_NE(read("nav_chain.json").find("\"page_lens\",\n    \"zzz\""), std::string::npos);

  // An empty modules list gives the default list even though shell.json lists other modules.
  write("nav_chain.json", R"({"modules":[]})");
  st = restore_shell_state(std::nullopt);
  EXPECT_EQ(st.app.nav_modules, default_nav_modules());

  // Without nav_chain.json, shell.json's list is taken and deduplicated.
  fs::remove(data() / "nav_chain.json");
  write("shell.json", R"({"active":"flow_yard","sidebar_visible":true,"nav_modules":["sql_pier","sql_pier","flow_yard"]})");
  st = restore_shell_state(std::nullopt);
  EXPECT_EQ(st.app.nav_modules, (ModuleList{A::SqlPier, A::FlowYard}));
  EXPECT_EQ(st.app.active, A::FlowYard);

  // A shell.json without sidebar_visible is ignored whole: active comes from app.
  write("shell.json", R"({"active":"flow_yard","nav_modules":["flow_yard"]})");
  st = restore_shell_state("(active:table_forge,sidebar_visible:false,nav_modules:[table_forge,flow_yard])");
  EXPECT_EQ(st.app.active, A::TableForge);
  EXPECT_FALSE(st.app.sidebar_visible);
  EXPECT_EQ(st.app.nav_modules, (ModuleList{A::TableForge, A::FlowYard}));
  // ... and the unreadable file was kept aside rather than lost.
  bool kept = false;
  // The name goes on after the prefix, so the folder is searched instead of asking for one exact
  // file.
  for (auto& e : fs::directory_iterator(data())) kept |= e.path().filename().string().starts_with("shell.json.unreadable-");
  EXPECT_TRUE(kept);
}

TEST(RailPersist, RonRoundTripAndBadText) {
  RailPersist r;
  r.active_tab_id = "files";
  r.tabs["files"] = {{true, false}, {0.25f, 0.75f}};
  auto text = rail_persist_to_ron(r);
  auto back = rail_persist_from_ron(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->active_tab_id, "files");
  EXPECT_EQ(back->tabs["files"].collapsed, (std::vector<bool>{true, false}));
  EXPECT_FLOAT_EQ(back->tabs["files"].weights[1], 0.75f);
  EXPECT_TRUE(rail_persist_from_ron("RailPersist(active_tab_id:\"x\",tabs:{})"));
  EXPECT_FALSE(rail_persist_from_ron("(active_tab_id:1)"));
  // collapsed takes booleans only: a 1 is refused, not read as true.
  EXPECT_FALSE(rail_persist_from_ron("(tabs:{\"a\":(collapsed:[1])})"));
}

}  // namespace
}  // namespace wd::shell
