#pragma once
// Button rows of ApiBench's windows: the new/edit windows of the variable lists and of a custom
// encrypt algorithm, the Apply button of the apply-to-stage window, and the encrypt target list.
#include <cstdint>
#include <string_view>

#include "api_bench/records.hpp"

namespace wd::api_bench_ui {

// What the row reports; the window starts each frame with None.
enum class DialogAction : std::uint8_t { None = 0, Primary = 1, Cancel = 2, Clone = 3 };

// Primary (enabled by a non-blank name; Enter submits only then), Clone when asked, Cancel.
void kv_dialog_buttons(std::string_view name, std::string_view primary_label, bool show_clone, bool enter_pressed,
                       DialogAction& action);
// As kv_dialog_buttons; `allow_empty_name` enables the primary button whatever the name.
void algorithm_dialog_buttons(std::string_view primary_label, bool allow_empty_name, bool show_clone,
                              std::string_view name, bool enter_pressed, DialogAction& action);
void dialog_primary_button(bool enabled, std::string_view primary_label, bool enter_pressed, DialogAction& action);
// "Apply": sets Primary on a click, shown disabled when not `enabled`.
void apply_stage_button(bool enabled, DialogAction& action);
// The encrypt target pop-up body: Body, Headers, Query.
void encrypt_target_list(float button_min_width, float min_width, api_bench::EncryptTarget& target, bool& changed);

}  // namespace wd::api_bench_ui
