/*
 * Checks how waveform outlines are computed in the background, kept in memory and stored in cache
 * files. A request that cannot be answered at once returns nothing and queues a job, so the tests
 * ask again through eventually until the workers are done. A fake extraction road replaces the
 * decoder in most of them and counts its calls, which tells an outline that was computed from one
 * that was read back. Results are tied to the file's modification second and size, and a change in
 * either makes them stale. The last test runs the default roads with real ffmpeg.
 */
#include "frame_reel/waveforms.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/jobs.hpp"
#include "platform/platform.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::have;
using testing::put16;
using testing::put32;
using testing::TempDir;

// A rising line makes each value different, so a shifted or reordered outline does not compare
// equal. With a step of 1/35 the 36 values run from 0 to 1.
Peaks ramp(float step) {
  Peaks p(kLibraryPeaks);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = step * static_cast<float>(i);
  return p;
}

// A stand-in extraction road: records the paths it was asked for, answers from a table.
struct FakeRoad {
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<Peaks> answer = ramp(1.0f / 35);
  std::chrono::milliseconds delay{0};

  // The returned function holds a pointer to this object, so the FakeRoad must outlive the service
  // that calls it.
  WaveService::Extractor road() {
    return [this](const fs::path& p, std::size_t target, const std::atomic<bool>*) -> std::optional<Peaks> {
      // Sleeps before taking the lock, so a slow road does not block count() or another worker.
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mu);
      // Logged before the answer is known, so failed extractions count too. It also means that
      // count() can rise a moment before the service has stored the result, which is why tests
      // wait for pending() as well.
      calls.push_back(p.filename().string());
      if (!answer) return std::nullopt;
      return target == kLibraryPeaks ? *answer : fit_peaks_max(*answer, target);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

struct Fixture {
  TempDir dir;
  fs::path cache = dir.root() / "cache";
  FakeRoad fake;
  jobs::JobRunner runner;

  // The bytes are not decoded by the fake road. They matter through their number, since the size
  // is part of the stamp.
  fs::path media(const std::string& name, const std::string& bytes = "0123456789") {
    fs::path p = dir.root() / name;
    testing::write_file(p, bytes);
    return p;
  }
  // Tests declare the service after the Fixture, so it is destroyed first, while the runner, the
  // fake road and the folder still exist. Calling this again on the same Fixture gives a service
  // with empty memory but the same cache folder.
  std::unique_ptr<WaveService> service(unsigned workers = 2) {
    WaveService::Options o;
    o.cache_dir = cache;
    o.workers = workers;
    o.library_roads = {fake.road()};
    o.editor_roads = {fake.road()};
    return std::make_unique<WaveService>(runner, [] {}, std::move(o));
  }
};

TEST(WaveCacheFile, LayoutAndValidation) {
  const SourceStamp stamp{1700000000, 12345};
  const Peaks peaks = ramp(0.25f);
  const std::string bytes = wave_cache_bytes(stamp, peaks);
  ASSERT_EQ(bytes.size(), kWaveCacheBytes);
  EXPECT_EQ(bytes.substr(0, 4), "FRW1");
  // The length is given because the text holds a zero byte, where a plain literal would end.
  // Numbers are stored low byte first: A0 0F 00 00 is 0x0FA0, or 4000.
  EXPECT_EQ(bytes.substr(4, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(bytes.substr(6, 4), std::string("\xA0\x0F\x00\x00", 4));  // 4000
  EXPECT_EQ(bytes.substr(26, 2), std::string("\x24\x00", 2));          // 36
  EXPECT_EQ(parse_wave_cache(bytes, stamp), peaks);
  // Extra bytes at the end are tolerated, while a file one byte short is refused below.
  EXPECT_EQ(parse_wave_cache(bytes + "trailing", stamp), peaks);

  auto patched = [&](std::size_t at, char c) {
    std::string b = bytes;
    b[at] = c;
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    SourceStamp stamp;
  };
  // Each row spoils one thing, so a row that is accepted points at the check that is gone. The
  // size is tried one up and one down because the stamp must be equal, not merely newer or larger.
  const Case refused[] = {
      {"171 bytes", bytes.substr(0, 171), stamp},
      {"27 bytes", bytes.substr(0, 27), stamp},
      {"size off by one", bytes, {stamp.mtime_secs, stamp.size + 1}},
      {"size one less", bytes, {stamp.mtime_secs, stamp.size - 1}},
      {"other second", bytes, {stamp.mtime_secs + 1, stamp.size}},
      {"magic", patched(3, '2'), stamp},
      {"version", patched(4, 1), stamp},
      {"rate", patched(6, 0x41), stamp},
      {"count", patched(26, 35), stamp},
  };
  for (const Case& c : refused) EXPECT_FALSE(parse_wave_cache(c.bytes, c.stamp)) << c.name;
}

TEST(WaveCacheFile, NamesByDigestOfThePathText) {
  EXPECT_EQ(wave_cache_path("/c", "abc"), fs::path("/c/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.rwv"));
  // A byte that is not text is keyed, and named, as U+FFFD.
  EXPECT_EQ(path_text("/m/x\xFFy.wav"), "/m/x\xEF\xBF\xBDy.wav");
  EXPECT_EQ(wave_cache_path("/c", "/m/x\xFFy.wav"), wave_cache_path("/c", "/m/x\xEF\xBF\xBDy.wav"));
  // Paths are compared as text and not tidied up, so two spellings of one file get two cache
  // files.
  EXPECT_NE(wave_cache_path("/c", "/m/a.wav"), wave_cache_path("/c", "/m/./a.wav"));
}

TEST(WaveService, QueueOrderAndDuplicates) {
  Fixture f;
  // A single worker takes jobs one at a time, so the order of calls is the order of the queue. Two
  // workers could swap neighbours.
  auto svc = f.service(1);
  const auto a = f.media("A.wav"), b = f.media("B.wav"), c = f.media("C.wav"), d = f.media("D.wav"),
             e = f.media("E.wav");
  svc->queue_wave_job(a, false);
  svc->queue_wave_job(b, false);
  svc->queue_wave_job(c, false);
  svc->queue_wave_job(b, false);  // already queued: one job
  svc->queue_wave_job(d, true);
  svc->queue_wave_job(e, true);
  // Priority jobs go to the front, so the one asked for last is first: D, then E before it. Plain
  // jobs keep their order behind them.
  EXPECT_EQ(svc->queued(), (std::vector<fs::path>{e, d, a, b, c}));
  svc->queue_wave_job(c, true);  // a later priority request moves the queued job to the front
  EXPECT_EQ(svc->queued(), (std::vector<fs::path>{c, e, d, a, b}));
  // From C E D A B, moving A gives A C E D B, and moving C gives C A E D B, the order expected
  // from the road below.
  svc->queue_wave_job(a, true);
  svc->queue_wave_job(c, true);

  svc->ensure_wave_workers();
  // The second call must not run the jobs twice or add a worker beyond the one allowed.
  svc->ensure_wave_workers();
  // B is last in the queue, so once it is no longer pending the results before it are stored too.
  ASSERT_TRUE(eventually([&] { return f.fake.count() == 5 && !svc->pending(b); }));
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"C.wav", "A.wav", "E.wav", "D.wav", "B.wav"}));
  // Computed results are fresh: asking again queues nothing.
  svc->queue_wave_job(a, true);
  EXPECT_TRUE(svc->queued().empty());
  EXPECT_EQ(svc->library_wave_peaks(a), ramp(1.0f / 35));
}

TEST(WaveService, BackgroundJobsRunInOrder) {
  Fixture f;
  auto svc = f.service(1);
  std::vector<fs::path> files;
  for (const char* n : {"A.wav", "B.wav", "C.wav"}) files.push_back(f.media(n));
  const auto d = f.media("D.wav"), e = f.media("E.wav");
  for (const auto& p : files) svc->queue_wave_job(p, false);
  svc->queue_wave_job(d, true);
  svc->queue_wave_job(e, true);
  svc->ensure_wave_workers();
  ASSERT_TRUE(eventually([&] { return f.fake.count() == 5; }));
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"E.wav", "D.wav", "A.wav", "B.wav", "C.wav"}));
}

TEST(WaveService, CacheFilesSurviveARestartAndAreRewrittenWhenWrong) {
  Fixture f;
  const auto a = f.media("a.wav");
  {
    auto svc = f.service();
    // The first request finds neither memory nor cache, returns nothing and starts the work by
    // itself, with no separate call for workers.
    EXPECT_FALSE(svc->library_wave_peaks(a));
    ASSERT_TRUE(eventually([&] { return svc->library_wave_peaks(a).has_value(); }));
  }
  const fs::path file = wave_cache_path(f.cache, a);
  ASSERT_EQ(fs::file_size(file), kWaveCacheBytes);
  EXPECT_EQ(f.fake.count(), 1u);

  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::string good = testing::read_file(file);
  const Damage damages[] = {
      {"intact: read, not computed", [] {}},
      {"171 bytes", [&] { testing::write_file(file, good.substr(0, 171)); }},
      {"stored size off by one",
       [&] {
         std::string b = good;
         // Byte 18 is the low byte of the stored source size. The media file has 10 bytes, so the
         // cache now claims 11 and no longer fits it.
         b[18] = static_cast<char>(b[18] + 1);
         testing::write_file(file, b);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    d.apply();
    const std::size_t before = f.fake.count();
    auto svc = f.service();  // a new run: nothing in memory
    auto first = svc->library_wave_peaks(a);
    // The undamaged case is recognised by its address. There the first call must already answer
    // from disk, with no job queued.
    if (&d == &damages[0]) {
      EXPECT_EQ(first, ramp(1.0f / 35));
      EXPECT_FALSE(svc->pending(a));
      continue;
    }
    EXPECT_FALSE(first);
    ASSERT_TRUE(eventually([&] { return svc->library_wave_peaks(a).has_value(); }));
    EXPECT_EQ(f.fake.count(), before + 1);
    // The source has not changed, so the rewritten file has the same stamp and peaks and is equal
    // to the first one to the byte.
    EXPECT_EQ(testing::read_file(file), good);
  }
}

TEST(WaveService, FailureIsRememberedUntilTheFileChanges) {
  Fixture f;
  f.fake.answer.reset();
  auto svc = f.service();
  const auto a = f.media("broken.wav", "xx");
  EXPECT_FALSE(svc->library_wave_peaks(a));
  ASSERT_TRUE(eventually([&] { return f.fake.count() == 1 && !svc->pending(a); }));
  // Asking again must not retry a file that failed, or a broken file would be decoded anew at each
  // request.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(svc->library_wave_peaks(a));
  EXPECT_FALSE(svc->pending(a));
  EXPECT_EQ(f.fake.count(), 1u);
  EXPECT_FALSE(fs::exists(wave_cache_path(f.cache, a)));

  // Touched within the same second with the same size: still the same version.
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Moves the time by half a second but keeps the second: 700,000,000 ns becomes 200,000,000. The
  // stamp has whole seconds, so it stays the same.
  timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 500'000'000) % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  EXPECT_FALSE(svc->library_wave_peaks(a));
  EXPECT_FALSE(svc->pending(a));

  // Modified: computed again.
  f.fake.answer = ramp(0.01f);
  // Three bytes instead of two change the stamp even if the write falls in the same second as the
  // first one.
  testing::write_file(a, "xxx");
  EXPECT_FALSE(svc->library_wave_peaks(a));
  ASSERT_TRUE(eventually([&] { return svc->library_wave_peaks(a) == ramp(0.01f); }));

  // A missing file is never fresh: every request when it is not pending queues a new job.
  const fs::path gone = f.dir.root() / "gone.wav";
  EXPECT_FALSE(svc->library_wave_peaks(gone));
  ASSERT_TRUE(eventually([&] { return !svc->pending(gone); }));
  EXPECT_FALSE(svc->library_wave_peaks(gone));
  // The road has run twice for the first file and once for this one. The new request is either
  // still pending or has already made the fourth call.
  EXPECT_TRUE(svc->pending(gone) || f.fake.count() >= 4);
}

TEST(WaveService, EditorWaveStretchesTheLibraryWaveUntilItsOwnIsReady) {
  Fixture f;
  auto svc = f.service();
  const auto a = f.media("a.wav");
  ASSERT_TRUE(eventually([&] { return svc->library_wave_peaks(a).has_value(); }));
  // The delay keeps the editor job running while the first answer is checked, and the new outline
  // makes the two sources distinguishable.
  f.fake.delay = std::chrono::milliseconds(300);
  f.fake.answer = Peaks(kLibraryPeaks, 0.5f);
  f.fake.answer->front() = 1.0f;
  auto first = svc->editor_wave_peaks(a);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), kEditorPeaks);
  EXPECT_EQ(*first, fit_peaks_max(ramp(1.0f / 35), kEditorPeaks));
  EXPECT_TRUE(svc->editor_pending(a));
  svc->editor_wave_peaks(a);  // a second call starts no second job
  ASSERT_TRUE(eventually([&] { return !svc->editor_pending(a); }));
  // One call for the library outline and one for the editor outline.
  EXPECT_EQ(f.fake.count(), 2u);
  auto own = svc->editor_wave_peaks(a);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, fit_peaks_max(*f.fake.answer, kEditorPeaks));

  // Nothing known yet: no answer while the library and editor jobs run.
  const auto b = f.media("b.wav");
  EXPECT_FALSE(svc->editor_wave_peaks(b));
}

// The default roads on a real file: ffmpeg's outline lands in memory and in the cache.
TEST(WaveService, RealFileThroughDefaultRoads) {
  if (!platform::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const fs::path wav = dir.root() / "tone.wav";
  platform::ProcessSpec spec;
  spec.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=3",
               "-af", "volume='if(lt(t,1.5),0.2,1)':eval=frame", "file:" + wav.string()};
  auto made = platform::run_process(spec);
  ASSERT_TRUE(made && made->exit_code == 0);
  jobs::JobRunner runner;
  WaveService::Options o;
  o.cache_dir = dir.root() / "waves";
  WaveService svc(runner, [] {}, o);
  ASSERT_TRUE(eventually([&] { return svc.library_wave_peaks(wav).has_value(); }));
  Peaks p = *svc.library_wave_peaks(wav);
  // Three seconds over 36 peaks is 1/12 s each, so peak 5 lies near 0.45 s in the quiet half and
  // peak 30 near 2.5 s in the loud one. The loudest part comes out as 1, so the outline is
  // relative to the file's own peak.
  EXPECT_NEAR(p[5], 0.2f, 0.03f);
  EXPECT_NEAR(p[30], 1.0f, 0.03f);
  EXPECT_EQ(fs::file_size(wave_cache_path(*o.cache_dir, wav)), kWaveCacheBytes);
  // The stretched library outline already has kEditorPeaks values, so size alone does not show
  // that the editor's own is ready; pending must be over too.
  ASSERT_TRUE(eventually([&] {
    auto e = svc.editor_wave_peaks(wav);
    return !svc.editor_pending(wav) && e && e->size() == kEditorPeaks;
  }));
  Peaks e = *svc.editor_wave_peaks(wav);
  EXPECT_NEAR(e[40], 0.2f, 0.03f);
  EXPECT_NEAR(e[250], 1.0f, 0.03f);
}

}  // namespace
}  // namespace wd::frame_reel
