#pragma once
// FrameReel's composition editor, the "Video edit" tab: the media picked on the carousel as lanes
// of one timeline with blocks, markers and captions, a preview picture of the playhead, the
// transport with the audio lanes' sound, the caption, layout, zoom and rename windows, and the
// export of the edit to MP4 as the module's job.
//
// The editor's state lives in the GUI context's memory for the run (the stored part also in
// "frame_reel_video_edit.json", written only when it changed). Logic that does not draw is in
// core (frame_reel/editor_*.hpp).
#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "frame_reel/edit_state.hpp"
#include "frame_reel/editor_model.hpp"
#include "frame_reel/editor_preview.hpp"
#include "frame_reel/editor_transport.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}
namespace wd::textures {
class TextureCache;
}

namespace wd::frame_reel_gui {

struct ReelState;
namespace fr = wd::frame_reel;

// Whether a video file has a sound stream: ffprobe (then ffmpeg's banner) on a job of the runner,
// the answer, yes or no, remembered for the run. None while the probe runs.
class AudioStreamProbe {
 public:
  std::optional<bool> has_audio(jobs::JobRunner& runner, const std::string& path);

 private:
  std::map<std::string, bool> known_;
  std::map<std::string, jobs::Job<bool>> pending_;
};

// The frame rate of each video shown, found by a job the first time it is asked for.
class FrameRateProbe {
 public:
  // None while the job runs and for a file without video.
  std::optional<double> frame_rate(jobs::JobRunner& runner, const std::string& path);

 private:
  std::map<std::string, std::optional<double>> known_;
  std::map<std::string, jobs::Job<std::optional<double>>> pending_;
};

// The still of the preview: a grabbed PNG, or the last live frame frozen by a pause.
struct EditorStill {
  std::string path;
  std::uint64_t key_ms = 0;
  std::optional<std::string> png;  // none: the frozen live frame
};

struct EditorPanel {
  fr::EditorState state;
  bool loaded = false;
  bool selection_restored = false;
  fr::EditStateSaver saver;
  std::unique_ptr<fr::TransportPlayer> player;  // the module's playback slot unless a test set one
  AudioStreamProbe audio;
  FrameRateProbe frame_rates;
  std::string shown_video;  // the video file the preview showed last, "" when none

  std::unique_ptr<fr::LiveDecoder> live;
  std::string live_texture_key;  // the live frame's texture in the cache, "" when none
  int live_serial = 0;
  std::unique_ptr<fr::StillGrab> grab;
  std::optional<EditorStill> still;

  textures::TextureCache* textures = nullptr;  // the window's, set each frame

  std::unique_ptr<dialogs::Dialog> export_dialog;
  std::vector<fr::EditorSource> export_sources;
};

// The editor kept in the current GUI context's memory.
EditorPanel& editor_panel();

// The selected folder's media that pass the filter and are picked on the carousel, in list order.
std::vector<fr::EditorSource> editor_sources(ReelState& s);

void show_video_editor(ReelState& s, shell::ModulePanelArgs& args);

// Stops the clock and the sound, keeps the last live frame as the still and ends the decoder.
void pause_edit_playback(EditorPanel& ed);
// After the stored record was changed outside the editor (a folder taken out of the library):
// playback stops and the next frame reads the record again.
void reload_edit_state();

// The module's export of the edit: brings lanes and blocks in line with the sources and, when
// there are blocks, pauses and asks for the MP4 file. False when there is nothing to export.
bool start_edit_export(ReelState& s, dialogs::DialogService& dialogs);
// Every frame: a chosen file (".mp4" added when it has no extension) starts the render as the
// module's job, unless another job runs.
void poll_edit_export(ReelState& s);
// The export page's row for the edit.
void show_edit_export_row(ReelState& s, dialogs::DialogService& dialogs);

// ---- windows and drawing helpers (editor_windows.cpp) ----

// A stored straight-alpha colour as the toolkit draws it.
ImU32 cue_screen_colour(const fr::Rgba& c);
// The text drawn once in the outline colour at every whole offset within round(width) (0..8),
// then in the text colour.
void draw_cue_outline(ImDrawList* draw, ImFont* font, float size, ImVec2 pos, std::string_view text,
                      ImU32 text_colour, ImU32 outline_colour, float outline_px);
// The caption font family of a style, the proportional font when that family is not installed.
ImFont* cue_font(fr::CueFont font, float size);

void show_caption_window(fr::EditorState& st, std::vector<fr::CueUserPreset>& presets, bool& save, bool& cancel);
void show_caption_layout_window(fr::CuePlace& place, float& side_pad, bool& save);
void show_zoom_window(float& zoom_choice, bool& save, bool& close);
void show_rename_track_window(std::string& text, bool& save, bool& close);

}  // namespace wd::frame_reel_gui
