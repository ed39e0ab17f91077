#include "shell/panel_walk.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "id_memory.hpp"
#include "repaint.hpp"

namespace wd::shell::panel_walk {

namespace {

struct Walk {
  int dir = 0;          // a hop under way into `area`: +1 forward (its first stop), -1 back (its last)
  ImGuiID area = 0;     // the window the hop gave the keyboard to
  int asked_at = -1;    // the frame in which its first or last stop was asked for
  int tries = 0;        // areas entered by this hop that turned out to hold no stop
  int from_nothing = 0; // a Tab (+1) or Shift+Tab (-1) while no window had the keyboard
  bool pointer_used = false;  // a click since the start: the keyboard is where it put it
};

Walk& walk() { return mem::memory().get_or_insert<Walk>(mem::make_id("workdeck_panel_walk")); }

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

bool popup_open() { return GImGui->OpenPopupStack.Size > 0; }

ImGuiWindow* panel_root(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->WasActive ? w : nullptr;
}

bool is_panel(PanelNames panels, const ImGuiWindow* root) {
  return root && std::any_of(panels.begin(), panels.end(), [&](const char* n) { return panel_root(n) == root; });
}

// The areas Tab walks: every window of the panels that has a walk of its own (not flattened into
// its parent), a panel's in the order they were begun in this frame.
std::vector<ImGuiWindow*> areas_of(PanelNames panels) {
  ImGuiContext& g = *GImGui;
  std::vector<ImGuiWindow*> out;
  for (const char* name : panels) {
    ImGuiWindow* root = ImGui::FindWindowByName(name);
    if (!root || !root->Active) continue;
    const std::size_t first = out.size();
    for (ImGuiWindow* w : g.Windows)
      if (w->Active && w->RootWindow == root && w->RootWindowForNav == w &&
          !(w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoNavInputs)))
        out.push_back(w);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const ImGuiWindow* a, const ImGuiWindow* b) { return a->BeginOrderWithinContext < b->BeginOrderWithinContext; });
  }
  return out;
}

// Whether the area, or a child area flattened into its walk, added an item the keyboard can reach
// in this frame (a stop of Tab among them, as far as the toolkit tells; the request made in it
// says for certain).
bool may_hold_stops(const ImGuiWindow* w) {
  for (const ImGuiWindow* c : GImGui->Windows)
    if ((c == w || (c->Active && c->RootWindowForNav == w)) && (c->DC.NavLayersActiveMaskNext & (1 << ImGuiNavLayer_Main)))
      return true;
  return false;
}

// Gives the keyboard to the first area from `start` on (in the walk's direction) that may hold
// stops; its first or last stop is asked for in the next frame.
void enter_area(const std::vector<ImGuiWindow*>& areas, int start, int dir, int tries) {
  ImGuiContext& g = *GImGui;
  const int n = static_cast<int>(areas.size());
  Walk& s = walk();
  for (int k = 0; k < n; ++k) {
    ImGuiWindow* w = areas[static_cast<std::size_t>(((start + k * dir) % n + n) % n)];
    if (!may_hold_stops(w)) continue;
    if (g.ActiveId != 0) ImGui::ClearActiveID();  // a field left by Tab, as the toolkit's Tab leaves it
    ImGui::FocusWindow(w);
    ImGui::SetNavID(0, ImGuiNavLayer_Main, 0, ImRect());
    for (ImGuiID& last : w->NavLastIds) last = 0;
    g.NavDisableHighlight = false;
    s.dir = dir;
    s.area = w->ID;
    s.asked_at = -1;
    s.tries = tries;
    request_repaint();
    return;
  }
  s = Walk{};
}

int index_of(const std::vector<ImGuiWindow*>& areas, ImGuiID id) {
  for (std::size_t i = 0; i < areas.size(); ++i)
    if (areas[i]->ID == id) return static_cast<int>(i);
  return -1;
}

}  // namespace

void begin(PanelNames panels) {
  ImGuiContext& g = *GImGui;
  Walk& s = walk();
  if (popup_open()) {
    s = Walk{};
    return;
  }
  // A hop that entered an area in the last frame asks for its first (or last) stop, as the
  // toolkit's Tab does in a window that has the keyboard and no focused item.
  if (s.dir != 0 && s.asked_at < 0) {
    ImGuiWindow* area = ImGui::FindWindowByID(s.area);
    if (!area || !area->WasActive || g.NavWindow != area || g.ActiveId != 0) {
      s = Walk{};  // the keyboard went elsewhere meanwhile (a click)
    } else {
      ImGui::NavMoveRequestSubmit(ImGuiDir_None, s.dir < 0 ? ImGuiDir_Up : ImGuiDir_Down, ImGuiNavMoveFlags_Tabbing,
                                  ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
      g.NavTabbingResultFirst.Clear();
      g.NavTabbingCounter = -1;
      g.NavTabbingDir = s.dir < 0 ? -1 : 0;
      g.NavDisableHighlight = false;
      s.asked_at = g.FrameCount;
      request_repaint();  // the frame that finds the stop, and the one that shows its ring
    }
  }
  const ImGuiIO& io = ImGui::GetIO();
  for (int b = 0; b < 3; ++b) s.pointer_used |= ImGui::IsMouseClicked(b);
  const bool tab = key_pressed(ImGuiKey_Tab, true) && !io.KeyCtrl && !io.KeyAlt;
  // No window has the keyboard (the one that had it closed), or nothing has it yet since the
  // start (a pane may hold the keyboard unseen, with no item in it): the walk starts at the
  // first panel rather than wherever the toolkit's Tab would begin.
  const bool nothing_focused = !g.NavWindow || !g.NavWindow->WasActive ||
                               (g.NavId == 0 && g.ActiveId == 0 && !s.pointer_used && is_panel(panels, g.NavWindow->RootWindow));
  if (tab && nothing_focused) s.from_nothing = io.KeyShift ? -1 : +1;
  // Enter presses the focused control of a panel, as Space does (a field being edited keeps it).
  const bool enter = key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false);
  if (enter && g.ActiveId == 0 && !g.NavDisableHighlight && g.NavId != 0 && g.NavId != g.InputTextState.ID &&
      g.NavWindow && is_panel(panels, g.NavWindow->RootWindow))
    ImGui::ActivateItem(g.NavId);
}

void end(PanelNames panels) {
  ImGuiContext& g = *GImGui;
  Walk& s = walk();
  if (popup_open()) return;
  if (s.from_nothing != 0) {
    const int dir = s.from_nothing;
    s.from_nothing = 0;
    if (g.NavMoveSubmitted) ImGui::NavMoveRequestCancel();
    const std::vector<ImGuiWindow*> areas = areas_of(panels);
    if (!areas.empty()) enter_area(areas, dir > 0 ? 0 : static_cast<int>(areas.size()) - 1, dir, 0);
    return;
  }
  if (s.dir != 0 && s.asked_at == g.FrameCount) {
    const bool found = s.dir > 0 ? g.NavTabbingResultFirst.ID != 0 : g.NavMoveResultLocal.ID != 0;
    if (found) {
      s = Walk{};
      request_repaint();  // the toolkit puts the keyboard on it as the next frame starts
      return;
    }
    // The area held no stop after all: on to the next one.
    const std::vector<ImGuiWindow*> areas = areas_of(panels);
    const int i = index_of(areas, s.area);
    if (i < 0 || s.tries + 1 >= static_cast<int>(areas.size())) {
      s = Walk{};
      return;
    }
    ImGui::NavMoveRequestCancel();
    enter_area(areas, i + s.dir, s.dir, s.tries + 1);
    return;
  }
  // The toolkit's Tab in an area of the panels: where it would wrap round to the area's own
  // first (or last) stop, it goes on into the next area instead.
  if (!g.NavMoveSubmitted || !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) || (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) ||
      !g.NavWindow)
    return;
  const std::vector<ImGuiWindow*> areas = areas_of(panels);
  const int i = index_of(areas, g.NavWindow->RootWindowForNav->ID);
  if (i < 0) return;
  bool wraps = false;
  int dir = +1;
  if (g.NavTabbingDir > 0) {
    wraps = g.NavTabbingCounter == 1;  // the focused stop was the area's last
  } else if (g.NavTabbingDir == 0) {
    wraps = g.NavTabbingResultFirst.ID == 0;  // the area holds no stop
  } else {
    dir = -1;
    // Still looking at the end: the focused stop was the area's first (or it holds none).
    wraps = g.NavId != 0 ? g.NavMoveScoringItems : g.NavMoveResultLocal.ID == 0;
  }
  if (!wraps) return;
  ImGui::NavMoveRequestCancel();
  enter_area(areas, i + dir, dir, 0);
}

}  // namespace wd::shell::panel_walk
