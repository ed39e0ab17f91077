/*
 * Draws the paint drop-down and the image controls of the selected shapes' fill, then turns what
 * the user did into edits of the design. Drawing only fills a request struct; the two apply
 * functions, run afterwards, make the edits through the shared edit history and write the status
 * line. Both halves share one memory record that holds the checkbox, the path text and the open
 * file dialog. The image apply function has to run every frame, even with empty requests, because
 * it also polls that dialog.
 */
#include "panels/ink_slate/fill_paint.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "ink_slate/fill_paint.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/buttons.hpp"
#include "wd/dropdown_button.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::FillPaint;

// The order here is the order of the rows in the drop-down.
constexpr FillPaint kPaints[] = {FillPaint::Solid, FillPaint::Linear, FillPaint::Radial, FillPaint::Angular,
                                 FillPaint::Image};

// The section's memory for the run, shared by every selection.
struct FillPaintMemory {
  bool image_path_enabled = false;           // "Load image from path" as the user left it
  std::optional<std::string> image_path_text;  // the path field; unset until first shown
  // At most one dialog exists at a time; while this is set, further requests to choose an image
  // are ignored.
  std::unique_ptr<dialogs::Dialog> dialog;   // "Choose image" while it is open
  std::vector<std::string> dialog_ids;       // the shapes selected when it opened
};

FillPaintMemory& memory() {
  return mem::memory().get_or_insert<FillPaintMemory>(mem::make_id("ink_slate", "fill_paint"));
}

std::string paint_name(FillPaint p) { return std::string(lookup_text(current_lang(), ink_slate::fill_paint_name(p))); }

void show_paint_dropdown(const ink_slate::FillSelectionSummary& sum, FillPaintRequests& req) {
  float widest = 0;
  for (FillPaint p : kPaints) widest = std::max(widest, paint::text_width(paint_name(p), 11.5f));
  // The widest name in the current language sets the width, so it stays the same whichever paint
  // is shown: a widest name of 60 gives 90, one of 10 gives the minimum of 48, and the space left
  // in the row caps both.
  const float width = std::min(ImGui::GetContentRegionAvail().x, std::max(widest + 30, 48.0f));
  std::optional<FillPaint> picked;
  dropdown_button("ink_fill_paint", paint_name(sum.current_paint), palette::kText, width, 20, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
    ImGui::PushFont(paint::text_font(12));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
    for (FillPaint p : kPaints) {
      // With mixed paints the button still names one paint, but no row is marked as current.
      const bool current = p == sum.current_paint && !sum.paints_mixed;
      if (ImGui::Selectable((paint_name(p) + "##ink_paint_" + std::to_string(int(p))).c_str(), current)) picked = p;
    }
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopStyleVar();
    return picked.has_value();
  });
  if (picked) req.paint = picked;
}

// The path field and "Choose image".
void show_image_path_row(std::string& path_text, FillPaintRequests& req) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushFont(paint::text_font(12));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  // Padding of at least 4 above and below the 12 high text makes the field 20 high, level with the
  // button beside it.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(ImGui::GetStyle().FramePadding.y, (20 - 12) / 2.0f)));
  // The 104 leaves room for the button: 300 available gives a field of 196, 400 gives the limit of
  // 220, and 150 gives the minimum of 80.
  ImGui::SetNextItemWidth(std::max(std::min(ImGui::GetContentRegionAvail().x - 104, 220.0f), 80.0f));
  ImGui::InputTextWithHint("##ink_fill_image_path", std::string(tr(static_cast<TextKey>(1050))).c_str(), &path_text);
  // Enter ends the editing of a single-line field, so the frame of the key press may see it as
  // just deactivated instead of active. These calls ask about the last item drawn and must
  // directly follow the field.
  const bool enter = (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) &&
                     (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (enter)
    if (auto path = ink_slate::typed_image_path(path_text)) req.typed_path = std::move(*path);
  ImGui::SameLine();
  if (ghost_button(std::string(tr(static_cast<TextKey>(1051))) + "##ink_fill_choose_image", 20)) req.choose_image = true;
  ImGui::PopStyleVar();
}

void show_image_fill_section(const std::optional<std::string>& shown_path, FillPaintRequests& req) {
  FillPaintMemory& m = memory();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  // A selection with a picture always shows ticked: unticking is how the picture is removed.
  bool ticked = shown_path ? true : m.image_path_enabled;
  ImGui::PushFont(paint::text_font(12));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  const bool changed =
      ImGui::Checkbox((std::string(tr(static_cast<TextKey>(1049))) + "##ink_fill_image_on").c_str(), &ticked);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (changed) {
    m.image_path_enabled = ticked;
    // Ticking raises no request, since there is no new path yet; only unticking changes the
    // shapes.
    if (!ticked) {
      req.clear_image = true;
      // An empty text rather than an unset one, so that ticking again shows an empty field and not
      // the selection's path.
      m.image_path_text = std::string();
    }
  }
  if (ticked) {
    // The selection's own path only fills a field that has no text yet; after that the kept text
    // wins, whatever is selected.
    std::string text = m.image_path_text ? *m.image_path_text : shown_path.value_or(std::string());
    show_image_path_row(text, req);
    m.image_path_text = std::move(text);
  }
  ImGui::PopStyleVar();
}

}  // namespace

// The image controls follow the summary, not the request: a paint picked in this frame brings them
// up only once a later summary reports an image fill.
void show_fill_paint_section(const ink_slate::FillSelectionSummary& sum, FillPaintRequests& req) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  show_paint_dropdown(sum, req);
  if (sum.current_paint == FillPaint::Image) {
    ImGui::PushID("ink_image_fill");
    show_image_fill_section(sum.shown_image_path, req);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void apply_fill_paint_request(InkSlatePanelState& state, const FillPaintRequests& req, std::string& status) {
  if (!req.paint) return;
  std::string line = ink_slate::apply_fill_paint(state.commands.history, state.design, *req.paint, current_lang());
  // An empty line leaves both the status and the remembered checkbox as they were.
  if (line.empty()) return;
  status = std::move(line);
  // A switch to an image fill starts with the checkbox unticked for shapes without a picture.
  if (*req.paint == FillPaint::Image) memory().image_path_enabled = false;
}

void apply_fill_image_requests(InkSlatePanelState& state, InkServices& sv, const FillPaintRequests& req,
                               std::string& status) {
  FillPaintMemory& m = memory();
  const auto apply_path = [&](const std::string& path, std::optional<std::span<const std::string>> ids) {
    if (sv.textures) sv.textures->file(path);  // starts loading the picture for the canvas
    std::string line = ink_slate::apply_fill_image(state.commands.history, state.design, path, ids);
    if (!line.empty()) status = std::move(line);
  };
  if (req.typed_path) apply_path(*req.typed_path, std::nullopt);

  if (req.choose_image && !m.dialog && sv.dialogs) {
    // Cleared first, so that without a current artboard the ids of an earlier dialog are not used
    // again.
    m.dialog_ids.clear();
    if (const ink_slate::ArtboardItem* board = ink_slate::current_artboard_for_edit(state.design))
      m.dialog_ids = board->selected_ids;
    dialogs::DialogRequest request;
    request.kind = dialogs::DialogKind::OpenFile;
    request.filters = {{std::string(tr(TextKey::images)), {"png", "jpg", "jpeg", "webp", "gif", "bmp"}}};
    m.dialog = sv.dialogs->open(request);
  }
  if (m.dialog)
    if (auto answer = m.dialog->poll()) {
      // The dialog is dropped on every outcome, error and cancel included, so that the next
      // request can open a new one.
      m.dialog.reset();
      if (!*answer) {
        status = "InkSlate: " + answer->error();
      } else if (!(*answer)->cancelled()) {
        const std::string path = (*answer)->paths.front().string();
        m.image_path_text = path;
        m.image_path_enabled = true;
        // Moved into a local that outlives the call, because the span passed on only points at the
        // strings.
        const std::vector<std::string> ids = std::move(m.dialog_ids);
        apply_path(path, std::span<const std::string>(ids));
      }
    }

  // Runs last, so a clear request in the same frame as a new path is applied after it.
  if (req.clear_image) {
    std::string line = ink_slate::clear_fill_image(state.commands.history, state.design);
    if (!line.empty()) status = std::move(line);
  }
}

}  // namespace wd::panels::ink
