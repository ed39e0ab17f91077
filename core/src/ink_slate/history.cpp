#include "ink_slate/history.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "ink_slate/model.hpp"

namespace wd::ink_slate {

namespace {

// Runs end after a shape whose id hashes to a boundary (or at 128 shapes), so that inserting or
// removing a shape changes only the run around it and the runs after it still match.
constexpr std::size_t kBoundaryMask = 31;
constexpr std::size_t kMaxRun = 128;

template <class F>
void for_each_artboard(const DesignStore& d, F&& f) {
  for (const auto& layer : d.layers)
    for (const auto& page : layer.pages)
      for (const auto& ab : page.artboards) f(ab);
}

template <class F>
void for_each_artboard(DesignStore& d, F&& f) {
  for (auto& layer : d.layers)
    for (auto& page : layer.pages)
      for (auto& ab : page.artboards) f(ab);
}

bool same_run(const std::vector<ShapeItem>& run, const ShapeItem* first, std::size_t n) {
  if (run.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!(run[i] == first[i])) return false;
  return true;
}

void push_limited(std::vector<DesignSnapshot>& stack, DesignSnapshot s) {
  stack.push_back(std::move(s));
  if (stack.size() > kHistoryLimit) stack.erase(stack.begin(), stack.end() - long(kHistoryLimit));
}

const DesignSnapshot* newest(const EditHistory& h) {
  if (!h.undo.empty()) return &h.undo.back();
  if (!h.redo.empty()) return &h.redo.back();
  return nullptr;
}

bool swap_with(std::vector<DesignSnapshot>& from, std::vector<DesignSnapshot>& to, DesignStore& design) {
  if (from.empty()) return false;
  DesignSnapshot snapshot = std::move(from.back());
  from.pop_back();
  push_limited(to, take_snapshot(design, &snapshot));
  design = restore_design_snapshot(snapshot_design(snapshot));
  return true;
}

}  // namespace

DesignSnapshot take_snapshot(const DesignStore& design, const DesignSnapshot* previous) {
  DesignSnapshot out;
  // The tree without shapes: copy each level without its children's shapes.
  out.tree.selected_layer = design.selected_layer;
  out.tree.layers.reserve(design.layers.size());
  for (const auto& layer : design.layers) {
    LayerItem l;
    l.id = layer.id, l.name = layer.name, l.created = layer.created, l.selected_page = layer.selected_page;
    for (const auto& page : layer.pages) {
      PageItem p;
      p.id = page.id, p.name = page.name, p.created = page.created, p.selected_artboard = page.selected_artboard;
      for (const auto& ab : page.artboards) {
        ArtboardItem a;
        a.id = ab.id, a.name = ab.name, a.created = ab.created, a.unit_w = ab.unit_w, a.unit_h = ab.unit_h;
        a.cols = ab.cols, a.rows = ab.rows, a.width = ab.width, a.height = ab.height;
        a.selected_shape = ab.selected_shape, a.selected_ids = ab.selected_ids, a.image_path = ab.image_path;
        a.bg_rgba = ab.bg_rgba, a.guides = ab.guides;
        p.artboards.push_back(std::move(a));
      }
      l.pages.push_back(std::move(p));
    }
    out.tree.layers.push_back(std::move(l));
  }

  // Runs of the previous snapshot by artboard id and first shape id.
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, const ShapeRun*>> reuse;
  if (previous) {
    std::size_t k = 0;
    for_each_artboard(previous->tree, [&](const ArtboardItem& ab) {
      if (k < previous->runs.size()) {
        auto& by_first = reuse[ab.id];
        for (const auto& run : previous->runs[k])
          if (run && !run->empty()) by_first.emplace(run->front().id, &run);
      }
      ++k;
    });
  }

  const std::hash<std::string_view> hash;
  for_each_artboard(design, [&](const ArtboardItem& ab) {
    std::vector<ShapeRun> runs;
    const auto board_it = reuse.find(ab.id);
    const std::size_t n = ab.shapes.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool boundary = (hash(ab.shapes[i].id) & kBoundaryMask) == kBoundaryMask;
      if (!boundary && i + 1 < n && i + 1 - start < kMaxRun) continue;
      const std::size_t len = i + 1 - start;
      ShapeRun shared;
      if (board_it != reuse.end()) {
        auto it = board_it->second.find(ab.shapes[start].id);
        if (it != board_it->second.end() && same_run(**it->second, &ab.shapes[start], len)) shared = *it->second;
      }
      if (!shared)
        shared = std::make_shared<const std::vector<ShapeItem>>(ab.shapes.begin() + long(start),
                                                                 ab.shapes.begin() + long(i + 1));
      runs.push_back(std::move(shared));
      start = i + 1;
    }
    out.runs.push_back(std::move(runs));
  });
  return out;
}

DesignStore snapshot_design(const DesignSnapshot& s) {
  DesignStore d = s.tree;
  std::size_t k = 0;
  for_each_artboard(d, [&](ArtboardItem& ab) {
    ab.shapes.clear();
    if (k < s.runs.size())
      for (const auto& run : s.runs[k])
        if (run) ab.shapes.insert(ab.shapes.end(), run->begin(), run->end());
    ++k;
  });
  return d;
}

void push_undo(EditHistory& h, const DesignStore& design) {
  DesignSnapshot s = take_snapshot(design, newest(h));
  push_limited(h.undo, std::move(s));
  h.redo.clear();
}

void push_undo(EditHistory& h, const DesignStore& design, const std::string& shape_id, Rgba fill) {
  push_undo(h, design);
  DesignSnapshot& s = h.undo.back();
  for (auto& board : s.runs)
    for (auto& run : board) {
      if (!run) continue;
      for (std::size_t i = 0; i < run->size(); ++i)
        if ((*run)[i].id == shape_id) {
          auto copy = std::make_shared<std::vector<ShapeItem>>(*run);  // runs are shared: change a copy
          (*copy)[i].fill_rgba = fill;
          run = std::move(copy);
          return;
        }
    }
}

void pop_undo(EditHistory& h) {
  if (!h.undo.empty()) h.undo.pop_back();
}

DesignStore restore_design_snapshot(DesignStore snapshot) {
  normalize_design_grids(snapshot);
  return snapshot;
}

bool undo(EditHistory& h, DesignStore& design) { return swap_with(h.undo, h.redo, design); }
bool redo(EditHistory& h, DesignStore& design) { return swap_with(h.redo, h.undo, design); }

}  // namespace wd::ink_slate
