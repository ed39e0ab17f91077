/*
 * Carries out the panel's export, import, copy, paste, trace and history commands. A command
 * checks the artboard and selection, then changes the design directly, opens a file dialog or
 * starts a background job, whose handle is kept in state.commands. poll_commands has to be called
 * repeatedly: it collects the dialog's answer and the finished jobs, places results in the design
 * and writes the status text. The job bodies written here work on captured copies and do not touch
 * the panel state, so results reach the design only through polling.
 */
#include "panels/ink_slate/commands.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/image_decode.hpp"
#include "common/store.hpp"
#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/svg.hpp"
#include "panels/ink_slate/frame.hpp"
#include "platform/clipboard_image.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

using ink_slate::kModule;
// How long a finished trace is held back before poll_trace places its shapes.
constexpr auto kTraceShowDone = std::chrono::milliseconds(450);

std::string prefixed(K key) { return tr_prefixed(nullptr, kModule, key); }
std::string prefixed_fmt(K key, std::initializer_list<std::string_view> args) {
  return tr_prefixed_fmt(nullptr, kModule, key, args);
}
// lround has no defined result for NaN or infinity, so those are written as 0. Halves round away
// from zero: 12.5 gives "13".
std::string whole(float v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); }
std::string three(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", double(v));
  return buf;
}

// Called after a change to the design has succeeded; commands that fail return before reaching it,
// so they schedule no save.
void mark_changed(InkSlatePanelState& state) {
  state.design.dirty = true;
  schedule_design_save(state);
}

// Only one dialog can be open at a time. False means there is no dialog service, a dialog is
// already open, or opening failed. The purpose is stored with the handle because poll_commands
// needs it to know what the picked path is for.
bool open_dialog(InkSlatePanelState& state, InkServices& sv, DialogPurpose purpose, platform::DialogRequest request) {
  InkCommandsState& c = state.commands;
  if (!sv.dialogs || c.dialog) return false;
  c.dialog = sv.dialogs->open(request);
  c.purpose = c.dialog ? purpose : DialogPurpose::None;
  return c.dialog != nullptr;
}

platform::DialogRequest save_request(std::string title, std::string file_name, std::vector<platform::FileFilter> filters) {
  platform::DialogRequest r;
  r.kind = platform::DialogKind::Save;
  r.title = std::move(title);
  r.file_name = std::move(file_name);
  r.filters = std::move(filters);
  return r;
}

platform::DialogRequest open_request(std::vector<platform::FileFilter> filters) {
  platform::DialogRequest r;
  r.kind = platform::DialogKind::OpenFile;
  r.filters = std::move(filters);
  return r;
}

std::vector<std::string> picture_extensions() { return {"png", "jpg", "jpeg", "webp", "gif", "bmp"}; }

// Starts the job that writes one export. The ICNS run goes into its own slot, where poll_exports
// can show its progress; the other kinds are appended to a list, so several can be under way
// together. A purpose that is not an export starts nothing.
void start_write(InkSlatePanelState& state, InkServices& sv, DialogPurpose kind, std::filesystem::path path) {
  InkCommandsState& c = state.commands;
  // The job gets its own copy, so a later export that refills c.pending cannot change a file being
  // written.
  IconExportInput in = c.pending;
  in.path = path;
  auto images = c.images;
  ExportRun run;
  run.kind = kind;
  run.path = path;
  switch (kind) {
    case DialogPurpose::IconIcns:
      run.job = sv.runner.start("InkSlate AppIcon.icns", [in, images](jobs::JobContext& ctx) -> Status {
        // The callback both reports progress and tells the writer whether to go on: it returns
        // false once the job is cancelled.
        return write_icon_icns(in, [&](std::uint32_t done, std::uint32_t total) {
          ctx.report(done, total);
          return !ctx.cancelled();
        }, images.get());
      });
      c.icns = std::move(run);
      return;
    case DialogPurpose::IconIco:
      run.job = sv.runner.start("InkSlate favicon.ico", [in, images](jobs::JobContext& ctx) -> Status {
        return write_icon_ico(in, [&](std::uint32_t done, std::uint32_t total) {
          ctx.report(done, total);
          return !ctx.cancelled();
        }, images.get());
      });
      break;
    case DialogPurpose::IconPngOrSvg:
      run.job = sv.runner.start("InkSlate PNG", [in, images](jobs::JobContext&) -> Status {
        return write_icon_png(in, images.get());
      });
      break;
    case DialogPurpose::IconSvg:
      run.job = sv.runner.start("InkSlate icon SVG", [in](jobs::JobContext&) -> Status { return write_icon_svg(in); });
      break;
    case DialogPurpose::ExportSvg:
      // The text was built when the command was given; copying it into the job keeps it
      // independent of the next export.
      run.job = sv.runner.start("InkSlate SVG", [path, text = c.pending_text](jobs::JobContext&) -> Status {
        return store::write_atomic(path, text, store::WriteOptions{.owner_only = false});
      });
      break;
    default: return;
  }
  c.exports.push_back(std::move(run));
}

// Reads a picked or already placed file for import or tracing. import_kind is set together with
// the job because the result does not say which import it belongs to; poll_imports reads it from
// there.
void start_read(InkSlatePanelState& state, InkServices& sv, DialogPurpose kind, const std::string& path) {
  InkCommandsState& c = state.commands;
  c.import_kind = kind;
  const bool svg = kind == DialogPurpose::ImportSvg;
  c.import_job = sv.runner.start("InkSlate import", [path, svg, kind](jobs::JobContext&) -> Result<ImportedFile> {
    ImportedFile f;
    f.path = path;
    auto bytes = store::read_file(path);
    if (svg) {
      // The reason is not passed on, since poll_imports answers any failed SVG read with one fixed
      // message.
      if (!bytes) return fail("read");
      f.text = std::move(*bytes);
      return f;
    }
    if (!bytes) return fail(bytes.error());
    if (kind == DialogPurpose::ImportImage) {
      // Decoded whole before anything is added: a picture that cannot be shown is refused with
      // the decoder's reason instead of becoming a "Missing image" shape.
      auto picture = image::decode(*bytes);
      if (!picture) return fail(picture.error());
      f.width = float(picture->width);
      f.height = float(picture->height);
      return f;
    }
    // Only tracing gets this far. It needs just the picture's size here, so the header is enough.
    auto header = image::read_header(*bytes);
    if (!header) return fail(header.error());
    f.width = float(header->width);
    f.height = float(header->height);
    return f;
  });
}

// Turns the path picked in a dialog into the matching write or read job.
void chosen(InkSlatePanelState& state, InkServices& sv, DialogPurpose purpose, const std::filesystem::path& picked,
            std::string& status) {
  InkCommandsState& c = state.commands;
  switch (purpose) {
    case DialogPurpose::IconSvg: start_write(state, sv, purpose, with_extension(picked, "svg", true)); break;
    case DialogPurpose::IconIcns:
      start_write(state, sv, purpose, with_extension(picked, "icns", false));
      // Shows the count at 0 right away; poll_exports replaces it as the job advances.
      status = prefixed_fmt(K::exporting_356, {"0", std::to_string(kIcnsDistinctSizes)});
      request_repaint();
      break;
    case DialogPurpose::IconIco: start_write(state, sv, purpose, with_extension(picked, "ico", false)); break;
    case DialogPurpose::IconPngOrSvg: {
      // The typed extension decides the format: "logo.svg" goes to the SVG writer, "logo" is given
      // a png extension, and a name with another extension is kept as typed and written as PNG.
      const std::string ext = lower_extension(picked);
      if (ext == "svg") start_write(state, sv, DialogPurpose::IconSvg, picked);
      else start_write(state, sv, purpose, ext.empty() ? with_extension(picked, "png", true) : picked);
      break;
    }
    case DialogPurpose::ExportSvg: start_write(state, sv, purpose, with_extension(picked, "svg", true)); break;
    case DialogPurpose::ImportImage:
    case DialogPurpose::ImportSvg:
    case DialogPurpose::TraceImage: start_read(state, sv, purpose, picked.string()); break;
    case DialogPurpose::None: break;
  }
  (void)c;
}

// Opens the trace dialog for one picture. The box may be empty when the picture is not on the
// board; start_trace looks it up again and refuses to run without one.
void open_trace_dialog(InkSlatePanelState& state, std::string path, std::optional<Box> box, Vec2 image_size) {
  TraceDialogState& t = state.commands.trace;
  t.path = std::move(path);
  t.box = box;
  t.image_size = image_size;
  t.presets = load_trace_presets();
  // Drops whatever an earlier trace left behind, so its shapes cannot be placed on behalf of the
  // new picture.
  t.job.reset();
  t.done.reset();
  t.finished_at.reset();
  t.message.clear();
  TracePreset p = begin_trace_preset(t.presets);
  t.selected = p.name;
  t.settings = p.settings;
  t.open = true;
}

// " · " and what the SVG reader left out; empty when it left out nothing.
std::string left_out_note(const SvgLeftOut& l) {
  // Every part brings its own leading separator, so the parts that apply can be joined in any
  // combination and the note appended straight to a message.
  std::string note;
  using std::to_string;
  const AppLocale lang = current_lang();
  if (l.skipped_lines)
    note += " · " + tr_fmt(lang, K::line_or_polyline_element_s, {to_string(l.skipped_lines)});
  if (l.refused_paths)
    note += " · " + tr_fmt(lang, K::path_s_of_more_than, {to_string(l.refused_paths), to_string(kMaxSvgPathNodes)});
  if (l.refused_numbers) note += " · " + tr_fmt(lang, K::shape_s_with_numbers_out, {to_string(l.refused_numbers)});
  if (l.unread_outlines) note += " · " + tr_fmt(lang, K::path_or_polygon_element_s, {to_string(l.unread_outlines)});
  if (l.capped) note += " · " + tr_fmt(lang, K::only_the_first_shapes_were, {to_string(kMaxSvgShapes)});
  // A single name uses a text of its own without a number. With 7 names, five are listed, an
  // ellipsis follows and the count given is still 7.
  if (const std::size_t n = l.even_odd_names.size()) {
    // Named up to five, the count saying how many there are in all.
    std::string names;
    for (std::size_t k = 0; k < std::min<std::size_t>(n, 5); ++k) names += (k ? ", " : "") + l.even_odd_names[k];
    if (n > 5) names += ", …";
    note += " · " + (n == 1 ? tr_fmt(current_lang(), K::n1_shape_is_filled_by, {names})
                            : tr_fmt(current_lang(), K::shapes_are_filled_by_the, {to_string(n), names}));
  }
  return note;
}

// Handles a finished import once. The outer optional says whether the job has ended, the result
// inside it whether the read worked.
void poll_imports(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  InkCommandsState& c = state.commands;
  auto r = c.import_job.take();
  if (!r) return;
  // Kept in a local because the slot is cleared before the result is used, which leaves it free on
  // every return below.
  const DialogPurpose kind = c.import_kind;
  c.import_job = {};
  c.import_kind = DialogPurpose::None;
  DesignStore& design = state.design.store;
  if (kind == DialogPurpose::TraceImage) {
    const std::string path = *r ? (*r)->path : std::string();
    const Vec2 size = *r ? Vec2{(*r)->width, (*r)->height} : Vec2{0, 0};
    if (path.empty()) return;
    open_trace_dialog(state, path, find_board_image_box(design, path), size);
    return;
  }
  if (kind == DialogPurpose::ImportSvg) {
    if (!*r) {
      status = prefixed(K::could_not_read_svg);
      return;
    }
    // The file's text is turned into shapes here rather than in the job, because placing them
    // needs the design and its history.
    auto placed = place_imported_svg(c.history, design, (*r)->text);
    if (!placed) {
      switch (placed.error().error) {
        case SvgImportError::ScaleFailed: status = prefixed_fmt(K::svg_scale_failed, {placed.error().detail}); break;
        case SvgImportError::NoShapes:
          status = prefixed(K::svg_had_no_importable_shapes) + left_out_note(placed.error().left_out);
          break;
        case SvgImportError::NoArtboard: status = prefixed(K::select_an_artboard_first); break;
      }
      return;
    }
    mark_changed(state);
    // When the shapes were scaled, the note gives the target box, the SVG's own size and both
    // scale factors; otherwise it says they kept their natural size.
    std::string note = placed->scaled
                           ? tr_fmt(current_lang(), K::scaled_to_image,
                                    {whole(placed->box.w), whole(placed->box.h), whole(placed->svg_w),
                                     whole(placed->svg_h), three(placed->scale_x), three(placed->scale_y)})
                           : std::string(tr(K::natural_size_select_an_image));
    note += left_out_note(placed->left_out);
    // Without a board picture the import takes the artboard's shapes' place: say so, and how to
    // get them back.
    if (placed->replaced == 1)
      note += " · " + std::string(tr(K::n1_earlier_shape_of_the));
    else if (placed->replaced > 1)
      note += " · " + tr_fmt(current_lang(), K::earlier_shapes_of_the_artboard, {std::to_string(placed->replaced)});
    // One shape is said in the singular.
    if (placed->count == 1) {
      status = prefixed_fmt(K::imported_1_shape, {note});
      push_recent_capped(state.canvas, tr_fmt(current_lang(), K::imported_svg_1_shape, {note}));
    } else {
      status = prefixed_fmt(K::imported_shapes, {std::to_string(placed->count), note});
      push_recent_capped(state.canvas, tr_fmt(current_lang(), K::imported_svg_shapes, {std::to_string(placed->count), note}));
    }
    return;
  }
  if (!*r) {
    // The decoder's reason after the module's own words.
    status = prefixed(K::could_not_read_image_size) + " — " + r->error();
    return;
  }
  auto id = place_imported_image(c.history, design, (*r)->path, (*r)->width, (*r)->height);
  if (!id) {
    status = prefixed(K::select_an_artboard_first);
    return;
  }
  mark_changed(state);
  // Textures are optional: without them the picture is still placed and reported.
  if (sv.textures) sv.textures->lookup_file((*r)->path);
  status = prefixed_fmt(K::imported_image_px_natural_size, {whole((*r)->width), whole((*r)->height)});
  push_recent_capped(state.canvas, tr_fmt(current_lang(), K::imported_image, {whole((*r)->width), whole((*r)->height)}));
}

// Reports finished exports and the progress of a running ICNS export. There is a single status
// line, so when several exports end in the same poll the last one handled is the one shown.
void poll_exports(InkSlatePanelState& state, std::string& status) {
  InkCommandsState& c = state.commands;
  if (c.icns) {
    // take comes first, so a run that has just ended is reported as done or failed and its slot
    // freed, instead of showing progress once more.
    if (auto r = c.icns->job.take()) {
      status = *r ? prefixed_fmt(K::exported_16_1024, {c.icns->path.string()})
                  : prefixed_fmt(K::icns_export_failed, {r->error()});
      c.icns.reset();
    } else if (c.icns->job.running()) {
      auto p = c.icns->job.progress();
      status = prefixed_fmt(K::exporting_356, {std::to_string(p.done), std::to_string(kIcnsDistinctSizes)});
    }
  }
  for (auto& run : c.exports) {
    auto r = run.job.take();
    if (!r) continue;
    // Saved first because the next line overwrites it, and the choice of message below still
    // depends on it.
    const DialogPurpose kind = run.kind;
    run.kind = DialogPurpose::None;  // reported: dropped below
    if (!*r) status = prefixed(K::export_failed) + " — " + r->error();
    else if (kind == DialogPurpose::IconIco)
      status = prefixed_fmt(K::exported_16_256_sizes, {run.path.string(), std::to_string(kIcoSizes.size())});
    else status = prefixed_fmt(K::exported, {run.path.string()});
  }
  // Erased after the loop, since removing entries while iterating over the vector would invalidate
  // the loop's iterators.
  std::erase_if(c.exports, [](const ExportRun& r) { return r.kind == DialogPurpose::None; });
}

std::string trace_summary(const TracePlacement& p) {
  return tr_fmt(current_lang(), K::board_svg_paths,
                {whole(p.box.w), whole(p.box.h), whole(p.svg_w), whole(p.svg_h), three(p.scale_x), three(p.scale_y),
                 std::to_string(p.shapes.size())});
}

// Touches the status only when saving fails. Callers therefore set their own message first, and a
// save error replaces it.
void save_presets(const TracePresetStore& presets, std::string& status) {
  if (auto saved = save_trace_presets(presets); !saved) status = saved.error();
}

// Works in two stages: a finished job's result is parked in t.done with its time, and a later poll
// places it once the waiting time has passed. Failures leave their reason in t.message as well as
// in the status.
void poll_trace(InkSlatePanelState& state, InkServices& sv, std::string& status, std::chrono::steady_clock::time_point now) {
  TraceDialogState& t = state.commands.trace;
  if (auto r = t.job.take()) {
    t.job = {};
    if (!*r) {
      t.message = r->error();
      status = prefixed_fmt(K::trace_failed, {t.message});
      return;
    }
    t.done = std::move(**r);
    t.finished_at = now;
  }
  if (!t.done) return;
  if (t.finished_at && now - *t.finished_at < kTraceShowDone) {
    // Nothing else may trigger a frame in the meantime, so one is requested for the moment the
    // wait ends. A poll 100 ms after the finish asks for a repaint in 350 ms.
    request_repaint_after(kTraceShowDone - (now - *t.finished_at));
    return;
  }
  // The result is moved out and cleared before anything can fail. start_trace refuses to run while
  // t.done is set, so leaving it there would block a second attempt.
  TracePlacement placement = std::move(*t.done);
  t.done.reset();
  t.finished_at.reset();
  if (placement.shapes.empty()) {
    t.message = std::string(tr(K::no_paths_produced_try_different));
    status = prefixed_fmt(K::trace_failed, {t.message});
    return;
  }
  auto placed = place_shapes(state.commands.history, state.design.store, placement.shapes);
  if (!placed) {
    t.message = std::string(tr(K::select_an_artboard_first));
    status = prefixed_fmt(K::trace_failed, {t.message});
    return;
  }
  t.message.clear();
  mark_changed(state);
  if (sv.textures)
    for (const auto& s : placement.shapes)
      if (s.image_path) sv.textures->lookup_file(*s.image_path);
  push_recent_capped(state.canvas,
                     tr_fmt(current_lang(), K::traced_image_editable_path_s, {std::to_string(placement.shapes.size())}));
  // The preset is remembered only after the shapes have been placed. The status is set before the
  // save, so that a save error is what remains visible.
  t.presets.last_used = t.selected;
  status = prefixed_fmt(K::traced_preview_placed, {trace_summary(placement)});
  save_presets(t.presets, status);
}

}  // namespace

// ---- icon settings ----

IconRenderOptions icon_render_options(const IconPreviewState& icon) {
  IconRenderOptions o;
  // std::max(v, 1.0f) returns NaN when v is NaN, because the comparison is false, so NaN is tested
  // separately. A side of 0 or NaN becomes 1, while 64 stays 64.
  auto side = [](float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); };
  auto pad = [](float v) { return std::isnan(v) ? 0.0f : std::max(v, 0.0f); };
  o.offset = icon.pan;
  o.size = {side(icon.frame_size.x), side(icon.frame_size.y)};
  o.corner_radius = std::max(icon.corner_radius, 0.0f);
  // no_padding overrides the padding without erasing it, so the entered values return when it is
  // switched off.
  o.padding = icon.no_padding ? Vec2{0, 0} : Vec2{pad(icon.padding.x), pad(icon.padding.y)};
  // Keeps the scale above zero whatever value is stored.
  o.zoom = std::max(icon.zoom, 0.05f);
  o.background = icon.background;
  return o;
}

// Loads the frame, corner radius and padding belonging to a target and puts zoom and pan back to
// neutral. Custom resets only the view and keeps the current frame values, so the user can go on
// from the preset chosen before.
void apply_icon_target(IconPreviewState& icon, IconTarget target, const std::optional<Box>& selection) {
  icon.target = target;
  icon.zoom = 1;
  icon.pan = {0, 0};
  icon.refine_deadline.reset();
  auto set = [&](Vec2 frame, float corner, Vec2 pad) {
    icon.frame_size = frame;
    icon.corner_radius = corner;
    icon.padding = pad;
  };
  switch (target) {
    case IconTarget::Icns: set({1024, 1024}, 229, {96, 96}); break;
    case IconTarget::Favicon: set({256, 256}, 31, {20, 20}); break;
    case IconTarget::Png1024: set({1024, 1024}, 0, {64, 64}); break;
    case IconTarget::Native: {
      // Without a selection the native frame is 1 by 1, which keeps its sides non-zero.
      Vec2 size{1, 1};
      if (selection) size = {norm_side(selection->w), norm_side(selection->h)};
      set(size, 0, {0, 0});
      break;
    }
    case IconTarget::Custom: break;
  }
}

// ---- history ----

bool undo_command(InkSlatePanelState& state, std::string& status) {
  // With nothing to undo, the design, the save schedule and the status all stay as they were.
  // redo_command behaves the same way.
  if (!undo(state.commands.history, state.design.store)) return false;
  mark_changed(state);
  status = prefixed(K::undo);
  return true;
}

bool redo_command(InkSlatePanelState& state, std::string& status) {
  if (!redo(state.commands.history, state.design.store)) return false;
  mark_changed(state);
  status = prefixed(K::redo);
  return true;
}

void delete_command(InkSlatePanelState& state, std::string& status) {
  DeleteOutcome out = delete_selected(state.commands.history, state.design.store);
  // A change and a removed shape are counted separately: the design can change with no shape
  // removed, and then it is saved without a message.
  if (out.changed) mark_changed(state);
  if (out.removed > 0) status = prefixed_fmt(K::deleted_shape_s, {std::to_string(out.removed)});
}

// ---- export ----

bool icns_export_running(const InkSlatePanelState& state) {
  return state.commands.icns && state.commands.icns->job.running();
}

// Checks the selection, takes a snapshot of what is to be drawn and opens the save dialog for the
// chosen target. Nothing is written until poll_commands receives the picked path and passes it to
// start_write.
void export_icons(InkSlatePanelState& state, InkServices& sv, bool icon_svg, std::string& status) {
  InkCommandsState& c = state.commands;
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) {
    status = std::string(tr(K::no_artboard_selected));
    return;
  }
  std::vector<ShapeItem> shapes = selected_visible_shapes(*ab);
  if (shapes.empty()) {
    status = std::string(tr(K::select_shape_s_to_preview));
    return;
  }
  auto bounds = compute_selection_bounds(*ab, true);
  if (!bounds) return;
  IconRenderOptions options = icon_render_options(c.icon);
  // Holds copies of the shapes, bounds and options, so edits made while the dialog is open do not
  // alter the export. start_write fills in the path later.
  c.pending = IconExportInput{std::move(shapes), *bounds, options, {}, current_lang()};
  const Vec2 frame = options.size;
  const platform::FileFilter svg{"SVG", {"svg"}};
  // Handled ahead of the target switch, so every target can also be saved as SVG, using its frame
  // size.
  if (icon_svg) {
    open_dialog(state, sv, DialogPurpose::IconSvg, save_request({}, icon_file_name(frame, false, "svg"), {svg}));
    return;
  }
  switch (c.icon.target) {
    case IconTarget::Icns:
      // There is one ICNS slot, so a second export is turned down before the user is asked for a
      // name.
      if (icns_export_running(state)) {
        status = prefixed(K::exporting_954);
        return;
      }
      open_dialog(state, sv, DialogPurpose::IconIcns,
                  save_request(std::string(tr(K::export_appicon_icns)), "AppIcon.icns",
                               {{std::string(tr(K::apple_icon)), {"icns"}}}));
      return;
    case IconTarget::Favicon:
      open_dialog(state, sv, DialogPurpose::IconIco,
                  save_request(std::string(tr(K::export_favicon_ico)), "favicon.ico",
                               {{std::string(tr(K::windows_icon)), {"ico"}}}));
      return;
    default:
      // A frame too large for a PNG is refused before the user names a file (the SVG button
      // still writes it).
      if (auto refusal = png_frame_refusal(frame, current_lang())) {
        // Releases the shape copies, as no dialog will follow to use them.
        c.pending = {};
        status = prefixed(K::export_failed) + " — " + *refusal;
        return;
      }
      open_dialog(state, sv, DialogPurpose::IconPngOrSvg,
                  save_request({}, icon_file_name(frame, c.icon.target == IconTarget::Native, "png"),
                               {{"PNG", {"png"}}, svg}));
      return;
  }
}

// Exports the visible selected shapes as one SVG. The text is built before the dialog opens, so
// the file holds the design as it was when the command was given.
void export_svg_file(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) {
    status = prefixed(K::no_artboard_to_export);
    return;
  }
  std::vector<ShapeItem> shapes = selected_visible_shapes(*ab);
  if (shapes.empty()) {
    status = prefixed(K::select_shape_s_to_export);
    return;
  }
  // Framed by all the shapes draw (outlines, mitres, arrow heads, text), not by their boxes.
  auto bounds = compute_drawn_bounds(shapes);
  if (!bounds) {
    status = prefixed(K::selection_has_no_bounds_1088);
    return;
  }
  state.commands.pending_text = build_artboard_svg(shapes, *bounds);
  // One shape lends its own name, several take the artboard's. A single shape "Logo" suggests
  // "Logo.svg"; two shapes on the artboard "Home" suggest "Home.svg".
  std::string name = (shapes.size() == 1 ? shapes[0].name : ab->name);
  if (name.empty()) name = "artboard";
  open_dialog(state, sv, DialogPurpose::ExportSvg, save_request({}, name + ".svg", {{"SVG", {"svg"}}}));
}

// ---- import ----

void import_image_file(InkSlatePanelState& state, InkServices& sv) {
  // If a dialog is already open, open_dialog declines and this command has no effect.
  open_dialog(state, sv, DialogPurpose::ImportImage, open_request({{std::string(tr(K::image_files)), picture_extensions()}}));
}

void import_svg_file(InkSlatePanelState& state, InkServices& sv) {
  open_dialog(state, sv, DialogPurpose::ImportSvg, open_request({{"SVG", {"svg"}}}));
}

// ---- copies ----

namespace {
// Draws the shapes, encodes them as PNG and puts them on the clipboard in a job. The success
// message is composed beforehand and kept in c.copy_done, because the job returns only a status;
// poll_commands shows it once the job succeeds.
void start_copy(InkSlatePanelState& state, InkServices& sv, std::vector<ShapeItem> shapes, Box bounds,
                IconRenderOptions options, std::string done) {
  InkCommandsState& c = state.commands;
  c.copy_done = std::move(done);
  auto images = c.images;
  // The closure owns the shapes and the language, so neither a design edit nor a language switch
  // affects a copy under way.
  c.copy_job = sv.runner.start("InkSlate copy image", [shapes = std::move(shapes), bounds, options, images,
                                                       lang = current_lang()](jobs::JobContext& ctx) -> Status {
    RgbaImage img = rasterize_shapes(shapes, bounds, options, true, images.get());
    auto png = encode_png(img, lang);
    if (!png) return fail(png.error());
    return platform::write_clipboard_png(*png, ctx.cancel_flag());
  });
}
}  // namespace

void copy_selection_image(InkSlatePanelState& state, InkServices& sv, std::string& status, Vec2 fitted, float zoom, float ppp) {
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  if (!ab) {
    status = prefixed(K::select_an_artboard_first);
    return;
  }
  std::vector<ShapeItem> shapes = selected_visible_shapes(*ab);
  if (shapes.empty()) {
    status = prefixed(K::select_a_shape_to_copy);
    return;
  }
  auto bounds = compute_selection_bounds(*ab, false);
  if (!bounds) {
    status = prefixed(K::selection_has_no_bounds_1088);
    return;
  }
  // The plan decides both the pixel size and the part of the board that is drawn; its source box,
  // not the selection bounds, goes to the copy job.
  CopyPlan plan = plan_copy_image(shapes, *bounds, *ab, fitted, zoom, ppp);
  IconRenderOptions o;
  o.size = {float(plan.width), float(plan.height)};
  // Composed before the shapes are moved away below, since their number is part of the message.
  std::string done = prefixed_fmt(K::copied_shape_s_as_px, {std::to_string(shapes.size()), std::to_string(plan.width),
                                                            std::to_string(plan.height)});
  start_copy(state, sv, std::move(shapes), plan.source, o, std::move(done));
}

void copy_preview_image(InkSlatePanelState& state, InkServices& sv, std::string& status, const std::vector<ShapeItem>& shapes,
                        const Box& bounds, const IconRenderOptions& options) {
  (void)status;
  const IconRenderOptions o = options;
  // The size in the message is rounded and held between 1 and 4096: a width of 5000.4 is reported
  // as 4096, one of 0.3 as 1.
  std::string done = prefixed_fmt(K::copied_preview_as_px_png, {whole(std::clamp(std::round(o.size.x), 1.0f, 4096.0f)),
                                                                whole(std::clamp(std::round(o.size.y), 1.0f, 4096.0f))});
  start_copy(state, sv, shapes, bounds, o, std::move(done));
}

// Starts a job that looks for a picture to paste and stores it as a file. A folder set in the
// services wins over the one under the data directory; with neither available, nothing is started.
void paste_clipboard_image(InkSlatePanelState& state, InkServices& sv, std::string clipboard_text) {
  std::filesystem::path folder = sv.pasted_folder;
  if (folder.empty()) {
    auto data = platform::data_dir();
    if (!data) return;
    folder = *data / "ink_slate_pasted";
  }
  state.commands.paste_job = sv.runner.start(
      "InkSlate paste", [text = std::move(clipboard_text), folder](jobs::JobContext& ctx) {
        return paste_clipboard_picture(ctx.cancel_flag(), text, folder);
      });
}

// ---- trace ----

void apply_trace_preset(TraceDialogState& t, const std::string& name) {
  // An unknown name leaves both the settings and the selected preset unchanged.
  if (auto p = find_trace_preset(t.presets, name)) {
    t.settings = p->settings;
    t.selected = p->name;
  }
}

// Picks the picture to trace: the selected image shape, otherwise the last image in the artboard's
// list, otherwise the artboard's own picture. With shapes image A, rectangle, image B and the
// rectangle selected, image B is used. If none of these yields a path, the user is asked for a
// file.
void begin_trace(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  const ArtboardItem* ab = find_current_artboard(state.design.store);
  std::optional<std::string> path;
  std::optional<Box> box;
  if (ab) {
    const ShapeItem* source = nullptr;
    if (ab->selected_shape)
      for (const auto& s : ab->shapes)
        if (s.id == *ab->selected_shape && s.kind == ShapeKind::Image) source = &s;
    if (!source)
      for (auto it = ab->shapes.rbegin(); it != ab->shapes.rend() && !source; ++it)
        if (it->kind == ShapeKind::Image) source = &*it;
    if (source) {
      path = source->image_path;
      // The box comes from where the shape sits on the board, not from the picture's pixel size;
      // an artboard picture counts as covering the whole artboard.
      box = Box{source->x, source->y, source->w, source->h};
    } else if (ab->image_path) {
      path = ab->image_path;
      box = Box{0, 0, ab->width, ab->height};
    }
  }
  if (path && !path->empty()) {
    // The picture's size comes from its header, read by the same job as a picked file.
    state.commands.trace.box = box;
    start_read(state, sv, DialogPurpose::TraceImage, *path);
    return;
  }
  if (!open_dialog(state, sv, DialogPurpose::TraceImage, open_request({{std::string(tr(K::image_files)), picture_extensions()}})))
    status = prefixed(K::no_image_to_trace);
}

// Starts tracing with the dialog's current settings. The result is picked up by poll_trace.
void start_trace(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  TraceDialogState& t = state.commands.trace;
  // Refuses a new run while one is working or while a finished one is still waiting to be placed.
  if (t.job.valid() || t.done) return;
  // Looked up again because the picture may have been moved, resized or deleted since the dialog
  // opened.
  t.box = find_board_image_box(state.design.store, t.path);
  if (!t.box) {
    t.message = std::string(tr(K::no_on_board_image_size));
    return;
  }
  t.message.clear();
  t.presets.last_used = t.selected;
  status = prefixed(K::tracing);
  save_presets(t.presets, status);
  t.job = start_trace_job(sv.runner, t.path, t.box, t.settings);
}

// ---- polling ----

void poll_commands(InkSlatePanelState& state, InkServices& sv, std::string& status, std::chrono::steady_clock::time_point now) {
  // The dialog is handled first, so a file picked in it has its job started before the polls below
  // run. All steps share one status text, and a later step's message replaces an earlier one.
  InkCommandsState& c = state.commands;
  if (c.dialog) {
    if (auto r = c.dialog->poll()) {
      // The purpose is copied and the slot cleared before the answer is acted on, so another
      // dialog can be opened afterwards whatever the outcome.
      const DialogPurpose purpose = c.purpose;
      c.dialog.reset();
      c.purpose = DialogPurpose::None;
      // Cancelling leaves the status alone, except for a trace, which then has no picture to work
      // on and says so.
      if (*r && !(*r)->cancelled()) chosen(state, sv, purpose, (*r)->paths.front(), status);
      else if (purpose == DialogPurpose::TraceImage && *r) status = prefixed(K::no_image_to_trace);
      else if (!*r) status = r->error();
    }
  }
  poll_imports(state, sv, status);
  poll_exports(state, status);
  if (auto r = c.copy_job.take()) {
    status = *r ? c.copy_done : prefixed(K::could_not_copy_image);
    c.copy_job = {};
  }
  // The result has three layers: whether the job has ended, whether it failed, and whether the
  // clipboard held a picture at all. That is why the picture itself is reached with three
  // dereferences.
  if (auto r = c.paste_job.take()) {
    c.paste_job = {};
    if (!*r) {
      status = r->error();
    } else if (!**r) {
      // A paste that went into a text field is that field's.
      if (!ImGui::GetIO().WantTextInput) status = prefixed(K::clipboard_has_no_image);
    } else {
      const PastedPicture& p = ***r;
      if (auto id = place_pasted_image(c.history, state.design.store, p.path, float(p.width), float(p.height),
                                       state.paste_anchor)) {
        mark_changed(state);
        if (sv.textures) sv.textures->lookup_file(p.path);
        // The size the picture was placed at (fitted to the artboard).
        const ArtboardItem* ab = find_current_artboard(state.design.store);
        // Takes the last shape of the artboard as the one just placed. A 2000 by 1000 picture
        // placed at 800 by 400 is reported as 800 and 400; if no shape is found, the picture's own
        // size is used.
        const ShapeItem* placed = ab && !ab->shapes.empty() ? &ab->shapes.back() : nullptr;
        const auto w = placed ? std::lround(placed->w) : long(p.width), h = placed ? std::lround(placed->h) : long(p.height);
        status = prefixed_fmt(K::pasted_image_px, {std::to_string(w), std::to_string(h)});
        push_recent_capped(state.canvas, std::string(tr(K::pasted_clipboard_image)));
      } else {
        // Nothing shows the picture: the file written for it goes again.
        std::error_code ec;
        // The error code overload does not throw on a failed delete; the result is ignored, since
        // the message below applies either way.
        std::filesystem::remove(p.path, ec);
        status = prefixed(K::select_an_artboard_first);
      }
    }
  }
  // Runs last, so a trace message takes precedence over the others from the same poll.
  poll_trace(state, sv, status, now);
}

}  // namespace wd::panels::ink
