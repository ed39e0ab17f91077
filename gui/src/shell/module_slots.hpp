#pragma once
// The central area's nine module slots. A slot holds the registry entry of its module and the
// module's state, made when the slots are; a slot without an entry shows the module's pane frame
// with its tabs and placeholder content.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "shell/module_registry.hpp"

namespace wd::shell {

class ModuleSlots {
 public:
  // Makes the state of every entry (entries for the same module: the last wins).
  ModuleSlots(std::vector<ModuleEntry> entries, jobs::JobRunner& jobs, dialogs::DialogService& dialogs,
              textures::TextureCache& textures);
  ModuleSlots(const ModuleSlots&) = delete;
  ModuleSlots& operator=(const ModuleSlots&) = delete;

  // Draws the active module's panel into the current window; any value outside the nine modules
  // shows InkSlate. The module shown before, when it is another one, runs its leave step first.
  void show(ActiveView active, std::string& agent_text, std::string& status);
  // The module's smoke step after a frame it was shown in; none when the module has no step.
  std::optional<SmokeStep> smoke_step(ActiveView module, std::string& agent_text, std::string& status, int frame);
  // Every module's work between frames (ModuleEntry::background), shown or not.
  void background();
  // The first module that holds the window's close to ask about its work (see
  // ModuleEntry::hold_close); none when every module lets it close.
  std::optional<ActiveView> hold_close();
  // Every module's exit step, active or not; each runs once.
  void run_exit_hooks();
  // Whether the module has what its panel shows (see ModuleEntry::content_ready).
  bool content_ready(ActiveView module) const;
  // Whether the module has its own panel in this build.
  bool has_panel(ActiveView module) const;

 private:
  struct Slot {
    ModuleEntry entry;
    std::unique_ptr<ModuleState> state;
  };
  std::array<Slot, kModuleCount> slots_;
  jobs::JobRunner& jobs_;
  dialogs::DialogService& dialogs_;
  textures::TextureCache& textures_;
  bool exited_ = false;
  int last_shown_ = -1;  // the slot shown by the last call of show
};

}  // namespace wd::shell
