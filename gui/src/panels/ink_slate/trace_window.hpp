#pragma once
// The "Trace image" window: its host (the window around the body, the job's result, the
// requests of the controls) and its controls (presets with the save row, the advanced
// parameters, the busy row, the footer). The controls only raise requests; the host acts on them
// after the window was drawn.
#include <optional>
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// What the controls asked for in one frame.
struct TraceRequests {
  std::optional<std::string> apply;   // a preset row was clicked
  std::optional<std::string> remove;  // a saved preset's "Delete"
  bool save = false;
  bool trace = false;
  bool close = false;
};

// The window while the dialog is open: the job's result first, then the window, then the
// requests in the order apply, save, delete, close, trace.
void show_trace_dialog(InkSlatePanelState& state, InkServices& services, std::string& status);
// The window's body; fills `requests`.
void show_trace_window(InkSlatePanelState& state, TraceRequests& requests);

// The controls, each drawn into the current window.
void show_trace_presets(TraceDialogState& dialog, bool busy, TraceRequests& requests);
void show_trace_advanced(TraceDialogState& dialog, bool busy);
// The slider grid; true when a value changed.
bool show_trace_settings(ink_slate::TraceSettings& settings);
void show_trace_busy_row(float progress);
void show_trace_footer(bool busy, TraceRequests& requests);

// Acting on the requests (the host; public for tests).
void apply_trace_requests(InkSlatePanelState& state, InkServices& services, std::string& status,
                          const TraceRequests& requests);
// "Save": the current settings under the trimmed name typed in the field, which becomes the
// selected and last used preset; the field empties and the presets file is written. An empty or
// built-in name only sets the window's message.
void save_trace_preset(TraceDialogState& dialog, std::string& status);
// "Delete" of a saved preset: every saved preset of that name goes; the name is no longer
// selected or last used; the presets file is written.
void delete_trace_preset(TraceDialogState& dialog, const std::string& name, std::string& status);
// Closing: the window goes, and so does a running or finished job (its shapes never arrive).
void close_trace_dialog(TraceDialogState& dialog);
// The size line of the dialog: the on-board size of the image and its file's pixel size.
std::string trace_size_line(const TraceDialogState& dialog);

}  // namespace wd::panels::ink
