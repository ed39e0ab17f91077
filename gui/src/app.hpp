#pragma once
// The application object: built once by the runner, it installs the fonts and the style and
// draws every frame.
#include <string>

#include "i18n/texts.hpp"
#include "runner.hpp"

namespace wd {

inline constexpr const char* kProductName = "Workdeck";
inline constexpr const char* kVersion = "4.0.2";
// "Workdeck 4.0.2", the window title.
std::string window_title();

class WorkdeckApp : public App {
 public:
  explicit WorkdeckApp(const CreationContext& cc);

  void update() override;

  AppLocale locale = AppLocale::ZhHans;  // interface language
  std::string status;                    // the status bar line

 private:
  ImGuiContext* gui_ = nullptr;
};

// The runner's application creator.
std::unique_ptr<App> create_app(const CreationContext& cc);

}  // namespace wd
