#pragma once
// Shared pieces of the shell's tests: a private data folder per test and small gestures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/gui_harness.hpp"

namespace wd::test {

// Points the data folder at a fresh temporary folder for the life of the value.
class TempDataHome {
 public:
  TempDataHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wd_shell_XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    root_ = made ? made : tmpl;
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataHome() {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path data() const { return root_ / "Workdeck" / "data"; }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(data());
    std::ofstream(data() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(data() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(data() / name); }
  // Files of the folder whose names start with `prefix`.
  int count_prefixed(const std::string& prefix) const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data(), ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_;
};

// Half a second of frames without input: a click after it does not pair with one before.
inline void idle(GuiHarness& h, const Body& body) {
  for (int i = 0; i < 30; ++i) h.frame_raw(body);
}

// Two quick clicks at the same place.
inline void double_click(GuiHarness& h, ImVec2 pos, const Body& body) {
  idle(h, body);
  h.move_mouse(pos);
  h.frame_raw(body);
  h.mouse_down();
  h.frame_raw(body);
  h.mouse_up();
  h.frame_raw(body);
  h.mouse_down();
  h.frame_raw(body);
  h.mouse_up();
  h.frame_raw(body);
}

// A click through whole frames without the harness's own window.
inline void click_raw(GuiHarness& h, ImVec2 pos, const Body& body) {
  h.move_mouse(pos);
  h.frame_raw(body);
  h.mouse_down();
  h.frame_raw(body);
  h.mouse_up();
  h.frame_raw(body);
}

// The first run with this exact text whose top-left corner lies inside `area`.
inline std::optional<DrawnText> find_text_in(const GuiHarness& h, std::string_view text, const ImRect& area) {
  for (const DrawnText& t : h.drawn_texts())
    if (t.text == text && area.Contains(t.pos)) return t;
  return std::nullopt;
}

// Turns the mouse wheel over a point, `notches` downwards.
inline void scroll_down(GuiHarness& h, ImVec2 pos, float notches, const Body& body) {
  h.move_mouse(pos);
  h.frame_raw(body);
  h.io().MouseWheel = -notches;
  h.frame_raw(body);
  h.frame_raw(body);
}

// The centre of a drawn text run.
inline ImVec2 centre_of(const DrawnText& t) {
  return ImVec2(t.pos.x + 3.0f, t.pos.y + t.size * 0.5f);
}

}  // namespace wd::test
