#pragma once
// The shared list widget: one list of named items with a filter, a new-item button, rows that a
// click selects, a double-click edits and a drag reorders, and the new-item and edit-item
// windows. A module calls `show_named_list` once per frame for each list it shows:
//
//   lists::bind_named_list_state(state, "layers");
//   if (lists::show_named_list(doc.layers, doc.selected_layer, state, true, std::nullopt,
//                              lists::list_texts(lists::ListKind::InkLayers)))
//     save_store();
//
// The widget is generic over the item type through `ListItemTraits<T>` (item_traits.hpp and the
// per-module traits headers); the drawing itself is not a template and lives in the .cpp files.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/drag.hpp"
#include "lists/identity.hpp"
#include "lists/list_state.hpp"
#include "panels/list_widget/item_traits.hpp"

namespace wd::lists {

// A list as the widget sees it, whatever its item type.
class ListModel {
 public:
  virtual ~ListModel() = default;
  virtual std::size_t size() const = 0;
  virtual std::string_view id(std::size_t i) const = 0;
  virtual std::string_view name(std::size_t i) const = 0;
  virtual RowLook look(std::size_t i) const = 0;
  virtual std::optional<std::string> hover(std::size_t i) const = 0;
  // The value of a name/value item: drawn muted after the name as " = value", and matched by the
  // filter when the name is not. None for plain named items.
  virtual std::optional<std::string_view> value(std::size_t) const { return std::nullopt; }
  // Moves item `from` to insertion slot `slot` (see move_item); true when the order changed.
  virtual bool move(std::size_t from, std::size_t slot) = 0;
  // Makes an item from a trimmed name and puts it first or last; returns its id.
  virtual std::string create(std::string name, bool front) = 0;
  // Duplicates item i under `name` right after it; returns the new item's id.
  virtual std::string duplicate(std::size_t i, std::string name) = 0;
  virtual void remove(std::size_t i) = 0;
  virtual void rename(std::size_t i, std::string name) = 0;
};

// The widget over any list model. Returns true when the selection, the order or an item changed
// in this call (the module then saves its store).
bool show_named_list_model(ListModel& items, std::optional<std::string>& selected, NamedListState& state,
                           bool enabled, const std::optional<std::string>& unavailable_text,
                           const NamedListTexts& texts, const NamedListOptions& options = {});

// A growable array of items seen through their traits.
template <class T>
class VectorListModel final : public ListModel {
 public:
  using Traits = ListItemTraits<T>;
  explicit VectorListModel(std::vector<T>& items) : items_(items) {}
  std::size_t size() const override { return items_.size(); }
  std::string_view id(std::size_t i) const override { return Traits::id(items_[i]); }
  std::string_view name(std::size_t i) const override { return Traits::name(items_[i]); }
  RowLook look(std::size_t i) const override { return Traits::look(items_[i]); }
  std::optional<std::string> hover(std::size_t i) const override { return Traits::hover(items_[i]); }
  std::optional<std::string_view> value(std::size_t i) const override {
    if constexpr (requires(const T& t) { Traits::value(t); }) return Traits::value(items_[i]);
    else return std::nullopt;
  }
  bool move(std::size_t from, std::size_t slot) override { return move_item(items_, from, slot); }
  std::string create(std::string name, bool front) override {
    T item = Traits::create(std::move(name));
    std::string id(Traits::id(item));
    items_.insert(front ? items_.begin() : items_.end(), std::move(item));
    return id;
  }
  std::string duplicate(std::size_t i, std::string name) override {
    const T source = items_[i];  // a full copy: the insertion may move the original
    T item = Traits::duplicate(source, std::move(name));
    std::string id(Traits::id(item));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(item));
    return id;
  }
  void remove(std::size_t i) override { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }
  void rename(std::size_t i, std::string name) override { Traits::rename(items_[i], std::move(name)); }

 private:
  std::vector<T>& items_;
};

template <class T>
bool show_named_list(std::vector<T>& items, std::optional<std::string>& selected, NamedListState& state,
                     bool enabled, const std::optional<std::string>& unavailable_text,
                     const NamedListTexts& texts, const NamedListOptions& options = {}) {
  VectorListModel<T> model(items);
  return show_named_list_model(model, selected, state, enabled, unavailable_text, texts, options);
}

// Outcomes of the two windows.
enum class NewItemOutcome : std::uint8_t { None = 0, Create = 1, Cancel = 2 };
enum class EditItemOutcome : std::uint8_t { None = 0, Save = 1, Cancel = 2, Clone = 3, Delete = 4, Extra = 5 };

// Why the name in an item window was refused: shown below its buttons while the name typed is
// still `name`; `focus` puts the keyboard back in the name field (in the frame after a refusal).
struct NameRefusal {
  std::string_view reason;
  std::string_view name;
  bool focus = false;
};

// The new-item window (also for module panels' own lists): a name field and Create / Cancel;
NewItemOutcome show_new_item_window(std::string_view title, std::string_view name_label,
                                    std::string_view window_id, std::string& draft,
                                    const NameRefusal& refusal = {});
// The edit-item window: the name field, Advanced / Normal, Cancel, Clone, Save and, in advanced
// mode, the danger zone with the delete button and the optional actions card.
EditItemOutcome show_edit_item_window(std::string_view title, std::string_view name_label,
                                      std::string_view window_id, std::string& draft, bool& advanced,
                                      std::string_view delete_label,
                                      const std::optional<std::string>& extra_action_label,
                                      const NameRefusal& refusal = {});

// Geometry of the rows, for the panel tests and the benchmark.
inline constexpr float kRowHeight = 26.0f;
inline constexpr float kRowGap = 2.0f;
inline constexpr float kHeaderHeight = 28.0f;
inline constexpr float kPanelMargin = 6.0f;

}  // namespace wd::lists
