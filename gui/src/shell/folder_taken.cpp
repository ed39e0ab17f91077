/*
 * Runs a small window of its own that shows one message until it is dismissed. The text functions
 * each build an English message for one reason a start was refused; show_start_refused puts the
 * text in a FolderTakenApp and hands that to the native runner. show_folder_taken is the same path
 * with the text built from the folder.
 */
#include "shell/folder_taken.hpp"

#include <string>
#include <utility>

#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/window_keys.hpp"
#include "fonts.hpp"
#include "i18n.hpp"
#include "palette.hpp"

namespace wd::shell {

namespace {

class FolderTakenApp : public App {
 public:
  FolderTakenApp(ImGuiContext* gui, std::string text, bool install) : text_(std::move(text)) {
    if (install) fonts::install_fonts(gui);
  }

  // Draws one borderless window over the whole work area each frame, with the message wrapped to
  // its width and the close button below it.
  void update() override {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->WorkPos);
    ImGui::SetNextWindowSize(view->WorkSize);
    // True in the first frame only, so focus is asked for once and not taken again in each frame.
    const bool opens = std::exchange(opens_, false);
    if (opens) ImGui::SetNextWindowFocus();
    // Padding and background are pushed ahead of Begin, which reads them as it sets up the window;
    // they are popped after End.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 18));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kPanelFill);
    ImGui::Begin("##folder_taken", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 14));
    paint::wrapped_label(text_, 13.0f, palette::kText, ImGui::GetContentRegionAvail().x);
    // The window has the keyboard from its first frame: Enter presses Close, Escape closes too.
    const bool close =
        default_button(lookup_text(AppLocale::En, TextKey::close), 28) || window_keys::escape_pressed();
    // Pushed inside the window, so it is popped before End to keep the style stack balanced.
    ImGui::PopStyleVar();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // Asked for last, once each push and Begin of this frame has its counterpart.
    if (close) close_window();
  }

 private:
  std::string text_;
  bool opens_ = true;
};

}  // namespace

std::string folder_taken_text(const std::filesystem::path& dir, std::optional<long long> closing_waited_seconds) {
  // Tests whether a wait was given, not how long it was: 0 seconds still gives the closing text.
  if (closing_waited_seconds)
    return tr_fmt(AppLocale::En, TextKey::workdeck_with_the_data_folder,
                  {dir.string(), std::to_string(*closing_waited_seconds)});
  return tr_fmt(AppLocale::En, TextKey::workdeck_already_runs_with_the, {dir.string()});
}

std::unique_ptr<App> make_folder_taken_app(ImGuiContext* gui, std::string text, bool install_fonts) {
  return std::make_unique<FolderTakenApp>(gui, std::move(text), install_fonts);
}

std::string folder_in_the_way_text(const std::string& why) {
  return tr_fmt(AppLocale::En, TextKey::the_lock_file_of_the, {why});
}

std::string folder_read_only_text(const std::string& why) {
  return tr_fmt(AppLocale::En, TextKey::nothing_can_be_written_in, {why});
}

std::string folder_elsewhere_text(const std::filesystem::path& dir, const std::string& display) {
  return tr_fmt(AppLocale::En, TextKey::the_workdeck_window_of_the, {dir.string(), display});
}

void show_folder_taken(const std::filesystem::path& dir, std::optional<int> run_frames,
                       std::optional<long long> closing_waited_seconds) {
  show_start_refused(folder_taken_text(dir, closing_waited_seconds), run_frames);
}

void show_start_refused(std::string text, std::optional<int> run_frames) {
  NativeOptions options;
  options.title = "Workdeck";
  options.inner_size = ImVec2(560.0f, 120.0f);
  options.min_inner_size = ImVec2(420.0f, 110.0f);
  options.run_frames = run_frames;
  // No key-value storage is read or written: the data folder is the other window's.
  (void)run_native(options, [text = std::move(text)](const CreationContext& cc) {
    // The creator keeps its own text and passes a copy, as a captured value is const inside the
    // lambda.
    return make_folder_taken_app(cc.gui, text);
  });
}

}  // namespace wd::shell
