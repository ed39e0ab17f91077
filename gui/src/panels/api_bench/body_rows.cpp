/*
 * Draws the rows of a multipart body, the framed code editor and the raw body's action row, and
 * writes a response to a temporary file for preview. The row functions edit field values in place
 * but only report deletion, browsing and the start of a drag, through indices the caller acts on.
 * The drag state outlasts a frame only through load_field_drag and store_field_drag, with the
 * caller passing it to each row in between.
 */
#include "panels/api_bench/body_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fstream>

#include "common/json.hpp"
#include "common/text.hpp"
#include "font_atlas.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "platform/platform.hpp"
#include "wd/buttons.hpp"
#include "wd/code_editor.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "panels/api_bench/kv_rows.hpp"
#include "panels/api_bench/row_icons.hpp"

namespace wd::api_bench_ui {

namespace {

constexpr char32_t kGripIcon = 0xE0EB;  // grip-vertical

// The list key is part of the id, so lists with different keys keep separate drag states.
ImGuiID drag_id(std::string_view list_key) { return mem::make_id("api_bench_field_drag_v1", list_key); }

}  // namespace

// Returns a copy, or a default state when none is stored; changes to it are lost unless
// store_field_drag puts them back.
FieldDragState load_field_drag(std::string_view list_key) {
  return mem::memory().get_or<FieldDragState>(drag_id(list_key), FieldDragState{});
}

void store_field_drag(std::string_view list_key, const FieldDragState& state) {
  mem::memory().insert(drag_id(list_key), state);
}

// The three pushed ids keep grips apart by list and by row. The resulting id also keys the
// remembered drag flag, so that flag belongs to the row index and not to the field shown there.
GripResponse show_field_grip(std::string_view list_key, std::size_t row) {
  ImGui::PushID("field_grip");
  ImGui::PushID(list_key.data(), list_key.data() + list_key.size());
  ImGui::PushID(static_cast<int>(row));
  const ImGuiID id = ImGui::GetID("grip");
  ImGui::InvisibleButton("grip", ImVec2(18, 22));
  GripResponse r;
  r.hovered = ImGui::IsItemHovered();
  // An item stays active while the button is held, even with the pointer outside it, so the drag
  // goes on over other rows.
  const bool dragging_now = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f);
  // A drag starts in the first frame in which the pressed grip has moved past the threshold.
  bool& was_dragging = mem::memory().get_or_insert<bool>(id, false);
  // Must be worked out before the flag is overwritten. Moving past the threshold gives started and
  // dragging in one frame, then dragging alone; release clears the flag, ready for the next drag.
  r.drag_started = dragging_now && !was_dragging;
  r.dragging = dragging_now;
  was_dragging = dragging_now;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  if (ImGui::IsItemVisible()) {
    ImFont* icons = fonts::family_font("lucide", 14.0f);
    std::string glyph;
    utf8_append(glyph, kGripIcon);
    if (icons) {
      const ImVec2 size = icons->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, glyph.c_str());
      const ImVec2 at((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f);
      ImGui::GetWindowDrawList()->AddText(icons, 14.0f, at, (r.hovered || r.dragging) ? palette::kAccent : palette::kMutedText,
                                          glyph.c_str());
    }
  }
  if (r.dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  else if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  return r;
}

void show_multipart_row_fields(bool enabled, std::vector<api_bench::MultipartField>& fields, std::size_t row,
                               bool& changed, std::optional<std::size_t>& delete_request,
                               std::optional<std::size_t>* browse_request) {
  if (row >= fields.size()) return;
  auto& f = fields[row];
  const float h = editor_row_height();
  constexpr float kSpacing = 8.0f;
  // With the field's own id, the widget state follows the field when rows change places. A field
  // without an id falls back to its index.
  ImGui::PushID(f.id.empty() ? static_cast<int>(row) : static_cast<int>(mem::make_id(f.id)));
  // Blocks the whole row, while the inner blocks for a switched-off field cover only its value
  // part. The toggle and Delete thus stay usable on a switched-off field.
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, ImGui::GetStyle().ItemSpacing.y));
  // Measured before the first widget, as it must be the full line and not what is left of it.
  const float line_w = ImGui::GetContentRegionAvail().x;
  show_row_name_field(f.enabled, h, f.name, tr(TextKey::name_1551), changed);
  const std::string browse(tr(TextKey::browse));
  const ButtonClass cls = ghost_button_class(20.0f);
  const float button_w = paint::text_width(browse, cls.text_size) + 2.0f * cls.padding;
  // Right to left: Delete at the edge, the toggle before it, the value part filling the rest. In
  // a pane too narrow for the name beside them they take the next line.
  const float tail_w = 2.0f * (h + kSpacing);
  const float least_value = f.is_file ? button_w + kSpacing + 40.0f : 80.0f;
  // The item rectangle is still that of the name field, so no other item may be added in between.
  // With h at 24 the tail takes 2 * (24 + 8) = 64, and a text field beside a name 200 wide needs a
  // line of 200 + 8 + 80 + 64 = 352.
  if (ImGui::GetItemRectSize().x + kSpacing + least_value + tail_w <= line_w) ImGui::SameLine();
  const float value_w = std::max(ImGui::GetContentRegionAvail().x - tail_w, least_value);
  if (f.is_file) {
    ImGui::BeginDisabled(!f.enabled);
    const float label_w = std::max(value_w - button_w - kSpacing, 1.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the label's place in the layout; the path is then painted over it and clipped, so a
    // long one is cut off before the Browse button.
    ImGui::Dummy(ImVec2(label_w, h));
    const std::string_view path = f.file_path.empty() ? tr(TextKey::no_file) : std::string_view(f.file_path);
    const ImRect clip(at, ImVec2(at.x + label_w, at.y + h));
    paint::text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (h - 11.0f) * 0.5f - 1.0f), palette::kMutedText, path,
                11.0f, &clip);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (h - 20.0f) * 0.5f));
    // Callers may pass no browse_request; a click then has no effect.
    if (ghost_button(browse, 20) && browse_request) *browse_request = row;
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Undoes the vertical centring of the 20-high button and places the toggle by value_w, so it
    // lines up with the toggles of text rows.
    ImGui::SetCursorScreenPos(ImVec2(at.x + value_w + kSpacing, at.y));
  } else {
    ImGui::BeginDisabled(!f.enabled);
    const float pad_y = std::max((h - ImGui::GetFontSize()) * 0.5f, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, pad_y));
    ImGui::SetNextItemWidth(value_w);
    if (ImGui::InputTextWithHint("##value", std::string(tr(TextKey::value_1550)).c_str(), &f.value)) changed = true;
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    ImGui::SameLine();
  }
  if (show_enable_toggle(f.enabled, h, h)) changed = true;
  ImGui::SameLine();
  // Only the index is handed out: erasing here would leave `f` dangling and shift the rows still
  // to be drawn.
  if (icon_tip_button(icon::kX, tr(TextKey::delete_text_696), h, h)) delete_request = row;
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  ImGui::PopID();
}

// Adding a field can move the vector's storage, so references to its elements must not be held
// across this call.
void show_multipart_add_buttons(std::vector<api_bench::MultipartField>& fields, bool& changed) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  if (ghost_button(tr(TextKey::add_text_field), 20)) {
    fields.push_back(api_bench::new_multipart_field("field", ""));
    changed = true;
  }
  ImGui::SameLine();
  if (ghost_button(tr(TextKey::add_file_field), 20)) {
    auto field = api_bench::new_multipart_field("file", "");
    field.is_file = true;
    fields.push_back(std::move(field));
    changed = true;
  }
  ImGui::PopStyleVar();
}

void show_multipart_row(float row_width, std::size_t row, FieldDragState& drag, bool dragged,
                        std::vector<api_bench::MultipartField>& fields, bool& changed,
                        std::optional<std::size_t>& delete_request, std::optional<std::size_t>* browse_request) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The row spans the whole width even when its widgets are narrower.
  ImGui::Dummy(ImVec2(row_width, 0));
  // The zero-height spacer moved the cursor to the next line; without this the grip would not
  // start at the row's origin.
  ImGui::SetCursorScreenPos(start);
  auto grip = show_field_grip("multipart", row);
  if (grip.drag_started) drag.drag_source = row;
  ImGui::SameLine();
  ImGui::BeginGroup();  // the fields keep their own style changes to themselves
  show_multipart_row_fields(!dragged, fields, row, changed, delete_request, browse_request);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

bool show_code_editor(std::string& text, const char* editor_id, std::string_view hint,
                      const richtext::Highlighter* colours) {
  // The tab's remaining height, less room for the action row under the editor.
  float avail_h = ImGui::GetContentRegionAvail().y;
  // Written as a negated test so that NaN fails it as well as zero, negative and huge heights. The
  // height is then taken from the window's content edge.
  if (!(avail_h > 0 && avail_h < 1000000.0f)) avail_h = ImGui::GetWindowContentRegionMax().y - ImGui::GetCursorPosY();
  // 500 available gives an editor of 450. At 180 the result would be 130, so the minimum of 160
  // applies and the content may run past the visible area.
  const float height = std::max(avail_h - 44.0f - 6.0f, 160.0f);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + height), palette::kSecondaryCard, 8.0f);
  draw->AddRect(pos, ImVec2(pos.x + width, pos.y + height), palette::kStroke, 8.0f, 0, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(pos.x + 8, pos.y + 8));
  CodeEditorOptions options;
  options.size = ImVec2(width - 16, height - 16);
  options.font_size = 13.0f;
  options.hint = hint;
  options.highlighter = colours;
  options.text_colour = palette::kText;
  const bool changed = code_editor(editor_id, text, options).changed;
  // The editor sits 8 inside the frame, so the cursor goes back and an item of the full frame size
  // is added; what follows then starts below the frame and not below the inner editor.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(width, height));
  return changed;
}

void show_raw_body_editor(std::string& raw_body, bool& changed, std::string& status) {
  if (show_code_editor(raw_body, "api_bench_body_raw_editor", tr(TextKey::write_raw_body), nullptr)) changed = true;
  show_raw_body_hint_row(raw_body, changed, status);
}

// The text is rebuilt from the parsed value, so its original spacing is lost. Input that does not
// parse gives no value, and the callers keep their text.
std::optional<std::string> beautify_json(std::string_view body) {
  auto parsed = json::parse_strict(body, json::kTypedDepth);
  if (!parsed) return std::nullopt;
  return json::to_pretty(*parsed);
}

void beautify_raw_body_button(std::string& raw_body, bool& changed, std::string& status) {
  if (!toggle_chip(tr(TextKey::beautify_json), false)) return;
  if (auto pretty = beautify_json(raw_body)) {
    raw_body = std::move(*pretty);
    changed = true;
    status = tr_prefixed(nullptr, "ApiBench", TextKey::beautified_json);
  } else {
    status = tr_prefixed(nullptr, "ApiBench", TextKey::invalid_json_cannot_beautify);
  }
}

void show_raw_body_hint_row(std::string& raw_body, bool& changed, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  ImFont* small = fonts::family_font("proportional", 12.0f);
  if (small) ImGui::PushFont(small);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kMutedText);
  const std::string hint(tr(TextKey::raw_body_bytes_as_typed));
  ImGui::TextUnformatted(hint.c_str());
  ImGui::PopStyleColor();
  if (small) ImGui::PopFont();
  // The button stands at the right end of the row.
  ImGui::SameLine();
  const std::string label(tr(TextKey::beautify_json));
  const float button_w = ImGui::CalcTextSize(label.c_str()).x + 20.0f;
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // Right-aligns the button, but never moves it left of the cursor, so in a narrow pane it does
  // not cover the hint.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - button_w));
  beautify_raw_body_button(raw_body, changed, status);
  ImGui::PopStyleVar();
}

Result<std::string> write_preview_file(const api_bench::HttpResponseView& response, AppLocale lang) {
  // Every kind other than Xml gets the html extension.
  const char* ext = response.preview_kind == api_bench::PreviewKind::Xml ? "xml" : "html";
  // An unpredictable name, readable by the owner alone, in the shared temporary folder.
  auto path = platform::create_private_temp_file("workdeck_preview_", ext);
  if (!path) return fail(path.error());
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  // The full body is used only when the optional is set and the pointer in it is not null;
  // otherwise the response's raw bytes are taken. If the chosen bytes are empty, the body text is
  // written instead.
  const Bytes& raw = response.body_full && *response.body_full ? **response.body_full : response.raw();
  if (!raw.empty()) out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  else out << response.body_text();
  // Closing flushes the buffer, so a write error such as a full disk may show only now; testing
  // the stream earlier could miss it. The file is left in place on success and on failure.
  out.close();
  if (!out) return fail(tr_fmt(lang, TextKey::cannot_write_19726, {path->string()}));
  return path->string();
}

}  // namespace wd::api_bench_ui
