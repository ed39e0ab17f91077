// The path data reader: M, L, H, V, C, Q and Z (absolute and relative) into closed rings of
// corner nodes; S, T and A are skipped with their numbers.
#include <cctype>
#include <cmath>

#include "ink_slate/number_range.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Byte length of a Unicode white-space character at `i` (0 when there is none).
std::size_t space_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    unsigned d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> path_tokens(std::string_view d) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0, len = 0;  // the current number text is d.substr(start, len)
  auto flush = [&] {
    if (len) tokens.push_back(d.substr(start, len));
    len = 0;
  };
  auto append = [&](std::size_t i) {
    if (!len) start = i;
    ++len;
  };
  for (std::size_t i = 0; i < d.size();) {
    char c = d[i];
    if (is_ascii_letter(c)) {
      if ((c == 'e' || c == 'E') && len) {
        append(i);
      } else {
        flush();
        tokens.push_back(d.substr(i, 1));
      }
      ++i;
      continue;
    }
    if (std::size_t sl = space_length(d, i)) {
      flush();
      i += sl;
      continue;
    }
    if (c == ',') {
      flush();
    } else if (c == '+' || c == '-') {
      if (len && d[start + len - 1] != 'e' && d[start + len - 1] != 'E') flush();
      append(i);
    } else if (c == '.') {
      if (len && d.substr(start, len).find('.') != std::string_view::npos) flush();
      append(i);
    } else {
      append(i);
    }
    ++i;
  }
  flush();
  return tokens;
}

bool starts_with_letter(std::string_view t) { return !t.empty() && is_ascii_letter(t[0]); }

void finish_ring(std::vector<PathNode>& nodes, std::vector<PathRing>& rings, bool open = false) {
  if (open) {
    if (nodes.size() >= 2) rings.push_back(PathRing{std::move(nodes), false});
    nodes.clear();
    return;
  }
  if (nodes.size() >= 3) {
    const PathNode& first = nodes.front();
    const PathNode last = nodes.back();
    if (std::fabs(last.pos.x - first.pos.x) <= 0.001f && std::fabs(last.pos.y - first.pos.y) <= 0.001f) {
      nodes.pop_back();
      if (length(nodes.front().hin) < 0.001f) nodes.front().hin = last.hin;
    }
    // Dropping the repeated closing node can leave two nodes; such a subpath is no ring either.
    if (nodes.size() >= 3) rings.push_back(PathRing{std::move(nodes), true});
  }
  nodes.clear();
}

}  // namespace

std::vector<PathRing> parse_svg_path_data(std::string_view d) {
  bool over = false;
  return parse_svg_path_data(d, static_cast<std::size_t>(-1), over);
}

std::vector<PathRing> parse_svg_path_data(std::string_view d, std::size_t max_nodes, bool& over_limit,
                                          bool keep_open) {
  over_limit = false;
  auto tokens = path_tokens(d);
  std::vector<PathRing> rings;
  std::vector<PathNode> nodes;
  char cmd = 'm';
  Vec2 P{}, S{};
  std::size_t i = 0;
  auto numbers = [&](float* out, int count) {
    for (int k = 0; k < count; ++k) {
      if (i + static_cast<std::size_t>(k) >= tokens.size()) return false;
      auto v = parse_f32(tokens[i + static_cast<std::size_t>(k)]);
      if (!v) return false;
      out[k] = clamp_coordinate(*v);
    }
    i += static_cast<std::size_t>(count);
    return true;
  };
  std::size_t made = 0;  // nodes made so far, kept or not
  // Relative steps add up: every point is kept in the design's range as it is made.
  auto in_range = [](Vec2 p) { return Vec2{clamp_coordinate(p.x), clamp_coordinate(p.y)}; };
  auto add_node = [&](Vec2 p, Vec2 hin) {
    ++made;
    nodes.push_back(PathNode{p, PathNodeKind::Corner, hin, {}, 0});
  };
  // A line or curve drawn straight after a close, with no move between, starts its subpath
  // where the closed one started (the current point the close went back to).
  bool after_close = false;
  auto start_after_close = [&] {
    if (after_close && nodes.empty()) add_node(P, {});
    after_close = false;
  };
  while (i < tokens.size()) {
    bool fresh = false;
    if (starts_with_letter(tokens[i])) {
      cmd = tokens[i][0];
      ++i;
      fresh = true;
    }
    bool rel = cmd >= 'a' && cmd <= 'z';
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(cmd)));
    Vec2 base = rel ? P : Vec2{};
    float v[6];
    bool ok = true;
    switch (lc) {
      case 'm':
        if (!(ok = numbers(v, 2))) break;
        if (!nodes.empty()) finish_ring(nodes, rings, keep_open);
        after_close = false;
        P = S = in_range(Vec2{v[0], v[1]} + base);
        add_node(P, {});
        cmd = rel ? 'l' : 'L';
        break;
      case 'l':
        if (!(ok = numbers(v, 2))) break;
        start_after_close();
        P = in_range(Vec2{v[0], v[1]} + base);
        add_node(P, {});
        break;
      case 'h':
        if (!(ok = numbers(v, 1))) break;
        start_after_close();
        P = in_range(Vec2{rel ? P.x + v[0] : v[0], P.y});
        add_node(P, {});
        break;
      case 'v':
        if (!(ok = numbers(v, 1))) break;
        start_after_close();
        P = in_range(Vec2{P.x, rel ? P.y + v[0] : v[0]});
        add_node(P, {});
        break;
      case 'c': {
        if (!(ok = numbers(v, 6))) break;
        start_after_close();
        Vec2 c1 = in_range(Vec2{v[0], v[1]} + base), c2 = in_range(Vec2{v[2], v[3]} + base),
             p = in_range(Vec2{v[4], v[5]} + base);
        if (!nodes.empty()) nodes.back().hout = c1 - nodes.back().pos;
        add_node(p, c2 - p);
        P = p;
        break;
      }
      case 'q': {
        if (!(ok = numbers(v, 4))) break;
        start_after_close();
        Vec2 q = in_range(Vec2{v[0], v[1]} + base), p = in_range(Vec2{v[2], v[3]} + base);
        if (!nodes.empty()) nodes.back().hout = (q - P) * (2.0f / 3.0f) + P - nodes.back().pos;
        add_node(p, (q - p) * (2.0f / 3.0f));
        P = p;
        break;
      }
      case 'z':
        // Numbers straight after a close have no command to belong to: the reading ends there.
        if (!fresh) {
          ok = false;
          break;
        }
        finish_ring(nodes, rings);
        P = S;
        after_close = true;
        break;
      default: {
        while (i < tokens.size() && !tokens[i].empty() &&
               (std::isdigit(static_cast<unsigned char>(tokens[i][0])) || tokens[i][0] == '-' || tokens[i][0] == '.'))
          ++i;
        // A stray token that neither belongs to the skipped command nor starts a new one ends the
        // reading, so the loop always moves on.
        if (i < tokens.size() && !starts_with_letter(tokens[i])) ok = false;
        break;
      }
    }
    if (!ok) break;
    if (made > max_nodes) {
      over_limit = true;
      return {};
    }
  }
  finish_ring(nodes, rings, keep_open);
  return rings;
}

}  // namespace wd::ink_slate
