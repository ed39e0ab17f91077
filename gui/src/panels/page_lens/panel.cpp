// PageLens's frame driver: the store and selections, the rows of the frame (live capture or the
// saved run on show), capture control, the pane layout with captions and actions, the Types
// window, the filter editor, the records of the run's writes and the store save at the end of the
// frame.
#include "panels/page_lens/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "font_atlas.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "page_lens/classify.hpp"
#include "platform/open_file.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/run_files.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::page_lens_gui {

using K = TextKey;

namespace {

// Passed to set_rail_panel_note and the rail description; both must use the same module key.
constexpr std::string_view kModule = "page_lens";
constexpr std::string_view kPrimaryKey = "page_lens_primary";
constexpr std::string_view kSecondaryKey = "page_lens_secondary";

// The ids here are repeated as plain literals in show_page_lens, in the set_rail_panel_note calls
// and in the test of the rail callback. Renaming a panel or tab in these tables means renaming it
// there too, or its badge or content no longer finds it.
constexpr panels::RailPanel kCapturePanels[] = {
    {"sessions", K::sessions, K::no_sessions, K::a_site_can_have_several},
    {"sites", K::sites, K::no_sites, K::a_material_can_hold_several},
    {"materials", K::materials, K::no_materials, K::group_related_sites_in_one},
};
constexpr panels::RailPanel kDownloadPanels[] = {
    {"source", K::source, K::no_source_files, K::extract_downloads_clears_then_fills_305},
    {"media", K::multimedia, K::no_multimedia, K::extract_downloads_clears_then_fills_307},
};
constexpr panels::RailTab kRailTabs[] = {
    {"captures", kCapturePanels, K::sessions},
    {"downloads", kDownloadPanels, K::downloads},
};
// The order is part of the logic: tab_from_index casts the position straight to LensTab, so index
// 3 has to be Elements both here and in the enum. A new tab also needs the bound in tab_from_index
// raised.
constexpr panels::PaneTab kPrimaryTabs[] = {{"traffic", K::network},   {"storage", K::storage}, {"console", K::console},
                                            {"elements", K::elements}, {"dynamic", K::dynamic}};
constexpr panels::PaneTab kTrafficDetailTabs[] = {{"request", K::request}, {"response", K::response}, {"har", K::har}};
constexpr panels::PaneTab kStorageDetailTabs[] = {{"storage", K::value_221}};
constexpr panels::PaneTab kConsoleDetailTabs[] = {{"message", K::message}};
// Serves two primary tabs, since Dynamic falls into the default case of the switch in
// show_page_lens. Position 0 must stay the HTML tab, because a finished pick stores 0 as the
// detail selection.
constexpr panels::PaneTab kElementDetailTabs[] = {{"elements", K::html}, {"css", K::css}};

std::string prefixed(TextKey key) { return tr_prefixed(nullptr, "PageLens", key); }

// Makes the selection name an item that exists: a valid id stays, a missing or stale one becomes
// the first item, and an empty list clears it. With items a, b and a selection of c, the result is
// a. Returns whether the selection changed.
template <class T>
bool ensure_selected_id(const std::vector<T>& items, std::optional<std::string>& selected) {
  if (items.empty()) {
    const bool changed = selected.has_value();
    selected.reset();
    return changed;
  }
  if (selected && std::any_of(items.begin(), items.end(), [&](const T& i) { return i.id == *selected; })) return false;
  selected = items.front().id;
  return true;
}

// The pointer leads into the catalogue's own vector, so it must not be held across a change to the
// materials. An unset or unknown id gives null.
pl::ProxyMaterial* find_material(pl::Catalog& c, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (auto& m : c.materials)
    if (m.id == *id) return &m;
  return nullptr;
}

// A finished write of the kept run: its record goes into the catalogue; a failure is told.
void apply_run_save(LensState& s, pl::RecordedSave& save) {
  // An error of "empty" means the run had nothing to keep, so it is handled apart from real
  // failures and is not shown as an error text.
  const bool empty = !save.run && save.run.error() == "empty";
  if (save.run) {
    if (pl::merge_saved_run(s.store, save.session_id, *save.run)) {
      // In a frame this is set after show_page_lens has cleared the flag, so the merged run is
      // written to the store at the end of the same frame.
      s.store_dirty = true;
    } else {
      // The session was deleted while its run was being written: its folder goes now.
      pl::remove_session_run_folder(save.session_id);
    }
    // A run can be written more than once. Earlier writes are merged silently and the user is told
    // on the last one, with the closed browser mentioned first if that is what ended the capture.
    if (save.last)
      set_status(s, s.browser_closed ? prefixed(K::the_capture_browser_was_closed) + " " + std::string(tr(K::har_record_saved))
                                     : prefixed(K::har_record_saved));
  } else if (!empty) {
    set_status(s, "PageLens: " + save.run.error());
  }
  // The ids are compared because another capture may have been stopped since, which puts its own
  // run into saving_run; that one must keep waiting. The merge above comes first, so by the time
  // the id is dropped here normalize_selections can find the run in its session.
  if (save.last && s.saving_run == save.run_id) {
    if (empty) set_status(s, prefixed(s.browser_closed ? K::the_capture_browser_was_closed : K::capture_stopped));
    s.saving_run.reset();
  }
  if (save.last) s.browser_closed = false;
}

// Tells the engine what to mark in the captured page. A selector is sent for the Elements and
// Dynamic tabs alone; on other tabs the empty optional goes out and replaces the one set before.
// Nodes without a selector, and dynamic nodes already gone from the page, give none.
void run_highlight_step(LensState& s, LensTab tab, const pl::DomNode* element_detail, const pl::DynamicNode* dynamic) {
  std::optional<std::string> selector;
  if (tab == LensTab::Dynamic && dynamic && !dynamic->sel.empty() && !dynamic->gone) selector = dynamic->sel;
  if (tab == LensTab::Elements && element_detail && !element_detail->sel.empty()) selector = element_detail->sel;
  s.engine->set_highlight_selector(selector);
  if (s.running && tab == LensTab::Elements) {
    // A pick, or its end, wakes the window through the capture (see take_frame_rows).
    s.engine->set_highlight_flag(s.ui.pick_mode);
  } else {
    // Leaving the Elements tab turns picking off in the engine but leaves ui.pick_mode as it is,
    // so returning to the tab turns it on again.
    s.engine->set_highlight_flag(false);
  }
}

// Counts the rows that pass the tab's filter and type flags, for the caption. It has to use the
// same tests as keep_selected_rows_visible, or the number and the selection would follow different
// rules. The predicates return bool, which adds 0 or 1 per row.
std::size_t visible_count(LensState& s, LensTab tab) {
  const pl::Catalog& c = s.store;
  std::size_t n = 0;
  switch (tab) {
    case LensTab::Traffic: n = visible_traffic(s).size(); break;
    case LensTab::Storage:
      for (const auto& r : *s.rows.storage) n += storage_row_visible(r, s.ui.storage_kinds, c.filter_storage);
      break;
    case LensTab::Console:
      for (const auto& r : *s.rows.console) n += console_row_visible(c.filter_console, c.hide_hook_console, r);
      break;
    case LensTab::Elements:
      // A snapshot without a root is normal before a page has been read and counts as zero rows.
      if (s.rows.snap->root) {
        std::vector<std::pair<const pl::DomNode*, std::uint8_t>> rows;
        pl::collect_element_rows(*s.rows.snap->root, 0, c.filter_elements, s.rows.snap->href, rows);
        n = rows.size();
      }
      break;
    case LensTab::Dynamic:
      for (const auto& r : *s.rows.dynamic) n += pl::dynamic_row_matches(c.filter_dynamic, r);
      break;
  }
  return n;
}

// Edits a draft of the type flags. The check boxes change the draft, Apply copies it over the
// flags that filter the rows, and Cancel or the window's close button leaves those flags
// untouched.
void types_window(LensState& s, LensTab tab) {
  if (!s.ui.types_open) return;
  const bool storage = tab == LensTab::Storage;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Half the work area less 160 and 80 puts a window of about 320 by 160 in the middle: on a work
  // area 1280 wide starting at 0, x is 640 - 160 = 480. The condition applies this the first time
  // only, so a window the user has moved stays put.
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f - 160, vp->WorkPos.y + vp->WorkSize.y * 0.5f - 80),
                          ImGuiCond_FirstUseEver);
  bool open = true;
  // ImGui takes the window's identity from the part after ###, so the translated title can change
  // without losing the position. The two ids give Traffic and Storage separate windows.
  const std::string title =
      std::string(tr(K::types)) + (storage ? "###page_lens_types_storage" : "###page_lens_types_traffic");
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);  // the check boxes are stops of Tab too
    // The window sizes itself to its content, so this invisible item of zero height sets the least
    // width.
    ImGui::Dummy(ImVec2(280, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // TypeFlags has the same three members for both tabs, and their meaning depends on the tab: a
    // is Cookie for Storage but media for Traffic. The labels below must stay in step with
    // storage_row_visible and traffic_class_visible.
    TypeFlags& draft = storage ? s.ui.storage_kinds_draft : s.ui.traffic_types_draft;
    if (storage) {
      ImGui::Checkbox("Cookie", &draft.a);
      ImGui::Checkbox("localStorage", &draft.b);
      ImGui::Checkbox("sessionStorage", &draft.c);
    } else {
      // The part after ## is not drawn but counts towards the widget id, so two labels that
      // translate to the same word still do not collide.
      ImGui::Checkbox(std::string(tr(K::media)).append("##media").c_str(), &draft.a);
      ImGui::Checkbox(std::string(tr(K::xhr)).append("##xhr").c_str(), &draft.b);
      ImGui::Checkbox(std::string(tr(K::documents)).append("##documents").c_str(), &draft.c);
    }
    if (accent_button(std::string(tr(K::apply)) + "##types_apply", 28)) {
      (storage ? s.ui.storage_kinds : s.ui.traffic_types) = draft;
      s.ui.types_open = false;
    }
    ImGui::SameLine();
    if (cancel_button(std::string(tr(K::cancel)) + "##types_cancel", 28)) s.ui.types_open = false;
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
  }
  // ImGui requires End after Begin whatever Begin returned, so this stands outside the if.
  ImGui::End();
  if (!open) s.ui.types_open = false;
}

// Builds the editor's field list for one view from the fields that view offers. The name stays the
// untranslated key that the filter stores; the label is for display.
FilterEditorConfig editor_config(std::string_view view_key) {
  FilterEditorConfig config;
  config.id_prefix = "page_lens";
  static constexpr std::pair<std::string_view, TextKey> kLabels[] = {
      {"url", K::url},   {"method", K::method}, {"status", K::status},     {"mime", K::mime},   {"host", K::host},
      {"kind", K::kind}, {"key", K::key},       {"value", K::value_525},   {"level", K::level}, {"message", K::message},
      {"tag", K::tag},   {"text", K::text_241}, {"sel", K::selector},      {"html", K::html}};
  for (std::string_view f : pl::offered_filter_fields(view_key)) {
    // The raw field name is the fallback, so a field added to offered_filter_fields without an
    // entry in kLabels still appears, untranslated.
    std::string label(f);
    for (const auto& [name, key] : kLabels)
      if (name == f) label = std::string(tr(key));
    config.fields.push_back({std::string(f), label});
  }
  return config;
}

void primary_title(LensState& s, LensTab tab) {
  std::string caption;
  // A running capture that has no port yet shows the idle text, because there is no proxy number
  // to put into the caption.
  if (s.running) {
    caption = s.port ? tr_fmt(current_lang(), K::capturing_proxy_entries,
                              {std::to_string(*s.port), std::to_string(visible_count(s, tab))})
                     : std::string(tr(K::idle_245));
  } else {
    caption = tr_fmt(current_lang(), K::idle_entries, {std::to_string(visible_count(s, tab))});
  }
  // The texts leave the buttons at the bar's right end their room: cut, never pushing them out.
  const float reserve = panels::bar_right_width() + 8.0f;
  panels::bar_label_fitted(caption, 13.0f, palette::kText, reserve);
  if (auto label = shown_run_label(s.ui.capturing, s.ui, s.store))
    panels::bar_label_fitted(*label, 12.0f, palette::kMutedText, reserve);
  panels::bar_right_aligned([&] {
    const auto& sel = s.ui.selected_session;
    const bool busy = s.running || s.ui.capturing || s.starting;
    // The button reads Stop only when the selected session is the one being captured. With another
    // session selected it reads Open, and press_open then ends the running capture before starting
    // the new one.
    const bool stop_state = sel && sel == s.ui.capture_session && busy;
    const std::string label = std::string(tr(stop_state ? K::stop : K::open_703)) + "##open_stop";
    if (icon_text_button(std::nullopt, label, sel.has_value() || stop_state, stop_state && s.starting)) press_open(s);
    ImGui::SameLine();
    // Looks at the whole list and not at the filtered rows, so extraction also covers rows that
    // the current filter hides.
    const bool rows = !s.rows.traffic->empty();
    if (icon_text_button(std::nullopt, std::string(tr(K::extract_downloads)) + "##extract", rows)) {
      pl::extract_run_downloads(s.store, current_lang(), s.status, s.store_dirty, *s.rows.traffic);
      // The extraction is handed s.status directly and bypasses set_status, so the flag that
      // passes the text on to the shell is raised here.
      s.status_changed = true;
    }
  });
}

}  // namespace

// Opens a file or address in the background, one at a time; a call made while a job is running is
// ignored. The target is captured by value because the job outlives this call, and the name is
// kept for the message in take_open_result.
void open_download(LensState& s, const std::string& name, const std::string& file_or_url) {
  if (s.open_job.running()) return;
  s.open_name = name;
  s.open_job = s.runner->start("page_lens_open", [file_or_url](jobs::JobContext&) -> Result<bool> {
    if (auto st = platform::open_with_default_checked(file_or_url); !st) return fail(st.error());
    return true;
  });
}

// Called once a frame. Until the job has finished take gives nothing; a success is silent, and a
// failure is shown with the name stored by open_download.
void take_open_result(LensState& s) {
  auto r = s.open_job.take();
  if (!r) return;
  s.open_job = {};
  if (!*r) set_status(s, "PageLens: " + tr_fmt(current_lang(), K::no_program_opened_use_show, {s.open_name, r->error()}));
}


// These strings are also the view keys of the filters. show_page_lens compares them with the open
// editor's view_key, so they must match the keys that set_tab_filter and offered_filter_fields
// know.
std::string_view tab_key(LensTab tab) {
  switch (tab) {
    case LensTab::Storage: return "storage";
    case LensTab::Console: return "console";
    case LensTab::Elements: return "elements";
    case LensTab::Dynamic: return "dynamic";
    default: return "traffic";
  }
}

// The index comes from remembered interface state, so a value past the last tab falls back to
// Traffic instead of being cast to an enum value that does not exist: 4 gives Dynamic, 5 gives
// Traffic.
LensTab tab_from_index(std::size_t index) { return index > 4 ? LensTab::Traffic : static_cast<LensTab>(index); }

// The copies returned share the same five immutable objects, so a call costs reference counts and
// no new lists. None of the pointers is null, which lets readers of s.rows dereference without a
// check.
FrameRows empty_frame_rows() {
  static const FrameRows kEmpty{std::make_shared<const TrafficRows>(), std::make_shared<const ConsoleRows>(),
                                std::make_shared<const StorageRows>(), std::make_shared<const pl::DomSnap>(),
                                std::make_shared<const DynamicRows>()};
  return kEmpty;
}

// Forgets the saved run on show and the job loading it, and points the rows at the shared empty
// lists. There is no console here because saved runs are shown without console rows.
void reset_run_view(RunView& view) {
  view.loaded_run.reset();
  view.loading_run.reset();
  view.job = {};
  view.job_run.clear();
  const FrameRows e = empty_frame_rows();
  view.traffic = e.traffic;
  view.storage = e.storage;
  view.snap = e.snap;
  view.dynamic = e.dynamic;
}

// The text reaches the shell at the end of show_page_lens. Two messages in one frame do not queue:
// the later one replaces the earlier, which some callers rely on.
void set_status(LensState& s, std::string message) {
  s.status = std::move(message);
  s.status_changed = true;
}

void load_store_once(LensState& s) {
  if (!s.engine) s.engine = make_capture_engine(*s.runner);
  if (s.loaded) return;
  // Set before the load, so the store is read once and not again on later frames, whatever the
  // outcome.
  s.loaded = true;
  store::LoadReport report;
  s.store = pl::load_lens_store(&report);
  reset_run_view(s.run_view);
  auto& ui = s.ui;
  if (!ui.selected_source) ui.selected_source = s.store.selected_source;
  if (!ui.selected_media) ui.selected_media = s.store.selected_media;
  // The saved path is restored as a whole or not at all. Filling single gaps could pair a site
  // from the store with a material that was chosen elsewhere.
  if (!ui.selected_material && !ui.selected_site && !ui.selected_session) {
    ui.selected_material = s.store.selected_material;
    ui.selected_site = s.store.selected_site;
    ui.selected_session = s.store.selected_session;
    ui.selected_run = s.store.selected_run;
  }
}

// Repairs the selection from the top down, because each level is looked up inside the one above
// it. If the selected material was deleted, the first remaining one is taken, then its first site,
// then that site's first session.
void normalize_selections(LensState& s) {
  auto& ui = s.ui;
  ensure_selected_id(s.store.materials, ui.selected_material);
  pl::ProxyMaterial* m = find_material(s.store, ui.selected_material);
  if (m) ensure_selected_id(m->sites, ui.selected_site);
  else ui.selected_site.reset();
  pl::ProxySite* site = pl::find_site(s.store.materials, ui.selected_material, ui.selected_site);
  if (site) ensure_selected_id(site->sessions, ui.selected_session);
  else ui.selected_session.reset();
  // The run being captured may not be in its session's list yet. Without this return it would
  // count as unknown and be swapped for an older run.
  if (ui.capturing) return;
  const pl::ProxySession* session = ui.selected_session ? pl::find_session(s.store.materials, *ui.selected_session) : nullptr;
  if (!session) {
    ui.selected_run.reset();
    return;
  }
  // A stopped run whose last write is still under way is not necessarily in the session either, so
  // saving_run counts as known and keeps it selected until apply_run_save has dealt with it.
  const bool known = ui.selected_run && (std::any_of(session->runs.begin(), session->runs.end(),
                                                     [&](const pl::HarRun& r) { return r.id == *ui.selected_run; }) ||
                                         ui.selected_run == s.saving_run);
  // Falls back to the last run in the list: with runs a, b, c it picks c. A session without runs
  // leaves nothing selected.
  if (!known) ui.selected_run = session->runs.empty() ? std::nullopt : std::optional<std::string>(session->runs.back().id);
}

void take_run_saves(LensState& s) {
  for (pl::RecordedSave& save : s.engine->take_saves()) apply_run_save(s, save);
}

// Fills s.rows for this frame from one of two sources: the engine's poll while capturing, or the
// saved run in run_view otherwise. It must follow normalize_selections, which settles the run to
// load, and precede whatever reads s.rows.
void take_frame_rows(LensState& s) {
  if (s.ui.capturing) {
    pl::SharedCapturePoll& p = s.live;
    s.engine->poll(p);
    // A poll that found the engine's lock busy reads nothing: the frame keeps what it had.
    if (!p.busy) {
      s.running = p.running;
      s.starting = p.starting;
      s.port = p.port;
    }
    // While the browser is still starting the rows stay as press_open left them, which is empty.
    if (!p.busy && p.running) {
      const FrameRows e = empty_frame_rows();
      s.rows.traffic = p.rows ? p.rows : e.traffic;
      s.rows.console = p.console ? p.console : e.console;
      s.rows.storage = p.storage ? p.storage : e.storage;
      s.rows.snap = p.snap ? p.snap : e.snap;
      s.rows.dynamic = p.dynamic ? p.dynamic : e.dynamic;
    }
    s.engine->set_highlight_option(s.store.hide_hook_console);
    if (s.engine->take_pick_ended()) s.ui.pick_mode = false;
    if (auto picked = s.engine->take_picked_element()) {
      s.ui.picked = std::move(*picked);
      // Brings the first detail tab, HTML, to the front so that the picked element's markup is
      // what the user sees.
      mem::memory().insert<std::size_t>(panels::content_tabs_id(kSecondaryKey), 0);
    }
    // What the capture records wakes the window; only a poll that found the lock busy asks
    // for another frame itself.
    if (p.busy) request_repaint_after(std::chrono::milliseconds(50));
    // The rows were taken over above, so stop_capture still gets the last ones. It also resets
    // s.live, which p refers to, so p must not be read afterwards. The message is set last because
    // it replaces the one stop_capture may have set.
    if (!p.busy && p.browser_ended) {
      // The user closed the capture browser: the engine has stopped the capture and writes its
      // run; the panel ends it as Stop does.
      stop_capture(s);
      s.browser_closed = true;
      set_status(s, prefixed(K::the_capture_browser_was_closed));
      return;
    }
    // At most one message comes out of a poll, and an error takes precedence over the rest. The
    // counters below are updated in their own branches, so a change passed over in this frame is
    // still noticed in a later one.
    if (p.error) {
      set_status(s, *p.error == "browser_not_found" ? prefixed(K::chrome_edge_not_found_set) : "PageLens: " + *p.error);
    } else if (p.port_reported && p.port) {
      // Repeats the text press_open showed, now with the real port number.
      set_status(s, tr_prefixed_fmt(nullptr, "PageLens", K::browser_opened_via_proxy_log, {std::to_string(*p.port)}));
    } else if (!p.busy && p.refused_peers > s.refused_seen) {
      // Remembering the total makes the message appear when it grows: after 2 were told, a poll
      // reporting 5 tells 5, and the next poll with 5 says nothing.
      s.refused_seen = p.refused_peers;
      set_status(s, tr_prefixed_fmt(nullptr, "PageLens", K::connections_refused_the_capture_proxy,
                                    {std::to_string(p.refused_peers)}));
    } else if (!p.busy && p.rows_dropped != s.dropped_seen) {
      // Told once the cap is first passed, and again as more go (a cleared list starts over).
      const bool more = p.rows_dropped > s.dropped_seen;
      // The remembered count follows in both directions. If 40 were told and clearing the list
      // brings the count to 0, it drops to 0 silently, and the next dropped row is told again.
      s.dropped_seen = p.rows_dropped;
      if (more)
        set_status(s, tr_prefixed_fmt(nullptr, "PageLens", K::the_capture_keeps_the_newest,
                                      {std::to_string(pl::kTrafficRowCap), std::to_string(p.rows_dropped)}));
    }
    return;
  }
  s.running = s.starting = false;
  s.port.reset();
  RunView& v = s.run_view;
  if (v.job.valid()) {
    if (auto r = v.job.take()) {
      // A load can finish after the user has moved to another run. Its rows are taken only if that
      // run is both selected and still awaited; otherwise they are discarded.
      if (*r && s.ui.selected_run && *s.ui.selected_run == r->value().run_id && v.loading_run == r->value().run_id) {
        pl::LoadedRun& run = r->value();
        v.traffic = std::make_shared<const TrafficRows>(std::move(run.rows));
        v.storage = std::make_shared<const StorageRows>(std::move(run.storage));
        v.snap = std::make_shared<const pl::DomSnap>(std::move(run.snap));
        v.dynamic = std::make_shared<const DynamicRows>(std::move(run.dynamic));
        v.loading_run.reset();
      }
      v.job = {};
    }
  }
  if (!s.ui.selected_run || !s.ui.selected_session) {
    if (v.loaded_run || v.loading_run) reset_run_view(v);
  } else if (v.loaded_run != s.ui.selected_run) {
    // The old rows go before the new job starts, so they are not shown under the newly selected
    // run while it loads.
    reset_run_view(v);
    // loaded_run is set at the start of the load and marks the run as requested, which keeps later
    // frames from starting the job again. loading_run is the part that says its rows are still
    // awaited.
    v.loaded_run = v.loading_run = s.ui.selected_run;
    v.job_run = *s.ui.selected_run;
    v.job = pl::start_load_run(*s.runner, *s.ui.selected_session, *s.ui.selected_run);
  } else if (v.loading_run) {
    // Nothing else is certain to wake the window when the job finishes, so frames are requested
    // while waiting.
    request_repaint_after(std::chrono::milliseconds(50));
  }
  const FrameRows e = empty_frame_rows();
  s.rows.traffic = v.traffic ? v.traffic : e.traffic;
  s.rows.console = e.console;
  s.rows.storage = v.storage ? v.storage : e.storage;
  s.rows.snap = v.snap ? v.snap : e.snap;
  s.rows.dynamic = v.dynamic ? v.dynamic : e.dynamic;
}

// Drops a selected row that has left the list or that the filter now hides, so the detail pane
// does not show something absent from the list. It needs this frame's rows and therefore runs
// after take_frame_rows.
void keep_selected_rows_visible(LensState& s) {
  auto& ui = s.ui;
  const pl::Catalog& c = s.store;
  if (ui.selected_traffic) {
    bool keep = false;
    for (const auto& r : *s.rows.traffic)
      if (r.id == *ui.selected_traffic) {
        keep = traffic_class_visible(r, ui.traffic_types) && pl::traffic_row_matches(c.filter_root, r);
        break;
      }
    if (!keep) ui.selected_traffic.reset();
  }
  if (ui.selected_console) {
    bool keep = false;
    for (const auto& r : *s.rows.console)
      if (r.seq == *ui.selected_console) {
        keep = console_row_visible(c.filter_console, c.hide_hook_console, r);
        break;
      }
    if (!keep) ui.selected_console.reset();
  }
  if (ui.selected_storage) {
    bool keep = false;
    for (const auto& r : *s.rows.storage)
      if (r.id == *ui.selected_storage) {
        keep = storage_row_visible(r, ui.storage_kinds, c.filter_storage);
        break;
      }
    if (!keep) ui.selected_storage.reset();
  }
  if (ui.selected_element) {
    // The test takes in the element's subtree, so a parent is not deselected merely because the
    // match lies in one of its descendants.
    const pl::DomNode* n = s.rows.snap->root ? pl::find_dom_node(*s.rows.snap->root, *ui.selected_element) : nullptr;
    if (!n || !pl::element_subtree_matches(c.filter_elements, s.rows.snap->href, *n)) ui.selected_element.reset();
  }
  if (ui.selected_dynamic) {
    bool keep = false;
    for (const auto& r : *s.rows.dynamic)
      if (r.id == *ui.selected_dynamic) {
        keep = pl::dynamic_row_matches(c.filter_dynamic, r);
        break;
      }
    if (!keep) ui.selected_dynamic.reset();
  }
}

void reset_run_selection(LensState& s) {
  s.ui.selected_run.reset();
  s.ui.selected_traffic.reset();
  s.ui.selected_storage.reset();
  s.ui.selected_element.reset();
  s.ui.selected_dynamic.reset();
  reset_run_view(s.run_view);
}

// Compares the ids noted before a deletion with those still in the store, so the store must
// already be changed when this is called. For each id that has gone, the run folder, a running
// capture and the selection are cleaned up.
void forget_removed_sessions(LensState& s, const std::vector<std::string>& before) {
  const std::vector<std::string> now = pl::all_session_ids(s.store.materials);
  for (const std::string& id : before) {
    if (std::find(now.begin(), now.end(), id) != now.end()) continue;
    pl::remove_session_run_folder(id);
    if (s.ui.capture_session == id) {
      // The capture of a deleted session ends without saving its run.
      s.ui.capturing = false;
      s.ui.capture_session.reset();
      s.ui.current_run.reset();
      s.ui.pick_mode = false;
      s.ui.picked.reset();
      s.engine->stop(false);
    }
    if (s.ui.selected_session == id) {
      s.ui.selected_session.reset();
      // The session is left unset here; normalize_selections chooses a new one on the next frame.
      reset_run_selection(s);
    }
  }
}

// Ends the capture but keeps its rows on show. The live lists are handed to run_view, so the
// change from live to saved view leaves no empty frame while the engine writes the run.
void stop_capture(LensState& s) {
  if (s.ui.capture_session && s.ui.current_run && !s.rows.traffic->empty()) {
    // The engine writes the run's last time once the proxy has answered what it still holds;
    // until then the rows on show stay.
    RunView& v = s.run_view;
    v.job = {};
    // Marks the run as already loaded. Otherwise take_frame_rows would see a run it does not know
    // and start reading files that are still being written.
    v.loaded_run = s.ui.selected_run;
    v.loading_run.reset();
    v.traffic = s.rows.traffic;
    v.storage = s.rows.storage;
    v.snap = s.rows.snap;
    v.dynamic = s.rows.dynamic;
    // Must come before current_run is reset below. It is what lets normalize_selections keep the
    // run selected until its write has been reported.
    s.saving_run = *s.ui.current_run;
  } else {
    set_status(s, prefixed(K::capture_stopped));
  }
  s.ui.capturing = false;
  s.ui.capture_session.reset();
  s.ui.current_run.reset();
  s.ui.pick_mode = false;
  s.ui.picked.reset();
  // True asks the engine to save the run; forget_removed_sessions passes false. The rows copied
  // above are shared pointers, so they stay alive whatever the engine drops.
  s.engine->stop(true);
  s.live = {};
  s.running = s.starting = false;
  s.port.reset();
}

// Handles both faces of the button: it stops the capture of the selected session, or starts one
// for it after ending a capture of another session.
void press_open(LensState& s) {
  const auto sel = s.ui.selected_session;
  const bool busy = s.running || s.ui.capturing || s.starting;
  if (sel && sel == s.ui.capture_session && busy) {
    stop_capture(s);
    return;
  }
  if (!sel) return;
  if (busy) stop_capture(s);
  const pl::ProxySession* session = pl::find_session(s.store.materials, *sel);
  const std::string url = session ? session->url : std::string();
  if (!pl::is_capture_url(url)) {
    set_status(s, prefixed(K::enter_a_url_first));
    return;
  }
  const std::string run = pl::lens_clock_id();
  auto& ui = s.ui;
  ui.capturing = true;
  ui.capture_session = sel;
  ui.current_run = run;
  // Selecting the new run right away makes stop_capture record the right id in loaded_run later
  // on.
  ui.selected_run = run;
  ui.selected_traffic.reset();
  ui.selected_storage.reset();
  ui.selected_element.reset();
  ui.selected_dynamic.reset();
  // Clears both the saved view and the frame's rows, since the rest of this frame is still drawn
  // from s.rows and would show the previous run.
  reset_run_view(s.run_view);
  s.rows = empty_frame_rows();
  s.live = {};
  s.engine->start_capture(url);
  if (session) s.engine->keep_run({*session, run});
  // The port is not known yet, so a mark fills its slot until take_frame_rows reports the number.
  set_status(s, tr_prefixed_fmt(nullptr, "PageLens", K::browser_opened_via_proxy_log, {"\xe2\x80\xa6"}));
}

// The editor works on a copy, which replaces the view's filter only here. The id counter goes back
// to the store along with it, so ids given out in the editor are not given out again.
void apply_filter_edit(LensState& s) {
  pl::set_tab_filter(s.store, s.ui.filter.view_key, s.ui.filter.working);
  s.store.next_filter_id = s.ui.filter.counter;
  s.store_dirty = true;
  s.ui.filter.open = false;
}

// Empties a tab in three places: the engine, so the next poll does not bring the rows back;
// run_view, for a saved run; and s.rows, for the rest of this frame. loaded_run stays set, so a
// run that has finished loading is not read again until another is selected.
void clear_tab_log(LensState& s, LensTab tab) {
  const FrameRows e = empty_frame_rows();
  switch (tab) {
    case LensTab::Traffic:
      s.engine->clear_exchanges();
      s.run_view.traffic = e.traffic;
      s.rows.traffic = e.traffic;
      s.ui.selected_traffic.reset();
      break;
    case LensTab::Storage:
      s.engine->clear_storage();
      s.run_view.storage = e.storage;
      s.rows.storage = e.storage;
      s.ui.selected_storage.reset();
      break;
    case LensTab::Console:
      s.engine->clear_console();
      s.rows.console = e.console;
      s.ui.selected_console.reset();
      break;
    case LensTab::Elements:
      s.engine->clear_snapshot();
      s.run_view.snap = e.snap;
      s.rows.snap = e.snap;
      s.ui.selected_element.reset();
      // A pick left behind would bring an element back into the detail pane, because
      // show_page_lens selects or builds a node from it.
      s.ui.picked.reset();
      break;
    case LensTab::Dynamic:
      s.engine->clear_dynamic();
      s.run_view.dynamic = e.dynamic;
      s.rows.dynamic = e.dynamic;
      s.ui.selected_dynamic.reset();
      break;
  }
  set_status(s, prefixed(K::log_cleared));
}

// Draws one frame in a fixed order: collect finished work, repair the selections, take the rows,
// draw, then save. Input handled while drawing can change the selections and the store, which is
// why the comparison and the save come last.
void show_page_lens(LensState& s, shell::ModulePanelArgs& args) {
  load_store_once(s);
  s.engine->set_shown(true);
  // Cleared before take_run_saves, which may set it again; the check at the end of the frame then
  // writes the store once for all changes.
  s.store_dirty = false;
  take_run_saves(s);
  take_open_result(s);
  poll_dialogs(s);

  normalize_selections(s);
  pl::mark_capturing(s.store.materials, s.ui.capture_session);

  const LensTab tab = tab_from_index(panels::stored_tab_selection(kPrimaryKey));
  // The editor's fields belong to one view, so changing the tab closes it and its unsaved edits
  // are not applied to another view.
  if (s.ui.filter.open && s.ui.filter.view_key != tab_key(tab)) s.ui.filter.open = false;
  if (s.ui.types_open && tab != LensTab::Traffic && tab != LensTab::Storage) s.ui.types_open = false;

  take_frame_rows(s);
  keep_selected_rows_visible(s);

  // A picked element selects the node it names.
  if (s.ui.picked && !s.ui.picked->selector.empty() && s.rows.snap->root)
    if (const pl::DomNode* n = pl::find_dom_node_by_sel(*s.rows.snap->root, s.ui.picked->selector))
      s.ui.selected_element = n->id;

  if (s.ui.capturing) {
    const pl::DomNode* element = nullptr;
    if (s.ui.selected_element && s.rows.snap->root)
      element = pl::find_dom_node(*s.rows.snap->root, *s.ui.selected_element);
    // Declared outside the if because element points into it and is still used by
    // run_highlight_step. It covers a pick whose node is not in the current snapshot.
    std::optional<pl::DomNode> from_pick;
    if (!element && s.ui.picked && !s.ui.picked->selector.empty()) {
      from_pick = pl::node_from_pick(*s.ui.picked);
      element = &*from_pick;
    }
    const pl::DynamicNode* dynamic = nullptr;
    if (s.ui.selected_dynamic)
      for (const auto& d : *s.rows.dynamic)
        if (d.id == *s.ui.selected_dynamic) dynamic = &d;
    run_highlight_step(s, tab, element, dynamic);
  }

  // Section badges.
  const pl::ListCounts counts = pl::list_counts(s.store.materials, s.ui.selected_material, s.ui.selected_site);
  panels::set_rail_panel_note(kModule, "captures", "sessions", std::to_string(counts.sessions), std::nullopt);
  panels::set_rail_panel_note(kModule, "captures", "sites", std::to_string(counts.sites), std::nullopt);
  panels::set_rail_panel_note(kModule, "captures", "materials", std::to_string(counts.materials), std::nullopt);
  panels::set_rail_panel_note(kModule, "downloads", "source", std::to_string(s.store.source_files.size()), std::nullopt);
  panels::set_rail_panel_note(kModule, "downloads", "media", std::to_string(s.store.media_files.size()), std::nullopt);

  // Layout.
  const panels::RailDescription rail{kModule, kRailTabs, [&](std::string_view group, std::string_view section) {
                                       if (group != "captures" && group != "downloads") return false;
                                       show_lens_rail_section(s, group, section, args.dialogs);
                                       return true;
                                     }};
  panels::PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] { primary_title(s, tab); };
  primary.content = [&](std::size_t index) {
    // Uses the index the pane passes in and not the tab read at the start of the frame, so the
    // content follows the tab the pane is really drawing.
    const LensTab shown = tab_from_index(index);
    show_capture_toolbar(s, shown);
    show_capture_tab(s, shown);
  };
  panels::PaneArgs secondary;
  switch (tab) {
    case LensTab::Traffic: secondary.tabs = kTrafficDetailTabs; break;
    case LensTab::Storage: secondary.tabs = kStorageDetailTabs; break;
    case LensTab::Console: secondary.tabs = kConsoleDetailTabs; break;
    default: secondary.tabs = kElementDetailTabs; break;
  }
  secondary.title_bar = [&] { show_detail_title(s, tab, panels::stored_tab_selection(kSecondaryKey)); };
  secondary.content = [&](std::size_t index) { show_detail_pane(s, tab, index, args.dialogs); };
  // Panes and rail have to meet without gaps. The style is popped before the windows below, which
  // would otherwise inherit the zero spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  panels::show_workspace_left_rail(rail, primary, secondary);
  ImGui::PopStyleVar();

  types_window(s, tab);
  show_run_removal_confirm(s);
  if (s.ui.filter.open) {
    const FilterEditorConfig config = editor_config(s.ui.filter.view_key);
    if (show_filter_window(s.ui.filter, config) == FilterEditorResult::Applied) apply_filter_edit(s);
  }
  show_url_export_windows(s, args.dialogs);

  // Exports go on over several frames, so the panel keeps asking for frames while one exists.
  if (s.har_export || s.url_export) request_repaint_after(std::chrono::milliseconds(50));

  // Store sync and save.
  auto& ui = s.ui;
  auto& c = s.store;
  // The interface state leads and the store follows: a difference in one selection copies all six
  // and marks the store for saving, which lets load_store_once restore them at the next start.
  if (ui.selected_material != c.selected_material || ui.selected_site != c.selected_site ||
      ui.selected_session != c.selected_session || ui.selected_source != c.selected_source ||
      ui.selected_media != c.selected_media || ui.selected_run != c.selected_run) {
    c.selected_material = ui.selected_material;
    c.selected_site = ui.selected_site;
    c.selected_session = ui.selected_session;
    c.selected_source = ui.selected_source;
    c.selected_media = ui.selected_media;
    c.selected_run = ui.selected_run;
    s.store_dirty = true;
  }
  if (s.store_dirty) {
    if (auto saved = pl::save_lens_store(s.store); !saved) set_status(s, "PageLens: " + saved.error());
  }
  // Asked in frames without a save too, since a failure can also be reported apart from the value
  // save_lens_store returns.
  if (auto failed = pl::take_lens_store_failure()) set_status(s, "PageLens: " + *failed);
  // The shell's status line is touched only when there is a new message; otherwise the text it
  // holds stays.
  if (s.status_changed) args.status = s.status;
  s.status_changed = false;
}

// Only tells the engine that the panel is out of sight; a running capture is not stopped here. The
// engine does not exist until the panel has been shown once.
void leave_page_lens(LensState& s) {
  if (s.engine) s.engine->set_shown(false);
}

void flush_page_lens(LensState& s) {
  // Without a load s.store is still empty, and saving it would write an empty catalogue over the
  // user's sessions.
  if (!s.loaded) return;
  // Writes that have already finished are merged first, then the running capture is stopped and
  // saved on the spot, so both are in the store when it is written below.
  take_run_saves(s);
  if (s.ui.capturing) {
    // Everything the proxy answered, also while another module was shown.
    if (auto last = s.engine->stop_and_save_now()) apply_run_save(s, *last);
    s.ui.capturing = false;
  }
  // A status message needs another frame to be seen, so a failure goes to the error stream.
  if (auto saved = pl::save_lens_store(s.store); !saved)
    std::fprintf(stderr, "workdeck: saving PageLens sessions.json failed: %s\n", saved.error().c_str());
}

// Gives the second text of the title bar. A running capture takes precedence over the selected
// run. A run not yet in its session's list, such as one still being written, gives nothing, and
// primary_title then draws no label.
std::optional<std::string> shown_run_label(bool capturing, const LensPanelUi& ui, const pl::Catalog& store) {
  if (capturing) return std::string(tr(K::capturing));
  if (!ui.selected_session || !ui.selected_run) return std::nullopt;
  const pl::ProxySession* s = pl::find_session(store.materials, *ui.selected_session);
  if (!s) return std::nullopt;
  for (const auto& r : s->runs)
    if (r.id == *ui.selected_run) return pl::run_label(r);
  return std::nullopt;
}

}  // namespace wd::page_lens_gui
