#pragma once
// What a start shows when Workdeck already runs with its data folder and the window there cannot
// be brought to the front, or is closing and has not ended in the time this start waited for it
// (its exit may wait on an answer about files it could not write): a small window of its own
// that says which, closed by its button, Escape or Enter, and that has the keyboard as it opens. It opens no store and writes nothing to the
// data folder (its text is in English: the interface language is kept in a store).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runner.hpp"

namespace wd::shell {

// The text it shows for the data folder `dir`; `closing_waited_seconds` when the window there is
// closing and was waited for that long.
std::string folder_taken_text(const std::filesystem::path& dir,
                              std::optional<long long> closing_waited_seconds = std::nullopt);

// The window's application; `install_fonts` off in the headless fixture.
std::unique_ptr<App> make_folder_taken_app(ImGuiContext* gui, std::string text, bool install_fonts = true);

// The text for a data folder whose lock file cannot be held because something other than a
// file has its name (`why`, as the lock told it, names it).
std::string folder_in_the_way_text(const std::string& why);
// The text for a data folder nothing can be written in (`why`, as the lock told it).
std::string folder_read_only_text(const std::string& why);
// The text for a start whose call brought the window of `dir` to the front on another display.
std::string folder_elsewhere_text(const std::filesystem::path& dir, const std::string& display);

// Shows the window and returns once it is closed (or after `run_frames` frames).
void show_folder_taken(const std::filesystem::path& dir, std::optional<int> run_frames,
                       std::optional<long long> closing_waited_seconds = std::nullopt);
// The same window with the text `text`.
void show_start_refused(std::string text, std::optional<int> run_frames);

}  // namespace wd::shell
