#pragma once
// How much text the window system's clipboard takes at once. The toolkit hands the clipboard's
// text to another program in one request to the X server, and the X server answers a request
// past its largest with an error that ends the program: a text past the limit is refused instead.
#include <imgui.h>

#include <cstddef>
#include <optional>

namespace wd::clipboard_limit {

// The most bytes of text; none when no limit is known (no window, as in headless tests).
std::optional<std::size_t> text_bytes();
void set_text_bytes(std::optional<std::size_t> bytes);
bool fits(std::size_t bytes);

// The limit of the window system the toolkit runs on (call once it is started).
std::optional<std::size_t> window_system_text_bytes();

// The context's clipboard setter (used by its text fields as by ImGui::SetClipboardText) leaves
// the clipboard as it was for a text past the limit.
void guard(ImGuiIO& io);

}  // namespace wd::clipboard_limit
