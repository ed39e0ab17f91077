#pragma once
// The waveform editor shared by the slicer and the composition strip: a transport row (in point,
// play or pause, reset range, out point) with the zoom buttons and the zoom dialog, a 140-point
// waveform whose span handles and playhead are dragged, wheel panning and Ctrl-wheel zooming,
// and a scroll bar while zoomed. All times are milliseconds into the file; arithmetic saturates.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string_view>

#include "frame_reel/peaks.hpp"

namespace wd::frame_reel_gui {

struct ReelState;
struct SlicerState;

inline constexpr float kWaveHeight = 140;
inline constexpr float kZoomPresets[] = {1, 2, 4, 8, 16, 32};

// The visible length at a zoom: ceil(total / zoom), within 1 and total.
std::uint64_t visible_span(std::uint64_t total, float zoom);
// The next preset above / below the zoom (a 0.05 margin), and the preset nearest to a value
// (the smaller on a tie).
float zoom_in_step(float zoom);
float zoom_out_step(float zoom);
float nearest_zoom_preset(float value);
// Sets the zoom and moves the view so the playhead (clamped into the old view) sits in the middle
// where the ends allow.
void rezoom(SlicerState& st, std::uint64_t total, float zoom);
// Zoom within 1..32 and the view start within the last view.
void clamp_view(SlicerState& st, std::uint64_t total);

// The zoom dialog's pending value and whether it is shown (one per window).
struct WaveZoomDialog {
  float value = 1.0f;
  bool open = false;
};
WaveZoomDialog& wave_zoom_dialog();

// The whole editor for one record: transport, waveform with its input, scroll bar while zoomed.
// `id` keeps the drag targets of the two views apart.
void show_wave_editor(ReelState& s, SlicerState& st, std::uint64_t total, const frame_reel::Peaks* peaks,
                      std::string_view id);
// A box of the waveform's size with a centred text.
void show_wave_placeholder(std::string_view text);
// Paints the waveform with the span shaded, the span lines and the playhead.
void paint_waveform(ImDrawList* draw, const ImRect& rect, const frame_reel::Peaks* peaks, std::uint64_t start_ms,
                    std::uint64_t end_ms, std::uint64_t playhead_ms, std::uint64_t total, std::uint64_t view_start_ms,
                    std::uint64_t span);
// Left and Right move the playhead 10 ms (Shift: 1000 ms) within the span when no text field has
// the keyboard and no Ctrl or Alt is held.
void wave_arrow_keys(SlicerState& st);

}  // namespace wd::frame_reel_gui
