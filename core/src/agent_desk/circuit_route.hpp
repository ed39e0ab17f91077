#pragma once
// Routing of the circuit's wires: axis-aligned candidate paths around the chips, the conflict
// test between two paths, the choice of one path per wire that crosses and overlaps as little as
// possible, and the cache that keeps the chosen paths while the board and its pins stay the same.
#include <cstdint>
#include <span>
#include <vector>

#include "agent_desk/circuit.hpp"

namespace wd::agent_desk {

// The area routes may use: the inner board, every chip and zone, and each wire's pin box grown
// by 18, all grown by 18.
Rect routing_bounds(const BoardLayout& board, std::span<const CircuitWire> wires);
// The accepted candidate paths of a wire, shortest first, at most 16, never none.
std::vector<Path> route_candidates(const CircuitWire& wire, std::span<const Rect> obstacles, const Rect& bounds);
// Drops points that repeat the last kept one and points in the middle of a straight run; the
// stubs next to either end stay.
Path simplify_path(std::span<const Vec2> points);
// True when two paths cross, overlap or touch other than end segment against end segment.
bool paths_conflict(std::span<const Vec2> a, std::span<const Vec2> b);
// The candidate index each wire takes.
std::vector<std::size_t> choose_routes(const std::vector<std::vector<Path>>& candidates);

// A 64-bit FNV-1a signature over the board rectangle, the chip count and every wire's pins and
// sides (coordinates rounded to whole numbers).
std::uint64_t route_signature(const Rect& inner, std::size_t chip_count, std::span<const CircuitWire> wires);

struct RouteCache {
  bool valid = false;
  std::uint64_t signature = 0;
  std::size_t wire_count = 0;
  std::vector<Path> paths;
  std::uint64_t builds = 0;  // times the routes were computed
};
// The paths of the wires: the cached ones when the signature and wire count match, else routed
// anew and cached.
const std::vector<Path>& route_wires(RouteCache& cache, const BoardLayout& board, std::span<const CircuitWire> wires);

}  // namespace wd::agent_desk
