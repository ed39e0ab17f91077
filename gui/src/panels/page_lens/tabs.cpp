// The capture tabs of PageLens: the toolbar (Filter, Pick, Hide hook reports, Types, search), the
// traffic and storage tables and the console, elements and dynamic lists. Rows are pointers into
// the frame's shared lists; only the rows in view are laid out.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "api_bench/response.hpp"
#include "i18n.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/url_parts.hpp"
#include "palette.hpp"
#include "panels/page_lens/panel.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::page_lens_gui {

using K = TextKey;

namespace {

// The list clippers place rows by this height without measuring them, so whatever a row lays out
// has to fit in it.
constexpr float kRowH = 24.0f;
constexpr float kHeaderH = 26.0f;
constexpr ImU32 kHoverRow = palette::rgba(19, 23, 26, 140);
constexpr ImU32 kErrorRow = palette::rgba(80, 36, 34);
constexpr ImU32 kWarnRow = palette::rgba(72, 56, 28);

// Code points of the icon font.
constexpr char32_t kGlyphFile = 0xE0C0;
constexpr char32_t kGlyphXhr = 0xE24A;

// Traffic has no case of its own: its tree is `filter_root`, which the default returns. The result
// refers into the catalogue, so it lives as long as the catalogue does.
const lists::FilterGroup& filter_of(const pl::Catalog& c, LensTab tab) {
  switch (tab) {
    case LensTab::Storage: return c.filter_storage;
    case LensTab::Console: return c.filter_console;
    case LensTab::Elements: return c.filter_elements;
    case LensTab::Dynamic: return c.filter_dynamic;
    default: return c.filter_root;
  }
}

// Only 2xx, 4xx and 5xx get a colour of their own. A redirect such as 304, or a status of 0, stays
// muted.
ImU32 status_colour(std::uint16_t status) {
  if (status >= 200 && status <= 299) return palette::kAccent;
  if (status >= 400 && status <= 499) return palette::kWarning;
  if (status >= 500 && status <= 599) return palette::kError;
  return palette::kMutedText;
}

// Levels are matched exactly and in lower case; any other level gets the plain text colour.
ImU32 level_colour(std::string_view level) {
  if (level == "warn") return palette::kWarning;
  if (level == "info") return palette::kAccent;
  if (level == "error") return palette::kError;
  if (level == "debug") return palette::kMutedText;
  return palette::kText;
}

struct KindLook {
  const char* word;
  ImU32 colour;
};
KindLook kind_look(pl::StorageKind k) {
  switch (k) {
    case pl::StorageKind::Local: return {"localStorage", palette::kAccent};
    case pl::StorageKind::Session: return {"sessionStorage", palette::kWarning};
    default: return {"Cookie", palette::kMutedText};
  }
}


// Paints the text straight onto the draw list, then reserves its space with a Dummy. The Dummy is
// as wide as the text shown, not as the cell, so that a following SameLine continues right after
// the text, as the name column's note does.
void cell_label(std::string_view text, ImU32 colour) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::string shown = fit_text(text, 12.0f, w);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float y = p.y + (kRowH - 12.0f) * 0.5f - 2.0f;
  paint::text(ImGui::GetWindowDrawList(), ImVec2(p.x, y), colour, shown, 12.0f);
  ImGui::Dummy(ImVec2(paint::text_width(shown, 12.0f), kRowH - 2.0f));
}

// The text starts at the cell's right edge less its own width: in a cell 60 wide, a text 22 wide
// starts 38 in. The Dummy takes the whole width, so nothing can follow on the same line.
void right_aligned_cell_label(std::string_view text, ImU32 colour) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::string shown = fit_text(text, 12.0f, w);
  const float tw = paint::text_width(shown, 12.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  paint::text(ImGui::GetWindowDrawList(), ImVec2(p.x + w - tw, p.y + (kRowH - 12.0f) * 0.5f - 2.0f), colour, shown, 12.0f);
  ImGui::Dummy(ImVec2(w, kRowH - 2.0f));
}

// Height for a scrolling table or list: the room left in the window, but no more than the window's
// own height. It is at least 24, one row, and a height that is not finite gives 24 as well.
float table_height() {
  const float avail = ImGui::GetContentRegionAvail().y;
  const float visible = ImGui::GetWindowHeight();
  float h = std::min(avail, visible);
  if (!std::isfinite(h)) return 24.0f;
  return std::max(h, 24.0f);
}

void hint(TextKey key) {
  paint::wrapped_label(tr(key), 12.0f, palette::kMutedText, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
}

// ScrollY makes the table a scrolling region of its own, which is why the tables pass
// `table_height()` as their outer height; the clippers and the frozen header depend on it.
constexpr ImGuiTableFlags kTableFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY |
                                        ImGuiTableFlags_NoPadOuterX | ImGuiTableFlags_SizingFixedFit;

// A clickable row over the whole table width; true when clicked.
bool table_row_selectable(std::uint64_t id, bool selected) {
  // ImGui takes an int, so the 64-bit id goes in as two parts. Id 5 gives 5 and 0, while id
  // 2147483653 (2^31 + 5) gives 5 and 1, so the two rows stay apart. Using the record's id rather
  // than the row's position keeps a press on its row when new rows push it down.
  ImGui::PushID(static_cast<int>(id & 0x7fffffff));
  ImGui::PushID(static_cast<int>(id >> 31));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // No overlap mode: it takes a press only when the row, or nothing, was hovered the frame
  // before, so a click that came with the pointer's jump (a window at rest, a touch screen) went
  // to nothing. Nothing in a row takes input of its own.
  const bool clicked =
      ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, kRowH - 2.0f));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopID();
  ImGui::PopID();
  // Back to the start of the cell, so the first column's text is painted over the selectable
  // instead of below it.
  ImGui::SetCursorScreenPos(p);
  return clicked;
}

// Draws the rows last to first, so the latest entry of the list is on top. It takes the pointers
// of `visible_traffic` and changes nothing but the selection, which is kept as a row id and so
// survives a new list.
void traffic_table(LensState& s, const std::vector<const pl::TrafficRow*>& rows) {
  if (!ImGui::BeginTable("page_lens_traffic", 6, kTableFlags, ImVec2(0, table_height()))) return;
  // Keeps the header row in place while the rows scroll. ImGui wants this call before the first
  // row of the table.
  ImGui::TableSetupScrollFreeze(0, 1);
  // These column names only identify the columns to ImGui; the titles on show are the translated
  // ones that `lens_header_cell` draws.
  ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 52);
  ImGui::TableSetupColumn("method", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 56);
  ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("type", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("size", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 64);
  ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 64);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderH);
  static constexpr TextKey kTitles[] = {K::status, K::method, K::file_name, K::type, K::size_847, K::time};
  for (int c = 0; c < 6; ++c) {
    ImGui::TableSetColumnIndex(c);
    lens_header_cell(kTitles[c]);
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowH);
  while (clipper.Step()) {
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      // Counts from the end: with 3 rows, k = 0 reads index 2 and k = 2 reads index 0.
      const pl::TrafficRow& r = *rows[rows.size() - 1 - static_cast<std::size_t>(k)];
      const bool selected = s.ui.selected_traffic == r.id;
      ImGui::TableNextRow(0, kRowH);
      ImGui::TableSetColumnIndex(0);
      if (table_row_selectable(r.id, selected)) s.ui.selected_traffic = r.id;
      cell_label(std::to_string(r.status), status_colour(r.status));
      ImGui::TableSetColumnIndex(1);
      cell_label(r.method, palette::kMutedText);
      ImGui::TableSetColumnIndex(2);
      {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        paint::icon_centred(draw, ImVec2(p.x + 7, p.y + kRowH * 0.5f - 1.0f), selected ? palette::kText : palette::kMutedText,
                            exchange_icon(r), 13.0f);
        ImGui::Dummy(ImVec2(14, 1));
        ImGui::SameLine(0, 4);
        const auto note = exchange_body_note(r);
        const std::string name = pl::name_from_url(r.url);
        if (note) {
          // The note gets its room first and the name is cut to the rest. With 200 available and a
          // note 46 wide, `note_w` is 50 with the gap of 4, which leaves 150 for the name. The
          // name keeps at least 8 in a very narrow column.
          const float note_w = paint::text_width(*note, 12.0f) + 4;
          const float avail = ImGui::GetContentRegionAvail().x;
          const std::string shown = fit_text(name, 12.0f, std::max(avail - note_w, 8.0f));
          cell_label(shown, palette::kText);
          ImGui::SameLine(0, 4);
          cell_label(*note, palette::kWarning);
        } else {
          cell_label(name, palette::kText);
        }
      }
      ImGui::TableSetColumnIndex(3);
      cell_label(exchange_type_text(r), palette::kMutedText);
      ImGui::TableSetColumnIndex(4);
      right_aligned_cell_label(size_text(r.size), palette::kMutedText);
      ImGui::TableSetColumnIndex(5);
      right_aligned_cell_label(duration_text(r.time_ms), palette::kMutedText);
    }
  }
  ImGui::EndTable();
}

// Takes its vector by value because it sorts it; the shared list behind the pointers stays as it
// is.
void storage_table(LensState& s, std::vector<const pl::StorageItem*> rows) {
  // Groups by kind, then origin, then key. The sort is stable, so items equal in all three keep
  // their list order and do not swap places from frame to frame.
  std::stable_sort(rows.begin(), rows.end(), [](const pl::StorageItem* a, const pl::StorageItem* b) {
    if (a->kind != b->kind) return a->kind < b->kind;
    if (a->origin != b->origin) return a->origin < b->origin;
    return a->key < b->key;
  });
  if (!ImGui::BeginTable("page_lens_storage", 4, kTableFlags, ImVec2(0, table_height()))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("type", ImGuiTableColumnFlags_WidthFixed, 110);
  ImGui::TableSetupColumn("origin", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderH);
  static constexpr TextKey kTitles[] = {K::type, K::origin, K::key, K::value_221};
  for (int c = 0; c < 4; ++c) {
    ImGui::TableSetColumnIndex(c);
    lens_header_cell(kTitles[c]);
  }
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), kRowH);
  while (clipper.Step()) {
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      const pl::StorageItem& r = *rows[static_cast<std::size_t>(k)];
      ImGui::TableNextRow(0, kRowH);
      ImGui::TableSetColumnIndex(0);
      if (table_row_selectable(r.id, s.ui.selected_storage == r.id)) s.ui.selected_storage = r.id;
      const KindLook look = kind_look(r.kind);
      cell_label(look.word, look.colour);
      ImGui::TableSetColumnIndex(1);
      cell_label(r.origin, palette::kMutedText);
      ImGui::TableSetColumnIndex(2);
      cell_label(r.key, palette::kText);
      ImGui::TableSetColumnIndex(3);
      cell_label(r.value, palette::kMutedText);
    }
  }
  ImGui::EndTable();
}

// One painted row of the console, elements and dynamic lists.
struct ListRow {
  // What a click stores as the selection: the record's own id (the line's `seq` for the console),
  // not the row's position.
  std::uint64_t id;
  ImU32 fill;  // level colour (console) or 0
  float indent;
  std::string first;
  ImU32 first_colour;
  std::string rest;  // drawn right after `first`
  ImU32 rest_colour = palette::kMutedText;
};

// Shared by the console, elements and dynamic lists. `make(k)` builds the row for position k and
// is called only for the rows in view, so its strings are not made for the whole list. The caller
// decides the order by how it maps k. A click writes the row's id to `selected`.
template <class Make>
void painted_list(const char* id, std::size_t count, std::optional<std::uint64_t>& selected, const Make& make) {
  if (!ImGui::BeginChild(id, ImVec2(0, table_height()), false)) {
    // EndChild is due even when BeginChild returns false, unlike EndTable, which is called only
    // after a BeginTable that returned true.
    ImGui::EndChild();
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  ImGui::Dummy(ImVec2(1, 1));
  ImGuiListClipper clipper;
  // The row's 24 plus the item spacing of 2 pushed above. Both have to change together, or the
  // clipper would show the wrong rows for the scroll position.
  clipper.Begin(static_cast<int>(count), kRowH + 2.0f);
  while (clipper.Step()) {
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      const ListRow row = make(static_cast<std::size_t>(k));
      // At least 1, since ImGui asserts on an invisible button with no width.
      const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      ImGui::PushID(k);
      const bool clicked = ImGui::InvisibleButton("##r", ImVec2(w, kRowH));
      const bool hovered = ImGui::IsItemHovered();
      ImGui::PopID();
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (clicked) selected = row.id;
      const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const bool is_sel = selected == row.id;
      // The selection wins over the level colour, and the level colour over the hover: an error
      // row keeps its fill under the pointer. A fill of 0 means none is drawn. `selected` was
      // updated just above, so a clicked row is highlighted in the same frame.
      const ImU32 fill = is_sel ? palette::kSelectedRow : row.fill ? row.fill : hovered ? kHoverRow : 0;
      if (fill) draw->AddRectFilled(r.Min, r.Max, fill, 8.0f);
      if (is_sel) draw->AddRect(r.Min, r.Max, palette::kStroke, 8.0f, 0, 1.0f);
      const float x = r.Min.x + row.indent;
      // The 8 keeps the text off the right edge. `first` is fitted to this width and `rest` gets
      // what is left: with 300 available and `first` 40 wide, `rest` is fitted to 260.
      const float avail = std::max(r.GetWidth() - row.indent - 8.0f, 8.0f);
      const float y = r.Min.y + (kRowH - 12.0f) * 0.5f - 2.0f;
      const std::string& rest = row.rest;
      const std::string first = fit_text(row.first, 12.0f, avail);
      paint::text(draw, ImVec2(x, y), row.first_colour, first, 12.0f);
      const float used = paint::text_width(first, 12.0f);
      if (!rest.empty() && used < avail) {
        const std::string second = fit_text(rest, 12.0f, avail - used);
        paint::text(draw, ImVec2(x + used, y), row.rest_colour, second, 12.0f);
      }
    }
  }
  ImGui::Dummy(ImVec2(1, 1));
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

}  // namespace

// Text that fits comes back unchanged. Otherwise a binary search over byte offsets looks for a cut
// whose width, with the ellipsis, stays within `width`. When no character fits beside it, the
// result is the ellipsis alone, even if that is wider than `width`.
std::string fit_text(std::string_view text, float size, float width) {
  if (paint::text_width(text, size) <= width) return std::string(text);
  const float ell = paint::text_width("\xe2\x80\xa6", size);
  std::size_t lo = 0, hi = text.size();
  // `lo` is 0 or a cut already measured to fit, and cuts above `hi` are ruled out. The middle is
  // rounded up so that `lo` can advance when the two are next to each other.
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    while (mid > 0 && mid < text.size() && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
    // Stepping back to the start of a UTF-8 character can land on `lo` again. Going on from there
    // could set `lo` to itself for ever, so the search ends.
    if (mid <= lo) break;
    if (paint::text_width(text.substr(0, mid), size) + ell <= width) lo = mid;
    else hi = mid - 1;
  }
  while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
  return std::string(text.substr(0, lo)) + "\xe2\x80\xa6";
}

// Passes the text's begin and end, so the string needs no terminating zero.
void lens_header_cell(TextKey key) {
  ImGui::PushFont(paint::text_font(12.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
  ImGui::TextUnformatted(tr(key).data(), tr(key).data() + tr(key).size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A row in none of the three classes has no switch of its own: it shows only while all three are
// on, and switching any of them off hides it.
bool traffic_class_visible(const pl::TrafficRow& row, const TypeFlags& types) {
  switch (pl::classify_resource(row)) {
    case pl::ResourceClass::Media: return types.a;
    case pl::ResourceClass::Xhr: return types.b;
    case pl::ResourceClass::Document: return types.c;
    default: return types.all();
  }
}

// A row has to pass the type switches, the filter tree and the search, in that order, so the
// search text is built only for rows the first two let through.
bool traffic_row_visible(const pl::TrafficRow& row, const TypeFlags& types, const lists::FilterGroup& filter,
                         std::string_view search) {
  if (!traffic_class_visible(row, types)) return false;
  if (!pl::traffic_row_matches(filter, row)) return false;
  // Spaces around the search are ignored, and a search of nothing but spaces lets the row through.
  // "  404 " looks for "404".
  const auto b = search.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return true;
  const auto e = search.find_last_not_of(" \t\r\n\f\v");
  const std::string needle = pl::ascii_lower(search.substr(b, e - b + 1));
  const auto parts = pl::parse_url(row.url);
  // The fields are joined with spaces into one text, so a search can span neighbours: "get 200"
  // finds a GET answered with 200. A URL that does not parse only leaves the host empty; the row
  // can still be found by its other fields.
  std::string hay = pl::name_from_url(row.url) + " " + row.url + " " + (parts ? parts->host : std::string()) + " " +
                    row.method + " " + std::to_string(row.status) + " " + row.mime;
  return pl::ascii_lower(hay).find(needle) != std::string::npos;
}

// Here `a` stands for cookies, `b` for local storage and `c` for session storage, in contrast to
// the traffic switches, which use the same type.
bool storage_row_visible(const pl::StorageItem& item, const TypeFlags& kinds, const lists::FilterGroup& filter) {
  const bool on = item.kind == pl::StorageKind::Cookie ? kinds.a : item.kind == pl::StorageKind::Local ? kinds.b : kinds.c;
  return on && pl::storage_row_matches(filter, item);
}

// The filter tree applies in either case; the checks after it count only while hook reports are
// hidden. Then a line goes if it is flagged as a hook's, if its message holds one of the markers
// below, or if its address holds the first of them. A line the page itself wrote with such a text
// is hidden as well.
bool console_row_visible(const lists::FilterGroup& filter, bool hide_hook_console, const pl::ConsoleLine& line) {
  if (!pl::console_row_matches(filter, line)) return false;
  if (!hide_hook_console) return true;
  if (line.hook) return false;
  for (std::string_view m : {"__page_lens__", "hook post failed", "ResizeObserver loop"})
    if (line.msg.find(m) != std::string::npos) return false;
  return line.href.find("__page_lens__") == std::string::npos;
}

// Tries three sources in turn: the extension in the URL, the subtype of the MIME type, then the
// resource class. The result is empty when none of them tells.
std::string exchange_type_text(const pl::TrafficRow& row) {
  std::string_view url = row.url;
  // Cuts off the query and the fragment, so a dot in them does not count as an extension:
  // "/app?v=1.2" leaves "app", which has none. When neither mark is there, the smaller of the two
  // positions is npos and the URL stays whole.
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const auto slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (last.find('.') != std::string_view::npos) {
    const std::string ext = pl::url_extension(row.url);
    if (!ext.empty()) return ext;
  }
  std::string_view ct = row.mime;
  // Drops parameters such as the charset, then the blanks around the type. "application/xhtml+xml;
  // charset=utf-8" becomes "application/xhtml+xml", and its subtype is shown as "html".
  ct = ct.substr(0, ct.find(';'));
  const auto tb = ct.find_first_not_of(" \t");
  ct = tb == std::string_view::npos ? std::string_view() : ct.substr(tb, ct.find_last_not_of(" \t") - tb + 1);
  if (const auto s = ct.find('/'); s != std::string_view::npos) {
    std::string_view sub = ct.substr(s + 1);
    const auto sb = sub.find_first_not_of(" \t");
    sub = sb == std::string_view::npos ? std::string_view() : sub.substr(sb, sub.find_last_not_of(" \t") - sb + 1);
    // A type with nothing after the slash ends here with no text; the resource class is asked only
    // when the MIME type has no slash at all.
    if (sub.empty()) return {};
    if (sub == "xhtml+xml") return "html";
    if (sub == "javascript" || sub == "ecmascript" || sub == "x-javascript") return "js";
    return std::string(sub);
  }
  switch (pl::classify_resource(row)) {
    case pl::ResourceClass::Xhr: return "xhr";
    case pl::ResourceClass::Document: return "html";
    case pl::ResourceClass::Media: return "media";
    default: return {};
  }
}

// A truncated body is told first, for any kind of row. "Uncached" is only for source files with
// neither a raw nor a text body, where an empty body counts as none.
std::optional<std::string> exchange_body_note(const pl::TrafficRow& row) {
  if (row.truncated) return std::string(tr(K::truncated_248));
  const bool raw = row.raw_body && !row.raw_body->empty();
  const bool text = row.resp_body && !row.resp_body->empty();
  if (pl::is_source_file(row) && !raw && !text) return std::string(tr(K::uncached));
  return std::nullopt;
}

// The order matters where a row fits more than one test: media fetched by a script gets its media
// icon, not the XHR one.
char32_t exchange_icon(const pl::TrafficRow& row) {
  if (pl::is_media_resource(row.mime, row.url)) return pl::media_kind_of(pl::name_from_url(row.url), row.url, row.mime);
  if (pl::is_source_file(row)) return pl::kGlyphSource;
  if (pl::classify_resource(row) == pl::ResourceClass::Xhr) return kGlyphXhr;
  return kGlyphFile;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes. The ellipsis is one of the
// `n`: "abcdef" with n = 4 becomes "abc…", while "abcd" stays whole.
std::string truncate_for_display(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars <= n) return std::string(text);
  if (n == 0) return {};
  return pl::first_chars(text, n - 1) + "\xe2\x80\xa6";
}

// Rounds to whole milliseconds, so 12.6 reads "13 ms". Negative, infinite and NaN times read "0
// ms"; this is settled before llround, whose result is unspecified for values it cannot represent.
std::string duration_text(double ms) {
  const double v = std::isfinite(ms) ? std::max(ms, 0.0) : 0.0;
  return std::to_string(static_cast<long long>(std::llround(v))) + " ms";
}

std::string size_text(std::int64_t size) {
  // A negative size is shown as a dash. It must not reach the cast below, which would turn -1 into
  // the largest 64-bit number.
  if (size < 0) return "\xe2\x80\x94";
  return api_bench::format_bytes(static_cast<std::uint64_t>(size));
}

// Filters again only when an input differs from the one kept. The rows are compared by pointer,
// which is enough because a changed list comes as a new one. The reference returned, and the row
// pointers in it, hold until the next call that rebuilds.
const std::vector<const pl::TrafficRow*>& visible_traffic(LensState& s) {
  VisibleTraffic& v = s.visible_traffic;
  if (v.valid && v.rows == s.rows.traffic && v.types == s.ui.traffic_types && v.search == s.ui.traffic_search &&
      v.filter == s.store.filter_root)
    return v.visible;
  // Holding the list here keeps the rows behind `visible` alive after the frame has moved on to
  // another one. It also stops a new list from getting the old one's address, which would make the
  // pointer comparison miss the change.
  v.rows = s.rows.traffic;
  v.types = s.ui.traffic_types;
  v.search = s.ui.traffic_search;
  v.filter = s.store.filter_root;
  v.valid = true;
  v.visible.clear();
  v.visible.reserve(v.rows->size());
  for (const auto& r : *v.rows)
    if (traffic_row_visible(r, v.types, v.filter, v.search)) v.visible.push_back(&r);
  return v.visible;
}

// Draws the buttons the tab has and acts on them at once. Pick and the hook switch call the engine
// directly, so `s.engine` has to be set before the first toolbar is drawn.
void show_capture_toolbar(LensState& s, LensTab tab) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  const std::string_view key = tab_key(tab);
  // The filter editor and the Types window are not open together: this closes Types, and the Types
  // button below closes the editor.
  if (show_filter_button(filter_of(s.store, tab), s.store.next_filter_id, key, s.ui.filter)) s.ui.types_open = false;
  const std::string on = " \xc2\xb7 " + std::string(tr(K::on_1411));
  if (tab == LensTab::Elements) {
    ImGui::SameLine();
    const std::string label = std::string(tr(K::pick)) + (s.ui.pick_mode ? on : "") + "##pick";
    if (icon_text_button(std::nullopt, label, true, false, s.ui.pick_mode)) {
      s.ui.pick_mode = !s.ui.pick_mode;
      s.engine->set_highlight_flag(s.ui.pick_mode);
    }
  }
  if (tab == LensTab::Console) {
    ImGui::SameLine();
    const bool hide = s.store.hide_hook_console;
    // The part after "##" is the button's ImGui id and is not shown.
    const std::string label = std::string(tr(K::hide_hook_reports)) + (hide ? on : "") + "##hide_hook";
    if (icon_text_button(std::nullopt, label, true, false, hide)) {
      s.store.hide_hook_console = !hide;
      s.engine->set_highlight_option(s.store.hide_hook_console);
      // This switch is kept in the catalogue, so it marks the store for writing; pick mode lives
      // in the panel's state and does not.
      s.store_dirty = true;
    }
  }
  if (tab == LensTab::Traffic || tab == LensTab::Storage) {
    const bool storage = tab == LensTab::Storage;
    // What is in force now. It is copied to the draft when the window opens, so edits left there
    // unapplied do not come back the next time.
    const TypeFlags& applied = storage ? s.ui.storage_kinds : s.ui.traffic_types;
    const bool narrows = !applied.all();
    const std::string label = std::string(tr(K::types)) + (narrows ? on : "") + "##types";
    same_line_or_wrap(icon_text_button_width(label));
    if (icon_text_button(std::nullopt, label, true, false, narrows || s.ui.types_open)) {
      (storage ? s.ui.storage_kinds_draft : s.ui.traffic_types_draft) = applied;
      s.ui.types_open = true;
      s.ui.filter.open = false;
    }
  }
  if (tab == LensTab::Traffic) {
    same_line_or_wrap(168);  // the search field goes under the buttons when the pane is narrow
    ImGui::PushFont(paint::text_font(12.0f));
    // Pads the field to a height of 28 whatever the font: with a size of 12 the padding is 8 above
    // and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, (28.0f - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
    ImGui::SetNextItemWidth(168);
    std::string copy = s.ui.traffic_search;
    const std::string hint_text(tr(K::name_host_status));
    if (ImGui::InputTextWithHint("##page_lens_search", hint_text.c_str(), &copy)) s.ui.traffic_search = copy;
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopFont();
  }
  ImGui::PopStyleVar();
  paint::space(4.0f);
}

// Each list tab gathers pointers into the frame's shared rows and hands them to a table or to
// `painted_list`, which use them within the same call. `s.rows` has to be filled before this runs,
// as its lists are read without a null check.
void show_capture_tab(LensState& s, LensTab tab) {
  const pl::Catalog& c = s.store;
  switch (tab) {
    case LensTab::Traffic: {
      const auto& rows = visible_traffic(s);
      if (rows.empty()) hint(K::requests_appear_here_after_you);
      else traffic_table(s, rows);
      break;
    }
    case LensTab::Storage: {
      // The hint depends on the unfiltered list. Items that are there but hidden by the switches
      // or the filter leave a table with only its header.
      if (s.rows.storage->empty()) {
        hint(K::after_you_open_a_site_313);
        break;
      }
      std::vector<const pl::StorageItem*> rows;
      const lists::FilterGroup filter = c.filter_storage;
      for (const auto& r : *s.rows.storage)
        if (storage_row_visible(r, s.ui.storage_kinds, filter)) rows.push_back(&r);
      storage_table(s, std::move(rows));
      break;
    }
    case LensTab::Console: {
      if (s.rows.console->empty()) {
        hint(K::after_you_open_a_site_311);
        break;
      }
      std::vector<const pl::ConsoleLine*> rows;
      const lists::FilterGroup filter = c.filter_console;
      for (const auto& r : *s.rows.console)
        if (console_row_visible(filter, c.hide_hook_console, r)) rows.push_back(&r);
      painted_list("page_lens_console_rows", rows.size(), s.ui.selected_console, [&](std::size_t k) {
        // Counted from the end, so the latest line is on top, as in the traffic table.
        const pl::ConsoleLine& l = *rows[rows.size() - 1 - k];
        const ImU32 fill = l.level == "error" ? kErrorRow : l.level == "warn" ? kWarnRow : 0;
        return ListRow{l.seq, fill, 8.0f, l.level + " ", level_colour(l.level), l.msg, palette::kText};
      });
      break;
    }
    case LensTab::Elements: {
      if (!s.rows.snap->root) {
        hint(K::after_you_open_a_site_315);
        break;
      }
      std::vector<std::pair<const pl::DomNode*, std::uint8_t>> rows;
      const lists::FilterGroup filter = c.filter_elements;
      // Flattens the tree into node and depth pairs. The nodes stay in the snapshot, which
      // `s.rows` keeps alive while they are drawn.
      pl::collect_element_rows(*s.rows.snap->root, 0, filter, s.rows.snap->href, rows);
      const auto before = s.ui.selected_element;
      painted_list("page_lens_element_rows", rows.size(), s.ui.selected_element, [&](std::size_t k) {
        const auto& [n, depth] = rows[k];
        // 12 per level, held at 96 so deep nodes keep room for their text: depth 3 is indented 44,
        // and depth 8 or more 104.
        const float indent = std::min(static_cast<float>(depth) * 12.0f, 96.0f) + 8.0f;
        return ListRow{n->id, 0, indent, pl::node_label(n->tag, n->attrs), palette::kAccent,
                       n->text.empty() ? std::string() : "  " + n->text, palette::kMutedText};
      });
      // Selecting another row here drops the element picked in the page. A click on the row
      // already selected changes nothing and keeps it.
      if (s.ui.selected_element != before) s.ui.picked.reset();
      break;
    }
    case LensTab::Dynamic: {
      if (s.rows.dynamic->empty()) {
        hint(K::after_you_open_a_site_319);
        break;
      }
      std::vector<const pl::DynamicNode*> rows;
      const lists::FilterGroup filter = c.filter_dynamic;
      for (const auto& r : *s.rows.dynamic)
        if (pl::dynamic_row_matches(filter, r)) rows.push_back(&r);
      painted_list("page_lens_dynamic_rows", rows.size(), s.ui.selected_dynamic, [&](std::size_t k) {
        const pl::DynamicNode& d = *rows[rows.size() - 1 - k];
        std::string rest = d.text.empty() ? std::string() : "  " + d.text;
        // An element that has left the page stays listed, with this word added and its label
        // muted.
        if (d.gone) rest += "  " + std::string(tr(K::gone));
        return ListRow{d.id, 0, 8.0f, pl::node_label(d.tag, d.attrs), d.gone ? palette::kMutedText : palette::kAccent,
                       std::move(rest), palette::kMutedText};
      });
      break;
    }
  }
}

}  // namespace wd::page_lens_gui
