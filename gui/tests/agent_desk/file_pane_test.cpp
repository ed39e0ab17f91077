// AgentDesk's Files tab in the headless fixture: the tree listed by the scan, a folder opened by
// its chevron, a file selected into the Document tab, rows dragged into a folder's middle band and
// beside a row, delete through the confirmation window, uploads through the (fake) file dialog and
// desktop drops copied by a background job, the text preview's gutter, and a LibreOffice-made
// DOCX previewed and built again when the file changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/agent_desk/file_pane.hpp"
#include "panels/agent_desk/file_previews.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "platform/platform.hpp"
#include "support/office_run.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"
#include "workspace/tabs.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

using namespace wd::agent_desk_gui::desk_test;

struct Pane : DeskPanel {
  fs::path project = dir.path() / "proj";
  fs::path outside = dir.path() / "outside";

  Pane() {
    wd::drops::queue().clear();
    write_file(project / "src" / "main.rs", "fn main() {}\n");
    write_file(project / "a.txt", "alpha\n");
    fs::create_directories(project / "docs");
    state.start_turn = [](wd::jobs::JobRunner&, ad::SendRequest) { return wd::jobs::Job<void>(); };
    frame();
    EXPECT_TRUE(ag::add_project_for_folder(state, project));
    frame();
    click_text("Files");
    settle();
  }
  ag::FilesPaneState& pane() { return ag::files_pane_state(); }
  // Frames until the background work has ended and been taken.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      runner.wait_idle();
      frame();
      if (!pane().scanning && !pane().copy_job.valid() && runner.running() == 0) break;
    }
    frame();
  }
  std::optional<wd::test::DrawnText> text(std::string_view t, bool whole = true) { return h.find_text(t, whole); }
  void click_text(std::string_view t) {
    const auto found = text(t);
    ASSERT_TRUE(found) << "not drawn: " << t;
    h.click(ImVec2(found->pos.x + 4, found->pos.y + found->size / 2), body());
  }
  ag::TreeRow row(std::string_view rel) {
    for (const auto& r : pane().rows)
      if (r.rel == rel) return r;
    ADD_FAILURE() << "no row " << rel;
    return {};
  }
  // A point on the row's name, clear of the chevron and the delete square.
  ImVec2 on_name(std::string_view rel) {
    const auto r = row(rel);
    return ImVec2(r.rect.Min.x + 60, r.rect.GetCenter().y);
  }
  void click_chevron(std::string_view rel, int depth = 0) {
    const auto r = row(rel);
    h.click(ImVec2(r.rect.Min.x + 4 + 14.0f * static_cast<float>(depth) + 7, r.rect.GetCenter().y), body());
    frame();  // the opened folder's rows come in the next frame
  }
  void click_toolbar(int index) {
    const ImVec2 at = pane().toolbar_at;
    h.click(ImVec2(at.x + 26.0f * static_cast<float>(index) + 11, at.y + 11), body());
  }
};

std::vector<std::string> row_names(const ag::FilesPaneState& st) {
  std::vector<std::string> out;
  for (const auto& r : st.rows) out.push_back(r.rel);
  return out;
}

}  // namespace

TEST(AgentFilesPane, DropTargetBands) {
  // 25 pixels high, so that the band edges fall on whole pixels.
  const ag::TreeRow folder{"src/lib", ImRect(0, 100, 200, 125), true};
  const ag::TreeRow file{"src/a.rs", ImRect(0, 100, 200, 125), false};
  struct Case {
    const ag::TreeRow* row;
    float offset;  // pointer below the row's top
    ag::DropPlacement placement;
    std::string folder;
  };
  const Case cases[] = {
      {&folder, 7.0f, ag::DropPlacement::beside, "src"},   {&folder, 7.5f, ag::DropPlacement::into, "src/lib"},
      {&folder, 17.5f, ag::DropPlacement::into, "src/lib"}, {&folder, 18.0f, ag::DropPlacement::beside, "src"},
      {&folder, -30.0f, ag::DropPlacement::beside, "src"},  {&file, 12.5f, ag::DropPlacement::beside, "src"},
  };
  for (const auto& c : cases) {
    const auto d = ag::drop_target_for_row(*c.row, 100 + c.offset);
    EXPECT_EQ(d.placement, c.placement) << c.offset;
    EXPECT_EQ(d.folder, c.folder) << c.offset;
  }
}

TEST(AgentFilesPane, ExpandSelectAndPreviewWithAGutter) {
  Pane p;
  EXPECT_EQ(row_names(p.pane()), (std::vector<std::string>{"docs", "src", "a.txt"}));
  EXPECT_TRUE(p.text("Files \xC2\xB7 2 files \xC2\xB7 2 folders"));

  p.click_chevron("src");
  EXPECT_EQ(row_names(p.pane()), (std::vector<std::string>{"docs", "src", "src/main.rs", "a.txt"}));
  EXPECT_EQ(p.status, "AgentDesk: selected folder `src`");  // a click on the chevron selects too
  p.click_chevron("src");
  EXPECT_EQ(row_names(p.pane()).size(), 3u);
  p.click_chevron("src");

  p.h.click(p.on_name("src/main.rs"), p.body());
  ASSERT_TRUE(p.state.files_selection);
  EXPECT_EQ(p.state.files_selection->path, "src/main.rs");
  EXPECT_EQ(p.status, "AgentDesk: selected file `src/main.rs`");
  EXPECT_EQ(wd::panels::stored_tab_selection(wd::workspace::secondary_pane_key("agent_desk")), 3u);
  p.frame();
  p.frame();
  // The Rust source in its colours: the keyword and the name are drawn as pieces of their own.
  const auto fn = p.text("fn"), name = p.text("main");
  ASSERT_TRUE(fn && name);
  EXPECT_EQ(fn->pos.y, name->pos.y);
  EXPECT_NE(fn->colour, name->colour);

  // A click on the tree's empty space clears the selection and the status that named it.
  const auto area = p.pane().scroll_area;
  p.h.click(ImVec2(area.GetCenter().x, area.Max.y - 10), p.body());
  EXPECT_FALSE(p.state.files_selection);
  EXPECT_EQ(p.status, "");

  // A scan started by the agent's edits lists new files in open folders.
  write_file(p.project / "src" / "lib.rs", "");
  p.state.files_refresh = true;
  p.settle();
  EXPECT_EQ(row_names(p.pane()), (std::vector<std::string>{"docs", "src", "src/lib.rs", "src/main.rs", "a.txt"}));
}

TEST(AgentFilesPane, TextPreviewGutter) {
  EXPECT_EQ(ag::gutter_digits(0), 1);
  EXPECT_EQ(ag::gutter_digits(1), 1);
  EXPECT_EQ(ag::gutter_digits(9), 1);
  EXPECT_EQ(ag::gutter_digits(10), 2);
  EXPECT_EQ(ag::gutter_digits(100000), 6);
  EXPECT_EQ(ag::gutter_number(7, 2), " 7");
  EXPECT_EQ(ag::gutter_number(10, 2), "10");

  // A long text draws its visible lines only: the last line is not on screen until scrolled.
  wd::test::GuiHarness h(ImVec2(800, 400));
  std::string big;
  for (int i = 1; i <= 5000; ++i) big += "line number " + std::to_string(i) + "\n";
  auto text = std::make_shared<const std::string>(big);
  const auto body = [&] { ag::show_text_preview(text, "", {}); };
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find_text("line number 1", false));
  EXPECT_FALSE(h.find_text("line number 5000", false));
  EXPECT_FALSE(h.find_text("5001", false));
}

TEST(AgentFilesPane, DragIntoAFolderAndBesideARow) {
  Pane p;
  const auto docs = p.row("docs");
  p.h.drag(p.on_name("a.txt"), ImVec2(docs.rect.Min.x + 80, docs.rect.GetCenter().y), p.body());
  p.settle();
  EXPECT_EQ(p.status, "AgentDesk: moved \xE2\x86\x92 docs/a.txt");
  EXPECT_TRUE(fs::exists(p.project / "docs" / "a.txt"));

  // Dropped near the top edge of the folder row: beside it, into its parent (the root).
  p.click_chevron("docs");
  const auto src = p.row("src");
  p.h.drag(p.on_name("docs/a.txt"), ImVec2(src.rect.Min.x + 80, src.rect.Min.y + 3), p.body());
  p.settle();
  EXPECT_EQ(p.status, "AgentDesk: moved \xE2\x86\x92 a.txt");
  EXPECT_TRUE(fs::exists(p.project / "a.txt"));

  // Onto its own folder: refused, nothing moves; released outside the tree: nothing at all.
  p.h.drag(p.on_name("a.txt"), ImVec2(p.row("docs").rect.Min.x + 80, p.row("docs").rect.Max.y - 2), p.body());
  EXPECT_EQ(p.status, "AgentDesk: already there");
  p.status = "unchanged";
  p.h.drag(p.on_name("a.txt"), ImVec2(1500, 900), p.body());
  EXPECT_EQ(p.status, "unchanged");
  EXPECT_FALSE(p.pane().drag_source);
  EXPECT_TRUE(fs::exists(p.project / "a.txt"));
}

TEST(AgentFilesPane, DeleteAsksFirst) {
  Pane p;
  auto square = [&](std::string_view rel) {
    const auto r = p.row(rel);
    return ImVec2(r.rect.Max.x - 6 - 11, r.rect.GetCenter().y);
  };
  p.h.click(square("a.txt"), p.body());
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("Delete Files `a.txt`?", false));
  EXPECT_TRUE(p.text("This cannot be undone."));
  p.click_text("Cancel");
  p.frame();
  EXPECT_FALSE(p.pane().pending_delete);
  EXPECT_TRUE(fs::exists(p.project / "a.txt"));

  p.h.click(square("a.txt"), p.body());
  p.frame();
  p.frame();
  p.click_text("Delete");
  p.settle();
  EXPECT_EQ(p.status, "AgentDesk: deleted `a.txt`");
  EXPECT_FALSE(fs::exists(p.project / "a.txt"));
  EXPECT_EQ(row_names(p.pane()), (std::vector<std::string>{"docs", "src"}));

  // A folder, with Escape as Cancel first.
  p.h.click(square("src"), p.body());
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("Delete Folder `src`?", false));
  p.h.press_key(ImGuiKey_Escape, p.body());
  p.frame();
  EXPECT_FALSE(p.pane().pending_delete);
  EXPECT_TRUE(fs::exists(p.project / "src" / "main.rs"));
}

TEST(AgentFilesPane, UploadAndDropCopyInTheBackground) {
  Pane p;
  write_file(p.outside / "up.txt", "up");
  write_file(p.outside / "updir" / "inner" / "x.txt", "x");
  write_file(p.outside / "dropped.txt", "d");

  // Cancelling the dialog changes nothing and writes no status.
  p.status = "before";
  p.dialogs.answer_cancel();
  p.click_toolbar(1);
  p.settle();
  EXPECT_EQ(p.status, "before");

  // With the docs folder selected, uploads go into it.
  p.h.click(p.on_name("docs"), p.body());
  p.dialogs.answer({p.outside / "up.txt", p.outside / "updir", p.outside / "missing.txt"});
  p.click_toolbar(1);
  p.settle();
  ASSERT_FALSE(p.dialogs.requests().empty());
  EXPECT_EQ(p.dialogs.requests().back().kind, wd::dialogs::DialogKind::OpenFiles);
  EXPECT_EQ(p.dialogs.requests().back().title, "Upload into project");
  EXPECT_EQ(p.status, "AgentDesk: uploaded 1 file(s), 1 folder(s); last error: skip: " + (p.outside / "missing.txt").string());
  EXPECT_TRUE(fs::exists(p.project / "docs" / "up.txt"));
  EXPECT_TRUE(fs::exists(p.project / "docs" / "updir" / "inner" / "x.txt"));
  EXPECT_TRUE(p.text("Files \xC2\xB7 4 files \xC2\xB7 4 folders"));

  // A desktop drop on the middle of the src row lands in src; on the bottom edge of a file row,
  // beside it; an empty drop is nothing.
  const auto src = p.row("src");
  wd::drops::push({(p.outside / "dropped.txt").string()}, ImVec2(src.rect.Min.x + 80, src.rect.GetCenter().y));
  p.settle();
  EXPECT_EQ(p.status, "AgentDesk: dropped 1 file(s)");
  EXPECT_TRUE(fs::exists(p.project / "src" / "dropped.txt"));
  const auto a = p.row("a.txt");
  wd::drops::push({(p.outside / "dropped.txt").string()}, ImVec2(a.rect.Min.x + 80, a.rect.Max.y - 2));
  p.settle();
  EXPECT_TRUE(fs::exists(p.project / "dropped.txt"));
  wd::drops::push({(p.outside / "dropped.txt").string()}, ImVec2(a.rect.Min.x + 80, a.rect.Max.y - 2));
  p.settle();
  EXPECT_TRUE(fs::exists(p.project / "dropped_1.txt"));
  p.status = "quiet";
  wd::drops::push({""}, ImVec2(a.rect.Min.x + 80, a.rect.GetCenter().y));
  p.settle();
  EXPECT_EQ(p.status, "quiet");
}

TEST(AgentFilesPane, NewFolderWindow) {
  Pane p;
  p.click_toolbar(2);
  p.frame();
  p.frame();
  p.frame();
  ASSERT_TRUE(p.pane().new_folder_open);
  p.h.type_text("a/b");  // the name field has the keyboard as the window opens
  p.frame();
  EXPECT_EQ(p.pane().new_folder_name, "a/b");
  p.click_text("Create");
  EXPECT_EQ(p.status, "AgentDesk: invalid folder name");
  EXPECT_TRUE(p.pane().new_folder_open);
  p.pane().new_folder_name = " notes ";
  p.click_text("Create");
  p.settle();
  EXPECT_EQ(p.status, "AgentDesk: created folder `notes`");
  EXPECT_FALSE(p.pane().new_folder_open);
  EXPECT_TRUE(fs::is_directory(p.project / "notes"));
}

TEST(AgentFilesPane, DocxPreviewIsBuiltAgainWhenTheFileChanges) {
  if (!wd::platform::find_program("soffice")) GTEST_SKIP() << "LibreOffice missing";
  Pane p;
  const fs::path lo = p.dir.path() / "lo";
  write_file(lo / "first.txt", "Quarterly numbers ready\n");
  write_file(lo / "second.txt", "Revised figures follow\n");
  auto r = wd::test::run_office(lo / "profile", {"--convert-to", "docx:MS Word 2007 XML", "--outdir", lo.string(),
                                                 (lo / "first.txt").string(), (lo / "second.txt").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::copy_file(lo / "first.docx", p.project / "report.docx");
  p.state.files_refresh = true;
  p.settle();

  p.h.click(p.on_name("report.docx"), p.body());
  auto wait_for = [&](std::string_view words) {
    for (int i = 0; i < 100 && !p.text(words, false); ++i) {
      p.runner.wait_idle();
      p.frame();
    }
    return p.text(words, false).has_value();
  };
  EXPECT_TRUE(wait_for("Quarterly"));

  fs::copy_file(lo / "second.docx", p.project / "report.docx", fs::copy_options::overwrite_existing);
  fs::last_write_time(p.project / "report.docx", fs::last_write_time(lo / "first.docx") + std::chrono::seconds(5));
  EXPECT_TRUE(wait_for("Revised"));
  EXPECT_FALSE(p.text("Quarterly", false));
}
