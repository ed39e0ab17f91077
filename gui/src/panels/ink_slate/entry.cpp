// InkSlate's module registry entry, and its scripted run in the real program: a PNG that xclip put
// on the clipboard is pasted fitted to the artboard ("Paste 1"); the first shape is deleted and
// the deletion undone the way the keys do; the shape is copied as a picture to the real clipboard
// and pasted back ("Paste 2"); a JPEG named by quoted clipboard text is pasted fitted to the
// artboard ("Paste 3"); then a copy is cut from an injected window screenshot and
// read back from the clipboard with xclip, pixel for pixel.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/image_decode.hpp"
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/frame.hpp"
#include "shell/module_registry.hpp"
#include "wd/clipboard.hpp"
#include "wd/screenshot.hpp"

namespace wd::modules {

namespace {

using shell::SmokeStep;

const ink_slate::ShapeItem* find_named(const ink_slate::ArtboardItem& ab, std::string_view name) {
  for (const auto& shape : ab.shapes)
    if (shape.name == name) return &shape;
  return nullptr;
}

SmokeStep ink_slate_smoke(panels::ink::InkSlatePanelState& s, shell::ModulePanelArgs& args, int frame) {
  namespace ink = panels::ink;
  if (!s.loaded) return frame > 600 ? SmokeStep::failed("the design did not load") : SmokeStep::running();
  ink::InkServices services{args.jobs, &args.dialogs, &args.textures, {}};
  ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(s.design.store);
  if (!ab) return SmokeStep::failed("no current artboard");
  auto prefixed = [](TextKey k) { return tr_prefixed(nullptr, "InkSlate", k); };
  switch (s.smoke_stage) {
    case 0:
      // The test put a 1000 × 2000 PNG on the clipboard with xclip before the program started.
      ink::paste_clipboard_image(s, services, "");
      s.smoke_stage = 1;
      return SmokeStep::running();
    case 1: {
      if (s.commands.paste_job.valid()) return frame > 600 ? SmokeStep::failed("the PNG paste did not end") : SmokeStep::running();
      // Shrunk to the artboard's height, never enlarged, and centred.
      const ink_slate::ShapeItem* pasted = find_named(*ab, "Paste 1");
      const float scale = std::min({ab->width / 1000.0f, ab->height / 2000.0f, 1.0f});
      const float w = 1000 * scale, h = 2000 * scale;
      if (!pasted || pasted->kind != ink_slate::ShapeKind::Image ||
          args.status != tr_prefixed_fmt(nullptr, "InkSlate", TextKey::pasted_image_px,
                                         {std::to_string(std::lround(w)), std::to_string(std::lround(h))}))
        return SmokeStep::failed("PNG paste: " + args.status);
      if (std::fabs(pasted->w - w) > 0.01f || std::fabs(pasted->h - h) > 0.01f ||
          std::fabs(pasted->x - (ab->width - w) / 2) > 0.01f || std::fabs(pasted->y - (ab->height - h) / 2) > 0.01f)
        return SmokeStep::failed("the pasted PNG is not fitted and centred: " + std::to_string(pasted->x) + ", " +
                                 std::to_string(pasted->y) + ", " + std::to_string(pasted->w) + " x " +
                                 std::to_string(pasted->h));
      s.smoke_stage = 2;
      return SmokeStep::running();
    }
    case 2: {
      if (ab->shapes.empty()) return SmokeStep::failed("the artboard has no shape");
      const std::size_t count = ab->shapes.size();
      ink_slate::select_single(*ab, ab->shapes.front().id);
      ink::delete_command(s, args.status);
      if (args.status != tr_prefixed_fmt(nullptr, "InkSlate", TextKey::deleted_shape_s, {"1"}))
        return SmokeStep::failed("after Delete the status line reads: " + args.status);
      if (!ink::undo_command(s, args.status) || args.status != prefixed(TextKey::undo))
        return SmokeStep::failed("undo did not run: " + args.status);
      ab = ink_slate::find_current_artboard(s.design.store);
      if (!ab || ab->shapes.size() != count) return SmokeStep::failed("undo did not bring the shape back");
      {
        const auto shapes = ink_slate::selected_visible_shapes(*ab);
        const auto bounds = ink_slate::compute_selection_bounds(*ab, false);
        if (!bounds) return SmokeStep::failed("the selection has no bounds");
        const auto plan = ink_slate::plan_copy_image(shapes, *bounds, *ab, s.canvas_fitted, 1, 1);
        s.smoke_copy_size = {plan.width, plan.height};
      }
      ink::copy_selection_image(s, services, args.status, s.canvas_fitted, 1, 1);
      s.smoke_stage = 3;
      return SmokeStep::running();
    }
    case 3:
      if (s.commands.copy_job.valid()) return frame > 1200 ? SmokeStep::failed("the copy did not end") : SmokeStep::running();
      if (args.status != s.commands.copy_done) return SmokeStep::failed("copy: " + args.status);
      ink::paste_clipboard_image(s, services, "");
      s.smoke_stage = 4;
      return SmokeStep::running();
    case 4: {
      if (s.commands.paste_job.valid()) return frame > 1800 ? SmokeStep::failed("the paste did not end") : SmokeStep::running();
      const ink_slate::ShapeItem* pasted = find_named(*ab, "Paste 2");
      if (!pasted || pasted->kind != ink_slate::ShapeKind::Image || !pasted->image_path ||
          args.status != tr_prefixed_fmt(nullptr, "InkSlate", TextKey::pasted_image_px,
                                         {std::to_string(s.smoke_copy_size.first), std::to_string(s.smoke_copy_size.second)}))
        return SmokeStep::failed("paste: " + args.status);
      // Next: a JPEG named by quoted text on the clipboard (the test writes the file).
      const char* jpg = std::getenv("WORKDECK_INK_SMOKE_JPG");
      if (!jpg) return SmokeStep::failed("WORKDECK_INK_SMOKE_JPG is not set");
      clipboard::set_text(std::string("\"") + jpg + "\"");
      ink::paste_clipboard_image(s, services, clipboard::text());
      s.smoke_stage = 5;
      return SmokeStep::running();
    }
    case 5: {
      if (s.commands.paste_job.valid()) return frame > 2400 ? SmokeStep::failed("the path paste did not end") : SmokeStep::running();
      // The 1600 × 300 picture fitted to the artboard's width.
      const ink_slate::ShapeItem* pasted = find_named(*ab, "Paste 3");
      const std::string w = std::to_string(std::lround(ab->width)), h = std::to_string(std::lround(ab->width * 300 / 1600));
      if (!pasted || args.status != tr_prefixed_fmt(nullptr, "InkSlate", TextKey::pasted_image_px, {w, h}))
        return SmokeStep::failed("path paste: " + args.status);
      // Next: a copy cut from a screenshot; the canvas asks for one on the next frame.
      s.canvas.copy_requested = true;
      s.smoke_stage = 6;
      return SmokeStep::running();
    }
    case 6: {
      if (!s.canvas.capture_rect) return frame > 3000 ? SmokeStep::failed("no copy crop was asked for: " + args.status) : SmokeStep::running();
      // A screenshot of our own in place of the back buffer: each pixel says where it is.
      const ImVec2 display = ImGui::GetIO().DisplaySize;
      screenshot::Picture pic;
      pic.scale = 1;
      pic.width = static_cast<int>(display.x);
      pic.height = static_cast<int>(display.y);
      pic.rgba.resize(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height) * 4);
      for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
          std::uint8_t* p = &pic.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.width) + static_cast<std::size_t>(x)) * 4];
          p[0] = static_cast<std::uint8_t>(x % 251), p[1] = static_cast<std::uint8_t>(y % 251), p[2] = 77, p[3] = 255;
        }
      s.smoke_crop = *s.canvas.capture_rect;
      screenshot::deliver(std::move(pic));
      s.smoke_stage = 7;
      return SmokeStep::running();
    }
    case 7:
      if (s.canvas.capture_rect || s.commands.copy_job.valid())
        return frame > 3600 ? SmokeStep::failed("the crop copy did not end") : SmokeStep::running();
      if (args.status != s.commands.copy_done) return SmokeStep::failed("crop copy: " + args.status);
      s.smoke_read = clipboard::paste_png(args.jobs);  // xclip -o
      s.smoke_stage = 8;
      return SmokeStep::running();
    default: {
      auto r = s.smoke_read.take();
      if (!r) return frame > 4200 ? SmokeStep::failed("xclip did not answer") : SmokeStep::running();
      if (!*r || !**r) return SmokeStep::failed("the clipboard holds no picture");
      auto image = image::decode(***r);
      if (!image) return SmokeStep::failed("the clipboard's picture does not decode: " + image.error());
      const int x0 = static_cast<int>(std::floor(s.smoke_crop.x)), y0 = static_cast<int>(std::floor(s.smoke_crop.y));
      const int x1 = static_cast<int>(std::ceil(s.smoke_crop.x + s.smoke_crop.w));
      const int y1 = static_cast<int>(std::ceil(s.smoke_crop.y + s.smoke_crop.h));
      const auto* px = image->pixels.data();
      if (image->width != x1 - x0 || image->height != y1 - y0 || image->pixels.size() < 4 || px[0] != x0 % 251 ||
          px[1] != y0 % 251 || px[2] != 77)
        return SmokeStep::failed("the copied crop is not the screenshot's part: " + std::to_string(image->width) + "x" +
                                 std::to_string(image->height) + " for " + std::to_string(x1 - x0) + "x" +
                                 std::to_string(y1 - y0));
      return SmokeStep::passed(args.status);
    }
  }
}

}  // namespace

shell::ModuleEntry ink_slate_entry() {
  auto entry = shell::module_entry<panels::ink::InkSlatePanelState>(
      shell::ActiveView::InkSlate,
      [](panels::ink::InkSlatePanelState& state, shell::ModulePanelArgs& args) {
        panels::ink::InkServices services{args.jobs, &args.dialogs, &args.textures, {}};
        panels::ink::show_ink_slate(state, services, args.status);
      },
      [](panels::ink::InkSlatePanelState& state) { panels::ink::flush_design_save(state); });
  shell::set_leave_step<panels::ink::InkSlatePanelState>(
      entry, [](panels::ink::InkSlatePanelState& state, jobs::JobRunner& runner) { panels::ink::save_on_leave(state, runner); });
  shell::set_smoke_step<panels::ink::InkSlatePanelState>(entry, ink_slate_smoke);
  // The design is read while the window opens; the first frame shown has it.
  entry.create = [make = entry.create](jobs::JobRunner& runner) {
    std::unique_ptr<shell::ModuleState> state = make(runner);
    auto& held = static_cast<shell::detail::HeldState<panels::ink::InkSlatePanelState>&>(*state);
    panels::ink::start_design_load(held.value, runner);
    return state;
  };
  shell::set_content_ready<panels::ink::InkSlatePanelState>(
      entry, [](const panels::ink::InkSlatePanelState& state) {
        // The load job's result is taken by the frame: ready once it has ended.
        return state.loaded || (state.load_job.valid() && state.load_job.finished());
      });
  return entry;
}

}  // namespace wd::modules
