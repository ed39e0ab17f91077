#pragma once
// The "Model providers" window of AgentDesk: a grid of provider cards with the chosen provider's
// base address and API key (or the local model server's address) on one tab, the model list of
// the provider on the other. Every change goes straight into the store; keys only sealed.
//
// The model lists (one fetch at a time, the slow mark, latencies and the per-provider cache) live
// here for the whole run; the panel polls them at the top of every frame.
#include <cstdint>
#include <string>

#include "agent_desk/model_cache.hpp"
#include "agent_desk/provider_keys.hpp"
#include "common/jobs.hpp"
#include "lists/list_state.hpp"

namespace wd::agent_desk_gui {

struct AgentDeskPanel;

struct ProviderDialogState {
  bool open = false;
  bool models_tab = false;  // false: "Model providers", true: "Choose model"; kept across openings
  agent_desk::ProviderEditor editor;
  agent_desk::ModelBook models;
  lists::DragListState model_drag;
  bool model_field_active = false;  // the "Model ID" field had the keyboard in the last frame
  std::uint32_t key_field_id = 0;   // the API key field, whose own copy of the text is wiped with the buffer
};

// The composer's provider chip: opens the window with a fresh editor.
void open_provider_dialog(ProviderDialogState& d);
// Top of every panel frame: collects a fetched model list or calls the fetch slow; the status line
// follows, and frames keep coming while a fetch runs.
void poll_provider_models(AgentDeskPanel& p);
// The window while it is open.
void show_provider_dialog_window(AgentDeskPanel& p, jobs::JobRunner& runner);

// The window's parts, drawn inside it.
void show_provider_settings(AgentDeskPanel& p, jobs::JobRunner& runner, float width);
void show_local_server_settings(AgentDeskPanel& p);
void show_model_picker(AgentDeskPanel& p, jobs::JobRunner& runner);
// A provider card (label, description, check mark when selected, speed bars); true when clicked.
bool show_provider_card(const agent_desk::ModelBook& models, agent_desk::ChatProvider provider, bool selected,
                        float width);
// Wipes the text field's own copy of a typed key (its edit buffer, the text it started from and
// its undo record) when that field holds the toolkit's text state.
void wipe_key_field(std::uint32_t field_id);
// Starts listing the store provider's models and puts the loading line in the status.
void start_model_fetch(AgentDeskPanel& p, jobs::JobRunner& runner);

}  // namespace wd::agent_desk_gui
