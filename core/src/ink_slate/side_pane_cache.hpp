#pragma once
// What InkSlate's side pane and Measure rail show of the current artboard's shapes and selection,
// worked out again only when something it depends on changed instead of on every frame: with
// every shape of a large artboard selected, a pass over the design per frame costs more than
// drawing the rows in view. The key is the artboard's id, the revisions of its shape list and of
// its selected ids, and its primary shape; each summary is worked out on its first use after the
// key changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ink_slate/area_filter.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/inspector.hpp"
#include "ink_slate/outline.hpp"

namespace wd::ink_slate {

// One line of the Measure rail.
struct MeasureRow {
  std::string name;
  float a = 0;  // width, or area
  float b = 0;  // height, or perimeter
  friend bool operator==(const MeasureRow&, const MeasureRow&) = default;
};

// The selected shapes in selection order (ids of shapes that are gone are skipped): their sizes
// (|w|, |h|, at least 1) or their area and perimeter.
std::vector<MeasureRow> measure_selection(const ArtboardItem& artboard, bool geometry);

struct MeasureList {
  std::vector<MeasureRow> rows;
  float total_a = 0;  // the sums of the rows
  float total_b = 0;
};

// The area filter's hits of the shapes, back to front, and the same ids as a set.
struct AreaMatches {
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> set;  // views into `ids`
};

class SidePaneCache {
 public:
  SidePaneCache() = default;
  SidePaneCache(SidePaneCache&&) = default;
  SidePaneCache& operator=(SidePaneCache&&) = default;
  SidePaneCache(const SidePaneCache&) = delete;
  SidePaneCache& operator=(const SidePaneCache&) = delete;

  // The selected ids and `selected_shape`: whether a row's shape is selected.
  const std::unordered_set<std::string_view>& selected(const ArtboardItem& artboard);
  const ArrangeAvailability& arrange(const ArtboardItem& artboard);
  const FillSelectionSummary& fill(const ArtboardItem& artboard);
  // The inspector's summary of a settled selection; `primary` points into `artboard`.
  SelectionSummary inspector(const ArtboardItem& artboard);
  // Dimensions (false) or geometry (true) of the selection, with their totals.
  const MeasureList& measures(const ArtboardItem& artboard, bool geometry);
  const AreaMatches& area_matches(const ArtboardItem& artboard, const AreaFilter& filter);

  // How many summaries were worked out so far (one asked for again with nothing changed adds none).
  std::size_t builds() const { return builds_; }

 private:
  struct Key {
    std::string artboard;
    std::uint64_t shapes = 0;
    std::uint64_t ids = 0;
    std::optional<std::string> primary;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // Drops every summary when the artboard no longer matches the key.
  void check(const ArtboardItem& artboard);

  std::optional<Key> key_;
  std::size_t builds_ = 0;
  // The selected ids and the primary shape's id, which the set's views point into.
  std::vector<std::string> ids_;
  std::optional<std::unordered_set<std::string_view>> selected_;
  std::optional<ArrangeAvailability> arrange_;
  std::optional<FillSelectionSummary> fill_;
  std::optional<SelectionSummary> inspector_;
  std::optional<std::size_t> primary_index_;
  std::optional<MeasureList> measures_[2];
  std::optional<AreaMatches> matches_;
  AreaFilter matches_filter_;
};

}  // namespace wd::ink_slate
