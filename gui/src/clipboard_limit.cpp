#include "clipboard_limit.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xlib.h>
// GLFW's display connection (its native-access header would bring in more of X11 than this needs).
extern "C" Display* glfwGetX11Display(void);
#define WD_CLIPBOARD_X11 1
#endif

namespace wd::clipboard_limit {

namespace {

// 0: no limit known.
std::atomic<std::size_t> limit{0};
void (*toolkit_set)(void* user_data, const char* text) = nullptr;

void guarded_set(void* user_data, const char* text) {
  if (!text || !toolkit_set || !fits(std::strlen(text))) return;
  toolkit_set(user_data, text);
}

}  // namespace

std::optional<std::size_t> text_bytes() {
  const std::size_t n = limit.load();
  return n ? std::optional<std::size_t>(n) : std::nullopt;
}

void set_text_bytes(std::optional<std::size_t> bytes) { limit.store(bytes ? std::max<std::size_t>(*bytes, 1) : 0); }

bool fits(std::size_t bytes) {
  const std::size_t n = limit.load();
  return n == 0 || bytes <= n;
}

std::optional<std::size_t> window_system_text_bytes() {
#ifndef WD_CLIPBOARD_X11
  return std::nullopt;  // other window systems take a clipboard text of any size
#else
  Display* display = glfwGetX11Display();
  if (!display) return std::nullopt;
  // In units of four bytes; the extended size is 0 without the big-requests extension.
  long units = XExtendedMaxRequestSize(display);
  if (units <= 0) units = XMaxRequestSize(display);
  if (units <= 0) return std::nullopt;
  // The text rides in a ChangeProperty request after its header (24 bytes, 6 units).
  constexpr long kHeaderUnits = 16;
  if (units <= kHeaderUnits) return std::nullopt;
  return static_cast<std::size_t>(units - kHeaderUnits) * 4;
#endif
}

void guard(ImGuiIO& io) {
  if (io.SetClipboardTextFn == &guarded_set) return;
  toolkit_set = io.SetClipboardTextFn;
  io.SetClipboardTextFn = &guarded_set;
}

}  // namespace wd::clipboard_limit
