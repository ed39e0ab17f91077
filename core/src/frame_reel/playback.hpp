#pragma once
// FrameReel's audio playback: a file (any format libav decodes) played from a start offset for a
// length on the default output device through SDL2's audio subsystem, fed a few seconds ahead;
// and the process-wide playback slot the transport uses (play a range, follow it, stop it).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "frame_reel/media_commands.hpp"

namespace wd::frame_reel {

// How often a view that plays (the slicer, the composition strip, the video editor and the level
// meter) draws: 30 frames a second at most, a sound's pace, and a video's own rate when it is
// slower (the editor's live picture is decoded at 12 a second, its playhead moves at the clip's).
inline constexpr double kPlaybackFrameSeconds = 1.0 / 30.0;
// The pace for a clip of this frame rate: its own when slower, never faster than the above.
inline double playback_frame_seconds(std::optional<double> clip_fps) {
  return clip_fps && *clip_fps > 0 && 1.0 / *clip_fps > kPlaybackFrameSeconds ? 1.0 / *clip_fps : kPlaybackFrameSeconds;
}

// Written once when sound starts; the panel derives the playhead from it. `silenced` is the moment
// a stop made the output fall silent (before the device is closed).
struct StartedAtSlot {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> at;
  std::optional<std::chrono::steady_clock::time_point> silenced;
};

// Plays dur_ms (at least 1 ms) from start_ms; true when it played to the end, false when stopped
// or when it could not start (file unreadable, not audio, no output device). The stop flag is
// honoured within 40 ms; `cancel` (the job's flag) stops the same way.
bool play_audio_file(const std::filesystem::path& path, std::uint64_t start_ms, std::uint64_t dur_ms,
                     const std::atomic<bool>& stop, StartedAtSlot& started_at,
                     const std::atomic<bool>* cancel = nullptr);

// An ffmpeg extraction of a range as stereo 44.1 kHz 16-bit WAV, killed by the stop flag; true
// when the file holds samples.
bool extract_audio_range(const std::filesystem::path& source, const std::filesystem::path& out, std::uint64_t start_ms,
                         std::uint64_t len_ms, ChildSlot& child, const std::atomic<bool>& stop);

// ---- The playback slot -----------------------------------------------------------------------

// Starts playing [from_ms, to_ms) of the file (stopping what plays); the playhead then runs from
// clock_from_ms and, at clock_to_ms, returns to return_ms. Nothing starts for an empty range.
void play_range(jobs::JobRunner& runner, const std::string& path, std::uint64_t from_ms, std::uint64_t to_ms,
                std::uint64_t clock_from_ms, std::uint64_t clock_to_ms, std::uint64_t return_ms);
// Mixes the parts into a private temporary WAV and plays it from 0 for the latest part end
// (stopping what plays); the playhead runs from 0 and returns to return_ms at the end.
void play_mix(jobs::JobRunner& runner, std::vector<MixPart> parts, std::uint64_t return_ms);
// The same with the playhead clock of the caller: it runs from clock_from_ms, stops the sound at
// clock_to_ms, and the sound's own end puts the playhead at return_ms.
void play_mix(jobs::JobRunner& runner, std::vector<MixPart> parts, std::uint64_t clock_from_ms,
              std::uint64_t clock_to_ms, std::uint64_t return_ms);
// Moves the playhead along a running playback; applies the return position once one ended.
// True while a playback runs.
bool poll_playback(std::uint64_t& playhead_ms);
// The same, telling a playback whose sound has not begun yet from one that plays, and reporting
// once a playback that ended without ever sounding (no device, unreadable file) while not stopped.
enum class PlaybackPoll : std::uint8_t { Idle, Waiting, Playing, Failed };
PlaybackPoll poll_playback_state(std::uint64_t& playhead_ms);
// The file of a library the playback needs that could not be loaded (e.g. "libSDL2-2.0.so.0"),
// to name when a playback failed; none when all that were tried loaded.
std::optional<std::string> playback_missing_library();
// Stops the current playback: its flag is raised and its ffmpeg ended and reaped.
void stop_playback();
bool playback_active();
// Stops the playback only while it still plays: one that has ended stays for its poll to report.
void stop_active_playback();

}  // namespace wd::frame_reel
