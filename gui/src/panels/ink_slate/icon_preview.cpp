/*
 * Draws the icon preview of the selected shapes: preset buttons, rows for frame, corner and
 * padding, a picture that can be zoomed and panned, and the copy and export buttons under it. Each
 * frame the buttons and rows first change the IconPreviewState held in the panel's state, and only
 * then are the render options, the box scale and the art placement derived from it, so an edit
 * shows in the picture of the same frame. The pixels come from jobs, a quick raster first and a
 * sharper one when the zoom calls for it, and hashes tie each result to the content it was made
 * for. The corner radius is left out of the raster options and drawn over the picture as a veil.
 */
#include "panels/ink_slate/icon_preview.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/windows.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "panels/ink_slate/painter.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"
#include "wd/widgets.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr auto kRefineDelay = std::chrono::milliseconds(140);

void muted_line(std::string_view text, float size = 12) { wd::paint::label(text, size, kMuted); }

// Rounds to a whole number for captions. NaN and infinity become 0, because lround has no defined
// result for them.
std::string icon_whole(float v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); }

// A 64-bit hash of what a raster of the selection depends on.
std::uint64_t content_hash(const std::vector<ShapeItem>& shapes, const Box& b, const IconRenderOptions& o) {
  // Each byte is XORed in and the hash then multiplied, so the order of the bytes counts as well
  // as their values: the same shapes in another order give another hash.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  // Floats go in as their raw bytes, so the smallest change of a value changes the key.
  auto f = [&](float v) { mix(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); };
  f(b.x), f(b.y), f(b.w), f(b.h), f(o.size.x), f(o.size.y), f(o.padding.x), f(o.padding.y);
  mix(std::string_view(reinterpret_cast<const char*>(o.background.data()), 4));
  // Shapes are compared through their JSON text, which is built again on each call; the preview
  // calls this every frame.
  for (const auto& s : shapes) mix(shape_to_json_text(s));
  return h;
}

image::RgbaImage to_texture_image(RgbaImage img) {
  image::RgbaImage out;
  out.width = int(img.width);
  out.height = int(img.height);
  out.pixels = std::move(img.pixels);
  return out;
}

// Outline of a rounded rectangle, clockwise on screen from the top right corner, with n steps per
// quarter turn. The radius is held to half the shorter side, and NaN asks for half the width: 100
// by 60 with radius 40 gets 30. With n = 10 that makes 44 points; below a radius of 0.5 the four
// plain corners are returned.
Polyline rounded_rect(ImVec2 mn, ImVec2 mx, float radius, int n) {
  float r = std::max(0.0f, std::min({std::isnan(radius) ? (mx.x - mn.x) / 2 : radius, (mx.x - mn.x) / 2, (mx.y - mn.y) / 2}));
  if (r < 0.5f) return {{mn.x, mn.y}, {mx.x, mn.y}, {mx.x, mx.y}, {mn.x, mx.y}};
  Polyline out;
  const Vec2 centres[4] = {{mx.x - r, mn.y + r}, {mx.x - r, mx.y - r}, {mn.x + r, mx.y - r}, {mn.x + r, mn.y + r}};
  const float starts[4] = {-90, 0, 90, 180};
  for (int a = 0; a < 4; ++a)
    for (int k = 0; k <= n; ++k) {
      // The angles match the order of `centres`: -90 degrees at the top right centre is the point
      // straight above it, since y grows downwards. Both ends of each arc are emitted, so the
      // straight sides arise between one arc's last point and the next one's first.
      float t = (starts[a] + float(k) / float(n) * 90) * 3.14159265f / 180;
      out.push_back({centres[a].x + r * std::cos(t), centres[a].y + r * std::sin(t)});
    }
  return out;
}

// Art placement in icon pixels: the selection fitted inside the padding and centred.
struct ArtPlacement {
  // `offset` is the art's top left corner in the frame; `centre` is also the fixed point about
  // which the preview zooms.
  Vec2 size, offset, centre;
};
// One scale serves both axes, so the art keeps its proportions and the slack is split evenly.
// Bounds of 200 by 100 in a 1024 square with padding 112 leave 800 by 800 inside: the scale is
// min(4, 8) = 4, the size 800 by 400, the offset (112, 312) and the centre (512, 512).
ArtPlacement place_art(const Box& b, Vec2 frame, Vec2 pad) {
  // Padding that eats the whole frame still leaves one pixel, so the scale stays above zero.
  const Vec2 inner{std::max(frame.x - 2 * pad.x, 1.0f), std::max(frame.y - 2 * pad.y, 1.0f)};
  const float s = std::min(inner.x / std::max(b.w, 0.001f), inner.y / std::max(b.h, 0.001f));
  ArtPlacement p;
  p.size = {b.w * s, b.h * s};
  p.offset = {(inner.x - p.size.x) / 2 + pad.x, (inner.y - p.size.y) / 2 + pad.y};
  p.centre = {p.offset.x + p.size.x / 2, p.offset.y + p.size.y / 2};
  return p;
}


// Screen rectangle of the background swatch as last drawn; it keeps its old value in frames where
// the preview returns early.
ImRect g_swatch;

// Places the window `name` beside `anchor` when it opens (below it, above it where the display
// has no room below, or to its right where it has none above either), and keeps the whole window
// on the display afterwards, so nothing of it is cut at the display's edge or hidden behind the
// rail at the window's left.
void place_beside(const char* name, const ImRect& anchor, bool opening) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  // Before its first showing the window's height is not known: the wheel, four rows and the bar.
  const ImVec2 size = window && window->Size.y > 1 ? window->Size : ImVec2(220, 420);
  ImVec2 pos = window ? window->Pos : ImVec2(0, 0);
  if (opening || !window) {
    pos.x = anchor.Min.x;
    pos.y = anchor.Max.y + 6;
    // On a display 600 high with a window 420 high, a swatch from y 500 to 520 would put the
    // bottom at 946, so the window goes above, to y 74. A swatch from 300 to 320 has no room there
    // either (-126), so the window moves to its right, and the clamp below lifts y from -100 to 4.
    if (pos.y + size.y > display.y - 4) pos.y = anchor.Min.y - 6 - size.y;
    if (pos.y < 4) pos = ImVec2(anchor.Max.x + 6, anchor.Max.y - size.y);
  }
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
  // not allow. A window larger than the display therefore sits at 4.
  const ImVec2 placed(std::clamp(pos.x, 4.0f, std::max(display.x - size.x - 4, 4.0f)),
                      std::clamp(pos.y, 4.0f, std::max(display.y - size.y - 4, 4.0f)));
  // The position is forced only on opening or when the clamp moved it; forcing it every frame
  // would stop the user from dragging the window.
  if (opening || !window || placed.x != pos.x || placed.y != pos.y) ImGui::SetNextWindowPos(placed, ImGuiCond_Always);
}

}  // namespace

// The largest useful corner radius, in frame pixels: half the shorter side of the content once
// fitted inside the padding, and at least 1. The fit is that of place_art: content of 200 by 100
// in a 1024 square with padding 112 becomes 800 by 400, which gives 200.
float icon_corner_max(const IconPreviewState& icon, Vec2 content) {
  auto pad = [&](float v) { return icon.no_padding || !(v > 0) ? 0.0f : v; };  // NaN counts as 0
  auto inner = [](float frame, float p) {
    const float v = std::max(std::max(frame, 1.0f) - 2 * p, 1.0f);
    // std::max returns its first argument when that is NaN, so a NaN frame side passes both floors
    // and has to be caught here.
    return std::isnan(v) ? 1.0f : v;
  };
  const float iw = inner(icon.frame_size.x, pad(icon.padding.x)), ih = inner(icon.frame_size.y, pad(icon.padding.y));
  const float cw = std::max(content.x, 0.001f), ch = std::max(content.y, 0.001f);
  const float s = std::min(iw / cw, ih / ch);
  return std::max(0.5f * std::min(cw * s, ch * s), 1.0f);
}

// The fields edit copies, and a real change turns the preset into Custom. With Native they are
// disabled, since show_icon_preview sets the frame from the selection's bounds each frame.
void show_icon_frame_row(IconPreviewState& icon) {
  const bool native = icon.target == IconTarget::Native;
  ImGui::AlignTextToFramePadding();
  muted_line(tr(K::frame));
  ImGui::SameLine();
  ImGui::BeginDisabled(native);
  float w = icon.frame_size.x, h = icon.frame_size.y;
  ImGui::SetNextItemWidth(72);
  ImGui::DragFloat("##ink_icon_frame_w", &w, 1.0f, 8.0f, 4096.0f, "%.0f W", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(72);
  ImGui::DragFloat("##ink_icon_frame_h", &h, 1.0f, 8.0f, 4096.0f, "%.0f H", ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  // The tolerance keeps untouched fields from counting as an edit and dropping the chosen preset.
  if (!native && (std::fabs(w - icon.frame_size.x) > 0.001f || std::fabs(h - icon.frame_size.y) > 0.001f)) {
    icon.frame_size = {w, h};
    icon.target = IconTarget::Custom;
  }
  if (native) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    muted_line(tr(K::actual_size), 11);
  }
}

void show_icon_corner_row(IconPreviewState& icon, Vec2 content) {
  ImGui::AlignTextToFramePadding();
  muted_line(tr(K::corner));
  ImGui::SameLine();
  const float most = icon_corner_max(icon, content);
  // Only the shown value is limited. The stored radius stays as it was until the slider moves, so
  // a large radius returns when a smaller padding makes room for it again.
  float working = std::min(icon.corner_radius, most);
  SliderOptions options;
  options.suffix = " px";
  if (wd::slider_row("ink_icon_corner", working, 0, most, options).changed) {
    icon.corner_radius = working;
    // Native survives a corner or padding edit, because its frame must go on following the
    // selection.
    if (icon.target != IconTarget::Native) icon.target = IconTarget::Custom;
  }
}

void show_icon_padding_row(IconPreviewState& icon) {
  ImGui::AlignTextToFramePadding();
  muted_line(tr(K::padding));
  ImGui::SameLine();
  float x = icon.padding.x, y = icon.padding.y;
  // Each side may take at most 45% of the frame: a width of 1000 allows 450 left and right, so 100
  // remain for the art.
  const float most_x = std::max(0.45f * icon.frame_size.x, 1.0f), most_y = std::max(0.45f * icon.frame_size.y, 1.0f);
  ImGui::SetNextItemWidth(72);
  bool changed = ImGui::DragFloat("##ink_icon_pad_x", &x, 1.0f, 0.0f, most_x, "%.0f X", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(72);
  // `|=` does not short-circuit, so the second field is drawn even when the first one changed.
  changed |= ImGui::DragFloat("##ink_icon_pad_y", &y, 1.0f, 0.0f, most_y, "%.0f Y", ImGuiSliderFlags_AlwaysClamp);
  if (changed) {
    icon.padding = {x, y};
    if (icon.target != IconTarget::Native) icon.target = IconTarget::Custom;
  }
  // Switching the padding off keeps the target. It goes under the fields in a narrow pane.
  same_line_or_wrap(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                    ImGui::CalcTextSize(std::string(tr(K::no_padding)).c_str()).x);
  ImGui::Checkbox(std::string(tr(K::no_padding)).append("##ink_icon_no_pad").c_str(), &icon.no_padding);
}

// The frame row comes first because the corner row's limit depends on the frame size; a padding
// edit reaches that limit in the next frame.
void show_icon_rows(IconPreviewState& icon, Vec2 content) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  show_icon_frame_row(icon);
  show_icon_corner_row(icon, content);
  show_icon_padding_row(icon);
  ImGui::PopStyleVar();
}

// The 0.5 radius limit is the one below which rounded_rect returns plain corners, so a hole that
// passes this test would match the outer box to within half a point.
bool veil_is_empty(ImVec2 box_min, ImVec2 box_max, ImVec2 art_min, ImVec2 art_max, float radius) {
  // With no padding and no corner the art area is the whole box: the veil would be a ring of zero
  // width, which the tessellator refuses.
  return radius < 0.5f && art_min.x <= box_min.x + 0.5f && art_min.y <= box_min.y + 0.5f &&
         art_max.x >= box_max.x - 0.5f && art_max.y >= box_max.y - 0.5f;
}

void show_icon_export_buttons(InkSlatePanelState& state) {
  // Each asks for the background first (the frame's export background window).
  if (ghost_button(tr(K::export_svg), 20)) open_export_bg_window(state, true);
  ImGui::SameLine();
  if (ghost_button(tr(K::export_text_967), 20)) open_export_bg_window(state, false);
}

// Pixel sizes of the two rasters for a preview box given in points. `quick` ignores the zoom, so
// zooming never makes it stale; `full` follows the zoom between 1 and 4. A box of 320 at 2 pixels
// per point has a quick side of 640 (capped from 1280). At zoom 1 the full side is 640 too and no
// refinement is due; at zoom 2 it is 1280.
IconRasterSizes icon_raster_sizes(ImVec2 box, float pixels_per_point, float zoom) {
  const float p = std::max(pixels_per_point, 1.0f);
  const float z = std::clamp(std::isfinite(zoom) ? zoom : 1.0f, 1.0f, 4.0f);
  IconRasterSizes r;
  r.quick = {std::clamp(std::round(box.x * p * 2), 64.0f, 640.0f), std::clamp(std::round(box.y * p * 2), 64.0f, 640.0f)};
  r.full = {std::clamp(std::round(box.x * p * z), 64.0f, 1536.0f), std::clamp(std::round(box.y * p * z), 64.0f, 1536.0f)};
  const int q = int(r.quick.x);
  // A sharper raster must be over a quarter wider to be worth a job: with a quick width of 640 the
  // full one has to exceed 800.
  r.refine = int(r.full.x) > q + q / 4;
  return r;
}

// Runs the whole preview for one frame: settings, view gestures, raster jobs, painting, then the
// buttons. Without an artboard, a visible selected shape or bounds it shows one line of text and
// returns, leaving the icon settings untouched.
void show_icon_preview(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  IconPreviewState& icon = state.commands.icon;
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) return muted_line(tr(K::no_artboard_selected));
  std::vector<ShapeItem> shapes = selected_visible_shapes(*ab);
  if (shapes.empty()) return muted_line(tr(K::select_shape_s_to_preview));
  auto B = compute_selection_bounds(*ab, false);
  if (!B) return muted_line(tr(K::selection_has_no_bounds_1088));

  muted_line(tr(K::preset_688));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const std::pair<IconTarget, std::string> targets[] = {
      {IconTarget::Icns, "macOS .icns"}, {IconTarget::Favicon, "Favicon"}, {IconTarget::Png1024, "1024 PNG"},
      {IconTarget::Native, std::string(tr(K::native))}, {IconTarget::Custom, std::string(tr(K::custom))}};
  bool first = true;
  for (const auto& [t, label] : targets) {
    const std::string shown = (icon.target == t ? "\u25CF " : "") + label;
    if (!first) same_line_or_wrap(ghost_button_width(shown, 20));  // the row wraps in a narrow pane
    first = false;
    const std::string text = shown + "##ink_target" + std::to_string(int(t));
    // The bounds go along with the chosen preset. A click takes effect at once, as everything
    // below reads `icon` afterwards.
    if (ghost_button(text, 20)) apply_icon_target(icon, t, B);
  }
  ImGui::PopStyleVar();
  // Set again every frame, after the preset buttons and before the rows and options that read it,
  // so the frame follows a selection that is resized.
  if (icon.target == IconTarget::Native) icon.frame_size = {norm_side(B->w), norm_side(B->h)};
  wd::paint::space(6);
  show_icon_rows(icon, {std::max(B->w, 1.0f), std::max(B->h, 1.0f)});

  const IconRenderOptions options = icon_render_options(icon);
  const Vec2 F = options.size, pad = options.padding;
  std::string caption = tr_fmt(current_lang(), K::frame_selection_corner_pad,
                               {icon_whole(F.x), icon_whole(F.y), icon_whole(options.corner_radius), icon_whole(pad.x), icon_whole(pad.y)});
  if (std::fabs(icon.zoom - 1) > 0.001f || std::fabs(icon.pan.x) > 0.001f || std::fabs(icon.pan.y) > 0.001f) {
    char z[32];
    std::snprintf(z, sizeof z, " · art %.2f×", double(icon.zoom));
    caption += z;
  }
  muted_line(caption, 11);

  // The preview box and its view gestures.
  const float m = std::clamp(ImGui::GetContentRegionAvail().x, 120.0f, 320.0f);
  const float aspect = std::clamp(F.x / F.y, 0.25f, 4.0f);
  // The longer side gets `m` and the other follows the aspect: at m = 320 a 1024 by 512 frame is
  // shown 320 by 160, and a 512 by 1024 one 160 by 320.
  const ImVec2 size(std::min(aspect, 1.0f) * m, m / std::max(aspect, 1.0f));
  const ImVec2 box_min = ImGui::GetCursorScreenPos();
  const ImVec2 box_max(box_min.x + size.x, box_min.y + size.y);
  ImGui::InvisibleButton("##ink_icon_preview", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  // Points per icon pixel, one factor per axis because the clamped aspect can differ from the
  // frame's. The gestures divide by these, hence the floor above zero.
  const ImVec2 V(std::max(size.x / F.x, 0.000001f), std::max(size.y / F.y, 0.000001f));
  const ArtPlacement art = place_art(*B, F, pad);
  const Vec2 A = art.size, o = art.offset, u = art.centre;
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", std::string(tr(K::scroll_to_zoom_drag_to)).c_str());
    if (std::fabs(io.MouseWheel) > 0.1f) {
      const float old = std::max(icon.zoom, 0.25f);
      // One wheel step changes the zoom by 18% (0.0015 * 120): from 1 to 1.18 upwards, to 0.82
      // downwards.
      const float next = std::clamp((1 + 0.0015f * io.MouseWheel * 120) * old, 0.25f, 8.0f);
      if (std::fabs(next - icon.zoom) > 0.000001f) {
        const ImVec2 c(u.x * V.x + box_min.x, u.y * V.y + box_min.y);
        const ImVec2 S(icon.pan.x * V.x, icon.pan.y * V.y);
        const ImVec2 P = io.MousePos;
        // Moves the pan so that the point under the pointer stays there while the zoom changes.
        // With no pan and the pointer 100 points right of the centre, going from 1 to 1.18 would
        // push that point to 118; the new pan is -0.18 * 100 = -18 points, which brings it back to
        // 100. Dividing by V stores it in icon pixels.
        icon.pan = {((1 - next / old) * (P.x - c.x - S.x) + S.x) / V.x, ((1 - next / old) * (P.y - c.y - S.y) + S.y) / V.y};
        icon.zoom = next;
      }
    }
  }
  // Testing for active and not for hovered lets a drag go on after the pointer has left the box.
  if (ImGui::IsItemActive() && (ImGui::IsMouseDragging(0) || ImGui::IsMouseDragging(2)))
    icon.pan = {icon.pan.x + io.MouseDelta.x / V.x, icon.pan.y + io.MouseDelta.y / V.y};
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) icon.zoom = 1, icon.pan = {0, 0};

  // The raster, made again only when what it shows changed; zoom and pan only move it. A zoomed
  // view gets a sharper raster from a job once nothing changed for 140 ms.
  const IconRasterSizes sizes = icon_raster_sizes(size, wd::paint::pixels_per_point(), icon.zoom);
  // Scales the padding with the raster, so the art sits in the same place at any resolution: 112
  // of 1024 becomes 70 in a raster of 640. The corner radius is not passed on, which is why
  // changing it alone needs no new raster.
  auto raster_options = [&](ImVec2 R) {
    IconRenderOptions o;
    o.size = {R.x, R.y};
    o.padding = {pad.x * R.x / F.x, pad.y * R.y / F.y};
    o.background = options.background;
    return o;
  };
  const IconRenderOptions quick = raster_options(sizes.quick);
  // Identifies the content for both jobs. It is built from the quick options, which do not depend
  // on zoom or pan, so view gestures leave it unchanged.
  const std::uint64_t key = content_hash(shapes, *B, quick);
  // Replaces the shown texture: the old key is forgotten before the new one is stored, so one
  // texture at a time is held for the preview. The kind is part of the key, which keeps quick and
  // full rasters apart.
  auto show_raster = [&](RgbaImage img, std::uint64_t fingerprint, const char* kind) {
    if (!sv.textures || img.width == 0 || img.height == 0) return;  // a raster of nothing keeps the last one
    if (!icon.texture_key.empty()) sv.textures->forget(icon.texture_key);
    icon.texture_key = std::string("ink_slate_icon_preview#") + kind + std::to_string(fingerprint);
    icon.rendered_fingerprint = fingerprint;
    sv.textures->pixels(icon.texture_key, to_texture_image(std::move(img)));
  };
  const auto now = std::chrono::steady_clock::now();
  bool plan = std::fabs(icon.zoom - icon.refine_zoom) > 0.000001f;
  // The quick raster is a job's too: a design of any cost leaves the frame free.
  if (sv.textures && (key != icon.content_key || icon.texture_key.empty() || !sv.textures->contains(icon.texture_key)) &&
      !(icon.quick_job.valid() && icon.quick_job_content == key)) {
    // Recorded when the job starts, not when it ends. The previous texture stays on screen
    // meanwhile, and a finishing job is checked against this key.
    icon.content_key = key;
    icon.quick_job_content = key;
    icon.quick_job.reset();  // a raster of what the preview no longer shows is not waited for
    // The job captures the shapes, box and options by value, so edits made in the panel while it
    // runs do not reach it.
    icon.quick_job = sv.runner.start("InkSlate icon preview",
                                     [shapes, box = *B, quick, images = state.commands.images](jobs::JobContext&) {
                                       return rasterize_shapes(shapes, box, quick, false, images.get());
                                     });
  }
  if (icon.quick_job.valid()) {
    if (auto r = icon.quick_job.take()) {
      icon.quick_job = {};
      // A raster is shown only if the job produced one and its content is still the current one.
      if (*r && icon.quick_job_content == icon.content_key) {
        show_raster(std::move(**r), icon.quick_job_content, "quick#");
        // A fresh quick raster replaces a sharp one, so the refinement has to be planned again
        // even if the zoom did not change.
        plan = true;
      }
    } else {
      // Asks for another frame so that the job's result is picked up even without user input.
      request_repaint_after(0.03);
    }
  }
  if (plan) {
    icon.refine_zoom = icon.zoom;
    if (sizes.refine) {
      // Each zoom change pushes the deadline back: steps at 0 and 100 ms lead to a single
      // refinement at about 240 ms.
      icon.refine_deadline = now + kRefineDelay;
      request_repaint_after(kRefineDelay);
    } else {
      // The quick raster is sharp enough at this zoom, so a refinement still waiting is called
      // off.
      icon.refine_deadline.reset();
    }
  }
  if (icon.refine_deadline) {
    if (now < *icon.refine_deadline) {
      request_repaint_after(*icon.refine_deadline - now);
    } else {
      icon.refine_deadline.reset();
      const IconRenderOptions full = raster_options(sizes.full);
      // Unlike `key`, this hash covers the full raster's size, so another zoom over the same
      // shapes counts as a new raster. Once the zoom or pixel limit is reached the size stops
      // changing, and no further job starts.
      const std::uint64_t fingerprint = content_hash(shapes, *B, full);
      // Starts nothing when this very raster is already shown or already being made.
      if (sizes.refine && fingerprint != icon.rendered_fingerprint &&
          !(icon.refine_job.running() && icon.refine_job_fingerprint == fingerprint)) {
        icon.refine_job_fingerprint = fingerprint;
        icon.refine_job_content = key;
        icon.refine_job = sv.runner.start(
            "InkSlate icon preview", [shapes, box = *B, full, images = state.commands.images](jobs::JobContext&) {
              return rasterize_shapes(shapes, box, full, false, images.get());
            });
      }
    }
  }
  if (icon.refine_job.valid()) {
    // Only the content has to match here, not the zoom: a raster made for a slightly different
    // zoom is still the right picture, merely more or less sharp.
    if (auto r = icon.refine_job.take()) {
      icon.refine_job = {};
      // A raster of what the preview no longer shows is dropped.
      if (*r && icon.refine_job_content == icon.content_key) show_raster(std::move(**r), icon.refine_job_fingerprint, "full#");
    } else {
      request_repaint_after(0.03);
    }
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_preview_backdrop(draw, box_min, box_max, 3);
  draw->PushClipRect(box_min, box_max, true);
  if (sv.textures && !icon.texture_key.empty())
    if (auto tex = sv.textures->pixels(icon.texture_key, std::nullopt)) {
      const float zo = std::max(icon.zoom, 0.25f);
      auto at = [&](Vec2 p) {
        // Maps icon pixels to the screen: zoom about the art's centre, add the pan, then scale to
        // points. The raster covers the whole frame, so it is drawn from (0, 0) to F whatever its
        // own resolution.
        return ImVec2(((p.x - u.x) * zo + u.x + icon.pan.x) * V.x + box_min.x, ((p.y - u.y) * zo + u.y + icon.pan.y) * V.y + box_min.y);
      };
      draw->AddImage(tex->id, at({0, 0}), at(F));
    }
  draw->PopClipRect();
  draw->AddRect(box_min, box_max, IM_COL32(78, 88, 104, 255));
  // The veil outside the rounded art area, and its crop mark.
  ImVec2 a0(o.x * V.x + box_min.x, o.y * V.y + box_min.y), a1((o.x + A.x) * V.x + box_min.x, (o.y + A.y) * V.y + box_min.y);
  // `a0` and `a1` ignore zoom and pan, so the crop stays put while the picture moves beneath it.
  // `c0` and `c1` are the same area cut to the preview box.
  ImVec2 c0(std::max(a0.x, box_min.x), std::max(a0.y, box_min.y)), c1(std::min(a1.x, box_max.x), std::min(a1.y, box_max.y));
  const Rgba veil{8, 10, 14, 168};
  // Held to half of the visible area's sides, so that opposite corners cannot overlap.
  float r = std::max(std::min({options.corner_radius * V.x, (c1.x - c0.x) / 2, (c1.y - c0.y) / 2}), 0.0f);
  draw->PushClipRect(box_min, box_max, true);
  if (c1.x - c0.x < 1 || c1.y - c0.y < 1) {
    draw->AddRectFilled(box_min, box_max, imgui_colour(veil));  // no art area left on screen
  } else if (!veil_is_empty(box_min, box_max, c0, c1, r)) {
    Polyline outer{{box_min.x, box_min.y}, {box_max.x, box_min.y}, {box_max.x, box_max.y}, {box_min.x, box_max.y}};
    // The box is the outer outline and the rounded art area the hole in it, so a single mesh
    // covers just the surroundings.
    if (auto mesh = tessellate_fill(outer, {rounded_rect(c0, c1, r, 10)}, veil)) {
      add_feathered_mesh(draw, std::move(*mesh));
    } else {
      // The bands around the art area; only the rounding is lost.
      const ImU32 col = imgui_colour(veil);
      // Top and bottom bands take the full width, and the side bands only the height between them.
      // The veil is translucent, so overlapping bands would show darker corners.
      draw->AddRectFilled(box_min, ImVec2(box_max.x, c0.y), col);
      draw->AddRectFilled(ImVec2(box_min.x, c1.y), box_max, col);
      draw->AddRectFilled(ImVec2(box_min.x, c0.y), ImVec2(c0.x, c1.y), col);
      draw->AddRectFilled(ImVec2(c1.x, c0.y), ImVec2(box_max.x, c1.y), col);
    }
  }
  draw->PopClipRect();
  draw->AddRect(a0, a1, IM_COL32(255, 210, 64, 255), std::clamp(std::round(r), 0.0f, 255.0f), 0, 1.5f);

  wd::paint::space(8);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  if (ghost_button(tr(K::copy_image), 20)) copy_preview_image(state, sv, status, shapes, *B, options);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::copy_the_current_preview_as)).c_str());
  ImGui::SameLine();
  if (ghost_button(tr(K::copy_svg), 20)) {
    // This copy keeps the icon's framing; the native copy further down uses the drawn bounds of
    // the shapes alone, falling back to the selection's bounds when there are none.
    const std::string svg = build_selection_svg(shapes, *B, to_svg_framing(options));
    status = clipboard::set_text(svg)
                 ? tr_prefixed_fmt(nullptr, "InkSlate", K::icon_svg_copied, {icon_whole(F.x), icon_whole(F.y)})
                 : "InkSlate: " + clipboard::refused_text(svg.size());
  }
  ImGui::SameLine();
  if (ghost_button(tr(K::copy), 20)) {
    const Box drawn = compute_drawn_bounds(shapes).value_or(*B);
    const std::string svg = build_artboard_svg(shapes, drawn);
    status = clipboard::set_text(svg)
                 ? tr_prefixed_fmt(nullptr, "InkSlate", K::native_svg_copied_shape_s,
                                   {icon_whole(drawn.w), icon_whole(drawn.h), std::to_string(shapes.size())})
                 : "InkSlate: " + clipboard::refused_text(svg.size());
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::copy_selected_vectors_as_native)).c_str());
  show_icon_export_buttons(state);
  ImGui::SameLine();
  // The export background: a swatch that opens its colour window.
  const Rgba& bg = icon.background;
  bool opening = false;
  if (ImGui::ColorButton("##ink_icon_background", ImVec4(bg[0] / 255.0f, bg[1] / 255.0f, bg[2] / 255.0f, bg[3] / 255.0f),
                         ImGuiColorEditFlags_AlphaPreviewHalf, ImVec2(20, 20))) {
    icon.colour_window_open = !icon.colour_window_open;
    // True only in the frame of the click that opens the window; a second click on the swatch
    // closes it.
    opening = icon.colour_window_open;
  }
  const ImRect swatch(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  g_swatch = swatch;
  ImGui::PopStyleVar();
  if (opening) {
    // The window shows the colour it edits: its hex text is the background's, not the last pick's.
    icon.picked_colour = icon.background;
    icon.picked_hex = ink_slate::format_hex_rgb(bg[0], bg[1], bg[2]);
  }
  if (icon.colour_window_open) {
    // ImGui takes a window's identity from the part starting at ###, so the translated title in
    // front can change without making a new window, and place_beside finds the window by this name
    // alone.
    const char* name = "###ink_icon_colour";
    // Has to come before Begin, since the position it sets applies to the next window begun.
    place_beside(name, swatch, opening);
    // The width is fixed; a height of 0 lets ImGui fit it to the content.
    ImGui::SetNextWindowSize(ImVec2(220, 0), ImGuiCond_Always);
    bool open = true;
    if (ImGui::Begin(std::string(tr(K::custom)).append(name).c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize))
      show_icon_colour_window(icon);
    // End has to be called even when Begin returned false.
    ImGui::End();
    if (!open) icon.colour_window_open = false;
  }
}

ImRect icon_background_swatch() { return g_swatch; }

}  // namespace wd::panels::ink
