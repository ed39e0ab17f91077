#pragma once
// A design with one current artboard (800 x 600) and an edit context over it, for the edit
// command tests.
#include <string>

#include "ink_slate/arrange.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate::testing {

struct EditBench {
  CanvasState canvas;
  EditHistory history;
  DesignState design;
  std::string status;
  EditContext ctx{canvas, history, design, status, AppLocale::En};

  EditBench() {
    build_sample_design(design.store);
    board().shapes.clear();
    board().selected_ids.clear();
    board().selected_shape.reset();
  }
  ArtboardItem& board() { return *find_current_artboard(design.store); }
  // Adds the shape on top with the id "id_" followed by its name.
  ShapeItem& add(ShapeItem s) {
    s.id = "id_" + s.name;
    board().shapes.push_back(std::move(s));
    return board().shapes.back();
  }
  ShapeItem& add(std::string name, float x, float y, float w, float h) {
    return add(new_shape(std::move(name), x, y, w, h));
  }
  ShapeItem& shape(const std::string& name) {
    for (auto& s : board().shapes)
      if (s.name == name) return s;
    throw std::runtime_error("no shape " + name);
  }
  void select(std::initializer_list<std::string> names) {
    board().selected_ids.clear();
    for (const auto& n : names) board().selected_ids.push_back("id_" + n);
    board().selected_shape.reset();
    if (!board().selected_ids.empty()) board().selected_shape = board().selected_ids.back();
  }
  std::string order() {
    std::string out;
    for (const auto& s : board().shapes) out += s.name;
    return out;
  }
};

}  // namespace wd::ink_slate::testing
