/*
 * Draws the box by hand over an invisible button and keeps the list in a popup two pixels below
 * it. The button, the popup and the stored flags share one id scope, so buttons in the same window
 * need different `id`s. `rows` runs while the popup is open, and a true from it both closes the
 * list and becomes the return value.
 */
#include "wd/dropdown_button.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd {

namespace {

constexpr char32_t kChevronDown = 0xE06D;
constexpr char32_t kChevronUp = 0xE070;

}  // namespace

bool dropdown_button(std::string_view id, std::string_view selected_text, ImU32 text_colour, float width,
                     float height, const std::function<bool()>& rows, float min_width) {
  const std::string sid(id);
  ImGui::PushID(sid.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(width, height);
  // A press on the button while the list was open only closes it (the toolkit closes the list at
  // the press, so whether it was open is remembered from the frame before).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID open_last_frame = ImGui::GetID("open_last_frame");
  const ImGuiID open_at_press = ImGui::GetID("open_at_press");
  const bool clicked = ImGui::InvisibleButton("button", size);
  // The click is reported at the release, which can come frames after the press, when
  // `open_last_frame` is already false again. Hence the copy taken at the press: list open, press
  // copies true, release does not reopen it.
  if (ImGui::IsItemActivated()) storage->SetBool(open_at_press, storage->GetBool(open_last_frame));
  if (clicked && !storage->GetBool(open_at_press)) ImGui::OpenPopup("popup");
  const bool hovered = ImGui::IsItemHovered();
  const bool open = ImGui::IsPopupOpen("popup");
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + width, at.y + height);
    draw->AddRectFilled(at, end, open || hovered ? palette::kSelectedRow : palette::kCard, 8);
    draw->AddRect(at, end, open ? palette::kAccent : palette::kMutedText, 8, 0, 1);
    const ImU32 colour = open || hovered ? text_colour : palette::kMutedText;
    // The last 22 pixels are kept for the chevron, so a long text is cut before it.
    const ImRect clip(at, ImVec2(end.x - 22, end.y));
    paint::text(draw, ImVec2(at.x + 8, at.y + (height - paint::text_size(selected_text, height > 22 ? 12.0f : 11.5f).y) * 0.5f),
                colour, selected_text, height > 22 ? 12.0f : 11.5f, &clip);
    paint::icon_centred(draw, ImVec2(end.x - 12, at.y + height * 0.5f), colour, open ? kChevronUp : kChevronDown,
                        height > 22 ? 14.0f : 12.0f);
  }
  bool chosen = false;
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y + height + 2));
  const ImGuiStyle& style = ImGui::GetStyle();
  // `min_width` measures the rows without the window padding: with a padding of 8, a width of 200
  // gives 200, and a `min_width` of 250 gives 266.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(width - 2 * style.WindowPadding.x, min_width) + 2 * style.WindowPadding.x, 0),
                                      ImVec2(FLT_MAX, FLT_MAX));
  if (ImGui::BeginPopup("popup")) {
    if (rows && rows()) {
      chosen = true;
      ImGui::CloseCurrentPopup();
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Taken after the popup had its chance to close, and before `PopID`, as the popup's id depends
  // on the scope.
  storage->SetBool(open_last_frame, ImGui::IsPopupOpen("popup"));
  ImGui::PopID();
  return chosen;
}

}  // namespace wd
