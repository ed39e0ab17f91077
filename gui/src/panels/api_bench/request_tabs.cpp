#include "panels/api_bench/request_tabs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <imgui_stdlib.h>

#include <algorithm>

#include "api_bench/encrypt.hpp"
#include "api_bench/listen.hpp"
#include "api_bench/panel_actions.hpp"
#include "i18n.hpp"
#include "common/text.hpp"
#include "palette.hpp"
#include "wd/widgets.hpp"
#include "api_bench/body_view.hpp"
#include "panels/api_bench/body_pieces.hpp"
#include "panels/api_bench/body_rows.hpp"
#include "richtext/highlight.hpp"
#include "panels/api_bench/dialog_buttons.hpp"
#include "panels/api_bench/kv_rows.hpp"
#include "panels/api_bench/rule_rows.hpp"
#include "panels/api_bench/url_pieces.hpp"
#include "api_bench/runtime.hpp"
#include "wd/buttons.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

using api_bench::EncryptTarget;

namespace {

std::string_view target_name(EncryptTarget t) {
  switch (t) {
    case EncryptTarget::Headers:
      return tr(TextKey::headers);
    case EncryptTarget::Query:
      return tr(TextKey::query);
    case EncryptTarget::Body:
      break;
  }
  return tr(TextKey::body);
}

// A 20-high pill that opens a popup under it; the popup's body is `body`.
template <class Body>
void pill_chooser(const char* id, std::string_view label, float width, Body&& body) {
  ImGui::PushID(id);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::InvisibleButton("pill", ImVec2(width, 20))) ImGui::OpenPopup("popup");
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 20), hovered ? palette::rgba(34, 42, 48) : palette::kCard, 10);
  draw->AddRect(at, ImVec2(at.x + width, at.y + 20), palette::kStroke, 10);
  paint::text_left_centred(draw, at.x + 10, at.y + 10, palette::kText, label, 12.0f);
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y + 22));
  if (ImGui::BeginPopup("popup")) {
    body(width);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

float chooser_width(std::initializer_list<std::string_view> names) {
  float widest = 0;
  for (auto n : names) widest = std::max(widest, paint::text_width(n, 12.0f));
  return std::clamp(widest + 30.0f, 48.0f, std::max(48.0f, ImGui::GetContentRegionAvail().x));
}

// Rows drawn by `draw_row`, then the drop and delete steps of the table `table_id`.
template <class DrawRow>
void rule_rows(std::string_view table_id, std::vector<api_bench::KvItem>& rules, bool& dirty, DrawRow&& draw_row) {
  FieldDragState drag = load_field_drag(table_id);
  std::optional<std::size_t> delete_slot;
  std::vector<ImRect> rects;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(i));
    draw_row(i, drag, delete_slot);
    ImGui::PopID();
    rects.emplace_back(top, ImVec2(top.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y));
    if (drag.drag_source == i) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      draw->AddRectFilled(rects.back().Min, rects.back().Max, palette::rgba(22, 27, 31, 166), 8);
      draw->AddRect(rects.back().Min, rects.back().Max, palette::kAccent, 4);
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    }
  }
  apply_field_drop(drag, rects, rules, dirty);
  apply_field_delete(delete_slot, drag, rules, dirty);
  store_field_drag(table_id, drag);
}

// The JSON body editor's colours: the response view's JSON line colourer, line by line.
class JsonBodyColours final : public richtext::Highlighter {
 public:
  void highlight(std::string_view text, std::vector<richtext::ColourSection>& out) const override {
    for (const auto& s : api_bench::highlight_preview_line(text, 13.0f).sections) out.push_back({s.begin, s.end, s.colour});
  }
  bool line_local() const override { return true; }
};

}  // namespace

std::string_view encrypt_target_hint(EncryptTarget target) {
  switch (target) {
    case EncryptTarget::Headers:
      return "Header name (case-insensitive).";
    case EncryptTarget::Query:
      return "Query parameter name.";
    case EncryptTarget::Body:
      break;
  }
  return "Body field: JSON path when Body is JSON, field name when Form / Multipart.";
}

void show_encrypt_tab(api_bench::ProjectsStore& store, const api_bench::VarMap& vars, bool& dirty) {
  api_bench::ProjectItem* project = api_bench::selected_project(store);
  if (!project) {
    card_frame(tr(TextKey::encrypt), tr(TextKey::select_a_project_first));
    return;
  }
  if (api_bench::ensure_builtin_algorithms(project->algorithms)) dirty = true;
  std::vector<std::string> names;
  for (const auto& a : project->algorithms)
    if (a.enabled) names.push_back(a.name);
  api_bench::FolderItem* folder = api_bench::selected_folder(*project);
  api_bench::RequestItem* request = folder ? api_bench::selected_request(*folder) : nullptr;
  if (!request) {
    card_frame(tr(TextKey::encrypt), tr(TextKey::select_a_request_first));
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  if (ghost_button(tr(TextKey::add), 20)) {
    request->encrypt.push_back(api_bench::new_kv_item("", names.empty() ? "rsa-oaep" : names.front()));
    dirty = true;
  }
  ImGui::SameLine();
  const float width = chooser_width({tr(TextKey::body), tr(TextKey::headers), tr(TextKey::query)});
  pill_chooser("api_bench_encrypt_target", target_name(request->encrypt_target), width, [&](float w) {
    encrypt_target_list(w, w, request->encrypt_target, dirty);
  });
  ImGui::PopStyleVar();

  rule_rows("encrypt", request->encrypt, dirty, [&](std::size_t i, FieldDragState& drag, std::optional<std::size_t>& del) {
    show_encrypt_row_frame(i, drag, request->encrypt, request->encrypt_target, names, del, dirty);
  });
  paint::label(encrypt_target_hint(request->encrypt_target), 12.0f, palette::kMutedText);

  // The AES key of a rule that uses aes-gcm: a text that is no key of its own is hashed.
  for (const auto& a : project->algorithms) {
    if (!a.enabled || a.builtin != api_bench::EncryptAlgorithm::AesGcm) continue;
    auto key = vars.find(std::string(trim(a.key_var)));
    bool used = std::any_of(request->encrypt.begin(), request->encrypt.end(),
                            [&](const api_bench::KvItem& r) { return r.enabled && ascii_iequals(trim(r.value), trim(a.name)); });
    if (used && key != vars.end() && !trim(key->second).empty() && api_bench::aes_key_from_text(key->second).derived)
      paint::label(tr(TextKey::key_derived_with_sha_256), 12.0f, palette::kMutedText);
  }
}

void show_listen_tab(api_bench::ProjectsStore& store, const api_bench::HttpResponseView& last_response, bool& dirty,
                     std::string& status) {
  api_bench::ProjectItem* project = api_bench::selected_project(store);
  api_bench::FolderItem* folder = project ? api_bench::selected_folder(*project) : nullptr;
  api_bench::RequestItem* request = folder ? api_bench::selected_request(*folder) : nullptr;
  if (!request) {
    card_frame(tr(TextKey::listen), tr(TextKey::select_a_request_first));
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  if (ghost_button(tr(TextKey::add), 20)) {
    request->listen.push_back(api_bench::new_kv_item("", ""));
    dirty = true;
  }
  ImGui::SameLine();
  const float width = chooser_width({tr(TextKey::locals), tr(TextKey::globals)});
  const bool globals = request->listen_target == api_bench::ListenTarget::Globals;
  pill_chooser("api_bench_listen_target", globals ? tr(TextKey::globals) : tr(TextKey::locals), width,
               [&](float w) { show_listen_target_popup(w, request->listen_target, dirty); });
  // The row wraps where the pane is too narrow for it.
  same_line_or_wrap(toggle_chip_width(tr(TextKey::apply_last_response)));
  const bool apply = toggle_chip(tr(TextKey::apply_last_response), false);
  ImGui::PopStyleVar();

  rule_rows("listen", request->listen, dirty, [&](std::size_t i, FieldDragState& drag, std::optional<std::size_t>& del) {
    show_listen_row_frame(i, drag, request->listen, del, dirty);
  });
  // What each rule would take from the response on display.
  const std::string& body = last_response.body_text();
  if (!body.empty()) {
    for (const auto& rule : request->listen) {
      auto path = trim(rule.value);
      if (trim(rule.name).empty() || path.empty()) continue;
      auto value = api_bench::extract_json_value(body, path);
      std::string line = std::string(trim(rule.name)) + " \xE2\x86\x90 " + (value ? *value : std::string("\xE2\x80\x94"));
      paint::label(line, 12.0f, value ? palette::kText : palette::kMutedText);
    }
  }
  if (apply) {
    std::vector<std::pair<std::string, std::string>> rules;
    for (const auto& l : request->listen) {
      auto name = trim(l.name), path = trim(l.value);
      if (l.enabled && !name.empty() && !path.empty()) rules.emplace_back(std::string(name), std::string(path));
    }
    const std::string project_id = project->id, folder_id = folder->id;
    auto outcome = api_bench::apply_listen_rules(store, project_id, folder_id, request->listen_target, rules, body);
    if (outcome.changed) dirty = true;
    status = "ApiBench: " + std::string(tr(TextKey::listen)) + api_bench::listen_status_suffix(outcome);
  }
}

void show_params_headers_tab(api_bench::ProjectsStore& store, int which, bool& dirty) {
  api_bench::RequestItem* request = api_bench::selected_request(store);
  const bool headers = which == 0;
  if (!request) {
    card_frame(tr(headers ? TextKey::headers : TextKey::query), tr(TextKey::select_a_request_first));
    return;
  }
  auto& rows = headers ? request->headers : request->query;
  const char* table = headers ? "headers" : "query";
  show_kv_toolbar(rows, "", dirty, headers);
  FieldDragState drag = load_field_drag(table);
  std::optional<std::size_t> delete_slot;
  std::vector<ImRect> rects;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(i));
    show_kv_row(table, i, drag, rows, delete_slot, dirty, tr(TextKey::name_1551), tr(TextKey::value_1550));
    ImGui::PopID();
    rects.emplace_back(top, ImVec2(top.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y));
  }
  apply_field_drop(drag, rects, rows, dirty);
  apply_field_delete(delete_slot, drag, rows, dirty);
  store_field_drag(table, drag);
  if (headers) show_header_presets_window(rows, dirty);
}

void show_auth_tab(api_bench::ProjectsStore& store, bool& dirty) {
  api_bench::RequestItem* request = api_bench::selected_request(store);
  if (!request) {
    card_frame(tr(TextKey::auth), tr(TextKey::select_a_request_first));
    return;
  }
  using api_bench::AuthKind;
  auto kind_name = [](AuthKind k) -> std::string_view {
    return k == AuthKind::Bearer ? "Bearer" : k == AuthKind::Basic ? "Basic" : tr(TextKey::none);
  };
  const float width = chooser_width({tr(TextKey::none), "Bearer", "Basic"});
  pill_chooser("api_bench_auth_kind", kind_name(request->auth_kind), width, [&](float w) {
    const ListOption<AuthKind> options[] = {{AuthKind::None, tr(TextKey::none)}, {AuthKind::Bearer, "Bearer"},
                                            {AuthKind::Basic, "Basic"}};
    AuthKind kind = request->auth_kind;
    bool changed = false;
    list_popup(w, w, std::span<const ListOption<AuthKind>>(options), kind, changed);
    if (changed && kind != request->auth_kind) {
      request->auth_kind = kind;
      dirty = true;
    }
  });
  const float field_w = ImGui::GetContentRegionAvail().x;
  auto field = [&](const char* id, TextKey label, std::string& text, bool masked) {
    paint::label(tr(label), 12.0f, palette::kMutedText);
    ImGui::SetNextItemWidth(field_w);
    if (ImGui::InputText(id, &text, masked ? ImGuiInputTextFlags_Password : 0)) dirty = true;
  };
  if (request->auth_kind == AuthKind::Bearer) {
    field("##auth_token", TextKey::token, request->auth_token, true);
  } else if (request->auth_kind == AuthKind::Basic) {
    field("##auth_user", TextKey::username, request->auth_username, false);
    field("##auth_password", TextKey::password, request->auth_password, true);
  }
}

bool apply_multipart_pick(api_bench::ProjectsStore& store, const PickedFile& picked) {
  if (!picked.error.empty()) return false;
  api_bench::RequestItem* request = api_bench::selected_request(store);
  if (!request) return false;
  for (api_bench::MultipartField& f : request->multipart_fields) {
    if (multipart_pick_target(f.id) != picked.target) continue;
    f.file_path = picked.path;
    return true;
  }
  return false;
}

void show_ws_composer(api_bench::ApiBenchRuntimeState& runtime) {
  paint::label(tr(TextKey::websocket_message), 12.0f, palette::kMutedText);
  ImFont* font = paint::text_font(12.0f);
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  const float rows = 8.0f * ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().FramePadding.y;
  ImGui::InputTextMultiline("##ws_message", &runtime.ws_message, ImVec2(-FLT_MIN, rows));
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
  show_ws_send_button(api_bench::ws_is_connected(runtime.ws_session), runtime.ws_session, runtime.ws_message);
}

void show_body_tab(api_bench::ProjectsStore& store, bool& dirty, std::string& status, FilePick* pick,
                   dialogs::DialogService* dialogs, api_bench::ApiBenchRuntimeState* runtime) {
  api_bench::RequestItem* request = api_bench::selected_request(store);
  if (!request) {
    card_frame(tr(TextKey::body), tr(TextKey::select_a_request_first));
    return;
  }
  if (request->method.size() == 2 && ascii_iequals(request->method, "ws")) {
    if (runtime) show_ws_composer(*runtime);
    return;
  }
  using api_bench::BodyKind;
  const float width = chooser_width({body_kind_label(BodyKind::None), body_kind_label(BodyKind::Json),
                                     body_kind_label(BodyKind::Form), body_kind_label(BodyKind::Multipart),
                                     body_kind_label(BodyKind::Raw)});
  pill_chooser("api_bench_body_kind", body_kind_label(request->body_kind), width,
               [&](float w) { show_body_kind_popup(w, request->body_kind, dirty); });
  switch (request->body_kind) {
    case BodyKind::None:
      paint::label(tr(TextKey::none), 12.0f, palette::kMutedText);
      return;
    case BodyKind::Json: {
      static const JsonBodyColours colours;
      if (show_code_editor(request->body_json, "api_bench_body_json", "{}", &colours)) dirty = true;
      show_json_body_note(request->body_json, dirty, status);
      return;
    }
    case BodyKind::Raw:
      show_raw_body_editor(request->body_raw, dirty, status);
      return;
    case BodyKind::Form: {
      show_kv_toolbar(request->form_fields, "", dirty, false);
      rule_rows("form", request->form_fields, dirty,
                [&](std::size_t i, FieldDragState& drag, std::optional<std::size_t>& del) {
                  show_kv_row("form", i, drag, request->form_fields, del, dirty, tr(TextKey::name_1551), tr(TextKey::value_1550));
                });
      return;
    }
    case BodyKind::Multipart: {
      show_multipart_add_buttons(request->multipart_fields, dirty);
      FieldDragState drag = load_field_drag("multipart");
      std::optional<std::size_t> delete_slot, browse_row;
      std::vector<ImRect> rects;
      const float row_width = ImGui::GetContentRegionAvail().x;
      for (std::size_t i = 0; i < request->multipart_fields.size(); ++i) {
        const ImVec2 top = ImGui::GetCursorScreenPos();
        ImGui::PushID(static_cast<int>(i));
        show_multipart_row(row_width, i, drag, drag.drag_source == i, request->multipart_fields, dirty, delete_slot,
                           &browse_row);
        ImGui::PopID();
        rects.emplace_back(top, ImVec2(top.x + row_width, ImGui::GetItemRectMax().y));
      }
      apply_field_drop(drag, rects, request->multipart_fields, dirty);
      apply_field_delete(delete_slot, drag, request->multipart_fields, dirty);
      store_field_drag("multipart", drag);
      if (browse_row && pick && *browse_row < request->multipart_fields.size())
        start_file_pick(*pick, dialogs, multipart_pick_target(request->multipart_fields[*browse_row].id));
      return;
    }
  }
}

}  // namespace wd::api_bench_ui
