#pragma once
// Pieces of the Body tab: the body kind labels and chooser, the note and "Beautify JSON" chip
// above the JSON editor.
#include <string>
#include <string_view>

#include "api_bench/records.hpp"

namespace wd::api_bench_ui {

std::string_view body_kind_label(api_bench::BodyKind kind);
// None, JSON, Form, Multipart, Raw; any click sets `dirty`.
void show_body_kind_popup(float combo_width, api_bench::BodyKind& kind, bool& dirty);
// The note line and the chip; a click pretty-prints the body or reports that it cannot.
void show_json_body_note(std::string& body_json, bool& dirty, std::string& status);
// The chip's action alone: true when the body was rewritten.
bool beautify_json_body(std::string& body_json, bool& dirty, std::string& status);

}  // namespace wd::api_bench_ui
