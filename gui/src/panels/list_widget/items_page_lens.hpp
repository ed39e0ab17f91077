#pragma once
// How PageLens's materials, sites, capture sessions and downloads show in the list widget. Their
// creation times are milliseconds, and a rename is trimmed and never empties the name.
#include "page_lens/list_items.hpp"
#include "lists/ids.hpp"
#include "i18n.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

template <class T>
struct ProxyItemTraits : BasicItemTraits<T> {
  static void rename(T& item, std::string name) { page_lens::rename_proxy_item(item, name); }
  static RowLook millis_look(const T& item, std::optional<char32_t> g) {
    RowLook l;
    l.glyph = g;
    l.created_ms = item.created;
    return l;
  }
};

template <>
struct ListItemTraits<page_lens::ProxyMaterial> : ProxyItemTraits<page_lens::ProxyMaterial> {
  using M = page_lens::ProxyMaterial;
  static M create(std::string name) { return page_lens::new_proxy_group<M>(std::move(name)); }
  static M duplicate(const M& s, std::string name) { return page_lens::duplicate_proxy_material(s, std::move(name)); }
  static RowLook look(const M& m) { return millis_look(m, glyph::kFolder); }
};

template <>
struct ListItemTraits<page_lens::ProxySite> : ProxyItemTraits<page_lens::ProxySite> {
  using S = page_lens::ProxySite;
  static S create(std::string name) { return page_lens::new_proxy_group<S>(std::move(name)); }
  static S duplicate(const S& s, std::string name) { return page_lens::duplicate_proxy_site(s, std::move(name)); }
  static RowLook look(const S& s) { return millis_look(s, glyph::kGlobe); }
};

// A session is made from the address typed in the new-item window.
template <>
struct ListItemTraits<page_lens::ProxySession> : ProxyItemTraits<page_lens::ProxySession> {
  using S = page_lens::ProxySession;
  static S create(std::string address) { return page_lens::new_proxy_session(address); }
  static S duplicate(const S& s, std::string name) { return page_lens::duplicate_proxy_session(s, std::move(name)); }
  static RowLook look(const S& s) {
    RowLook l = millis_look(s, glyph::kLink);
    if (s.capturing) l.marker = RowMarker::Live;
    return l;
  }
  static std::optional<std::string> hover(const S& s) { return s.url; }
};

template <>
struct ListItemTraits<page_lens::DownloadItem> : ProxyItemTraits<page_lens::DownloadItem> {
  using D = page_lens::DownloadItem;
  static D create(std::string name) {
    D d;
    d.id = hex_id();
    d.name = std::move(name);
    d.created = unix_millis_now();
    return d;
  }
  static D duplicate(const D& s, std::string name) {
    D d = s;
    d.id = hex_id();
    d.name = std::move(name);
    d.created = unix_millis_now();
    return d;
  }
  static RowLook look(const D& d) {
    const bool media = d.kind == page_lens::DownloadKind::Media;
    RowLook l = millis_look(d, media ? page_lens::media_kind_of(d.name, d.url, d.mime) : page_lens::kGlyphSource);
    l.keep_end = media;
    return l;
  }
  static std::optional<std::string> hover(const D& d) {
    return d.url.empty() ? std::nullopt : std::optional<std::string>(d.url);
  }
};

// The three PageLens lists, ready for the PageLens panel; true when the store must be saved.
inline bool show_lens_materials_list(std::vector<page_lens::ProxyMaterial>& materials,
                                     std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, std::string("materials"));
  NamedListOptions options;
  options.insert_front = true;
  return show_named_list(materials, selected, state, true, std::nullopt, list_texts(ListKind::LensMaterials),
                         options);
}

// The sites of the selected material (none: off with "Select a material first.").
inline bool show_lens_sites_list(page_lens::ProxyMaterial* material, std::optional<std::string>& selected,
                                 NamedListState& state) {
  bind_named_list_state(state, material ? std::optional<std::string>(material->id) : std::nullopt);
  if (!material) {
    std::vector<page_lens::ProxySite> none;
    std::optional<std::string> no_selection;
    return show_named_list(none, no_selection, state, false, std::string(tr(TextKey::select_a_material_first)),
                           list_texts(ListKind::LensSites));
  }
  NamedListOptions options;
  options.insert_front = true;
  return show_named_list(material->sites, selected, state, true, std::nullopt, list_texts(ListKind::LensSites),
                         options);
}

// The capture sessions of the selected site; without a site an empty list (bound to "sessions").
// The panel starts new sessions itself from the typed address (`new_open`).
inline bool show_lens_sessions_list(page_lens::ProxySite* site, std::optional<std::string>& selected,
                                    NamedListState& state) {
  bind_named_list_state(state, std::string(site ? site->id : "sessions"));
  NamedListOptions options;
  options.external_new = true;
  options.insert_front = true;
  std::vector<page_lens::ProxySession> none;
  std::optional<std::string> no_selection;
  if (!site) return show_named_list(none, no_selection, state, true, std::nullopt, list_texts(ListKind::LensSessions), options);
  return show_named_list(site->sessions, selected, state, true, std::nullopt, list_texts(ListKind::LensSessions),
                         options);
}

}  // namespace wd::lists
