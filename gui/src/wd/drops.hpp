#pragma once
// Files dropped on the window from the desktop. The window's drop callback pushes the paths with
// the pointer position; the active module's panel takes them in the next frame, all of them
// (`take`) or only those that landed on an area of its own (`take_in`). Drops nobody takes
// expire after two frames, so a drop never reaches a module the user switches to later.
//
//   for (auto& d : wd::drops::take_in(zone_min, zone_max)) add_files(d.paths);
//
// GLFW 3.3 reports no drag-hover, so there is no "files hovering" state to highlight a zone with.
// Header-only: the runner (in workdeck_gui) pushes, panels take.
#include <imgui.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wd::drops {

struct Drop {
  std::vector<std::string> paths;  // UTF-8, as the system gave them
  ImVec2 pos;                      // pointer position in window coordinates
  int frame = 0;                   // the toolkit's frame count when it arrived
};

inline constexpr int kDropLifetimeFrames = 2;

class DropQueue {
 public:
  void push(std::vector<std::string> paths, ImVec2 pos, int frame) {
    if (paths.empty()) return;
    std::lock_guard lock(mu_);
    items_.push_back(Drop{std::move(paths), pos, frame});
  }
  // Every live drop; expired ones are dropped on the way.
  std::vector<Drop> take(int frame) {
    return take_if(frame, [](const Drop&) { return true; });
  }
  // The live drops whose position lies inside [min, max] (edges included).
  std::vector<Drop> take_in(int frame, ImVec2 min, ImVec2 max) {
    return take_if(frame, [&](const Drop& d) {
      return d.pos.x >= min.x && d.pos.y >= min.y && d.pos.x <= max.x && d.pos.y <= max.y;
    });
  }
  bool pending(int frame) {
    std::lock_guard lock(mu_);
    expire(frame);
    return !items_.empty();
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

 private:
  template <class P>
  std::vector<Drop> take_if(int frame, P pred) {
    std::lock_guard lock(mu_);
    expire(frame);
    std::vector<Drop> out, keep;
    for (auto& d : items_) (pred(d) ? out : keep).push_back(std::move(d));
    items_ = std::move(keep);
    return out;
  }
  void expire(int frame) {
    std::erase_if(items_, [&](const Drop& d) { return frame - d.frame > kDropLifetimeFrames; });
  }

  std::mutex mu_;
  std::vector<Drop> items_;
};

// The window's one queue.
inline DropQueue& queue() {
  static DropQueue q;
  return q;
}

inline int current_frame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }

// From the window's drop callback, and from tests (the hook that injects a drop).
inline void push(std::vector<std::string> paths, ImVec2 pos) { queue().push(std::move(paths), pos, current_frame()); }
inline std::vector<Drop> take() { return queue().take(current_frame()); }
inline std::vector<Drop> take_in(ImVec2 min, ImVec2 max) { return queue().take_in(current_frame(), min, max); }
inline bool pending() { return queue().pending(current_frame()); }

}  // namespace wd::drops
