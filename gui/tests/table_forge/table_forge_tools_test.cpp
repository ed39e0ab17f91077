// TableForge's tools driven headless on a replica made from a dropped CSV: the Builder tab's Run
// puts its query in the worksheet; the Fill dialog's Apply changes the table and closes; the
// Deduplicate dialog removes duplicates; an export lands in the history, shows as a card in the
// History tab, whose Show in folder tells what the opener answered, and is cleared there.
#include <gtest/gtest.h>

#include <thread>

#include "forge_panel_fixture.hpp"
#include "support/program_on_path.hpp"
#include "support/read_threads.hpp"
#include "support/wait.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/workspace/query_builder.hpp"
#include "id_memory.hpp"
#include "support/layout_check.hpp"
#include "panels/table_forge/panel.hpp"
#include "panels/table_forge/parts.hpp"
#include "wd/drops.hpp"

namespace wd::panels::forge {
namespace {

using namespace std::chrono_literals;
namespace tf = table_forge;

struct ToolsFixture : ForgePanelFixture {
  std::string replica;

  ToolsFixture() {
    also_busy = [](const tf::ForgeState& s) { return s.tool_job.valid() || s.export_job.valid(); };
    settle();
    tf::test::write_file(files / "people.csv", "id,name,city\n1,Ann,Oslo\n2,Bob,-\n3,Ann,Rome\n4,Cid,-\n");
    auto label = h.find_text("Files");
    EXPECT_TRUE(label);
    if (!label) return;
    drops::push({(files / "people.csv").string()}, ImVec2(label->pos.x + 20, label->pos.y + 60));
    EXPECT_TRUE(h.frames_until(body, [&] { return !panel.state.files.files.empty(); }));
    if (panel.state.files.files.empty()) return;
    panel.files_list.pending_action_id = panel.state.files.files.at(0).id;
    settle();
    replica = panel.state.schema.databases.at(0).source_path;
  }
  void click_text(std::string_view text) {
    auto t = h.find_text(text);
    ASSERT_TRUE(t) << text;
    h.click(ImVec2(t->pos.x + 4, t->pos.y + t->size / 2), body);
  }
};

TEST(ForgeTools, BuilderRunFillDedupeAndExport) {
  ToolsFixture f;
  ASSERT_FALSE(f.replica.empty());
  ASSERT_EQ(f.panel.state.sample.total_rows, 4u);

  // Builder: Add the table, untick a column, Run; the worksheet shows the query.
  set_forge_primary_tab(3);
  f.settle();
  f.click_text("Add");
  EXPECT_EQ(f.status, "TableForge Builder: added `people`.");
  builder_state("forge_builder").cards.at(0).columns.at(2).selected = false;
  f.click_text("Run");
  f.settle();
  EXPECT_EQ(forge_primary_tab(), 0u);
  ASSERT_TRUE(f.panel.state.active_query) << f.status;
  EXPECT_EQ(f.panel.state.sample.columns, (std::vector<std::string>{"id", "name"}));
  tf::clear_sample_query(f.panel.state, f.status);
  f.settle();

  // Fill from the previous row: the dashes take the city above; the dialog closes.
  f.panel.fill.open_mode = static_cast<std::uint8_t>(tf::FillMode::FillFromPrev);
  f.panel.fill.request.column = "city";
  f.h.frames(3, f.body);  // a window sizing itself shows from its second frame
  // Tab walks the dialog from its column choice and radio buttons: the custom text, last of the
  // choices, is not entered first (entering it picks the custom choice).
  const auto sentinel = f.panel.fill.request.sentinel;
  f.h.press_key(ImGuiKey_Tab, f.body);
  f.h.frames(2, f.body);
  EXPECT_EQ(GImGui->ActiveId, 0u) << "the first Tab entered a field";
  EXPECT_EQ(f.panel.fill.request.sentinel, sentinel);
  f.click_text("Apply");
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Fill from previous row — updated 2 cell(s)");
  EXPECT_EQ(f.panel.fill.open_mode, tf::kFillNone);
  EXPECT_EQ(tf::test::sqlite3(f.replica, "SELECT city FROM people ORDER BY rowid;").out, "Oslo\nOslo\nRome\nRome\n");

  // Deduplicate on name, keeping the largest id.
  f.panel.dedupe.dialog_open = true;
  f.panel.dedupe.match_columns = {"name"};
  f.panel.dedupe.rule_kinds = {1};
  f.panel.dedupe.rule_columns[1] = "id";
  f.h.frames(3, f.body);
  f.click_text("Apply");
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Deduplicate — removed 1 duplicate row(s)");
  EXPECT_FALSE(f.panel.dedupe.dialog_open);
  EXPECT_EQ(tf::test::sqlite3(f.replica, "SELECT id FROM people ORDER BY rowid; PRAGMA integrity_check;").out,
            "2\n3\n4\nok\n");

  // An export of the view (the fake save dialog answers) is recorded in the history.
  const auto out = f.files / "people_out.tsv";
  f.dialogs.answer({out});
  ASSERT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[2], "\t", out));
  EXPECT_FALSE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[2], "\t", out));
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Exported 3 rows to " + out.string());
  ASSERT_EQ(f.panel.state.history.entries().size(), 1u);
  EXPECT_EQ(f.panel.state.history.entries()[0].file_name, "people_out.tsv");
  EXPECT_TRUE(f.home.exists("table_forge_export_history.json"));
  // The History tab shows the export as a card; Clear history asks first, then empties the list
  // and its file.
  f.click_text("History");
  EXPECT_TRUE(f.h.find_text("people_out.tsv"));
  auto meta = f.h.find_text("3 rows", false);
  ASSERT_TRUE(meta);
  EXPECT_NE(meta->text.find(" · "), std::string::npos) << meta->text;
  // Show in folder waits for the opener's answer: a refusal is told with its reason, never as
  // opened; an opener that took the folder is.
  {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = bus ? bus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file manager on a bus: the folder goes to the opener
    std::optional<ImVec2> button;
    const auto name = f.h.find_text("people_out.tsv");
    ASSERT_TRUE(name);
    for (float x = name->pos.x + 40; x < 1280 && !button; x += 6) {
      f.h.move_mouse(ImVec2(x, name->pos.y + 10));
      f.h.frame(f.body);
      if (f.h.find_text("Show in folder")) button = ImVec2(x, name->pos.y + 10);
    }
    ASSERT_TRUE(button) << "the card's Show in folder button";
    const std::filesystem::path bin = f.files / "bin";
    const std::string refusal =
        "xdg-open: no method available for opening '" + std::filesystem::canonical(f.files.path()).string() + "'";
    struct Case {
      std::string script;
      std::string status;
    };
    const Case cases[] = {
        {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", "TableForge: " + refusal},
        {"exit 0", "TableForge: Opened folder for people_out.tsv"},
    };
    for (const Case& c : cases) {
      const testsupport::ProgramOnPath opener(bin, "xdg-open", c.script);
      f.status.clear();
      f.h.click(*button, f.body);
      EXPECT_TRUE(f.h.frames_until(f.body, [&] { return !f.status.empty(); }, std::chrono::seconds(20)));
      EXPECT_EQ(f.status, c.status);
      EXPECT_FALSE(f.panel.exports.reveal.job.valid());
    }
    if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  }
  f.click_text("Clear history");
  f.h.frames(2, f.body);
  f.click_text("Clear");
  f.h.frames(2, f.body);
  EXPECT_EQ(f.status, "TableForge: Export history cleared");
  EXPECT_TRUE(f.panel.state.history.entries().empty());
  EXPECT_FALSE(f.panel.exports.clear_confirm);
  EXPECT_TRUE(f.h.find_text("No exports yet."));
  EXPECT_EQ(f.home.read("table_forge_export_history.json").find("people_out"), std::string::npos);
  // Copying the replica onto itself is refused, by the job that looks at the files.
  ASSERT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[8], "", f.replica));
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Export failed — Choose a different path — cannot overwrite the source database.");
  EXPECT_EQ(tf::test::sqlite3(f.replica, "SELECT count(*) FROM people;").out, "3\n");
  // A view never made for a table is not exported (its fields are unknown); the copy needs none.
  f.panel.state.view = {};
  auto early = tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[2], "\t", out);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Open the Worksheet tab once so the current view is ready to export.");
  EXPECT_FALSE(f.panel.state.export_job.valid());
  EXPECT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[8], "", f.files / "copy.db"));
  f.settle();
}

// The export's looks at the disk (whether the database to copy is a file, where the copy would
// land, the written file's size for the history) are made by its job: the frame that starts it
// does not wait on the disk, and what the job found is what the status line and the history show.
TEST(ForgeTools, AnExportLooksAtTheDiskInItsJob) {
  ToolsFixture f;
  wd::testsupport::ReadThreads checks("table_forge export check");
  const auto out = f.files / "sized_out.csv";
  ASSERT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[0], ",", out));
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Exported 4 rows to " + out.string());
  ASSERT_EQ(f.panel.state.history.entries().size(), 1u);
  EXPECT_EQ(f.panel.state.history.entries()[0].bytes, std::filesystem::file_size(out));
  EXPECT_GT(f.panel.state.history.entries()[0].bytes, 0u);

  // The replica went away after the last file check: the copy is started, and its job says why
  // it wrote nothing.
  std::filesystem::rename(f.replica, f.files / "moved.sqlite");
  const auto copy = f.files / "copy.db";
  ASSERT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[8], "", copy));
  f.settle();
  EXPECT_EQ(f.status, "TableForge: Export failed — Source database file is missing.");
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(f.panel.state.history.entries().size(), 1u);

  const auto threads = checks.taken();
  EXPECT_EQ(threads.size(), 2u);
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "the export looked at the disk in a frame";
}

// An export that ends while another module is shown is taken between frames: its file is in the
// history without a frame of TableForge (leaving the program from the other module keeps it), and
// its outcome is told on TableForge's next frame.
TEST(ForgeTools, AnExportEndingWhileHiddenReachesTheHistory) {
  ToolsFixture f;
  const auto out = f.files / "hidden_out.tsv";
  ASSERT_TRUE(tf::start_forge_export(f.panel.state, f.runner, tf::kForgeExportFormats[2], "\t", out));
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    table_forge_background(f.panel, false, f.runner);
    return !f.panel.state.export_job.valid();
  }));
  ASSERT_EQ(f.panel.state.history.entries().size(), 1u);
  EXPECT_EQ(f.panel.state.history.entries()[0].file_name, "hidden_out.tsv");
  EXPECT_TRUE(f.home.exists("table_forge_export_history.json"));
  f.h.frame(f.body);
  EXPECT_EQ(f.status, "TableForge: Exported 4 rows to " + out.string());
}

// Every format card of the Export tab can be reached at every window size: the cards scroll in
// their own area, by the wheel as by the layout check.
TEST(ForgeTools, EveryExportFormatCanBeReached) {
  ToolsFixture f;
  ASSERT_FALSE(f.replica.empty());
  mem::memory(f.h.context()).insert<std::size_t>(content_tabs_id("table_forge_secondary"), 1);
  for (const test::LayoutCase& c : test::layout_cases()) {
    std::string lines;
    // The worksheet grid of the primary pane is checked by its own tests.
    for (const std::string& line : test::layout_problems_at(f.h, c, f.body))
      if (line.find("table_forge_secondary") != std::string::npos) lines += line + "\n";
    EXPECT_TRUE(lines.empty()) << c.name() << ":\n" << lines;
  }
  f.h.io().DisplaySize = ImVec2(1024, 700);
  f.h.frames(3, f.body);
  const std::string last = tf::export_format_label(tf::kForgeExportFormats[8], AppLocale::En);
  auto first = f.h.find_text(tf::export_format_label(tf::kForgeExportFormats[0], AppLocale::En));
  ASSERT_TRUE(first);
  auto shown = [&] {
    auto t = f.h.find_text(last);
    return t && t->pos.y + t->size < f.h.io().DisplaySize.y;
  };
  ASSERT_FALSE(shown()) << "the last card fits without scrolling: the case proves nothing";
  f.h.move_mouse(ImVec2(first->pos.x + 10, first->pos.y + 10));
  for (int i = 0; i < 40 && !shown(); ++i) {
    f.h.io().MouseWheel = -1.0f;
    f.h.frames(2, f.body);
  }
  EXPECT_TRUE(shown()) << "the wheel does not bring the last card into view";
}

}  // namespace
}  // namespace wd::panels::forge
