#pragma once
// The Plan tab: the selected chat's steps under a progress header on a dark board, "Add step"
// and "Clear finished", and the step cards whose actions are applied after drawing.
#include <optional>

#include "agent_desk/plan_pane.hpp"
#include "agent_desk/store.hpp"

namespace wd::textures {
class TextureCache;
}

namespace wd::agent_desk_gui {

// What the pane keeps between frames: the title editor, when one is open.
struct PlanPaneState {
  std::optional<agent_desk::PlanTitleEdit> edit;
};

// Draws the pane in the available area and applies its actions to the selected chat's plan;
// a change sets the state's dirty flag. Read-only while a turn runs.
// The board's dot grid comes from one texture tile when `textures` is given.
void show_plan_pane(PlanPaneState& pane, agent_desk::AgentDeskState& state, bool turn_running,
                    textures::TextureCache* textures = nullptr);

// When the session ends: a step title still being typed is committed as Enter would commit it
// (no frame comes to see the editor left). A change sets the state's dirty flag.
void commit_open_plan_edit(PlanPaneState& pane, agent_desk::AgentDeskState& state, bool turn_running);

}  // namespace wd::agent_desk_gui
