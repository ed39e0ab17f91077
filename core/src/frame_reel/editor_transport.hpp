#pragma once
// The composition editor's transport: Play and Pause, the playhead following the sound of the
// audio lanes (or the editor's own clock where nothing sounds), and Back to start. The sound goes
// through a player: the module's playback slot in the program, a recorder in tests.
#include <cstdint>
#include <string>
#include <vector>

#include "frame_reel/editor_model.hpp"
#include "frame_reel/media_commands.hpp"

namespace wd::jobs {
class JobRunner;
}

namespace wd::frame_reel {

// One piece of sound: `span_ms` of `path` from `source_ms`, starting `delay_ms` after the start.
struct AudioSegment {
  std::string path;
  std::uint64_t source_ms = 0;
  std::uint64_t span_ms = 0;
  std::uint64_t delay_ms = 0;
  bool operator==(const AudioSegment&) const = default;
};

struct AudibleSegments {
  std::vector<std::uint64_t> block_ids;
  std::vector<AudioSegment> segments;
};
// The audio lanes' blocks that still sound at or after `at_ms`, lane by lane.
AudibleSegments audible_segments_at(const EditPersist& state, const std::vector<LaneInfo>& lanes,
                                    std::uint64_t at_ms);

enum class PlayerState : std::uint8_t { Idle, Waiting, Following, Failed };

class TransportPlayer {
 public:
  virtual ~TransportPlayer() = default;
  // Source [src_from, src_to) of one file. The playhead follows the sound from from_ms; the sound
  // is cut at to_ms; when it ends by itself the playhead is left at end_ms.
  virtual void play_range(const std::string& path, std::uint64_t src_from, std::uint64_t src_to,
                          std::uint64_t from_ms, std::uint64_t to_ms, std::uint64_t end_ms) = 0;
  virtual void play_mix(std::vector<MixPart> parts, std::uint64_t from_ms, std::uint64_t to_ms,
                        std::uint64_t end_ms) = 0;
  virtual void stop() = 0;
  // Following: the playhead moved along the sound. Idle: nothing plays (an ended sound left the
  // playhead at its end). Failed, once: the sound never began.
  virtual PlayerState poll(std::uint64_t& playhead_ms) = 0;
};

// The module's playback slot (one playback for the whole module, jobs of the shared runner).
class SlotPlayer final : public TransportPlayer {
 public:
  explicit SlotPlayer(jobs::JobRunner& runner) : runner_(runner) {}
  void play_range(const std::string& path, std::uint64_t src_from, std::uint64_t src_to, std::uint64_t from_ms,
                  std::uint64_t to_ms, std::uint64_t end_ms) override;
  void play_mix(std::vector<MixPart> parts, std::uint64_t from_ms, std::uint64_t to_ms,
                std::uint64_t end_ms) override;
  void stop() override;
  PlayerState poll(std::uint64_t& playhead_ms) override;

 private:
  jobs::JobRunner& runner_;
};

// Starts the segments from `from_ms` (a single undelayed one as a range, else a mix); nothing
// plays without segments or an empty stretch.
void play_edit_mix(TransportPlayer& player, const std::vector<AudioSegment>& segments, std::uint64_t from_ms,
                   std::uint64_t to_ms);

struct TransportStep {
  bool clock_running = false;  // the playhead is moved by a clock in this frame
  bool failed = false;         // the sound could not start: playback paused
};
// Once per frame, after the timeline length is known.
TransportStep advance_transport(EditorState& state, TransportPlayer& player, const std::vector<LaneInfo>& lanes,
                                std::uint64_t total_ms, SteadyTime now);
// Play (from the start when the playhead is at the end) or Pause.
void toggle_play(EditorState& state, TransportPlayer& player, const std::vector<LaneInfo>& lanes,
                 std::uint64_t total_ms, SteadyTime now);
// Stops the clock and the sound.
void pause_transport(EditorState& state, TransportPlayer& player);
// Back to start: paused at the position where Play was last pressed (within the timeline).
void return_to_origin(EditorState& state, TransportPlayer& player, std::uint64_t total_ms);

}  // namespace wd::frame_reel
