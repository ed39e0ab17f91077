#pragma once
// How FrameReel's folders, compositions and clips show in the list widget.
#include "frame_reel/list_items.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<frame_reel::FolderItem> : BasicItemTraits<frame_reel::FolderItem> {
  using F = frame_reel::FolderItem;
  static F create(std::string name) { return frame_reel::new_reel_folder(std::move(name)); }
  static F duplicate(const F& s, std::string name) { return frame_reel::duplicate_reel_folder(s, std::move(name)); }
  static RowLook look(const F& f) { return seconds_look(f, glyph::kFolder); }
  static std::optional<std::string> hover(const F& f) {
    return f.path.empty() ? std::nullopt : std::optional<std::string>(f.path);
  }
};

template <>
struct ListItemTraits<frame_reel::CompositionItem> : BasicItemTraits<frame_reel::CompositionItem> {
  using C = frame_reel::CompositionItem;
  static C create(std::string name) { return frame_reel::make_comp_item_from_spans(std::move(name)); }
  static C duplicate(const C& s, std::string name) { return frame_reel::make_comp_list_item(s, std::move(name)); }
  static RowLook look(const C& c) { return seconds_look(c, glyph::kLayers); }
  static std::optional<std::string> hover(const C& c) { return frame_reel::composition_hover_text(c); }
};

template <>
struct ListItemTraits<frame_reel::ClipItem> : BasicItemTraits<frame_reel::ClipItem> {
  using C = frame_reel::ClipItem;
  static C create(std::string name) { return frame_reel::make_clip_item_from_span(std::move(name)); }
  static C duplicate(const C& s, std::string name) { return frame_reel::make_clip_list_item(s, std::move(name)); }
  static RowLook look(const C& c) { return seconds_look(c, glyph::kScissors); }
  static std::optional<std::string> hover(const C& c) { return frame_reel::clip_span_text(c); }
};

// The FrameReel lists, ready for the FrameReel panel; true when the library must be saved. The
// clips and compositions lists share one place and one state, bound to the list shown.
inline bool show_reel_folders_list(std::vector<frame_reel::FolderItem>& folders, std::optional<std::string>& selected,
                                   NamedListState& state) {
  bind_named_list_state(state, std::string("folders"));
  NamedListOptions options;
  options.external_new = true;  // "Add folder" picks a folder in the panel
  return show_named_list(folders, selected, state, true, std::nullopt, list_texts(ListKind::ReelFolders), options);
}

inline bool show_reel_clips_list(std::vector<frame_reel::ClipItem>& clips, std::optional<std::string>& selected,
                                 NamedListState& state) {
  bind_named_list_state(state, std::string("clips"));
  return show_named_list(clips, selected, state, true, std::nullopt, list_texts(ListKind::ReelClips));
}

inline bool show_reel_compositions_list(std::vector<frame_reel::CompositionItem>& compositions,
                                        std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, std::string("compositions"));
  return show_named_list(compositions, selected, state, true, std::nullopt, list_texts(ListKind::ReelCompositions));
}

}  // namespace wd::lists
