// The body editor's rows: the multipart drag grip and disabled fields, the beautify hint row and
// the browser preview file.
#include "panels/api_bench/body_rows.hpp"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "i18n.hpp"
#include "support/gui_harness.hpp"

namespace wd::api_bench_ui {
namespace {

using test::GuiHarness;

std::vector<api_bench::MultipartField> three_fields() {
  std::vector<api_bench::MultipartField> f(3);
  for (int i = 0; i < 3; ++i) {
    f[static_cast<std::size_t>(i)].id = "f" + std::to_string(i);
    f[static_cast<std::size_t>(i)].name = "n" + std::to_string(i);
  }
  return f;
}

TEST(MultipartRows, GripStartsADragAndTheDraggedRowTakesNoInput) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  auto fields = three_fields();
  FieldDragState drag;
  drag.drag_source = 0;
  bool changed = false;
  std::optional<std::size_t> del;
  std::vector<ImVec2> grip_pos(3), name_pos(3);
  auto body = [&] {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      grip_pos[i] = ImVec2(at.x + 9, at.y + 11);
      show_multipart_row(600, i, drag, drag.drag_source == i, fields, changed, del);
      // The name box sits right after the grip.
      name_pos[i] = ImVec2(at.x + 18 + 8 + 40, at.y + 11);
    }
  };
  h.frame(body);
  h.drag(grip_pos[2], ImVec2(grip_pos[2].x, grip_pos[2].y + 30), body);
  EXPECT_EQ(drag.drag_source, 2u);  // was 0

  // Row 2 is the drag source: typing into its name box changes nothing.
  h.click(name_pos[2], body);
  h.type_text("zz");
  h.frames(2, body);
  EXPECT_EQ(fields[2].name, "n2");
  // Row 1 is not: it takes the text.
  h.click(name_pos[1], body);
  h.type_text("zz");
  h.frames(2, body);
  EXPECT_EQ(fields[1].name, "n1zz");
  EXPECT_TRUE(changed);
}

TEST(MultipartRows, DragStateLivesInTheContextPerList) {
  GuiHarness h;
  h.frame([] {
    EXPECT_FALSE(load_field_drag("multipart").drag_source);
    store_field_drag("multipart", FieldDragState{4, 1});
    EXPECT_FALSE(load_field_drag("form").drag_source);
    EXPECT_EQ(load_field_drag("multipart").drag_source, 4u);
  });
}

TEST(RawBodyHint, BeautifyButton) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  std::string body, status;
  bool changed = false;
  auto row = [&] { show_raw_body_hint_row(body, changed, status); };
  h.frame(row);
  auto chip = h.find_text("Beautify JSON");
  ASSERT_TRUE(chip);
  ASSERT_TRUE(h.find_text("Raw body bytes as typed — set Content-Type in Headers if needed."));
  const ImVec2 at(chip->pos.x + 4, chip->pos.y + 4);

  h.click(at, row);  // an empty body is not JSON
  EXPECT_EQ(body, "");
  EXPECT_FALSE(changed);
  EXPECT_EQ(status, "ApiBench: Invalid JSON — cannot beautify");

  body = "{\"a\":[1,2]}";
  h.click(at, row);
  EXPECT_EQ(body, "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_TRUE(changed);
  EXPECT_EQ(status, "ApiBench: Beautified JSON");

  changed = false;
  const std::string already = body;
  h.click(at, row);  // already indented: written again unchanged, still marked changed
  EXPECT_EQ(body, already);
  EXPECT_TRUE(changed);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RawBodyEditor, EditsTheBodyAboveItsHintRow) {
  GuiHarness h(ImVec2(800, 600));
  set_current_lang(h.context(), AppLocale::En);
  std::string body, status;
  bool changed = false;
  auto draw = [&] { show_raw_body_editor(body, changed, status); };
  h.frames(2, draw);
  EXPECT_TRUE(h.find_text("Write raw body\xE2\x80\xA6"));  // the hint while empty
  h.click(ImVec2(100, 60), draw);
  h.type_text("{\"a\":[1,2]}");
  h.frame(draw);
  EXPECT_EQ(body, "{\"a\":[1,2]}");
  EXPECT_TRUE(changed);
  // Undo and redo within the field.
  h.set_mods(true);
  h.press_key(ImGuiKey_Z, draw);
  EXPECT_EQ(body, "");
  h.press_key(ImGuiKey_Y, draw);
  h.set_mods(false);
  EXPECT_EQ(body, "{\"a\":[1,2]}");
  // The editor fills the height but leaves the hint row below it inside the window.
  const auto hint = h.find_text("Raw body bytes as typed", false);
  ASSERT_TRUE(hint);
  EXPECT_GT(hint->pos.y, 500.0f);
  EXPECT_LT(hint->pos.y + 14, 600.0f);
  // Beautify replaces the text; the editor shows the new lines.
  const auto chip = h.find_text("Beautify JSON");
  ASSERT_TRUE(chip);
  h.click(ImVec2(chip->pos.x + 10, chip->pos.y + 6), draw);
  h.frame(draw);
  EXPECT_EQ(status, "ApiBench: Beautified JSON");
  EXPECT_TRUE(h.find_text("\"a\": [", false));
}

TEST(PreviewFile, BodyChoiceExtensionAndPermissions) {
  api_bench::HttpResponseView html;
  html.preview_kind = api_bench::PreviewKind::Html;
  html.body = std::make_shared<const std::string>("<p>text body</p>");
  html.body_raw = std::make_shared<const Bytes>();
  auto path = write_preview_file(html, wd::AppLocale::En);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->ends_with(".html"));
  EXPECT_NE(path->find("workdeck_preview_"), std::string::npos);
  EXPECT_EQ(read_all(*path), "<p>text body</p>");  // empty raw body: the text body is written
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::remove(path->c_str());

  api_bench::HttpResponseView xml;
  xml.preview_kind = api_bench::PreviewKind::Xml;
  xml.body = std::make_shared<const std::string>("decoded");
  xml.body_raw = std::make_shared<const Bytes>(Bytes{'<', 'x', '/', '>'});
  auto xpath = write_preview_file(xml, wd::AppLocale::En);
  ASSERT_TRUE(xpath);
  EXPECT_TRUE(xpath->ends_with(".xml"));
  EXPECT_EQ(read_all(*xpath), "<x/>");
  std::remove(xpath->c_str());
}

}  // namespace
}  // namespace wd::api_bench_ui
