// The module state's lifetime and its services made on first use.
#include "frame_reel/posters.hpp"
#include "frame_reel/waveforms.hpp"
#include "panels/frame_reel/panel.hpp"
#include "runner.hpp"

namespace wd::frame_reel_gui {

ReelState::ReelState(jobs::JobRunner& r) : runner(&r) {}
ReelState::~ReelState() = default;

fr::WaveService& wave_service(ReelState& s) {
  if (!s.waves) s.waves = std::make_unique<fr::WaveService>(*s.runner, [] { request_repaint_after(0.0); });
  return *s.waves;
}

fr::PosterQueue& poster_queue(ReelState& s) {
  if (!s.posters) s.posters = std::make_unique<fr::PosterQueue>();
  return *s.posters;
}

}  // namespace wd::frame_reel_gui
