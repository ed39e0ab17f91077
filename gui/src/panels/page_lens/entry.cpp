// PageLens's module registry entry, and the real capture engine behind the panel.
#include "panels/page_lens/panel.hpp"
#include "panels/page_lens/smoke.hpp"
#include "shell/module_registry.hpp"

namespace wd::page_lens_gui {

namespace {

// Adapter that lets the panel drive a capture engine through the abstract LensEngine. Each
// override hands its arguments straight to engine_ and returns what that returns, so a new engine
// call needs a matching LensEngine method and a forward here.
class RealEngine final : public LensEngine {
 public:
  RealEngine(jobs::JobRunner& runner, pl::EngineOptions options) : engine_(runner, std::move(options)) {}
  void start_capture(const std::string& url) override { engine_.start_capture(url); }
  void keep_run(pl::RunTarget target) override { engine_.keep_run(std::move(target)); }
  void stop(bool save) override { engine_.stop(save); }
  std::optional<pl::RecordedSave> stop_and_save_now() override { return engine_.stop_and_save_now(); }
  std::vector<pl::RecordedSave> take_saves() override { return engine_.take_saves(); }
  void set_shown(bool shown) override { engine_.set_shown(shown); }
  // The one forward whose name differs: the panel's poll runs the engine's poll_shared, which
  // fills the caller's object in place.
  void poll(pl::SharedCapturePoll& poll) override { engine_.poll_shared(poll); }
  void set_highlight_option(bool quiet) override { engine_.set_highlight_option(quiet); }
  void set_highlight_flag(bool pick) override { engine_.set_highlight_flag(pick); }
  void set_highlight_selector(std::optional<std::string> selector) override {
    engine_.set_highlight_selector(std::move(selector));
  }
  bool take_pick_ended() override { return engine_.take_pick_ended(); }
  std::optional<pl::PickedElement> take_picked_element() override { return engine_.take_picked_element(); }
  void clear_exchanges() override { engine_.clear_exchanges(); }
  void clear_storage() override { engine_.clear_storage(); }
  void clear_console() override { engine_.clear_console(); }
  void clear_snapshot() override { engine_.clear_snapshot(); }
  void clear_dynamic() override { engine_.clear_dynamic(); }
  void trust_host(const std::string& host_port) override { engine_.trust_host(host_port); }

 private:
  // Held by value, so the capture engine is built and destroyed together with this adapter.
  pl::CaptureEngine engine_;
};

}  // namespace

// RealEngine has internal linkage, so other sources can get one only through this factory, and
// they see it only as a LensEngine.
std::unique_ptr<LensEngine> make_capture_engine(jobs::JobRunner& runner, pl::EngineOptions options) {
  return std::make_unique<RealEngine>(runner, std::move(options));
}

}  // namespace wd::page_lens_gui

namespace wd::modules {

// Builds the registry record in two stages: module_entry binds LensState to the PageLens view with
// its draw and flush callbacks, then the optional steps are attached to the same entry before it
// is returned. The lambdas capture nothing; everything they work on arrives as arguments.
shell::ModuleEntry page_lens_entry() {
  namespace lg = wd::page_lens_gui;
  auto entry = shell::module_entry<lg::LensState>(
      shell::ActiveView::PageLens, [](lg::LensState& state, shell::ModulePanelArgs& args) { lg::show_page_lens(state, args); },
      [](lg::LensState& state) { lg::flush_page_lens(state); });
  // The step is handed a job runner, which PageLens ignores because leaving needs only its own
  // state.
  shell::set_leave_step<lg::LensState>(entry, [](lg::LensState& state, jobs::JobRunner&) { lg::leave_page_lens(state); });
  shell::set_smoke_step<lg::LensState>(entry, [](lg::LensState& state, shell::ModulePanelArgs& args, int frame) {
    return lg::smoke_step(state, args, frame);
  });
  return entry;
}

}  // namespace wd::modules
