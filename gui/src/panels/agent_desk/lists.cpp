// The rail of AgentDesk: the projects list (folders added through the folder dialog, the "Add
// project" window or drops), the chats list of the selected project, and the place of the
// project file tree.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "agent_desk/checkpoints.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/agent_desk/file_pane.hpp"
#include "panels/agent_desk/views.hpp"
#include "panels/list_widget/items_agent_desk.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/drops.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

using K = TextKey;

namespace {

// Adds a project for each dropped folder; the status says what happened.
void take_dropped_folders(AgentDeskPanel& p, const std::vector<drops::Drop>& dropped) {
  std::vector<fs::path> folders;
  std::size_t others = 0;
  for (const auto& d : dropped)
    for (const auto& path : d.paths) {
      std::error_code ec;
      // With the error code version, a path that cannot be examined gives false and counts among
      // the others instead of throwing.
      if (fs::is_directory(path, ec)) folders.emplace_back(path);
      else ++others;
    }
  if (folders.empty()) {
    // Told just when no folder was dropped at all; in a mixed drop the files are passed over
    // silently.
    if (others > 0) set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::drop_a_folder_not_a));
    return;
  }
  bool added = false;
  // The call stands left of ||, so each folder is tried even after one was added.
  for (const auto& f : folders) added = add_project_for_folder(p, f) || added;
  if (added) set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::project_added));
}

bool show_projects(AgentDeskPanel& p) {
  // Taken before the list is drawn, because drawing moves the cursor and the drop area must start
  // at the top.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  auto& store = p.state.store;
  const bool changed = lists::show_agentdesk_projects_list(store.projects, store.selected_project, p.projects_list);
  // A request that lasts one frame: it is cleared here and turned into the window's own open flag.
  if (p.projects_list.new_open) {
    p.projects_list.new_open = false;
    p.add_project_open = true;
    p.add_project_message.reset();
  }
  // While the window is open, drops are left in the queue for its drop zone.
  if (!p.add_project_open) {
    // The drop area reaches the end of the list or of the free space, whichever is lower, so the
    // blank part under a short list accepts folders as well.
    const ImVec2 bottom(top.x + avail.x, std::max(ImGui::GetCursorScreenPos().y, top.y + avail.y));
    auto dropped = drops::queue().take_in(drops::current_frame(), top, bottom);
    if (!dropped.empty()) take_dropped_folders(p, dropped);
  }
  if (changed) {
    // The list may have removed or reordered what the selection refers to, so the selection is put
    // in order before the state is marked for saving.
    ad::normalize_agent_selection(store);
    p.state.dirty = true;
  }
  return true;
}

// The checkpoints of deleted chats go with them (their copies of the project's files among them),
// on a job: a failure is told.
void free_deleted_chats(AgentDeskPanel& p, jobs::JobRunner& runner, const std::string& folder,
                        std::vector<std::string> gone) {
  if (folder.empty() || gone.empty()) return;
  // The folder and chat ids are copied into the job, since the project may change or go away while
  // it runs. The handle is kept in the panel so that the outcome can be collected.
  p.freeing_checkpoints.push_back(runner.start_unseen("AgentDesk chat checkpoints", [folder, gone](jobs::JobContext&) -> Status {
    for (const auto& chat : gone)
      if (auto s = ad::delete_chat_checkpoints(folder, chat); !s) return s;
    return {};
  }));
}

void take_freed_checkpoints(AgentDeskPanel& p) {
  // A job still running has no result but is valid, so it stays. A finished one is removed after
  // its error, if any, is shown, and a handle without a job is removed as well.
  std::erase_if(p.freeing_checkpoints, [&](jobs::Job<void>& job) {
    auto r = job.take();
    if (!r) return !job.valid();
    if (!*r) set_status(p, "AgentDesk: " + r->error());
    return true;
  });
}

bool show_chats(AgentDeskPanel& p, jobs::JobRunner& runner) {
  take_freed_checkpoints(p);
  auto& store = p.state.store;
  ad::AgentDeskProject* project = ad::selected_project_mut(store);
  // The count and the ids must be taken before the list is drawn, because drawing it can delete
  // chats from the project.
  const std::size_t before = project ? project->chats.size() : 0;
  std::vector<std::string> ids;
  if (project)
    for (const auto& c : project->chats) ids.push_back(c.id);
  const bool changed = lists::show_agentdesk_chats_list(project, store.selected_chat, p.chats_list, false);
  const bool removed = project && project->chats.size() < before;
  if (removed) {
    // Leaves the ids that no longer exist: with a, b and c before and a and c after, b remains and
    // its checkpoints are deleted.
    std::erase_if(ids, [&](const std::string& id) {
      return std::any_of(project->chats.begin(), project->chats.end(), [&](const auto& c) { return c.id == id; });
    });
    free_deleted_chats(p, runner, project->folder, std::move(ids));
  }
  if (changed || removed) {
    // Comes after the deleted ids are worked out and moves the selection off a chat that is gone;
    // the status is set only if a chat is still selected.
    ad::normalize_agent_selection(store);
    p.state.dirty = true;
    if (store.selected_chat) set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::chat_updated));
  }
  return true;
}

}  // namespace

// Draws the part of the rail named by the tab and section; false tells the caller that the pair is
// not handled here.
bool show_agent_lists(AgentDeskPanel& p, shell::ModulePanelArgs& args, std::string_view tab, std::string_view section) {
  if (tab == "chats" && section == "projects") return show_projects(p);
  if (tab == "chats" && section == "chats") return show_chats(p, args.jobs);
  if (tab == "files" && section == "tree") {
    show_files_tree(p, args);  // sets `files_selection`, takes `files_refresh`
    return true;
  }
  return false;
}

void show_add_project_window(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  // A picked folder arrives in a later frame.
  if (p.folder_dialog) {
    // Gives nothing while the dialog is still open. This runs before the check of
    // add_project_open, so a result is taken whether or not the window shows.
    if (auto r = p.folder_dialog->poll()) {
      p.folder_dialog.reset();
      if (!*r) {
        // The error stays in the window, which remains open for another try; a cancelled dialog
        // changes nothing either.
        p.add_project_message = r->error();
      } else if (!(*r)->cancelled()) {
        if (add_project_for_folder(p, (*r)->paths.front()))
          set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::project_added));
        // A picked folder closes the window even when add_project_for_folder returns false; just
        // the status depends on its result.
        p.add_project_open = false;
        p.add_project_message.reset();
      }
    }
  }
  if (!p.add_project_open) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  // Half of the 360 width to the left of the centre, and only on appearing, so the user can move
  // the window afterwards.
  ImGui::SetNextWindowPos(ImVec2(centre.x - 180, centre.y - 80), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(320, 0), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  bool open = true;
  // ImGui takes the id from the part after ###, so the window stays the same one when the
  // translated title changes.
  const std::string title = std::string(tr(K::add_project)) + "###agentdesk_new_project_window";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tr(K::add_a_folder_agentdesk_agents), 12, palette::kMutedText,
                         std::max(ImGui::GetContentRegionAvail().x, 320.0f));
    // The drop zone.
    const ImVec2 zmin = ImGui::GetCursorScreenPos();
    const ImVec2 zsize(std::max(ImGui::GetContentRegionAvail().x, 320.0f), 120);
    ImGui::Dummy(zsize);
    const ImVec2 zmax(zmin.x + zsize.x, zmin.y + zsize.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(zmin, zmax, palette::kSecondaryCard, 12);
    draw->AddRect(zmin, zmax, palette::kStroke, 12);
    paint::text_centred(draw, ImVec2((zmin.x + zmax.x) / 2, (zmin.y + zmax.y) / 2), palette::kMutedText,
                        tr(K::drag_drop_a_folder), 13);
    if (p.add_project_message)
      paint::wrapped_label(*p.add_project_message, 12, IM_COL32(220, 120, 100, 255), zsize.x);
    if (cancel_button(tr(K::cancel), 28)) {
      p.add_project_message.reset();
      open = false;
    }
    ImGui::SameLine();
    // One folder dialog at a time: opening a second would replace the handle of the first.
    ImGui::BeginDisabled(p.folder_dialog != nullptr);
    if (ghost_button(tr(K::browse), 28)) {
      dialogs::DialogRequest req;
      req.kind = dialogs::DialogKind::Folder;
      req.title = std::string(tr(K::select_project_folder));
      p.folder_dialog = args.dialogs.open(req);
    }
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    // Folders dropped on the zone.
    auto dropped = drops::queue().take_in(drops::current_frame(), zmin, zmax);
    if (!dropped.empty()) {
      std::optional<fs::path> folder;
      for (const auto& d : dropped)
        for (const auto& path : d.paths) {
          std::error_code ec;
          // Takes the first folder among all the dropped paths; further folders and files are
          // ignored.
          if (!folder && fs::is_directory(path, ec)) folder = fs::path(path);
        }
      if (folder) {
        if (add_project_for_folder(p, *folder))
          set_status(p, tr_prefixed(current_lang(), "AgentDesk", K::project_added));
        p.add_project_message.reset();
        open = false;
      } else {
        p.add_project_message = std::string(tr(K::drop_a_folder_not_a));
      }
    }
  }
  // ImGui needs End after each Begin, even when Begin returned false for a collapsed or hidden
  // window.
  ImGui::End();
  // Reached through the close box, Cancel or a dropped folder. A folder dialog still open is
  // cancelled too, so a later pick cannot add a project after the window has closed.
  if (!open) {
    p.add_project_open = false;
    if (p.folder_dialog) {
      p.folder_dialog->cancel();
      p.folder_dialog.reset();
    }
  }
}

}  // namespace wd::agent_desk_gui
