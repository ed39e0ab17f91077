#pragma once
// The update check's window side: the state kept in the GUI context, the automatic first check,
// the "Modules & updates" window and its parts.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/jobs.hpp"
#include "i18n/texts.hpp"
#include "shell/update_check.hpp"

namespace wd::shell {

// The last outcome of this run, kept in the context's temporary memory (never saved).
struct UpdateCheckState {
  std::optional<UpdateOutcome> outcome;
  jobs::Job<UpdateOutcome> check;  // the running check, if any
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

// Starts one check as a job of `runner`; its end asks for a frame.
jobs::Job<UpdateOutcome> start_update_check(jobs::JobRunner& runner);
// Early in every frame: takes a finished outcome and starts the automatic check on the first frame.
void poll_update_check(jobs::JobRunner& runner);
// Every frame after the preferences window; draws nothing while the window is closed. Below the
// update card it lists `notices` (what the status line told this run), each whole and wrapped.
void show_modules_updates_window(AppLocale lang, jobs::JobRunner& runner, std::span<const std::string> notices = {});

// Tests replace the blocking check (the default asks the maker's service) and the browser hand-off.
void set_update_checker(std::function<UpdateOutcome()> check);
void set_link_opener(std::function<void(const std::string&)> open);

}  // namespace wd::shell
