// The Document tab: the item selected in the Files pane of the selected project, previewed as a
// folder listing, a picture fitted to the pane, rendered pages (Word, Excel, PowerPoint, PDF and
// Markdown through PaperTurn's viewers) or line-numbered text.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/agent_desk/file_previews.hpp"
#include "panels/agent_desk/views.hpp"
#include "paper_turn/doc_preview.hpp"
#include "paper_turn/formats.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"

namespace wd::agent_desk_gui {

using K = TextKey;

namespace {

constexpr ImU32 kErrorRed = IM_COL32(220, 120, 120, 255);
// 12u << 20 is 12,582,912 bytes. image_view refuses only sizes above it, so a file of exactly that
// size is still decoded.
constexpr std::uint64_t kImageMaxBytes = 12u << 20;
constexpr char32_t kIconEye = 0xE0BA;
constexpr char32_t kIconCode2 = 0xE206;

void path_header(std::string_view rel) { paint::label(rel, 12.5f, palette::kText); }

// Keeps no state of its own: the caller passes in selected and changes it when this returns true,
// which happens only in the frame of the click. The id must be unique within the ImGui window, or
// two toggles would share their hover and press state.
bool icon_toggle(const char* id, char32_t icon, std::string_view tip, bool selected) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The invisible button handles input and takes up the layout space, and the visuals are then
  // painted over the same square. The position has to be read before this call, because submitting
  // an item moves the cursor.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(20, 20));
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 b(at.x + 20, at.y + 20);
    ImU32 fill = palette::kPanelFill, stroke = palette::kStroke;
    // A press wins over selection and selection over hover, so a selected toggle keeps its fill
    // under the mouse. The comma joins both assignments into the selected branch, the only one
    // that changes the stroke.
    if (held) fill = palette::kSelectedRow;
    else if (selected) fill = paint::at_factor(palette::kSelectedRow, 217 / 255.0f), stroke = paint::at_factor(palette::kAccent, 191 / 255.0f);
    else if (hovered) fill = paint::at_factor(palette::kSelectedRow, 179 / 255.0f);
    draw->AddRectFilled(at, b, fill, 8);
    draw->AddRect(at, b, stroke, 8);
    paint::icon_centred(draw, ImVec2(at.x + 10, at.y + 10), selected || hovered ? palette::kAccent : palette::kMutedText, icon, 14);
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Passing the tip through "%s" keeps a percent sign in a translation from being read as a
    // format. The copy supplies the terminating zero that a string_view does not guarantee.
    ImGui::SetTooltip("%s", std::string(tip).c_str());
  }
  return clicked;
}

// The Markdown row: the file name and the two view toggles; true when the source is shown.
bool markdown_header(AgentDeskPanel& p, const std::string& rel) {
  // Counting first avoids inserting a map entry for every file merely looked at. A file without an
  // entry starts in the rendered view.
  bool source = p.markdown_source.count(rel) ? p.markdown_source[rel] : false;
  const std::string name = fs::path(rel).filename().string();
  const float row_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  paint::label(name.empty() ? rel : name, 12.5f, palette::kText);
  // 44 is two 20-pixel toggles plus the 4-pixel gap. In a row 300 wide they start at 256 and 280
  // from the left edge; a row narrower than 44 puts them at its left edge instead of at a negative
  // offset.
  ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(row_w, 44.0f) - 44, at.y));
  // A click updates the map for later frames and the local for this one, so the second toggle and
  // the returned value already follow the new choice.
  if (icon_toggle("##agentdesk_md_render", kIconEye, tr(K::render_markdown), !source)) p.markdown_source[rel] = source = false;
  ImGui::SameLine(0, 4);
  if (icon_toggle("##agentdesk_md_source", kIconCode2, tr(K::view_source), source)) p.markdown_source[rel] = source = true;
  return source;
}

void text_view(AgentDeskPanel& p, const fs::path& path, const std::string& rel, const std::string& ext, bool markdown) {
  auto result = ad::load_text_preview(p.text_preview, path);
  if (auto* err = std::get_if<std::string>(&result)) {
    path_header(rel);
    paint::space(4);
    paint::wrapped_label(*err, 12, kErrorRed, ImGui::GetContentRegionAvail().x);
    return;
  }
  // This refers into the local result, so neither it nor its text may be kept by reference after
  // the function returns.
  const auto& prev = std::get<ad::TextPreview>(result);
  if (!markdown) {
    path_header(rel);
    paint::space(4);
  }
  if (prev.truncated) {
    paint::label(tr(K::large_file_showing_a_truncated), 11.5f, palette::kMutedText);
    paint::space(4);
  }
  std::string language;
  if (markdown) language = "md";
  else if (ad::is_code_extension(ext) && ext != "txt" && ext != "log") language = ext;
  show_text_preview(prev.text, language, {p.state.store.settings.code_theme, p.state.store.settings.lang_aliases});
}

void image_view(AgentDeskPanel& p, shell::ModulePanelArgs& args, const fs::path& path, const std::string& rel) {
  path_header(rel);
  paint::space(4);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    paint::wrapped_label(ec.message(), 12, kErrorRed, ImGui::GetContentRegionAvail().x);
    return;
  }
  if (size > kImageMaxBytes) {
    paint::label(tr(K::image_too_large_to_preview), 12, palette::kMutedText);
    return;
  }
  // Decoded once per path, write time and size (the texture cache keeps it by path).
  std::optional<fs::file_time_type> modified;
  // If the write time cannot be read, modified stays empty. An empty optional equals another empty
  // one and differs from any real time, so the comparison below still works.
  if (auto t = fs::last_write_time(path, ec); !ec) modified = t;
  auto& ip = p.image_preview;
  // Any difference drops two textures: the previous picture's, so that old previews do not pile
  // up, and this path's, since a file overwritten in place would otherwise keep showing its old
  // pixels.
  if (ip.path != path || ip.modified != modified || ip.size != size) {
    if (!ip.path.empty()) args.textures.forget(ip.path.string());
    args.textures.forget(path.string());
    ip.path = path;
    ip.modified = modified;
    ip.size = size;
  }
  const textures::Lookup look = args.textures.lookup_file(path);
  if (look.loading) {
    // Decoding is not finished, so another frame is requested to look again even if the user does
    // nothing.
    request_repaint_after(0.05);
    return;
  }
  if (!look.texture) {
    paint::label(tr(K::could_not_decode_image), 12, kErrorRed);
    return;
  }
  const auto& tex = *look.texture;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float scale = 1.0f;
  // The tighter axis decides the scale. With 800 by 608 available, a 1600 by 900 picture gives 0.5
  // across and 600 / 900 = 0.67 down, so it is shown at 800 by 450. The floor of 64 keeps the
  // scale positive in a collapsed pane.
  const float sx = std::max(avail.x, 64.0f) / static_cast<float>(tex.width);
  const float sy = std::max(avail.y - 8, 64.0f) / static_cast<float>(tex.height);
  if (!std::isnan(sx) && !std::isnan(sy)) scale = std::min(sx, sy);
  else if (!std::isnan(sx)) scale = sx;
  else if (!std::isnan(sy)) scale = sy;
  // Small pictures stay at their own size and are never enlarged.
  scale = std::min(scale, 1.0f);
  p.image_shown_size = ImVec2(tex.width * scale, tex.height * scale);
  ImGui::BeginChild("##agentdesk_image_preview", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::Image(tex.id, p.image_shown_size);
  ImGui::EndChild();
}

void doc_view(shell::ModulePanelArgs& args, const fs::path& path) { show_doc_preview(args, path); }

}  // namespace

void show_document_tab(AgentDeskPanel& p, shell::ModulePanelArgs& args) {
  const ad::AgentDeskProject* project = ad::selected_project(p.state.store);
  if (!project) {
    card_frame(tr(K::document_preview), tr(K::select_a_project_then_pick));
    return;
  }
  if (!p.files_selection) {
    card_frame(tr(K::document_preview), tr(K::select_a_file_in_files));
    return;
  }
  const std::string rel = p.files_selection->path;
  // Appending an empty path would add a trailing separator, so an empty selection path uses the
  // project folder as it is.
  const fs::path path = rel.empty() ? fs::path(project->folder) : fs::path(project->folder) / rel;
  // With no vertical item spacing, the gaps come from the explicit paint::space calls. Every
  // return below this push must pop it, and the folder branch pops twice because it pushes a
  // second value.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    path_header(rel);
    paint::space(4);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    paint::label(tr(K::folder), 12, palette::kMutedText);
    const auto entries = ad::list_folder_entries(path, "");
    if (entries.empty()) {
      paint::label(tr(K::empty_994), 12, palette::kMutedText);
    } else {
      ImGui::BeginChild("##agentdesk_folder_listing", ImVec2(0, 0), false);
      // At most 200 rows are drawn per frame. A folder of 230 entries shows 200 and then a line
      // counting the other 30.
      const std::size_t shown = std::min<std::size_t>(entries.size(), 200);
      for (std::size_t i = 0; i < shown; ++i)
        paint::label(entries[i].is_dir ? entries[i].name + "/" : entries[i].name, 12.5f, palette::kText);
      if (entries.size() > 200)
        paint::label("\xE2\x80\xA6 and " + std::to_string(entries.size() - 200) + " more", 11.5f, palette::kMutedText);
      ImGui::EndChild();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleVar();
    return;
  }
  // The error_code overloads return false instead of throwing, so an unreadable path also ends
  // here. Something that exists without being a regular file passes on to the viewers.
  if (!fs::is_regular_file(path, ec) && !fs::exists(path, ec)) {
    path_header(rel);
    paint::space(4);
    paint::label(tr(K::path_missing_on_disk), 12, kErrorRed);
    ImGui::PopStyleVar();
    return;
  }
  std::string ext = path.extension().string();
  // extension() keeps the dot, so ".PNG" becomes "PNG" here and "png" after the loop. A name such
  // as ".gitignore" has no extension and leaves this empty.
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto format = paper_turn::doc_format_of(path);
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "bmp" || ext == "webp") {
    image_view(p, args, path, rel);
  } else if (format && *format != paper_turn::DocFormat::Markdown) {
    path_header(rel);
    paint::space(4);
    doc_view(args, path);
  } else if (format) {
    // The header runs before the view is chosen, so a toggle click switches the content in the
    // same frame.
    const bool source = markdown_header(p, rel);
    paint::space(4);
    if (!source) doc_view(args, path);
    else text_view(p, path, rel, ext, true);
  } else {
    text_view(p, path, rel, ext, false);
  }
  ImGui::PopStyleVar();
}

}  // namespace wd::agent_desk_gui
