#include "support/layout_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"

namespace {

struct Recording {
  ImGuiContext* context = nullptr;
  std::vector<wd::test::LayoutItem> items;
  std::unordered_map<ImGuiID, std::string> labels;  // ids made from texts, by id
};
Recording& recording();
bool recording_now();
void note_label(ImGuiID id, const char* begin, const char* end) {
  if (!recording_now() || !begin) return;
  std::string_view text = end ? std::string_view(begin, static_cast<std::size_t>(end - begin)) : std::string_view(begin);
  recording().labels.insert_or_assign(id, std::string(text));
}
Recording& recording() {
  static Recording r;
  return r;
}

bool recording_now() { return recording().context && recording().context == ImGui::GetCurrentContext(); }

}  // namespace

// Ids made from texts, wrapped the same way, so that a problem can name an item drawn nowhere.
extern "C" ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* self, const char* begin, const char* end);
extern "C" ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* self, const char* begin, const char* end) {
  const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(self, begin, end);
  note_label(id, begin, end);
  return id;
}
extern "C" ImGuiID __real__ZN5ImGui5GetIDEPKc(const char* text);
extern "C" ImGuiID __wrap__ZN5ImGui5GetIDEPKc(const char* text) {
  const ImGuiID id = __real__ZN5ImGui5GetIDEPKc(text);
  note_label(id, text, nullptr);
  return id;
}

// An item that lets later items overlap it lies under them by design (a row's background, a
// window's drag strip): the check leaves it out.
extern "C" void __real__ZN5ImGui19SetItemAllowOverlapEv();
extern "C" void __wrap__ZN5ImGui19SetItemAllowOverlapEv() {
  __real__ZN5ImGui19SetItemAllowOverlapEv();
  if (!recording_now()) return;
  const ImGuiID id = ImGui::GetCurrentContext()->LastItemData.ID;
  for (auto it = recording().items.rbegin(); it != recording().items.rend(); ++it)
    if (it->id == id) {
      it->underlay = true;
      break;
    }
}

// The toolkit's item call, wrapped by the linker (--wrap, see the build of this library): every
// widget of the toolkit and of ours passes through it, so the recorder sees each item as it is
// added, with the window and the clip rectangle it is drawn under.
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                        ImGuiItemFlags extra_flags);
extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                        ImGuiItemFlags extra_flags) {
  const bool shown = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  Recording& r = recording();
  if (id != 0 && recording_now()) {
    ImGuiWindow* window = ImGui::GetCurrentContext()->CurrentWindow;
    r.items.push_back(wd::test::LayoutItem{id, bb, window->ClipRect, window});
  }
  return shown;
}

namespace wd::test {

namespace {

constexpr float kSlack = 1.0f;  // rounding of positions to whole pixels

bool is_child(const ImGuiWindow* w) {
  return (w->Flags & ImGuiWindowFlags_ChildWindow) && !(w->Flags & ImGuiWindowFlags_Popup) && w->ParentWindow;
}

// The window's inner clip rectangle before the parent's clip rectangle cut it (as the toolkit
// computes it in Begin).
ImRect unclipped_inner(const ImGuiWindow* w) {
  const float pad_x = std::max(std::floor(w->WindowPadding.x * 0.5f), w->WindowBorderSize);
  return ImRect(std::floor(0.5f + w->InnerRect.Min.x + pad_x), std::floor(0.5f + w->InnerRect.Min.y),
                std::floor(0.5f + w->InnerRect.Max.x - pad_x),
                std::floor(0.5f + w->InnerRect.Max.y - w->WindowBorderSize));
}

bool near(float a, float b) { return std::fabs(a - b) <= kSlack; }

bool scrolls_y(const ImGuiWindow* w) {
  return w->ScrollMax.y > 0 && (w->ScrollbarY || !(w->Flags & ImGuiWindowFlags_NoScrollWithMouse));
}
bool scrolls_x(const ImGuiWindow* w) { return w->ScrollMax.x > 0 && w->ScrollbarX; }

// Where the window's content can be brought into view: what it shows now, stretched by the
// scrolling left in each direction, and where a child window is cut by its parent's edge, as far
// as the parent can be scrolled.
ImRect reach_of(const ImGuiWindow* w) {
  ImRect v = w->InnerClipRect;
  if (is_child(w)) {
    const ImGuiWindow* parent = w->ParentWindow;
    const ImRect full = unclipped_inner(w);
    const ImRect pc = parent->InnerClipRect;
    const ImRect pr = reach_of(parent);
    if (full.Min.x < v.Min.x - kSlack && near(v.Min.x, pc.Min.x)) v.Min.x = std::max(full.Min.x, pr.Min.x);
    if (full.Max.x > v.Max.x + kSlack && near(v.Max.x, pc.Max.x)) v.Max.x = std::min(full.Max.x, pr.Max.x);
    if (full.Min.y < v.Min.y - kSlack && near(v.Min.y, pc.Min.y)) v.Min.y = std::max(full.Min.y, pr.Min.y);
    if (full.Max.y > v.Max.y + kSlack && near(v.Max.y, pc.Max.y)) v.Max.y = std::min(full.Max.y, pr.Max.y);
  }
  if (scrolls_x(w)) {
    v.Min.x -= w->Scroll.x;
    v.Max.x += w->ScrollMax.x - w->Scroll.x;
  }
  if (scrolls_y(w)) {
    v.Min.y -= w->Scroll.y;
    v.Max.y += w->ScrollMax.y - w->Scroll.y;
  }
  return v;
}

// Which sides of the item lie beyond what the user can bring into view.
std::string unreachable_sides(const LayoutItem& item) {
  const ImRect& c = item.clip;
  const ImRect wc = item.window->InnerClipRect;
  const ImRect reach = reach_of(item.window);
  std::string sides;
  auto side = [&](bool beyond_clip, bool clip_is_window_edge, bool beyond_reach, const char* name) {
    if (beyond_clip && (!clip_is_window_edge || beyond_reach)) sides += sides.empty() ? name : std::string("/") + name;
  };
  const ImRect& r = item.rect;
  side(r.Min.x < c.Min.x - kSlack, near(c.Min.x, wc.Min.x), r.Min.x < reach.Min.x - kSlack, "left");
  side(r.Max.x > c.Max.x + kSlack, near(c.Max.x, wc.Max.x), r.Max.x > reach.Max.x + kSlack, "right");
  side(r.Min.y < c.Min.y - kSlack, near(c.Min.y, wc.Min.y), r.Min.y < reach.Min.y - kSlack, "top");
  side(r.Max.y > c.Max.y + kSlack, near(c.Max.y, wc.Max.y), r.Max.y > reach.Max.y + kSlack, "bottom");
  return sides;
}

// The text drawn inside the rectangle, the first run found (icons read as their characters).
std::string label_of(const std::vector<DrawnText>& texts, const ImRect& r) {
  for (const DrawnText& t : texts)
    if (r.Contains(ImVec2(t.pos.x + 1, t.pos.y + t.size * 0.5f)) && !t.text.empty()) return t.text;
  return {};
}

std::string describe(const std::vector<DrawnText>& texts, const LayoutItem& item) {
  const auto& labels = recording().labels;
  const auto known = labels.find(item.id);
  std::string label = known != labels.end() ? known->second : label_of(texts, item.rect);
  if (label.size() > 40) label = label.substr(0, 40) + "…";
  return fmt::format("item \"{}\" (id {:08x}) in window \"{}\" at ({:.0f},{:.0f})-({:.0f},{:.0f})", label, item.id,
                     item.window->Name, item.rect.Min.x, item.rect.Min.y, item.rect.Max.x, item.rect.Max.y);
}

ImRect visible_part(const LayoutItem& item) {
  ImRect v = item.rect;
  v.ClipWithFull(item.clip);
  return v;
}

}  // namespace

LayoutRecorder::LayoutRecorder(ImGuiContext* context) {
  recording().context = context;
  recording().items.clear();
}
LayoutRecorder::~LayoutRecorder() {
  recording().context = nullptr;
  recording().items.clear();
  recording().labels.clear();
}
void LayoutRecorder::clear() { recording().items.clear(); }
const std::vector<LayoutItem>& LayoutRecorder::items() const { return recording().items; }

std::vector<std::string> layout_problems(const GuiHarness& h, const std::vector<LayoutItem>& items,
                                         const std::string& where) {
  std::vector<std::string> problems;
  const std::vector<DrawnText> texts = h.drawn_texts();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // A window closed in the frame keeps no items; one not drawn this frame is not on screen.
  std::vector<LayoutItem> live;
  for (const LayoutItem& item : items)
    if (item.window->Active && !item.window->Hidden && !item.underlay) live.push_back(item);

  for (const LayoutItem& item : live) {
    std::string sides = unreachable_sides(item);
    if (!sides.empty() && item.rect.Min.x < display.x && item.rect.Min.y < display.y) {
      problems.push_back(fmt::format("{}: {} lies beyond the {} edge of what can be shown", where,
                                     describe(texts, item), sides));
    } else if (!sides.empty()) {
      problems.push_back(fmt::format("{}: {} lies outside the display", where, describe(texts, item)));
    }
  }
  for (std::size_t i = 0; i < live.size(); ++i) {
    const ImRect a = visible_part(live[i]);
    if (a.GetWidth() <= 0 || a.GetHeight() <= 0) continue;
    for (std::size_t j = i + 1; j < live.size(); ++j) {
      if (live[i].id == live[j].id || live[i].window->RootWindow != live[j].window->RootWindow) continue;
      ImRect b = visible_part(live[j]);
      b.ClipWithFull(a);
      if (b.GetWidth() > kSlack && b.GetHeight() > kSlack)
        problems.push_back(fmt::format("{}: {} overlaps {}", where, describe(texts, live[i]), describe(texts, live[j])));
    }
  }
  return problems;
}

std::string LayoutCase::name() const {
  auto sash = [](SashAt s) { return s == SashAt::Default ? "default" : s == SashAt::Narrowest ? "narrowest" : "widest"; };
  return fmt::format("{:.0f}x{:.0f}, rail {}, panes' sash {}", size.x, size.y, sash(rail), sash(regions));
}

std::vector<LayoutCase> layout_cases() {
  std::vector<LayoutCase> out;
  for (ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800), ImVec2(1920, 1080), ImVec2(3840, 2160)}) {
    out.push_back({size, SashAt::Default, SashAt::Default, {}});
    out.push_back({size, SashAt::Narrowest, SashAt::Default, {}});
    out.push_back({size, SashAt::Widest, SashAt::Default, {}});
    out.push_back({size, SashAt::Default, SashAt::Narrowest, {}});
    out.push_back({size, SashAt::Default, SashAt::Widest, {}});
  }
  return out;
}

std::vector<std::string> layout_problems_at(GuiHarness& h, const LayoutCase& c, const Body& body, bool raw,
                                            int settle) {
  h.io().DisplaySize = c.size;
  mem::IdMemory& memory = mem::memory(h.context());
  auto place = [&](ImGuiID id, SashAt at) {
    // The frame clamps a stored size into the split's bounds.
    if (at == SashAt::Default) memory.storage().remove(mem::IdMemory::persisted_key(id));
    else memory.set_persisted_f32(id, at == SashAt::Narrowest ? 0.0f : 1.0e6f);
  };
  place(panels::rail_width_id(), c.rail);
  place(panels::regions_width_id(), c.regions);
  place(panels::regions_height_id(), c.regions);
  if (!c.module.empty()) place(panels::regions_height_id(c.module), c.regions);
  LayoutRecorder recorder(h.context());
  for (int i = 0; i < settle; ++i) {
    recorder.clear();
    raw ? h.frame_raw(body) : h.frame(body);
  }
  std::vector<std::string> problems = layout_problems(h, recorder.items(), c.name());
  if (c.texts) {
    // One line per run of cut characters on one row.
    std::string row;
    float row_y = -1;
    for (const DrawnText& g : h.glyphs_cut_at_right()) {
      if (std::fabs(g.pos.y - row_y) > 0.5f && !row.empty()) {
        problems.push_back(fmt::format("{}: text \"{}\" runs past the right edge of its pane at y {:.0f}", c.name(), row, row_y));
        row.clear();
      }
      row_y = g.pos.y;
      row += g.text;
    }
    if (!row.empty())
      problems.push_back(fmt::format("{}: text \"{}\" runs past the right edge of its pane at y {:.0f}", c.name(), row, row_y));
  }
  return problems;
}

}  // namespace wd::test
