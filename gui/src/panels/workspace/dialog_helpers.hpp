#pragma once
// Small drawing helpers that module dialogs share: the model chooser row (which its owner may
// lock), the check box painted at the left end of a mode row, and the "Double-click to open the
// dialog" hover hint. They draw in the current frame and keep no state of their own.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::panels {

// What the chooser row shows: "Choose model" and a select box under `id` showing `current_label`,
// `width` wide and 20 high, whose list offers `choices`. The caller empties `picked` before the
// row and finds a picked index in it afterwards.
struct ModelChooserInput {
  std::string_view id;
  std::string_view current_label;
  float width = 160;
  std::vector<std::string> choices;
  std::optional<std::size_t> current;
  std::optional<std::size_t>* picked = nullptr;
};
void show_model_chooser_row_body(const ModelChooserInput& in);
// The row in one horizontal line; `enabled` false draws it faded and ignoring input, and only
// inside the row.
void show_model_chooser_row(bool enabled, const ModelChooserInput& in);

// Paints a 14 x 14 check box at the left end of `row` (left + 10 .. left + 24, centred on the
// row's centre line), with the check mark when `checked`; answers (row left + 30, row top), where
// the row's texts start.
ImVec2 paint_check_box(ImDrawList* draw, const ImRect& row, bool checked);

// Attaches the hover hint "Double-click to open the dialog" to the last item when it is enabled
// and its tooltip is due; answers `clicked` unchanged.
bool with_open_dialog_tooltip(bool clicked);

// What the person answered a confirmation window in this frame.
enum class ConfirmAnswer { None, Confirmed, Cancelled };

// A window that asks before something is removed for good: `question`, "This cannot be undone.",
// then Cancel and the red `confirm_label` button. It opens centred and focused; Enter confirms,
// Escape and the close button cancel (while it has the keyboard focus, as in every window). The
// caller keeps it on screen by calling this each frame until the answer is not None.
ConfirmAnswer show_confirm_window(std::string_view id, std::string_view title, std::string_view question,
                                  std::string_view confirm_label);

}  // namespace wd::panels
