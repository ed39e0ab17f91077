#pragma once
// The module registry: what the shell knows of a module is one entry — which rail view it is,
// how its state is made, how its panel draws that state each frame, and what it does at exit.
//
// A module's panel folder (gui/src/panels/<module>/) defines its entry in entry.cpp as
//
//   namespace wd::modules {
//   shell::ModuleEntry ink_slate_entry() {
//     return shell::module_entry<InkState>(shell::ActiveView::InkSlate, &show, &at_exit);
//   }
//   }
//
// and the build's module list (WORKDECK_MODULES in cmake/Workdeck.cmake) names the module: the
// build generates registered_modules() from the modules it builds, so adding a module touches
// no shell file.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "shell/modules.hpp"

namespace wd::dialogs {
class DialogService;
}
namespace wd::textures {
class TextureCache;
}

namespace wd::shell {

// What a module panel gets every frame: the shell's status line to read and replace, the shell's
// agent text (used by AgentDesk only), the app's job runner for its background work, and the
// window's shared services: file dialogs and the one texture cache.
struct ModulePanelArgs {
  std::string& status;
  std::string& agent_text;
  jobs::JobRunner& jobs;
  dialogs::DialogService& dialogs;
  textures::TextureCache& textures;
};

// A module's state as its slot owns it (records, panel struct); the entry knows its real type.
struct ModuleState {
  virtual ~ModuleState() = default;
};

// One call of a module's smoke step: still running, or ended with a message for the log.
struct SmokeStep {
  enum class State { Running, Passed, Failed };
  State state = State::Running;
  std::string message;
  static SmokeStep running() { return {}; }
  static SmokeStep passed(std::string m = {}) { return {State::Passed, std::move(m)}; }
  static SmokeStep failed(std::string m) { return {State::Failed, std::move(m)}; }
};

struct ModuleEntry {
  ActiveView view = ActiveView::Unknown;
  // Runs in main before the window opens, while no other thread runs: process-wide set-up (an
  // environment variable a client library reads). Optional.
  std::function<void()> prepare_process;
  // Makes the module's state when the app starts; it may start jobs (a preload) on the runner.
  std::function<std::unique_ptr<ModuleState>(jobs::JobRunner&)> create;
  // Draws the module into the current window (the central area) for one frame. None: the slot
  // shows the module's pane frame.
  std::function<void(ModuleState&, ModulePanelArgs&)> show;
  // At exit, for every module whether shown or not, before the runner shuts down: writes what
  // waits for a delayed save. Optional.
  std::function<void(ModuleState&)> at_exit;
  // The window was asked to close: true when the module holds work the close would lose and asks
  // about it first. The shell then shows the module, whose panel asks; its answer either closes
  // the window (wd::close_window()) or keeps it open. Optional.
  std::function<bool(ModuleState&)> hold_close;
  // When another module is shown after this one: hands what waits for a delayed save to a job of
  // the runner (the module's frames, which would run it, stop while it is hidden). Optional.
  std::function<void(ModuleState&, jobs::JobRunner&)> on_leave;
  // The module's work between frames, for every module whether shown or not: on the GUI thread at
  // each turn of the window's loop (after each frame, and at least four times a second while the
  // window rests), never inside a frame. For timers, polls and triggers that must go on while the
  // module is hidden or the window draws nothing; it draws nothing itself and asks for a frame
  // only when something the user sees changed. `shown`: the module is the active one; `jobs`: the
  // app's job runner, so a hidden module starts the jobs its queued work needs and takes their
  // ends here as its frames would. Optional.
  std::function<void(ModuleState&, bool shown, jobs::JobRunner& jobs)> background;
  // A scripted run of the real program (`workdeck --smoke <module id>`, used by tests in a virtual
  // X server): the shell shows the module and, after each of its frames, calls this step with the
  // same state and services. The step acts the way the panel's controls do and checks what the
  // panel shows; `frame` counts from 1. Optional.
  std::function<SmokeStep(ModuleState&, ModulePanelArgs&, int frame)> smoke;
  // Whether the panel has what it shows (a design loaded on a job, say): the window shows its
  // first frame once the active module has its content, so that the first view is the module's
  // and not its placeholders. Optional: ready from the start.
  std::function<bool(const ModuleState&)> content_ready;
};

namespace detail {
template <class State>
struct HeldState final : ModuleState {
  template <class... A>
  explicit HeldState(A&&... a) : value(std::forward<A>(a)...) {}
  State value;
};
}  // namespace detail

// An entry whose state is a `State`, built from the runner when it has such a constructor and
// default-built otherwise. `show` and `at_exit` take the state by reference.
template <class State>
ModuleEntry module_entry(ActiveView view, std::function<void(State&, ModulePanelArgs&)> show,
                         std::function<void(State&)> at_exit = {}) {
  ModuleEntry e;
  e.view = view;
  e.create = [](jobs::JobRunner& runner) -> std::unique_ptr<ModuleState> {
    if constexpr (std::is_constructible_v<State, jobs::JobRunner&>)
      return std::make_unique<detail::HeldState<State>>(runner);
    else
      return std::make_unique<detail::HeldState<State>>();
  };
  e.show = [show = std::move(show)](ModuleState& s, ModulePanelArgs& args) {
    show(static_cast<detail::HeldState<State>&>(s).value, args);
  };
  if (at_exit)
    e.at_exit = [at_exit = std::move(at_exit)](ModuleState& s) {
      at_exit(static_cast<detail::HeldState<State>&>(s).value);
    };
  return e;
}

// Gives an entry made by module_entry<State> its smoke step, taking the state by reference.
template <class State>
void set_smoke_step(ModuleEntry& entry, std::function<SmokeStep(State&, ModulePanelArgs&, int)> step) {
  entry.smoke = [step = std::move(step)](ModuleState& s, ModulePanelArgs& args, int frame) {
    return step(static_cast<detail::HeldState<State>&>(s).value, args, frame);
  };
}

// Gives an entry made by module_entry<State> its readiness test, taking the state by reference.
template <class State>
void set_content_ready(ModuleEntry& entry, std::function<bool(const State&)> ready) {
  entry.content_ready = [ready = std::move(ready)](const ModuleState& s) {
    return ready(static_cast<const detail::HeldState<State>&>(s).value);
  };
}

// Gives an entry made by module_entry<State> its leave step, taking the state by reference.
template <class State>
void set_leave_step(ModuleEntry& entry, std::function<void(State&, jobs::JobRunner&)> step) {
  entry.on_leave = [step = std::move(step)](ModuleState& s, jobs::JobRunner& runner) {
    step(static_cast<detail::HeldState<State>&>(s).value, runner);
  };
}

// Gives an entry made by module_entry<State> its work between frames, taking the state by reference
// and the app's job runner.
template <class State>
void set_background_step(ModuleEntry& entry, std::function<void(State&, bool, jobs::JobRunner&)> step) {
  entry.background = [step = std::move(step)](ModuleState& s, bool shown, jobs::JobRunner& runner) {
    step(static_cast<detail::HeldState<State>&>(s).value, shown, runner);
  };
}
// The same for a step that starts no job.
template <class State>
void set_background_step(ModuleEntry& entry, std::function<void(State&, bool)> step) {
  entry.background = [step = std::move(step)](ModuleState& s, bool shown, jobs::JobRunner&) {
    step(static_cast<detail::HeldState<State>&>(s).value, shown);
  };
}

// Gives an entry made by module_entry<State> its close hold, taking the state by reference.
template <class State>
void set_hold_close(ModuleEntry& entry, std::function<bool(State&)> hold) {
  entry.hold_close = [hold = std::move(hold)](ModuleState& s) {
    return hold(static_cast<detail::HeldState<State>&>(s).value);
  };
}

// The entries of the modules this build has, in module order (generated by the build).
std::vector<ModuleEntry> registered_modules();

// Each entry's process set-up, in order (main, before any thread starts).
inline void prepare_process(const std::vector<ModuleEntry>& modules) {
  for (const ModuleEntry& m : modules)
    if (m.prepare_process) m.prepare_process();
}

}  // namespace wd::shell
