/*
 * Draws the body kind chooser and the note row above the JSON editor, working straight on the
 * caller's body text, dirty flag and status line. Parsing is left to beautify_json, which the raw
 * body editor uses too, so both accept the same input.
 */
#include "panels/api_bench/body_pieces.hpp"

#include <imgui.h>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/api_bench/body_rows.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::api_bench_ui {

using api_bench::BodyKind;

// There is no default case, so compilers that warn about unhandled enumerators point here when a
// kind is added. The empty label covers values outside the enum.
std::string_view body_kind_label(BodyKind kind) {
  switch (kind) {
    case BodyKind::None: return tr(TextKey::none);
    case BodyKind::Json: return "JSON";
    case BodyKind::Form: return tr(TextKey::form);
    case BodyKind::Multipart: return tr(TextKey::multipart);
    case BodyKind::Raw: return tr(TextKey::raw);
  }
  return "";
}

void show_body_kind_popup(float combo_width, BodyKind& kind, bool& dirty) {
  const ListOption<BodyKind> options[] = {{BodyKind::None, body_kind_label(BodyKind::None)},
                                          {BodyKind::Json, body_kind_label(BodyKind::Json)},
                                          {BodyKind::Form, body_kind_label(BodyKind::Form)},
                                          {BodyKind::Multipart, body_kind_label(BodyKind::Multipart)},
                                          {BodyKind::Raw, body_kind_label(BodyKind::Raw)}};
  list_popup(combo_width, combo_width, std::span<const ListOption<BodyKind>>(options), kind, dirty);
}

// Text that does not parse changes the status alone, so a half-typed body is kept. Success sets
// `dirty` even when the text was already in pretty form.
bool beautify_json_body(std::string& body_json, bool& dirty, std::string& status) {
  if (auto pretty = beautify_json(body_json)) {
    body_json = std::move(*pretty);
    dirty = true;
    status = tr_prefixed(nullptr, "ApiBench", TextKey::beautified_json);
    return true;
  }
  status = tr_prefixed(nullptr, "ApiBench", TextKey::invalid_json_cannot_beautify);
  return false;
}

void show_json_body_note(std::string& body_json, bool& dirty, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  paint::label("JSON body is sent with Content-Type: application/json.", 12.0f, palette::kMutedText);
  if (toggle_chip(tr(TextKey::beautify_json), false)) beautify_json_body(body_json, dirty, status);
  ImGui::PopStyleVar();
}

}  // namespace wd::api_bench_ui
