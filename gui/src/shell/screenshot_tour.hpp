#pragma once
// For people checking the layout by eye: with WORKDECK_TEST_SCREENSHOTS naming a folder, the
// program shows every module of the build at 1024x700, 1280x800, 1920x1080 and 3840x2160 in turn,
// writes a picture of each as <folder>/<module id>_<width>x<height>.png and closes. The screen
// must be large enough for the largest size (a virtual X server started with -screen 0
// 3840x2160x24). Without the variable nothing is done.
#include <imgui.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "common/jobs.hpp"
#include "shell/modules.hpp"

struct GLFWwindow;

namespace wd::shell {

class ScreenshotTour {
 public:
  struct Stop {
    ActiveView module;
    ImVec2 size;
  };
  // The stops for these modules, each at the four sizes.
  ScreenshotTour(std::filesystem::path folder, const std::vector<ActiveView>& modules);

  // Before the frame is drawn: the module to show (set into `active`) and the window's size.
  void before_frame(ActiveView& active, GLFWwindow* window);
  // After the frame is drawn: once the window has the stop's size, the module has its content and
  // a few frames have settled it, asks for a picture of the next frame, then writes the picture
  // on a job and moves to the next stop. Closes the window after the last.
  void after_frame(bool content_ready, GLFWwindow* window, jobs::JobRunner& runner);
  bool done() const { return next_ >= stops_.size(); }
  const std::vector<Stop>& stops() const { return stops_; }
  // The file a stop's picture goes to.
  std::filesystem::path file_of(const Stop& stop) const;

 private:
  std::filesystem::path folder_;
  std::vector<Stop> stops_;
  std::size_t next_ = 0;
  int settled_frames_ = 0;
  bool asked_ = false;
  std::vector<jobs::Job<bool>> writes_;
};

// The tour WORKDECK_TEST_SCREENSHOTS asks for, over these modules; none without the variable.
std::optional<ScreenshotTour> screenshot_tour_from_environment(const std::vector<ActiveView>& modules);

}  // namespace wd::shell
