#pragma once
// AgentDesk's panel: projects and chats in the rail, the conversation with its Markdown messages,
// the running turn and the composer (pasted pictures, @file mentions, Send and Stop) in the
// primary pane, the Document tab in the secondary pane, and the store saved at the end of every
// frame that changed it.
//
// The module's slot owns `AgentDeskPanel`; the turn runs as a job of the shared runner and talks
// to the panel only through its channel (events in, the cancel flag out).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repaint.hpp"
#include "agent_desk/panel_files.hpp"
#include "agent_desk/panel_state.hpp"
#include "agent_desk/store.hpp"
#include "common/jobs.hpp"
#include "lists/list_state.hpp"
#include "panels/agent_desk/circuit_pane.hpp"
#include "panels/agent_desk/plan_pane.hpp"
#include "panels/agent_desk/image_tiles.hpp"
#include "panels/agent_desk/provider_dialog.hpp"
#include "panels/agent_desk/rollback_tab.hpp"
#include "panels/agent_desk/settings_window.hpp"
#include "wd/file_dialogs.hpp"
#include "wd/markdown_view.hpp"

#include <imgui.h>

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

// Starts the agent turn for a request on the runner; the job reports through the request's
// channel and ends with one Finished or Failed event.
using TurnStarter = std::function<jobs::Job<void>(jobs::JobRunner&, ad::SendRequest)>;
// The agent turn of this build.
TurnStarter default_turn_starter();


// A picture read from the file a pasted text names.
struct PastedFilePicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AgentDeskPanel {
  // The data folder; none: the platform's. Tests set their own.
  std::optional<std::optional<fs::path>> data_dir;
  bool loaded = false;
  std::optional<fs::path> store_path;
  ad::AgentDeskState state;
  ad::AgentUiState ui;
  TurnStarter start_turn = default_turn_starter();
  std::vector<jobs::Job<void>> turn_jobs;
  // The runner of the last frame: stopped answers read their checkpoints on it between frames too.
  jobs::JobRunner* runner = nullptr;

  lists::NamedListState projects_list;
  lists::NamedListState chats_list;
  bool add_project_open = false;
  std::optional<std::string> add_project_message;
  std::unique_ptr<dialogs::Dialog> folder_dialog;

  // The composer's pasted pictures (at most eight) and the paste in flight.
  std::vector<ad::PendingImage> pending_images;
  std::uint64_t next_image_seq = 0;
  jobs::Job<std::optional<std::string>> paste_job;
  // The clipboard text of that paste: a picture file it names is attached in its place.
  std::string paste_text;
  jobs::Job<std::optional<PastedFilePicture>> paste_file_job;
  bool paste_keys_down = false;
  bool composer_active = false;  // the message box had the keyboard in the last frame

  // Set by the Files pane: the selected item, and the request to scan the folder again.
  std::optional<ad::FilesSelection> files_selection;
  bool files_refresh = false;

  // The conversation view.
  bool scroll_to_end = false;
  std::optional<std::size_t> jump_target;
  std::optional<std::size_t> current_anchor;
  float sheet_fraction = 0;
  bool sheet_open = false;
  MarkdownViewCache markdown;
  std::uint64_t markdown_hash = 0;
  // Laid-out heights of the messages at `message_heights_width` (0: not known yet).
  std::vector<float> message_heights;
  float message_heights_width = 0;

  // The Document tab's caches: the text preview, the decoded picture (by path, time and size)
  // and which Markdown files show their source.
  ad::TextPreviewCache text_preview;
  struct ImagePreview {
    fs::path path;
    std::optional<fs::file_time_type> modified;
    std::uint64_t size = 0;
  } image_preview;
  std::map<std::string, bool> markdown_source;
  ImVec2 image_shown_size{0, 0};

  // The Review and Rollback tabs' checkpoint listings.
  ReviewTabState review_tab;
  RollbackTabState rollback_tab;
  // Deleted chats' checkpoints being removed from the data folder and the project.
  std::vector<jobs::Job<void>> freeing_checkpoints;

  // The Plan tab's title editor and the Circuit tab's routed wires.
  PlanPaneState plan_pane;
  CircuitPaneState circuit_pane;

  // The provider window with the model lists, and the retries of saved pictures not shown.
  ProviderDialogState provider_dialog;
  SavedImageRetries saved_image_retries;

  // The Options window (its category and the tool-server probes) and the theme picker's window.
  SettingsWindowState settings;
  bool theme_picker_open = false;

  // The status line set by the panel, shown through the shell's.
  std::string status;
  bool status_changed = false;
  bool colour_problem_told = false;  // the status said once that code is drawn without colours
};

void show_agent_desk(AgentDeskPanel& panel, shell::ModulePanelArgs& args);
// Between frames, shown or not: takes the end of a checkpoint restore, telling it in the status
// line (shown with the panel's next frame) and asking for a frame.
void agent_desk_background(AgentDeskPanel& panel, bool shown);
// At exit: writes a store that still holds changes and stops a running turn.
void flush_agent_desk(AgentDeskPanel& panel);

// The actions of the panel's controls.
void send_message(AgentDeskPanel& panel, shell::ModulePanelArgs& args);
void stop_message(AgentDeskPanel& panel);
bool add_project_for_folder(AgentDeskPanel& panel, const fs::path& folder);
void new_chat(AgentDeskPanel& panel);
// Adds a pasted picture (straight RGBA); false when eight are waiting already (status set).
bool add_pasted_picture(AgentDeskPanel& panel, const std::uint8_t* rgba, std::size_t bytes, std::uint32_t width,
                        std::uint32_t height);
// The folder pasted pictures are saved in.
std::optional<fs::path> images_folder(const AgentDeskPanel& panel);

// While a turn waits on the model, its indicators move in steps of this length (a frame a
// second at most); what the turn sends wakes the window at once.
inline constexpr double kWaitingStepSeconds = 1.0;
// The GUI clock held at the start of the current waiting step, and a frame asked for at the next.
double waiting_clock();
void request_waiting_frame();

// The Document tab and the conversation, for the tests.
void show_document_tab(AgentDeskPanel& panel, shell::ModulePanelArgs& args);
void show_conversation(AgentDeskPanel& panel, shell::ModulePanelArgs& args);

}  // namespace wd::agent_desk_gui
