#pragma once
// What a start shows when Workdeck already runs with its data folder and the window there cannot
// be brought to the front: a small window of its own that says so, closed by its button, Escape
// or Enter, and that has the keyboard as it opens. It opens no store and writes nothing to the
// data folder (its text is in English: the interface language is kept in a store).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runner.hpp"

namespace wd::shell {

// The text it shows for the data folder `dir`.
std::string folder_taken_text(const std::filesystem::path& dir);

// The window's application; `install_fonts` off in the headless fixture.
std::unique_ptr<App> make_folder_taken_app(ImGuiContext* gui, std::string text, bool install_fonts = true);

// Shows the window and returns once it is closed (or after `run_frames` frames).
void show_folder_taken(const std::filesystem::path& dir, std::optional<int> run_frames);

}  // namespace wd::shell
