/*
 * Shows the panel's floating windows for display units, artboard background and export background,
 * with the buttons that open them. Open flags and working colours live in the panel state; the
 * bodies edit values passed by reference and report button presses, and the host at the end
 * decides what to keep. Units take effect at once, an artboard colour is applied on confirmation
 * as one undo step, and an export background is previewed live and put back on cancel. Hence the
 * earlier background has to be recorded when the export window opens and cleared when it closes.
 */
#include "panels/ink_slate/windows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/model.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/icon_preview.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

// The order fills the colour grid row by row, three to a row. The same table names a newly applied
// colour in the status line.
constexpr std::array<NamedColour, 9> kBoardPresets{{
    {K::night, {10, 14, 20, 255}},
    {K::black_882, {18, 22, 28, 255}},
    {K::ink, {28, 32, 38, 255}},
    {K::slate, {40, 46, 56, 255}},
    {K::gray, {52, 58, 68, 255}},
    {K::blue, {16, 38, 72, 255}},
    {K::teal, {14, 34, 40, 255}},
    {K::plum, {36, 24, 42, 255}},
    {K::white_889, {248, 249, 251, 255}},
}};
// The order must match the first three export icons, which are picked by the same index; the
// fourth icon belongs to the custom choice.
constexpr std::array<NamedColour, 3> kExportPresets{{
    {K::transparent, {0, 0, 0, 0}},
    {K::black_892, {0, 0, 0, 255}},
    {K::white_893, {255, 255, 255, 255}},
}};

ImU32 im_colour(Rgba c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Windows move only by their title bar: a press on the content that no item took is claimed, so
// the toolkit does not start moving the window with it. Looked at once the window's items have
// run (the guard's end), so it sees what they took in this very frame: looked at before them, a
// press whose pointer had just jumped onto an item (nothing hovered in the frame before) was
// claimed too, and the item never got it.
struct ContentDragClaim {
  // Needed because declaring the copy constructor, even as deleted, removes the implicit default
  // one.
  ContentDragClaim() = default;
  ContentDragClaim(const ContentDragClaim&) = delete;
  ContentDragClaim& operator=(const ContentDragClaim&) = delete;
  ~ContentDragClaim() {
    // The content region is relative to the window, so the window position is added to compare it
    // with the mouse on screen.
    const ImVec2 min = ImGui::GetWindowContentRegionMin(), max = ImGui::GetWindowContentRegionMax();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImRect r(ImVec2(pos.x + min.x, pos.y + min.y), ImVec2(pos.x + max.x, pos.y + max.y));
    const ImGuiID id = ImGui::GetID("__workdeck_title_bar_drag_only");
    // The toolkit drops an active id that is not kept alive in a frame, so this runs in each frame
    // and not just at the press.
    ImGui::KeepAliveID(id);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The press is claimed only if no item is active or hovered; otherwise a button under the
    // pointer would lose its click.
    if (ImGui::IsMouseHoveringRect(r.Min, r.Max) && ImGui::IsMouseClicked(0) && ImGui::IsWindowHovered() &&
        g.ActiveId == 0 && g.HoveredId == 0)
      ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
    // The claim is given up on release, or it would go on blocking other items.
    if (ImGui::GetActiveID() == id && !ImGui::IsMouseDown(0)) ImGui::ClearActiveID();
  }
};

// A window of the frame: fixed id, not collapsible or resizable, sized to its content, in front
// (unless `in_front` is false: taking the focus every frame would end every edit in a window
// shown over it), first placed at an offset from the screen's centre.
bool begin_window(std::string_view title, const char* id, float width, float min_width, ImVec2 from_centre, bool* open,
                  bool in_front = true) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(size.x / 2 + from_centre.x, size.y / 2 + from_centre.y), ImGuiCond_Appearing);
  // The upper width is raised to the minimum if needed, so the two limits cannot contradict each
  // other. Height is free to follow the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(std::max(width, min_width), FLT_MAX));
  if (in_front) ImGui::SetNextWindowFocus();
  const std::string label = std::string(title) + "###" + id;
  // Callers must call End whatever this returns.
  return ImGui::Begin(label.c_str(), open,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                          ImGuiWindowFlags_NoSavedSettings);
}

// An empty result means there is no current artboard, which the callers also use to refuse or
// disable background changes.
std::optional<Rgba> current_board_colour(const DesignStore& store) {
  const ArtboardItem* ab = find_current_artboard(store);
  if (!ab) return std::nullopt;
  return ab->bg_rgba;
}

}  // namespace

const std::array<NamedColour, 9>& artboard_background_presets() { return kBoardPresets; }
const std::array<NamedColour, 3>& export_background_presets() { return kExportPresets; }

std::string_view display_unit_label(DisplayUnit unit) {
  switch (unit) {
    case DisplayUnit::Mm: return tr(K::millimetres_mm);
    case DisplayUnit::Cm: return tr(K::centimetres_cm);
    case DisplayUnit::In: return tr(K::inches_in);
    case DisplayUnit::Pt: return tr(K::points_pt);
    // Pixels are the fallback, so an unknown unit value still gets a name.
    default: return tr(K::pixels_px);
  }
}

bool show_units_window(DisplayUnit& unit, float& ppi) {
  // Declared first so that its destructor runs after the window's items but before the caller ends
  // the window.
  const ContentDragClaim claim;
  // An item without height that holds the self-sizing window at least 280 wide.
  ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 280.0f), 0));
  paint::wrapped_label(tr(K::artboard_coordinates_stay_in_pixels), 12, palette::kMutedText, 280);
  paint::space(6);
  for (DisplayUnit u : {DisplayUnit::Px, DisplayUnit::Mm, DisplayUnit::Cm, DisplayUnit::In, DisplayUnit::Pt}) {
    const std::string label(display_unit_label(u));
    if (ImGui::RadioButton(label.c_str(), unit == u)) unit = u;
  }
  paint::space(8);
  paint::label(tr(K::pixels_per_inch), 12, palette::kText);
  ImGui::SetNextItemWidth(-1);
  ImGui::DragFloat("##ink_units_ppi", &ppi, 1.0f, 36.0f, 600.0f, "%.0f ppi", ImGuiSliderFlags_AlwaysClamp);
  // The drag field limits what is entered in it; this also corrects a value that arrived out of
  // range.
  ppi = std::clamp(ppi, 36.0f, 600.0f);
  paint::label(tr(K::used_when_converting_to_mm), 11, palette::kMutedText);
  paint::space(8);
  const float w = paint::text_width(tr(K::done_693), 12) + 28;
  // Pushes the button to the right edge: 280 available and a button of 60 give a shift of 220.
  // When it does not fit, it stays at the cursor.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - w, 0.0f));
  return default_button(tr(K::done_693), 28);
}

void show_artboard_bg_window(Rgba& colour, bool& done, bool& cancel) {
  const ContentDragClaim claim;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 320.0f);
  // Three columns with two gaps of 8: 320 available gives (320 - 16) / 3, about 101 each, and
  // never under 90.
  const float cw = std::max((avail - 16) / 3, 90.0f);
  for (std::size_t i = 0; i < kBoardPresets.size(); ++i) {
    const NamedColour& p = kBoardPresets[i];
    if (i % 3 != 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("cell", ImVec2(cw, 32))) colour = p.rgba;
    // An invisible button draws nothing, so the keyboard focus mark has to be drawn separately.
    ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Compared after the click was handled, so the mark moves to the new colour in the same frame.
    const bool current = colour == p.rgba;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A 22 square placed 5 from the top of the 32 high cell, which centres it, and drawn one pixel
    // smaller on each side.
    const ImVec2 s0(at.x + 1, at.y + 5 + 1), s1(at.x + 22 - 1, at.y + 5 + 22 - 1);
    draw->AddRectFilled(s0, s1, im_colour(p.rgba), 3);
    draw->AddRect(s0, s1, current ? palette::kAccent : palette::kStroke, 3, 0, current ? 2.0f : 1.0f);
    paint::text_left_centred(draw, at.x + 30, at.y + 16, current ? palette::kAccent : palette::kText, tr(p.name), 12);
    ImGui::PopID();
  }
  if (default_button(tr(K::done_693), 28)) done = true;
  ImGui::SameLine();
  if (cancel_button(tr(K::cancel), 28)) cancel = true;
  ImGui::PopStyleVar();
}

void press_custom_export_bg(Rgba& working, IconPreviewState& icon) {
  Rgba c = icon.picked_colour;
  // A custom colour has to be visible: all zeros become mid grey, while {200, 10, 10, 0} just
  // turns opaque. The result therefore cannot equal the transparent preset.
  if (c == Rgba{0, 0, 0, 0}) c = {128, 128, 128, 255};
  else if (c[3] == 0) c[3] = 255;
  working = c;
  icon.picked_colour = c;
  icon.picked_hex = ink_slate::format_hex_rgb(c[0], c[1], c[2]);
  // Pressing again closes the colour window, though the custom colour is still taken as the
  // background.
  icon.colour_window_open = !icon.colour_window_open;
}

void show_export_bg_window(Rgba& working, IconPreviewState& icon, bool custom_mark, bool& do_export, bool& cancel) {
  const ContentDragClaim claim;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 320.0f), 0));
  paint::label(tr(K::background_880), 12, palette::kMutedText);
  auto square = [](char32_t glyph, std::string_view tip, bool selected, int id) {
    ImGui::PushID(id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("b", ImVec2(32, 32));
    ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
    const bool hot = selected || ImGui::IsItemHovered();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tip).c_str());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (hot) draw->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), paint::at_factor(palette::kAccent, 0.25f), 6);
    if (selected) draw->AddRect(at, ImVec2(at.x + 32, at.y + 32), palette::kAccent, 6);
    paint::icon_centred(draw, ImVec2(at.x + 16, at.y + 16), hot ? palette::kAccent : palette::kText, glyph, 16);
    ImGui::PopID();
    return clicked;
  };
  for (std::size_t i = 0; i < kExportPresets.size(); ++i) {
    const NamedColour& p = kExportPresets[i];
    // No preset is marked while the colour window is open, even if the custom colour happens to
    // equal one. Choosing a preset closes that window.
    if (square(kExportBackgroundIcons[i], tr(p.name), working == p.rgba && !icon.colour_window_open, static_cast<int>(i))) {
      working = p.rgba;
      icon.colour_window_open = false;
    }
    ImGui::SameLine();
  }
  if (square(kExportBackgroundIcons[3], tr(K::custom), custom_mark || icon.colour_window_open, 3)) press_custom_export_bg(working, icon);
  if (default_button(tr(K::export_text_85), 28)) do_export = true;
  ImGui::SameLine();
  if (cancel_button(tr(K::cancel), 28)) cancel = true;
  ImGui::PopStyleVar();
}

void open_artboard_bg_window(InkSlatePanelState& state) {
  const auto colour = current_board_colour(state.design.store);
  if (!colour) return;
  state.windows.bg_window_open = true;
  // The window starts from the board's present colour and edits this copy, so the board itself
  // stays unchanged until confirmed.
  state.windows.bg_window_color = *colour;
}

void apply_artboard_bg(InkSlatePanelState& state, Rgba colour, std::string& status) {
  const auto before = current_board_colour(state.design.store);
  // Confirming an unchanged colour adds no undo step and does not mark the design as modified.
  if (!before || *before == colour) return;
  // Recorded before the colour is written, so that undo brings the old one back.
  push_undo(state.commands.history, state.design.store);
  ArtboardItem* ab = settled_current_artboard(state.design);
  ab->bg_rgba = colour;
  state.design.dirty = true;
  std::string name(tr(K::custom));
  for (const auto& p : kBoardPresets)
    if (p.rgba == colour) {
      name = tr(p.name);
      break;
    }
  status = "InkSlate: Artboard bg — " + name;
}

void open_export_bg_window(InkSlatePanelState& state, bool svg) {
  InkWindowsState& w = state.windows;
  w.export_svg = svg;
  // A background already recorded is kept: opening again while the window is up would otherwise
  // record the previewed colour and make cancel restore that.
  if (!w.export_background_before) w.export_background_before = state.commands.icon.background;
  w.export_bg_window_open = true;
}

void show_fit_button(InkSlatePanelState& state, std::string& status) {
  if (ghost_button(tr(K::fit), 22)) status = tr_prefixed(nullptr, "InkSlate", zoom_to_selection(state.canvas, state.design));
  ImGui::SameLine();
  const bool has_board = current_board_colour(state.design.store).has_value();
  ImGui::BeginDisabled(!has_board);
  // Read once, because the button below can open the window between the push and the pop; testing
  // the flag again there would pop a colour that was never pushed.
  const bool active = state.windows.bg_window_open;
  if (active) ImGui::PushStyleColor(ImGuiCol_Text, palette::kAccent);
  if (ghost_button(tr(K::background_880), 22)) open_artboard_bg_window(state);
  if (active) ImGui::PopStyleColor();
  ImGui::EndDisabled();
}

void show_units_button(InkSlatePanelState& state) {
  if (ghost_button(tr(K::units), 22)) state.windows.units_window_open = true;
}

void show_ink_windows(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  InkWindowsState& w = state.windows;
  if (w.units_window_open) {
    bool open = true, done = false;
    if (begin_window(tr(K::display_units), "ink_units_window", 300, 280, ImVec2(-150, -80), &open)) {
      ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // every unit is a stop of Tab
      done = show_units_window(state.canvas.display_unit, state.canvas.units_ppi);
      ImGui::PopItemFlag();
    }
    ImGui::End();
    // Units were changed directly in the canvas state, so closing by the title bar keeps them just
    // as the button does.
    if (done || !open) {
      w.units_window_open = false;
      status = tr_prefixed(nullptr, "InkSlate", K::units) + " → " + std::string(display_unit_label(state.canvas.display_unit));
    }
  }
  if (w.bg_window_open) {
    bool open = true, done = false, cancel = false;
    if (begin_window(tr(K::artboard_background), "ink_board_bg_window", 340, 320, ImVec2(-170, -140), &open)) {
      ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // every colour is a stop of Tab
      show_artboard_bg_window(w.bg_window_color, done, cancel);
      ImGui::PopItemFlag();
    }
    ImGui::End();
    // Must run before the working colour is reset below.
    if (done) apply_artboard_bg(state, w.bg_window_color, status);
    if (done || cancel || !open) {
      w.bg_window_open = false;
      w.bg_window_color = {18, 22, 28, 255};
    }
  }
  if (w.export_bg_window_open) {
    IconPreviewState& icon = state.commands.icon;
    // A copy for this frame; which branch ends the frame decides whether it reaches the icon
    // state.
    Rgba working = icon.background;
    bool custom_mark = std::none_of(kExportPresets.begin(), kExportPresets.end(),
                                    [&](const NamedColour& p) { return p.rgba == working; });
    bool open = true, do_export = false, cancel = false;
    // While the Custom colour window is open it stays in front, so its fields keep their edits.
    if (begin_window(tr(K::export_background), "ink_export_bg_window", 340, 320, ImVec2(-170, -120), &open,
                     !icon.colour_window_open)) {
      ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // every choice is a stop of Tab
      show_export_bg_window(working, icon, custom_mark, do_export, cancel);
      ImGui::PopItemFlag();
    }
    ImGui::End();
    // Skipped in the frame that ends the export window, so the colour window does not outlive it.
    if (icon.colour_window_open && open && !cancel && !do_export) {
      bool custom_open = true;
      const ImVec2 size = ImGui::GetIO().DisplaySize;
      ImGui::SetNextWindowPos(ImVec2(size.x / 2 + 20, size.y / 2 - 180), ImGuiCond_Appearing);
      ImGui::SetNextWindowSizeConstraints(ImVec2(200, 0), ImVec2(220, FLT_MAX));
      // The colour window edits the icon's background in place, so this frame's choice goes in
      // first and the result is read back after it.
      icon.background = working;
      if (ImGui::Begin((std::string(tr(K::custom)) + "###ink_export_custom").c_str(), &custom_open,
                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize))
        show_icon_colour_window(icon);  // edits the background (and the custom colour) in place
      ImGui::End();
      working = icon.background;
      icon.colour_window_open = custom_open;
    }
    if (do_export) {
      icon.background = working;
      // Worked out again, because the choice may have changed since the mark was computed at the
      // start of the frame.
      custom_mark = std::none_of(kExportPresets.begin(), kExportPresets.end(),
                                 [&](const NamedColour& p) { return p.rgba == working; });
      if (custom_mark) icon.picked_colour = working;
      w.export_bg_window_open = false;
      icon.colour_window_open = false;
      // Exporting accepts the background, so there is nothing left to restore.
      w.export_background_before.reset();
      // Comes after the background was stored, so the icon state already holds the chosen colour
      // when the export starts.
      export_icons(state, sv, w.export_svg, status);
    } else if (!cancel && open) {
      icon.background = working;  // shown in the preview at once
    } else {
      // Cancel and the title bar's close both undo the live preview.
      if (w.export_background_before) icon.background = *w.export_background_before;
      w.export_background_before.reset();
      w.export_bg_window_open = false;
      icon.colour_window_open = false;
    }
  }
}

}  // namespace wd::panels::ink
