// The rail lists of PageLens: materials → sites → sessions with their selection cascade and the
// New session window, the source and media downloads lists, and the URL list export.
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "common/store.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/run_files.hpp"
#include "platform/platform.hpp"
#include "palette.hpp"
#include "panels/list_widget/items_page_lens.hpp"
#include "panels/page_lens/panel.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::page_lens_gui {

using K = TextKey;

namespace {

// Draws the top list and cascades: a different material makes the chosen site, session and run
// meaningless, so they are cleared in the same frame. Returns whether the list edited the records;
// a change of selection alone is noticed by comparing with the copy taken before drawing.
bool show_materials(LensState& s) {
  const auto before = s.ui.selected_material;
  const bool changed = lists::show_lens_materials_list(s.store.materials, s.ui.selected_material, s.materials_list);
  if (s.ui.selected_material != before) {
    s.ui.selected_site.reset();
    s.ui.selected_session.reset();
    reset_run_selection(s);
  }
  return changed;
}

bool show_sites(LensState& s) {
  const auto before = s.ui.selected_site;
  // Stays null when no material is selected or the selected id matches none; the sites list is
  // still drawn, with that null.
  pl::ProxyMaterial* m = nullptr;
  for (auto& mat : s.store.materials)
    if (s.ui.selected_material && mat.id == *s.ui.selected_material) m = &mat;
  const bool changed = lists::show_lens_sites_list(m, s.ui.selected_site, s.sites_list);
  if (s.ui.selected_site != before) {
    s.ui.selected_session.reset();
    reset_run_selection(s);
  }
  return changed;
}

// Shows the address window while new_open is set. Cancel clears the draft and closes it; Create
// leaves both to create_session, which closes the window only on success.
void new_session_window(LensState& s) {
  auto& st = s.sessions_list;
  if (!st.new_open) return;
  // Runs on every frame the window is open, so a field that has been emptied gets the scheme back
  // on the next frame.
  if (st.draft.empty()) st.draft = "https://";
  const auto outcome =
      lists::show_new_item_window(tr(K::new_session), "https://", "page_lens_new_session", st.draft);
  if (outcome == lists::NewItemOutcome::Cancel) {
    st.draft.clear();
    st.new_open = false;
  } else if (outcome == lists::NewItemOutcome::Create) {
    create_session(s, st.draft);
  }
}

bool show_sessions(LensState& s) {
  // Capturing marks are refreshed before the list is drawn, so that the rows reflect the current
  // capture session in this frame.
  pl::mark_capturing(s.store.materials, s.ui.capture_session);
  pl::ProxySite* site = pl::find_site(s.store.materials, s.ui.selected_material, s.ui.selected_site);
  const bool changed = lists::show_lens_sessions_list(site, s.ui.selected_session, s.sessions_list);
  // Comes after the list's last use of `site`, because creating a session can insert into that
  // site's vector. The insertion is not part of `changed`; create_session marks the store dirty
  // itself.
  new_session_window(s);
  return changed;
}

// The addresses of a list's export, and its file.
struct ExportKind {
  const char* window_id;
  const char* base;
};
// Maps a kind to its window id and the base of its file name; every kind other than Media gets the
// source values.
ExportKind export_kind(pl::DownloadKind kind) {
  return kind == pl::DownloadKind::Media ? ExportKind{"page_lens_export_media_urls", "media-urls"}
                                         : ExportKind{"page_lens_export_source_urls", "source-urls"};
}

constexpr float kDownloadCardHeight = 120;

// The longest end of `text` that fits `width` at `size`, with "…" before it when cut: a path
// keeps its file name.
std::string fit_tail(std::string_view text, float size, float width) {
  if (paint::text_width(text, size) <= width) return std::string(text);
  const float room = width - paint::text_width("\xe2\x80\xa6", size);
  std::size_t start = text.size();
  // Grows the kept tail by one whole UTF-8 character at a time until the next would not fit. With
  // every character and the ellipsis 6 wide and a width of 36, "a/bc/d.txt" measures 60, leaves
  // room for 30 and becomes "…d.txt". If not even one character fits, only the ellipsis is left.
  while (start > 0) {
    std::size_t prev = start - 1;
    while (prev > 0 && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80) --prev;
    if (paint::text_width(text.substr(prev), size) > room) break;
    start = prev;
  }
  return "\xe2\x80\xa6" + std::string(text.substr(start));
}

// The selected download under its list: its name, address and file, with Open (the file, or the
// address when only that was kept) and Show in folder.
void download_card(LensState& s, const pl::DownloadItem& item) {
  // Leaves 8 pixels on each side: 300 available gives text 284 wide, and the separator below adds
  // the 16 back to span the full width.
  const float w = std::max(ImGui::GetContentRegionAvail().x - 16, 40.0f);
  ImGui::BeginChild("download_card", ImVec2(0, kDownloadCardHeight), false, ImGuiWindowFlags_NoScrollbar);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  draw->AddLine(top, ImVec2(top.x + w + 16, top.y), palette::kStroke);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 8, top.y + 6));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  auto line = [&](std::string_view text, float size, ImU32 colour, bool tail) {
    paint::label(tail ? fit_tail(text, size, w) : fit_text(text, size, w), size, colour);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  };
  line(item.name, 12.5f, palette::kText, false);
  line(item.url, 11.0f, palette::kMutedText, false);
  const auto path = pl::download_file_path(item);
  if (path) line(path->string(), 11.0f, palette::kMutedText, true);
  else paint::wrapped_label(tr(K::only_the_address_was_kept), 11.0f, palette::kWarning, w);
  // A negative size means no size is shown, while 0 is still printed. The middle dot appears only
  // when both the size and the type are there.
  std::string meta = item.size >= 0 ? size_text(item.size) : std::string();
  if (!item.mime.empty()) meta += (meta.empty() ? "" : " \xc2\xb7 ") + item.mime;
  if (!meta.empty()) line(meta, 11.0f, palette::kMutedText, false);
  std::error_code ec;
  const bool open = ghost_button(std::string(tr(K::open_703)) + "##download_open", 20);
  ImGui::SameLine();
  ImGui::BeginDisabled(!path);
  // The extra `&& path` guarantees that the branch below which dereferences `path` is never
  // entered without one.
  const bool reveal = ghost_button(std::string(tr(K::show_in_folder)) + "##download_reveal", 20) && path;
  ImGui::EndDisabled();
  // The file can vanish while its record stays, so it is looked up at the moment of the click.
  // Without a path this test is skipped, and Open goes on to the address instead.
  if ((open || reveal) && path && !std::filesystem::exists(*path, ec)) {
    set_status(s, tr_prefixed(nullptr, "PageLens", K::file_no_longer_exists));
  } else if (open) {
    open_download(s, item.name, path ? path->string() : item.url);
  } else if (reveal) {
    if (const Status done = platform::reveal_in_file_manager(*path); !done) set_status(s, "PageLens: " + done.error());
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::EndChild();
}

// Draws one download list with its card, then brings the files on disk into line with what the
// list did to the records. The list edits `records` in place, so additions and deletions are found
// by comparing ids with a copy taken beforehand.
void show_downloads(LensState& s, pl::DownloadKind kind) {
  const bool media = kind == pl::DownloadKind::Media;
  auto& records = media ? s.store.media_files : s.store.source_files;
  auto& selected = media ? s.ui.selected_media : s.ui.selected_source;
  auto& state = media ? s.media_list : s.source_list;
  const std::vector<pl::DownloadItem> before = records;
  lists::bind_named_list_state(state, std::string(media ? "page_lens_media" : "page_lens_source"));
  lists::NamedListOptions options;
  options.external_new = true;
  // Decided before the list is drawn, because the card's height has to be reserved first. A record
  // selected while no card was showing therefore gets its card on the next frame.
  const bool card = std::any_of(records.begin(), records.end(), [&](const pl::DownloadItem& r) { return r.id == selected; });
  // With 500 pixels left and a card, the list gets 380; with 150 it would get 30, and the floor
  // below raises that to 60.
  const float list_h = ImGui::GetContentRegionAvail().y - (card ? kDownloadCardHeight : 0.0f);
  ImGui::BeginChild("download_list", ImVec2(0, std::max(list_h, 60.0f)), false, ImGuiWindowFlags_NoScrollbar);
  bool changed = lists::show_named_list(records, selected, state, true, std::nullopt,
                                        lists::list_texts(media ? lists::ListKind::LensMedia : lists::ListKind::LensSource),
                                        options);
  ImGui::EndChild();
  for (const auto& r : records)
    if (card && r.id == selected) {
      download_card(s, r);
      break;
    }
  // The list's "new" action is reused to open the URL export window. The request is consumed here
  // so that it opens the window once; index 1 is media and 0 is source, as in
  // show_url_export_windows.
  if (state.new_open) {
    s.url_export_open[media ? 1 : 0] = true;
    state.new_open = false;
  }
  if (!changed) return;
  // Duplicates got the record's file name: give each copy a file of its own where one can be made.
  for (auto& r : records) {
    const bool existed = std::any_of(before.begin(), before.end(), [&](const pl::DownloadItem& b) { return b.id == r.id; });
    // Only records whose id was absent before, and which name a file, need a copy. Records holding
    // just an address have nothing to duplicate.
    if (existed || r.file.empty()) continue;
    const auto dir = pl::downloads_dir(r.kind);
    if (!dir) continue;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    const std::filesystem::path old = *dir / r.file;
    // The new name is the record's own id plus the old extension: id "r7" with "a.tar.gz" becomes
    // "r7.gz". A name with no extension, or one ending in a bare dot, gets "bin".
    std::string ext = old.has_extension() ? old.extension().string().substr(1) : std::string();
    if (ext.empty()) ext = "bin";
    const std::string name = r.id + "." + ext;
    // The record switches to the new name only after the copy succeeded. On failure it goes on
    // sharing the original file, which the deletion pass below allows for.
    if (!ec && std::filesystem::copy_file(old, *dir / name, ec) && !ec) r.file = name;
  }
  // Files of deleted records go, unless another record still names them.
  for (const auto& b : before) {
    if (std::any_of(records.begin(), records.end(), [&](const pl::DownloadItem& r) { return r.id == b.id; })) continue;
    // Two records can share one file after a failed copy, so deleting one of them must not take
    // the file from the other.
    if (std::any_of(records.begin(), records.end(), [&](const pl::DownloadItem& r) { return !b.file.empty() && r.file == b.file; }))
      continue;
    pl::delete_download_file(b);
  }
  s.store_dirty = true;
}

}  // namespace

// Validates the address, picks a site for it and puts the new session first in that site's list,
// selected. Returns false without adding anything when the address is not capturable or the site
// can't be found; the window then stays open.
bool create_session(LensState& s, std::string draft) {
  auto& st = s.sessions_list;
  const std::string address = pl::normalize_url(draft);
  if (!pl::is_capture_url(address)) {
    set_status(s, tr_prefixed(nullptr, "PageLens", K::enter_a_url_first));
    // Hands the text back as typed, not the normalised address, so the user can correct it.
    st.draft = std::move(draft);
    return false;
  }
  pl::ProxySession session = pl::new_session(address);
  const pl::SiteChoice choice = pl::site_for_url(s.store.materials, address, s.ui.selected_material, s.ui.selected_site);
  pl::ProxySite* site = pl::find_site(s.store.materials, choice.material_id, choice.site_id);
  if (!site) return false;
  // Copied out now because the session is moved into the site on the next line.
  const std::string id = session.id;
  site->sessions.insert(site->sessions.begin(), std::move(session));
  s.ui.selected_session = id;
  reset_run_selection(s);
  st.draft.clear();
  st.new_open = false;
  s.store_dirty = true;
  return true;
}

// Draws the one list named by group and section, then settles the effects on sessions and
// selections. An unknown pair draws nothing. The download lists return no flag because they mark
// the store dirty themselves.
void show_lens_rail_section(LensState& s, std::string_view group, std::string_view section,
                            dialogs::DialogService&) {
  // Taken before drawing, since the lists may delete sessions; forget_removed_sessions needs the
  // earlier ids to tell which ones went.
  const std::vector<std::string> ids_before = pl::all_session_ids(s.store.materials);
  const auto session_before = s.ui.selected_session;
  bool changed = false;
  if (group == "captures" && section == "materials") changed = show_materials(s);
  else if (group == "captures" && section == "sites") changed = show_sites(s);
  else if (group == "captures" && section == "sessions") changed = show_sessions(s);
  else if (group == "downloads" && section == "source") show_downloads(s, pl::DownloadKind::Source);
  else if (group == "downloads" && section == "media") show_downloads(s, pl::DownloadKind::Media);
  forget_removed_sessions(s, ids_before);
  if (changed) s.store_dirty = true;
  if (s.ui.selected_session != session_before) {
    s.ui.selected_traffic.reset();
    // While a capture is running or starting, this step leaves the selected run and its view
    // alone, and only the traffic selection is dropped. Otherwise the session's last run is
    // selected, or none if it has no runs, and the selections made inside the old run are cleared.
    if (!(s.running || s.starting)) {
      const pl::ProxySession* session =
          s.ui.selected_session ? pl::find_session(s.store.materials, *s.ui.selected_session) : nullptr;
      s.ui.selected_run =
          session && !session->runs.empty() ? std::optional<std::string>(session->runs.back().id) : std::nullopt;
      s.ui.selected_storage.reset();
      s.ui.selected_element.reset();
      s.ui.selected_dynamic.reset();
      reset_run_view(s.run_view);
    }
  }
}

// Collects addresses from the traffic rows first and turns to the saved records only if the rows
// gave none; the two are never mixed. Order is first seen, without repeats, so two equal rows and
// one other give two addresses however many records exist.
std::vector<std::string> export_urls(pl::DownloadKind kind, const TrafficRows& rows,
                                     const std::vector<pl::DownloadItem>& records) {
  std::vector<std::string> out;
  auto add = [&](std::string_view url) {
    // Trims ASCII whitespace before comparing, so " x" and "x\n" count as the same address; blank
    // ones are dropped.
    const auto b = url.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return;
    const auto e = url.find_last_not_of(" \t\r\n\f\v");
    std::string u(url.substr(b, e - b + 1));
    if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(std::move(u));
  };
  for (const auto& r : rows) {
    const bool take = kind == pl::DownloadKind::Media ? pl::is_media_resource(r.mime, r.url) : pl::is_source_file(r);
    if (take) add(r.url);
  }
  if (out.empty())
    for (const auto& d : records) add(d.url);
  return out;
}

// JSON is an array indented by two spaces; plain text ends every address with a newline, including
// the last.
std::string url_list_content(const std::vector<std::string>& urls, bool json) {
  if (json) return nlohmann::json(urls).dump(2);
  std::string text;
  for (const auto& u : urls) text += u + "\n";
  return text;
}

// First half of an export: fixes the content and opens the Save dialog. poll_dialogs does the
// writing once a path has been chosen.
void start_url_export(LensState& s, pl::DownloadKind kind, bool json, dialogs::DialogService& dialogs) {
  const bool media = kind == pl::DownloadKind::Media;
  const auto urls = export_urls(kind, *s.rows.traffic, media ? s.store.media_files : s.store.source_files);
  if (urls.empty()) return;
  // Stored before the dialog opens, so traffic arriving while the user picks a name does not alter
  // what is written.
  s.url_export_text = url_list_content(urls, json);
  dialogs::DialogRequest req;
  req.kind = dialogs::DialogKind::Save;
  req.filters = {json ? dialogs::FileFilter{"JSON", {"json"}} : dialogs::FileFilter{std::string(tr(K::text_241)), {"txt"}}};
  req.file_name = std::string(export_kind(kind).base) + (json ? ".json" : ".txt");
  req.confirm_overwrite = true;
  s.url_export = dialogs.open(req);
}

// Draws the export window of each kind whose flag is set. The addresses are gathered again on
// every frame, so the count shown follows the traffic.
void show_url_export_windows(LensState& s, dialogs::DialogService& dialogs) {
  for (int i = 0; i < 2; ++i) {
    if (!s.url_export_open[i]) continue;
    const pl::DownloadKind kind = i == 1 ? pl::DownloadKind::Media : pl::DownloadKind::Source;
    const auto urls = export_urls(kind, *s.rows.traffic, i == 1 ? s.store.media_files : s.store.source_files);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f - 160, vp->WorkPos.y + vp->WorkSize.y * 0.5f - 60),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_FirstUseEver);
    bool open = true;
    // ImGui takes the ID from the part starting at "###", so the window keeps its identity and
    // position when the translated title changes.
    const std::string title = std::string(tr(K::download_url_list)) + "###" + export_kind(kind).window_id;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
      paint::drag_only_title_strip();
      ImGui::Dummy(ImVec2(280, 0));
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      paint::label(urls.empty() ? std::string(tr(K::no_urls_to_export))
                                : tr_fmt(current_lang(), K::unique_urls, {std::to_string(urls.size())}),
                   12.0f, palette::kMutedText);
      bool& json = s.url_export_json[i];
      if (ImGui::RadioButton(std::string(tr(K::text_file_one_url_per)).append("##fmt_text").c_str(), !json)) json = false;
      if (ImGui::RadioButton(std::string(tr(K::json_string_list)).append("##fmt_json").c_str(), json)) json = true;
      // Both windows share one dialog slot and one write slot, so Download stays disabled in each
      // of them while either slot is busy.
      ImGui::BeginDisabled(urls.empty() || s.url_export != nullptr || s.export_write.running());
      if (accent_button(std::string(tr(K::download)) + "##url_export_download", 28)) start_url_export(s, kind, json, dialogs);
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (cancel_button(std::string(tr(K::cancel)) + "##url_export_cancel", 28)) open = false;
      ImGui::PopStyleVar();
    }
    ImGui::End();
    // Cancel and the title bar's close button both end here. Closing the window does not touch a
    // Save dialog or a write already under way.
    if (!open) s.url_export_open[i] = false;
  }
}

// Advances exports without blocking: it reports a finished write, then checks the two Save dialogs
// and starts a job for an accepted path. The finished job is taken first because both dialog
// branches assign export_write.
void poll_dialogs(LensState& s) {
  if (auto done = s.export_write.take()) {
    s.export_write = {};
    set_status(s, *done ? **done : "PageLens: " + done->error());
    // Only a successful URL export closes the windows; after a failure they stay open for another
    // try.
    if (*done && s.export_write_is_url) s.url_export_open[0] = s.url_export_open[1] = false;
  }
  if (s.har_export) {
    // An empty poll result means the dialog is still open. Once there is an answer the slot is
    // freed, whether it is an error, a cancel or a path.
    if (auto r = s.har_export->poll()) {
      s.har_export.reset();
      if (!*r) {
        set_status(s, "PageLens: " + r->error());
      } else if (!(*r)->cancelled()) {
        const std::filesystem::path to = (*r)->paths.front();
        // Copied beside the file `to` really names, then moved over it by the one synced writer:
        // whole and on disk before it is said to be exported, the replaced file's mode, owner,
        // group and link kept. A capture's file can be large: the copy and its flush run in a job.
        s.export_write_is_url = false;
        s.export_write = s.runner->start("PageLens HAR export", [from = s.har_export_source, to, lang = current_lang()](jobs::JobContext&)
                                                                     -> Result<std::string> {
          const std::filesystem::path temp = store::temp_path_for(to);
          std::error_code ec;
          std::filesystem::copy_file(from, temp, ec);
          // The rename is tried only after a clean copy, so a failed copy never replaces the
          // target.
          Status placed = ec ? Status(fail(ec.message())) : store::rename_synced(temp, to);
          if (!placed) {
            // Reusing `ec` loses nothing here, since the message of a failed copy is already held
            // in `placed`.
            std::filesystem::remove(temp, ec);
            return fail(placed.error());
          }
          return "PageLens: " + tr_fmt(lang, K::har_exported, {to.string()});
        });
      }
    }
  }
  if (s.url_export) {
    if (auto r = s.url_export->poll()) {
      s.url_export.reset();
      if (!*r) {
        set_status(s, "PageLens: " + r->error());
      } else if (!(*r)->cancelled()) {
        const std::filesystem::path to = (*r)->paths.front();
        const AppLocale lang = current_lang();
        // The job gets its own copies of the text, path and language, so it does not depend on
        // panel state that may change while it runs.
        s.export_write = s.runner->start("PageLens URL list", [text = s.url_export_text, to, lang](jobs::JobContext&)
                                                                    -> Result<std::string> {
          if (auto w = store::write_atomic(to, text, store::WriteOptions{.owner_only = false}); !w)
            return fail(w.error());
          return tr_fmt(lang, K::url_list_saved, {to.string()});
        });
        // Tells the completion branch at the top, on a later call, that this write came from the
        // URL windows and may close them.
        s.export_write_is_url = true;
      }
    }
  }
}

}  // namespace wd::page_lens_gui
