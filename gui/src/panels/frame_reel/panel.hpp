#pragma once
// FrameReel's panel: the library folders, the folder tree, voice sources and the clip and
// composition lists in the rail; the carousel of the selected folder's media and the slicer in
// the primary pane; the export history in the secondary pane; the module's one background job
// polled every frame, and the deletion windows.
//
// The slot owns `ReelState`. Folder listings, counts and media lists come from the scan cache,
// which makes them on jobs: no frame walks the disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "frame_reel/durations.hpp"
#include "frame_reel/level_meter.hpp"
#include "frame_reel/library.hpp"
#include "frame_reel/records.hpp"
#include "frame_reel/reel_jobs.hpp"
#include "frame_reel/scan.hpp"
#include "lists/list_state.hpp"
#include "panels/frame_reel/composition_strip.hpp"
#include "panels/frame_reel/meter_view.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}
namespace wd::textures {
class TextureCache;
}
namespace wd::frame_reel {
class PosterQueue;
class WaveService;
}

namespace wd::frame_reel_gui {

namespace fr = wd::frame_reel;

struct ScriptsState;  // scripts_sections.hpp

// The slicer's file and its range; the range is kept within the file's known length.
struct SlicerState {
  std::string path;
  std::vector<std::string> thumb_order;   // the order of the slicer's cards
  std::optional<std::string> bound_clip;  // the library clip shown; none for a carousel file
  std::uint64_t duration_ms = 0;          // as last measured, 0 when unknown
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t playhead_ms = 0;
  std::uint64_t view_start_ms = 0;  // first millisecond of the zoomed view
  float zoom = 1.0f;                // 1 to 32
};

struct ReelState {
  explicit ReelState(jobs::JobRunner& runner);
  ~ReelState();

  jobs::JobRunner* runner = nullptr;
  std::unique_ptr<fr::ReelLibrary> library;  // read at the first frame
  fr::ReelJobFrame jobs;
  fr::LibraryScanCache scan;
  lists::NamedListState folders_list, clips_list, compositions_list;

  // The carousel selection (sorted) seen by the previous frame; none before the first.
  std::optional<std::vector<std::string>> carousel_snapshot;
  // A changed selection would discard clips and compositions: the user is asked first.
  bool discard_question = false;
  std::optional<std::string> slicer_after_answer;  // the file picked meanwhile, opened on yes
  // Voice sources and export history as last read (read again after a change or a job).
  std::optional<std::vector<std::string>> voices;
  std::optional<std::string> selected_voice;
  std::optional<fr::ExportHistoryStore> history;
  std::vector<std::uint64_t> history_sizes;  // of the files on disk, read with `history`
  panels::FolderReveal reveal;  // Show in folder of a history row
  std::optional<std::string> pending_voice_delete;

  std::unique_ptr<dialogs::Dialog> dialog;  // Add folder's browse, or Move to folder's target
  bool dialog_for_move = false;
  std::optional<std::string> add_folder_hint;
  SlicerState slicer;
  // The audio or video the Scripts tools work on: the slicer's file or the Compositor's active
  // clip, whichever view showed one last.
  std::string current_media;
  // The files a running "Move to folder…" job moves and where: its end puts the views on them there.
  std::optional<std::pair<std::vector<std::string>, std::string>> pending_move;
  // The open folder and its expanded subfolders are watched by a job: a file added, changed or
  // taken away there lists the folder again (the job's progress counts the changes seen).
  jobs::Job<bool> folder_watch;
  std::vector<std::filesystem::path> folder_watch_dirs;
  std::uint64_t folder_changes_seen = 0;
  bool slicer_loaded = false;  // taken from the stored interface state at the first slicer frame
  CompStripState comp;
  bool comp_loaded = false;
  std::unique_ptr<fr::DurationService> durations;  // made at the first use
  // Waveform peaks and video posters, made at the first use; the window's textures for this frame.
  std::unique_ptr<fr::WaveService> waves;
  std::unique_ptr<fr::PosterQueue> posters;
  textures::TextureCache* textures = nullptr;
  fr::MeterState meter;
  CueLaneState cue_lane;  // the subtitle lane under the meter

  bool clear_history_open = false;
  std::shared_ptr<ScriptsState> scripts;  // the Scripts page's tool sections, made on first use

  std::string status;
  bool status_changed = false;
  std::string problem_checked;  // the slicer file whose read problem went to the status line
};

// Reads the stored library on first use.
fr::ReelLibrary& reel_library(ReelState& s);
// The waveform service and the poster queue of the module, made on first use.
fr::WaveService& wave_service(ReelState& s);
fr::PosterQueue& poster_queue(ReelState& s);

// A folder entry for a directory path; none when the path is not an existing directory.
std::optional<fr::FolderItem> folder_item_from_path(const std::string& path);
// Adds every dropped directory not listed yet, in drop order; when only files were dropped the
// status says so. True when a folder was added.
bool add_dropped_folders(ReelState& s, const std::vector<std::string>& paths);
// Drops the carousel selection under every folder of `before` that is no longer listed.
void purge_removed_folders(ReelState& s, const std::vector<std::string>& before);

// The module's job: progress and outcome into the status line, history and refresh counter.
void poll_reel_job(ReelState& s);
// Clips and compositions belong to the carousel selection they were made under. When the
// selection changed since the previous frame, empty lists follow at once; lists with items are
// kept until the user answers "Discard {} clips and {} compositions?".
void snapshot_check(ReelState& s);
// The answer: discard empties both lists and takes the new selection; keep puts the selection
// back as it was.
void answer_discard_question(ReelState& s, bool discard);
// Removes the pending file or folder from disk and everything of the view under it.
void confirm_pending_deletion(ReelState& s);

// Carousel: the shown media list of the selected folder (none while the first listing is made),
// and a click on a card.
std::optional<std::vector<std::string>> carousel_files(ReelState& s);
void toggle_carousel(ReelState& s, const std::string& path, bool additive);

// Slicer: opens a file, sets the in and out points at the playhead (in before out kept).
void slicer_open(ReelState& s, const std::string& path);
void slicer_set_in(ReelState& s, std::uint64_t at_ms);
void slicer_set_out(ReelState& s, std::uint64_t at_ms);
// The slicer file's length once known (probed on a job).
std::optional<std::uint64_t> slicer_duration(ReelState& s);
// Once the slicer file's probe ended: why it cannot be read, in the status line (once a file).
void report_read_problem(ReelState& s);
// Follows the playback into `playhead_ms`; a playback that could not sound is told in the status
// (naming a library that did not load), and the playhead stays where it was.
void follow_playback(ReelState& s, std::uint64_t& playhead_ms);
// "Add clip": the slicer's range as a new selected clip of the library.
std::optional<std::string> slicer_add_clip(ReelState& s);

// Export of the selected clip (a WAV beside its file) or, without one, of the selected
// composition, as the module's job; false when nothing is selected or a job runs.
bool start_selected_export(ReelState& s);
// The file a view shows becomes the current media when it is audio or video.
void set_current_media(ReelState& s, const std::string& path);
// Scripts page: the carousel selection (sorted) moved into a folder as the module's job, and the
// current media made the selected voice source.
bool start_move_selection(ReelState& s, const std::string& folder);
// Once the move job has ended: the current media, the slicer's file and the selection follow the
// files that moved (as a deletion clears them), so the Scripts tools work on the moved file.
void take_finished_move(ReelState& s);
// Starts, moves or reads the watch of the open folder (see ReelState::folder_watch).
void follow_folder_changes(ReelState& s);
void use_as_voice_source(ReelState& s);
// Empties the stored export history.
void clear_export_history(ReelState& s);

// "m:ss.t" of a position (hours shown from one hour on).
std::string media_time_label(std::uint64_t ms);

void show_frame_reel(ReelState& s, shell::ModulePanelArgs& args);
void flush_frame_reel(ReelState& s);

}  // namespace wd::frame_reel_gui
