#pragma once
// Waveforms of media files for the FrameReel views, never decoded on the GUI thread.
//
// - Library waveform: 36 peaks per file, from memory, else from a 172-byte cache file in the data
//   folder's "frame_reel_waves" (named by the SHA-256 of the path text, checked against the
//   file's size and whole-second modified time), else computed by a small pool of workers on the
//   shared job runner. Priority requests go to the front of the queue, the newest first.
// - Editor waveform: 280 peaks per file, computed once per path by a job of its own; meanwhile
//   the library waveform stretched to 280 values is answered.
//
// Every call answers at once; a finished job asks the window for a frame. One service per
// module state, used from the GUI thread; the workers share it under short locks. The workers
// are jobs that wait for work until the runner cancels them or the service is destroyed (they
// then end within a fifth of a second), so a runner's wait_idle returns only after either.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame_reel/peaks.hpp"

namespace wd::jobs {
class JobRunner;
}

namespace wd::frame_reel {

inline constexpr std::size_t kLibraryPeaks = 36;
inline constexpr std::size_t kEditorPeaks = 280;
inline constexpr std::size_t kWaveCacheBytes = 172;

// The path as map key: UTF-8 text, invalid bytes replaced by U+FFFD; not made absolute.
std::string path_text(const std::filesystem::path& path);

// The source's identity a waveform is valid for.
struct SourceStamp {
  std::uint64_t mtime_secs = 0;  // whole seconds since 1970
  std::uint64_t size = 0;
};
// None when the metadata cannot be read or the modified time is not after 1970.
std::optional<SourceStamp> source_stamp(const std::filesystem::path& path);

// The cache file of a path: 64 lower-case hex digits of SHA-256 over the path text, ".rwv".
std::filesystem::path wave_cache_path(const std::filesystem::path& folder, const std::filesystem::path& path);
// The 172 bytes: "FRW1", version 2, rate 4000, modified time, size, count 36, the peaks.
std::string wave_cache_bytes(const SourceStamp& stamp, const Peaks& peaks);
// The peaks of a cache file when it is valid for `stamp` (version, rate, count, length, stamp).
std::optional<Peaks> parse_wave_cache(std::string_view bytes, const SourceStamp& stamp);

struct WaveEntry {
  std::optional<Peaks> peaks;  // none: every extractor failed on this version of the file
  std::uint64_t mtime_secs = 0;
  std::uint64_t size = 0;
};

class WaveService {
 public:
  // One extraction road: path, target, cancel flag -> peaks or none.
  using Extractor = std::function<std::optional<Peaks>(const std::filesystem::path&, std::size_t target,
                                                       const std::atomic<bool>* cancel)>;
  struct Options {
    // Where cache files live; none: the data folder's "frame_reel_waves" (no cache files when
    // the data folder is unknown).
    std::optional<std::filesystem::path> cache_dir;
    // Worker count; 0: the processors available, within 4 to 8.
    unsigned workers = 0;
    // The roads, in order of preference; empty: ffmpeg (first audio stream, then any), our WAV
    // reader, the libav decoders.
    std::vector<Extractor> library_roads;
    std::vector<Extractor> editor_roads;
  };

  // `wake` asks the window for a frame (from worker threads).
  WaveService(jobs::JobRunner& runner, std::function<void()> wake);
  WaveService(jobs::JobRunner& runner, std::function<void()> wake, Options options);
  ~WaveService();
  WaveService(const WaveService&) = delete;
  WaveService& operator=(const WaveService&) = delete;

  // 36 values in 0..1, or none while unknown (a job is then queued with priority) or when no
  // extractor could read this version of the file.
  std::optional<Peaks> library_wave_peaks(const std::filesystem::path& path);
  // Queues a job unless a fresh result exists or the path is pending; with priority the job
  // goes to (or moves to) the front.
  void queue_wave_job(const std::filesystem::path& path, bool priority);
  // Starts the workers, once.
  void ensure_wave_workers();
  // 280 values: the editor's own once computed, else the library waveform stretched, else none.
  std::optional<Peaks> editor_wave_peaks(const std::filesystem::path& path);

  // For tests and the bench: the queued paths, front first, and whether the path text is pending.
  std::vector<std::filesystem::path> queued() const;
  bool pending(const std::filesystem::path& path) const;
  bool editor_pending(const std::filesystem::path& path) const;

 private:
  struct Shared;
  void start_editor_job(const std::filesystem::path& path, const std::string& key);

  jobs::JobRunner& runner_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace wd::frame_reel
