#pragma once
// What the module panes show in their title and status bars (and the shared pieces around them:
// FrameReel's clear-history button, the secondary panes' scroll layout). The module-owned controls are passed in as callbacks; these functions place them and
// hand them what the bars computed.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/pane_state.hpp"
#include "flow_yard/pane_state.hpp"
#include "frame_reel/pane_state.hpp"
#include "ink_slate/pane_state.hpp"
#include "page_lens/pane_state.hpp"
#include "workspace/bars.hpp"

namespace wd::panels {

// --- SqlPier and TableForge primary -------------------------------------------------------------
// The ids under which the two panels keep their worksheet grid state.
ImGuiID pier_grid_state_id();
ImGuiID forge_grid_state_id();
using GridControls =
    std::function<void(workspace::WorksheetGridState&, const std::vector<std::string>& columns)>;
// "{} rows · {} cols ..." and the grid controls right-aligned; the grid state is read from and
// stored back under `grid_id` every frame.
void show_worksheet_count_status(const workspace::WorksheetResult& result, ImGuiID grid_id,
                                 const GridControls& controls);

// --- InkSlate -----------------------------------------------------------------------------------
void show_ink_primary_status(float zoom, const std::optional<workspace::ArtboardSummary>& artboard,
                             const std::function<void()>& fit_control);
// The units line; `units_control` may change the unit, and the view state is stored back under
// `view_id`.
void show_ink_secondary_status(ImGuiID view_id,
                               const std::function<void(ink_slate::DisplayUnit&)>& units_control);

// --- FlowYard -----------------------------------------------------------------------------------
void show_yard_primary_status(flow_yard::SharedYardStore& store,
                              const std::function<void()>& workflow_buttons);

// --- AgentDesk ----------------------------------------------------------------------------------
void show_agent_primary_status(const agent_desk::AgentChatState& chat,
                               const std::function<void(bool running, float seconds)>& turn_status,
                               const std::function<void()>& new_chat_button);

// --- FrameReel ----------------------------------------------------------------------------------
// Whether the selected path names an existing audio or video file; the path handed on is absent
// when it is unset or the file does not exist.
struct VoiceSource {
  bool playable = false;
  std::optional<std::string> path;
};
VoiceSource reel_voice_source(const std::optional<std::string>& selected_path);
void show_reel_secondary_status(const std::optional<std::string>& selected_path,
                                const std::function<void(const VoiceSource&)>& voice_action,
                                const std::function<void()>& history_toolbar);
// The flag that FrameReel's confirmation for clearing the export history is open.
ImGuiID reel_clear_history_confirm_id();
// "Clear history": disabled without entries; a click sets the confirmation flag.
void show_reel_clear_history_button(bool has_entries, bool confirm_open);

// --- PaperTurn ----------------------------------------------------------------------------------
void show_paper_turn_primary_title();

// --- PageLens -----------------------------------------------------------------------------------
struct LensPrimaryBars {
  bool capturing = false;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> run_started;  // "%Y-%m-%d %H:%M:%S" of the selected run
  std::uint64_t entry_count = 0;           // of the selected tab, filtered
  std::function<void()> capture_controls;
  std::function<void()> primary_controls;  // "Hide hook reports", "Pick"
};
void show_lens_primary_title(const LensPrimaryBars& bars);
void show_lens_primary_status(const LensPrimaryBars& bars);

struct LensSecondaryBars {
  workspace::LensTab primary_tab = workspace::LensTab::Traffic;
  std::optional<page_lens::LensConsoleEntry> console;
  std::optional<page_lens::LensStorageItem> storage;
  std::optional<std::string> element;  // the element's short description
  std::optional<page_lens::LensDynamicEntry> dynamic;
  std::optional<page_lens::LensTrafficEntry> traffic;
  std::optional<std::string> run_started;
  bool list_has_entries = false;  // for "Clear log"; for elements: a tree exists
  std::function<std::string(std::int64_t)> format_bytes;
  std::function<void(const page_lens::LensTrafficEntry&)> request_actions;
  std::function<void(bool has_entries)> clear_log;
  std::function<void()> copy_url;
};
void show_lens_secondary_title(const LensSecondaryBars& bars);
void show_lens_secondary_status(const LensSecondaryBars& bars);
ImU32 status_tone_colour(workspace::StatusTone tone);

// --- Secondary pane scroll layout ---------------------------------------------------------------
// A vertical scroll area keyed by ("secondary_scroll", tab key) whose content spans the pane up
// to the scroll bar.
void show_secondary_scroll(std::string_view tab_key, const std::function<void()>& content);
// The scripts tab: the same with the key "scripts", telling the content whether it works on a
// live table.
void show_scripts_scroll(bool live, const std::function<void(bool live)>& content);

}  // namespace wd::panels
