#pragma once
// Pictures of the composition editor's preview: while playing, a live decoder (ffmpeg reading the
// block's file in real time into 640x360 RGBA frames, every frame of the file with its own
// timestamp, so a variable frame rate shows as it was recorded); while
// paused, one still of the file at the playhead (a PNG of at most 960x540, keyed to 200 ms steps,
// one grab at a time). Both run as jobs of the shared runner and end with it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/jobs.hpp"

namespace wd::frame_reel {

inline constexpr int kLiveWidth = 640, kLiveHeight = 360;
inline constexpr std::size_t kLiveFrameBytes = static_cast<std::size_t>(kLiveWidth) * kLiveHeight * 4;

// ffmpeg's arguments after the program and "-nostdin".
std::vector<std::string> live_decoder_args(const std::string& path, std::uint64_t start_ms);
std::vector<std::string> still_grab_args(const std::string& path, std::uint64_t at_ms);
// A position rounded down to its 200 ms step.
inline std::uint64_t still_key(std::uint64_t ms) { return ms / 200 * 200; }
// Fewer than twelve of the 3600 sampled pixels (every 64th) have red + green + blue above 36.
bool frame_is_black(std::string_view rgba);
// The time of a frame from one of showinfo's lines ("… n: 3 pts: 3003 pts_time:0.1001 …"), in ms.
std::optional<std::uint64_t> showinfo_frame_ms(std::string_view line);

// A decoded frame and the source position it shows (start + its own timestamp).
struct LiveFrame {
  std::string rgba;
  std::uint64_t at_ms = 0;
};
// Frames decoded ahead of their time that the decoder keeps (about 11 MB); past it the oldest go.
inline constexpr std::size_t kLiveQueuedFrames = 12;

class LiveDecoder {
 public:
  // Starts decoding `path` from `start_ms` (its block is `block_id`).
  LiveDecoder(jobs::JobRunner& runner, std::string path, std::uint64_t block_id, std::uint64_t start_ms);
  ~LiveDecoder();  // stops it
  LiveDecoder(const LiveDecoder&) = delete;
  LiveDecoder& operator=(const LiveDecoder&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t block_id() const { return block_id_; }
  // The newest frame not taken yet (640x360 RGBA).
  std::optional<std::string> take_frame();
  // The newest frame due at the source position `at_ms` (older ones are dropped); frames due later
  // stay for their time.
  std::optional<LiveFrame> take_frame_due(std::uint64_t at_ms);
  // When the next frame kept is due, as a source position; none when none is decoded yet.
  std::optional<std::uint64_t> next_due_ms();
  // Ends ffmpeg; a frame still in the slot stays there.
  void stop();
  bool running() const { return job_.running(); }

 private:
  struct Shared {
    std::mutex mu;
    std::deque<LiveFrame> frames;  // in time order
    std::atomic<bool> stop{false};
  };
  std::string path_;
  std::uint64_t block_id_;
  std::shared_ptr<Shared> shared_;
  jobs::Job<bool> job_;
};

// The one still grab in flight: a PNG of a file at a time key, or none when ffmpeg gave less than
// 32 bytes.
class StillGrab {
 public:
  StillGrab(jobs::JobRunner& runner, std::string path, std::uint64_t key_ms);
  const std::string& path() const { return path_; }
  std::uint64_t key_ms() const { return key_ms_; }
  bool finished() const { return job_.finished(); }
  // Once the grab ended: the PNG bytes, or an empty optional inside for a failed grab.
  std::optional<std::optional<std::string>> take();

 private:
  std::string path_;
  std::uint64_t key_ms_;
  jobs::Job<std::optional<std::string>> job_;
};

}  // namespace wd::frame_reel
