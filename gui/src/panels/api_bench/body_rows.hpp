#pragma once
// Rows of ApiBench's body editor: the framed code editor of the JSON and raw bodies, the multipart
// field rows with their drag grips, the hint line under the raw body editor, and the "Open in
// browser" button of the response view.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/records.hpp"
#include "api_bench/response.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"

namespace wd::richtext {
class Highlighter;
}

namespace wd::api_bench_ui {

// The drag state of one field list, kept in the GUI context's temporary memory.
struct FieldDragState {
  std::optional<std::size_t> drag_source;  // the row whose grip started the drag
  std::optional<std::size_t> drop_slot;    // 0..rows: where the dragged row would land
};
// The drag state of a field list ("multipart", "form" ...), and storing it back.
FieldDragState load_field_drag(std::string_view list_key);
void store_field_drag(std::string_view list_key, const FieldDragState& state);

struct GripResponse {
  bool hovered = false;
  bool dragging = false;
  bool drag_started = false;  // a drag began on the grip in this frame
};
// An 18 x 22 grip that senses clicks and drags.
GripResponse show_field_grip(std::string_view list_key, std::size_t row);

// The widgets of one multipart field, taking no input when `enabled` is off (the dragged row): the
// name, then from the right edge Delete, the enable toggle and the value part, which a disabled
// field dims. A file field shows its path ("(no file)" when empty) and "Browse…"; a click on
// Browse… puts the row into `browse_request` when one is given.
void show_multipart_row_fields(bool enabled, std::vector<api_bench::MultipartField>& fields, std::size_t row,
                               bool& changed, std::optional<std::size_t>& delete_request,
                               std::optional<std::size_t>* browse_request = nullptr);

// "Add text field" (a text field named "field") and "Add file field" (a file field named "file").
void show_multipart_add_buttons(std::vector<api_bench::MultipartField>& fields, bool& changed);

// One multipart row: the grip (which may start a drag) and the field widgets, disabled while
// this row is the one being dragged.
void show_multipart_row(float row_width, std::size_t row, FieldDragState& drag, bool dragged,
                        std::vector<api_bench::MultipartField>& fields, bool& changed,
                        std::optional<std::size_t>& delete_request,
                        std::optional<std::size_t>* browse_request = nullptr);

// The body's code editor in its frame, filling the tab's height less the action row below it.
// `colours` is the JSON colouring for a JSON body, none for a raw one. True when the text changed.
bool show_code_editor(std::string& text, const char* editor_id, std::string_view hint,
                      const richtext::Highlighter* colours);
// The raw body: its code editor and, right under it, the hint row with Beautify JSON.
void show_raw_body_editor(std::string& raw_body, bool& changed, std::string& status);

// Rewrites a JSON body with two-space indentation; none when it is not valid JSON.
std::optional<std::string> beautify_json(std::string_view body);
void beautify_raw_body_button(std::string& raw_body, bool& changed, std::string& status);
// The hint under the raw body editor with the beautify button at the right end.
void show_raw_body_hint_row(std::string& raw_body, bool& changed, std::string& status);

// Writes the body of an HTML or XML response (the whole one when it is kept, else the received
// bytes, else the text) into a new private temporary file "workdeck_preview_<random>.<html|xml>"
// and returns its path.
Result<std::string> write_preview_file(const api_bench::HttpResponseView& response, AppLocale lang);

}  // namespace wd::api_bench_ui
