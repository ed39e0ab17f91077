/*
 * Steps through a list of stops, one module at one window size each, as a small state machine
 * driven by two calls per frame. before_frame selects the module and resizes the window;
 * after_frame counts settled frames, requests a picture, collects it in a later frame and hands
 * the writing to a job. next_ moves on only once the picture has been collected, so module and
 * size hold still until then.
 */
#include "shell/screenshot_tour.hpp"

#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "runner.hpp"
#include "wd/screenshot.hpp"

namespace wd::shell {

namespace {

// Frames drawn at a stop before its picture: hover, scroll and split states settle a frame or
// two after a size change, and some panels lay out from the last frame's measures.
constexpr int kSettleFrames = 8;

}  // namespace

ScreenshotTour::ScreenshotTour(std::filesystem::path folder, const std::vector<ActiveView>& modules)
    : folder_(std::move(folder)) {
  // The sizes of one module follow each other; three modules give twelve stops.
  for (ActiveView m : modules)
    for (ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800), ImVec2(1920, 1080), ImVec2(3840, 2160)})
      stops_.push_back({m, size});
}

std::filesystem::path ScreenshotTour::file_of(const Stop& stop) const {
  return folder_ / (std::string(module_id(stop.module)) + "_" + std::to_string(static_cast<int>(stop.size.x)) + "x" +
                    std::to_string(static_cast<int>(stop.size.y)) + ".png");
}

void ScreenshotTour::before_frame(ActiveView& active, GLFWwindow* window) {
  if (done()) return;
  const Stop& stop = stops_[next_];
  active = stop.module;
  if (!window) return;
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  if (w != static_cast<int>(stop.size.x) || h != static_cast<int>(stop.size.y)) {
    // The size limits are lifted first, since they could keep the window from taking the stop's
    // size.
    glfwSetWindowSizeLimits(window, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwSetWindowSize(window, static_cast<int>(stop.size.x), static_cast<int>(stop.size.y));
    settled_frames_ = 0;
  }
}

void ScreenshotTour::after_frame(bool content_ready, GLFWwindow* window, jobs::JobRunner& runner) {
  request_repaint_after(0.02);  // the tour drives its own frames
  if (done()) {
    // All pictures have been taken here, but some may still be on their way to disk, so the window
    // closes only when no write job is running.
    bool writing = false;
    for (auto& job : writes_) writing = writing || job.running();
    if (!writing && window) glfwSetWindowShouldClose(window, GLFW_TRUE);
    return;
  }
  const Stop& stop = stops_[next_];
  if (asked_) {
    auto picture = screenshot::take();
    // No picture yet: asked_ stays set and the next frame tries again.
    if (!picture) return;
    asked_ = false;
    const std::filesystem::path file = file_of(stop);
    writes_.push_back(runner.start("screenshot " + file.filename().string(),
                                   [file, picture = std::move(*picture)](jobs::JobContext&) {
                                     const bool ok = stbi_write_png(file.c_str(), picture.width, picture.height, 4,
                                                                    picture.rgba.data(), picture.width * 4) != 0;
                                     if (!ok) std::fprintf(stderr, "workdeck: cannot write %s\n", file.c_str());
                                     return ok;
                                   }));
    ++next_;
    settled_frames_ = 0;
    return;
  }
  const ImVec2 shown = ImGui::GetIO().DisplaySize;
  const bool sized = std::fabs(shown.x - stop.size.x) < 0.5f && std::fabs(shown.y - stop.size.y) < 0.5f;
  if (!sized || !content_ready) {
    settled_frames_ = 0;
    return;
  }
  // Frames must be good in a row, as a wrong size or missing content resets the count; the eighth
  // one makes the request.
  if (++settled_frames_ < kSettleFrames) return;
  screenshot::request();
  asked_ = true;
}

std::optional<ScreenshotTour> screenshot_tour_from_environment(const std::vector<ActiveView>& modules) {
  const char* folder = std::getenv("WORKDECK_TEST_SCREENSHOTS");
  if (!folder || !*folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ScreenshotTour(folder, modules);
}

}  // namespace wd::shell
