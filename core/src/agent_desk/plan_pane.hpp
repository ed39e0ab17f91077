#pragma once
// The plan pane's logic: the progress figures of a chat's plan, the id of a new step, and the
// actions the pane collects while it draws, applied afterwards to the selected chat's plan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_desk/records.hpp"

namespace wd::agent_desk {

// The title being edited in the plan pane (never stored in the file).
struct PlanTitleEdit {
  std::string item_id;
  std::string text;
  std::string initial_text;
  bool focus_pending = false;
  bool operator==(const PlanTitleEdit&) const = default;
};

namespace plan_pane_action {
struct AddStep {};
struct ClearFinished {};
struct ToggleDone { std::string id; };
struct SetStatus { std::string id; PlanStatus status = PlanStatus::pending; };
struct BeginEdit { std::string id; std::string title; };
struct CommitEdit {};
struct CancelEdit {};
}  // namespace plan_pane_action
using PlanAction = std::variant<plan_pane_action::AddStep, plan_pane_action::ClearFinished, plan_pane_action::ToggleDone,
                                plan_pane_action::SetStatus, plan_pane_action::BeginEdit, plan_pane_action::CommitEdit,
                                plan_pane_action::CancelEdit>;

// The header's figures: done steps, the steps that count (all but cancelled ones, or all steps
// when every step is cancelled), whether a step is in progress, and whether a step is done or
// cancelled (what "Clear finished" would remove).
struct PlanProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  bool in_progress = false;
  bool finished = false;
};
PlanProgress plan_progress(const std::vector<PlanItem>& steps);

// A step id read as an unsigned 32-bit decimal number: digits only, one leading "+" allowed.
std::optional<std::uint32_t> plan_step_number_of(std::string_view id);
// The id of a new step: one more than the largest id that reads as a number (64-bit, so the
// largest 32-bit id does not wrap to 0), or "1".
std::string next_plan_step_id(const std::vector<PlanItem>& steps);

// Applies the actions of one frame to the selected chat's plan of `store`: edit commits and
// cancels first, the rest in the order raised; while a turn runs only cancels apply. An action
// whose step is gone does nothing. `new_step_title` is the title of an added step. Returns true
// when the plan changed (the store must be saved).
bool apply_plan_pane_actions(AgentDeskStore& store, std::optional<PlanTitleEdit>& edit, std::vector<PlanAction> actions,
                             bool turn_running, std::string_view new_step_title);

}  // namespace wd::agent_desk
