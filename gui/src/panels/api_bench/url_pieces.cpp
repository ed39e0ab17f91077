#include "panels/api_bench/url_pieces.hpp"

#include <vector>

#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

const std::array<const char*, 8>& request_methods() {
  static const std::array<const char*, 8> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "WS"};
  return kMethods;
}

ImU32 method_colour(std::string_view method) {
  struct Entry {
    const char* name;
    ImU32 colour;
  };
  static const Entry kColours[] = {
      {"GET", palette::rgba(97, 175, 239)},   {"POST", palette::rgba(152, 195, 121)},
      {"PUT", palette::rgba(229, 192, 123)},  {"PATCH", palette::rgba(198, 120, 221)},
      {"DELETE", palette::rgba(224, 108, 117)}, {"HEAD", palette::rgba(86, 182, 194)},
      {"OPTIONS", palette::rgba(171, 178, 191)}, {"WS", palette::kAccent},
  };
  for (const Entry& e : kColours)
    if (ascii_iequals(method, e.name)) return e.colour;
  return palette::kMutedText;
}

void show_method_popup(float combo_width, std::string& method, bool& dirty) {
  ImGui::Dummy(ImVec2(combo_width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  ImGui::PushFont(paint::text_font(12.0f));
  bool clicked = false;
  for (const char* m : request_methods()) {
    ImGui::PushStyleColor(ImGuiCol_Text, method_colour(m));
    if (ImGui::Selectable(m, method == m)) {
      method = m;
      clicked = true;
    }
    ImGui::PopStyleColor();
  }
  ImGui::PopFont();
  ImGui::PopStyleVar();
  if (clicked) dirty = true;
}

bool show_ws_send_button(bool connected, api_bench::WsSession& session, const std::string& text) {
  ImGui::BeginDisabled(!connected);
  const bool clicked = ghost_button(tr(TextKey::send_message), 20);
  ImGui::EndDisabled();
  if (!clicked || !connected || text.empty()) return false;
  api_bench::ws_send(session, std::string(text));
  return true;
}

}  // namespace wd::api_bench_ui
