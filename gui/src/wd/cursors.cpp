/*
 * Keeps one shared record of the wanted cursor, stamped with the frame number, and turns it into
 * the pointer that GLFW shows. `request` writes the record while a frame is built; `apply` reads
 * it back, so it has to run before the next frame starts and the count moves on. `apply` falls
 * back to the toolkit's choice, then either sets an image of ours or gives the pointer back to the
 * backend. The images start as point-in-shape tests, which `image` samples on a grid and
 * `made_cursor` caches as GLFW cursors. `release` destroys those, so GLFW must still be
 * initialised then.
 */
#include "wd/cursors.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <functional>

namespace wd::cursors {

namespace {

constexpr int kSide = 24;  // image size in pixels; the hot spot is the centre
constexpr float kRoot2 = 1.41421356f;

// `frame` is -1 while nothing was asked for, and a null entry in `made` means that image has not
// been created yet.
struct Requests {
  int frame = -1;
  Cursor cursor = Cursor::Arrow;
  std::array<GLFWcursor*, kCursorCount> made{};
  bool took_over = false;  // our image is shown and the toolkit's backend is told to leave it
};

Requests& requests() {
  static Requests r;
  return r;
}

// Without a context the count is -1, which `requested` reads as no request.
int current_frame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -1; }

// The toolkit's nearest cursor, so that its own state (and the window system's cursors) follow.
ImGuiMouseCursor toolkit_cursor(Cursor c) {
  switch (c) {
    case Cursor::Arrow: return ImGuiMouseCursor_Arrow;
    case Cursor::ResizeEW: return ImGuiMouseCursor_ResizeEW;
    case Cursor::ResizeNS: return ImGuiMouseCursor_ResizeNS;
    case Cursor::ResizeNWSE: return ImGuiMouseCursor_ResizeNWSE;
    case Cursor::ResizeNESW: return ImGuiMouseCursor_ResizeNESW;
    case Cursor::Move: return ImGuiMouseCursor_ResizeAll;
    case Cursor::NotAllowed: return ImGuiMouseCursor_NotAllowed;
    case Cursor::Hand:
    case Cursor::Rotate:
    case Cursor::Grab:
    case Cursor::Grabbing: return ImGuiMouseCursor_Hand;
  }
  return ImGuiMouseCursor_Arrow;
}

// The toolkit's own requests that GLFW 3.3 cannot show.
std::optional<Cursor> from_toolkit(ImGuiMouseCursor c) {
  // The arrow, the hand, text input and the rest give nothing here, so `apply` leaves them to the
  // backend.
  switch (c) {
    case ImGuiMouseCursor_ResizeNWSE: return Cursor::ResizeNWSE;
    case ImGuiMouseCursor_ResizeNESW: return Cursor::ResizeNESW;
    case ImGuiMouseCursor_ResizeAll: return Cursor::Move;
    case ImGuiMouseCursor_NotAllowed: return Cursor::NotAllowed;
    default: return std::nullopt;
  }
}

// ---- the images: a white figure with a one-pixel black outline ----

struct P {
  float x, y;
};

// A double arrow along the x axis (y across), 20 long.
bool double_arrow(P p) {
  // The shaft runs to 6.5 and the heads start at 5.5, so they overlap without a gap. A head is
  // 4.05 high on either side at its base, (10 - 5.5) * 0.9, and narrows to a point at 10.
  const float ax = std::fabs(p.x), ay = std::fabs(p.y);
  if (ax <= 6.5f && ay <= 1.2f) return true;
  return ax >= 5.5f && ax <= 10.0f && ay <= (10.0f - ax) * 0.9f;
}

// Example: the point (5, 5) becomes about (7.07, 0) when falling, and (5, -5) becomes the same
// when rising, so the shape tests can be written along the x axis.
P turn45(P p, bool falling) {
  // Coordinates along and across the diagonal that falls (top-left to bottom-right) or rises.
  return falling ? P{(p.x + p.y) / kRoot2, (p.y - p.x) / kRoot2} : P{(p.x - p.y) / kRoot2, (p.x + p.y) / kRoot2};
}

// The sign tells on which side of the line a-b the point lies; zero is on the line.
float side(P a, P b, P p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Mixed signs alone mean outside, so the corners may come in either winding and points on an edge
// count as inside.
bool in_triangle(P a, P b, P c, P p) {
  const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Clamping `t` keeps the nearest point between the ends; a segment of zero length takes `t` = 0
// and gives the distance to `a`.
float segment_distance(P a, P b, P p) {
  const float vx = b.x - a.x, vy = b.y - a.y;
  const float len2 = vx * vx + vy * vy;
  float t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0.0f;
  t = std::fmax(0.0f, std::fmin(1.0f, t));
  return std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

bool rotate_arrow(P p) {
  constexpr float kPi = 3.14159265f;
  const float r = std::hypot(p.x, p.y);
  const float a = std::atan2(p.y, p.x);  // y grows downwards: -90° is straight up
  // The ring is open for 60 degrees at the top, from -120 to -60.
  const float gap_from = -2 * kPi / 3, gap_to = -kPi / 3;
  if (r >= 5.5f && r <= 7.8f && !(a > gap_from && a < gap_to)) return true;
  // The head at the arc's end beside the gap, pointing into it (clockwise on screen).
  const float e = gap_to, rm = 6.65f;
  const P end{rm * std::cos(e), rm * std::sin(e)};
  const P out{std::cos(e), std::sin(e)}, along{std::sin(e), -std::cos(e)};
  const P a1{end.x + out.x * 3.6f, end.y + out.y * 3.6f}, a2{end.x - out.x * 3.6f, end.y - out.y * 3.6f};
  const P tip{end.x + along.x * 4.5f, end.y + along.y * 4.5f};
  return in_triangle(a1, a2, tip, p);
}

bool not_allowed(P p) {
  const float r = std::hypot(p.x, p.y);
  if (r >= 6.2f && r <= 8.6f) return true;
  // The bar reaches to 7.0, past the ring's inner edge at 6.2, so the two join.
  return r < 7.0f && std::fabs(turn45(p, true).y) <= 1.3f;
}

bool hand(P p, bool closed) {
  if (std::fabs(p.x - 0.5f) <= 5.5f && p.y >= -0.5f && p.y <= 6.5f) return true;  // palm
  const float top = closed ? -3.0f : -8.0f;
  // Fingers are 2 wide with centres 3 apart. The one-pixel gaps between them are filled by the
  // outline in `image`, which is what separates the fingers in the white hand.
  for (float cx : {-4.0f, -1.0f, 2.0f, 5.0f})
    if (std::fabs(p.x - cx) <= 1.0f && p.y >= top && p.y <= 0.0f) return true;
  return closed ? segment_distance({-5, 3}, {-7, 0.5f}, p) <= 1.0f : segment_distance({-5, 3.5f}, {-9, -0.5f}, p) <= 1.0f;
}

// An empty function means there is no image of ours. The cases here go with `own_image`: a cursor
// that one claims and this one does not draw ends as a null cursor in `made_cursor`.
std::function<bool(P)> figure(Cursor c) {
  switch (c) {
    case Cursor::ResizeNWSE: return [](P p) { return double_arrow(turn45(p, true)); };
    case Cursor::ResizeNESW: return [](P p) { return double_arrow(turn45(p, false)); };
    case Cursor::Move: return [](P p) { return double_arrow(p) || double_arrow({p.y, p.x}); };
    case Cursor::Rotate: return rotate_arrow;
    case Cursor::NotAllowed: return not_allowed;
    case Cursor::Grab: return [](P p) { return hand(p, false); };
    case Cursor::Grabbing: return [](P p) { return hand(p, true); };
    default: return {};
  }
}

GLFWcursor* made_cursor(Cursor c) {
  // A reference into the cache, so the assignment below is what stores the cursor. A failed
  // creation leaves it null and is tried again at the next call.
  auto& slot = requests().made[static_cast<std::size_t>(c)];
  if (slot) return slot;
  Image img = image(c);
  if (img.rgba.empty()) return nullptr;
  GLFWimage g{img.width, img.height, img.rgba.data()};
  slot = glfwCreateCursor(&g, img.hot_x, img.hot_y);
  return slot;
}

}  // namespace

bool own_image(Cursor c) {
  switch (c) {
    case Cursor::Arrow:
    case Cursor::Hand:
    case Cursor::ResizeEW:
    case Cursor::ResizeNS: return false;
    default: return true;
  }
}

void request(Cursor cursor) {
  Requests& r = requests();
  r.frame = current_frame();
  r.cursor = cursor;
  if (ImGui::GetCurrentContext()) ImGui::SetMouseCursor(toolkit_cursor(cursor));
}

std::optional<Cursor> requested() {
  const Requests& r = requests();
  // The stamp makes requests expire without a reset: one made in frame 10 is void once the count
  // is 11.
  if (r.frame < 0 || r.frame != current_frame()) return std::nullopt;
  return r.cursor;
}

Image image(Cursor c) {
  Image img;
  const auto inside = figure(c);
  if (!inside) return img;
  img.width = img.height = kSide;
  img.hot_x = img.hot_y = kSide / 2;
  std::array<bool, kSide * kSide> mask{};
  // Pixel centres are sampled relative to the hot spot, so x and y run from -11.5 to 11.5. The
  // whole mask is filled before painting, because the outline needs neighbours to the right and
  // below as well.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      mask[std::size_t(y * kSide + x)] = inside({float(x) + 0.5f - kSide / 2.0f, float(y) + 0.5f - kSide / 2.0f});
  img.rgba.assign(std::size_t(kSide * kSide * 4), 0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* px = &img.rgba[std::size_t(y * kSide + x) * 4];
      if (mask[std::size_t(y * kSide + x)]) {
        px[0] = px[1] = px[2] = px[3] = 255;
        continue;
      }
      // A pixel outside the figure is outlined if one of its eight neighbours is inside. The test
      // reads the mask and not the painted pixels, so the outline cannot grow from itself.
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int nx = x + dx, ny = y + dy;
          edge = nx >= 0 && ny >= 0 && nx < kSide && ny < kSide && mask[std::size_t(ny * kSide + nx)];
        }
      if (edge) px[3] = 255;  // black outline
    }
  return img;
}

void apply(GLFWwindow* window) {
  if (!window || !ImGui::GetCurrentContext()) return;
  Requests& r = requests();
  ImGuiIO& io = ImGui::GetIO();
  std::optional<Cursor> want = requested();
  // A panel's request goes before whatever the toolkit's widgets chose.
  if (!want) want = from_toolkit(ImGui::GetMouseCursor());
  if (want && own_image(*want)) {
    if (GLFWcursor* c = made_cursor(*want)) {
      glfwSetCursor(window, c);
      // The backend sets the toolkit's cursor at the start of every frame; it leaves ours alone
      // while this flag is up.
      io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
      r.took_over = true;
      return;
    }
  }
  // Reached when the toolkit's cursor is wanted or our image could not be made. The hand-back
  // below is needed once, after a takeover; in other frames the backend is already in charge.
  if (!r.took_over) return;
  r.took_over = false;
  io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  glfwSetCursor(window, nullptr);  // the arrow until the backend sets the toolkit's choice
}

void release() {
  for (auto& c : requests().made)
    if (c) {
      glfwDestroyCursor(c);
      // Cleared so that a later `apply` makes a new cursor instead of using a destroyed one.
      c = nullptr;
    }
  requests().took_over = false;
}

}  // namespace wd::cursors
