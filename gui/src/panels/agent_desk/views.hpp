#pragma once
// The parts of AgentDesk's panel, drawn by show_agent_desk.
#include <string>
#include <string_view>

#include "panels/agent_desk/panel.hpp"

namespace wd::agent_desk_gui {

// Replaces the status line ("AgentDesk: …" texts are passed whole).
void set_status(AgentDeskPanel& p, std::string text);

// The rail: projects and chats under "chats", the project file tree under "files".
bool show_agent_lists(AgentDeskPanel& p, shell::ModulePanelArgs& args, std::string_view tab, std::string_view section);
// The "Add project" window while it is open.
void show_add_project_window(AgentDeskPanel& p, shell::ModulePanelArgs& args);

// Takes a finished clipboard read of the composer's paste.
void poll_paste(AgentDeskPanel& p, shell::ModulePanelArgs& args);

// The current model at the right end of the tab strip: its short name, orange when it reads
// pictures, the provider and the full name on hover. It takes no clicks.
void show_model_chip(const ad::AgentDeskStore& store);

}  // namespace wd::agent_desk_gui
