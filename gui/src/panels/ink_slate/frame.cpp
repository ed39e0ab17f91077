#include "panels/ink_slate/frame.hpp"

#include <utility>

#include "id_memory.hpp"
#include "panels/list_widget/items_ink_slate.hpp"
#include "panels/module_frames.hpp"
#include "runner.hpp"

namespace wd::panels::ink {

using K = TextKey;

namespace {

constexpr RailPanel kDesignPanels[] = {
    {"tools", K::k448, K::k448, K::k526},
    {"artboards", K::k474, K::k527, K::k528},
    {"pages", K::k475, K::k529, K::k530},
    {"layers", K::k476, K::k531, K::k532},
};
constexpr RailPanel kMeasurePanels[] = {
    {"dimensions", K::k477, K::k533, K::k534},
    {"geometry", K::k478, K::k533, K::k535},
};
constexpr RailTab kRailTabs[] = {
    {"design", kDesignPanels, K::k321},
    {"measure", kMeasurePanels, K::k322},
};

ImGuiID design_id() { return mem::make_id("ink_slate_design"); }
ImGuiID pending_save_id() { return mem::make_id("ink_slate_pending_save"); }
ImGuiID list_state_id(std::string_view list) { return mem::make_id("ink_slate_list_state", list); }

double seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// Runs one of the three document lists over the cached design and its own list state; a change
// is stored and noted for the delayed save.
template <class Show>
void show_document_list(std::string_view list, Show show) {
  CachedDesign design = read_cached_design();
  lists::NamedListState& state = mem::memory().get_or_insert<lists::NamedListState>(list_state_id(list));
  if (!show(design.store, state)) return;
  design.dirty = true;
  store_cached_design(std::move(design));
  schedule_design_save();
}

}  // namespace

std::span<const RailTab> rail_tabs() { return kRailTabs; }

CachedDesign read_cached_design() {
  auto& memory = mem::memory();
  if (const CachedDesign* cached = memory.find<CachedDesign>(design_id())) return *cached;
  CachedDesign loaded = ink_slate::normalize_design_store(ink_slate::load_design_store());
  memory.insert<CachedDesign>(design_id(), loaded);
  return loaded;
}

void store_cached_design(CachedDesign design) { mem::memory().insert<CachedDesign>(design_id(), std::move(design)); }

void schedule_design_save(std::chrono::steady_clock::time_point now) {
  auto& mark = mem::memory().get_or_insert<ink_slate::DesignChangeMark>(pending_save_id());
  // No canvas drag exists yet to keep moving the save back.
  ink_slate::mark_design_changed(mark, false, now);
  request_repaint_after(seconds(ink_slate::kSaveDelay));
}

void run_delayed_save(std::chrono::steady_clock::time_point now) {
  auto& memory = mem::memory();
  ink_slate::DesignChangeMark mark = memory.get_or<ink_slate::DesignChangeMark>(pending_save_id(), {});
  if (!mark.at) return;
  const CachedDesign* cached = memory.find<CachedDesign>(design_id());
  if (!cached) {
    memory.remove(pending_save_id());
    return;
  }
  CachedDesign design = *cached;
  ink_slate::DesignSaveStep step = ink_slate::design_save_step(design, mark, false, now);
  if (step.repaint_after) {
    request_repaint_after(seconds(*step.repaint_after));
    return;
  }
  memory.remove(pending_save_id());
  if (!step.job) return;
  store_cached_design(std::move(design));  // with `dirty` cleared
  ink_slate::start_design_save_thread(std::move(*step.job));
}

void flush_design_save() {
  auto& memory = mem::memory();
  const CachedDesign* cached = memory.find<CachedDesign>(design_id());
  if (!cached || !cached->dirty) return;
  CachedDesign design = *cached;
  // A mark old enough that the step hands out its job now.
  ink_slate::DesignChangeMark mark{ink_slate::SaveClock::now() - 2 * ink_slate::kSaveDelay};
  ink_slate::DesignSaveStep step = ink_slate::design_save_step(design, mark, false, ink_slate::SaveClock::now());
  memory.remove(pending_save_id());
  if (!step.job) return;
  store_cached_design(std::move(design));
  ink_slate::run_debounced_save(*step.job);
}

bool save_pending() {
  const auto* mark = mem::memory().find<ink_slate::DesignChangeMark>(pending_save_id());
  return mark && mark->at;
}

bool show_document_lists(std::string_view group_id, std::string_view panel_id) {
  if (group_id != "design") return false;
  if (panel_id == "layers") {
    show_document_list("layers", lists::show_ink_layers_list);
    return true;
  }
  if (panel_id == "pages") {
    show_document_list("pages", lists::show_ink_pages_list);
    return true;
  }
  if (panel_id == "artboards") {
    show_document_list("artboards", lists::show_ink_artboards_list);
    return true;
  }
  return false;
}

void show_ink_slate(std::string& status) {
  run_delayed_save();
  if (read_cached_design().dirty) schedule_design_save();
  show_module_frame(shell::ActiveView::InkSlate, status, rail_tabs(), show_document_lists);
}

}  // namespace wd::panels::ink
