/*
 * Works out which audio blocks sound from a given position, hands them to a TransportPlayer, and
 * moves the playhead while the editor plays. Playing has two modes, told apart by play_clock:
 * while it is empty the player's poll moves the playhead, and once it is set the position is
 * clock_origin_ms plus the elapsed steady time. toggle_play picks the first mode, and
 * advance_transport, called per frame, switches from player to clock when the sound ends.
 * mix_block_ids records that a sound has been started, so that clock mode does not start it again
 * on the next frame.
 */
#include "frame_reel/editor_transport.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "frame_reel/playback.hpp"

namespace wd::frame_reel {

namespace {

constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint64_t>::max();
// Compares against kMaxMs - b, which cannot wrap, so a sum past the top sticks at the maximum
// instead of turning into a small time.
std::uint64_t add_ms_saturated(std::uint64_t a, std::uint64_t b) { return a > kMaxMs - b ? kMaxMs : a + b; }

std::uint64_t elapsed_ms(SteadyTime since, SteadyTime now) {
  // A start at or after `now` counts as zero; a negative count would become a huge value in the
  // unsigned cast.
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace

// Cuts off the part of each block that lies before at_ms. With at_ms 5000, a block starting at
// 3000, 4000 long, read from source 1000, gives offset 2000: source 3000, span 2000, delay 0. A
// block starting at 6000 keeps its full length and gets delay 1000. Ids and segments are pushed
// together, so equal indexes belong to the same block.
AudibleSegments audible_segments_at(const EditPersist& state, const std::vector<LaneInfo>& lanes,
                                    std::uint64_t at_ms) {
  AudibleSegments out;
  for (const auto& lane : lanes) {
    if (lane.kind != LaneKind::Audio) continue;
    for (const auto& b : state.blocks) {
      if (b.lane != lane.key || b.len_ms == 0 || add_ms_saturated(b.start_ms, b.len_ms) <= at_ms) continue;
      const std::uint64_t from = std::max(at_ms, b.start_ms);
      const std::uint64_t offset = from - b.start_ms;
      const std::uint64_t left = b.len_ms - offset;
      if (left == 0) continue;
      out.block_ids.push_back(b.id);
      out.segments.push_back(AudioSegment{b.path, add_ms_saturated(b.source_ms, offset), left, from - at_ms});
    }
  }
  return out;
}

void SlotPlayer::play_range(const std::string& path, std::uint64_t src_from, std::uint64_t src_to,
                            std::uint64_t from_ms, std::uint64_t to_ms, std::uint64_t end_ms) {
  frame_reel::play_range(runner_, path, src_from, src_to, from_ms, to_ms, end_ms);
}

void SlotPlayer::play_mix(std::vector<MixPart> parts, std::uint64_t from_ms, std::uint64_t to_ms,
                          std::uint64_t end_ms) {
  frame_reel::play_mix(runner_, std::move(parts), from_ms, to_ms, end_ms);
}

void SlotPlayer::stop() { stop_playback(); }

PlayerState SlotPlayer::poll(std::uint64_t& playhead_ms) {
  switch (poll_playback_state(playhead_ms)) {
    case PlaybackPoll::Waiting: return PlayerState::Waiting;
    case PlaybackPoll::Playing: return PlayerState::Following;
    case PlaybackPoll::Failed: return PlayerState::Failed;
    case PlaybackPoll::Idle: break;
  }
  return PlayerState::Idle;
}

void play_edit_mix(TransportPlayer& player, const std::vector<AudioSegment>& segments, std::uint64_t from_ms,
                   std::uint64_t to_ms) {
  // Nothing to play still has to silence whatever the player was playing before.
  if (segments.empty() || from_ms >= to_ms) {
    player.stop();
    return;
  }
  // When the sound ends by itself the playhead stays where it ended (never beyond to_ms), so the
  // editor's own clock carries on from there instead of starting the same sound again.
  std::uint64_t sound_end = from_ms;
  // Segments may overlap or leave gaps, so the latest end counts, not the sum. From 5000, delay 0
  // with span 2000 and delay 1000 with span 3000 give 9000, cut to to_ms when that is 8000.
  for (const auto& seg : segments) sound_end = std::max(sound_end, add_ms_saturated(from_ms, add_ms_saturated(seg.delay_ms, seg.span_ms)));
  sound_end = std::min(sound_end, to_ms);
  // play_range has no delay parameter, so even a single segment goes through the mix when it
  // starts late.
  if (segments.size() == 1 && segments.front().delay_ms == 0) {
    const AudioSegment& seg = segments.front();
    player.play_range(seg.path, seg.source_ms, add_ms_saturated(seg.source_ms, seg.span_ms), from_ms, to_ms, sound_end);
    return;
  }
  std::vector<MixPart> parts;
  parts.reserve(segments.size());
  for (const auto& seg : segments) parts.push_back(MixPart{seg.path, seg.source_ms, seg.span_ms, seg.delay_ms});
  player.play_mix(std::move(parts), from_ms, to_ms, sound_end);
}

// Leaves the playhead where it is. Clock and ids are cleared together so that the next start does
// not inherit the mode or sound of this one.
void pause_transport(EditorState& state, TransportPlayer& player) {
  state.playing = false;
  state.play_clock.reset();
  state.mix_block_ids.clear();
  player.stop();
}

TransportStep advance_transport(EditorState& state, TransportPlayer& player, const std::vector<LaneInfo>& lanes,
                                std::uint64_t total_ms, SteadyTime now) {
  TransportStep step;
  if (!state.playing) return step;
  if (!state.play_clock) {
    // A player that could not start keeps the user's place: only a sound that plays moves it.
    std::uint64_t polled = state.playhead_ms;
    const PlayerState polled_state = player.poll(polled);
    if (polled_state != PlayerState::Failed) state.playhead_ms = polled;
    switch (polled_state) {
      case PlayerState::Failed:
        pause_transport(state, player);
        step.failed = true;
        return step;
      case PlayerState::Waiting: return step;
      case PlayerState::Following:
        // Short of the end the sound keeps the lead. At or past it, the player is stopped, the
        // playhead is pinned to total_ms and control drops to the clock setup below; the next call
        // then finds the position at the end and pauses.
        if (state.playhead_ms < total_ms) {
          step.clock_running = true;
          return step;
        }
        player.stop();
        state.playhead_ms = total_ms;
        break;
      case PlayerState::Idle: break;
    }
    // The clock takes over from where the sound left the playhead. Empty ids make the next call
    // look for sound again from there.
    state.clock_origin_ms = state.playhead_ms;
    state.play_clock = now;
    state.mix_block_ids.clear();
    step.clock_running = true;
    return step;
  }
  // Measured from the fixed origin on each call rather than added up per frame, so millisecond
  // rounding does not accumulate.
  const std::uint64_t position = add_ms_saturated(state.clock_origin_ms, elapsed_ms(*state.play_clock, now));
  state.playhead_ms = std::min(position, total_ms);
  if (position >= total_ms) {
    pause_transport(state, player);
    return step;
  }
  // No sound has been started in clock mode yet. Blocks that begin later are included with their
  // delay, so one start covers the rest of the timeline.
  if (state.mix_block_ids.empty()) {
    AudibleSegments audible = audible_segments_at(state, lanes, state.playhead_ms);
    if (audible.segments.empty()) {
      player.stop();
    } else {
      state.mix_block_ids = std::move(audible.block_ids);
      play_edit_mix(player, audible.segments, state.playhead_ms, std::max(state.playhead_ms + 1, total_ms));
    }
  } else {
    // The clock keeps the playhead; the player only tells whether its sound could start.
    std::uint64_t ignored = state.playhead_ms;
    if (player.poll(ignored) == PlayerState::Failed) {
      pause_transport(state, player);
      step.failed = true;
      return step;
    }
  }
  step.clock_running = true;
  return step;
}

void toggle_play(EditorState& state, TransportPlayer& player, const std::vector<LaneInfo>& lanes,
                 std::uint64_t total_ms, SteadyTime now) {
  if (state.playing) {
    pause_transport(state, player);
    return;
  }
  // Done before play_origin_ms is stored, so Back to start after a replay from the end returns to
  // 0.
  if (state.playhead_ms >= total_ms) state.playhead_ms = 0;
  state.play_origin_ms = state.playhead_ms;
  AudibleSegments audible = audible_segments_at(state, lanes, state.playhead_ms);
  state.playing = true;
  if (!audible.segments.empty()) {
    play_edit_mix(player, audible.segments, state.playhead_ms, total_ms);
    // An empty clock lets the player lead; without audible segments the clock below leads from the
    // first frame.
    state.play_clock.reset();
    state.mix_block_ids = std::move(audible.block_ids);
    return;
  }
  state.clock_origin_ms = state.playhead_ms;
  state.play_clock = now;
  state.mix_block_ids.clear();
}

void return_to_origin(EditorState& state, TransportPlayer& player, std::uint64_t total_ms) {
  pause_transport(state, player);
  std::uint64_t ignored = 0;
  (void)player.poll(ignored);  // a result left by the stopped sound is dropped
  // The timeline may have become shorter since Play was pressed, hence the limit.
  state.playhead_ms = std::min(state.play_origin_ms, total_ms);
  state.return_requested = false;
}

}  // namespace wd::frame_reel
