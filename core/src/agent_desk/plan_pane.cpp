/*
 * Computes a plan's progress and step numbers, and applies the actions gathered from the plan pane
 * to the selected chat's plan. The actions work on two things: the stored plan and the one title
 * edit that may be open. The return value tells the caller about the plan only, so opening or
 * cancelling an edit does not count as a change.
 */
#include "agent_desk/plan_pane.hpp"

#include <algorithm>

#include "agent_desk/store.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace act = plan_pane_action;

PlanProgress plan_progress(const std::vector<PlanItem>& steps) {
  PlanProgress p;
  std::size_t cancelled = 0;
  for (const PlanItem& s : steps) {
    if (s.status == PlanStatus::done) ++p.done;
    if (s.status == PlanStatus::cancelled) ++cancelled;
    if (s.status == PlanStatus::in_progress) p.in_progress = true;
    if (s.status == PlanStatus::done || s.status == PlanStatus::cancelled) p.finished = true;
  }
  // Cancelled steps do not count unless all are cancelled: done, pending and cancelled give 1 of
  // 2, while two cancelled steps give 0 of 2.
  p.total = cancelled == steps.size() ? steps.size() : steps.size() - cancelled;
  return p;
}

// Accepts digits with an optional leading plus: "+7" gives 7, while "+", "3a" and an empty id give
// none.
std::optional<std::uint32_t> plan_step_number_of(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the id is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// One above the largest number in use, ignoring ids that are not numbers: "1", "+4" and "x" give
// "5"; an empty plan gives "1".
std::string next_plan_step_id(const std::vector<PlanItem>& steps) {
  std::optional<std::uint64_t> largest;
  for (const PlanItem& s : steps)
    if (auto n = plan_step_number_of(s.id)) largest = std::max<std::uint64_t>(largest.value_or(0), *n);
  return std::to_string(largest ? *largest + 1 : 1);
}

bool apply_plan_pane_actions(AgentDeskStore& store, std::optional<PlanTitleEdit>& edit, std::vector<PlanAction> actions,
                             bool turn_running, std::string_view new_step_title) {
  // Ends the open edit before anything else. If BeginEdit for another step ran ahead of the
  // CommitEdit, it would overwrite `edit` and the typed title would be lost.
  std::stable_partition(actions.begin(), actions.end(), [](const PlanAction& a) {
    return std::holds_alternative<act::CommitEdit>(a) || std::holds_alternative<act::CancelEdit>(a);
  });
  bool changed = false;
  for (const PlanAction& a : actions) {
    // While a turn runs the plan is left alone; only dropping an edit is still allowed.
    if (turn_running && !std::holds_alternative<act::CancelEdit>(a)) continue;
    AgentDeskChat* chat = selected_chat_mut(store);
    if (!chat) {
      if (std::holds_alternative<act::CancelEdit>(a) || std::holds_alternative<act::CommitEdit>(a)) edit.reset();
      continue;
    }
    std::vector<PlanItem>& plan = chat->plan;
    auto find = [&](const std::string& id) -> PlanItem* {
      auto it = std::find_if(plan.begin(), plan.end(), [&](const PlanItem& s) { return s.id == id; });
      return it == plan.end() ? nullptr : &*it;
    };
    if (std::holds_alternative<act::AddStep>(a)) {
      PlanItem s{next_plan_step_id(plan), std::string(new_step_title), PlanStatus::pending};
      // Opens the new step for editing at once; the edit copies its id and title before the step
      // is moved into the plan.
      edit = PlanTitleEdit{s.id, s.title, s.title, true};
      plan.push_back(std::move(s));
      changed = true;
    } else if (std::holds_alternative<act::ClearFinished>(a)) {
      std::erase_if(plan, [](const PlanItem& s) { return s.status == PlanStatus::done || s.status == PlanStatus::cancelled; });
      // The step being edited may have just been removed, so its edit goes too.
      if (edit && !find(edit->item_id)) edit.reset();
      changed = true;
    } else if (auto* t = std::get_if<act::ToggleDone>(&a)) {
      if (PlanItem* s = find(t->id)) {
        // Pending and in-progress steps become done; done and cancelled ones go back to pending.
        s->status = (s->status == PlanStatus::pending || s->status == PlanStatus::in_progress) ? PlanStatus::done
                                                                                              : PlanStatus::pending;
        changed = true;
      }
    } else if (auto* st = std::get_if<act::SetStatus>(&a)) {
      if (PlanItem* s = find(st->id)) {
        s->status = st->status;
        changed = true;
      }
    } else if (auto* b = std::get_if<act::BeginEdit>(&a)) {
      if (find(b->id)) edit = PlanTitleEdit{b->id, b->title, b->title, true};
    } else if (std::holds_alternative<act::CommitEdit>(a)) {
      if (!edit) continue;
      PlanTitleEdit e = std::move(*edit);
      edit.reset();
      std::string title(trim(e.text));
      // A blank title restores the one the edit began with.
      if (title.empty()) title = e.initial_text;
      // A step that is gone, or whose title is the same, leaves the plan unchanged.
      if (PlanItem* s = find(e.item_id); s && s->title != title) {
        s->title = std::move(title);
        changed = true;
      }
    } else if (std::holds_alternative<act::CancelEdit>(a)) {
      edit.reset();
    }
  }
  return changed;
}

}  // namespace wd::agent_desk
