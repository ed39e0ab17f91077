#include "panels/frame_reel/panel.hpp"
#include "panels/frame_reel/editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/clock.hpp"
#include "frame_reel/edit_state.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/playback.hpp"
#include "frame_reel/voices.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/frame_reel/cards.hpp"
#include "panels/frame_reel/library_windows.hpp"
#include "panels/frame_reel/scripts_sections.hpp"
#include "panels/frame_reel/slicer_view.hpp"
#include "panels/list_widget/items_frame_reel.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "platform/folder_watch.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "workspace/age.hpp"
#include "workspace/export_history.hpp"

namespace wd::frame_reel_gui {

namespace fs = std::filesystem;
using K = TextKey;

namespace {

constexpr std::string_view kModule = "frame_reel";
constexpr std::string_view kPrimaryKey = "frame_reel_primary";
constexpr std::string_view kPrefix = "FrameReel";

constexpr panels::RailPanel kSourcePanels[] = {
    {"folders", K::folders_488, K::no_folders_426, K::drop_or_browse_to_add_427},
    {"tree", K::tree, K::no_folder_selected, K::select_a_folder_above_to},
    {"voices", K::voice_sources, K::no_voice_sources, K::use_use_as_voice_source},
};
constexpr panels::RailPanel kSnapshotPanels[] = {
    {"clips", K::clips_326, K::no_clips, K::playback_ranges_from_the_slicer},
    {"compositions", K::compositions_408, K::no_compositions, K::file_order_and_playback_ranges},
};
constexpr panels::RailTab kRailTabs[] = {
    {"sources", kSourcePanels, K::sources},
    {"snapshot", kSnapshotPanels, K::snapshot},
};
constexpr panels::PaneTab kPrimaryTabs[] = {
    {"carousel", K::carousel}, {"slicer", K::slicer}, {"compositor", K::compositor}, {"video_edit", K::video_edit}};
constexpr panels::PaneTab kSecondaryTabs[] = {
    {"scripts", K::scripts}, {"export", K::export_text_85}, {"history", K::history}};

constexpr ImU32 kFolderColour = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kDanger = IM_COL32(220, 110, 110, 255);
constexpr char32_t kIconChevronRight = 0xE06F, kIconChevronDown = 0xE06D, kIconTrash = 0xE18E;

// The tree's glyph of a file by its media kind.
char32_t file_icon(const std::string& path) {
  switch (fr::reel_media_kind(path)) {
    case fr::ReelMediaKind::Audio: return 0xE34C;     // music-4
    case fr::ReelMediaKind::Video: return 0xE0D0;     // film
    case fr::ReelMediaKind::Image: return 0xE0F6;     // image
    case fr::ReelMediaKind::Subtitle: return 0xE3A4;  // captions
    default: return 0xE0C0;                           // file
  }
}

void set_status(ReelState& s, std::string text) {
  s.status = std::move(text);
  s.status_changed = true;
}

std::string prefixed(std::string_view text) { return std::string(kPrefix) + ": " + std::string(text); }

std::string display_name(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.empty() ? path : name;
}

std::string fmt1(K key, std::string_view arg) { return tr_fmt(current_lang(), key, {arg}); }

void save_library(ReelState& s) {
  if (auto saved = reel_library(s).put_back_library(); saved && !*saved) set_status(s, prefixed(saved->error()));
}

const fr::FolderItem* selected_folder(ReelState& s) {
  const auto& store = reel_library(s).library().store;
  if (!store.selected_folder) return nullptr;
  for (const auto& f : store.folders)
    if (f.id == *store.selected_folder) return &f;
  return nullptr;
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

void publish_counts(ReelState& s) {
  const auto& store = reel_library(s).library().store;
  panels::set_rail_panel_note(kModule, "sources", "folders", std::to_string(store.folders.size()),
                              fmt1(K::folders_1642, std::to_string(store.folders.size())));
  panels::set_rail_panel_note(kModule, "snapshot", "clips", std::to_string(store.clips.size()),
                              fmt1(K::clips_1643, std::to_string(store.clips.size())));
  panels::set_rail_panel_note(kModule, "snapshot", "compositions", std::to_string(store.compositions.size()),
                              fmt1(K::compositions_1644, std::to_string(store.compositions.size())));
}

// ---- rail: folders ----

void poll_dialog(ReelState& s) {
  if (!s.dialog) return;
  auto r = s.dialog->poll();
  if (!r) return;
  s.dialog.reset();
  if (!*r) {
    set_status(s, prefixed(r->error()));
    return;
  }
  if ((*r)->cancelled() || (*r)->paths.empty()) return;
  if (s.dialog_for_move) {
    start_move_selection(s, (*r)->paths.front().string());
    return;
  }
  if (add_dropped_folders(s, {(*r)->paths.front().string()})) s.folders_list.new_open = false;
}

void show_add_folder_window(ReelState& s, dialogs::DialogService& dialog_service) {
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 80), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  const std::string title = std::string(tr(K::add_folder)) + "###reel_new_folder_window";
  bool cancel = false;
  ImRect zone;
  if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    zone = ImRect(a, ImVec2(a.x + w, a.y + 110));
    ImGui::Dummy(ImVec2(w, 110));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(zone.Min, zone.Max, IM_COL32(24, 27, 33, 255), 12);
    draw->AddRect(zone.Min, zone.Max, palette::kStroke, 12);
    // "Release to add" belongs to files hovering the zone, which the window system does not
    // report (wd/drops.hpp): with nothing dragged the zone asks for a folder.
    paint::text_centred(draw, zone.GetCenter(), palette::kMutedText, tr(K::drag_drop_a_folder), 13);
    if (s.add_folder_hint) paint::label(*s.add_folder_hint, 12, kDanger);
    if (ghost_button(tr(K::browse), 28) && !s.dialog) {
      dialogs::DialogRequest request;
      request.kind = dialogs::DialogKind::Folder;
      s.dialog = dialog_service.open(request);
      s.dialog_for_move = false;
    }
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) cancel = true;
  }
  ImGui::End();
  if (cancel) {
    s.add_folder_hint.reset();
    s.folders_list.new_open = false;
    return;
  }
  if (zone.GetWidth() <= 0) return;
  for (const auto& drop : drops::take_in(zone.Min, zone.Max)) {
    for (const auto& raw : drop.paths) {
      if (!is_directory(raw)) continue;
      add_dropped_folders(s, {raw});
      s.add_folder_hint.reset();
      s.folders_list.new_open = false;
      return;
    }
    s.add_folder_hint = std::string(tr(K::drop_a_folder_not_a));
  }
}

bool show_folders_section(ReelState& s, dialogs::DialogService& dialog_service) {
  auto& lib = reel_library(s).library();
  std::vector<std::string> before;
  for (const auto& f : lib.store.folders) before.push_back(f.path);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const std::optional<std::string> was_selected = lib.store.selected_folder;
  if (lists::show_reel_folders_list(lib.store.folders, lib.store.selected_folder, s.folders_list)) {
    lib.dirty = true;
    purge_removed_folders(s, before);
  }
  // A folder picked is read afresh: its tree, its count and the carousel alike.
  if (lib.store.selected_folder != was_selected) s.scan.refresh();
  if (!s.folders_list.new_open) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    const ImVec2 end = ImGui::GetCursorScreenPos();
    const ImRect area(start, ImVec2(start.x + w, std::max(end.y, start.y + 64)));
    for (const auto& drop : drops::take_in(area.Min, area.Max)) add_dropped_folders(s, drop.paths);
  } else {
    show_add_folder_window(s, dialog_service);
  }
  save_library(s);
  return true;
}

// ---- rail: tree ----

struct TreeDraw {
  ReelState& s;
  const fr::LibraryScanCache::TreeListings& listings;
  fr::ReelViewState& view;
};

void show_tree_rows(TreeDraw& t, const std::string& folder, unsigned depth) {
  const auto it = t.listings.find(folder);
  if (it == t.listings.end()) return;
  for (const auto& e : it->second) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 40.f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::PushID(e.path.c_str());
    ImGui::InvisibleButton("row", ImVec2(w, 24));
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const ImVec2 p1(p0.x + w, p0.y + 24);
    const float cy = p0.y + 12;
    const float indent = p0.x + 4 + 14.f * static_cast<float>(depth);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImRect chevron(ImVec2(indent, p0.y), ImVec2(indent + 14, p0.y + 24));
    const ImRect trash(ImVec2(p1.x - 28, cy - 11), ImVec2(p1.x - 6, cy + 11));
    const bool in_chevron = e.is_folder && chevron.Contains(mouse);
    const bool in_trash = (hovered || trash.Contains(mouse)) && trash.Contains(mouse);
    const bool trash_shown = hovered || in_trash;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool selected = t.view.tree_file && *t.view.tree_file == e.path;
    if (selected) draw->AddRectFilled(p0, p1, IM_COL32(34, 42, 48, 230), 4);
    else if (hovered) draw->AddRectFilled(p0, p1, IM_COL32(34, 42, 48, 115), 4);
    std::string right;
    if (e.is_folder) right = fmt1(K::files_1641, std::to_string(e.folder_files.value_or(0)));
    else if (e.size) right = format_size(*e.size);
    const float right_edge = p1.x - (trash_shown ? 30.f : 6.f);
    float limit = right_edge;
    if (!right.empty()) {
      const float rw = paint::text_width(right, 11);
      paint::text_left_centred(draw, right_edge - rw, cy, palette::kMutedText, right, 11);
      limit = right_edge - rw - 8;
    }
    const bool expanded_before = t.view.expanded.contains(e.path);
    if (e.is_folder)
      paint::icon_centred(draw, ImVec2(indent + 7, cy), palette::kMutedText,
                          expanded_before ? kIconChevronDown : kIconChevronRight, 12);
    if (e.is_folder) paint::icon_centred(draw, ImVec2(indent + 20, cy), kFolderColour, lists::glyph::kFolder, 13);
    else paint::icon_centred(draw, ImVec2(indent + 20, cy), palette::kMutedText, file_icon(e.path), 12);
    const float nx = indent + 30;
    const ImRect clip(ImVec2(nx, p0.y), ImVec2(std::max(limit, nx + 16), p1.y));
    paint::text(draw, ImVec2(nx, cy - 8), palette::kText, e.name, 12.5f, &clip);
    if (trash_shown) paint::icon_centred(draw, trash.GetCenter(), in_trash ? kDanger : palette::kMutedText, kIconTrash, 13);
    if (clicked && in_trash) {
      t.view.pending_delete = fr::PendingDeletion{e.path, e.is_folder};
    } else if (clicked && in_chevron) {
      if (expanded_before) t.view.expanded.erase(e.path);
      else t.view.expanded.insert(e.path);
    } else if (clicked) {
      t.view.tree_file = e.path;
    }
    if (hovered && !in_trash) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", e.path.c_str());
    } else if (in_trash) {
      ImGui::SetTooltip("%s", std::string(tr(e.is_folder ? K::delete_folder : K::delete_file)).c_str());
    }
    ImGui::PopID();
    if (e.is_folder && t.view.expanded.contains(e.path)) show_tree_rows(t, e.path, depth + 1);
  }
}

void publish_note(std::string_view tab, std::string_view panel, std::optional<std::string> text,
                  std::optional<std::string> hover) {
  panels::set_rail_panel_note(kModule, tab, panel, text, hover);
}

bool show_tree_section(ReelState& s) {
  const fr::FolderItem* folder = selected_folder(s);
  if (!folder || !is_directory(folder->path)) {
    publish_note("sources", "tree", std::nullopt, std::nullopt);
    return false;  // the rail shows "No folder selected"
  }
  const std::string root = folder->path;
  const auto generation = s.jobs.library_generation();
  if (auto count = s.scan.file_count(*s.runner, root, generation))
    publish_note("sources", "tree", std::to_string(*count), fmt1(K::files_1641, std::to_string(*count)));
  auto& view = reel_library(s).view();
  std::vector<std::string> folders{root};
  for (const auto& e : view.expanded)
    if (fr::path_within(e, root, true) && e != root) folders.push_back(e);
  std::sort(folders.begin() + 1, folders.end());
  const auto listings = s.scan.tree(*s.runner, folders, generation);
  if (s.scan.busy()) request_repaint_after(std::chrono::milliseconds(50));
  if (!listings) return true;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  TreeDraw t{s, *listings, view};
  show_tree_rows(t, root, 0);
  ImGui::PopStyleVar();
  return true;
}

// ---- rail: voices, clips, compositions ----

bool show_voices_section(ReelState& s) {
  if (!s.voices) {
    s.voices = fr::voice_source_paths();
    s.selected_voice = fr::selected_voice_source();
  }
  if (s.voices->empty()) {
    publish_note("sources", "voices", std::nullopt, std::nullopt);
    return false;
  }
  publish_note("sources", "voices", std::to_string(s.voices->size()), std::nullopt);
  const float w = std::max(ImGui::GetContentRegionAvail().x, 40.f);
  for (const auto& path : *s.voices) {
    ImGui::PushID(path.c_str());
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("voice", ImVec2(w - 24, 24));
    const bool clicked = ImGui::IsItemClicked();
    const bool hovered = ImGui::IsItemHovered();
    ImGui::SameLine(0, 2);
    const bool remove = ImGui::InvisibleButton("remove", ImVec2(22, 24));
    const bool remove_hovered = ImGui::IsItemHovered();
    if (remove_hovered) ImGui::SetTooltip("%s", std::string(tr(K::remove)).c_str());
    const bool selected = s.selected_voice && *s.selected_voice == path;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + w, p0.y + 24);
    if (selected) draw->AddRectFilled(p0, p1, (palette::kAccent & 0x00FFFFFFu) | (46u << 24), 4);
    else if (hovered || remove_hovered) draw->AddRectFilled(p0, p1, IM_COL32(34, 42, 48, 115), 4);
    paint::text_left_centred(draw, p0.x + 8, p0.y + 12, selected ? palette::kText : palette::kMutedText,
                             fs::path(path).filename().string(), 12);
    if (hovered || remove_hovered)
      paint::text_centred(draw, ImVec2(p1.x - 11, p0.y + 12), remove_hovered ? kDanger : palette::kMutedText, "x", 12);
    if (remove) s.pending_voice_delete = path;
    else if (clicked) {
      fr::select_voice_source(path);
      s.voices.reset();
    }
    ImGui::PopID();
  }
  return true;
}

bool show_reel_lists(ReelState& s, std::string_view group, std::string_view section,
                     dialogs::DialogService& dialog_service) {
  auto& lib = reel_library(s).library();
  if (group == "sources" && section == "folders") return show_folders_section(s, dialog_service);
  if (group == "sources" && section == "tree") return show_tree_section(s);
  if (group == "sources" && section == "voices") return show_voices_section(s);
  if (group == "snapshot" && section == "clips") {
    if (lists::show_reel_clips_list(lib.store.clips, lib.store.selected_clip, s.clips_list)) lib.dirty = true;
    save_library(s);
    return true;
  }
  if (group == "snapshot" && section == "compositions") {
    if (lists::show_reel_compositions_list(lib.store.compositions, lib.store.selected_composition,
                                           s.compositions_list))
      lib.dirty = true;
    save_library(s);
    return true;
  }
  return false;
}

// ---- primary pane ----

// The view's job message and, while the module's job runs for this view, its Stop: the job's
// tools are killed and the module takes the next job at once.
void show_job_line(ReelState& s, bool snapshot, float w) {
  const auto running = s.jobs.text();
  if (running && running->snapshot_status == snapshot) {
    paint::space(6);
    if (ghost_button(std::string(tr(K::stop)) + (snapshot ? "##reel_stop_snapshot" : "##reel_stop_scripts"), 24) &&
        s.jobs.stop(std::string(tr(K::stopped_944)))) {
      set_status(s, prefixed(tr(K::stopped_944)));
    }
  }
  if (const auto message = s.jobs.status_message(snapshot)) {
    paint::space(6);
    paint::wrapped_label(*message, 12, palette::kMutedText, w);
  }
}

void show_scripts_page(ReelState& s, dialogs::DialogService& dialog_service) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  // Before a view has shown a file in this run, the slicer's file (as stored) is the current media.
  if (s.current_media.empty()) {
    const std::string& stored = s.slicer.path.empty() ? reel_library(s).ui().slicer.path : s.slicer.path;
    if (std::error_code ec; !stored.empty() && fs::is_regular_file(stored, ec)) set_current_media(s, stored);
  }
  show_scripts_sections(s);
  if (s.current_media.empty()) {
    paint::wrapped_label(tr(K::select_an_audio_or_video), 12, palette::kMutedText, w);
    return;
  }
  paint::label(fs::path(s.current_media).filename().string(), 12.5f, palette::kText);
  paint::space(6);
  ImGui::BeginDisabled(s.jobs.busy());
  if (ghost_button(tr(K::denoise), 28)) fr::start_denoise_job(s.jobs, *s.runner, s.current_media, current_lang());
  same_line_or_wrap(ghost_button_width(tr(K::move_to_folder), 28), 4);
  if (ghost_button(tr(K::move_to_folder), 28) && !s.dialog && !reel_library(s).view().carousel.empty()) {
    dialogs::DialogRequest request;
    request.kind = dialogs::DialogKind::Folder;
    s.dialog = dialog_service.open(request);
    s.dialog_for_move = true;
  }
  ImGui::EndDisabled();
  same_line_or_wrap(ghost_button_width(tr(K::use_as_voice_source), 28), 4);
  if (ghost_button(tr(K::use_as_voice_source), 28)) use_as_voice_source(s);
  show_job_line(s, false, w);
}

void show_export_page(ReelState& s) {
  auto& store = reel_library(s).library().store;
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  std::string what;
  for (const auto& c : store.clips)
    if (store.selected_clip && c.id == *store.selected_clip) what = c.name + "  " + fr::clip_span_text(c);
  if (what.empty())
    for (const auto& c : store.compositions)
      if (store.selected_composition && c.id == *store.selected_composition) what = c.name;
  if (what.empty()) {
    paint::wrapped_label(tr(K::playback_ranges_from_the_slicer), 12, palette::kMutedText, w);
  } else {
    paint::wrapped_label(what, 12.5f, palette::kText, w);
    paint::space(6);
    ImGui::BeginDisabled(s.jobs.busy());
    if (ghost_button(tr(K::export_text_85), 28)) start_selected_export(s);
    ImGui::EndDisabled();
  }
  show_job_line(s, true, w);
}

void show_history(ReelState& s) {
  if (!s.history) {
    s.history = fr::load_export_history();
    // Sizes as the files are now (0 when gone), read once with the list.
    s.history_sizes.clear();
    for (const auto& e : s.history->entries) {
      std::error_code ec;
      const auto n = fs::file_size(e.path, ec);
      s.history_sizes.push_back(ec ? 0 : static_cast<std::uint64_t>(n));
    }
  }
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
  ImGui::BeginDisabled(s.history->entries.empty());
  if (ghost_button(tr(K::clear_history), 28)) s.clear_history_open = true;
  ImGui::EndDisabled();
  paint::space(6);
  if (s.history->entries.empty()) {
    paint::wrapped_label(tr(K::no_exports_yet), 12, palette::kMutedText, w);
    return;
  }
  request_repaint_after(std::chrono::milliseconds(1000));  // the ages move on
  const std::uint64_t now = unix_now_secs();
  std::optional<std::size_t> reveal;
  for (std::size_t i = 0; i < s.history->entries.size(); ++i) {
    const auto& e = s.history->entries[i];
    const std::uint64_t bytes = i < s.history_sizes.size() ? s.history_sizes[i] : 0;
    const std::string meta = wd::workspace::format_export_size(bytes) + " · " +
                             wd::shown_age(e.at > now ? 0 : now - e.at, AppLocale::En);
    ImGui::PushID(static_cast<int>(i));
    if (panels::export_history_card(display_name(e.path), meta, w)) reveal = i;
    ImGui::PopID();
  }
  if (reveal && s.runner) {
    const std::string& path = s.history->entries[*reveal].path;
    panels::start_folder_reveal(s.reveal, *s.runner, display_name(path),
                                [path, lang = current_lang()] { return fr::reveal_media_file(path, lang); });
  }
}

void show_windows(ReelState& s) {
  auto& view = reel_library(s).view();
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  auto confirm_window = [&](const char* id, std::string_view title, const std::string& message, bool& confirm,
                            bool& cancel) {
    ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 60), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_Appearing);
    bool open = true;
    const std::string t = std::string(title) + "###" + id;
    if (ImGui::Begin(t.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
      paint::wrapped_label(message, 12.5f, palette::kText, 296);
      paint::label(tr(K::this_cannot_be_undone), 12, palette::kMutedText);
      // The danger button takes the rest of its row, so Cancel goes first.
      if (cancel_button(tr(K::cancel), 28)) cancel = true;
      ImGui::SameLine();
      if (danger_button(tr(K::delete_text_696))) confirm = true;
    }
    ImGui::End();
    if (!open) cancel = true;
  };
  if (view.types_open) {
    ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 80), ImGuiCond_Appearing);
    bool open = true;
    const std::string t = std::string(tr(K::types)) + "###reel_types";
    if (ImGui::Begin(t.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
      const std::pair<K, bool*> kinds[] = {{K::audio_414, &view.show_audio},
                                           {K::video_415, &view.show_video},
                                           {K::image_742, &view.show_image},
                                           {K::subtitles, &view.show_subtitle}};
      for (const auto& [key, flag] : kinds) {
        if (toggle_chip(tr(key), *flag)) *flag = !*flag;
        ImGui::SameLine(0, 4);
      }
      ImGui::NewLine();
    }
    ImGui::End();
    if (!open) view.types_open = false;
  }
  if (view.pending_delete) {
    const auto& p = *view.pending_delete;
    bool confirm = false, cancel = false;
    confirm_window("reel_delete_file", tr(p.is_folder ? K::delete_folder : K::delete_file),
                   tr_fmt(current_lang(), K::delete_text_1647,
                          {tr(p.is_folder ? K::folder : K::file), display_name(p.path)}),
                   confirm, cancel);
    if (cancel) view.pending_delete.reset();
    else if (confirm) confirm_pending_deletion(s);
  }
  if (s.discard_question) {
    const auto& store = reel_library(s).library().store;
    ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 60), ImGuiCond_Appearing);
    bool open = true, discard = false, keep = false;
    const std::string t = std::string(tr(K::discard)) + "###reel_discard_snapshot";
    if (ImGui::Begin(t.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
      paint::wrapped_label(tr_fmt(current_lang(), K::discard_clips_and_compositions,
                                  {std::to_string(store.clips.size()), std::to_string(store.compositions.size())}),
                           12.5f, palette::kText, 296);
      if (cancel_button(std::string(tr(K::cancel)) + "##reel_discard_no", 28)) keep = true;
      ImGui::SameLine();
      if (danger_button(std::string(tr(K::discard)) + "##reel_discard_yes")) discard = true;
    }
    ImGui::End();
    if (discard) answer_discard_question(s, true);
    else if (keep || !open) answer_discard_question(s, false);
  }
  if (s.clear_history_open) {
    ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 60), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_Appearing);
    bool open = true, clear = false;
    const std::string t = std::string(tr(K::clear_history)) + "###reel_clear_history";
    if (ImGui::Begin(t.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
      paint::wrapped_label(tr(K::remove_all_export_history_entries), 12.5f, palette::kText, 296);
      if (cancel_button(tr(K::cancel), 28)) open = false;
      ImGui::SameLine();
      if (danger_button(tr(K::clear))) clear = true;
    }
    ImGui::End();
    if (clear) clear_export_history(s);
    if (clear || !open) s.clear_history_open = false;
  }
  if (s.pending_voice_delete) {
    bool confirm = false, cancel = false;
    confirm_window("reel_delete_voice", tr(K::delete_voice_source),
                   tr_fmt(current_lang(), K::delete_text_1647,
                          {tr(K::voice_source), display_name(*s.pending_voice_delete)}),
                   confirm, cancel);
    if (confirm) {
      store::SaveResult saved;
      fr::remove_voice_source(*s.pending_voice_delete, &saved);
      if (!saved) set_status(s, prefixed(saved.error()));
      else set_status(s, tr_prefixed_fmt(nullptr, kPrefix, K::deleted, {display_name(*s.pending_voice_delete)}));
      s.voices.reset();
    }
    if (confirm || cancel) s.pending_voice_delete.reset();
  }
}

}  // namespace

fr::ReelLibrary& reel_library(ReelState& s) {
  if (!s.library) s.library = std::make_unique<fr::ReelLibrary>();
  return *s.library;
}

std::optional<fr::FolderItem> folder_item_from_path(const std::string& path) {
  if (!is_directory(path)) return std::nullopt;
  fr::FolderItem item;
  item.id = "folder_" + std::to_string(unix_now_nanos());
  const std::string name = fs::path(path).filename().string();
  item.name = name.empty() ? "Folder" : name;
  item.created = unix_now_secs();
  item.path = path;
  return item;
}

bool add_dropped_folders(ReelState& s, const std::vector<std::string>& paths) {
  auto& lib = reel_library(s).library();
  bool any_folder = false, added = false;
  for (const auto& raw : paths) {
    auto item = folder_item_from_path(raw);
    if (!item) continue;
    any_folder = true;
    const bool listed = std::any_of(lib.store.folders.begin(), lib.store.folders.end(),
                                    [&](const fr::FolderItem& f) { return fr::same_media_path(f.path, item->path); });
    if (listed) continue;
    // Ids are nanosecond stamps; two folders of one drop must not share one.
    while (std::any_of(lib.store.folders.begin(), lib.store.folders.end(),
                       [&](const fr::FolderItem& f) { return f.id == item->id; }))
      item->id += "1";
    lib.store.folders.push_back(std::move(*item));
    added = true;
  }
  if (added) {
    lib.dirty = true;
    save_library(s);
  }
  if (!any_folder && !paths.empty()) set_status(s, prefixed(tr(K::drop_a_folder_not_a)));
  return added;
}

namespace {

// The video editor loses the blocks and lanes of files under a folder taken out of the library;
// left with nothing, it returns to its defaults but keeps its layout and caption look.
void purge_editor(ReelState& s, const std::string& folder) {
  fr::EditPersist ed = fr::load_edit_state();
  const auto under = [&](std::string_view key) { return fr::path_within(fr::parse_lane_key(key).path, folder, true); };
  bool removed = false;
  removed |= std::erase_if(ed.blocks, [&](const fr::Block& b) { return fr::path_within(b.path, folder, true); }) > 0;
  removed |= std::erase_if(ed.order, under) > 0;
  removed |= std::erase_if(ed.primed, under) > 0;
  if (ed.selected_track && under(*ed.selected_track)) ed.selected_track.reset();
  if (ed.selected_block && std::none_of(ed.blocks.begin(), ed.blocks.end(),
                                        [&](const fr::Block& b) { return b.id == *ed.selected_block; }))
    ed.selected_block.reset();
  if (ed.blocks.empty() && ed.order.empty() &&
      (removed || !ed.markers.empty() || !ed.cues.empty() || !ed.primed.empty())) {
    fr::stop_active_playback();
    fr::EditPersist fresh;
    fresh.side_pad = ed.side_pad;
    fresh.label_w = ed.label_w;
    fresh.place = ed.place;
    fresh.cue_style.size_px = ed.cue_style.size_px;
    fresh.cue_style.text = ed.cue_style.text;
    fresh.cue_style.bg = ed.cue_style.bg;
    fresh.cue_style.outline_px = ed.cue_style.outline_px;
    fresh.cue_style.outline = ed.cue_style.outline;
    ed = std::move(fresh);
  }
  if (!removed && ed == fr::load_edit_state()) return;
  if (auto saved = fr::EditStateSaver().save(ed); saved && !*saved) set_status(s, prefixed(saved->error()));
  reload_edit_state();  // the open editor takes the purged record
}

}  // namespace

void purge_removed_folders(ReelState& s, const std::vector<std::string>& before) {
  auto& lib = reel_library(s);
  for (const auto& path : before) {
    const bool listed = std::any_of(lib.library().store.folders.begin(), lib.library().store.folders.end(),
                                    [&](const fr::FolderItem& f) { return f.path == path; });
    if (listed || path.empty()) continue;
    std::erase_if(lib.view().carousel, [&](const std::string& p) { return fr::path_within(p, path, true); });
    purge_editor(s, path);
  }
}

void poll_reel_job(ReelState& s) {
  const fr::ReelJobPoll poll = s.jobs.poll(unix_now_secs());
  if (poll.status_line) set_status(s, *poll.status_line);
  if (poll.save_error) set_status(s, prefixed(*poll.save_error));
  if (poll.repaint_soon) request_repaint_after(std::chrono::milliseconds(200));
  if (poll.status_line && !poll.repaint_soon) {
    s.history.reset();  // a finished export may have added entries
    s.voices.reset();
  }
}

namespace {

std::vector<std::string> sorted_carousel(ReelState& s) {
  const auto& sel = reel_library(s).view().carousel;
  std::vector<std::string> now(sel.begin(), sel.end());
  std::sort(now.begin(), now.end());
  return now;
}

}  // namespace

void snapshot_check(ReelState& s) {
  if (s.discard_question) return;  // waits for the answer
  std::vector<std::string> now = sorted_carousel(s);
  const bool changed = s.carousel_snapshot && *s.carousel_snapshot != now;
  if (!changed) {
    s.carousel_snapshot = std::move(now);
    return;
  }
  const auto& store = reel_library(s).library().store;
  if (!store.clips.empty() || !store.compositions.empty()) {
    s.discard_question = true;
    return;
  }
  s.carousel_snapshot = std::move(now);
  publish_note("snapshot", "clips", "0", fmt1(K::clips_1643, "0"));
  publish_note("snapshot", "compositions", "0", fmt1(K::compositions_1644, "0"));
  save_library(s);
}

void answer_discard_question(ReelState& s, bool discard) {
  if (!s.discard_question) return;
  s.discard_question = false;
  std::optional<std::string> open = std::exchange(s.slicer_after_answer, std::nullopt);
  if (!discard) {
    auto& sel = reel_library(s).view().carousel;
    sel.clear();
    if (s.carousel_snapshot) sel.insert(s.carousel_snapshot->begin(), s.carousel_snapshot->end());
    return;
  }
  if (open && reel_library(s).view().carousel.contains(*open)) slicer_open(s, *open);
  auto& lib = reel_library(s).library();
  lib.store.clips.clear();
  lib.store.compositions.clear();
  lib.store.selected_clip.reset();
  lib.store.selected_composition.reset();
  lib.dirty = true;
  s.carousel_snapshot = sorted_carousel(s);
  publish_note("snapshot", "clips", "0", fmt1(K::clips_1643, "0"));
  publish_note("snapshot", "compositions", "0", fmt1(K::compositions_1644, "0"));
  save_library(s);
}

void confirm_pending_deletion(ReelState& s) {
  auto& view = reel_library(s).view();
  if (!view.pending_delete) return;
  const fr::PendingDeletion p = *view.pending_delete;
  view.pending_delete.reset();
  std::error_code ec;
  if (p.is_folder) fs::remove_all(p.path, ec);
  else fs::remove(p.path, ec);
  if (ec) {
    set_status(s, prefixed(ec.message()));
    return;
  }
  std::erase_if(view.carousel, [&](const std::string& q) { return fr::path_within(q, p.path, p.is_folder); });
  std::erase_if(view.expanded, [&](const std::string& q) { return fr::path_within(q, p.path, p.is_folder); });
  if (view.tree_file && fr::path_within(*view.tree_file, p.path, p.is_folder)) view.tree_file.reset();
  if (!s.slicer.path.empty() && fr::path_within(s.slicer.path, p.path, p.is_folder)) bind_slicer_file(s.slicer, "");
  if (!s.current_media.empty() && fr::path_within(s.current_media, p.path, p.is_folder)) s.current_media.clear();
  s.jobs.bump_library_generation();
  set_status(s, tr_prefixed_fmt(nullptr, kPrefix, K::deleted, {display_name(p.path)}));
}

std::optional<std::vector<std::string>> carousel_files(ReelState& s) {
  const fr::FolderItem* folder = selected_folder(s);
  if (!folder || !is_directory(folder->path)) return std::nullopt;
  auto prefs = reel_library(s).library().store.prefs;
  const auto& view = reel_library(s).view();
  prefs.show_audio = view.show_audio;
  prefs.show_video = view.show_video;
  prefs.show_image = view.show_image;
  prefs.show_subtitle = view.show_subtitle;
  auto listing = s.scan.media(*s.runner, folder->path, prefs, s.jobs.library_generation());
  if (!listing) return std::nullopt;
  return std::move(listing->files);
}

void toggle_carousel(ReelState& s, const std::string& path, bool additive) {
  auto& sel = reel_library(s).view().carousel;
  if (additive) {
    if (!sel.erase(path)) sel.insert(path);
  } else {
    const bool only = sel.size() == 1 && sel.contains(path);
    sel.clear();
    if (!only) sel.insert(path);
  }
  if (!sel.contains(path)) return;
  // A selection that would discard clips and compositions opens its file only once the user
  // agrees: until then the slicer keeps the file those clips were cut from.
  const auto& store = reel_library(s).library().store;
  const bool asks = (!store.clips.empty() || !store.compositions.empty()) && s.carousel_snapshot &&
                    *s.carousel_snapshot != sorted_carousel(s);
  if (asks || s.discard_question) s.slicer_after_answer = path;
  else slicer_open(s, path);
}

void set_current_media(ReelState& s, const std::string& path) {
  const auto kind = fr::reel_media_kind(path);
  if (!path.empty() && (kind == fr::ReelMediaKind::Audio || kind == fr::ReelMediaKind::Video)) s.current_media = path;
}

void slicer_open(ReelState& s, const std::string& path) {
  set_current_media(s, path);
  if (s.slicer.path == path) return;
  bind_slicer_file(s.slicer, path);
  (void)slicer_duration(s);  // the length, or why there is none, is looked up at once
}

void slicer_set_in(ReelState& s, std::uint64_t at_ms) {
  if (const auto d = slicer_duration(s)) at_ms = std::min(at_ms, *d);
  s.slicer.start_ms = at_ms;
  if (s.slicer.end_ms < at_ms) s.slicer.end_ms = at_ms;
}

void slicer_set_out(ReelState& s, std::uint64_t at_ms) {
  if (const auto d = slicer_duration(s)) at_ms = std::min(at_ms, *d);
  s.slicer.end_ms = at_ms;
  if (s.slicer.start_ms > at_ms) s.slicer.start_ms = at_ms;
}

std::optional<std::uint64_t> slicer_duration(ReelState& s) {
  if (s.slicer.path.empty()) return std::nullopt;
  if (!s.durations)
    s.durations = std::make_unique<fr::DurationService>(*s.runner, [] { request_repaint_after(0.0); });
  const auto d = s.durations->media_duration_ms(s.slicer.path);
  if (!d) return std::nullopt;
  return static_cast<std::uint64_t>(*d);
}

void report_read_problem(ReelState& s) {
  const std::string& path = s.slicer.path;
  if (path.empty() || s.problem_checked == path || !s.durations || !s.durations->known(path)) return;
  s.problem_checked = path;
  if (const auto why = s.durations->read_problem(path))
    set_status(s, prefixed(tr_fmt(current_lang(), K::cannot_read, {display_name(path), *why})));
}

std::optional<std::string> slicer_add_clip(ReelState& s) {
  if (s.slicer.path.empty() || s.slicer.end_ms <= s.slicer.start_ms) return std::nullopt;
  auto& lib = reel_library(s).library();
  const std::string name = fs::path(s.slicer.path).stem().string();
  return fr::add_clip(lib, name.empty() ? std::string("clip") : name,
                      fr::MediaSpan{s.slicer.path, s.slicer.start_ms, s.slicer.end_ms});
}

bool start_selected_export(ReelState& s) {
  const auto& store = reel_library(s).library().store;
  for (const auto& c : store.clips) {
    if (!store.selected_clip || c.id != *store.selected_clip) continue;
    if (c.path.empty() || c.end_ms <= c.start_ms) return false;
    return fr::start_export_clip_audio_job(s.jobs, *s.runner, {fr::MediaSpan{c.path, c.start_ms, c.end_ms}},
                                           fs::path(c.path).parent_path().string(), current_lang());
  }
  for (const auto& c : store.compositions) {
    if (!store.selected_composition || c.id != *store.selected_composition) continue;
    if (c.spans.empty()) return false;
    return fr::start_export_composition_job(s.jobs, *s.runner, c.spans, c.name, current_lang());
  }
  return false;
}

bool start_move_selection(ReelState& s, const std::string& folder) {
  const auto& sel = reel_library(s).view().carousel;
  std::vector<std::string> files(sel.begin(), sel.end());
  std::sort(files.begin(), files.end());
  if (files.empty() || !is_directory(folder)) return false;
  if (!fr::start_move_job(s.jobs, *s.runner, files, folder)) return false;
  s.pending_move = std::make_pair(std::move(files), folder);
  return true;
}

void follow_folder_changes(ReelState& s) {
  std::vector<fs::path> dirs;
  if (const fr::FolderItem* folder = selected_folder(s); folder && is_directory(folder->path)) {
    dirs.emplace_back(folder->path);
    for (const auto& e : reel_library(s).view().expanded)
      if (fr::path_within(e, folder->path, true) && is_directory(e)) dirs.emplace_back(e);
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  if (dirs != s.folder_watch_dirs || (!dirs.empty() && !s.folder_watch.valid())) {
    s.folder_watch.reset();
    s.folder_watch_dirs = dirs;
    s.folder_changes_seen = 0;
    if (!dirs.empty() && s.runner && !s.runner->closing())
      s.folder_watch = s.runner->start("reel folder watch", [dirs](jobs::JobContext& ctx) -> Result<bool> {
        std::uint64_t changes = 0;
        while (true) {
          // Each watch is made anew, so whatever came between the folders' last reading (or the
          // previous change) and the new watch is read once the watch is armed.
          auto changed = platform::wait_for_folder_change(dirs, ctx.cancel_flag(), std::chrono::milliseconds(200),
                                                          [&] { ctx.report(++changes, 0, "folder watched"); });
          if (!changed) return tl::unexpected(changed.error());
          if (!*changed) return true;
          ctx.report(++changes, 0, "folder changed");  // wakes the window
        }
      });
  }
  if (!s.folder_watch.valid()) return;
  const std::uint64_t seen = s.folder_watch.progress().done;
  if (seen == s.folder_changes_seen) return;
  s.folder_changes_seen = seen;
  s.jobs.bump_library_generation();  // the tree, the carousel and the counts are read again
  request_repaint();
}

void take_finished_move(ReelState& s) {
  if (!s.pending_move || s.jobs.busy()) return;
  const auto [files, folder] = std::move(*s.pending_move);
  s.pending_move.reset();
  auto& view = reel_library(s).view();
  bool moved_any = false;
  for (const auto& from : files) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(from, ec))) continue;  // not moved (the folder it was in already)
    moved_any = true;
    // Where it went: under its own name, unless that was taken and it got a number (then unknown).
    const fs::path there = fs::path(folder) / fs::path(from).filename();
    const std::string to = fs::is_regular_file(there, ec) ? there.string() : std::string();
    view.carousel.erase(from);
    view.expanded.erase(from);
    if (view.tree_file && *view.tree_file == from) view.tree_file.reset();
    if (s.slicer.path == from) bind_slicer_file(s.slicer, to);
    if (s.current_media == from) {
      s.current_media.clear();
      set_current_media(s, to);
    }
  }
  if (moved_any) s.jobs.bump_library_generation();
}

void use_as_voice_source(ReelState& s) {
  if (s.current_media.empty()) return;
  store::SaveResult saved;
  fr::pick_voice_source(s.current_media, &saved);
  if (!saved) set_status(s, prefixed(saved.error()));
  s.voices.reset();
}

void clear_export_history(ReelState& s) {
  if (auto saved = fr::save_export_history(fr::ExportHistoryStore{}); !saved) {
    set_status(s, prefixed(saved.error()));
    return;
  }
  s.history.reset();
  set_status(s, prefixed(tr(K::export_history_cleared)));
}

std::string media_time_label(std::uint64_t ms) {
  const std::uint64_t tenths = ms / 100;
  const std::uint64_t secs = tenths / 10;
  char buf[48];
  if (secs >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%llu", static_cast<unsigned long long>(secs / 3600),
                  static_cast<unsigned long long>(secs / 60 % 60), static_cast<unsigned long long>(secs % 60),
                  static_cast<unsigned long long>(tenths % 10));
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu.%llu", static_cast<unsigned long long>(secs / 60),
                  static_cast<unsigned long long>(secs % 60), static_cast<unsigned long long>(tenths % 10));
  return buf;
}

namespace {

// The primary pane's views scroll where the pane is shorter than they are: the carousel's rows
// of cards, the slicer and the compositor (waveform, meter and lane, card strip), the video
// editor (preview, toolbar, timeline). The strip, the waveform and the timeline keep the wheel
// over them for themselves.
template <class Body>
void show_scrolled_view(const char* id, const Body& body) {
  ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  body();
  ImGui::EndChild();
}

}  // namespace

void show_frame_reel(ReelState& s, shell::ModulePanelArgs& args) {
  s.textures = &args.textures;
  reel_library(s);
  poll_reel_job(s);
  take_finished_move(s);
  if (auto revealed = panels::take_folder_reveal(s.reveal)) set_status(s, prefixed(*revealed));
  follow_folder_changes(s);
  report_read_problem(s);
  poll_dialog(s);
  poll_edit_export(s);
  publish_counts(s);
  save_library(s);
  if (auto failed = fr::take_store_save_failure()) set_status(s, prefixed(*failed));

  const panels::RailDescription rail{kModule, kRailTabs, [&](std::string_view group, std::string_view section) {
                                       return show_reel_lists(s, group, section, args.dialogs);
                                     }};
  panels::PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] {
    const fr::FolderItem* f = selected_folder(s);
    panels::bar_title(f ? std::string_view(f->name) : tr(K::no_folder_selected));
  };
  primary.content = [&](std::size_t index) {
    if (index == 0) show_scrolled_view("reel_carousel_view", [&] { show_carousel(s); });
    else if (index == 1) show_scrolled_view("reel_slicer_view", [&] { show_slicer_view(s); });
    else if (index == 2) show_scrolled_view("reel_compositor_view", [&] { show_composition_view(s); });
    else if (index == 3) show_scrolled_view("reel_video_edit_view", [&] { show_video_editor(s, args); });
  };
  panels::PaneArgs secondary;
  secondary.tabs = kSecondaryTabs;
  secondary.title_bar = [] { panels::bar_title("FrameReel"); };
  secondary.content = [&](std::size_t index) {
    if (index == 0) show_scripts_page(s, args.dialogs);
    else if (index == 1) {
      show_export_page(s);
      show_edit_export_row(s, args.dialogs);
    } else if (index == 2) {
      show_history(s);
    }
  };
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  panels::show_workspace_left_rail(rail, primary, secondary);
  ImGui::PopStyleVar();

  show_windows(s);
  show_library_windows(s);
  if (auto saved = reel_library(s).put_back_view(); saved && !*saved) set_status(s, prefixed(saved->error()));
  save_library(s);
  snapshot_check(s);

  if (s.status_changed) args.status = s.status;
  s.status_changed = false;
}

void flush_frame_reel(ReelState& s) {
  fr::stop_active_playback();
  if (!s.library) return;
  if (auto saved = s.library->put_back_library(); saved && !*saved)
    std::fprintf(stderr, "workdeck: saving FrameReel library failed: %s\n", saved->error().c_str());
  (void)s.library->put_back_view();
}

}  // namespace wd::frame_reel_gui
