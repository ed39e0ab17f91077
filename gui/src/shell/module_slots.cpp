/*
 * Keeps one slot per module index and runs the modules' callbacks on the state held there. The
 * constructor makes each state and moves the entry in; the other methods pass that same state on,
 * skipping optional callbacks an entry lacks. last_shown_, written by show, tells background which
 * module is on screen and the next show which one to leave. run_exit_hooks sets exited_, after
 * which background does nothing.
 */
#include "shell/module_slots.hpp"

#include "panels/workspace/module_frames.hpp"

namespace wd::shell {

ModuleSlots::ModuleSlots(std::vector<ModuleEntry> entries, jobs::JobRunner& jobs, dialogs::DialogService& dialogs,
                         textures::TextureCache& textures)
    : jobs_(jobs), dialogs_(dialogs), textures_(textures) {
  for (ModuleEntry& entry : entries) {
    const int i = module_index(entry.view);
    // An entry without a show callback is dropped with all its other callbacks, as if it had not
    // been given.
    if (i < 0 || i >= kModuleCount || !entry.show) continue;
    Slot& slot = slots_[static_cast<std::size_t>(i)];
    slot.state = entry.create ? entry.create(jobs_) : nullptr;
    // show dereferences the state without a test, so an entry whose create is absent or returned
    // null gets an empty one.
    if (!slot.state) slot.state = std::make_unique<ModuleState>();
    slot.entry = std::move(entry);
  }
}

void ModuleSlots::show(ActiveView active, std::string& agent_text, std::string& status) {
  int i = module_index(active);
  if (i < 0 || i >= kModuleCount) active = ActiveView::InkSlate, i = 0;
  // -1 means that nothing was shown yet, so the first call runs no leave step.
  if (last_shown_ >= 0 && last_shown_ != i) {
    Slot& left = slots_[static_cast<std::size_t>(last_shown_)];
    if (left.entry.on_leave && left.state) left.entry.on_leave(*left.state, jobs_);
  }
  last_shown_ = i;
  Slot& slot = slots_[static_cast<std::size_t>(i)];
  if (!slot.entry.show) {
    panels::show_module_frame(active, status);
    return;
  }
  ModulePanelArgs args{status, agent_text, jobs_, dialogs_, textures_};
  slot.entry.show(*slot.state, args);
}

std::optional<SmokeStep> ModuleSlots::smoke_step(ActiveView module, std::string& agent_text, std::string& status,
                                                 int frame) {
  const int i = module_index(module);
  if (i < 0 || i >= kModuleCount) return std::nullopt;
  Slot& slot = slots_[static_cast<std::size_t>(i)];
  if (!slot.entry.smoke || !slot.state) return std::nullopt;
  ModulePanelArgs args{status, agent_text, jobs_, dialogs_, textures_};
  return slot.entry.smoke(*slot.state, args, frame);
}

void ModuleSlots::background() {
  if (exited_) return;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.entry.background && slot.state) slot.entry.background(*slot.state, static_cast<int>(i) == last_shown_, jobs_);
  }
}

std::optional<ActiveView> ModuleSlots::hold_close() {
  // The search stops at the first true answer, so the callbacks of later slots are not asked.
  for (Slot& slot : slots_)
    if (slot.entry.hold_close && slot.state && slot.entry.hold_close(*slot.state)) return slot.entry.view;
  return std::nullopt;
}

void ModuleSlots::run_exit_hooks() {
  if (exited_) return;
  // Set before the hooks run, so a call of this method or of background from inside a hook returns
  // at once.
  exited_ = true;
  for (Slot& slot : slots_)
    if (slot.entry.at_exit && slot.state) slot.entry.at_exit(*slot.state);
}

bool ModuleSlots::content_ready(ActiveView module) const {
  int i = module_index(module);
  // Falls back to slot 0 as show does, so the answer is about the module that show would draw.
  if (i < 0 || i >= kModuleCount) i = 0;
  const Slot& slot = slots_[static_cast<std::size_t>(i)];
  return !slot.entry.content_ready || !slot.state || slot.entry.content_ready(*slot.state);
}

bool ModuleSlots::has_panel(ActiveView module) const {
  const int i = module_index(module);
  return i >= 0 && i < kModuleCount && static_cast<bool>(slots_[static_cast<std::size_t>(i)].entry.show);
}

}  // namespace wd::shell
