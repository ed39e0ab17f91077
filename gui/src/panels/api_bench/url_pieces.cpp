/*
 * Draws the method lines and the WebSocket send button anew each frame, keeping no state between
 * frames: results go straight into the caller's string, flag and session. The method list fixes
 * the popup's line order, and a method added there without a colour entry shows muted.
 */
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
      {"GET", palette::kAccent},                {"POST", palette::rgba(210, 170, 90)},
      {"PUT", palette::rgba(80, 170, 210)},     {"PATCH", palette::rgba(160, 130, 220)},
      {"DELETE", palette::rgba(220, 120, 110)}, {"HEAD", palette::rgba(130, 160, 180)},
      {"OPTIONS", palette::rgba(140, 150, 165)}, {"WS", palette::rgba(90, 200, 220)},
  };
  // Trimmed first, so " post " still finds POST's colour.
  const std::string_view trimmed = trim(method);
  for (const Entry& e : kColours)
    if (ascii_iequals(trimmed, e.name)) return e.colour;
  return palette::kMutedText;
}

void show_method_popup(float combo_width, std::string& method, bool& dirty) {
  // A zero-height item as wide as the combo keeps the popup from being narrower than it.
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
  // Only ever raised here, so a change noted earlier in the frame is kept.
  if (clicked) dirty = true;
}

bool show_ws_send_button(bool connected, api_bench::WsSession& session, const std::string& text) {
  ImGui::BeginDisabled(!connected);
  const bool clicked = ghost_button(tr(TextKey::send_message), 20);
  ImGui::EndDisabled();
  // With empty text the button still looks active, but the click queues nothing.
  if (!clicked || !connected || text.empty()) return false;
  api_bench::ws_send(session, std::string(text));
  return true;
}

}  // namespace wd::api_bench_ui
