// The composition editor's small windows: the caption window (presets, text, font, colours,
// outline and a sample), the caption layout, the timeline zoom and the lane rename window.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/frame_reel/editor.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::frame_reel_gui {

using K = TextKey;

namespace {

// Private-use code points with no standard glyph, so they show as icons only in a font that maps
// them. show_caption_layout_window hands them to icon_button.
constexpr char32_t kAlignTop = 0xE279, kAlignMiddle = 0xE277, kAlignBottom = 0xE278;

// Moves the text baseline down by the frame padding first, so the label lines up with the framed
// field that follows it on the same row.
void row_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  paint::label(text, 12, palette::kMutedText);
}

// Built-in ids are matched first, then an id that names a position in the user list. The bounds
// check covers an id whose position is past the end of the list, which gets the general preset
// label like any unknown id. The labels pair with builtin_cue_presets() by position, so a built-in
// added there needs an entry here and in show_preset_row.
std::string_view preset_label(const std::string& id, const std::vector<fr::CueUserPreset>& presets) {
  static constexpr K kBuiltinLabels[] = {K::classic_box, K::white_outline, K::bold_outline, K::plain_text};
  const auto& builtins = fr::builtin_cue_presets();
  for (std::size_t i = 0; i < builtins.size(); ++i)
    if (id == builtins[i].id) return tr(kBuiltinLabels[i]);
  if (const auto i = fr::user_preset_index(id); i && *i < presets.size()) return presets[*i].name;
  return tr(K::preset_368);
}

// A pick copies both the id and the style into the editor state. Later changes to the colours or
// the font therefore work on st.cue_style and leave the preset itself as it was until it is saved.
void show_preset_row(fr::EditorState& st, std::vector<fr::CueUserPreset>& presets) {
  static constexpr K kBuiltinLabels[] = {K::classic_box, K::white_outline, K::bold_outline, K::plain_text};
  row_label(tr(K::preset_368));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180);
  const std::string face(preset_label(st.caption_preset, presets));
  if (ImGui::BeginCombo("##reel_cue_preset", face.c_str())) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    const auto& builtins = fr::builtin_cue_presets();
    for (std::size_t i = 0; i < builtins.size(); ++i) {
      // The part after ## is hidden but counts for the widget id, so a user preset with the same
      // name as a built-in still gets its own entry.
      const std::string label = std::string(tr(kBuiltinLabels[i])) + "##builtin" + std::to_string(i);
      if (ImGui::Selectable(label.c_str(), st.caption_preset == builtins[i].id)) {
        st.caption_preset = builtins[i].id;
        st.cue_style = builtins[i].style;
      }
    }
    if (!presets.empty()) {
      ImGui::Dummy(ImVec2(0, 2));
      ImGui::Separator();
      ImGui::Dummy(ImVec2(0, 2));
    }
    for (std::size_t i = 0; i < presets.size(); ++i) {
      // The id holds the position in the list, not the name: the third user preset is "user:2".
      // Changing the order of the list changes which preset a kept id means.
      const std::string id = "user:" + std::to_string(i);
      const std::string label = presets[i].name + "##user" + std::to_string(i);
      if (ImGui::Selectable(label.c_str(), st.caption_preset == id)) {
        st.caption_preset = id;
        st.cue_style = presets[i].style;
      }
    }
    ImGui::PopStyleVar();
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // Only opens the row; show_save_preset_row does the saving. A name already typed is kept, and a
  // blank one gets the general label as a start.
  if (ghost_button(std::string(tr(K::save_as_preset)) + "##reel_save_as_preset", 20)) {
    st.preset_row_open = true;
    if (fr::trim_text(st.preset_name).empty()) st.preset_name = std::string(tr(K::preset_368));
  }
  ImGui::SameLine();
  // Only a user preset can be deleted, so the button is greyed for built-in ids. The file is
  // written only when delete_user_preset reports that it removed something.
  ImGui::BeginDisabled(!fr::user_preset_index(st.caption_preset));
  if (ghost_button(std::string(tr(K::delete_preset)) + "##reel_delete_preset", 20) &&
      fr::delete_user_preset(st, presets))
    (void)fr::save_cue_presets(fr::CuePresetStore{presets});
  ImGui::EndDisabled();
}

// Edits through a fixed buffer that holds up to 2047 bytes and a terminator. The string is written
// back only when the field reports a change, so merely showing the field never alters it. Returns
// whether it changed in this frame.
bool text_field(const char* id, std::string& text, float width, bool multiline, float height = 0) {
  char buf[2048];
  const std::size_t n = std::min(text.size(), sizeof buf - 1);
  std::copy_n(text.data(), n, buf);
  buf[n] = '\0';
  bool changed = false;
  if (multiline) changed = ImGui::InputTextMultiline(id, buf, sizeof buf, ImVec2(width, height));
  else {
    ImGui::SetNextItemWidth(width);
    changed = ImGui::InputText(id, buf, sizeof buf);
  }
  if (changed) text = buf;
  return changed;
}

// Save writes the preset file only when save_user_preset accepts the entry. Cancel also clears the
// name, so the next opening from show_preset_row starts with the general label again.
void show_save_preset_row(fr::EditorState& st, std::vector<fr::CueUserPreset>& presets) {
  row_label(tr(K::preset_name_371));
  ImGui::SameLine();
  text_field("##reel_preset_name", st.preset_name, 180, false);
  ImGui::SameLine();
  if (accent_button(std::string(tr(K::save)) + "##reel_preset_save", 28) && fr::save_user_preset(st, presets))
    (void)fr::save_cue_presets(fr::CuePresetStore{presets});
  ImGui::SameLine();
  if (cancel_button(std::string(tr(K::cancel)) + "##reel_preset_cancel", 28)) {
    st.preset_row_open = false;
    st.preset_name.clear();
  }
}

// The list index is cast straight to CueFont and back, so kFonts has to keep the order of the
// enumerators, and the 5 and the 4 below have to follow its length.
void show_font_row(fr::CueStyle& style) {
  static constexpr K kFonts[] = {K::default_text, K::sans, K::cjk, K::japanese, K::korean};
  row_label(tr(K::font));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  const auto current = static_cast<std::size_t>(style.font);
  // A stored value past the list shows the last label instead of reading beyond the array. No
  // entry is marked as selected then.
  if (ImGui::BeginCombo("##reel_cue_font", std::string(tr(kFonts[std::min<std::size_t>(current, 4)])).c_str())) {
    for (std::size_t i = 0; i < 5; ++i)
      if (ImGui::Selectable(std::string(tr(kFonts[i])).c_str(), i == current)) style.font = static_cast<fr::CueFont>(i);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  row_label(tr(K::size_373));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90);
  // The range bounds dragging but not a number typed after Ctrl+click; show_caption_window passes
  // the style through limit_cue_style after this row.
  ImGui::DragFloat("##reel_cue_size", &style.size_px, 0.5f, 14, 64, "%.1f px");
}

// Channels are bytes, but DragInt needs an int, so each one is edited in a copy and written back
// only on a change. The pushed id keeps the equally named fields of the text, background and
// outline rows apart.
void colour_row(const char* id, K label, fr::Rgba& c, bool with_opacity) {
  ImGui::PushID(id);
  row_label(tr(label));
  ImGui::SameLine();
  // The position is read before Dummy reserves the space and moves the cursor; the swatch is then
  // painted over that space.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(18, 18));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p, ImVec2(p.x + 18, p.y + 18), cue_screen_colour(c), 3);
  paint::stroke_inside(draw, ImRect(p, ImVec2(p.x + 18, p.y + 18)), palette::kStroke, 3);
  static constexpr const char* kChannels[] = {"R %d", "G %d", "B %d"};
  for (int i = 0; i < 3; ++i) {
    ImGui::SameLine();
    int v = c[static_cast<std::size_t>(i)];
    ImGui::SetNextItemWidth(58);
    const std::string field = std::string("##c") + std::to_string(i);
    // Clamped before the cast because a typed number may leave the range: 300 becomes 255, where a
    // bare cast would wrap to 44.
    if (ImGui::DragInt(field.c_str(), &v, 1, 0, 255, kChannels[i]))
      c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
  if (with_opacity) {
    ImGui::SameLine();
    row_label(tr(K::opacity));
    ImGui::SameLine();
    // Percent is coarser than the byte: 127 shows as 50, and 50 converts back to 128. Writing only
    // on a change keeps an untouched 127 as it is.
    int pct = static_cast<int>(std::lround(c[3] / 255.0 * 100.0));
    ImGui::SetNextItemWidth(58);
    if (ImGui::DragInt("##opacity", &pct, 1, 0, 100, "%d%%"))
      c[3] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(std::clamp(pct, 0, 100) / 100.0 * 255.0), 0, 255));
  }
  ImGui::PopID();
}

// Previews the style on a chequered strip, so a translucent caption background can be told from an
// opaque one.
void show_sample(const fr::CueStyle& style) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 420.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, 52));
  const ImRect strip(p0, ImVec2(p0.x + w, p0.y + 52));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(strip.Min, strip.Max, IM_COL32(32, 36, 42, 255), 6);
  const ImRect inner(ImVec2(strip.Min.x + 1, strip.Min.y + 1), ImVec2(strip.Max.x - 1, strip.Max.y - 1));
  // Row plus column parity picks every second 6 px cell. Cells at the right and bottom are cut to
  // the inner edge: at 50 px inner height, eight full rows leave a last one of 2 px.
  for (float y = inner.Min.y, row = 0; y < inner.Max.y; y += 6, ++row)
    for (float x = inner.Min.x, col = 0; x < inner.Max.x; x += 6, ++col)
      if (static_cast<int>(row + col) % 2 == 0)
        draw->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + 6, inner.Max.x), std::min(y + 6, inner.Max.y)),
                            IM_COL32(255, 255, 255, 22));
  // Limits only the sample, so that the text fits the 52 px strip: a 64 px style is drawn at 36
  // while style.size_px stays 64.
  const float size = std::clamp(style.size_px, 14.0f, 36.0f);
  ImFont* font = cue_font(style.font, size);
  const std::string text(tr(K::sample_388));
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  const ImVec2 pos(strip.GetCenter().x - ts.x / 2, strip.GetCenter().y - ts.y / 2);
  // Drawn before the text so that it lies beneath, 4 px wider on each side. Zero alpha means no
  // box.
  if (style.bg[3] != 0)
    draw->AddRectFilled(ImVec2(pos.x - 4, pos.y - 4), ImVec2(pos.x + ts.x + 4, pos.y + ts.y + 4), cue_screen_colour(style.bg), 4);
  draw_cue_outline(draw, font, size, pos, text, cue_screen_colour(style.text), cue_screen_colour(style.outline),
                   style.outline_px);
}

}  // namespace

ImU32 cue_screen_colour(const fr::Rgba& c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Each outline offset is one more AddText, so the cost grows with the square of the width: 4 extra
// draws at radius 1, 12 at 2 and 196 at 8. The end pointer is passed because a string_view need
// not be zero-terminated.
void draw_cue_outline(ImDrawList* draw, ImFont* font, float size, ImVec2 pos, std::string_view text,
                      ImU32 text_colour, ImU32 outline_colour, float outline_px) {
  const char* b = text.data();
  const char* e = text.data() + text.size();
  // NaN is replaced first, since clamp would let it through and casting it to int is undefined. A
  // width of 0.4 rounds to 0 and gives no outline; 1.5 gives radius 2.
  const int r = static_cast<int>(std::clamp(std::round(std::isnan(outline_px) ? 0.0f : outline_px), 0.0f, 8.0f));
  if (r > 0 && (outline_colour >> IM_COL32_A_SHIFT) != 0) {
    // The distance test keeps a disc rather than a square. At radius 1 the four direct neighbours
    // pass (1 <= 1) and the corners drop out (2 > 1).
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= r * r)
          draw->AddText(font, size, ImVec2(pos.x + dx, pos.y + dy), outline_colour, b, e);
  }
  // Comes last so that the face of the text covers the outline copies drawn under it.
  draw->AddText(font, size, pos, text_colour, b, e);
}

// The family stays null for Default and for a value outside the enum, and both then take the same
// text font as a family that cannot be found.
ImFont* cue_font(fr::CueFont font, float size) {
  const char* family = nullptr;
  switch (font) {
    case fr::CueFont::Sans: family = "cue_sans"; break;
    case fr::CueFont::Cjk: family = "cue_cjk"; break;
    case fr::CueFont::Japanese: family = "cue_jp"; break;
    case fr::CueFont::Korean: family = "cue_kr"; break;
    case fr::CueFont::Default: break;
  }
  if (family)
    if (ImFont* f = fonts::family_font(family, size)) return f;
  return paint::text_font(size);
}

// Fields write into st at once, so cancel is only a signal and undoing the edits is up to the
// caller. Both flags are only ever set to true here; the caller has to pass them in as false. The
// caption text appears only while a cue is being edited, otherwise the window changes the style
// alone.
void show_caption_window(fr::EditorState& st, std::vector<fr::CueUserPreset>& presets, bool& save, bool& cancel) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::Dummy(ImVec2(420, 0));
  show_preset_row(st, presets);
  if (st.preset_row_open) show_save_preset_row(st, presets);
  if (st.editing_cue) {
    // Taken before the field moves the cursor, as the hint for an empty caption is placed relative
    // to the field's corner.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    text_field("##reel_caption_text", st.caption_text, 420, true, ImGui::GetTextLineHeight() * 3 + 8);
    if (st.caption_text.empty())
      paint::text(ImGui::GetWindowDrawList(), ImVec2(p.x + 6, p.y + 4), IM_COL32(88, 96, 110, 255), tr(K::caption_text), 12);
  }
  show_font_row(st.cue_style);
  colour_row("text", K::text_color, st.cue_style.text, false);
  colour_row("bg", K::background_374, st.cue_style.bg, true);
  row_label(tr(K::outline_width));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90);
  ImGui::DragFloat("##reel_cue_outline_w", &st.cue_style.outline_px, 0.1f, 0, 8, "%.1f px");
  // At width 0 the colour row is hidden, but the colour stays in the style and returns with the
  // next width above 0.
  if (st.cue_style.outline_px > 0) colour_row("outline", K::outline_376, st.cue_style.outline, false);
  // Has to run after the fields and before the sample, so that the sample shows the style as it is
  // kept.
  fr::limit_cue_style(st.cue_style);
  show_sample(st.cue_style);
  // The row is right-aligned, so both widths are needed before either button is drawn. With labels
  // 30 and 40 px wide they are 54 and 68, and with the 8 px gap the row starts 130 px left of the
  // edge.
  const float right = ImGui::GetCursorScreenPos().x + std::max(ImGui::GetContentRegionAvail().x, 420.0f);
  const float save_w = paint::text_width(tr(K::save), 13) + 24, cancel_w = paint::text_width(tr(K::cancel), 13) + 28;
  ImGui::SetCursorScreenPos(ImVec2(right - save_w - cancel_w - 8, ImGui::GetCursorScreenPos().y));
  if (cancel_button(std::string(tr(K::cancel)) + "##reel_caption_cancel", 28)) cancel = true;
  ImGui::SameLine();
  if (accent_button(std::string(tr(K::save)) + "##reel_caption_save", 28)) save = true;
  ImGui::PopStyleVar();
}

// Position and inset change at once through the references; there is no cancel. The close button
// reports through save.
void show_caption_layout_window(fr::CuePlace& place, float& side_pad, bool& save) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::Dummy(ImVec2(280, 0));
  paint::label(tr(K::position), 12, palette::kMutedText);
  const std::pair<fr::CuePlace, std::pair<char32_t, K>> places[] = {
      {fr::CuePlace::Top, {kAlignTop, K::top_358}},
      {fr::CuePlace::Middle, {kAlignMiddle, K::middle}},
      {fr::CuePlace::Bottom, {kAlignBottom, K::bottom_360}}};
  for (const auto& [value, look] : places) {
    ImGui::PushID(static_cast<int>(value));
    if (icon_button(look.first, tr(look.second), 20, 20)) place = value;
    // Tested after the click, so a button just pressed gets its accent frame without waiting for
    // the next frame.
    if (place == value)
      ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), palette::kAccent, 0, 0, 1);
    ImGui::PopID();
    ImGui::SameLine();
  }
  // Ends the row that the last SameLine of the loop left open.
  ImGui::NewLine();
  row_label(tr(K::inset_345));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90);
  ImGui::DragFloat("##reel_side_pad", &side_pad, 0.2f, 0, 40, "%.1f%%");
  // Catches typed values outside the range. NaN would pass through clamp, so it becomes 8 first,
  // the same inset that the reset button sets.
  side_pad = std::clamp(std::isnan(side_pad) ? 8.0f : side_pad, 0.0f, 40.0f);
  ImGui::SameLine();
  if (ghost_button(std::string(tr(K::reset_inset)) + "##reel_reset_inset", 20)) side_pad = 8;
  if (accent_button(std::string(tr(K::close)) + "##reel_layout_close", 28)) save = true;
  ImGui::PopStyleVar();
}

// A click only changes the pending zoom_choice. Apply sets save and close together, while Cancel
// sets close alone, which is how the caller tells them apart.
void show_zoom_window(float& zoom_choice, bool& save, bool& close) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::Dummy(ImVec2(240, 0));
  for (float level : fr::kZoomLevels) {
    const std::string label = std::to_string(static_cast<int>(level)) + "\u00d7";
    // Compared with a tolerance, so a float that is slightly off its level still shows as
    // selected.
    const bool selected = std::fabs(zoom_choice - level) < 0.05f;
    if (ImGui::Selectable(label.c_str(), selected, 0, ImVec2(paint::text_width(label, 13) + 4, 0))) zoom_choice = level;
    ImGui::SameLine();
  }
  ImGui::NewLine();
  if (cancel_button(std::string(tr(K::cancel)) + "##reel_zoom_cancel", 28)) close = true;
  ImGui::SameLine();
  if (accent_button(std::string(tr(K::apply)) + "##reel_zoom_apply", 28)) save = close = true;
  ImGui::PopStyleVar();
}

// The name is edited in place as it is typed, so Cancel only reports close and leaves the text as
// it stands. The buffer takes up to 511 bytes and a terminator.
void show_rename_track_window(std::string& text, bool& save, bool& close) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const float w = std::max(ImGui::GetContentRegionAvail().x, 280.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 7));
  ImGui::SetNextItemWidth(w);
  char buf[512];
  const std::size_t n = std::min(text.size(), sizeof buf - 1);
  std::copy_n(text.data(), n, buf);
  buf[n] = '\0';
  if (ImGui::InputText("##reel_track_name", buf, sizeof buf)) text = buf;
  // Leaving the field by a click also deactivates it, so the Enter key is checked too. The call
  // reads the last item and therefore has to follow InputText directly.
  const bool enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  ImGui::PopStyleVar();
  // The offset repeats the frame padding pushed above, which puts the hint where typed text would
  // begin.
  if (text.empty()) paint::text(ImGui::GetWindowDrawList(), ImVec2(p.x + 6, p.y + 7), palette::kMutedText, tr(K::track_name), 12);
  if (cancel_button(std::string(tr(K::cancel)) + "##reel_rename_cancel", 28)) close = true;
  ImGui::SameLine();
  if (accent_button(std::string(tr(K::save)) + "##reel_rename_save", 28) || enter) save = close = true;
  ImGui::PopStyleVar();
}

}  // namespace wd::frame_reel_gui
