#pragma once
// The FrameReel panel's library state between frames: the stored library with its unsaved flag,
// the view state built from the stored interface state (paths checked against the disk) and put
// back into it, and the clip and composition footers' add and update steps.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/store.hpp"
#include "frame_reel/records.hpp"

namespace wd::frame_reel {

struct ReelLibraryState {
  ReelStore store;
  bool dirty = false;
};

// The stored library, older prefs carried over, not dirty (the upgraded form is written only with
// the next change).
ReelLibraryState load_library_state(store::LoadReport* report = nullptr);
// Saves when dirty; `dirty` is cleared only when the save succeeded, so a failed save is retried
// with the next put-back and its error shown by the caller.
std::optional<store::SaveResult> save_library_state(ReelLibraryState& state);

struct PendingDeletion {
  std::string path;
  bool is_folder = false;
};

struct ReelViewState {
  std::unordered_set<std::string> carousel;
  std::unordered_set<std::string> expanded;
  std::optional<std::string> tree_file;
  std::optional<PendingDeletion> pending_delete;
  bool show_audio = true, show_video = true, show_image = true, show_subtitle = true;
  bool types_open = false, sort_open = false, filter_open = false;
  bool sort_flag = false;
};

// The view of a stored interface state: carousel paths that are regular files, expanded folders
// that are folders, the tree file when it exists.
ReelViewState build_view_state(const ReelUiPersist& ui);
// The stored form of a view: lists sorted by bytes, vanished paths dropped; slicer and compositor
// taken from `persisted` unchanged.
ReelUiPersist ui_from_view(const ReelViewState& view, const ReelUiPersist& persisted);

// The panel's three records with their put-backs: `ui` writes only when the stored form changed.
class ReelLibrary {
 public:
  ReelLibrary();
  ReelLibraryState& library() { return library_; }
  ReelViewState& view() { return view_; }
  const ReelUiPersist& ui() const { return ui_.kept(); }
  std::optional<store::SaveResult> put_back_library() { return save_library_state(library_); }
  std::optional<store::SaveResult> put_back_view();
  std::optional<store::SaveResult> put_back_ui(const ReelUiPersist& ui) { return ui_.store(ui); }

 private:
  ReelLibraryState library_;
  ReelUiKeeper ui_;
  ReelViewState view_;
};

// "Add clip": a new clip of the file's range, appended and selected. "Update clip": the selected
// clip takes the range. Both mark the library dirty; update without a selected clip adds.
std::string add_clip(ReelLibraryState& state, std::string name, const MediaSpan& span);
void update_clip(ReelLibraryState& state, const MediaSpan& span);
std::string add_composition(ReelLibraryState& state, std::string name, std::vector<MediaSpan> spans);
void update_composition(ReelLibraryState& state, std::vector<MediaSpan> spans);

}  // namespace wd::frame_reel
