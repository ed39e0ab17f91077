/*
 * Draws the selected project's folder as a tree under a small toolbar, and carries out selection,
 * deletion, moves, uploads and drops on it. show_files_tree does one frame's work: it collects
 * what the file dialog, the copy job and the folder scan have finished, draws the header, windows
 * and rows, then takes in files dropped from outside. The pane's state is a single FilesPaneState
 * kept in UI memory, while scans and copies run as background jobs whose results are polled from
 * here. Drawing the rows records their rectangles, and the drag and drop code looks targets up in
 * them, so it has to run after the tree is drawn. Successful changes on disk end in
 * request_tree_scan, whose result replaces the listing.
 */
#include "panels/agent_desk/file_pane.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/agent_desk/views.hpp"
#include "panels/list_widget/named_list.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "workspace/tabs.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::agent_desk_gui {

using K = TextKey;

namespace {

constexpr std::string_view kModule = "AgentDesk";
constexpr float kRowH = 24.0f;
constexpr char32_t kChevronOpen = 0xE06D, kChevronClosed = 0xE06F;
constexpr char32_t kFolderGlyph = 0xE0D7, kFileGlyph = 0xE0C0, kTrashGlyph = 0xE18E;
constexpr char32_t kRefreshGlyph = 0xE145, kUploadGlyph = 0xE19E, kNewFolderGlyph = 0xE0D9;
constexpr ImU32 kFolderColour = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kDangerGlyph = IM_COL32(220, 110, 110, 255);
constexpr ImU32 kOverlayFill = IM_COL32(18, 20, 24, 210);
constexpr ImU32 kSpinnerBox = IM_COL32(18, 20, 24, 255);

// Puts the fixed prefix on messages and errors that come back from the file operations; texts from
// the translation table get theirs through tr_prefixed instead.
std::string status_of(std::string_view message) { return "AgentDesk: " + std::string(message); }

// The delete square of a row: 22 x 22, its right edge 6 inside the row's, centred vertically.
ImRect delete_square(const ImRect& row) {
  // For a row from (0, 0) to (200, 24) this gives x 172 to 194 and y 1 to 23. Painting and hit
  // testing both use this one rectangle.
  const float cy = row.GetCenter().y;
  return ImRect(ImVec2(row.Max.x - 6 - 22, cy - 11), ImVec2(row.Max.x - 6, cy + 11));
}

// "%Y-%m-%d %H:%M" in local time.
std::string local_time_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A time that cannot be converted becomes a long dash, the same mark the row tooltip shows for
  // an entry with no creation time.
  if (!localtime_r(&t, &tm)) return "\xE2\x80\x94";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Switches the tab through stored UI state rather than a call: the secondary pane is made visible,
// then index 3 is written under the id of its content tabs. The number must stay in step with the
// order of those tabs.
void select_document_tab() {
  panels::set_secondary_pane_visible(true);
  mem::memory().insert<std::size_t>(panels::content_tabs_id(workspace::secondary_pane_key("agent_desk")), 3);
}

void prune_missing_selection(AgentDeskPanel& p, const fs::path& root) {
  if (!p.files_selection) return;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and stays selected. An entry whose status cannot be read counts as missing, and the
  // selection is dropped without an exception.
  if (!fs::exists(fs::symlink_status(ad::join_rel(root, p.files_selection->path), ec))) p.files_selection.reset();
}

// Replaces the status only while it still reads as the refreshing message. A scan that follows a
// move or a new folder therefore leaves the message about that operation in place.
void mark_files_refreshed(AgentDeskPanel& p) {
  if (p.status == tr_prefixed(nullptr, kModule, K::refreshing_files))
    set_status(p, tr_prefixed(nullptr, kModule, K::files_refreshed));
}

// Clears what belongs to the previous root but keeps the generation counter, the copy job and its
// queue. Because generation goes on counting, a late scan of the old root is recognised and
// dropped. Clearing scanning matters too: otherwise the request that follows would only be noted
// as pending behind the old root's scan.
void reset_for_root(FilesPaneState& st, const fs::path& root) {
  st.root = root;
  st.expanded.clear();
  st.tree.clear();
  st.rows.clear();
  st.drag_source.reset();
  st.drop_target.reset();
  st.pending_delete.reset();
  st.new_folder_name.clear();
  st.files_count = st.folders_count = 0;
  st.scanning = st.rescan_pending = st.new_folder_open = false;
}

// A 22 x 22 icon button, or the spinner box in its place while `busy`; true on a click.
bool toolbar_button(const char* id, char32_t glyph, std::string_view tip, bool busy) {
  if (!busy) return icon_button(glyph, tip, 22, 22);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The invisible button takes up the same 22 x 22 space, so the toolbar does not shift while
  // busy, and it gives the tooltip an item to hover. Clicks on it are ignored, since the busy path
  // returns false.
  ImGui::InvisibleButton(id, ImVec2(22, 22));
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 b(at.x + 22, at.y + 22);
    draw->AddRectFilled(at, b, kSpinnerBox, 6);
    draw->AddRect(at, b, palette::kStroke, 6);
    paint_spinner(draw, ImVec2(at.x + 11, at.y + 11), 13, palette::kAccent);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tip).c_str());
  return false;
}

void show_files_toolbar(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  st.toolbar_at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  if (toolbar_button("##agentdesk_files_refresh", kRefreshGlyph, tr(K::refresh), st.scanning)) {
    request_tree_scan(st, args.jobs);
    // mark_files_refreshed compares the status with exactly this text, so the two places must
    // build it the same way.
    set_status(p, tr_prefixed(nullptr, kModule, K::refreshing_files));
  }
  ImGui::SameLine();
  // Disabled while a dialog is pending, because upload_dialog holds just one handle and a second
  // open would replace it.
  ImGui::BeginDisabled(st.upload_dialog != nullptr);
  if (icon_button(kUploadGlyph, tr(K::upload_files_or_drag_files), 22, 22)) {
    // The destination is fixed when the dialog opens. Selecting another folder before the dialog
    // is answered does not redirect the upload.
    st.upload_dest = ad::target_folder_for(st.root, p.files_selection ? std::optional(p.files_selection->path) : std::nullopt);
    dialogs::DialogRequest req;
    req.kind = dialogs::DialogKind::OpenFiles;
    req.title = std::string(tr(K::upload_into_project));
    st.upload_dialog = args.dialogs.open(req);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (icon_button(kNewFolderGlyph, tr(K::new_folder), 22, 22)) {
    st.new_folder_open = true;
    st.new_folder_name.clear();
  }
  ImGui::PopStyleVar();
}

void show_files_header(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  const float row_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const std::string counts = tr_fmt(current_lang(), K::files_files_folders,
                                    {std::to_string(st.files_count), std::to_string(st.folders_count)});
  // Three 22 wide buttons and two gaps of 4 make 74, which must match the sizes and the spacing in
  // show_files_toolbar. In a row 300 wide the counts get 300 - 74 - 6 = 220 and the toolbar starts
  // at 226, flush with the right edge.
  const float toolbar_w = 22 * 3 + 4 * 2;
  ImGui::Dummy(ImVec2(std::max(row_w - toolbar_w - 6, 1.0f), 22));
  const ImRect clip(at, ImVec2(at.x + std::max(row_w - toolbar_w - 6, 1.0f), at.y + 22));
  paint::text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 11 - paint::text_size(counts, 11.5f).y / 2),
              palette::kMutedText, counts, 11.5f, &clip);
  ImGui::SameLine();
  // Placed by absolute position so the toolbar stays right-aligned; when the pane is narrower than
  // the toolbar, it starts at the left edge instead of moving to a negative offset.
  ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(row_w - toolbar_w, 0.0f), at.y));
  show_files_toolbar(p, args, st);
  ImGui::PopStyleVar();
}

void show_new_folder_window(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  if (!st.new_folder_open) return;
  const auto outcome = lists::show_new_item_window(tr(K::new_folder), tr(K::folder_name), "agentdesk_new_folder",
                                                   st.new_folder_name);
  if (outcome == lists::NewItemOutcome::Cancel) {
    st.new_folder_open = false;
    st.new_folder_name.clear();
  } else if (outcome == lists::NewItemOutcome::Create) {
    auto r = ad::create_tree_folder(st.root, p.files_selection ? std::optional(p.files_selection->path) : std::nullopt,
                                    st.new_folder_name);
    if (!r) {
      // On failure the window stays open with the typed name, so it can be corrected and tried
      // again. Only success or Cancel clears the name.
      set_status(p, status_of(r.error()));
      return;
    }
    st.new_folder_open = false;
    st.new_folder_name.clear();
    set_status(p, tr_prefixed_fmt(nullptr, kModule, K::created_folder, {*r}));
    request_tree_scan(st, args.jobs);
  }
}

// Drops a deleted entry and whatever lies below it from the expanded set and the cached listings.
// The slash in the prefix keeps siblings apart: for "src" it removes "src" and "src/ui" but leaves
// "src2". The parent's listing still names the entry until the rescan delivers a new tree.
void forget_tree_path(FilesPaneState& st, const std::string& rel) {
  const std::string prefix = rel + "/";
  std::erase_if(st.expanded, [&](const std::string& e) { return e == rel || e.starts_with(prefix); });
  std::erase_if(st.tree, [&](const auto& kv) { return kv.first == rel || kv.first.starts_with(prefix); });
}

void show_delete_window(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  if (!st.pending_delete) return;
  const auto [path, is_dir] = *st.pending_delete;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(ImVec2(centre.x - 160, centre.y - 50), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_Appearing);
  bool open = true;
  bool confirmed = false, answered = false;
  // ImGui takes the window's identity from the part after ###, so the file and folder titles, in
  // whatever language, belong to the same window.
  const std::string title = std::string(tr(is_dir ? K::delete_folder : K::delete_file)) + "###agentdesk_files_delete";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 280.0f), 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
    const float width = std::max(ImGui::GetContentRegionAvail().x, 280.0f);
    paint::wrapped_label(tr_fmt(current_lang(), K::delete_text_1647, {tr(is_dir ? K::folder : K::files_447), path}), 13,
                         palette::kText, width);
    paint::label(tr(K::this_cannot_be_undone), 12, palette::kMutedText);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const std::string cancel(tr(K::cancel));
    const float cancel_w = paint::text_width(cancel, 12.5f) + 24;
    // Cancel is 28 high and starts 2 lower, which centres it on the 32 high strip that the delete
    // button is clipped to.
    ImGui::SetCursorScreenPos(ImVec2(row.x + width - 72 - 8 - cancel_w, row.y + 2));
    if (cancel_button(cancel, 28)) answered = true;
    ImGui::SameLine(0, 8);
    ImGui::SetCursorScreenPos(ImVec2(row.x + width - 72, row.y));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(72);
    ImGui::PushClipRect(ImVec2(row.x + width - 72, row.y), ImVec2(row.x + width, row.y + 32), true);
    if (danger_button(tr(K::delete_text_696))) confirmed = answered = true;
    ImGui::PopClipRect();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      answered = true;
  }
  ImGui::End();
  // Both flags are needed: if the window is closed by its title bar in the same frame, nothing is
  // deleted.
  if (confirmed && open) {
    const auto r = ad::delete_tree_entry(st.root, path);
    set_status(p, status_of(r.message));
    if (r.ok) {
      // Deleting a folder also takes away a selection inside it; the added slash keeps a selection
      // in a sibling with a longer name.
      if (p.files_selection &&
          (p.files_selection->path == path || p.files_selection->path.starts_with(path + "/")))
        p.files_selection.reset();
      forget_tree_path(st, path);
      request_tree_scan(st, args.jobs);
    }
  }
  // The question goes away after an answer even when the deletion failed; the error is then in the
  // status line.
  if (answered || !open) st.pending_delete.reset();
}

// Draws the entries of one folder and calls itself for the open ones, with rel as the path
// relative to the root and "" for the root itself. Each entry is laid out and recorded, painted if
// visible, and then its input is handled.
void show_tree_node(AgentDeskPanel& p, FilesPaneState& st, const std::string& rel, int depth) {
  ensure_dir_listed(st, rel);
  const auto it = st.tree.find(rel);
  if (it == st.tree.end()) return;
  // Map nodes stay put when the recursion lists another folder, and nothing else changes the
  // map while the rows are drawn, so the listing is read in place.
  const std::vector<ad::FileTreeEntry>& entries = it->second;
  const ImGuiIO& io = ImGui::GetIO();
  for (const auto& e : entries) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
    // The relative path is the id because the same file name can occur in several folders and the
    // buttons share the label ##row.
    ImGui::PushID(e.rel_path.c_str());
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(w, kRowH));
    const ImRect row(at, ImVec2(at.x + w, at.y + kRowH));
    // Recorded before the visibility test, so st.rows also holds rows that are scrolled out of
    // view.
    st.rows.push_back(TreeRow{e.rel_path, row, e.is_dir});
    // The row being held is ImGui's active item and would normally block hovering on others; the
    // flag lets hover highlighting follow the pointer during a drag.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool active = ImGui::IsItemActive();
    const bool selected = p.files_selection && p.files_selection->path == e.rel_path;
    const bool open = e.is_dir && st.expanded.count(e.rel_path) > 0;
    const bool dragged = st.drag_source == e.rel_path;
    const ImRect square = delete_square(row);
    const bool in_square = square.Contains(io.MousePos);
    const bool has_delete = !st.drag_source && (hovered || in_square);
    // Looks at where the button went down, not where it is now. A press that starts on the name
    // and slides onto the trash glyph does not ask for deletion, and a press that starts on the
    // glyph neither selects nor drags.
    const bool pressed_in_square = square.Contains(io.MouseClickedPos[0]);
    // Each level indents by 14. With the row starting at x 10 and depth 2, x0 is 10 + 4 + 28 = 42:
    // the chevron column is 42 to 56, the icon is centred at 64 and the name begins at 72.
    const float x0 = row.Min.x + 4 + static_cast<float>(depth) * 14;

    if (ImGui::IsItemVisible()) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      if (selected) draw->AddRectFilled(row.Min, row.Max, paint::at_factor(palette::kSelectedRow, 230 / 255.0f), 4);
      else if (dragged || hovered) draw->AddRectFilled(row.Min, row.Max, paint::at_factor(palette::kSelectedRow, 115 / 255.0f), 4);
      const float cy = row.GetCenter().y;
      if (e.is_dir) paint::icon_centred(draw, ImVec2(x0 + 7, cy), palette::kMutedText, open ? kChevronOpen : kChevronClosed, 12);
      paint::icon_centred(draw, ImVec2(x0 + 14 + 8, cy), e.is_dir ? kFolderColour : palette::kMutedText,
                          e.is_dir ? kFolderGlyph : kFileGlyph, 13);
      std::string meta;
      if (e.is_dir && e.child_count) meta = tr_fmt(current_lang(), K::files_1641, {std::to_string(*e.child_count)});
      else if (!e.is_dir && e.size) meta = ad::format_file_size(*e.size);
      // Laid out from the right: the 30 covers the delete square and its margin, then comes the
      // size or count, then a gap of 8. With the row ending at 300, the square shown and a text 40
      // wide, that text spans 230 to 270 and the name is clipped at 222.
      const float right = row.Max.x - (has_delete ? 30.0f : 6.0f);
      float name_right = right;
      if (!meta.empty()) {
        const ImVec2 ms = paint::text_size(meta, 11);
        paint::text(draw, ImVec2(right - ms.x, cy - ms.y / 2), palette::kMutedText, meta, 11);
        name_right = right - ms.x - 8;
      }
      const float name_w = std::max(name_right - (x0 + 30), 16.0f);
      const ImRect clip(ImVec2(x0 + 30, row.Min.y), ImVec2(x0 + 30 + name_w, row.Max.y));
      paint::text(draw, ImVec2(x0 + 30, cy - paint::text_size(e.name, 12.5f).y / 2), palette::kText, e.name, 12.5f, &clip);
      if (has_delete) {
        if (in_square) draw->AddRectFilled(square.Min, square.Max, paint::at_factor(palette::kSelectedRow, 140 / 255.0f), 4);
        paint::icon_centred(draw, square.GetCenter(), in_square ? kDangerGlyph : palette::kMutedText, kTrashGlyph, 13);
      }
    }

    // The dragged test matters when a drag is let go over its own row: drag_source is still set,
    // since handle_row_drag clears it after the rows are drawn, so that release does not count as
    // a click.
    if (clicked && has_delete && pressed_in_square && !dragged) {
      st.pending_delete = std::make_pair(e.rel_path, e.is_dir);
    } else {
      // The chevron column toggles on every click, so a double click there is two toggles, not three.
      const bool in_chevron = io.MouseClickedPos[0].x >= x0 && io.MouseClickedPos[0].x < x0 + 14;
      const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(0) && !pressed_in_square && !in_chevron;
      const bool chevron_click = clicked && in_chevron;
      if (e.is_dir && !dragged && !st.drag_source && (double_clicked || (chevron_click && !pressed_in_square))) {
        if (open) {
          // Closing removes only this folder. Open folders below it stay in the set and show open
          // again when it is reopened.
          st.expanded.erase(e.rel_path);
        } else {
          st.expanded.insert(e.rel_path);
          ensure_dir_listed(st, e.rel_path);
        }
      }
      // Starts only after the pointer has moved past ImGui's drag threshold with this row held, so
      // a slightly unsteady click still selects.
      if (active && ImGui::IsMouseDragging(0) && !pressed_in_square && !st.drag_source) st.drag_source = e.rel_path;
      if (clicked && !pressed_in_square && !st.drag_source) {
        p.files_selection = ad::FilesSelection{e.rel_path, e.is_dir};
        if (!e.is_dir) {
          select_document_tab();
          set_status(p, tr_prefixed_fmt(nullptr, kModule, K::selected_file, {e.rel_path}));
        } else {
          set_status(p, tr_prefixed_fmt(nullptr, kModule, K::selected_folder, {e.rel_path}));
        }
      }
    }
    if (hovered && !st.drag_source && !in_square) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (e.is_dir) {
        ImGui::SetTooltip("%s", tr_fmt(current_lang(), K::folder_drag_to_move_reorder, {e.name}).c_str());
      } else {
        const std::string size = e.size ? ad::format_file_size(*e.size) : "\xE2\x80\x94";
        const std::string created = e.created ? local_time_text(*e.created) : "\xE2\x80\x94";
        ImGui::SetTooltip("%s", tr_fmt(current_lang(), K::drag_to_move_reorder, {e.name, size, created}).c_str());
      }
    } else if (hovered && in_square && !st.drag_source) {
      ImGui::SetTooltip("%s", std::string(tr(e.is_dir ? K::delete_folder : K::delete_file)).c_str());
    }
    ImGui::PopID();
    // open was read before the input was handled, so a toggle shows in the child rows from the
    // next frame on.
    if (open) show_tree_node(p, st, e.rel_path, depth + 1);
  }
}

// Returns a pointer into st.rows, valid only until the rows are cleared or added to. Rectangles
// exclude their lower and right edges, so a point on the border of two touching rows belongs to
// the lower one.
const TreeRow* row_at(const FilesPaneState& st, ImVec2 pos) {
  for (const auto& r : st.rows)
    if (r.rect.Contains(pos)) return &r;
  return nullptr;
}

// While a row is dragged: the target under the pointer and its indicator; at the release, the move.
void handle_row_drag(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  if (!st.drag_source) return;
  // Worked out afresh each frame, so moving off the rows leaves no target and a release there
  // moves nothing.
  st.drop_target.reset();
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMouseDown(0) || ImGui::IsMouseReleased(0)) {
    if (const TreeRow* r = row_at(st, io.MousePos)) {
      const RowDrop d = drop_target_for_row(*r, io.MousePos.y);
      st.drop_target = d.folder;
      ImDrawList* draw = ImGui::GetWindowDrawList();
      if (d.placement == DropPlacement::beside) {
        // The line shows the nearer edge of the row, but the position between rows is not passed
        // on: the move receives only the folder.
        const float y = io.MousePos.y < r->rect.GetCenter().y ? r->rect.Min.y - 1 : r->rect.Max.y + 1;
        draw->AddLine(ImVec2(r->rect.Min.x + 2, y), ImVec2(r->rect.Max.x - 2, y), palette::kAccent, 2);
      } else {
        for (const auto& t : st.rows)
          if (t.rel == d.folder) {
            draw->AddRectFilled(t.rect.Min, t.rect.Max, paint::at_factor(palette::kAccent, 56 / 255.0f), 6);
            draw->AddRect(t.rect.Min, t.rect.Max, palette::kAccent, 6, 0, 1);
          }
      }
    }
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    request_repaint();
  }
  if (!ImGui::IsMouseReleased(0) && ImGui::IsMouseDown(0)) return;
  // Source and target are taken out before the move, so the drag is over whether or not the move
  // succeeds.
  const auto source = std::exchange(st.drag_source, std::nullopt);
  const auto target = std::exchange(st.drop_target, std::nullopt);
  if (!source || !target) return;
  const auto r = ad::move_tree_entry(st.root, *source, *target);
  set_status(p, status_of(r.message));
  if (r.ok) {
    // Clears just the moved entry itself. A selection inside a moved folder is caught by
    // prune_missing_selection in a later frame, once its old path no longer exists.
    if (p.files_selection && p.files_selection->path == *source) p.files_selection.reset();
    request_tree_scan(st, args.jobs);
  }
}

// An empty poll result means the dialog is still open. Once it answers, the handle is released
// first, which enables the upload button again for an error, a cancel or a choice alike.
void poll_upload_dialog(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  if (!st.upload_dialog) return;
  auto r = st.upload_dialog->poll();
  if (!r) return;
  st.upload_dialog.reset();
  if (!*r) {
    set_status(p, status_of(r->error()));
    return;
  }
  if ((*r)->cancelled()) return;
  start_copy_batch(st, args.jobs, std::move((*r)->paths), st.upload_dest, "uploaded");
}

// The copy job: running totals in the status line while it runs, the closing line when it ends.
void poll_copy_job(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st) {
  if (!st.copy_job.valid()) return;
  if (st.copy_job.running()) {
    const std::pair<std::uint64_t, std::uint64_t> now{st.copy_counts->files.load(), st.copy_counts->folders.load()};
    // Written only when a total changes, so another message stays readable until the copy makes
    // further progress.
    if (now != st.copy_counts_shown) {
      st.copy_counts_shown = now;
      const std::string verb = st.copy_verb == "uploaded" ? "uploading" : "dropping";
      set_status(p, ad::agent_status_line(verb, now.first, now.second, std::nullopt) + "\xE2\x80\xA6");
    }
    request_repaint_after(0.1);
    return;
  }
  auto r = st.copy_job.take();
  // The handle must be emptied before the queue is served: start_copy_batch treats a valid handle
  // as busy and would put the next batch back in the queue.
  st.copy_job = {};
  if (r) {
    // A job that failed as a whole is turned into a batch with zero counts and its error, so both
    // kinds of failure reach the status line the same way. A batch with no counts and no error
    // changes neither the status nor the tree.
    CopyBatchResult batch = *r ? **r : CopyBatchResult{0, 0, r->error()};
    if (batch.files || batch.folders || batch.last_error) {
      request_tree_scan(st, args.jobs);
      set_status(p, ad::agent_status_line(st.copy_verb, batch.files, batch.folders, batch.last_error));
    }
  }
  // Waiting batches run one at a time in order of arrival, each with the destination and verb it
  // was queued with.
  if (!st.waiting.empty()) {
    auto next = std::move(st.waiting.front());
    st.waiting.erase(st.waiting.begin());
    start_copy_batch(st, args.jobs, std::move(next.items), std::move(next.dest), std::move(next.verb));
  }
}

void take_external_drops(AgentDeskPanel& p, shell::ModulePanelArgs& args, FilesPaneState& st, const ImRect& area) {
  ImRect zone = area;
  // The scroll area is added to the pane's area so that drops on the drawn tree or on the loading
  // overlay are taken as well.
  zone.Add(st.scroll_area);
  auto dropped = drops::take_in(zone.Min, zone.Max);
  if (dropped.empty()) return;
  for (auto& d : dropped) {
    std::vector<fs::path> items;
    for (const auto& path : d.paths)
      if (!path.empty()) items.emplace_back(path);
    if (items.empty()) continue;
    // The selection decides the destination unless the drop landed on a row. Several drops in one
    // frame become separate batches; the first may start at once and the rest queue up.
    fs::path dest = ad::target_folder_for(st.root, p.files_selection ? std::optional(p.files_selection->path) : std::nullopt);
    if (const TreeRow* r = row_at(st, d.pos)) dest = ad::join_rel(st.root, drop_target_for_row(*r, d.pos.y).folder);
    start_copy_batch(st, args.jobs, std::move(items), std::move(dest), "dropped");
  }
}

}  // namespace

// Turns the pointer's height in a row into a folder. For a folder row from y 100 to 124, y 112
// gives 0.5 and drops into it, while y 104 gives about 0.17 and means its parent. A file row
// always means its parent. The minimum height of 1 avoids dividing by zero.
RowDrop drop_target_for_row(const TreeRow& row, float pointer_y) {
  const float h = std::max(row.rect.GetHeight(), 1.0f);
  const float f = std::clamp((pointer_y - row.rect.Min.y) / h, 0.0f, 1.0f);
  if (row.is_dir && f > 0.28f && f < 0.72f) return {DropPlacement::into, row.rel};
  return {DropPlacement::beside, ad::parent_rel_dir(row.rel)};
}

// Copies the items in order and goes on after a failure. If the second of three fails, the result
// holds the counts of the first and third plus the second's error; with several failures the last
// error remains. Cancelling is checked between items here and keeps the counts reached so far.
// watch may be null.
CopyBatchResult copy_batch(const std::vector<fs::path>& items, const fs::path& dest, ad::CopyWatch* watch) {
  CopyBatchResult out;
  for (const auto& item : items) {
    if (watch && watch->cancel && watch->cancel->load()) break;
    auto r = ad::copy_into_folder(item, dest, watch);
    if (r) {
      out.files += r->files;
      out.folders += r->folders;
    } else {
      out.last_error = r.error();
    }
  }
  return out;
}

FilesPaneState& files_pane_state() {
  return mem::memory().get_or_insert<FilesPaneState>(mem::make_id("agent_desk_files_pane"));
}

// Lets one scan of the current root run at a time. Requests made meanwhile collapse into a single
// rescan_pending flag, which poll_tree_scan turns into one more scan, so a change made after a
// folder was read is still picked up.
void request_tree_scan(FilesPaneState& st, jobs::JobRunner& runner) {
  if (st.root.empty()) return;
  if (st.scanning) {
    st.rescan_pending = true;
    return;
  }
  st.scanning = true;
  ++st.generation;
  ad::FileTreeScanJob job;
  job.root = st.root;
  // The job gets its own copy of the expanded set, because the pane may change the original while
  // the scan runs. Only st.scan is shared with it, and the result is read under its mutex.
  job.expanded.assign(st.expanded.begin(), st.expanded.end());
  job.state = st.scan;
  job.generation = st.generation;
  // Finished handles are swept out here; one still running for an earlier root stays in the list
  // beside the new one.
  std::erase_if(st.scan_jobs, [](const jobs::Job<void>& j) { return j.finished(); });
  st.scan_jobs.push_back(runner.start("agent desk files scan", [job = std::move(job)](jobs::JobContext&) { ad::scan_files(job); }));
}

// Returns true only when a current tree was taken over and no further scan is due, which is the
// moment to report the refresh as done.
bool poll_tree_scan(FilesPaneState& st, jobs::JobRunner& runner) {
  std::optional<ad::FileTreeMap> tree;
  std::uint64_t generation = 0, files = 0, folders = 0;
  {
    std::lock_guard lock(st.scan->mu);
    if (!st.scan->tree) return false;
    tree = std::move(st.scan->tree);
    st.scan->tree.reset();
    generation = st.scan->generation;
    files = st.scan->file_count;
    folders = st.scan->folder_count;
  }
  // If a scan of the old root was number 4 and the root change started number 5, the result of 4
  // is dropped here. scanning stays set because 5 is still to come.
  if (generation != st.generation) return false;
  st.tree = std::move(*tree);
  st.files_count = files;
  st.folders_count = folders;
  st.scanning = false;
  // The tree just received is shown already, but false is returned so the status does not say
  // refreshed before the follow-up scan has finished.
  if (st.rescan_pending) {
    st.rescan_pending = false;
    request_tree_scan(st, runner);
    return false;
  }
  return true;
}

// Reads the folder directly during the frame the first time it is needed, then serves it from the
// cache. An empty listing is cached as well, so the disk is not read again each frame; a finished
// scan replaces the cache.
void ensure_dir_listed(FilesPaneState& st, const std::string& rel) {
  if (st.tree.count(rel)) return;
  st.tree.emplace(rel, ad::list_folder_entries(ad::join_rel(st.root, rel), rel));
}

void start_copy_batch(FilesPaneState& st, jobs::JobRunner& runner, std::vector<fs::path> items, fs::path dest,
                      std::string verb) {
  if (items.empty()) return;
  // The handle also stays valid after the job has ended, until poll_copy_job collects it, so a
  // finished result is never overwritten by a new batch.
  if (st.copy_job.valid()) {
    st.waiting.push_back({std::move(items), std::move(dest), std::move(verb)});
    return;
  }
  st.copy_verb = std::move(verb);
  st.copy_counts = std::make_shared<FilesPaneState::Counters>();
  // Starts at a value real totals will not have, so the first poll differs even from 0 and 0 and
  // the status line shows the copy at once.
  st.copy_counts_shown = {~0ull, ~0ull};
  st.copy_job = runner.start("agent desk copy", [items = std::move(items), dest = std::move(dest),
                                                 counts = st.copy_counts](jobs::JobContext& ctx) {
    ad::CopyWatch watch;
    watch.cancel = &ctx.cancel_flag();
    auto last = std::chrono::steady_clock::now();
    // Captures by reference, which holds because copy_batch returns before these locals go away.
    // The totals are stored on each call, but the wake-up is limited to one per 100 ms so that
    // many small files do not flood the interface with redraws.
    watch.copied = [&](std::uint64_t files, std::uint64_t folders) {
      counts->files.store(files);
      counts->folders.store(folders);
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::milliseconds(100)) {
        last = now;
        ctx.wake();
      }
    };
    return copy_batch(items, dest, &watch);
  });
}

void show_files_tree(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  const ad::AgentDeskProject* project = ad::selected_project(p.state.store);
  if (!project) {
    card_frame(tr(K::no_project), tr(K::select_or_add_a_project));
    return;
  }
  const std::string folder(trim(project->folder));
  std::error_code ec;
  // The error_code form turns an unreadable path into the invalid folder card instead of an
  // exception.
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    card_frame(tr(K::invalid_folder), tr(K::set_a_valid_project_folder_756));
    return;
  }
  FilesPaneState& st = files_pane_state();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImRect area(top, top + ImGui::GetContentRegionAvail());
  if (st.root != fs::path(folder)) {
    reset_for_root(st, fs::path(folder));
    request_tree_scan(st, args.jobs);
  }
  // Polled before drawing so that results appear in this frame.
  poll_upload_dialog(p, args, st);
  poll_copy_job(p, args, st);
  if (poll_tree_scan(st, args.jobs)) mark_files_refreshed(p);
  prune_missing_selection(p, st.root);
  // The flag is consumed here, so one request leads to one scan even if it was set several times.
  if (std::exchange(p.files_refresh, false)) {
    prune_missing_selection(p, st.root);
    request_tree_scan(st, args.jobs);
  }
  st.rows.clear();

  show_files_header(p, args, st);
  show_new_folder_window(p, args, st);
  show_delete_window(p, args, st);
  paint::space(4);

  // The overlay covers only the first load of a root. A later rescan keeps the old tree usable,
  // and just the refresh button turns into a spinner.
  const bool overlay = st.scanning && !st.tree.count("");
  if (overlay) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), std::max(ImGui::GetContentRegionAvail().y, 48.0f));
    ImGui::InvisibleButton("##agentdesk_files_overlay", size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, at + size, kOverlayFill, 8);
    paint_spinner(draw, at + size * 0.5f, 32, palette::kAccent);
    st.scroll_area = ImRect(at, at + size);
  } else {
    ImGui::BeginChild("##agentdesk_files_tree", ImVec2(0, 0), false);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    st.scroll_area = w->InnerRect;
    // Without spacing the rows touch, so row_at finds no gaps between them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0));
    show_tree_node(p, st, "", 0);
    ImGui::PopStyleVar();
    handle_row_drag(p, args, st);
    // A click on empty space of the tree clears the selection.
    if (!st.drag_source && !st.pending_delete && !st.new_folder_open && ImGui::IsMouseClicked(0) &&
        ImGui::IsWindowHovered() && st.scroll_area.Contains(ImGui::GetIO().MousePos) &&
        !row_at(st, ImGui::GetIO().MousePos) && p.files_selection) {
      const std::string old = p.files_selection->path;
      p.files_selection.reset();
      // Clears the status only if it mentions the path that was selected; unrelated messages stay.
      if (!old.empty() && p.status.find(old) != std::string::npos) set_status(p, std::string());
    }
    ImGui::EndChild();
  }
  if (st.drag_source && !ImGui::IsMouseDown(0)) {
    st.drag_source.reset();  // released outside the tree: the drag ends without a move
    st.drop_target.reset();
  }
  take_external_drops(p, args, st, area);
  // A second look catches a scan that finished while the frame was being drawn, sparing it a wait
  // for the next one.
  if (poll_tree_scan(st, args.jobs)) mark_files_refreshed(p);
  // Asks for about 30 frames a second while scanning, which turns the spinner and gets the result
  // polled without user input.
  if (st.scanning) request_repaint_after(0.033);
}

}  // namespace wd::agent_desk_gui
