// ApiBench's item windows headless: algorithms created, edited, cloned and deleted through their
// windows (with the program picked through the file dialog), variables through the name/value
// windows, stages through the chooser of the Apply stage window, and a multipart file field
// filled through the file dialog.
#include "panels/api_bench/item_windows.hpp"

#include <gtest/gtest.h>

#include "api_bench/constructors.hpp"
#include "api_bench/panel_actions.hpp"
#include "i18n.hpp"
#include "panels/api_bench/request_tabs.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::api_bench_ui {
namespace {

using namespace api_bench;
using test::GuiHarness;

struct Windows : ::testing::Test {
  GuiHarness h{ImVec2(1280, 800)};
  dialogs::FakeDialogs dialogs;
  FilePick pick;
  Windows() { set_current_lang(h.context(), AppLocale::En); }

  ImVec2 at(std::string_view text) {
    auto t = h.find_text(text);
    std::string all;
    if (!t)
      for (const auto& d : h.drawn_texts()) all += "[" + d.text + "]";
    EXPECT_TRUE(t) << "not drawn: " << text << " in " << all;
    return t ? ImVec2(t->pos.x + 3, t->pos.y + t->size * 0.5f) : ImVec2(-100, -100);
  }
  // Clicks into the window's field whose hint is `hint` and types `text`.
  void type_into(std::string_view hint, std::string_view text, const test::Body& body) {
    h.click(at(hint), body);
    h.type_text(text);
    h.frame(body);
  }
};

AlgorithmItem custom(std::string name, std::string program = "") { return new_custom_algorithm(std::move(name), std::move(program)); }

TEST_F(Windows, AlgorithmNewEditCloneAndDelete) {
  ProjectItem p = new_project_item("P");
  p.algorithms = {custom("signer")};
  AlgorithmItem builtin = custom("RSA");
  builtin.builtin = EncryptAlgorithm::RsaOaep;
  p.algorithms.insert(p.algorithms.begin(), builtin);
  lists::NamedListState list;
  AlgorithmWindowsState w;
  bool changed = false;
  test::Body body = [&] {
    if (show_algorithm_windows(p, list, w, pick, &dialogs)) changed = true;
    if (auto picked = poll_file_pick(pick)) apply_algorithm_pick(w, *picked);
  };

  // New (the list's New button): a name that clashes in another letter case gets " copy"; the
  // program comes from the file dialog.
  list.new_open = true;
  h.frames(2, body);
  EXPECT_FALSE(list.new_open);
  ASSERT_TRUE(w.new_open);
  EXPECT_TRUE(h.find_text("New algorithm"));
  EXPECT_FALSE(h.find_text("Clone"));
  dialogs.answer({"/opt/tools/sign.py"});
  h.click(at("Browse\xE2\x80\xA6"), body);
  h.frames(2, body);
  EXPECT_EQ(w.program_path, "/opt/tools/sign.py");
  type_into("Name", "Signer", body);
  h.click(at("Create"), body);
  ASSERT_TRUE(changed);
  ASSERT_EQ(p.algorithms.size(), 3u);
  EXPECT_EQ(p.algorithms[2].name, "Signer copy");
  EXPECT_EQ(p.algorithms[2].program_path, "/opt/tools/sign.py");
  EXPECT_FALSE(p.algorithms[2].builtin);
  EXPECT_EQ(p.selected_algorithm, p.algorithms[2].id);
  EXPECT_FALSE(w.new_open);

  // A built-in one: the name stays, only the key variable is saved; no Clone, no Advanced.
  changed = false;
  list.edit_index = 0;
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("Edit algorithm"));
  EXPECT_FALSE(h.find_text("Clone"));
  EXPECT_FALSE(h.find_text("Advanced"));
  type_into("Key env var", "  rsaKey ", body);
  h.click(at("Save"), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(p.algorithms[0].name, "RSA");
  EXPECT_EQ(p.algorithms[0].key_var, "rsaKey");

  // Clone of a custom one: named against every algorithm, inserted right after it.
  list.edit_index = 1;
  h.frames(2, body);
  h.click(at("Clone"), body);
  ASSERT_EQ(p.algorithms.size(), 4u);
  EXPECT_EQ(p.algorithms[2].name, "signer copy");  // copy names compare byte for byte
  EXPECT_NE(p.algorithms[2].id, p.algorithms[1].id);
  EXPECT_EQ(p.selected_algorithm, p.algorithms[2].id);

  // Delete: Advanced unfolds the danger zone; one click removes it and selects the first.
  list.edit_index = 1;
  h.frames(2, body);
  EXPECT_FALSE(h.find_text("Delete algorithm"));
  h.click(at("Advanced"), body);
  h.frame(body);
  EXPECT_TRUE(h.find_text("Normal"));
  h.click(at("Delete algorithm"), body);
  ASSERT_EQ(p.algorithms.size(), 3u);
  EXPECT_EQ(p.algorithms[1].name, "signer copy");
  EXPECT_EQ(p.selected_algorithm, p.algorithms[0].id);
  EXPECT_FALSE(w.edit);
}

TEST_F(Windows, AlgorithmCreateNeedsANameAndACancelledDialogKeepsThePath) {
  ProjectItem p = new_project_item("P");
  lists::NamedListState list;
  AlgorithmWindowsState w;
  test::Body body = [&] {
    show_algorithm_windows(p, list, w, pick, &dialogs);
    if (auto picked = poll_file_pick(pick)) apply_algorithm_pick(w, *picked);
  };
  const std::size_t before = p.algorithms.size();  // the built-in ones
  list.new_open = true;
  h.frames(2, body);
  type_into("Program path", "/bin/true", body);
  dialogs.answer_cancel();
  h.click(at("Browse\xE2\x80\xA6"), body);
  h.frames(2, body);
  EXPECT_EQ(w.program_path, "/bin/true");
  h.press_key(ImGuiKey_Enter, body);  // Enter in the program path field with no name
  h.click(at("Create"), body);        // disabled
  EXPECT_EQ(p.algorithms.size(), before);
  EXPECT_TRUE(w.new_open);
}

TEST_F(Windows, VariableWindowsTrimCloneAfterTheSourceAndCloseForAnotherOwner) {
  std::vector<KvItem> items = {new_kv_item("token", "stored"), new_kv_item("token copy", "x")};
  std::optional<std::string> selected;
  lists::NamedListState list;
  KvWindowsState w;
  std::string owner = "project-1";
  KvWindowTexts texts{"New global", "Edit global", "Delete global", "api_bench_new_global_kv_window",
                      "api_bench_edit_global_kv_window"};
  test::Body body = [&] { show_kv_windows(items, selected, owner, list, w, texts); };

  list.new_open = true;
  h.frames(2, body);
  type_into("Name", "  host ", body);
  type_into("Value", " example.test  ", body);
  h.click(at("Create"), body);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].name, "host");
  EXPECT_EQ(items[2].value, "example.test");
  EXPECT_EQ(selected, items[2].id);

  // Clone takes the stored item, not the edited buffers.
  list.edit_index = 0;
  h.frames(2, body);
  w.value = "unsaved";  // as typed into the value field
  h.click(at("Clone"), body);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].name, "token copy 2");
  EXPECT_EQ(items[1].value, "stored");
  EXPECT_EQ(items[0].value, "stored");
  EXPECT_EQ(selected, items[1].id);

  // Another owner (the user picked another project) closes the open window.
  list.edit_index = 0;
  h.frames(2, body);
  ASSERT_TRUE(w.edit);
  owner = "project-2";
  h.frame(body);
  EXPECT_FALSE(w.edit);
  EXPECT_FALSE(h.find_text("Edit global"));
}

// The keyboard in the New window: Tab takes the typing on into the value field, the first Escape
// in a field closes the window, and a window left open while its tab was hidden stays closed.
TEST_F(Windows, VariableWindowKeysAndAHiddenList) {
  std::vector<KvItem> items;
  std::optional<std::string> selected;
  lists::NamedListState list;
  KvWindowsState w;
  KvWindowTexts texts{"New local", "Edit local", "Delete local", "api_bench_new_local_kv_window",
                      "api_bench_edit_local_kv_window"};
  bool shown = true;
  test::Body body = [&] {
    ImGui::TextUnformatted("tab");
    if (shown) show_kv_windows(items, selected, "folder-1", list, w, texts);
  };

  list.new_open = true;
  h.frames(2, body);
  type_into("Name", "g1", body);
  h.key_down(ImGuiKey_Tab);
  h.key_up(ImGuiKey_Tab);
  h.type_text("uvw");
  h.frames(4, body);
  EXPECT_EQ(w.name, "g1");
  EXPECT_EQ(w.value, "uvw");
  h.press_key(ImGuiKey_Escape, body);
  h.frame(body);
  EXPECT_FALSE(w.new_open) << "the first Escape closes the window";
  EXPECT_FALSE(h.find_text("New local"));
  EXPECT_TRUE(items.empty());

  list.new_open = true;
  h.frames(2, body);
  ASSERT_TRUE(h.find_text("New local"));
  shown = false;  // another tab
  h.frames(2, body);
  shown = true;
  h.frames(2, body);
  EXPECT_FALSE(h.find_text("New local")) << "the window came back with the tab";
  EXPECT_FALSE(w.new_open);
}

TEST_F(Windows, StagesFromTheChooser) {
  ProjectItem p = new_project_item("P");
  ensure_default_stages(p);
  p.selected_stage = p.stages[0].id;
  const std::string dev = p.stages[0].name;
  StageWindowsState w;
  bool changed = false;
  test::Body body = [&] {
    if (show_stage_chooser(p, w)) changed = true;
    if (show_stage_windows(p, w)) changed = true;
  };
  h.frame(body);
  h.click(at(dev), body);
  h.frame(body);  // the drop-down shows from the next frame
  h.click(at("New stage\xE2\x80\xA6"), body);
  ASSERT_TRUE(w.new_open);
  h.frame(body);
  h.click(at("Name, e.g. DEV"), body);
  h.type_text("dev");
  h.frame(body);
  h.click(at("Create"), body);
  ASSERT_TRUE(changed);
  EXPECT_EQ(p.stages.back().name, "dev copy");  // DEV exists in another letter case
  EXPECT_EQ(p.selected_stage, p.stages.back().id);

  // Edit stage…: duplicate right after it, then delete down to none.
  p.selected_stage = p.stages[0].id;
  h.frame(body);
  h.click(at(dev), body);
  h.frame(body);
  h.click(at("Edit stage\xE2\x80\xA6"), body);
  ASSERT_TRUE(w.edit_open);
  EXPECT_EQ(w.name_buffer, dev);
  h.frame(body);
  h.click(at("Clone"), body);
  EXPECT_EQ(p.stages[1].name, dev + " copy");
  EXPECT_EQ(p.selected_stage, p.stages[1].id);
  while (!p.stages.empty()) {
    w.edit_open = true;
    w.advanced = true;
    h.frames(2, body);
    h.click(at("Delete stage"), body);
  }
  EXPECT_FALSE(p.selected_stage);
  // With no stage selected, Edit stage… does nothing.
  h.frame(body);
  h.click(at("stage"), body);
  h.frame(body);
  h.click(at("Edit stage\xE2\x80\xA6"), body);
  EXPECT_FALSE(w.edit_open);
}

TEST_F(Windows, MultipartFileFieldTakesThePickedFile) {
  ProjectsStore store;
  ProjectItem project = new_project_item("P");
  FolderItem folder = new_folder_item("F");
  RequestItem request = new_request_item("R");
  request.body_kind = BodyKind::Multipart;
  MultipartField file = new_multipart_field("upload", "");
  file.is_file = true;
  request.multipart_fields = {file};
  folder.selected_request = request.id;
  folder.requests.push_back(request);
  project.selected_folder = folder.id;
  project.folders.push_back(folder);
  store.selected = project.id;
  store.items.push_back(project);
  bool dirty = false;
  std::string status;
  std::string refused;
  test::Body body = [&] {
    show_body_tab(store, dirty, status, &pick, &dialogs);
    if (auto picked = poll_file_pick(pick)) {
      refused = picked->error;
      if (apply_multipart_pick(store, *picked)) dirty = true;
    }
  };
  auto& field = store.items[0].folders[0].requests[0].multipart_fields[0];
  h.frame(body);
  EXPECT_TRUE(h.find_text("(no file)"));
  dialogs.answer_cancel();
  h.click(at("Browse\xE2\x80\xA6"), body);
  h.frames(2, body);
  EXPECT_TRUE(field.file_path.empty());
  EXPECT_FALSE(dirty);
  // A name that is not UTF-8 cannot be kept as the field's text: refused in words, never taken
  // mended (it would name another file).
  dialogs.answer({"/tmp/photo \xFF.png"});
  h.click(at("Browse\xE2\x80\xA6"), body);
  h.frames(2, body);
  EXPECT_TRUE(field.file_path.empty());
  EXPECT_FALSE(dirty);
  EXPECT_NE(refused.find("not UTF-8"), std::string::npos) << refused;
  dialogs.answer({"/tmp/photo \xC3\xA9\n2.png"});
  h.click(at("Browse\xE2\x80\xA6"), body);
  h.frames(2, body);
  EXPECT_EQ(field.file_path, "/tmp/photo \xC3\xA9\n2.png");
  EXPECT_TRUE(dirty);
  ASSERT_EQ(dialogs.requests().size(), 3u);
  EXPECT_EQ(dialogs.requests()[0].kind, dialogs::DialogKind::OpenFile);
  EXPECT_TRUE(dialogs.requests()[0].filters.empty());
}

}  // namespace
}  // namespace wd::api_bench_ui
