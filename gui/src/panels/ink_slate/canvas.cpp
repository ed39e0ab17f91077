#include "panels/ink_slate/canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);

void muted_line(std::string_view text, float size = 12) { wd::paint::label(text, size, kMuted); }

std::string whole(float v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); }

// A 64-bit hash of what a raster of the selection depends on.
std::uint64_t content_hash(const std::vector<ShapeItem>& shapes, const Box& b, const IconRenderOptions& o) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  auto f = [&](float v) { mix(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); };
  f(b.x), f(b.y), f(b.w), f(b.h), f(o.size.x), f(o.size.y), f(o.padding.x), f(o.padding.y);
  mix(std::string_view(reinterpret_cast<const char*>(o.background.data()), 4));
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

void paint_backdrop(ImDrawList* draw, ImVec2 a, ImVec2 b, float radius) {
  draw->AddRectFilled(a, b, IM_COL32(36, 40, 48, 255), std::clamp(std::round(radius), 0.0f, 255.0f));
  int i = 0;
  for (float y = a.y; y < b.y - 0.5f; y += 6, ++i) {
    int j = 0;
    for (float x = a.x; x < b.x - 0.5f; x += 6, ++j)
      if ((i + j) % 2 == 1)
        draw->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + 6, b.x), std::min(y + 6, b.y)), IM_COL32(58, 64, 74, 255));
  }
}

Polyline rounded_rect(ImVec2 mn, ImVec2 mx, float radius, int n) {
  float r = std::max(0.0f, std::min({std::isnan(radius) ? (mx.x - mn.x) / 2 : radius, (mx.x - mn.x) / 2, (mx.y - mn.y) / 2}));
  if (r < 0.5f) return {{mn.x, mn.y}, {mx.x, mn.y}, {mx.x, mx.y}, {mn.x, mx.y}};
  Polyline out;
  const Vec2 centres[4] = {{mx.x - r, mn.y + r}, {mx.x - r, mx.y - r}, {mn.x + r, mx.y - r}, {mn.x + r, mn.y + r}};
  const float starts[4] = {-90, 0, 90, 180};
  for (int a = 0; a < 4; ++a)
    for (int k = 0; k <= n; ++k) {
      float t = (starts[a] + float(k) / float(n) * 90) * 3.14159265f / 180;
      out.push_back({centres[a].x + r * std::cos(t), centres[a].y + r * std::sin(t)});
    }
  return out;
}

// The command row: the file actions and the history buttons.
void show_command_row(InkSlateState& state, InkServices& sv, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  if (ghost_button(tr(K::undo), 22)) undo_command(state, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::redo), 22)) redo_command(state, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::import_image), 22)) import_image_file(state, sv);
  ImGui::SameLine();
  if (ghost_button(tr(K::import_svg), 22)) import_svg_file(state, sv);
  ImGui::SameLine();
  if (ghost_button(tr(K::export_svg), 22)) export_svg_file(state, sv, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::copy_image), 22))
    copy_selection_image(state, sv, status, state.canvas_fitted, 1, wd::paint::pixels_per_point());
  ImGui::SameLine();
  if (ghost_button(tr(K::trace_image), 22)) begin_trace(state, sv, status);
  ImGui::PopStyleVar();
}

void handle_keys(InkSlateState& state, InkServices& sv, std::string& status) {
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || ImGui::GetIO().WantTextInput) return;
  const ImGuiIO& io = ImGui::GetIO();
  auto pressed = [](ImGuiKey k) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(k), false); };
  if (io.KeyCtrl && !io.KeyShift && pressed(ImGuiKey_Z)) undo_command(state, status);
  else if (io.KeyCtrl && pressed(ImGuiKey_Y)) redo_command(state, status);
  else if (!io.KeyCtrl && pressed(ImGuiKey_Delete)) delete_command(state, status);
  else if (io.KeyCtrl && pressed(ImGuiKey_C))
    copy_selection_image(state, sv, status, state.canvas_fitted, 1, wd::paint::pixels_per_point());
  else if (io.KeyCtrl && !io.KeyShift && pressed(ImGuiKey_V)) paste_clipboard_image(state, sv, clipboard::text());
}

void show_artboard(InkSlateState& state, InkServices& sv) {
  ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) {
    muted_line(tr(K::no_artboard_selected));
    return;
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float margin = 16;
  const float w = std::max(ab->width, 1.0f), h = std::max(ab->height, 1.0f);
  const float zoom = std::max(std::min((avail.x - 2 * margin) / w, (avail.y - 2 * margin) / h), 0.02f);
  state.canvas_fitted = {w * zoom, h * zoom};
  const ImVec2 top_left(origin.x + std::max(margin, (avail.x - w * zoom) / 2), origin.y + margin);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(top_left, ImVec2(top_left.x + w * zoom, top_left.y + h * zoom), imgui_colour(ab->bg_rgba));
  draw->PushClipRect(top_left, ImVec2(top_left.x + w * zoom, top_left.y + h * zoom), true);
  const ScreenMap to_screen{zoom, top_left};
  for (const ShapeItem& s : ab->shapes) {
    if (!s.visible) continue;
    PaintOptions o;
    o.selected = is_selected(*ab, s);
    const auto& file = s.kind == ShapeKind::Image ? s.image_path : s.fill_image_path;
    if (file && sv.textures)
      if (auto tex = sv.textures->file(*file)) o.picture = tex->id;
    paint_shape(draw, s, to_screen, o);
  }
  draw->PopClipRect();
  ImGui::Dummy(ImVec2(avail.x, std::max(avail.y, 1.0f)));
}

}  // namespace

void show_ink_canvas(InkSlateState& state, InkServices& sv, std::string& status, std::size_t tab) {
  if (!state.loaded) return;
  show_command_row(state, sv, status);
  handle_keys(state, sv, status);
  if (tab == 2) show_icon_preview(state, sv, status);
  else show_artboard(state, sv);
  if (state.commands.trace.open) {
    ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Appearing);
    bool open = true;
    if (ImGui::Begin(std::string(tr(K::trace_image)).append("###ink_trace").c_str(), &open)) show_trace_window(state, sv, status);
    ImGui::End();
    if (!open) state.commands.trace.open = false;
  }
}

void show_icon_preview(InkSlateState& state, InkServices& sv, std::string& status) {
  IconPreviewState& icon = state.commands.icon;
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) return muted_line(tr(K::no_artboard_selected));
  std::vector<ShapeItem> shapes = selected_visible_shapes(*ab);
  if (shapes.empty()) return muted_line(tr(K::select_shape_s_to_preview));
  auto B = compute_selection_bounds(*ab, false);
  if (!B) return muted_line(tr(K::selection_has_no_bounds));

  muted_line(tr(K::preset_688));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const std::pair<IconTarget, std::string> targets[] = {
      {IconTarget::Icns, "macOS .icns"}, {IconTarget::Favicon, "Favicon"}, {IconTarget::Png1024, "1024 PNG"},
      {IconTarget::Native, std::string(tr(K::native))}, {IconTarget::Custom, std::string(tr(K::custom))}};
  bool first = true;
  for (const auto& [t, label] : targets) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string text = (icon.target == t ? "\u25CF " : "") + label + "##ink_target" + std::to_string(int(t));
    if (ghost_button(text, 20)) apply_icon_target(icon, t, B);
  }
  ImGui::PopStyleVar();
  if (icon.target == IconTarget::Native) icon.frame_size = {norm_side(B->w), norm_side(B->h)};

  const IconRenderOptions options = icon_render_options(icon);
  const Vec2 F = options.size, pad = options.padding;
  std::string caption = tr_fmt(current_lang(), K::frame_selection_corner_pad,
                               {whole(F.x), whole(F.y), whole(options.corner_radius), whole(pad.x), whole(pad.y)});
  if (std::fabs(icon.zoom - 1) > 0.001f || std::fabs(icon.pan.x) > 0.001f || std::fabs(icon.pan.y) > 0.001f) {
    char z[32];
    std::snprintf(z, sizeof z, " · art %.2f×", double(icon.zoom));
    caption += z;
  }
  muted_line(caption, 11);

  // The preview box and its view gestures.
  const float m = std::clamp(ImGui::GetContentRegionAvail().x, 120.0f, 320.0f);
  const float aspect = std::clamp(F.x / F.y, 0.25f, 4.0f);
  const ImVec2 size(std::min(aspect, 1.0f) * m, m / std::max(aspect, 1.0f));
  const ImVec2 box_min = ImGui::GetCursorScreenPos();
  const ImVec2 box_max(box_min.x + size.x, box_min.y + size.y);
  ImGui::InvisibleButton("##ink_icon_preview", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const ImVec2 V(std::max(size.x / F.x, 0.000001f), std::max(size.y / F.y, 0.000001f));
  const Vec2 inner{std::max(F.x - 2 * pad.x, 1.0f), std::max(F.y - 2 * pad.y, 1.0f)};
  const float s = std::min(inner.x / std::max(B->w, 0.001f), inner.y / std::max(B->h, 0.001f));
  const Vec2 A{B->w * s, B->h * s};
  const Vec2 o{(inner.x - A.x) / 2 + pad.x, (inner.y - A.y) / 2 + pad.y};
  const Vec2 u{o.x + A.x / 2, o.y + A.y / 2};
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", std::string(tr(K::scroll_to_zoom_drag_to)).c_str());
    if (std::fabs(io.MouseWheel) > 0.1f) {
      const float old = std::max(icon.zoom, 0.25f);
      const float next = std::clamp((1 + 0.0015f * io.MouseWheel * 120) * old, 0.25f, 8.0f);
      if (std::fabs(next - icon.zoom) > 0.000001f) {
        const ImVec2 c(u.x * V.x + box_min.x, u.y * V.y + box_min.y);
        const ImVec2 S(icon.pan.x * V.x, icon.pan.y * V.y);
        const ImVec2 P = io.MousePos;
        icon.pan = {((1 - next / old) * (P.x - c.x - S.x) + S.x) / V.x, ((1 - next / old) * (P.y - c.y - S.y) + S.y) / V.y};
        icon.zoom = next;
      }
    }
  }
  if (ImGui::IsItemActive() && (ImGui::IsMouseDragging(0) || ImGui::IsMouseDragging(2)))
    icon.pan = {icon.pan.x + io.MouseDelta.x / V.x, icon.pan.y + io.MouseDelta.y / V.y};
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) icon.zoom = 1, icon.pan = {0, 0};

  // The raster, made again only when what it shows changed; zoom and pan only move it.
  const float ppp = std::max(wd::paint::pixels_per_point(), 1.0f);
  const ImVec2 R(std::clamp(std::round(size.x * ppp * 2), 64.0f, 640.0f), std::clamp(std::round(size.y * ppp * 2), 64.0f, 640.0f));
  IconRenderOptions quick;
  quick.size = {R.x, R.y};
  quick.padding = {pad.x * R.x / F.x, pad.y * R.y / F.y};
  quick.background = options.background;
  const std::uint64_t key = content_hash(shapes, *B, quick);
  if (sv.textures && (key != icon.content_key || icon.texture_key.empty() || !sv.textures->contains(icon.texture_key))) {
    if (!icon.texture_key.empty()) sv.textures->forget(icon.texture_key);
    icon.texture_key = "ink_slate_icon_preview#" + std::to_string(key);
    icon.content_key = key;
    sv.textures->pixels(icon.texture_key, to_texture_image(rasterize_shapes(shapes, *B, quick, false, state.commands.images.get())));
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_backdrop(draw, box_min, box_max, 3);
  draw->PushClipRect(box_min, box_max, true);
  if (sv.textures && !icon.texture_key.empty())
    if (auto tex = sv.textures->pixels(icon.texture_key, std::nullopt)) {
      const float zo = std::max(icon.zoom, 0.25f);
      auto at = [&](Vec2 p) {
        return ImVec2(((p.x - u.x) * zo + u.x + icon.pan.x) * V.x + box_min.x, ((p.y - u.y) * zo + u.y + icon.pan.y) * V.y + box_min.y);
      };
      draw->AddImage(tex->id, at({0, 0}), at(F));
    }
  draw->PopClipRect();
  draw->AddRect(box_min, box_max, IM_COL32(78, 88, 104, 255));
  // The veil outside the rounded art area, and its crop mark.
  ImVec2 a0(o.x * V.x + box_min.x, o.y * V.y + box_min.y), a1((o.x + A.x) * V.x + box_min.x, (o.y + A.y) * V.y + box_min.y);
  ImVec2 c0(std::max(a0.x, box_min.x), std::max(a0.y, box_min.y)), c1(std::min(a1.x, box_max.x), std::min(a1.y, box_max.y));
  const Rgba veil{8, 10, 14, 168};
  float r = std::max(std::min({options.corner_radius * V.x, (c1.x - c0.x) / 2, (c1.y - c0.y) / 2}), 0.0f);
  draw->PushClipRect(box_min, box_max, true);
  bool veiled = false;
  if (c1.x - c0.x >= 1 && c1.y - c0.y >= 1) {
    Polyline outer{{box_min.x, box_min.y}, {box_max.x, box_min.y}, {box_max.x, box_max.y}, {box_min.x, box_max.y}};
    if (auto mesh = tessellate_fill(outer, {rounded_rect(c0, c1, r, 10)}, veil)) {
      add_feathered_mesh(draw, std::move(*mesh));
      veiled = true;
    }
  }
  if (!veiled) draw->AddRectFilled(box_min, box_max, imgui_colour(veil));
  draw->PopClipRect();
  draw->AddRect(a0, a1, IM_COL32(255, 210, 64, 255), std::clamp(std::round(r), 0.0f, 255.0f), 0, 1.5f);

  wd::paint::space(8);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  if (ghost_button(tr(K::copy_image), 20)) copy_preview_image(state, sv, status, shapes, *B, options);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::copy_the_current_preview_as)).c_str());
  ImGui::SameLine();
  if (ghost_button(tr(K::copy_svg), 20)) {
    clipboard::set_text(build_selection_svg(shapes, *B, to_svg_framing(options)));
    status = tr_prefixed_fmt(nullptr, "InkSlate", K::icon_svg_copied, {whole(F.x), whole(F.y)});
  }
  ImGui::SameLine();
  if (ghost_button(tr(K::copy), 20)) {
    clipboard::set_text(build_artboard_svg(shapes, *B));
    status = tr_prefixed_fmt(nullptr, "InkSlate", K::native_svg_copied_shape_s,
                             {whole(B->w), whole(B->h), std::to_string(shapes.size())});
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::copy_selected_vectors_as_native)).c_str());
  if (ghost_button(tr(K::export_svg), 20)) export_icons(state, sv, true, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::export_text_967), 20)) export_icons(state, sv, false, status);
  ImGui::PopStyleVar();
}

void show_trace_window(InkSlateState& state, InkServices& sv, std::string& status) {
  TraceDialogState& t = state.commands.trace;
  wd::paint::wrapped_label(tr(K::trace_with_potrace_scale_the), 12, kMuted, ImGui::GetContentRegionAvail().x);
  std::string name = std::filesystem::path(t.path).filename().string();
  ImGui::TextUnformatted((std::string(tr(K::source)) + ": " + (name.empty() ? t.path : name)).c_str());
  muted_line(tr(K::presets_989), 12);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  std::vector<std::string> names;
  for (const auto& p : make_builtin_trace_presets()) names.push_back(p.name);
  for (const auto& p : t.presets.presets) names.push_back(p.name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) ImGui::SameLine();
    const std::string label = (t.selected == names[i] ? "\u25CF " : "") + names[i] + "##ink_preset" + std::to_string(i);
    if (ghost_button(label, 20)) apply_trace_preset(t, names[i]);
  }
  ImGui::PopStyleVar();
  if (ImGui::CollapsingHeader(std::string(tr(K::advanced_parameters)).append("###ink_trace_adv").c_str())) {
    auto label = [](K k, const char* id) { return std::string(tr(k)) + "###" + id; };
    auto choice = [&](bool& value, K on, K off, const char* id) {
      if (ghost_button(label(value ? on : off, id), 20)) value = !value;
    };
    choice(t.settings.color_mode_color, K::color, K::binary, "ink_trace_colour");
    ImGui::SameLine();
    choice(t.settings.hierarchical_stacked, K::stacked, K::cutout, "ink_trace_stack");
    int speckle = int(std::min<std::uint32_t>(t.settings.filter_speckle, 128));
    if (ImGui::SliderInt(label(K::filter_speckle, "ink_trace_speckle").c_str(), &speckle, 0, 128))
      t.settings.filter_speckle = std::uint32_t(speckle);
    ImGui::SliderInt(label(K::color_precision, "ink_trace_precision").c_str(), &t.settings.color_precision, 1, 8);
    ImGui::SliderInt(label(K::layer_difference, "ink_trace_difference").c_str(), &t.settings.layer_difference, 0, 128);
    ImGui::SliderInt(label(K::corner_threshold, "ink_trace_corner").c_str(), &t.settings.corner_threshold, 0, 180);
  }
  if (t.job.running() || t.done) {
    const auto p = t.job.progress();
    static const K stages[] = {K::reading_image, K::tracing_with_potrace, K::scaling_paths_to_board_size,
                               K::loading_scaled_paths, K::done_465};
    const int stage = p.text.empty() ? 0 : std::clamp(std::atoi(p.text.c_str()), 0, 4);
    const float fraction = t.done ? 1.0f : p.total ? float(p.done) / float(p.total) : 0.02f;
    ImGui::TextUnformatted(std::string(tr(t.done ? K::done_465 : stages[stage])).c_str());
    ImGui::ProgressBar(fraction, ImVec2(-1, 0));
  } else if (!t.message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 90, 90, 255));
    ImGui::TextWrapped("%s", t.message.c_str());
    ImGui::PopStyleColor();
  }
  if (accent_button(tr(K::trace_514), 28)) start_trace(state, sv, status);
}

}  // namespace wd::panels::ink
