// PaperTurn's panel in the headless fixture: folders from the picker and from drops, previews of
// documents made by LibreOffice, the slide and page editors, conversions that never overwrite,
// encrypted archives with the password prompt, copies of dropped files and the stored state.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/paper_turn/panel.hpp"
#include "paper_turn/convert.hpp"
#include "platform/platform.hpp"
#include "support/office_run.hpp"
#include "support/read_threads.hpp"
#include "support/wait.hpp"
#include "common/blocking_read.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/temp_dir.hpp"
#include "wd/drops.hpp"

namespace fs = std::filesystem;
namespace pg = wd::paper_turn_gui;
namespace pt = wd::paper_turn;

namespace {

using wd::test::read_file;
using wd::test::write_file;

// A fresh folder of the test's own.
struct TempDir : wd::test::TempDir {
  TempDir() : wd::test::TempDir("paper_turn_panel_") {}
};

wd::platform::ProcessResult run(std::vector<std::string> argv, const fs::path& cwd = {}) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  if (!cwd.empty()) spec.cwd = cwd;
  spec.timeout = std::chrono::seconds(120);
  auto r = wd::platform::run_process(spec);
  return r ? *r : wd::platform::ProcessResult{};
}

bool have(const char* program) { return wd::platform::find_program(program).has_value(); }

// LibreOffice converts `source` into `format` beside itself, with a private profile.
fs::path libreoffice(const TempDir& dir, const fs::path& source, const std::string& format, const std::string& ext) {
  const auto r = wd::test::run_office(dir / "lo-profile",
                                      {"--convert-to", format, "--outdir", source.parent_path().string(), source.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  fs::path out = source;
  out.replace_extension(ext);
  return out;
}

class RecordingSink final : public pg::TextureSink {
 public:
  ImTextureID create(const pg::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

struct Panel {
  wd::test::GuiHarness h;
  RecordingSink sink;
  wd::jobs::JobRunner runner;
  pg::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  pg::PaperTurnState state;

  explicit Panel(const fs::path& store) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    state.store_file = store;
    wd::drops::queue().clear();
  }
  ~Panel() { runner.shutdown(); }

  wd::test::Body body() {
    return [this] { pg::show_paper_turn(state, args); };
  }
  // A frame; the first ones, until the store's job has been read, as many as that takes.
  void frame() {
    h.frame(body());
    if (!state.loaded) {
      EXPECT_TRUE(h.frames_until(body(), [&] { return state.loaded; })) << "the store was never read";
    }
  }
  // Frames until the jobs are done and their results are taken.
  void settle() {
    frame();
    runner.wait_idle();
    frame();
    runner.wait_idle();
    frame();
  }
  ImVec2 at(std::string_view text, bool whole = true) {
    const auto t = h.find_text(text, whole);
    EXPECT_TRUE(t) << "not drawn: " << text;
    return t ? ImVec2(t->pos.x + 4, t->pos.y + t->size / 2) : ImVec2(-100, -100);
  }
  void click(std::string_view text, bool whole = true) { h.click(at(text, whole), body()); }
  // The run drawn last with this text: the one in the window on top.
  void click_last(std::string_view text) {
    std::optional<wd::test::DrawnText> last;
    for (const auto& t : h.drawn_texts())
      if (t.text == text) last = t;
    ASSERT_TRUE(last) << "not drawn: " << text;
    h.click(ImVec2(last->pos.x + 4, last->pos.y + last->size / 2), body());
  }
  void add_folder(const fs::path& dir) {
    if (!state.loaded) frame();  // the first frames read the store
    auto item = pt::folder_item_from_path(dir, state.persist.folders);
    ASSERT_TRUE(item);
    state.persist.selected_folder = item->id;
    state.persist.folders.push_back(*item);
    // The listing is read by a job: the files show once it landed.
    ASSERT_TRUE(h.frames_until(body(), [&] { return state.listing.read && state.listing.folder == item->path; }));
  }
  void select(const std::string& file_name) {
    frame();
    click(file_name, false);  // the row draws its icon and name as one run
    settle();
  }
};

}  // namespace

TEST(PaperTurnPanel, FoldersComeFromThePickerAndFromDrops) {
  TempDir dir;
  for (const char* d : {"alpha", "beta", "gamma"}) fs::create_directories(dir / d);
  write_file(dir / "file.md", "x");
  Panel p(dir / "store.json");
  p.frame();
  wd::testsupport::ReadThreads checks("paper_turn folder check");
  p.state.folder_list.new_open = true;  // what the list's add button does
  p.frame();
  p.frame();  // a new window shows from its second frame
  EXPECT_TRUE(p.h.find_text("Drag & drop a folder"));
  p.dialogs.answer({dir / "alpha"});
  p.click("Browse…");
  // The picked folder is found to be one by a job: it is added once that landed.
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !p.state.folder_list.new_open; }));
  ASSERT_EQ(p.state.persist.folders.size(), 1u);
  EXPECT_EQ(p.state.persist.folders[0].name, "alpha");
  EXPECT_EQ(p.state.persist.selected_folder, p.state.persist.folders[0].id);
  ASSERT_EQ(p.dialogs.requests().size(), 1u);
  EXPECT_EQ(p.dialogs.requests()[0].kind, wd::dialogs::DialogKind::Folder);

  // A picked folder gone before the job looked is refused in the window, which stays open.
  p.state.folder_list.new_open = true;
  p.frame();
  p.frame();
  p.dialogs.answer({dir / "gone"});
  p.click("Browse…");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.add_folder_error.has_value(); }));
  EXPECT_EQ(*p.state.add_folder_error, "Drop a folder, not a file");
  EXPECT_TRUE(p.state.folder_list.new_open);
  EXPECT_EQ(p.state.persist.folders.size(), 1u);
  p.frame();
  p.click("Cancel");
  p.state.add_folder_error.reset();

  // A file dropped on the window is refused there, the window staying open.
  p.state.folder_list.new_open = true;
  p.frame();
  p.frame();
  wd::drops::push({(dir / "file.md").string()}, p.at("Drag & drop a folder"));
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.add_folder_error.has_value(); }));
  EXPECT_EQ(*p.state.add_folder_error, "Drop a folder, not a file");
  EXPECT_TRUE(p.state.folder_list.new_open);
  EXPECT_EQ(p.state.persist.folders.size(), 1u);
  // The window grew for the refusal's line: its buttons are still there to press.
  p.frame();
  p.click("Cancel");
  EXPECT_FALSE(p.state.folder_list.new_open);

  // A file dropped on the list is refused; two folders dropped at once get two ids.
  p.frame();
  const ImVec2 list = p.at("alpha");
  wd::drops::push({(dir / "file.md").string()}, list);
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.status == "Drop a folder, not a file"; })) << p.status;
  wd::drops::push({(dir / "beta").string(), (dir / "gamma").string(), (dir / "alpha").string()}, list);
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.persist.folders.size() == 3u; }));
  EXPECT_NE(p.state.persist.folders[1].id, p.state.persist.folders[2].id);
  EXPECT_NE(p.state.persist.folders[0].id, p.state.persist.folders[1].id);
  EXPECT_TRUE(p.state.dirty || p.state.save_job.valid());
  const auto threads = checks.taken();
  EXPECT_EQ(threads.size(), 5u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "a folder was looked at in a frame";
}

TEST(PaperTurnPanel, DroppedFilesAreCopiedUnderFreeNames) {
  TempDir dir, elsewhere;
  write_file(dir / "docs" / "a.pdf", "A");
  write_file(dir / "docs" / "a_1.pdf", "A1");
  write_file(elsewhere / "a.pdf", "new");
  write_file(elsewhere / "notes.txt", "txt");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.frame();
  wd::drops::push({(elsewhere / "a.pdf").string()}, p.at("a.pdf", false));
  p.settle();
  EXPECT_EQ(read_file(dir / "docs" / "a_2.pdf"), "new");
  EXPECT_EQ(read_file(dir / "docs" / "a.pdf"), "A");
  EXPECT_EQ(p.status, "Copied 1 file(s)");
  p.frame();
  EXPECT_TRUE(p.h.find_text("a_2.pdf", false));  // listed once the copy is done

  wd::drops::push({(elsewhere / "notes.txt").string()}, p.at("a.pdf", false));
  p.settle();
  EXPECT_EQ(p.status, "These files cannot be added to the file list \u00b7 Not copied: notes.txt (not a document or "
                      "archive PaperTurn reads)");
  // Some copied and some not: the count is not all the line says.
  write_file(elsewhere / "b.md", "b");
  wd::drops::push({(elsewhere / "b.md").string(), (elsewhere / "notes.txt").string()}, p.at("a.pdf", false));
  p.settle();
  EXPECT_EQ(p.status, "Copied 1, skipped 1 \u00b7 Not copied: notes.txt (not a document or archive PaperTurn reads)");
}

// The folder's listing is read by a job, never in a frame: files added, removed and renamed show
// once it lands, and a folder that can no longer be read says so.
TEST(PaperTurnPanel, TheFolderListingIsReadByAJobAndShownWhenItLands) {
  TempDir dir;
  write_file(dir / "docs" / "a.md", "a");
  write_file(dir / "docs" / "b.md", "b");
  wd::testsupport::ReadThreads listings("paper_turn folder listing");
  {
    Panel p(dir / "store.json");
    p.frame();
    auto item = pt::folder_item_from_path(dir / "docs", p.state.persist.folders);
    ASSERT_TRUE(item);
    p.state.persist.selected_folder = item->id;
    p.state.persist.folders.push_back(*item);
    p.frame();
    EXPECT_TRUE(p.h.find_text("Loading…")) << "the frame that asks for the listing does not wait for it";
    ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.h.find_text("b.md", false).has_value(); }));
    EXPECT_TRUE(p.h.find_text("a.md", false));

    write_file(dir / "docs" / "c.md", "c");
    fs::rename(dir / "docs" / "a.md", dir / "docs" / "z.md");
    fs::remove(dir / "docs" / "b.md");
    ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
      return p.h.find_text("c.md", false) && p.h.find_text("z.md", false) && !p.h.find_text("a.md", false) &&
             !p.h.find_text("b.md", false);
    })) << "the listing was not read again";

    fs::remove_all(dir / "docs");
    ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.h.find_text("Cannot read docs", false).has_value(); }));
    EXPECT_FALSE(p.h.find_text("c.md", false));
  }
  const auto threads = listings.taken();
  EXPECT_GE(threads.size(), 3u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "the folder was read in a frame";
}

TEST(PaperTurnPanel, DocxShowsItsPagesAndAThumbnailScrolls) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  std::string html = "<html><body><h1>Long report</h1>";
  for (int i = 1; i <= 150; ++i) html += "<p>Line " + std::to_string(i) + " of the report.</p>";
  write_file(dir / "docs" / "Report.html", html + "</body></html>");
  libreoffice(dir, dir / "docs" / "Report.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "Report.html");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select("Report.docx");
  ASSERT_TRUE(p.state.pages) << p.status;
  const std::size_t pages = p.state.pages->pages->pages.size();
  ASSERT_GE(pages, 3u);
  EXPECT_EQ(p.status.rfind("Loaded Report.docx · ", 0), 0u) << p.status;
  p.frame();
  auto page_text = [&](const std::string& text) -> std::optional<wd::test::DrawnText> {
    for (const auto& t : p.h.drawn_texts())
      if (t.text.find(text) != std::string::npos && t.size > 8) return t;  // not a thumbnail's
    return std::nullopt;
  };
  EXPECT_TRUE(page_text("Line 1 of"));
  EXPECT_FALSE(page_text("Line 150 of"));

  // The thumbnails tab shows one thumbnail per page; a click on the last scrolls the page view.
  p.click("Thumbnails");
  p.frame();
  std::string second_page_line;
  for (const auto& el : p.state.pages->pages->pages[1].elements)
    if (const auto* t = std::get_if<pt::PageText>(&el); t && second_page_line.empty()) second_page_line = t->text;
  ASSERT_FALSE(second_page_line.empty());
  const auto caption = p.h.find_text("Page 2");
  ASSERT_TRUE(caption);
  p.h.click(ImVec2(caption->pos.x + 10, caption->pos.y + 40), p.body());
  p.frame();
  p.frame();
  ASSERT_TRUE(p.state.outline);
  EXPECT_EQ(p.state.outline->index, 1u);
  EXPECT_FALSE(p.state.outline->scroll);  // the jump happened once
  const auto moved = page_text(second_page_line);
  ASSERT_TRUE(moved) << second_page_line;
  EXPECT_LT(moved->pos.y, 250.f);  // page 2 starts near the top of the view
  EXPECT_FALSE(page_text("Line 1 of"));
}

TEST(PaperTurnPanel, EditedWordsAreExportedBesideWithoutOverwriting) {
  if (!have("soffice") || !have("pdftotext")) GTEST_SKIP() << "LibreOffice or pdftotext missing";
  TempDir dir;
  write_file(dir / "docs" / "Report.html", "<html><body><h1>Budget</h1><p>Plain words here.</p></body></html>");
  libreoffice(dir, dir / "docs" / "Report.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "Report.html");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.state.persist.target = "pdf";
  p.select("Report.docx");
  ASSERT_TRUE(p.state.pages) << p.status;

  p.click("Edit");
  p.frame();
  const ImVec2 field = p.at("words here.", false);
  p.h.click(field, p.body());
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text(" ZQXV");
  p.frame();
  p.frame();
  EXPECT_NE(p.state.persist.hub_md.find("Plain words here. ZQXV"), std::string::npos) << p.state.persist.hub_md;

  for (const char* want : {"Report.pdf", "Report_1.pdf"}) {
    p.frame();
    p.click("Export beside source");
    p.settle();
    EXPECT_EQ(p.state.job_status, std::string("Saved ") + want);
    ASSERT_TRUE(fs::exists(dir / "docs" / want));
  }
  const auto text = run({"pdftotext", (dir / "docs" / "Report_1.pdf").string(), "-"});
  EXPECT_NE(text.out.find("ZQXV"), std::string::npos) << text.out;
  if (have("qpdf")) {
    EXPECT_EQ(run({"qpdf", "--check", (dir / "docs" / "Report.pdf").string()}).exit_code, 0);
  }

  // "Save as…" writes where the (confirming) dialog says.
  p.dialogs.answer({dir / "chosen.pdf"});
  p.click("Save as…");
  p.settle();
  EXPECT_TRUE(fs::exists(dir / "chosen.pdf"));
  ASSERT_EQ(p.dialogs.requests().back().kind, wd::dialogs::DialogKind::Save);
  EXPECT_EQ(p.dialogs.requests().back().file_name, "Report.pdf");
  EXPECT_TRUE(p.dialogs.requests().back().confirm_overwrite);
}

// Keys typed a frame apart into an open document while its folder changes (a file added, the
// listing read again) all land in that document's edit, and the document stays open.
TEST(PaperTurnPanel, KeysTypedWhileTheFolderChangesStayInTheOpenDocument) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "Report.html", "<html><body><h1>Budget</h1><p>Plain words here.</p></body></html>");
  const fs::path report = libreoffice(dir, dir / "docs" / "Report.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "Report.html");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.state.persist.target = "md";
  p.select("Report.docx");
  ASSERT_TRUE(p.state.pages) << p.status;
  p.click("Edit");
  p.frame();
  p.h.click(p.at("words here.", false), p.body());
  p.h.press_key(ImGuiKey_End, p.body());
  std::string keys;
  const auto type_one = [&] {
    const char key = static_cast<char>('a' + keys.size() % 26);
    keys += key;
    p.h.type_text(std::string(1, key));
  };
  for (int i = 0; i < 3; ++i) {
    type_one();
    p.frame();
  }
  fs::copy_file(report, dir / "docs" / "Later.docx");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
    type_one();
    return p.h.find_text("Later.docx", false).has_value();
  })) << "the listing was not read again";
  for (int i = 0; i < 3; ++i) {
    type_one();
    p.frame();
  }
  p.frame();
  EXPECT_EQ(p.state.persist.selected, report.string());
  ASSERT_TRUE(p.state.pages);
  EXPECT_NE(p.state.persist.hub_md.find("Plain words here." + keys), std::string::npos)
      << keys << "\n" << p.state.persist.hub_md;
}

// A 100-page PDF: the first page shows while the others still render, and an export after an
// edit holds every page of the source, the edited ones and those beyond the view.
TEST(PaperTurnPanel, LongPdfShowsPagesAsTheyComeAndAnEditKeepsEveryPage) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  std::string fodt = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>)";
  for (int i = 1; i <= 100; ++i)
    fodt += std::string("<text:p") + (i > 1 ? " text:style-name=\"Break\"" : "") + ">Sheet " + std::to_string(i) +
            " marker word" + std::to_string(i) + "x</text:p>";
  fodt += "</office:text></office:body></office:document>";
  write_file(dir / "docs" / "long.fodt", fodt);
  libreoffice(dir, dir / "docs" / "long.fodt", "pdf", ".pdf");
  fs::remove(dir / "docs" / "long.fodt");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.state.persist.target = "md";
  p.frame();
  p.click("long.pdf", false);
  // Pages arrive one by one: the view has some before the load ends.
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.pages && !p.state.pages->pages->pages.empty(); },
                               std::chrono::seconds(120), std::chrono::milliseconds(5)));
  EXPECT_TRUE(p.state.pages->partial);
  EXPECT_LT(p.state.pages->pages->pages.size(), 48u);
  EXPECT_TRUE(p.state.preview.running);
  p.frame();
  // The view draws the first page (its picture is asked for), not the waiting spinner.
  EXPECT_FALSE(p.h.find_text("Preparing preview", false));
  EXPECT_GE(p.cache.size(), 1u) << "the first page is drawn while the rest render";
  p.settle();
  ASSERT_TRUE(p.state.pages);
  EXPECT_FALSE(p.state.pages->partial);
  ASSERT_EQ(p.state.pages->pages->pages.size(), 48u);

  p.click("Edit");
  p.frame();
  p.h.click(p.at("marker word1", false), p.body());
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text(" EDITED");
  p.frame();
  p.frame();
  ASSERT_NE(p.state.persist.hub_md.find("word1x EDITED"), std::string::npos) << p.state.persist.hub_md.substr(0, 300);

  p.click("Export beside source");
  p.settle();
  EXPECT_EQ(p.state.job_status, "Saved long.md");
  const std::string md = read_file(dir / "docs" / "long.md");
  EXPECT_NE(md.find("word1x EDITED"), std::string::npos);
  for (int i = 2; i <= 100; ++i) EXPECT_NE(md.find("word" + std::to_string(i) + "x"), std::string::npos) << "page " << i;
}

TEST(PaperTurnPanel, SlideEditorMovesResizesAndEditsText) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "deck.fodp", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="One">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="4cm">
    <draw:text-box><text:p>Slide words</text:p></draw:text-box>
   </draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>)");
  libreoffice(dir, dir / "docs" / "deck.fodp", "pptx", ".pptx");
  fs::remove(dir / "docs" / "deck.fodp");
  write_file(dir / "docs" / "note.md", "# Note\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select("deck.pptx");
  ASSERT_TRUE(pg::slide_model_for(p.state.persist.selected)) << p.status;
  p.click("Edit");
  p.frame();
  const ImVec2 words = p.at("Slide words");
  p.h.click(words, p.body());
  p.frame();
  ASSERT_TRUE(p.state.selected_shape);
  // The text field of the selected box shows the text alone, no id of the field beside it.
  for (const auto& t : p.h.drawn_texts()) EXPECT_EQ(t.text.find("paper_pptx_edit"), std::string::npos) << t.text;
  auto shape = [&] {
    const auto deck = pg::slide_model_for(p.state.persist.selected);
    return deck->slides[p.state.selected_shape->first].shapes[p.state.selected_shape->second];
  };
  // Where the slide lies on screen: its left edge is the caption's, and the field's text starts at
  // the shape's corner plus the insets.
  const auto caption = p.h.find_text("Slide 1");
  ASSERT_TRUE(caption);
  const pt::SlideShape s0 = shape();
  const float scale = (words.x - 4 - caption->pos.x) / static_cast<float>(s0.x + s0.inset_l);
  ASSERT_GT(scale, 0.f);
  const float top = words.y - 7 - static_cast<float>(s0.y + s0.inset_t) * scale;  // words.y is the line's middle
  auto screen = [&](std::int64_t x, std::int64_t y) {
    return ImVec2(caption->pos.x + static_cast<float>(x) * scale, top + static_cast<float>(y) * scale);
  };

  // A text edit changes the deck and gives the presentation's Markdown.
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text(" more");
  p.frame();
  p.frame();
  EXPECT_NE(p.state.persist.hub_md.find("Slide words more"), std::string::npos) << p.state.persist.hub_md;
  EXPECT_TRUE(p.state.dirty || p.state.save_job.valid());

  // A drag on the strip above the shape moves it and keeps its size.
  const pt::SlideShape s1 = shape();
  const ImVec2 strip = screen(s1.x + s1.cx / 2, s1.y);
  p.h.drag(ImVec2(strip.x, strip.y - 3), ImVec2(strip.x + 40, strip.y + 27), p.body());
  p.frame();
  const pt::SlideShape s2 = shape();
  EXPECT_NEAR(static_cast<double>(s2.x - s1.x) * scale, 40, 2);
  EXPECT_NEAR(static_cast<double>(s2.y - s1.y) * scale, 30, 2);
  EXPECT_EQ(s2.cx, s1.cx);
  EXPECT_EQ(s2.cy, s1.cy);

  // The left-middle handle dragged past the right edge leaves 16 pixels and the right edge.
  const ImVec2 handle = screen(s2.x, s2.y + s2.cy / 2);
  const ImVec2 right = screen(s2.x + s2.cx, s2.y + s2.cy / 2);
  p.h.drag(handle, ImVec2(right.x + 80, right.y), p.body(), 6);
  p.frame();
  const pt::SlideShape s3 = shape();
  EXPECT_NEAR(static_cast<double>(s3.cx) * scale, 16, 0.6);
  EXPECT_EQ(s3.x + s3.cx, s2.x + s2.cx);
  EXPECT_EQ(s3.cy, s2.cy);
  EXPECT_NE(p.state.persist.hub_md.find("Slide words more"), std::string::npos);

  // The edited deck is not closed by another file without a question.
  p.click("note.md", false);
  p.frame();
  EXPECT_TRUE(p.state.pending_close);
  EXPECT_EQ(p.state.persist.selected, (dir / "docs" / "deck.pptx").string());
}

TEST(PaperTurnPanel, EncryptedZipAsksForThePasswordAndExtracts) {
  if (!have("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  write_file(dir / "src" / "inside.txt", "secret text");
  fs::create_directories(dir / "docs");
  ASSERT_EQ(run({"7zz", "a", "-tzip", "-pRight", (dir / "docs" / "locked.zip").string(), "inside.txt"}, dir / "src").exit_code, 0);
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select("locked.zip");
  ASSERT_TRUE(p.state.archive_listing) << p.status;
  EXPECT_TRUE(p.state.archive_listing->encrypted);
  p.frame();
  EXPECT_TRUE(p.h.find_text("Format ZIP"));

  p.click("Export beside source");
  p.frame();
  p.frame();  // a new window shows from its second frame
  ASSERT_TRUE(p.state.password_prompt_open);
  EXPECT_TRUE(p.h.find_text("Password required"));
  auto submit = [&](const std::string& pw) {
    p.click("Password");
    p.h.type_text(pw);
    p.frame();
    p.click("Apply");
    p.settle();
  };
  submit("Wrong");
  ASSERT_TRUE(p.state.password_prompt_open);
  EXPECT_EQ(p.state.password_message, "Wrong password");
  p.frame();
  EXPECT_TRUE(p.h.find_text("Wrong password"));
  submit("Right");
  EXPECT_FALSE(p.state.password_prompt_open);
  EXPECT_EQ(p.state.job_status, "Extracted to locked");
  EXPECT_EQ(read_file(dir / "docs" / "locked" / "inside.txt"), "secret text");

  // The line belongs to its folder: another folder does not show it.
  fs::create_directories(dir / "other");
  p.add_folder(dir / "other");
  p.frame();
  p.frame();
  EXPECT_EQ(p.state.job_status, "");
  EXPECT_FALSE(p.h.find_text("Extracted to locked"));
}

TEST(PaperTurnPanel, HostileArchivesAreRefused) {
  if (!have("zip")) GTEST_SKIP() << "zip missing";
  TempDir dir;
  write_file(dir / "src" / "a" / "x.txt", "x");
  write_file(dir / "src" / "a" / "y.txt", "y");
  write_file(dir / "escape_target.txt", "outside");
  fs::create_directories(dir / "docs");
  ASSERT_EQ(run({"zip", "-q", (dir / "docs" / "many.zip").string(), "x.txt", "y.txt"}, dir / "src" / "a").exit_code, 0);
  // zip stores a name with "../" when it is given one.
  ASSERT_EQ(run({"zip", "-q", (dir / "docs" / "escape.zip").string(), "../../escape_target.txt"}, dir / "src" / "a").exit_code, 0);
  Panel p(dir / "store.json");
  p.state.limits.max_entries = 1;
  p.add_folder(dir / "docs");
  p.select("many.zip");
  p.frame();
  p.click("Export beside source");
  p.settle();
  EXPECT_EQ(p.state.job_status.rfind("Could not extract many.zip: ", 0), 0u) << p.state.job_status;
  EXPECT_FALSE(fs::exists(dir / "docs" / "many"));

  p.state.limits = {};
  p.select("escape.zip");
  p.frame();
  p.click("Export beside source");
  p.settle();
  EXPECT_EQ(p.state.job_status.rfind("Could not extract escape.zip: ", 0), 0u) << p.state.job_status;
  EXPECT_EQ(read_file(dir / "escape_target.txt"), "outside");
}

TEST(PaperTurnPanel, StateSurvivesARestartAndABadRecordLosesOnlyItself) {
  TempDir dir;
  fs::create_directories(dir / "docs");
  write_file(dir / "docs" / "note.md", "# Note\n\nHello\n");
  const fs::path store = dir / "paper_turn_ui.json";
  {
    Panel p(store);
    p.add_folder(dir / "docs");
    p.state.persist.target = "docx";
    p.select("note.md");
    p.settle();
    pg::flush_paper_state(p.state);
  }
  {
    Panel p(store);
    p.frame();
    ASSERT_EQ(p.state.persist.folders.size(), 1u);
    EXPECT_EQ(p.state.persist.folders[0].path, (dir / "docs").string());
    EXPECT_EQ(p.state.persist.selected, (dir / "docs" / "note.md").string());
    EXPECT_EQ(p.state.persist.target, "docx");
    p.settle();
    ASSERT_TRUE(p.state.pages);  // the selected source shows again
    EXPECT_EQ(p.state.pages->path, p.state.persist.selected);
  }
  write_file(store, R"({"folders": [{"id": "folder_1", "name": "ok", "created": 1, "path": ")" + (dir / "docs").string() +
                        R"("}, {"id": "folder_2", "name": "bad"}], "selected_folder": "folder_1"})");
  Panel p(store);
  p.frame();
  ASSERT_EQ(p.state.persist.folders.size(), 1u);
  EXPECT_EQ(p.state.persist.folders[0].name, "ok");
  EXPECT_EQ(p.status.rfind("1 folder record(s) could not be read", 0), 0u) << p.status;
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir.path()))
    kept |= e.path().filename().string().rfind("paper_turn_ui.json.unreadable-", 0) == 0;
  EXPECT_TRUE(kept);
}

// In the page editor each run is a field laid over the page: every letter of the run shows (none
// clipped at the field's edges) and the field's border stays outside the letters.
TEST(PaperTurnPanel, PageEditorFieldsKeepTheirBorderOffTheText) {
  TempDir dir;
  write_file(dir / "docs" / "note.md", "# Joe Bloggs\n\nPlain words here.\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select("note.md");
  ASSERT_TRUE(p.state.pages) << p.status;
  p.click("Edit");
  p.frame();
  ImU32 border = 0;
  p.h.frame([&] {
    p.body()();
    border = ImGui::GetColorU32(ImGuiCol_Border);
  });
  for (const char* run : {"Joe Bloggs", "Plain words here."}) {
    SCOPED_TRACE(run);
    const auto t = p.h.find_text(run);
    ASSERT_TRUE(t) << "a letter is cut off";
    // The band of the first letter ("J" of a large heading too), away from the field's rounded
    // top and bottom edges.
    const ImRect first_letter(ImVec2(t->pos.x + 1.5f, t->pos.y + t->size * 0.3f),
                              ImVec2(t->pos.x + 4, t->pos.y + t->size * 0.7f));
    EXPECT_FALSE(p.h.drew_colour(border, first_letter));
    // The field is still framed: its border runs just left of the run.
    EXPECT_TRUE(p.h.drew_colour(border, ImRect(ImVec2(t->pos.x - 8, t->pos.y + t->size * 0.3f),
                                                ImVec2(t->pos.x - 1.5f, t->pos.y + t->size * 0.7f))));
  }
}

// Page edits are never dropped without a question: every road that closes the edited document
// (another file, the same file again, another folder, a folder added) asks first, and the answer
// keeps the edit, discards it, or exports it beside the source before the road is taken.
TEST(PaperTurnPanel, EveryRoadThatClosesAnEditedDocumentAsksFirst) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "CV.html", "<html><body><h1>Joe Bloggs</h1><p>12 High Street, Leeds</p></body></html>");
  libreoffice(dir, dir / "docs" / "CV.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "CV.html");
  write_file(dir / "docs" / "other.md", "# Other\n\nText\n");
  fs::create_directories(dir / "more");
  fs::create_directories(dir / "added");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.add_folder(dir / "more");
  p.state.persist.selected_folder = p.state.persist.folders[0].id;
  p.state.persist.target = "md";
  const std::string cv = (dir / "docs" / "CV.docx").string();
  auto open_cv = [&] {
    if (p.state.persist.selected_folder != p.state.persist.folders[0].id) {
      p.state.persist.selected_folder = p.state.persist.folders[0].id;
      p.frame();
    }
    p.click("Preview");
    p.select("CV.docx");
    ASSERT_EQ(p.state.persist.selected, cv);
    ASSERT_TRUE(p.state.pages) << p.status;
  };
  auto edit = [&] {
    p.click("Edit");
    p.frame();
    p.h.click(p.at("High Street, Leeds", false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(" Apt 5");
    p.frame();
    p.frame();
    ASSERT_NE(p.state.persist.hub_md.find("Leeds Apt 5"), std::string::npos) << p.state.persist.hub_md;
    EXPECT_TRUE(pg::has_unexported_edits(p.state));
  };
  auto asked = [&] {
    p.frame();
    p.frame();  // a new window shows from its second frame
    return p.state.pending_close.has_value() && p.h.find_text("Keep editing").has_value();
  };
  struct Road {
    const char* name;
    std::function<void()> take;
  };
  const std::vector<Road> roads = {
      {"another file", [&] { p.click("other.md", false); }},
      {"the same file again", [&] { p.click("CV.docx", false); }},
      {"another folder", [&] { p.click("more"); }},
      {"a folder added",
       [&] {
         wd::drops::push({(dir / "added").string()}, p.at("docs"));
         // The drop is found to be a folder by a job; its end asks.
         EXPECT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.pending_close.has_value(); }));
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    open_cv();
    edit();
    road.take();
    ASSERT_TRUE(asked());
    EXPECT_EQ(p.state.persist.selected, cv) << "nothing closes before the answer";
    // Keep: the document and its edit stay, the road is not taken.
    p.click("Keep editing");
    p.frame();
    EXPECT_FALSE(p.state.pending_close);
    EXPECT_EQ(p.state.persist.selected, cv);
    EXPECT_NE(p.state.persist.hub_md.find("Leeds Apt 5"), std::string::npos);
    EXPECT_EQ(p.state.persist.folders.size(), 2u);
    // Asked again, Discard takes the road.
    p.frame();
    road.take();
    ASSERT_TRUE(asked());
    p.click("Discard");
    p.settle();
    EXPECT_FALSE(p.state.pending_close);
    EXPECT_EQ(p.state.persist.hub_md.find("Apt 5"), std::string::npos);
    if (std::string(road.name) == "a folder added") {
      ASSERT_EQ(p.state.persist.folders.size(), 3u);
      p.state.persist.folders.erase(std::remove_if(p.state.persist.folders.begin(), p.state.persist.folders.end(),
                                                   [](const pt::FolderItem& f) { return f.name == "added"; }),
                                    p.state.persist.folders.end());
      pt::sort_folders(p.state.persist.folders);
    }
  }
  // Export writes the edit beside the source, then the road is taken.
  open_cv();
  edit();
  p.click("other.md", false);
  ASSERT_TRUE(asked());
  p.click_last("Export");
  p.settle();
  EXPECT_EQ(p.state.persist.selected, (dir / "docs" / "other.md").string());
  EXPECT_EQ(p.state.job_status, "Saved CV.md");
  EXPECT_NE(read_file(dir / "docs" / "CV.md").find("Leeds Apt 5"), std::string::npos);
  // An exported edit needs no question.
  open_cv();
  edit();
  p.click("Export beside source");
  p.settle();
  EXPECT_FALSE(pg::has_unexported_edits(p.state));
  p.click("other.md", false);
  p.settle();
  EXPECT_FALSE(p.state.pending_close);
  EXPECT_EQ(p.state.persist.selected, (dir / "docs" / "other.md").string());
}

// The question's Export takes the road only once the edit is in a file: an export that fails, or a
// target that would leave the edit out (Excel keeps only the tables of a text that has one), keeps
// the document open with its edit and says which file and why.
TEST(PaperTurnPanel, TheQuestionsExportKeepsTheEditWhenItCannotWriteIt) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "CV.html",
             "<html><body><p>12 High Street, Leeds</p><table border=\"1\"><tr><td>Skill</td><td>Level</td></tr>"
             "<tr><td>Welding</td><td>Expert</td></tr></table></body></html>");
  libreoffice(dir, dir / "docs" / "CV.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "CV.html");
  fs::create_directories(dir / "more");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.add_folder(dir / "more");
  const std::string cv = (dir / "docs" / "CV.docx").string();
  auto open_cv = [&](const char* target) {
    p.state.persist.selected_folder = p.state.persist.folders[0].id;
    p.state.persist.target = target;
    p.frame();
    p.click("Preview");
    p.select("CV.docx");
    ASSERT_EQ(p.state.persist.selected, cv);
    ASSERT_TRUE(p.state.pages) << p.status;
  };
  auto edit = [&](std::string_view field, const char* added) {
    p.click("Edit");
    p.frame();
    p.h.click(p.at(field, false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(added);
    p.frame();
    p.frame();
    ASSERT_TRUE(pg::has_unexported_edits(p.state));
  };
  auto export_on_leaving = [&] {
    p.click("more");
    p.frame();
    p.frame();  // a new window shows from its second frame
    ASSERT_TRUE(p.state.pending_close);
    p.click_last("Export");
    p.settle();
  };

  // Excel: an edit beside the table would reach no file.
  open_cv("xlsx");
  edit("High Street, Leeds", " Apt 7");
  export_on_leaving();
  EXPECT_EQ(p.state.persist.selected, cv);
  EXPECT_NE(p.state.persist.hub_md.find("Leeds Apt 7"), std::string::npos);
  EXPECT_TRUE(pg::has_unexported_edits(p.state));
  EXPECT_FALSE(p.state.pending_close);
  EXPECT_FALSE(fs::exists(dir / "docs" / "CV.xlsx"));
  EXPECT_EQ(p.status,
            "Could not export CV.docx, so it stays open with its edits: the Excel file would keep only the tables, "
            "not the edited text beside them");
  // An edit inside the table is what the Excel file holds: exported, then the road is taken.
  p.click("more");
  p.frame();
  p.frame();
  p.click("Discard");
  p.settle();
  open_cv("xlsx");
  edit("Expert", " welder");
  export_on_leaving();
  const auto sheet = pt::read_as_markdown(dir / "docs" / "CV.xlsx");
  ASSERT_TRUE(sheet);
  EXPECT_NE(sheet->find("Expert welder"), std::string::npos) << *sheet;
  EXPECT_EQ(p.state.persist.selected, "");
  EXPECT_EQ(p.state.persist.selected_folder, p.state.persist.folders[1].id);

  // PDF: a character no installed font draws would not reach the file: the export is refused,
  // naming it, and the document stays open with its edit.
  open_cv("pdf");
  edit("High Street, Leeds", " \u0378");
  export_on_leaving();
  EXPECT_EQ(p.state.persist.selected, cv);
  EXPECT_TRUE(pg::has_unexported_edits(p.state));
  EXPECT_FALSE(fs::exists(dir / "docs" / "CV.pdf"));
  EXPECT_NE(p.status.find("U+0378"), std::string::npos) << p.status;
  p.click("more");
  p.frame();
  p.frame();
  p.click("Discard");
  p.settle();

  // A write that fails (the source's folder went away meanwhile, a file took its name) keeps the
  // edit open.
  open_cv("md");
  edit("High Street, Leeds", " Apt 9");
  fs::rename(dir / "docs", dir / "gone");
  write_file(dir / "docs", "");
  export_on_leaving();
  EXPECT_EQ(p.state.persist.selected, cv);
  EXPECT_NE(p.state.persist.hub_md.find("Leeds Apt 9"), std::string::npos);
  EXPECT_TRUE(pg::has_unexported_edits(p.state));
  EXPECT_FALSE(p.state.pending_close);
  EXPECT_EQ(p.state.persist.selected_folder, p.state.persist.folders[0].id) << "the road was not taken";
  EXPECT_EQ(p.status.rfind("Could not export CV.docx, so it stays open with its edits: ", 0), 0u) << p.status;
  EXPECT_GT(p.status.size(), std::string_view("Could not export CV.docx, so it stays open with its edits: ").size());
}

// Closing the window with an unexported edit asks the same question: Keep editing leaves the window
// open, Export closes it once the edit is written, Discard closes it and drops the edit. Closing a
// window whose edits are exported asks nothing.
TEST(PaperTurnPanel, ClosingTheWindowWithAnUnexportedEditAsksFirst) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "CV.html", "<html><body><h1>Joe Bloggs</h1><p>12 High Street, Leeds</p></body></html>");
  libreoffice(dir, dir / "docs" / "CV.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "CV.html");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.state.persist.target = "md";
  auto open_and_edit = [&](const char* added) {
    if (p.state.persist.selected.empty()) p.select("CV.docx");
    ASSERT_TRUE(p.state.pages) << p.status;
    p.click("Edit");
    p.frame();
    p.h.click(p.at("High Street, Leeds", false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(added);
    p.frame();
    p.frame();
    ASSERT_TRUE(pg::has_unexported_edits(p.state));
  };
  auto close_asked = [&] {
    if (!pg::hold_close_for_quit(p.state)) return false;
    p.frame();
    p.frame();  // a new window shows from its second frame
    return p.h.find_text("Keep editing").has_value();
  };
  wd::take_close_window();
  EXPECT_FALSE(pg::hold_close_for_quit(p.state)) << "nothing to ask about";

  open_and_edit(" Apt 11");
  ASSERT_TRUE(close_asked());
  p.click("Keep editing");
  p.frame();
  EXPECT_FALSE(wd::take_close_window());
  EXPECT_NE(p.state.persist.hub_md.find("Leeds Apt 11"), std::string::npos);

  ASSERT_TRUE(close_asked());
  p.click_last("Export");
  p.settle();
  EXPECT_TRUE(wd::take_close_window());
  EXPECT_NE(read_file(dir / "docs" / "CV.md").find("Leeds Apt 11"), std::string::npos);
  EXPECT_EQ(p.state.persist.hub_md, "") << "nothing is kept for the next start";

  open_and_edit(" Apt 12");
  ASSERT_TRUE(close_asked());
  p.click("Discard");
  p.settle();
  EXPECT_TRUE(wd::take_close_window());
  EXPECT_FALSE(fs::exists(dir / "docs" / "CV_1.md"));
  EXPECT_EQ(p.state.persist.hub_md, "");

  open_and_edit(" Apt 13");
  p.click("Export beside source");
  p.settle();
  EXPECT_FALSE(pg::hold_close_for_quit(p.state)) << "exported already";
}

// An edit kept in the store (the program stopped before it was exported) is what the editor shows
// after a restart, and a later edit adds to it instead of replacing it.
TEST(PaperTurnPanel, AKeptEditShowsAfterARestartAndALaterEditAddsToIt) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "CV.html",
             "<html><body><h1>Joe Bloggs</h1><p>12 High Street, Leeds</p><p>Speaks Japanese</p></body></html>");
  libreoffice(dir, dir / "docs" / "CV.html", "docx:MS Word 2007 XML", ".docx");
  fs::remove(dir / "docs" / "CV.html");
  const fs::path store = dir / "paper_turn_ui.json";
  auto edit = [](Panel& p, std::string_view field, const char* added) {
    p.click("Edit");
    p.frame();
    p.h.click(p.at(field, false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(added);
    p.frame();
    p.frame();
  };
  {
    Panel p(store);
    p.add_folder(dir / "docs");
    p.state.persist.target = "docx";
    p.select("CV.docx");
    ASSERT_TRUE(p.state.pages) << p.status;
    edit(p, "High Street, Leeds", " Apt 11");
    ASSERT_NE(p.state.persist.hub_md.find("Leeds Apt 11"), std::string::npos);
    pg::flush_paper_state(p.state);  // what a stop signal leaves
  }
  Panel p(store);
  p.settle();
  p.settle();
  ASSERT_TRUE(p.state.pages) << p.status;
  p.click("Edit");
  p.frame();
  EXPECT_TRUE(p.h.find_text("12 High Street, Leeds Apt 11")) << "the editor shows the kept edit";
  EXPECT_TRUE(pg::has_unexported_edits(p.state));
  edit(p, "Speaks Japanese", " fluently");
  EXPECT_NE(p.state.persist.hub_md.find("Leeds Apt 11"), std::string::npos) << p.state.persist.hub_md;
  EXPECT_NE(p.state.persist.hub_md.find("Japanese fluently"), std::string::npos) << p.state.persist.hub_md;
}

// An edit kept across a restart whose source changed meanwhile is never dropped: it goes back into
// its own paragraph when that is still there (with what was added to the source around it), else
// it is kept apart, told, survives further edits and restarts, and is saved as a file of its own.
TEST(PaperTurnPanel, AKeptEditSurvivesItsSourceChanging) {
  struct Case {
    const char* what;
    std::optional<std::string> source_now;
    bool put_back;
  };
  const Case cases[] = {
      {"a paragraph added before", "# Joe Bloggs\n\nNew first line\n\n12 High Street, Leeds\n\nSpeaks Japanese\n", true},
      {"the edited paragraph changed", "# Joe Bloggs\n\n14 Low Road, York\n\nSpeaks Japanese\n", false},
      {"the file removed", std::nullopt, false},
  };
  auto edit = [](Panel& p, std::string_view field, const char* added) {
    p.click("Edit");
    p.frame();
    p.h.click(p.at(field, false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(added);
    p.frame();
    p.frame();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path source = dir / "docs" / "CV.md";
    write_file(source, "# Joe Bloggs\n\n12 High Street, Leeds\n\nSpeaks Japanese\n");
    const fs::path store = dir / "paper_turn_ui.json";
    {
      Panel p(store);
      p.add_folder(dir / "docs");
      p.select("CV.md");
      ASSERT_TRUE(p.state.pages) << p.status;
      edit(p, "12 High Street, Leeds", " Apt 11");
      ASSERT_NE(p.state.persist.hub_md.find("Leeds Apt 11"), std::string::npos);
      pg::flush_paper_state(p.state);
    }
    if (c.source_now) write_file(source, *c.source_now);
    else fs::remove(source);
    {
      Panel p(store);
      p.settle();
      p.settle();
      if (c.put_back) {
        EXPECT_TRUE(p.state.persist.kept_apart.empty());
        EXPECT_NE(p.state.persist.hub_md.find("New first line"), std::string::npos) << p.state.persist.hub_md;
        EXPECT_NE(p.state.persist.hub_md.find("12 High Street, Leeds Apt 11"), std::string::npos) << p.state.persist.hub_md;
        EXPECT_TRUE(pg::has_unexported_edits(p.state));
        p.click("Edit");
        p.frame();
        EXPECT_TRUE(p.h.find_text("12 High Street, Leeds Apt 11"));
        EXPECT_FALSE(p.h.find_text("12 High Street, Leeds")) << "the edit landed beside its paragraph";
        continue;
      }
      ASSERT_EQ(p.state.persist.kept_apart.size(), 1u) << p.status;
      EXPECT_NE(p.state.persist.kept_apart[0].markdown.find("Leeds Apt 11"), std::string::npos);
      EXPECT_NE(p.status.find("Kept apart"), std::string::npos) << p.status;
      EXPECT_TRUE(p.h.find_text("Save as a file"));
      EXPECT_EQ(p.state.persist.hub_md.find("Apt 11"), std::string::npos) << "the old text is no document's edit";
      EXPECT_FALSE(pg::has_unexported_edits(p.state)) << "no question would export the old text over the new";
      if (c.source_now) {
        // A new edit of the changed source leaves the kept one alone.
        edit(p, "Speaks Japanese", " fluently");
        EXPECT_NE(p.state.persist.hub_md.find("14 Low Road, York"), std::string::npos);
        EXPECT_EQ(p.state.persist.kept_apart.size(), 1u);
      }
      pg::flush_paper_state(p.state);
    }
    Panel p(store);
    p.settle();
    p.settle();
    ASSERT_EQ(p.state.persist.kept_apart.size(), 1u) << "kept apart across a restart";
    p.click("Save as a file");
    p.settle();
    EXPECT_NE(read_file(dir / "docs" / "CV_kept_edit.md").find("12 High Street, Leeds Apt 11"), std::string::npos);
    EXPECT_TRUE(p.state.persist.kept_apart.empty()) << p.status;
    EXPECT_NE(p.status.find("Saved CV_kept_edit.md"), std::string::npos) << p.status;
  }
}

// A kept edit whose source can no longer be read is set apart and told at the next start, offered
// to be saved as a file of its own, rather than waiting behind the error.
TEST(PaperTurnPanel, AKeptEditOfASourceNowUnreadableIsSetApartAndTold) {
  TempDir dir;
  const fs::path source = dir / "docs" / "Letter.docx";
  fs::create_directories(source.parent_path());
  ASSERT_TRUE(pt::write_from_markdown("# Letter\n\nDear Sam, thank you.\n", pt::DocFormat::Docx, source));
  const fs::path store = dir / "paper_turn_ui.json";
  {
    Panel p(store);
    p.add_folder(dir / "docs");
    p.select("Letter.docx");
    ASSERT_TRUE(p.state.pages) << p.status;
    p.click("Edit");
    p.frame();
    p.h.click(p.at("Dear Sam, thank you.", false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(" Regards");
    p.frame();
    p.frame();
    ASSERT_NE(p.state.persist.hub_md.find("thank you. Regards"), std::string::npos) << p.state.persist.hub_md;
    pg::flush_paper_state(p.state);
  }
  write_file(source, "no longer a Word document");
  Panel p(store);
  p.settle();
  p.settle();
  ASSERT_EQ(p.state.persist.kept_apart.size(), 1u) << p.status;
  EXPECT_NE(p.state.persist.kept_apart[0].markdown.find("thank you. Regards"), std::string::npos);
  EXPECT_NE(p.status.find("cannot be read"), std::string::npos) << p.status;
  EXPECT_TRUE(p.state.persist.hub_md.empty());
  EXPECT_FALSE(pg::has_unexported_edits(p.state));
  EXPECT_TRUE(p.h.find_text("Save as a file"));
}

// A document opened after another starts at its top, not at the place the other was scrolled to;
// and in the page editor keys reach only a focused field: End with none focused goes into none
// (it went into the last field with its text selected, so typing replaced it).
TEST(PaperTurnPanel, ANewDocumentStartsAtItsTopAndKeysReachOnlyAFocusedField) {
  TempDir dir;
  for (const char* name : {"Alpha", "Beta"}) {
    std::string md = std::string("# ") + name + " top\n\n";
    for (int i = 1; i <= 150; ++i) md += std::string(name) + " line " + std::to_string(i) + "\n\n";
    md += "Speaks Japanese\n";
    write_file(dir / "docs" / (std::string(name) + ".md"), md);
  }
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  auto area = [&](std::string_view part) -> ImGuiWindow* {
    for (ImGuiWindow* w : p.h.context()->Windows)
      if (std::string_view(w->Name).find(part) != std::string_view::npos && w->Active) return w;
    return nullptr;
  };
  p.select("Alpha.md");
  ASSERT_TRUE(p.state.pages) << p.status;
  p.frame();
  ImGuiWindow* pages = area("paper_turn_pages");
  ASSERT_TRUE(pages);
  ImGui::SetCurrentContext(p.h.context());
  ImGui::SetScrollY(pages, 3000);
  p.frame();
  p.frame();
  ASSERT_GT(area("paper_turn_pages")->Scroll.y, 1000.f);
  ASSERT_FALSE(p.h.find_text("Alpha top"));
  p.select("Beta.md");
  p.frame();
  p.frame();
  ASSERT_TRUE(area("paper_turn_pages"));
  EXPECT_EQ(area("paper_turn_pages")->Scroll.y, 0.f);
  EXPECT_TRUE(p.h.find_text("Beta top")) << "the new document shows its top";

  const std::string before = p.state.persist.hub_md;
  p.click("Edit");
  p.frame();
  // A field clicked, then the page beside it: the field lets go of the focus.
  const auto field = p.h.find_text("Beta line 1");
  ASSERT_TRUE(field);
  p.h.click(ImVec2(field->pos.x + 4, field->pos.y + field->size / 2), p.body());
  p.h.click(ImVec2(field->pos.x - 16, field->pos.y + field->size / 2), p.body());  // the margin
  p.frame();
  ImGui::SetCurrentContext(p.h.context());
  ASSERT_EQ(ImGui::GetActiveID(), 0u) << "no field has the focus";
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text(" Apt 7");
  p.frame();
  p.frame();
  EXPECT_EQ(p.state.persist.hub_md, before) << "the keys reached a field";
  EXPECT_FALSE(pg::has_unexported_edits(p.state));
}

// The same for a slide deck: the kept text of a slide's box is in the slide editor after a restart,
// and an edit of another box adds to it.
TEST(PaperTurnPanel, AKeptSlideEditShowsAfterARestart) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  write_file(dir / "docs" / "deck.fodp", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="One">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="3cm"><draw:text-box><text:p>First box</text:p></draw:text-box></draw:frame>
   <draw:frame svg:x="2cm" svg:y="8cm" svg:width="12cm" svg:height="3cm"><draw:text-box><text:p>Second box</text:p></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>)");
  libreoffice(dir, dir / "docs" / "deck.fodp", "pptx", ".pptx");
  fs::remove(dir / "docs" / "deck.fodp");
  const fs::path store = dir / "paper_turn_ui.json";
  auto edit = [](Panel& p, std::string_view box, const char* added) {
    p.click("Edit");
    p.frame();
    p.h.click(p.at(box, false), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text(added);
    p.frame();
    p.frame();
  };
  {
    Panel p(store);
    p.add_folder(dir / "docs");
    p.select("deck.pptx");
    ASSERT_TRUE(pg::slide_model_for(p.state.persist.selected)) << p.status;
    edit(p, "First box", " kept");
    ASSERT_NE(p.state.persist.hub_md.find("First box kept"), std::string::npos) << p.state.persist.hub_md;
    pg::flush_paper_state(p.state);
  }
  Panel p(store);
  p.settle();
  p.settle();
  ASSERT_TRUE(pg::slide_model_for(p.state.persist.selected)) << p.status;
  p.click("Edit");
  p.frame();
  EXPECT_TRUE(p.h.find_text("First box kept", false)) << "the slide editor shows the kept edit";
  edit(p, "Second box", " too");
  EXPECT_NE(p.state.persist.hub_md.find("First box kept"), std::string::npos) << p.state.persist.hub_md;
  EXPECT_NE(p.state.persist.hub_md.find("Second box too"), std::string::npos) << p.state.persist.hub_md;
}

// A kept slide edit whose deck changed meanwhile: with a slide added before, it goes back into its
// own box on the slide that moved; with its box's text changed, it is kept apart, not dropped.
TEST(PaperTurnPanel, AKeptSlideEditSurvivesItsDeckChanging) {
  if (!have("soffice")) GTEST_SKIP() << "LibreOffice missing";
  TempDir dir;
  auto deck = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> slides) {
    std::string pages;
    for (const auto& [first, second] : slides)
      pages += std::string("<draw:page><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"12cm\" svg:height=\"3cm\"><draw:text-box><text:p>") +
               first + "</text:p></draw:text-box></draw:frame><draw:frame svg:x=\"2cm\" svg:y=\"8cm\" svg:width=\"12cm\" "
               "svg:height=\"3cm\"><draw:text-box><text:p>" + second + "</text:p></draw:text-box></draw:frame></draw:page>";
    write_file(dir / "src" / (std::string(name) + ".fodp"), R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>)" + pages + "</office:presentation></office:body></office:document>");
    libreoffice(dir, dir / "src" / (std::string(name) + ".fodp"), "pptx", ".pptx");
    return dir / "src" / (std::string(name) + ".pptx");
  };
  const fs::path original = deck("original", {{"First box", "Second box"}});
  const fs::path added = deck("added", {{"New slide", "New words"}, {"First box", "Second box"}});
  const fs::path changed = deck("changed", {{"First box rewritten", "Second box"}});
  for (const auto& [now, put_back] : {std::pair{added, true}, std::pair{changed, false}}) {
    SCOPED_TRACE(now.filename().string());
    TempDir run;
    fs::create_directories(run / "docs");
    fs::copy_file(original, run / "docs" / "deck.pptx");
    const fs::path store = run / "paper_turn_ui.json";
    {
      Panel p(store);
      p.add_folder(run / "docs");
      p.select("deck.pptx");
      ASSERT_TRUE(pg::slide_model_for(p.state.persist.selected)) << p.status;
      p.click("Edit");
      p.frame();
      p.h.click(p.at("First box", false), p.body());
      p.h.press_key(ImGuiKey_End, p.body());
      p.h.type_text(" kept");
      p.frame();
      p.frame();
      ASSERT_NE(p.state.persist.hub_md.find("First box kept"), std::string::npos) << p.state.persist.hub_md;
      pg::flush_paper_state(p.state);
    }
    fs::copy_file(now, run / "docs" / "deck.pptx", fs::copy_options::overwrite_existing);
    Panel p(store);
    p.settle();
    p.settle();
    ASSERT_TRUE(pg::slide_model_for(p.state.persist.selected)) << p.status;
    if (put_back) {
      EXPECT_TRUE(p.state.persist.kept_apart.empty());
      EXPECT_NE(p.state.persist.hub_md.find("New words"), std::string::npos) << p.state.persist.hub_md;
      EXPECT_NE(p.state.persist.hub_md.find("First box kept"), std::string::npos) << p.state.persist.hub_md;
      ASSERT_EQ(p.state.persist.hub_edits.size(), 1u);
      EXPECT_EQ(p.state.persist.hub_edits[0].page, 1u) << "the box on the slide that moved";
    } else {
      ASSERT_EQ(p.state.persist.kept_apart.size(), 1u) << p.status;
      EXPECT_NE(p.state.persist.kept_apart[0].markdown.find("First box kept"), std::string::npos);
      EXPECT_EQ(p.state.persist.hub_md.find("First box kept"), std::string::npos);
      EXPECT_NE(p.status.find("Kept apart"), std::string::npos) << p.status;
    }
  }
}

// Empty and damaged files say what happened to which file, in the preview and the status line,
// and an archive that cannot be read cannot be extracted.
TEST(PaperTurnPanel, EmptyAndDamagedFilesSayWhatHappenedToWhichFile) {
  TempDir dir;
  for (const char* name : {"empty.zip", "empty.tar", "empty.docx"}) write_file(dir / "docs" / name, "");
  write_file(dir / "docs" / "damaged.pdf", "%PDF-1.4\ngarbage without a trailer\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  struct Case {
    const char* name;
    const char* text;
    bool archive;
  };
  for (const Case& c : {Case{"empty.zip", "Cannot read empty.zip: the file is empty", true},
                        Case{"empty.tar", "Cannot read empty.tar: the file is empty", true},
                        Case{"empty.docx", "Cannot read empty.docx: the file is empty", false},
                        Case{"damaged.pdf", "Cannot read damaged.pdf: Couldn't find trailer dictionary", false}}) {
    SCOPED_TRACE(c.name);
    p.select(c.name);
    EXPECT_EQ(p.status, c.text);
    p.frame();
    EXPECT_TRUE(p.h.find_text(c.text, false)) << "the preview says it";
    if (!c.archive) continue;
    p.click("Export beside source");
    p.settle();
    EXPECT_FALSE(p.state.export_job.valid()) << "Extract is disabled";
    EXPECT_EQ(p.state.job_status, "");
    EXPECT_FALSE(fs::exists(dir / "docs" / "empty")) << "nothing extracted";
  }
}

// A message wider than the preview is wrapped inside it, not cut at its edges: a damaged file
// still tells the whole reason with the rail at its widest.
TEST(PaperTurnPanel, AMessageWiderThanThePreviewWrapsInsideIt) {
  TempDir dir;
  const std::string name = "board_report_final_2026.pdf";
  write_file(dir / "docs" / name, "%PDF-1.4\ngarbage without a trailer\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select(name);
  const std::string message = "Cannot read " + name + ": Couldn't find trailer dictionary";
  ASSERT_EQ(p.status, message);
  p.frame();
  ASSERT_TRUE(p.h.find_text(message)) << "one row where it fits";
  wd::mem::memory(p.h.context()).set_persisted_f32(wd::panels::rail_width_id(), 1.0e6f);
  p.frame();
  // What is drawn in the preview: below its tab strip, above the export pane, right of the rail.
  const auto preview = p.h.find_text("Preview");
  const auto export_tab = p.h.find_text("Export");
  ASSERT_TRUE(preview && export_tab);
  const auto in_preview = [&](ImVec2 at) {
    return at.y > preview->pos.y + 1 && at.y < export_tab->pos.y - 1 && at.x > preview->pos.x - 16;
  };
  std::string shown, cut;
  for (const auto& t : p.h.drawn_texts())
    if (in_preview(t.pos)) shown += t.text + " ";
  for (const auto& g : p.h.glyphs_clipped_sideways())
    if (in_preview(g.pos)) cut += g.text;
  EXPECT_EQ(shown, message + " ") << "the rows read as the message";
  EXPECT_EQ(cut, "") << "characters cut at the preview's edges";
}

// A refusal that names many characters wraps inside the export pane instead of running past it.
TEST(PaperTurnPanel, ALongExportRefusalWrapsInsideThePane) {
  TempDir dir;
  write_file(dir / "docs" / "notes.md", "# Notes\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  p.select("notes.md");
  std::string refusal = "Export failed: no font installed here can draw";
  for (int i = 1; i <= 10; ++i) refusal += (i > 1 ? ", " : " ") + std::string("\"?\" (U+F000") + std::to_string(i - 1) + ")";
  p.state.job_status = refusal + " in a PDF";
  p.state.job_status_folder = p.state.persist.selected_folder;
  p.frame();
  std::size_t rows = 0;
  for (const auto& t : p.h.drawn_texts())
    if (t.text.find("U+F000") != std::string::npos) ++rows;
  EXPECT_GE(rows, 2u) << "the refusal is one row wider than the pane";
  std::string cut;
  for (const auto& g : p.h.glyphs_clipped_sideways()) cut += g.text;
  EXPECT_EQ(cut, "");
}

// In the slide editor a footer is one field, of at least its text's height: the layout's
// "Footer" prompt drawn from the master gets no field of its own painted over it.
TEST(PaperTurnPanel, SlideEditorFooterFieldsStandAlone) {
  TempDir dir;
  write_file(dir / "docs" / "talk.pptx", "x");  // the deck below stands for its slides
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  auto shape = [](std::string text, std::int64_t y, std::int64_t cy, std::optional<std::string> ph, bool inherited) {
    pt::SlideShape s;
    s.paragraphs.push_back(pt::SlideParagraph{{pt::SlideRun{std::move(text), 12, {}}}, 0, false, pt::ParaAlign::Left});
    s.x = 914400;
    s.y = y;
    s.cx = 4572000;
    s.cy = cy;
    s.placeholder = std::move(ph);
    s.inherited = inherited;
    return s;
  };
  auto deck = std::make_shared<pt::PptxView>();
  pt::SlideView slide;
  slide.shapes = {shape("Footer", 6172200, 91440, "ftr", true), shape("Debian conference", 6172200, 91440, "ftr", false),
                  shape("Packaging", 457200, 914400, "title", false)};
  deck->slides.push_back(slide);
  p.state.persist.selected = (dir / "docs" / "talk.pptx").string();
  pg::store_slide_model(p.state.persist.selected, deck);
  p.frame();
  p.click("Edit");
  p.frame();
  p.frame();
  EXPECT_FALSE(p.h.find_text("Footer")) << "the master's prompt is no field";
  const auto own = p.h.find_text("Debian conference", false);
  ASSERT_TRUE(own);
  ImGui::SetCurrentContext(p.h.context());
  float field_h = 0;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string_view(w->Name).find("paper_pptx_edit") != std::string_view::npos &&
        w->Pos.y <= own->pos.y + 1 && own->pos.y < w->Pos.y + w->Size.y)
      field_h = w->Size.y;
  EXPECT_GE(field_h, own->size) << "the field is as tall as its text";
}

// The delayed save is the background step's, shown or not: an edit made just before another
// module is shown reaches the file with no PaperTurn frame after it, and the error of a save that
// failed leaves the status line once the file is written.
TEST(PaperTurnPanel, TheDelayedSaveNeedsNoFrameAndItsErrorGoesOnceWritten) {
  TempDir dir;
  fs::create_directories(dir / "docs");
  const fs::path store = dir / "store.json";
  Panel p(store);
  p.state.save_runner = &p.runner;  // as the shell builds it
  p.frame();
  ASSERT_TRUE(p.state.loaded);
  fs::create_directory(store);  // in the file's place: the save cannot replace it
  p.add_folder(dir / "docs");
  p.state.dirty = true;
  // From here on no frame is drawn.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    pg::paper_turn_background(p.state, false);
    return !p.state.status.empty();
  }));
  EXPECT_NE(p.state.status.find("store.json"), std::string::npos) << p.state.status;
  fs::remove(store);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    pg::paper_turn_background(p.state, false);
    return p.state.status.empty() && !p.state.dirty && !p.state.save_job.valid();
  }));
  EXPECT_NE(read_file(store).find("docs"), std::string::npos) << read_file(store);
}

// The stored state is read by a job, not by the first frame: that frame says it loads, the store
// is read on another thread, and the folder and the source selected before the restart come back
// once the read lands.
TEST(PaperTurnPanel, TheStoreIsReadOffTheFirstFrame) {
  TempDir dir;
  write_file(dir / "docs" / "note.md", "# Note\n\nplain text\n");
  const fs::path store = dir / "store.json";
  {
    pt::PaperPersist kept;
    auto item = pt::folder_item_from_path(dir / "docs", {});
    ASSERT_TRUE(item);
    kept.selected_folder = item->id;
    kept.folders.push_back(*item);
    kept.selected = (dir / "docs" / "note.md").string();
    ASSERT_TRUE(pt::save_paper_persist(store, kept));
  }
  wd::testsupport::ReadThreads store_reads("paper_turn store");
  Panel p(store);
  p.h.frame(p.body());
  EXPECT_FALSE(p.state.loaded);
  EXPECT_TRUE(p.h.find_text("Loading…")) << "the first frame does not wait for the store";
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.loaded; }));
  {
    const auto readers = store_reads.taken();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_NE(readers[0], std::this_thread::get_id()) << "the store was read in a frame";
  }
  ASSERT_EQ(p.state.persist.folders.size(), 1u);
  EXPECT_EQ(p.state.persist.selected, (dir / "docs" / "note.md").string());
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.h.find_text("plain text", false).has_value(); }))
      << "the source selected before the restart shows again";
}

// An edit kept in the store from before a restart, with PaperTurn not shown since: a close asks
// about it all the same, and the question is there in PaperTurn's first frame.
TEST(PaperTurnPanel, AKeptEditIsAskedAboutWithoutTheModuleShownFirst) {
  TempDir dir;
  write_file(dir / "docs" / "note.md", "# Note\n\nplain text\n");
  const fs::path store = dir / "store.json";
  {
    pt::PaperPersist kept;
    kept.selected = (dir / "docs" / "note.md").string();
    kept.hub_md = "# Note\n\nplain text, edited\n";
    ASSERT_TRUE(pt::save_paper_persist(store, kept));
  }
  wd::testsupport::ReadThreads store_reads("paper_turn store");
  Panel p(store);
  wd::take_close_window();
  ASSERT_TRUE(pg::hold_close_for_quit(p.state)) << "asked before any frame of PaperTurn";
  EXPECT_FALSE(p.state.loaded) << "the close does not read the store itself";
  p.frame();
  p.frame();  // a new window shows from its second frame
  EXPECT_TRUE(p.h.find_text("Keep editing"));
  EXPECT_FALSE(wd::take_close_window());
  p.click("Keep editing");
  p.frame();
  EXPECT_FALSE(wd::take_close_window());

  // Nothing kept: the close waits for the read, then goes on without a question.
  Panel fresh(dir / "other.json");
  EXPECT_TRUE(pg::hold_close_for_quit(fresh.state));
  fresh.frame();
  fresh.frame();
  EXPECT_TRUE(wd::take_close_window());
  EXPECT_FALSE(fresh.h.find_text("Keep editing"));
  EXPECT_FALSE(pg::hold_close_for_quit(fresh.state));

  const auto readers = store_reads.taken();
  EXPECT_EQ(readers.size(), 2u);
  for (const auto& id : readers) EXPECT_NE(id, std::this_thread::get_id()) << "the close read the store itself";
}

// As the shell runs it, the store is read from the start by a job of the module's background step:
// a close finds the read's end without reading the store, and asks only when it keeps an edit. The
// exit writes nothing over a store it never applied.
TEST(PaperTurnPanel, AStateWithARunnerReadsItsStoreFromTheStart) {
  TempDir dir;
  write_file(dir / "docs" / "note.md", "# Note\n\nplain text\n");
  const fs::path kept = dir / "kept.json", plain = dir / "plain.json";
  {
    pt::PaperPersist p;
    p.selected = (dir / "docs" / "note.md").string();
    ASSERT_TRUE(pt::save_paper_persist(plain, p));
    p.hub_md = "# Note\n\nplain text, edited\n";
    ASSERT_TRUE(pt::save_paper_persist(kept, p));
  }
  const std::string kept_bytes = read_file(kept);
  wd::testsupport::ReadThreads store_reads("paper_turn store");
  wd::jobs::JobRunner runner;
  for (const bool with_edit : {false, true}) {
    SCOPED_TRACE(with_edit);
    pg::PaperTurnState st(runner);
    st.store_file = with_edit ? kept : plain;
    pg::paper_turn_background(st, false);
    ASSERT_TRUE(st.load_job.valid()) << "the read starts without a frame";
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return st.load_job.finished(); }));
    wd::take_close_window();
    EXPECT_EQ(pg::hold_close_for_quit(st), with_edit);
    EXPECT_EQ(st.pending_close.has_value(), with_edit);
    EXPECT_FALSE(st.quit_waits_load) << "a read that ended is not waited for";
    EXPECT_FALSE(wd::take_close_window());
    pg::flush_paper_state(st);
  }
  runner.shutdown();
  EXPECT_EQ(read_file(kept), kept_bytes) << "the store was written before it was applied";
  const auto readers = store_reads.taken();
  EXPECT_EQ(readers.size(), 2u);
  for (const auto& id : readers) EXPECT_NE(id, std::this_thread::get_id()) << "the store was read on the window's thread";
}

// The preview of the selected source follows the file going away once a file check (a job) has
// seen it, and the frame that draws it never looks at the disk itself.
TEST(PaperTurnPanel, ThePreviewLearnsThatItsSourceWentFromAJob) {
  TempDir dir;
  write_file(dir / "docs" / "note.md", "# Note\n\nplain text\n");
  Panel p(dir / "store.json");
  p.add_folder(dir / "docs");
  wd::testsupport::ReadThreads checks("paper_turn file check");
  p.select("note.md");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.h.find_text("plain text", false).has_value(); }));
  fs::remove(dir / "docs" / "note.md");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !p.h.find_text("plain text", false).has_value(); }))
      << "the preview still shows a source that is gone";
  EXPECT_FALSE(p.state.file_checks.known.at((dir / "docs" / "note.md").string()));
  const auto threads = checks.taken();
  ASSERT_FALSE(threads.empty());
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "the source was looked at in a frame";
}

// Whether the selected source and the documents of edits kept apart are still files is learnt by
// a job: the kept-apart cards say which document is gone once it lands, and follow a removal.
TEST(PaperTurnPanel, KeptEditsLearnWhetherTheirFilesAreThereByAJob) {
  TempDir dir;
  write_file(dir / "docs" / "here.md", "# Here\n");
  Panel p(dir / "store.json");
  p.frame();
  wd::testsupport::ReadThreads checks("paper_turn file check");
  p.state.persist.kept_apart = {{(dir / "docs" / "here.md").string(), "edited here", 1},
                                {(dir / "docs" / "gone.md").string(), "edited gone", 1}};
  auto gone_cards = [&] {
    std::size_t n = 0;
    for (const auto& t : p.h.drawn_texts())
      if (t.text.find("the file is gone") != std::string::npos) ++n;
    return n;
  };
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return gone_cards() == 1; })) << "the missing document is not told";
  EXPECT_TRUE(p.state.file_checks.known.count((dir / "docs" / "gone.md").string()));
  fs::remove(dir / "docs" / "here.md");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return gone_cards() == 2; })) << "the removal was not seen";
  const auto threads = checks.taken();
  EXPECT_GE(threads.size(), 2u);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "a file was looked at in a frame";
}
