#pragma once
// Rows of the Listen and Encrypt tabs: a rule per row (grip, name field, toggle, Delete and the
// JSON path field or the algorithm chooser), the listen target chooser and the algorithm chooser.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "panels/api_bench/body_rows.hpp"

namespace wd::api_bench_ui {

// One listen rule: name hint "variable", value hint "data.token".
void show_listen_row_frame(std::size_t row, FieldDragState& drag, std::vector<api_bench::KvItem>& rules,
                           std::optional<std::size_t>& delete_slot, bool& dirty);
// One encrypt rule: name hint by target ("password", "X-Sign", "token"), the algorithm chooser
// offering `algorithm_names` (the project's enabled algorithms, in order).
void show_encrypt_row_frame(std::size_t row, FieldDragState& drag, std::vector<api_bench::KvItem>& rules,
                            api_bench::EncryptTarget target, const std::vector<std::string>& algorithm_names,
                            std::optional<std::size_t>& delete_slot, bool& dirty);
std::string_view encrypt_field_hint(api_bench::EncryptTarget target);

// The listen target popup: "Locals" / "Globals"; any click sets `dirty`.
void show_listen_target_popup(float combo_width, api_bench::ListenTarget& target, bool& dirty);
// The algorithm chooser of a rule: shows the value (or "algorithm" when blank), sized to the
// widest name + 30 (at least 48, at most the room left).
void show_algorithm_combo(bool rule_enabled, float row_height, const std::vector<std::string>& algorithm_names,
                          std::string_view rule_id, std::string& value, bool& dirty);
void show_algorithm_popup(float combo_width, const std::vector<std::string>& algorithm_names, std::string& value,
                          bool& dirty);
// The chooser's text size and width for the room `available`.
float algorithm_combo_text_size(float row_height);
float algorithm_combo_width(float row_height, const std::vector<std::string>& algorithm_names, float available);

}  // namespace wd::api_bench_ui
