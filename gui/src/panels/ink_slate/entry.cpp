// InkSlate's module registry entry, and its scripted run in the real program: the first shape is
// deleted and the deletion undone the way the keys do, then the shape is copied as a picture to
// the real clipboard and pasted back; the step passes when the pasted image shape is on the
// artboard and the status line says so.
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/frame.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

namespace {

using shell::SmokeStep;

SmokeStep ink_slate_smoke(panels::ink::InkSlatePanelState& s, shell::ModulePanelArgs& args, int frame) {
  namespace ink = panels::ink;
  if (!s.loaded) return frame > 600 ? SmokeStep::failed("the design did not load") : SmokeStep::running();
  ink::InkServices services{args.jobs, &args.dialogs, &args.textures, {}};
  ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(s.design.store);
  if (!ab) return SmokeStep::failed("no current artboard");
  auto prefixed = [](TextKey k) { return tr_prefixed(nullptr, "InkSlate", k); };
  switch (s.smoke_stage) {
    case 0: {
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
      s.smoke_stage = 1;
      return SmokeStep::running();
    }
    case 1:
      if (s.commands.copy_job.valid()) return frame > 1200 ? SmokeStep::failed("the copy did not end") : SmokeStep::running();
      if (args.status != s.commands.copy_done) return SmokeStep::failed("copy: " + args.status);
      ink::paste_clipboard_image(s, services, "");
      s.smoke_stage = 2;
      return SmokeStep::running();
    default:
      if (s.commands.paste_job.valid()) return frame > 1800 ? SmokeStep::failed("the paste did not end") : SmokeStep::running();
      for (const auto& shape : ab->shapes)
        if (shape.name == "Paste 1" && shape.kind == ink_slate::ShapeKind::Image && shape.image_path &&
            args.status == tr_prefixed_fmt(nullptr, "InkSlate", TextKey::pasted_image_px,
                                           {std::to_string(s.smoke_copy_size.first), std::to_string(s.smoke_copy_size.second)}))
          return SmokeStep::passed(args.status);
      return SmokeStep::failed("paste: " + args.status);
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
  shell::set_smoke_step<panels::ink::InkSlatePanelState>(entry, ink_slate_smoke);
  return entry;
}

}  // namespace wd::modules
