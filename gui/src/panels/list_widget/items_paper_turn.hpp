#pragma once
// How PaperTurn's folders show in the list widget.
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"
#include "paper_turn/list_items.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<paper_turn::FolderItem> : BasicItemTraits<paper_turn::FolderItem> {
  using F = paper_turn::FolderItem;
  static F create(std::string name) { return paper_turn::new_paper_folder(std::move(name)); }
  static F duplicate(const F& s, std::string name) { return paper_turn::duplicate_paper_folder(s, std::move(name)); }
  static RowLook look(const F& f) { return seconds_look(f, glyph::kFolder); }
  static std::optional<std::string> hover(const F& f) {
    return f.path.empty() ? std::nullopt : std::optional<std::string>(f.path);
  }
};

// The PaperTurn folders list, ready for the PaperTurn panel: "Add folder" only raises `new_open`
// (the panel picks the folder); true when the folders must be saved.
inline bool show_paper_folders_list(std::vector<paper_turn::FolderItem>& folders, std::optional<std::string>& selected,
                                    NamedListState& state) {
  bind_named_list_state(state, std::string("folders"));
  NamedListOptions options;
  options.external_new = true;
  return show_named_list(folders, selected, state, true, std::nullopt, list_texts(ListKind::PaperFolders), options);
}

}  // namespace wd::lists
