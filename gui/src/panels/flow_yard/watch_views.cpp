// FlowYard's runs tab, run monitor and drop queue. They read the engine's state
// and never wait on the hub: requests run as jobs and the views show the last known answer.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "i18n.hpp"
#include "palette.hpp"
#include "flow_yard/engine.hpp"
#include "flow_yard/schedule.hpp"
#include "panels/flow_yard/panel.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"

namespace wd::flow_yard_gui {

using K = TextKey;
using palette::rgba;

namespace {

constexpr ImU32 kOk = rgba(90, 200, 120);
constexpr ImU32 kFailed = rgba(230, 90, 90);
// Appears in the texts of the runs tab only; nothing here trims the log to this number.
constexpr std::size_t kRunLogMax = 50;
// Both the number of run cards drawn and the number of runs that the keep-last button leaves.
constexpr std::size_t kCardsShown = 20;

// Text that wraps at the pane's edge.
void wrapped_label(std::string_view text, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  // A wrap position of 0 means the right edge of the content area, so the text follows the pane's
  // width.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
// One of a row of short texts: beside the one before while it fits, else on the next line.
void flow_label(std::string_view text, ImU32 colour, bool first) {
  // Measures from the right edge of the item drawn last, so the pieces of a row must follow each
  // other directly. If that item ends at 200, with a gap of 8 and a text of 60, the text ends at
  // 268: it stays on the line when the edge is at 270 and moves down when it is at 260.
  if (!first) {
    // The content region is given relative to the window, while item rectangles are in screen
    // coordinates, so the window position is added.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float x = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    if (x + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= right) ImGui::SameLine();
  }
  wrapped_label(text, colour);
}
void wrapped_muted(std::string_view text) { wrapped_label(text, palette::kMutedText); }
std::string num(std::uint64_t v) { return std::to_string(v); }

struct TimingRow {
  std::string name;
  // The node's position on the graph, which the heatmap scales down to its own area.
  float x = 0, y = 0;
  std::uint32_t ms = 0;
  // 1 is running, 2 succeeded, 3 failed; other values mean there is no result and are drawn dark.
  std::uint8_t state = 0;
};

// Gives one row per node of the selected workflow, in node order, including nodes without a
// timing. A present run slot is the source; without one the newest entry of the run log is used.
std::vector<TimingRow> timing_rows(YardState& s) {
  std::vector<TimingRow> rows;
  const fy::Workflow* w = selected_workflow_mut(s.panel->store);
  if (!w) return rows;
  auto& panel = *s.panel;
  if (panel.run_slot) {
    // The states of the current or last run belong to its own workflow alone.
    const bool own = fy::run_is_of(panel, panel.store.selected_project, panel.store.selected_workflow);
    // Held only while the states are copied into rows. The drawing code works on that copy, so it
    // does not keep the lock during a frame.
    std::lock_guard lock(panel.run_slot->mu);
    for (const auto& n : w->nodes) {
      TimingRow r{n.name, n.pos[0], n.pos[1]};
      // For a run of another workflow the rows are still produced, with zero time and no state, so
      // the layout stays visible.
      if (auto it = panel.run_slot->nodes.find(n.id); own && it != panel.run_slot->nodes.end()) {
        r.ms = it->second.ms;
        r.state = it->second.state;
      }
      rows.push_back(r);
    }
    return rows;
  }
  // Logged timings carry node names and not ids, so the match is by name; nodes that share a name
  // show the same timing.
  std::map<std::string, std::pair<std::uint32_t, bool>> last;
  if (!panel.store.run_log.empty())
    for (const auto& t : panel.store.run_log.back().nodes) last[t.name] = {t.ms, t.ok};
  for (const auto& n : w->nodes) {
    TimingRow r{n.name, n.pos[0], n.pos[1]};
    if (auto it = last.find(n.name); it != last.end()) {
      r.ms = it->second.first;
      r.state = it->second.second ? 2 : 3;
    }
    rows.push_back(r);
  }
  return rows;
}

// Rounds to the nearest whole value and keeps it within a colour byte.
int channel(float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// The state picks the hue and the fraction, the node's time against the longest one, picks the
// brightness. A successful node goes from 24, 52, 38 at zero to 72, 210, 130 at the full fraction.
ImU32 heat_colour(std::uint8_t state, float fraction, float now) {
  switch (state) {
    case 1: {
      // A steady tone: the monitor draws when a node starts or ends, not to animate.
      (void)now;
      // Callers pass at most 1, so half of it stays below 0.68 and the running tone is constant:
      // 191, 143, 47.
      const float p = std::clamp(std::max(0.68f, fraction * 0.5f), 0.0f, 1.0f);
      return rgba(channel(56 + 199 * p), channel(44 + 146 * p), channel(20 + 40 * p));
    }
    case 2: {
      const float c = std::clamp(fraction, 0.0f, 1.0f);
      return rgba(channel(24 + 48 * c), channel(52 + 158 * c), channel(38 + 92 * c));
    }
    case 3: {
      const float c = std::clamp(fraction, 0.0f, 1.0f);
      return rgba(channel(52 + 188 * c), channel(24 + 64 * c), channel(24 + 64 * c));
    }
    default: return rgba(28, 30, 36);
  }
}

void section(TextKey title, TextKey note) {
  wrapped_label(tr(title), palette::kText);
  // A default-constructed key stands for a section without a note.
  if (note != TextKey{}) {
    ImGui::PushTextWrapPos(0);
    wrapped_muted(tr(note));
    ImGui::PopTextWrapPos();
  }
}

// The anchor says which point of the text lies at pos, as fractions of its size. With an x anchor
// of 1, a text 40 wide placed at 100 starts at 60; an anchor of 0.5 centres it.
void text_at(ImDrawList* dl, float size, ImVec2 pos, ImVec2 anchor, ImU32 colour, std::string_view t) {
  ImFont* f = ImGui::GetFont();
  const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0, t.data(), t.data() + t.size());
  dl->AddText(f, size, ImVec2(pos.x - ts.x * anchor.x, pos.y - ts.y * anchor.y), colour, t.data(), t.data() + t.size());
}

}  // namespace

void show_runs_tab(YardState& s) {
  auto& log = s.panel->store.run_log;
  wrapped_label(tr(K::recent_runs), palette::kText);
  // The SameLine calls here and after each button keep the run counter on the heading's line,
  // whichever of the buttons are present.
  ImGui::SameLine();
  if (!log.empty()) {
    if (ghost_button(tr(K::clear), 20)) {
      log.clear();
      s.panel->dirty = true;
    }
    ImGui::SameLine();
  }
  if (log.size() > kCardsShown) {
    if (ghost_button(tr_fmt(current_lang(), K::keep_last, {num(kCardsShown)}), 20)) {
      // New runs are at the end, so the oldest go: of 35 entries the first 15 are erased. The size
      // check above keeps the end of the range from falling before the start.
      log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kCardsShown));
      s.panel->dirty = true;
    }
    ImGui::SameLine();
  }
  wrapped_muted(num(log.size()) + " / " + num(kRunLogMax));
  wrapped_muted(tr_fmt(current_lang(), K::auto_keeps_at_most_runs, {num(kRunLogMax), num(kCardsShown)}));
  // Checked after the buttons, so clearing the log brings up the empty notice in the same frame.
  if (log.empty()) {
    card_frame(tr(K::no_runs_yet), tr(K::manual_or_triggered_runs_will));
    return;
  }
  const std::size_t shown = std::min(log.size(), kCardsShown);
  for (std::size_t k = 0; k < shown; ++k) {
    // Counts back from the end to put the newest run on top: with 35 runs the first card is entry
    // 34 and the last is entry 15.
    const fy::RunSample& r = log[log.size() - 1 - k];
    ImGui::PushID(static_cast<int>(k));
    ImGui::BeginGroup();
    flow_label(tr(r.ok ? K::ok : K::fail), r.ok ? kOk : kFailed, true);
    flow_label(r.label, palette::kText, false);
    flow_label(num(r.ms) + " ms \xc2\xb7 " + fy::local_time_text(static_cast<std::int64_t>(r.at)), palette::kMutedText,
               false);
    // A run whose nodes all succeeded is told in the interface language; a failure's detail is the
    // nodes' own words.
    if (auto n = r.ok ? fy::nodes_ok_count(r.detail) : std::nullopt)
      wrapped_muted(tr_plural(current_lang(), *n, K::n1_node_ok, K::nodes_ok));
    else if (!r.detail.empty())
      wrapped_muted(r.detail);
    // The node timings go on to further lines where the pane ends.
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
      const auto& t = r.nodes[i];
      // A failed node is marked by an exclamation mark as well as by colour, as in "build:120ms!".
      // The first timing starts a new line and the others flow after it.
      flow_label(t.name + ":" + num(t.ms) + "ms" + (t.ok ? "" : "!"), t.ok ? palette::kMutedText : kFailed, i == 0);
    }
    ImGui::EndGroup();
    ImGui::Separator();
    ImGui::PopID();
  }
}

// Draws the duration bars, the heatmap, the run history and the live events from top to bottom.
// The first two share one set of rows, so they agree within a frame even while a run is changing
// its states.
void show_run_history(YardState& s) {
  auto& panel = *s.panel;
  std::vector<TimingRow> rows = timing_rows(s);
  const float now = static_cast<float>(ImGui::GetTime());
  ImDrawList* dl = ImGui::GetWindowDrawList();

  section(K::node_duration_sorted_slowest_first, K::green_ok_red_fail_yellow);
  if (rows.empty()) {
    card_frame(tr(K::no_workflow), tr(K::select_a_workflow_run_it));
  } else {
    std::vector<TimingRow> sorted = rows;
    // Equal times fall back to the name, so bars do not swap places between frames; the row order
    // settles equal names.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TimingRow& a, const TimingRow& b) {
      return a.ms != b.ms ? a.ms > b.ms : a.name < b.name;
    });
    // The slowest row is in front after the sort. The lower limit of 1 prevents a division by zero
    // when no node has a time yet.
    const float max = std::max<float>(static_cast<float>(sorted.front().ms), 1.0f);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Three rows need 74. From 13 rows on the height stops at 280.
    const float height = std::min(22.0f * static_cast<float>(sorted.size()) + 8, 280.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1 = p0 + ImVec2(width, height);
    ImGui::Dummy(ImVec2(width, height));
    dl->AddRectFilled(p0, p1, rgba(16, 18, 22), 6);
    dl->AddRect(p0, p1, palette::kStroke, 6);
    const auto value_text = [](const TimingRow& r) {
      return r.state == 1 && r.ms == 0 ? std::string("\xe2\x80\xa6") : num(r.ms) + " ms";
    };
    // The value column is 44 wide, or as wide as its longest value and a gap (a run of seconds).
    float value_w = 44;
    for (const auto& r : sorted) {
      const std::string v = value_text(r);
      value_w = std::max(value_w, ImGui::GetFont()->CalcTextSizeA(10.5f, FLT_MAX, 0, v.c_str()).x + 12);
    }
    // Names get 38 percent of the width but no more than 108: a pane of 200 gives them 76, and one
    // of 400 gives them 108.
    const float x0 = p0.x + 6 + std::min(0.38f * width, 108.0f);
    const float room = std::max(p1.x - value_w - x0, 1.0f);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      const float y = p0.y + 4 + 22.0f * static_cast<float>(k);
      // Rows that do not fit whole are left out. At the full height of 280 that leaves 12, and
      // because of the sort they are the slowest.
      if (y + 22 > p1.y) break;
      const auto& r = sorted[k];
      const bool waiting = r.state == 1 && r.ms == 0;
      // A node that runs without a time yet gets a short bar, so it can be told from one that has
      // not started.
      const float t = waiting ? 0.12f : static_cast<float>(r.ms) / max;
      text_at(dl, 11, ImVec2(p0.x + 6, y + 11), ImVec2(0, 0.5f), palette::kText, r.name);
      dl->AddRectFilled(ImVec2(x0, y + 4), ImVec2(x0 + std::clamp(t, 0.02f, 1.0f) * room, y + 18),
                        heat_colour(r.state, std::min(t, 1.0f), now), 3);
      text_at(dl, 10.5f, ImVec2(p1.x - 6, y + 11), ImVec2(1, 0.5f), palette::kMutedText, value_text(r));
    }
  }

  section(K::node_heatmap_layout_matches_graph, K::brighter_longer_same_colors_as);
  if (!rows.empty()) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1 = p0 + ImVec2(width, 200);
    ImGui::Dummy(ImVec2(width, 200));
    // Refers to the Dummy just above, so it must be read before another item is submitted.
    const bool hovered = ImGui::IsItemHovered();
    dl->AddRectFilled(p0, p1, rgba(12, 14, 18), 6);
    dl->AddRect(p0, p1, palette::kStroke, 6);
    // Starting from opposite infinities lets the first node set both corners of the bounding box.
    ImVec2 lo(INFINITY, INFINITY), hi(-INFINITY, -INFINITY);
    std::uint32_t max_ms = 0;
    for (const auto& r : rows) {
      lo = ImVec2(std::min(lo.x, r.x), std::min(lo.y, r.y));
      hi = ImVec2(std::max(hi.x, r.x + kNodeW), std::max(hi.y, r.y + kNodeH));
      max_ms = std::max(max_ms, r.ms);
    }
    const ImVec2 extent(std::max(hi.x - lo.x, 1.0f), std::max(hi.y - lo.y, 1.0f));
    const float max = std::max<float>(static_cast<float>(max_ms), 1.0f);
    const ImVec2 origin = p0 + ImVec2(12, 12);
    ImVec2 room = p1 - ImVec2(12, 12) - origin;
    ImVec2 cell(kNodeW / extent.x * room.x, kNodeH / extent.y * room.y);
    // Cells keep a readable size however large or small the graph is, so in a crowded graph they
    // may overlap.
    cell = ImVec2(std::clamp(cell.x, 36.0f, 96.0f), std::clamp(cell.y, 24.0f, 48.0f));
    // Positions are scaled into the area less one cell. Since x and y are a node's top left
    // corner, the cell at the far edge then still ends inside the frame.
    room = room - cell;
    const TimingRow* hot = nullptr;
    std::uint32_t hot_ms = 0;
    for (const auto& r : rows) {
      const bool waiting = r.state == 1 && r.ms == 0;
      const float t = waiting ? 0.25f : std::min(static_cast<float>(r.ms) / max, 1.0f);
      const ImVec2 a = ImVec2((r.x - lo.x) / extent.x * room.x, (r.y - lo.y) / extent.y * room.y) + origin;
      const ImVec2 b = a + cell;
      const ImU32 fill = heat_colour(r.state, t, now);
      const ImVec4 f = ImGui::ColorConvertU32ToFloat4(fill);
      // The outline is the fill made 35 percent brighter: a component of 0.5 becomes 172, and
      // bright ones stop at 255.
      auto up = [](float c) { return std::clamp(static_cast<int>(c * 255 * 1.35f + 0.5f), 0, 255); };
      dl->AddRectFilled(a, b, fill, 4);
      dl->AddRect(a, b, rgba(up(f.x), up(f.y), up(f.z)), 4);
      text_at(dl, 9.5f, ImVec2((a.x + b.x) / 2, a.y + 3), ImVec2(0.5f, 0), rgba(230, 234, 240), r.name);
      const std::string bottom = waiting ? "\xe2\x80\xa6" : r.ms ? num(r.ms) + "ms" : "";
      if (!bottom.empty()) text_at(dl, 9, ImVec2((a.x + b.x) / 2, b.y - 3), ImVec2(0.5f, 1), rgba(220, 224, 230, 200), bottom);
      // Where cells overlap, the later one wins, which is also the one drawn on top.
      if (hovered && ImGui::IsMouseHoveringRect(a, b, false)) {
        hot = &r;
        hot_ms = waiting ? 0 : r.ms;
      }
    }
    if (hot) ImGui::SetTooltip("%s: %u ms", hot->name.c_str(), hot_ms);
  }

  section(K::workflow_run_history, TextKey{});
  {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1 = p0 + ImVec2(width, 160);
    ImGui::Dummy(ImVec2(width, 160));
    dl->AddRectFilled(p0, p1, rgba(16, 18, 22), 6);
    dl->AddRect(p0, p1, palette::kStroke, 6);
    const auto& log = panel.store.run_log;
    const std::size_t count = std::min<std::size_t>(log.size(), 16);
    if (count == 0) {
      text_at(dl, 12.5f, (p0 + p1) * 0.5f, ImVec2(0.5f, 0.5f), palette::kMutedText, tr(K::run_a_workflow_to_populate));
    } else {
      std::uint32_t max_ms = 0;
      // Looks at the last 16 runs at most, oldest on the left: with 40 runs the bars are entries
      // 24 to 39.
      for (std::size_t k = 0; k < count; ++k) max_ms = std::max(max_ms, log[log.size() - count + k].ms);
      const float max = std::max<float>(static_cast<float>(max_ms), 1.0f);
      const float slot = width / static_cast<float>(count);
      for (std::size_t k = 0; k < count; ++k) {
        const auto& r = log[log.size() - count + k];
        const float x = p0.x + 2 + static_cast<float>(k) * slot;
        // The tallest bar is 144 high, and a run of half that time gets 72. Bars grow upwards from
        // 4 above the lower edge.
        dl->AddRectFilled(ImVec2(x, p1.y - 4 - static_cast<float>(r.ms) / max * (160 - 16)), ImVec2(x + slot - 4, p1.y - 4),
                          r.ok ? rgba(70, 140, 200) : rgba(200, 80, 80), 2);
      }
    }
  }

  section(K::live_events, TextKey{});
  if (panel.log_lines.empty()) {
    card_frame(tr(K::quiet), tr(K::cron_ticks_drop_inbox_events));
  } else {
    ImGui::BeginChild("yard_events", ImVec2(0, 220));
    const std::size_t n = std::min<std::size_t>(panel.log_lines.size(), 60);
    // Newest line first, up to 60 of them.
    for (std::size_t k = 0; k < n; ++k) wrapped_muted(panel.log_lines[panel.log_lines.size() - 1 - k]);
    ImGui::EndChild();
  }
  // Counted over the whole log and not just over the runs that have a bar.
  std::size_t ok = 0;
  for (const auto& r : panel.store.run_log) ok += r.ok ? 1 : 0;
  wrapped_muted(tr_fmt(current_lang(), K::success_last_cron_bucket,
               {num(ok), num(panel.store.run_log.size()), num(panel.last_tick_minute)}));
}

// Lists the waiting drops in queue order and lets one be removed. Both paths return true, also
// when the queue is empty.
bool show_drop_queue(YardState& s) {
  auto& panel = *s.panel;
  if (panel.drop_queue.empty()) {
    card_frame(tr(K::queue_empty_732), tr(K::drop_or_copy_matching_files));
    return true;
  }
  wrapped_label(tr_fmt(current_lang(), K::waiting, {num(panel.drop_queue.size())}), palette::kText);
  if (const auto wait = fy::drop_retry_in(panel); wait && !panel.submit_error.empty()) {
    ImGui::PushTextWrapPos(0);
    // Rounded up from milliseconds: 1200 left shows as 2 seconds and 1 left as 1, so zero appears
    // only when the wait is over.
    const std::uint64_t seconds = static_cast<std::uint64_t>((wait->count() + 999) / 1000);
    wrapped_label(tr_fmt(current_lang(), K::next_try_in_s, {num(seconds), panel.submit_error}), palette::kWarning);
    ImGui::PopTextWrapPos();
    request_repaint_after(std::chrono::seconds(1));  // the count goes down
  }
  std::optional<std::size_t> remove;
  std::size_t i = 0;
  for (const auto& d : panel.drop_queue) {
    std::string file = d.path.filename().string();
    // A path that ends in a separator has no file name, so the full path is shown instead.
    if (file.empty()) file = d.path.string();
    // The id stands in until a name is found, for example after the workflow was deleted. The
    // search goes through the drop's own project first, since workflow ids are unique only within
    // a project.
    std::string workflow = d.workflow_id;
    for (const auto& p : panel.store.projects)
      if (p.id == d.project_id) {
        for (const auto& w : p.workflows)
          if (w.id == d.workflow_id) {
            workflow = w.name;
            break;
          }
        break;
      }
    ImGui::BeginGroup();
    // The counter is raised here, so from this point it is the shown number, starting at 1, and
    // the queue index is one less.
    wrapped_label("#" + num(++i) + "  " + file, palette::kText);
    wrapped_muted(tr_fmt(current_lang(), K::workflow, {workflow}));
    if (!d.required_labels.empty()) {
      std::string labels;
      for (const auto& l : d.required_labels) labels += (labels.empty() ? "" : ", ") + l;
      wrapped_label(tr_fmt(current_lang(), K::needs, {labels}), rgba(240, 190, 100));
    } else {
      wrapped_muted(tr(K::needs_any_worker));
    }
    wrapped_muted(d.label);
    ImGui::PushID(static_cast<int>(i));
    if (ghost_button(tr(K::remove), 20)) remove = i - 1;
    ImGui::PopID();
    ImGui::EndGroup();
  }
  // Removing inside the loop would change the queue while it is being walked, so it is done
  // afterwards.
  if (remove) fy::remove_queued_drop(panel, *remove);
  return true;
}

}  // namespace wd::flow_yard_gui
