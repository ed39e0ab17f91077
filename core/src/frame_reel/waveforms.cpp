/*
 * Answers waveform requests from memory or a small cache file and leaves decoding to background
 * jobs. A library request checks the results map, then the cache file, and otherwise puts the path
 * on a queue that a pool of workers empties; a worker tries the extraction roads in order, stores
 * the outcome and calls wake so the caller can ask again. Editor requests get a job of their own
 * and fall back on the library peaks meanwhile. The state lives in a shared block that the jobs
 * also own, and no code here holds two of its locks at once.
 */
#include "frame_reel/waveforms.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <openssl/evp.h>

#include "common/jobs.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

// ---- cache files ---------------------------------------------------------------------------

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  if (utf8_valid(raw)) return raw;
  std::string out;
  std::size_t pos = 0;
  while (pos < raw.size()) utf8_append(out, utf8_next(raw, pos));
  return out;
}

std::optional<SourceStamp> source_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Time zero passes only with a nanosecond part: half a second after the epoch is accepted and
  // stored as 0 seconds, while an exact zero or an earlier time gives none.
  if (st.st_mtim.tv_sec <= 0 && !(st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec > 0)) return std::nullopt;
  return SourceStamp{static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
}

fs::path wave_cache_path(const fs::path& folder, const fs::path& path) {
  const std::string text = path_text(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Hashing gives a name of fixed length without slashes, whatever the path: 32 bytes become 64
  // hex digits.
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned i = 0; i < len; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return folder / (name + ".rwv");
}

namespace {

// Writes the low byte first by shifting, so the file is the same on any host: the 16-bit value 2
// becomes the bytes 02 00.
template <class T>
void put_le(std::string& s, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) s += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Does no bounds check; the caller must have tested that at + sizeof(T) lies within s. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the higher ones.
template <class T>
T get_le(std::string_view s, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

std::string wave_cache_bytes(const SourceStamp& stamp, const Peaks& peaks) {
  std::string out = "FRW1";
  put_le<std::uint16_t>(out, 2);
  put_le<std::uint32_t>(out, kPeakRate);
  put_le<std::uint64_t>(out, stamp.mtime_secs);
  put_le<std::uint64_t>(out, stamp.size);
  put_le<std::uint16_t>(out, static_cast<std::uint16_t>(kLibraryPeaks));
  // Missing peaks are written as 0 and surplus ones dropped, so the length is fixed: 28 header
  // bytes + 36 * 4 = 172.
  for (std::size_t i = 0; i < kLibraryPeaks; ++i) {
    std::uint32_t bits = 0;
    const float v = i < peaks.size() ? peaks[i] : 0.0f;
    std::memcpy(&bits, &v, 4);
    put_le<std::uint32_t>(out, bits);
  }
  return out;
}

std::optional<Peaks> parse_wave_cache(std::string_view b, const SourceStamp& stamp) {
  // The 28 bytes cover all header fields, so this test has to come before the reads at offsets 4
  // to 26. The full length is tested later; bytes beyond 172 are ignored.
  if (b.size() < 28 || b.substr(0, 4) != "FRW1") return std::nullopt;
  if (get_le<std::uint16_t>(b, 4) != 2 || get_le<std::uint32_t>(b, 6) != static_cast<std::uint32_t>(kPeakRate))
    return std::nullopt;
  if (get_le<std::uint64_t>(b, 10) != stamp.mtime_secs || get_le<std::uint64_t>(b, 18) != stamp.size) return std::nullopt;
  if (get_le<std::uint16_t>(b, 26) != kLibraryPeaks || b.size() < kWaveCacheBytes) return std::nullopt;
  Peaks p(kLibraryPeaks);
  for (std::size_t i = 0; i < kLibraryPeaks; ++i) {
    const std::uint32_t bits = get_le<std::uint32_t>(b, 28 + 4 * i);
    std::memcpy(&p[i], &bits, 4);
  }
  return p;
}

// ---- the service ---------------------------------------------------------------------------

struct WaveService::Shared {
  // Written by the constructor before a worker can exist and only read afterwards, which is why
  // the fields down to the roads have no mutex.
  std::function<void()> wake;
  std::optional<fs::path> cache_dir;
  unsigned workers = 4;
  std::vector<Extractor> library_roads;
  std::vector<Extractor> editor_roads;

  mutable std::mutex results_mu;
  std::map<std::string, WaveEntry> results;
  mutable std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<fs::path> queue;
  mutable std::mutex pending_mu;
  // Path texts from queueing until a worker has its answer; membership keeps a path from being
  // queued twice.
  std::set<std::string> pending;
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};

  mutable std::mutex editor_mu;
  std::map<std::string, Peaks> editor;
  mutable std::mutex editor_pending_mu;
  std::set<std::string> editor_pending;

  std::optional<Peaks> read_cache(const fs::path& path) const {
    if (!cache_dir) return std::nullopt;
    auto stamp = source_stamp(path);
    if (!stamp) return std::nullopt;
    auto bytes = store::read_file(wave_cache_path(*cache_dir, path));
    if (!bytes) return std::nullopt;
    return parse_wave_cache(*bytes, *stamp);
  }

  void write_cache(const fs::path& path, const Peaks& peaks) const {
    if (!cache_dir || peaks.size() != kLibraryPeaks) return;
    auto stamp = source_stamp(path);
    if (!stamp) return;
    // Errors are ignored: the waveform is simply computed again next time.
    (void)store::write_atomic(wave_cache_path(*cache_dir, path), wave_cache_bytes(*stamp, peaks),
                             {.retry = false, .follow_links = false});
  }

  // An absent peaks value is stored too: it records that the roads failed on this version, so
  // fresh_result stops further tries until size or time changes.
  void store_result(const std::string& key, const fs::path& path, std::optional<Peaks> peaks) {
    auto stamp = source_stamp(path);
    WaveEntry e{std::move(peaks), stamp ? stamp->mtime_secs : 0, stamp ? stamp->size : 0};
    std::lock_guard lock(results_mu);
    results[key] = std::move(e);
  }

  // The return value and *out say different things: true with an empty *out means a known failure,
  // false means nothing is known for the current file. The stat call is made before taking the
  // lock, so slow storage does not hold up other threads.
  bool fresh_result(const std::string& key, const fs::path& path, std::optional<Peaks>* out) const {
    auto stamp = source_stamp(path);
    if (!stamp) return false;
    std::lock_guard lock(results_mu);
    auto it = results.find(key);
    if (it == results.end() || it->second.mtime_secs != stamp->mtime_secs || it->second.size != stamp->size) return false;
    if (out) *out = it->second.peaks;
    return true;
  }

  // Moves a queued path to the front; false when it is not queued.
  bool move_to_front(const fs::path& path) {
    std::lock_guard lock(queue_mu);
    auto it = std::find(queue.begin(), queue.end(), path);
    if (it == queue.end()) return false;
    fs::path p = std::move(*it);
    queue.erase(it);
    queue.push_front(std::move(p));
    return true;
  }

  void run_worker(jobs::JobContext& ctx) {
    for (;;) {
      fs::path path;
      {
        std::unique_lock lock(queue_mu);
        while (queue.empty()) {
          if (ctx.cancelled() || stopping) return;
          // The wait is timed because nothing here notifies queue_cv when a job is cancelled, and
          // stopping is set without queue_mu, so its notify can fall between the test and the
          // wait. Either is then seen within about 200 ms.
          queue_cv.wait_for(lock, std::chrono::milliseconds(200));
        }
        if (ctx.cancelled() || stopping) return;
        path = std::move(queue.front());
        queue.pop_front();
      }
      const std::string key = path_text(path);
      std::optional<Peaks> peaks = read_cache(path);
      bool computed = false;
      if (!peaks) {
        for (const auto& road : library_roads) {
          if (ctx.cancelled()) break;
          peaks = road(path, kLibraryPeaks, &ctx.cancel_flag());
          // A road that returns an empty list still counts as an answer; only an absent value
          // moves on to the next road.
          if (peaks) break;
        }
        computed = true;
      }
      if (ctx.cancelled()) return;  // a cut-short run proves nothing about the file
      if (computed && peaks && peaks->size() == kLibraryPeaks) write_cache(path, *peaks);
      {
        std::lock_guard lock(pending_mu);
        pending.erase(key);
      }
      store_result(key, path, std::move(peaks));
      if (wake) wake();
    }
  }

  void run_editor(jobs::JobContext& ctx, const fs::path& path, const std::string& key) {
    std::optional<Peaks> peaks;
    for (const auto& road : editor_roads) {
      if (ctx.cancelled()) break;
      peaks = road(path, kEditorPeaks, &ctx.cancel_flag());
      if (peaks) break;
    }
    if (peaks && !ctx.cancelled()) {
      // The fallback roads return 36 values here too, so the result is fitted to 280. An empty
      // result becomes a flat line of zeros.
      Peaks fitted = peaks->empty() ? Peaks(kEditorPeaks, 0.0f) : fit_peaks_max(*peaks, kEditorPeaks);
      std::lock_guard lock(editor_mu);
      editor[key] = std::move(fitted);
    }
    {
      std::lock_guard lock(editor_pending_mu);
      editor_pending.erase(key);
    }
    if (wake) wake();
  }
};

namespace {

// Linux takes at most 15 characters plus the terminator and refuses longer names, hence the cut.
void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

WaveService::Extractor ffmpeg_road(std::vector<std::string> extra) {
  return [extra = std::move(extra)](const fs::path& p, std::size_t target, const std::atomic<bool>* cancel) {
    return ffmpeg_wave_peaks(p, extra, target, cancel);
  };
}

// The fallbacks give the library's 36 values whatever the target.
std::optional<Peaks> wav_road(const fs::path& p, std::size_t, const std::atomic<bool>* cancel) {
  return wav_file_peaks(p, kLibraryPeaks, cancel);
}
std::optional<Peaks> decoder_road(const fs::path& p, std::size_t, const std::atomic<bool>* cancel) {
  return decoder_wave_peaks(p, kLibraryPeaks, cancel);
}

std::vector<WaveService::Extractor> default_roads() {
  return {ffmpeg_road({"-map", "0:a:0"}), ffmpeg_road({}), wav_road, decoder_road};
}

}  // namespace

WaveService::WaveService(jobs::JobRunner& runner, std::function<void()> wake)
    : WaveService(runner, std::move(wake), Options{}) {}

WaveService::WaveService(jobs::JobRunner& runner, std::function<void()> wake, Options options)
    : runner_(runner), shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.wake = std::move(wake);
  if (options.cache_dir) {
    s.cache_dir = options.cache_dir;
  } else if (auto data = platform::data_dir()) {
    s.cache_dir = *data / "frame_reel_waves";
  }
  unsigned n = options.workers;
  if (n == 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    // 6 processors give 6 workers, 2 give 4, 16 give 8, and an unknown count gives 4.
    n = hw == 0 ? 4 : std::clamp(hw, 4u, 8u);
  }
  s.workers = n;
  s.library_roads = options.library_roads.empty() ? default_roads() : std::move(options.library_roads);
  s.editor_roads = options.editor_roads.empty() ? default_roads() : std::move(options.editor_roads);
}

WaveService::~WaveService() {
  // Workers hold the shared state; they leave at their next look at the queue.
  shared_->stopping = true;
  // Nothing is joined. A road already running may finish, and its worker then still calls wake, so
  // whatever wake refers to must outlive those jobs.
  shared_->queue_cv.notify_all();
}

std::optional<Peaks> WaveService::library_wave_peaks(const fs::path& path) {
  const std::string key = path_text(path);
  std::optional<Peaks> found;
  if (shared_->fresh_result(key, path, &found)) return found;
  if (auto cached = shared_->read_cache(path)) {
    // Kept in memory so that the next call needs only a stat, not the cache file.
    shared_->store_result(key, path, cached);
    return cached;
  }
  // queue_wave_job does not start workers itself, so without this call the path would just wait.
  ensure_wave_workers();
  queue_wave_job(path, true);
  return std::nullopt;
}

void WaveService::queue_wave_job(const fs::path& path, bool priority) {
  Shared& s = *shared_;
  const std::string key = path_text(path);
  if (s.fresh_result(key, path, nullptr)) return;
  if (priority && s.move_to_front(path)) return;
  bool added = false;
  {
    std::lock_guard lock(s.pending_mu);
    // The key is entered before the path is queued. The other way round, a quick worker could
    // erase it first and the late insert would leave the path pending for good.
    added = s.pending.insert(key).second;
  }
  if (added) {
    {
      std::lock_guard lock(s.queue_mu);
      if (priority) s.queue.push_front(path);
      else s.queue.push_back(path);
    }
    s.queue_cv.notify_one();
    return;
  }
  // Already pending: a priority request still moves a queued job (one being computed stays).
  if (priority) s.move_to_front(path);
}

void WaveService::ensure_wave_workers() {
  if (shared_->started.exchange(true)) return;
  for (unsigned i = 0; i < shared_->workers; ++i) {
    const std::string name = "reel-wave-" + std::to_string(i);
    // The job owns its copy of the shared pointer and never touches the service, so it may outlive
    // it.
    runner_.start(name, [shared = shared_, name](jobs::JobContext& ctx) {
      name_thread(name);
      shared->run_worker(ctx);
    });
  }
}

std::optional<Peaks> WaveService::editor_wave_peaks(const fs::path& path) {
  Shared& s = *shared_;
  const std::string key = path_text(path);
  {
    std::lock_guard lock(s.editor_mu);
    auto it = s.editor.find(key);
    if (it != s.editor.end()) return it->second;
  }
  bool added = false;
  {
    std::lock_guard lock(s.editor_pending_mu);
    added = s.editor_pending.insert(key).second;
  }
  if (added) start_editor_job(path, key);
  auto lib = library_wave_peaks(path);
  if (!lib) return std::nullopt;
  return lib->empty() ? Peaks(kEditorPeaks, 0.0f) : fit_peaks_max(*lib, kEditorPeaks);
}

void WaveService::start_editor_job(const fs::path& path, const std::string& key) {
  if (runner_.closing()) {
    // No thread will run: the path must not stay pending for good.
    std::lock_guard lock(shared_->editor_pending_mu);
    shared_->editor_pending.erase(key);
    return;
  }
  runner_.start("reel-edit-wave", [shared = shared_, path, key](jobs::JobContext& ctx) {
    name_thread("reel-edit-wave");
    shared->run_editor(ctx, path, key);
  });
}

std::vector<fs::path> WaveService::queued() const {
  std::lock_guard lock(shared_->queue_mu);
  return {shared_->queue.begin(), shared_->queue.end()};
}

// Stays true while a worker is computing the path, when queued() no longer lists it.
bool WaveService::pending(const fs::path& path) const {
  std::lock_guard lock(shared_->pending_mu);
  return shared_->pending.count(path_text(path)) > 0;
}

bool WaveService::editor_pending(const fs::path& path) const {
  std::lock_guard lock(shared_->editor_pending_mu);
  return shared_->editor_pending.count(path_text(path)) > 0;
}

}  // namespace wd::frame_reel
