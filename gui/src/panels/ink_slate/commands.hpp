#pragma once
// InkSlate's file and edit commands as the panel's buttons and keys call them: undo, redo and
// Delete; icon export (AppIcon.icns, favicon.ico, PNG, framed SVG), SVG export, image and SVG
// import, image copies, clipboard paste and tracing. File work runs in jobs of the shared runner;
// every command ends in one status line, and the panel polls the jobs and dialogs each frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "ink_slate/clipboard_pictures.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/icon_export.hpp"
#include "ink_slate/trace.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/textures.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// ---- icon settings ----

enum class IconTarget : std::uint8_t { Icns, Favicon, Png1024, Native, Custom };

struct IconPreviewState {
  IconTarget target = IconTarget::Icns;
  ink_slate::Vec2 frame_size{1024, 1024};
  float corner_radius = 229;
  ink_slate::Vec2 padding{96, 96};
  bool no_padding = false;
  float zoom = 1;
  ink_slate::Vec2 pan;
  ink_slate::Rgba background{0, 0, 0, 0};
  // The preview raster: its texture key and what it was made from. The quick raster of new
  // content is made by a job (the last picture stays until it is there).
  std::string texture_key;
  std::uint64_t content_key = 0;
  jobs::Job<ink_slate::RgbaImage> quick_job;
  std::uint64_t quick_job_content = 0;
  // The export background's colour window: open flag, last colour and its hex text.
  bool colour_window_open = false;
  ink_slate::Rgba picked_colour{128, 128, 128, 255};
  std::string picked_hex = "#808080";
  // The sharper raster for a zoomed view, made by a job 140 ms after the last change.
  std::optional<std::chrono::steady_clock::time_point> refine_deadline;
  std::uint64_t rendered_fingerprint = 0;  // of the raster in the texture
  float refine_zoom = 1;                   // the zoom the refine was last planned for
  jobs::Job<ink_slate::RgbaImage> refine_job;
  std::uint64_t refine_job_fingerprint = 0;
  std::uint64_t refine_job_content = 0;
};

// The framing every export, copy and the preview use (frame, padding unless switched off, corner,
// zoom at least 0.05, pan, background).
ink_slate::IconRenderOptions icon_render_options(const IconPreviewState& icon);
// A target's preset (frame, corner, padding); Native takes the selection's size; Custom keeps all.
void apply_icon_target(IconPreviewState& icon, IconTarget target, const std::optional<ink_slate::Box>& selection);

// ---- trace dialog ----

struct TraceDialogState {
  bool open = false;
  std::string path;
  std::optional<ink_slate::Box> box;
  ink_slate::Vec2 image_size;
  ink_slate::TracePresetStore presets;
  std::string selected = "Default";
  std::string preset_name;  // the name field of "Save as preset"
  ink_slate::TraceSettings settings;
  std::string message;
  jobs::Job<ink_slate::TracePlacement> job;
  std::optional<std::chrono::steady_clock::time_point> finished_at;
  std::optional<ink_slate::TracePlacement> done;  // waiting to be placed
};

// ---- command state ----

enum class DialogPurpose : std::uint8_t { None, IconSvg, IconIcns, IconIco, IconPngOrSvg, ExportSvg, ImportImage, ImportSvg, TraceImage };

struct ExportRun {
  jobs::Job<void> job;
  DialogPurpose kind = DialogPurpose::None;
  std::filesystem::path path;
};

struct ImportedFile {
  std::string path;
  std::string text;    // SVG text
  float width = 0;     // picture size
  float height = 0;
};

struct InkCommandsState {
  ink_slate::EditHistory history;
  IconPreviewState icon;
  DialogPurpose purpose = DialogPurpose::None;
  std::unique_ptr<dialogs::Dialog> dialog;
  ink_slate::IconExportInput pending;  // what the open export dialog will write
  std::string pending_text;            // the SVG text of an SVG export
  std::optional<ExportRun> icns;       // the one Apple icon export
  std::vector<ExportRun> exports;      // the other exports and writes
  jobs::Job<ImportedFile> import_job;
  DialogPurpose import_kind = DialogPurpose::None;
  jobs::Job<void> copy_job;
  std::string copy_done;  // the status once the copy job succeeded
  jobs::Job<std::optional<ink_slate::PastedPicture>> paste_job;
  TraceDialogState trace;
  // Pictures decoded for rasters, shared by the export jobs.
  std::shared_ptr<ink_slate::RasterImages> images = std::make_shared<ink_slate::RasterImages>();
};

// What the commands need from the window.
struct InkServices {
  jobs::JobRunner& runner;
  dialogs::DialogService* dialogs = nullptr;
  textures::TextureCache* textures = nullptr;
  // Where pasted pictures go; the data folder's "ink_slate_pasted" when empty.
  std::filesystem::path pasted_folder;
};

// ---- commands ----

bool undo_command(InkSlatePanelState& state, std::string& status);
bool redo_command(InkSlatePanelState& state, std::string& status);
void delete_command(InkSlatePanelState& state, std::string& status);

// The icon export of the chosen target (or the framed SVG when `icon_svg`): asks for the file,
// then writes it in a job. A second Apple icon export is refused while one runs.
void export_icons(InkSlatePanelState& state, InkServices& services, bool icon_svg, std::string& status);
void export_svg_file(InkSlatePanelState& state, InkServices& services, std::string& status);
void import_image_file(InkSlatePanelState& state, InkServices& services);
void import_svg_file(InkSlatePanelState& state, InkServices& services);
// The selection rendered and put on the clipboard as a PNG picture.
void copy_selection_image(InkSlatePanelState& state, InkServices& services, std::string& status,
                          ink_slate::Vec2 fitted_size, float canvas_zoom, float pixels_per_point);
// The preview's copy buttons.
void copy_preview_image(InkSlatePanelState& state, InkServices& services, std::string& status,
                        const std::vector<ink_slate::ShapeItem>& shapes, const ink_slate::Box& bounds,
                        const ink_slate::IconRenderOptions& options);
void paste_clipboard_image(InkSlatePanelState& state, InkServices& services, std::string clipboard_text);
// Opens the trace dialog for the board's image (or asks for a file), and starts the trace.
void begin_trace(InkSlatePanelState& state, InkServices& services, std::string& status);
void apply_trace_preset(TraceDialogState& dialog, const std::string& name);
void start_trace(InkSlatePanelState& state, InkServices& services, std::string& status);

// Takes the outcomes of open dialogs and finished jobs; asks for frames while something runs.
void poll_commands(InkSlatePanelState& state, InkServices& services, std::string& status,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Whether an Apple icon export still runs.
bool icns_export_running(const InkSlatePanelState& state);

}  // namespace wd::panels::ink
