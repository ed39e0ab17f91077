#pragma once
// How InkSlate's layers, pages and artboards show in the list widget: the name alone, no glyph.
#include <algorithm>

#include "ink_slate/model.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<ink_slate::LayerItem> : BasicItemTraits<ink_slate::LayerItem> {
  using L = ink_slate::LayerItem;
  static L create(std::string name) { return ink_slate::new_layer_item(std::move(name)); }
  static L duplicate(const L& s, std::string name) { return ink_slate::duplicate_layer_item(s, std::move(name)); }
  static RowLook look(const L& l) { return seconds_look(l, std::nullopt); }
};

template <>
struct ListItemTraits<ink_slate::PageItem> : BasicItemTraits<ink_slate::PageItem> {
  using P = ink_slate::PageItem;
  static P create(std::string name) { return ink_slate::new_page_item(std::move(name)); }
  static P duplicate(const P& s, std::string name) { return ink_slate::duplicate_page_item(s, std::move(name)); }
  static RowLook look(const P& p) { return seconds_look(p, std::nullopt); }
};

template <>
struct ListItemTraits<ink_slate::ArtboardItem> : BasicItemTraits<ink_slate::ArtboardItem> {
  using A = ink_slate::ArtboardItem;
  static A create(std::string name) { return ink_slate::new_artboard_item(std::move(name)); }
  static A duplicate(const A& s, std::string name) { return ink_slate::duplicate_artboard_item(s, std::move(name)); }
  static RowLook look(const A& a) { return seconds_look(a, std::nullopt); }
};

// The three lists of the InkSlate document, ready for the InkSlate panel: each binds its state
// (the layers to "layers", the pages to the selected layer, the artboards to the selected page),
// switches itself off with its placeholder while its parent is not selected, and returns true
// when the design changed and must be saved.
namespace ink_lists {

template <class T>
T* find_by_id(std::vector<T>& items, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == *id; });
  return it == items.end() ? nullptr : &*it;
}

template <class T>
bool show_switched_off(NamedListState& state, ListKind kind, std::optional<std::string> placeholder) {
  std::vector<T> none;
  std::optional<std::string> no_selection;
  return show_named_list(none, no_selection, state, false, placeholder, list_texts(kind));
}

}  // namespace ink_lists

inline bool show_ink_layers_list(ink_slate::DesignStore& store, NamedListState& state) {
  bind_named_list_state(state, std::string("layers"));
  return show_named_list(store.layers, store.selected_layer, state, true, std::nullopt,
                         list_texts(ListKind::InkLayers));
}

inline bool show_ink_pages_list(ink_slate::DesignStore& store, NamedListState& state) {
  ink_slate::LayerItem* layer = ink_lists::find_by_id(store.layers, store.selected_layer);
  bind_named_list_state(state, layer ? std::optional<std::string>(layer->id) : std::nullopt);
  if (!layer) return ink_lists::show_switched_off<ink_slate::PageItem>(state, ListKind::InkPages, "Select a layer");
  return show_named_list(layer->pages, layer->selected_page, state, true, std::nullopt,
                         list_texts(ListKind::InkPages));
}

inline bool show_ink_artboards_list(ink_slate::DesignStore& store, NamedListState& state) {
  ink_slate::LayerItem* layer = ink_lists::find_by_id(store.layers, store.selected_layer);
  ink_slate::PageItem* page = layer ? ink_lists::find_by_id(layer->pages, layer->selected_page) : nullptr;
  bind_named_list_state(state, page ? std::optional<std::string>(page->id) : std::nullopt);
  if (!page) {
    return ink_lists::show_switched_off<ink_slate::ArtboardItem>(state, ListKind::InkArtboards,
                                                                 layer ? "Select a page" : "Select a layer");
  }
  return show_named_list(page->artboards, page->selected_artboard, state, true, std::nullopt,
                         list_texts(ListKind::InkArtboards));
}

}  // namespace wd::lists
