#pragma once
// The update check's window side: the state kept in the GUI context, the automatic first check,
// the "Modules & updates" window and its parts.
#include <functional>
#include <memory>
#include <optional>

#include "i18n/texts.hpp"
#include "shell/update_check.hpp"

namespace wd::shell {

// The last outcome of this run, kept in the context's temporary memory (never saved).
struct UpdateCheckState {
  std::optional<UpdateOutcome> outcome;
  std::shared_ptr<UpdateSlot> slot = std::make_shared<UpdateSlot>();
  bool checking = false;
  bool auto_started = false;
};

// The state as kept (none before the first frame), and its window's open flag.
const UpdateCheckState* find_update_state();
bool updates_window_open();
void set_updates_window_open(bool open);

// Whether the state shows an available update: a reply with `update_available` and without
// `rate_limited`.
bool shows_update(const UpdateCheckState* state);

// Starts one check on the thread "workdeck-update-check"; its outcome lands in the slot and a
// frame is asked for.
void start_update_check(std::shared_ptr<UpdateSlot> slot);
// Early in every frame: takes a finished outcome and starts the automatic check on the first frame.
void poll_update_check();
// Every frame after the preferences window; draws nothing while the window is closed.
void show_modules_updates_window(AppLocale lang);

// Tests replace the blocking check (the default asks the maker's service) and the browser hand-off.
void set_update_checker(std::function<UpdateOutcome()> check);
void set_link_opener(std::function<void(const std::string&)> open);

}  // namespace wd::shell
