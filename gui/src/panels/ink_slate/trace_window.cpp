/*
 * Draws the image tracing dialog and carries out what its controls ask for. Each frame collects
 * clicks in a fresh request record while the window is drawn, and acts on it after the window has
 * ended, so preset lists are not altered while they are being walked. Settings are the exception:
 * sliders and radio buttons write them directly and drop the preset selection. A running job or a
 * waiting result counts as busy, which disables the presets, the parameters and the trace button
 * but leaves closing possible. Heights measured in one frame size the layout of the next.
 */
#include "panels/ink_slate/trace_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <type_traits>

#include <imgui_stdlib.h>

#include "common/text.hpp"
#include "i18n.hpp"
#include "panels/ink_slate/frame.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"
#include "wd/widgets.hpp"
#include "palette.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr ImU32 kTraceMuted = palette::kMutedText;
constexpr ImU32 kText = palette::kText;
constexpr ImU32 kTraceAccent = palette::kAccent;

void trace_muted_line(std::string_view text, float size = 12) { wd::paint::label(text, size, kTraceMuted); }

// A label at the start of a row, vertically in line with the controls after it.
void row_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  trace_muted_line(text);
  ImGui::SameLine();
}

// Rounds to the nearest whole number, halves away from zero (12.5 gives 13); infinite or NaN
// values read as 0.
std::string trace_whole(float v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); }

// Success leaves the status alone, so callers set their own message first and a failed write
// replaces it.
void write_presets(const TraceDialogState& t, std::string& status) {
  if (auto saved = save_trace_presets(t.presets); !saved) status = saved.error();
}

// One preset row: a selectable name at size 12; true when clicked.
bool preset_row(const std::string& label, bool selected, const char* id) {
  ImGui::PushFont(wd::paint::text_font(12));
  // Overlap is allowed because a saved row has a delete button on the same line, which has to
  // receive its own clicks.
  const bool clicked = ImGui::Selectable((label + "##" + id).c_str(), selected, ImGuiSelectableFlags_AllowItemOverlap);
  ImGui::PopFont();
  return clicked;
}

// One radio row: the label, then a button per value; a click on another value stores it.
template <class T>
bool radio_row(const char* label, T& value, std::initializer_list<std::pair<const char*, T>> choices) {
  row_label(label);
  bool changed = false;
  bool first = true;
  for (const auto& [text, v] : choices) {
    if (!first) ImGui::SameLine();
    first = false;
    // Pressing the button that is already chosen is not a change, so it does not make the caller
    // drop the selected preset.
    if (ImGui::RadioButton(text, value == v) && value != v) {
      value = v;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// ---- the controls ----

void show_trace_presets(TraceDialogState& t, bool busy, TraceRequests& req) {
  ImGui::BeginDisabled(busy);
  const std::vector<TracePreset> builtins = make_builtin_trace_presets();
  const float row = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y + 4;
  const std::size_t rows = builtins.size() + t.presets.presets.size();
  // Saved presets add a gap and a heading row. With rows of 21, five built-in and two saved
  // presets need 7 × 21 + 25 = 172, and the list is then held at 140 and scrolls.
  float content = float(rows) * row + (t.presets.presets.empty() ? 0.0f : 4 + row);
  ImGui::BeginChild("##ink_trace_presets", ImVec2(ImGui::GetContentRegionAvail().x, std::min(content, 140.0f)));
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    const std::string& name = builtins[i].name;
    if (preset_row(name + "  (built-in)", t.selected == name, ("ink_trace_builtin" + std::to_string(i)).c_str()))
      req.apply = name;
  }
  if (!t.presets.presets.empty()) {
    wd::paint::space(4);
    trace_muted_line("Saved", 11);
    for (std::size_t i = 0; i < t.presets.presets.size(); ++i) {
      const std::string& name = t.presets.presets[i].name;
      // The index scopes the ids, because the saved rows share the same id text for their name and
      // delete button.
      ImGui::PushID(int(i));
      if (preset_row(name, t.selected == name, "ink_trace_saved")) req.apply = name;
      // The part after ### alone makes the button's id, so its identity does not depend on the
      // translated word.
      const std::string del = std::string(tr(K::delete_text_696));
      ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - wd::paint::text_width(del, 12) - 28, 0.0f));
      if (ghost_button(del + "###ink_trace_delete", 28)) req.remove = name;
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  wd::paint::space(6);
  row_label("Save as");
  ImGui::SetNextItemWidth(180);
  ImGui::PushFont(wd::paint::text_font(12));
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::InputTextWithHint("##ink_trace_preset_name", "preset name", &t.preset_name);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();
  if (ghost_button(std::string(tr(K::save)) + "###ink_trace_save", 28)) req.save = true;
  ImGui::EndDisabled();
}

bool show_trace_settings(TraceSettings& s) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(18, 20, 24, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, palette::kStroke);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(72, 186, 154, 115));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 4));
  bool changed = false;
  if (ImGui::BeginTable("##ink_trace_settings", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 140);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 220);
    // One labelled slider in a 220 × 18 cell: the track and the value beside it.
    auto slider = [&](const char* label, float& v, float lo, float hi, bool whole_steps) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      trace_muted_line(label);
      ImGui::TableNextColumn();
      SliderOptions options;
      if (whole_steps) options.decimals = 0;
      // Brings the value into the slider's range before drawing; a non-finite one becomes the
      // lower end. This correction by itself is not reported as a change.
      v = std::clamp(std::isfinite(v) ? v : lo, lo, hi);
      // The track takes 220 - 8 - 64 = 148 and the value beside it 64.
      const bool moved = wd::slider_body(label, 220 - 8 - 64, 18, lo, hi, v, options, 64).changed;
      changed |= moved;
      return moved;
    };
    // Whole-number settings pass through a float copy and are written back, rounded, only when the
    // slider moved. A stored value outside the range is thus shown clamped but kept until it is
    // touched.
    auto whole_field = [&](const char* label, auto& field, float lo, float hi) {
      float v = float(field);
      if (slider(label, v, lo, hi, true)) field = static_cast<std::remove_reference_t<decltype(field)>>(std::lround(v));
    };
    whole_field("Filter speckle", s.filter_speckle, 0, 64);
    whole_field("Color precision", s.color_precision, 1, 8);
    whole_field("Layer difference", s.layer_difference, 0, 128);
    whole_field("Corner threshold", s.corner_threshold, 0, 180);
    // The one fractional setting goes to the slider directly, so the clamping there acts on the
    // stored value itself.
    slider("Length threshold", s.length_threshold, 0.5f, 20.0f, false);
    whole_field("Max iterations", s.max_iterations, 1, 50);
    whole_field("Splice threshold", s.splice_threshold, 0, 180);
    whole_field("Path precision", s.path_precision, 0, 8);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  return changed;
}

void show_trace_advanced(TraceDialogState& t, bool busy) {
  ImGui::BeginDisabled(busy);
  TraceSettings& s = t.settings;
  bool changed = radio_row("Color mode", s.color_mode_color, {{"Color", true}, {"Binary", false}});
  // The |= still calls the right-hand side when a change was already seen; a short-circuiting ||
  // would leave the later controls undrawn in the frame of a click.
  changed |= radio_row("Hierarchy", s.hierarchical_stacked, {{"Stacked", true}, {"Cutout", false}});
  // An unknown mode falls back to the first choice, so that one of the three buttons is marked.
  if (s.path_mode > 2) s.path_mode = 0;
  changed |= radio_row<std::uint8_t>("Path mode", s.path_mode, {{"Spline", 0}, {"Polygon", 1}, {"None", 2}});
  wd::paint::space(6);
  changed |= show_trace_settings(s);
  if (changed) t.selected.clear();  // the settings no longer are the preset's
  ImGui::EndDisabled();
}

void show_trace_busy_row(float progress) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(28, 28));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + 14, at.y + 14);
  draw->AddCircleFilled(centre, 13, IM_COL32(8, 10, 14, 170), 24);
  wd::paint_spinner(draw, centre, 22, kTraceAccent);
  // Asks for another frame soon, so the spinner keeps turning without any input.
  request_repaint_after(0.03);
  ImGui::SameLine();
  // Non-finite progress counts as none, and the rest is held between 0 and 1: 0.374 shows as 37%.
  const float p = std::clamp(std::isfinite(progress) ? progress : 0.0f, 0.0f, 1.0f);
  // Half the difference between the 28 high spinner box and the 18 high bar, which centres them on
  // each other.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kTraceAccent);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(18, 20, 24, 200));
  const std::string percent = std::to_string(std::lround(p * 100)) + "%";
  ImGui::ProgressBar(p, ImVec2(-1, 18), percent.c_str());
  ImGui::PopStyleColor(2);
}

// Room kept between the window and the screen's top and bottom edges.
constexpr float kTraceScreenMargin = 12;

void show_trace_footer(bool busy, TraceRequests& req) {
  const std::string trace = std::string(tr(K::trace_815)) + "###ink_trace_start";
  // The caption changes with the busy state while the id after ### stays, so it is the same button
  // before and during a job.
  const std::string close = std::string(tr(busy ? K::close : K::cancel)) + "###ink_trace_close";
  // Laid out from the right: "Trace", then "Cancel" or "Close" left of it.
  const float pad = 28, gap = 8;
  const float trace_w = wd::paint::text_width(tr(K::trace_815), 12.5f) + pad;
  const float close_w = wd::paint::text_width(tr(busy ? K::close : K::cancel), 12.5f) + pad;
  const float right = ImGui::GetContentRegionMax().x;
  // With a right edge of 444 and widths 60 and 64 the pair starts at 444 - 60 - 8 - 64 = 312. In a
  // narrow window it starts at the cursor instead of left of it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - trace_w - gap - close_w));
  if (cancel_button(close, 28)) req.close = true;
  ImGui::SameLine(0, gap);
  ImGui::BeginDisabled(busy);
  if (accent_button(trace, 28) && !busy) req.trace = true;
  ImGui::EndDisabled();
}

void show_trace_window(InkSlatePanelState& state, TraceRequests& req) {
  TraceDialogState& t = state.commands.trace;
  // A result that has come but is not yet taken also counts, so no second trace can start over it.
  const bool busy = t.job.valid() || t.done.has_value();
  wd::paint::wrapped_label(tr(K::trace_with_potrace_scale_the), 12, kTraceMuted, ImGui::GetContentRegionAvail().x);
  std::string name = std::filesystem::path(t.path).filename().string();
  ImGui::TextUnformatted((std::string(tr(K::source)) + ": " + (name.empty() ? t.path : name)).c_str());
  trace_muted_line(trace_size_line(t), 11.5f);
  // The middle (presets, parameters) scrolls in what the screen leaves below the lines above it,
  // the answer and the buttons, so Trace and Cancel are always in view wherever the window is.
  // What a press answers (the progress, a refusal) stands under the middle, beside the buttons,
  // never at the end of the scrolling part. The middle's height is what its content took in the
  // frame before, up to that room; the answer's is the one drawn in the frame before.
  const ImGuiID middle_id = ImGui::GetID("##ink_trace_middle_height");
  const ImGuiID answer_id = ImGui::GetID("##ink_trace_answer_height");
  // Taken, like both ids, before the child begins: inside the child the same calls would refer to
  // the child's own storage and ids.
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The 6 and 28 repeat the gap and the button height used at the end of this function and in the
  // footer; a change there must be made here too.
  const float footer = 6 + 28 + style.ItemSpacing.y + style.WindowPadding.y;
  const float answer_h = memory->GetFloat(answer_id, 0.0f);
  const float top = ImGui::GetCursorScreenPos().y;
  // On a screen 800 high with the middle starting at 200, a footer of 46 and no answer, the room
  // is 800 - 12 - 200 - 46 = 542. It does not drop below 80, so something can still be scrolled.
  const float room = std::max(ImGui::GetIO().DisplaySize.y - kTraceScreenMargin - top - footer - answer_h, 80.0f);
  const float natural = std::max(memory->GetFloat(middle_id, room), 1.0f);
  ImGui::BeginChild("##ink_trace_middle", ImVec2(ImGui::GetContentRegionAvail().x, std::min(natural, room)), false,
                    ImGuiWindowFlags_NavFlattened);
  trace_muted_line(tr(K::presets_989), 12);
  show_trace_presets(t, busy, req);
  if (ImGui::CollapsingHeader(std::string(tr(K::advanced_parameters)).append("###ink_trace_adv").c_str()))
    show_trace_advanced(t, busy);
  memory->SetFloat(middle_id, ImGui::GetCursorPosY() + ImGui::GetScrollY());
  ImGui::EndChild();
  const float answer_top = ImGui::GetCursorPosY();
  if (busy) {
    const auto p = t.job.progress();
    static const K stages[] = {K::reading_image, K::tracing_with_potrace, K::scaling_paths_to_board_size,
                               K::loading_scaled_paths, K::done_465};
    // The job reports its stage as a digit in the progress text: "2" picks the third entry. Empty
    // or non-numeric text gives the first, and larger numbers are held at the last.
    const int stage = p.text.empty() ? 0 : std::clamp(std::atoi(p.text.c_str()), 0, 4);
    // Without a known total the bar shows a 2% sliver; a finished result fills it whatever the
    // last progress was.
    const float fraction = t.done ? 1.0f : p.total ? float(p.done) / float(p.total) : 0.02f;
    show_trace_busy_row(fraction);
    trace_muted_line(tr(t.done ? K::done_465 : stages[stage]), 12);
  } else if (!t.message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 90, 90, 255));
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextWrapped("%s", t.message.c_str());
    ImGui::PopStyleColor();
  }
  const float drawn_answer = ImGui::GetCursorPosY() - answer_top;
  // A repaint is asked for only when the height differs from the stored one, so the layout settles
  // once the answer stops changing size.
  if (drawn_answer != answer_h) {
    memory->SetFloat(answer_id, drawn_answer);
    request_repaint();  // the middle makes room for it in the next frame
  }
  wd::paint::space(6);
  show_trace_footer(busy, req);
}

// ---- the host ----

void save_trace_preset(TraceDialogState& t, std::string& status) {
  auto saved = save_user_preset(t.presets, t.preset_name, t.settings);
  if (!saved) {
    // A refused name leaves the typed text in the field, so it can be corrected and saved again.
    t.message = std::string(tr(saved.error() == SavePresetError::EmptyName ? K::enter_a_preset_name_to
                                                                            : K::cannot_overwrite_a_built_in));
    return;
  }
  t.selected = *saved;
  t.presets.last_used = *saved;
  t.preset_name.clear();
  t.message.clear();
  status = tr_prefixed(nullptr, "InkSlate", K::preset_saved);
  write_presets(t, status);
}

void delete_trace_preset(TraceDialogState& t, const std::string& name, std::string& status) {
  // The name is used again after the erasure, so it must not refer to a string inside this list;
  // the request holds its own copy.
  std::erase_if(t.presets.presets, [&](const TracePreset& p) { return p.name == name; });
  if (t.selected == name) t.selected.clear();
  if (t.presets.last_used == name) t.presets.last_used.reset();
  status = tr_prefixed_fmt(nullptr, "InkSlate", K::deleted_preset, {name});
  write_presets(t, status);
}

void close_trace_dialog(TraceDialogState& t) {
  t.open = false;
  // Job and result go together, because either one alone would still make the dialog count as
  // busy.
  t.job.reset();
  t.done.reset();
  t.finished_at.reset();
  t.message.clear();
}

void apply_trace_requests(InkSlatePanelState& state, InkServices& sv, std::string& status, const TraceRequests& req) {
  TraceDialogState& t = state.commands.trace;
  if (req.apply) {
    // Applying comes before saving, so a save in the same frame stores the settings just applied.
    apply_trace_preset(t, *req.apply);
    t.message.clear();
  }
  if (req.save) save_trace_preset(t, status);
  if (req.remove) delete_trace_preset(t, *req.remove, status);
  if (req.close) {
    close_trace_dialog(t);
    // Closing wins over a trace request of the same frame.
    return;
  }
  // The job is looked at again here rather than trusting the button's disabled state, as the
  // requests can also come from another caller.
  if (req.trace && !t.job.valid() && !t.done) start_trace(state, sv, status);
}

void show_trace_dialog(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  TraceDialogState& t = state.commands.trace;
  if (!t.open) return;
  TraceRequests req;
  bool open = true;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2 - 230, std::max(display.y / 2 - 240, kTraceScreenMargin)), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(460, 0), ImVec2(460, FLT_MAX));
  // Set in every frame, which keeps the dialog in front of the other windows.
  ImGui::SetNextWindowFocus();
  const std::string title = std::string(tr(K::trace_image)) + "###ink_trace_window";
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings)) {
    show_trace_window(state, req);
  }
  // The window must be ended even when Begin returned false.
  ImGui::End();
  // The title bar's close button takes the same route as the footer's, so a job is dropped in both
  // cases.
  if (!open) req.close = true;
  apply_trace_requests(state, sv, status, req);
}

std::string trace_size_line(const TraceDialogState& t) {
  const AppLocale lang = current_lang();
  // The box may have a negative width or height, so the sizes are shown as absolute values.
  const std::string board = t.box ? tr_fmt(lang, K::px_on_board, {trace_whole(std::fabs(t.box->w)), trace_whole(std::fabs(t.box->h))})
                                  : std::string(tr(K::natural_size_no_board_image));
  // Both sides must be at least one pixel; a NaN fails the comparison too and reads as unknown.
  const bool known = t.image_size.x >= 1 && t.image_size.y >= 1;
  const std::string file = known ? tr_fmt(lang, K::px_file, {trace_whole(t.image_size.x), trace_whole(t.image_size.y)})
                                 : std::string(tr(K::unknown_file_size));
  return tr_fmt(lang, K::size_trace_uses_original_pixels, {board, file});
}

}  // namespace wd::panels::ink
