/*
 * Turns the stored FrameReel records into editable state and back. ReelLibrary loads the library
 * and the interface state when constructed, builds the view from the latter and hands out
 * references for editing. Changes to clips and compositions set the dirty flag, which lets
 * save_library_state skip idle calls; the view has no such flag and is converted to its stored
 * form on each put_back_view. The disk checks use the error_code overloads, so a path that cannot
 * be examined counts as absent instead of throwing.
 */
#include "frame_reel/library.hpp"

#include <algorithm>
#include <filesystem>

#include "frame_reel/scan.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

bool regular(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool directory(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The set's order is unspecified, so the sort is what gives equal selections equal stored lists;
// without it an unchanged view could look changed.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set, bool (*keep)(const std::string&)) {
  std::vector<std::string> out;
  for (const auto& p : set)
    if (keep(p)) out.push_back(p);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ReelLibraryState load_library_state(store::LoadReport* report) { return ReelLibraryState{load_reel_store(report), false}; }

std::optional<store::SaveResult> save_library_state(ReelLibraryState& state) {
  if (!state.dirty) return std::nullopt;
  auto r = save_reel_store(state.store);
  if (r) state.dirty = false;
  return r;
}

ReelViewState build_view_state(const ReelUiPersist& ui) {
  ReelViewState v;
  for (const auto& p : ui.carousel_selected)
    if (regular(p)) v.carousel.insert(p);
  for (const auto& p : ui.tree_expanded)
    if (directory(p)) v.expanded.insert(p);
  if (ui.tree_file && exists(*ui.tree_file)) v.tree_file = ui.tree_file;
  return v;
}

// Starts from a copy of the persisted record so that fields a view does not carry survive.
// pending_delete, the show flags and the open menus are not carried over.
ReelUiPersist ui_from_view(const ReelViewState& view, const ReelUiPersist& persisted) {
  ReelUiPersist ui = persisted;
  ui.carousel_selected = sorted(view.carousel, regular);
  ui.tree_file = view.tree_file && exists(*view.tree_file) ? view.tree_file : std::nullopt;
  ui.tree_expanded = sorted(view.expanded, directory);
  return ui;
}

// The view is built from ui_, so ui_ must stay declared before view_ in the class: members are
// initialised in declaration order, not in the order of this list.
ReelLibrary::ReelLibrary() : library_(load_library_state()), ui_(load_reel_ui()), view_(build_view_state(ui_.kept())) {}

std::optional<store::SaveResult> ReelLibrary::put_back_view() { return ui_.store(ui_from_view(view_, ui_.kept())); }

std::string add_clip(ReelLibraryState& state, std::string name, const MediaSpan& span) {
  ClipItem clip = new_clip_item(std::move(name));
  clip.path = span.path;
  clip.start_ms = span.start_ms;
  clip.end_ms = span.end_ms;
  // Copied rather than moved, since the id is read again for the selection and the return value.
  state.store.clips.push_back(clip);
  state.store.selected_clip = clip.id;
  state.dirty = true;
  return clip.id;
}

void update_clip(ReelLibraryState& state, const MediaSpan& span) {
  auto& clips = state.store.clips;
  auto it = std::find_if(clips.begin(), clips.end(),
                         [&](const ClipItem& c) { return state.store.selected_clip == c.id; });
  if (it == clips.end()) {
    add_clip(state, "Clip", span);
    return;
  }
  it->path = span.path;
  it->start_ms = span.start_ms;
  it->end_ms = span.end_ms;
  state.dirty = true;
}

std::string add_composition(ReelLibraryState& state, std::string name, std::vector<MediaSpan> spans) {
  CompositionItem comp = new_comp_item(std::move(name));
  comp.spans = std::move(spans);
  state.store.compositions.push_back(comp);
  state.store.selected_composition = comp.id;
  state.dirty = true;
  return comp.id;
}

void update_composition(ReelLibraryState& state, std::vector<MediaSpan> spans) {
  auto& comps = state.store.compositions;
  auto it = std::find_if(comps.begin(), comps.end(),
                         [&](const CompositionItem& c) { return state.store.selected_composition == c.id; });
  if (it == comps.end()) {
    add_composition(state, "Composition", std::move(spans));
    return;
  }
  it->spans = std::move(spans);
  state.dirty = true;
}

}  // namespace wd::frame_reel
