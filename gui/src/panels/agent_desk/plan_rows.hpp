#pragma once
// The step cards of a chat's plan: one card per step on a vertical timeline, the node toggles
// done, hover buttons start, cancel or restore a step, a click on the title edits it in place.
// The rows change nothing themselves: they collect actions that the plan pane applies afterwards.
#include <imgui.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_desk/records.hpp"

namespace wd::agent_desk_gui {

// The title being edited.
struct PlanEditState {
  std::string id;
  std::string text;
  std::string old_title;
  bool focus_pending = false;
};

namespace plan_action {
struct ToggleDone { std::string id; };
struct SetStatus { std::string id; agent_desk::PlanStatus status; };
struct BeginEdit { std::string id; std::string title; };
struct CommitEdit {};
struct CancelEdit {};
}  // namespace plan_action
using PlanRowAction = std::variant<plan_action::ToggleDone, plan_action::SetStatus, plan_action::BeginEdit,
                                   plan_action::CommitEdit, plan_action::CancelEdit>;

// Draws the cards over `width`; `read_only` while a turn runs; `pulse` in 0..1 animates the
// running step.
void show_plan_rows(float width, const std::vector<agent_desk::PlanItem>& steps, PlanEditState* edit, bool read_only,
                    float pulse, std::vector<PlanRowAction>& actions);

// Applies the actions in order to the plan and the edit state; true when the plan changed.
bool apply_plan_actions(std::vector<agent_desk::PlanItem>& steps, std::optional<PlanEditState>& edit,
                        const std::vector<PlanRowAction>& actions);

// "01" … "09", "10", "123".
std::string plan_step_number(std::size_t index);

}  // namespace wd::agent_desk_gui
