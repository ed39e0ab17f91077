/*
 * Tests how a media file's length and frame rate are found, from the text parsers and header
 * readers up to DurationService, which joins them. The service is asked by path: the header may
 * answer at once, otherwise a job runs the slower probes in order until one gives a length, and
 * the caller asks again later. An answer, or the lack of one, is then kept, and read_problem() can
 * say why a length is missing. Because jobs run apart from the test, the tests poll with
 * eventually() before they check a result. Real media is made on the spot with ffmpeg, and a test
 * skips its part when a tool it needs is not installed.
 */
#include "frame_reel/durations.hpp"
#include "frame_reel/playback.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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


// Builds a RIFF file in memory around any fmt chunk, so that a test can pass a broken one. The
// RIFF size counts everything after itself: with a 16-byte fmt and 176400 data bytes it is 12 + 16
// + 8 + 176400 = 176436.
std::string wav(std::string fmt_body, std::uint32_t data_bytes) {
  std::string body = "WAVEfmt ";
  put32(body, static_cast<std::uint32_t>(fmt_body.size()));
  body += fmt_body;
  // RIFF chunks start on even offsets, so an odd body gets a padding byte that the chunk size
  // written above does not count.
  if (fmt_body.size() % 2) body += '\0';
  body += "data";
  put32(body, data_bytes);
  body += std::string(data_bytes, '\0');
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The fields hang together: 2 channels of 16 bits make a 4-byte frame, and 44100 frames a second
// make 176400 bytes a second. So 176400 data bytes last exactly 1000 ms.
std::string fmt_stereo16_44100() {
  std::string f;
  put16(f, 1);
  put16(f, 2);
  put32(f, 44100);
  put32(f, 176400);
  put16(f, 4);
  put16(f, 16);
  return f;
}

// A program that could not be run and one that ended with a non-zero code both give nullopt, while
// a successful run that printed nothing gives an empty string. Callers that parse the text must
// tell these two apart.
std::optional<std::string> run_out(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  auto r = platform::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}


TEST(DurationParsing, ProgramOutputs) {
  struct Case {
    std::string text;
    DurationMs ms;
  };
  // Seconds are rounded to the nearest millisecond, half upwards: 12.3456 is 12345.6 ms and gives
  // 12346, 0.0005 gives 1 and 0.0004 gives 0. Space around the number and exponents are accepted.
  // Hex, negative and non-finite values give no length, and neither does a number with a stray
  // byte after it.
  const Case ffprobe[] = {
      {"12.3456\n", 12346}, {"0.0005", 1},   {"0.0004", 0},   {" 3 ", 3000}, {"N/A\n", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"-1.0", std::nullopt}, {"0x10", std::nullopt},
      {"", std::nullopt},   {"1e2", 100000}, {"1.5\xFF", std::nullopt},
  };
  for (const Case& c : ffprobe) EXPECT_EQ(parse_ffprobe_duration(c.text), c.ms) << c.text;
  // Hours, minutes and seconds are added up: 00:01:02.50 is 62.5 s, so 62500. The first Duration
  // in the text counts, even when another follows, and a part that is not a number voids the whole
  // value.
  const Case banner[] = {
      {"Input #0, wav, from 'x':\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 1411 kb/s\n", 62500},
      {"  Duration: 01:00:00.004, bitrate: N/A\n", 3600004},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A\n", std::nullopt},
      {"  Duration: 00:00:01.00\n  Duration: 00:00:09.00, x", 1000},
      {"no duration here", std::nullopt},
      {"  Duration: 00:xx:01.00, start", std::nullopt},
      {"  Duration: 00:00:03.2:99, start", 3200},  // parts after the third are ignored
  };
  for (const Case& c : banner) EXPECT_EQ(parse_banner_duration(c.text), c.ms) << c.text;
}

TEST(HeaderDuration, WavAndMp4Headers) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    std::string ext;
    DurationMs ms;
  };
  // Fourteen bytes reach up to the frame size and leave out the last field, the bits per sample. A
  // fmt chunk this short must give no length, although the data chunk is intact.
  std::string short_fmt = fmt_stereo16_44100().substr(0, 14);
  // Zero data bytes are a known length of 0, which differs from no answer. The aiff case holds the
  // same bytes as the first one, so the extension decides whether the header is read, and WAV
  // shows that its case does not matter.
  const Case cases[] = {
      {"one second of 16-bit stereo", wav(fmt_stereo16_44100(), 176400), "wav", 1000},
      {"capital extension", wav(fmt_stereo16_44100(), 176400), "WAV", 1000},
      {"fourteen-byte fmt: no byte rate", wav(short_fmt, 176400), "wav", std::nullopt},
      {"empty data", wav(fmt_stereo16_44100(), 0), "wav", 0},
      {"other extension", wav(fmt_stereo16_44100(), 176400), "aiff", std::nullopt},
  };
  for (const Case& c : cases) {
    // The distance of c from the start of the array is its index, which gives each case its own
    // file, f0.wav, f1.WAV and so on. This works because the loop variable is a reference into the
    // array and not a copy.
    const fs::path p = dir.root() / (std::string("f") + std::to_string(&c - cases) + "." + c.ext);
    testing::write_file(p, c.file);
    EXPECT_EQ(header_duration_ms(p), c.ms) << c.name;
  }

  // The skip stands here and not at the top so that the WAV cases above run on machines without
  // ffmpeg too.
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path mp4 = dir.root() / "clip.mp4";
  // The "file:" prefix makes ffmpeg take the rest as a plain path, even if it holds a colon, and
  // -nostdin keeps it from reading the test runner's input.
  ASSERT_TRUE(run_out({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2.5",
                       "-c:a", "aac", "file:" + mp4.string()}));
  auto h = header_duration_ms(mp4);
  ASSERT_TRUE(h);
  if (have("mediainfo")) {
    auto mi = run_out({"mediainfo", "--Inform=General;%Duration%", mp4.string()});
    ASSERT_TRUE(mi);
    EXPECT_NEAR(static_cast<double>(*h), std::stod(*mi), 1.0);
  }
  // The margin is wide because AAC stores sound in whole frames of 1024 samples, so the file need
  // not last exactly 2500 ms.
  EXPECT_NEAR(static_cast<double>(*h), 2500.0, 50.0);

  // The movie header's time scale set to 0: no header answer.
  std::string bytes = testing::read_file(mp4);
  const auto at = bytes.find("mvhd");
  ASSERT_NE(at, std::string::npos);
  // The version byte follows the box name. After it come three flag bytes and two times, of 4
  // bytes each in version 0 and 8 bytes each in version 1, so the time scale lies 4 + 8 = 12 or 4
  // + 16 = 20 bytes past the name.
  const std::size_t scale = at + 4 + (bytes[at + 4] == 1 ? 20 : 12);
  bytes.replace(scale, 4, std::string(4, '\0'));
  const fs::path zero = dir.root() / "zero.m4a";
  testing::write_file(zero, bytes);
  EXPECT_FALSE(header_duration_ms(zero));
  // The box itself still reads, with a scale of 0, so the missing length above comes from the zero
  // scale and not from a box damaged by the edit.
  ASSERT_TRUE(read_mp4_movie_header(zero));
  EXPECT_EQ(read_mp4_movie_header(zero)->timescale, 0u);
}

// The slow probes against mediainfo on files whose header says nothing.
TEST(BackgroundProbes, AgreeWithMediainfo) {
  if (!have("ffmpeg") || !have("ffprobe") || !have("mediainfo")) GTEST_SKIP() << "ffmpeg or mediainfo missing";
  TempDir dir;
  for (const char* ext : {"flac", "mp3", "ogg"}) {
    SCOPED_TRACE(ext);
    const fs::path p = dir.root() / (std::string("tone.") + ext);
    ASSERT_TRUE(run_out({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=3.2", "file:" + p.string()}));
    auto mi = run_out({"mediainfo", "--Inform=General;%Duration%", p.string()});
    ASSERT_TRUE(mi && !mi->empty());
    const double expected = std::stod(*mi);
    // These three formats get no answer from the header, which is why the slower probes below are
    // needed for them.
    EXPECT_FALSE(header_duration_ms(p));
    // The probes must share one signature, since the braced list takes a single element type. Each
    // is compared with mediainfo and not with 3.2 s, as encoders may add padding.
    for (auto probe : {decoder_duration_ms, ffprobe_duration_ms, ffmpeg_banner_duration_ms}) {
      auto d = probe(p);
      ASSERT_TRUE(d);
      EXPECT_NEAR(static_cast<double>(*d), expected, 60.0);
    }
  }
  const fs::path text = dir.root() / "notes.txt";
  testing::write_file(text, "hello");
  EXPECT_FALSE(decoder_duration_ms(text));
  EXPECT_FALSE(ffprobe_duration_ms(text));
  EXPECT_FALSE(ffmpeg_banner_duration_ms(text));
}

// Probes write here from a job while the test thread reads, so both sides take the lock. get()
// returns a copy, which lets the caller walk through the list while more calls are added.
struct ProbeLog {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return calls;
  }
};

TEST(DurationService, SourcesInOrderAndRemembered) {
  TempDir dir;
  ProbeLog log;
  std::atomic<bool> release{false};
  std::map<std::string, DurationMs> answers;  // per probe name, for the file "slow.bin"
  // Makes a named probe that logs its call before doing anything else. The name, answer and wait
  // flag are captured by value because they are parameters that end with this call, while log and
  // release are shared by reference and must outlive the probes.
  auto probe = [&](const char* name, DurationMs answer, bool wait) {
    return [&, name, answer, wait](const fs::path& p) -> DurationMs {
      log.add(std::string(name) + ":" + p.filename().string());
      // Holds the job inside its first probe until the test sets release. Without it the job could
      // finish before the test has looked at the pending state.
      if (wait)
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return p.filename() == "none.bin" ? std::nullopt : answer;
    };
  };
  jobs::JobRunner runner;
  int wakes = 0;
  DurationService::Options o;
  o.header = [&](const fs::path& p) -> DurationMs {
    log.add("head:" + p.filename().string());
    return p.filename() == "quick.wav" ? DurationMs(1000) : std::nullopt;
  };
  // The first two find nothing, the third answers 4321, and the fourth would give 9999, a value
  // that shows up if the service does not stop at the first answer.
  o.background = {probe("header", std::nullopt, true), probe("decoder", std::nullopt, false),
                  probe("ffprobe", 4321, false), probe("banner", 9999, false)};
  DurationService svc(runner, [&] { ++wakes; }, o);

  // The header answers at once, without a job.
  const fs::path quick = dir.root() / "quick.wav";
  testing::write_file(quick, "x");
  EXPECT_EQ(svc.media_duration_ms(quick), 1000u);
  EXPECT_EQ(svc.media_duration_ms(quick), 1000u);
  // One log entry for two calls: the second was served from the remembered answer without reading
  // the header again.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"head:quick.wav"}));

  // Folders and missing files: nothing, no job.
  EXPECT_FALSE(svc.media_duration_ms(dir.root()));
  EXPECT_FALSE(svc.media_duration_ms(dir.root() / "missing.mp3"));
  EXPECT_FALSE(svc.media_duration_ms(""));
  // The count is still 1, so a folder, a missing file and an empty path are turned away before
  // even the header is tried.
  EXPECT_EQ(log.get().size(), 1u);

  // The slow road, in order, once; a second call while it runs starts nothing.
  const fs::path slow = dir.root() / "slow.bin";
  testing::write_file(slow, "x");
  EXPECT_FALSE(svc.media_duration_ms(slow));
  EXPECT_TRUE(svc.pending(slow));
  EXPECT_FALSE(svc.media_duration_ms(slow));
  // Only EXPECT checks stand between the first query and this line. An ASSERT there could leave
  // the test with the probe still looping on release.
  release = true;
  ASSERT_TRUE(eventually([&] { return svc.known(slow); }));
  EXPECT_FALSE(svc.pending(slow));
  EXPECT_EQ(svc.media_duration_ms(slow), 4321u);
  // Every call reads the header first; the job runs the slow probes in order up to an answer.
  std::vector<std::string> head, slow_road;
  // The colon matters: the background probe logs "header:", which begins with "head" but not with
  // "head:", so it lands in slow_road.
  for (const auto& c : log.get()) (c.rfind("head:", 0) == 0 ? head : slow_road).push_back(c);
  // The two entries for slow.bin come from the two calls made while no answer was known. The later
  // call that returned 4321 added none.
  EXPECT_EQ(head, (std::vector<std::string>{"head:quick.wav", "head:slow.bin", "head:slow.bin"}));
  EXPECT_EQ(slow_road, (std::vector<std::string>{"header:slow.bin", "decoder:slow.bin", "ffprobe:slow.bin"}));
  EXPECT_GE(wakes, 1);

  // Replaced by another file: the first answer stays for the life of the service.
  testing::write_file(slow, "a much longer file");
  EXPECT_EQ(svc.media_duration_ms(slow), 4321u);

  // No probe finds anything: the absence is remembered too.
  const fs::path none = dir.root() / "none.bin";
  testing::write_file(none, "x");
  EXPECT_FALSE(svc.media_duration_ms(none));
  ASSERT_TRUE(eventually([&] { return svc.known(none); }));
  // Counted after the job has ended, so any growth could come only from the next query. It must
  // add nothing, not even a header read.
  const std::size_t calls = log.get().size();
  EXPECT_FALSE(svc.media_duration_ms(none));
  EXPECT_EQ(log.get().size(), calls);
  EXPECT_FALSE(svc.pending(none));
}

// A picture has no length: when no probe measures one, that is no read problem (the picture's
// reader says whether it shows), while a sound file without a length is one.
TEST(DurationService, PicturesWithoutALengthAreNoReadProblem) {
  TempDir dir;
  jobs::JobRunner runner;
  DurationService::Options o;
  o.header = [](const fs::path&) -> DurationMs { return std::nullopt; };
  o.background = {[](const fs::path&) -> DurationMs { return std::nullopt; }};
  // Gives the same reason for both files, so the test shows that the service itself holds it back
  // for the picture.
  o.problem = [](const fs::path&) -> std::optional<std::string> { return std::string("Picture size 40000x40000 is invalid"); };
  DurationService svc(runner, [] {}, o);
  // Both files get the same single byte, so only their names can tell the picture from the sound.
  const fs::path picture = dir.root() / "huge_40000.png", sound = dir.root() / "cut.wav";
  testing::write_file(picture, "x");
  testing::write_file(sound, "x");
  for (const auto& f : {picture, sound}) {
    EXPECT_FALSE(svc.media_duration_ms(f));
    ASSERT_TRUE(eventually([&] { return svc.known(f); })) << f;
  }
  EXPECT_FALSE(svc.read_problem(picture));
  EXPECT_EQ(svc.read_problem(sound), "Picture size 40000x40000 is invalid");
}

TEST(DurationService, DefaultProbesOnRealFiles) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const fs::path flac = dir.root() / "tone.flac";
  ASSERT_TRUE(run_out({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=1.5", "file:" + flac.string()}));
  jobs::JobRunner runner;
  DurationService svc(runner, [] {});
  // The header has no answer for FLAC, so this call returns empty and starts the job, and the loop
  // below asks until the length is there.
  EXPECT_FALSE(svc.media_duration_ms(flac));
  ASSERT_TRUE(eventually([&] { return svc.media_duration_ms(flac).has_value(); }));
  EXPECT_NEAR(static_cast<double>(*svc.media_duration_ms(flac)), 1500.0, 30.0);

  // Closing: no job starts and the path does not stay pending.
  runner.shutdown();
  const fs::path other = dir.root() / "other.flac";
  fs::copy_file(flac, other);
  EXPECT_FALSE(svc.media_duration_ms(other));
  EXPECT_FALSE(svc.pending(other));
}

// A playing view draws at a video's own rate when it is slower than 30 a second, else at 30 (a
// sound, a cover picture, a file the decoder cannot read).
TEST(FrameRate, VideosGiveTheirPaceAndSoundsThirtyASecond) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<double> fps;
    double pace;
  };
  // In the variable case, select keeps frames 0, 3, up to 27 of the first second and all 30 of the
  // next, 40 frames in two seconds. The vfr mode keeps those uneven times as they are.
  const Case cases[] = {
      {"slow.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=24:duration=1"}, 24.0, 1.0 / 24},
      {"fast.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=60:duration=1"}, 60.0, 1.0 / 30},
      // A second at 10 frames a second, then one at 30 (an average of 20): paced for the 30.
      {"variable.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-vf", "select='if(lt(t,1),not(mod(n,3)),1)'",
        "-fps_mode", "vfr"},
       30.0,
       1.0 / 30},
      {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}, std::nullopt, 1.0 / 30},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.root() / c.name;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("file:" + file.string());
    ASSERT_TRUE(run_out(argv)) << c.name;
    const auto fps = media_frame_rate(file);
    // An ASSERT, because the block below reads *c.fps whenever a rate was found and relies on both
    // sides agreeing.
    ASSERT_EQ(fps.has_value(), c.fps.has_value()) << c.name;
    if (fps) {
      EXPECT_NEAR(*fps, *c.fps, 0.01) << c.name;
    }
    // The pace is the longer of 1/fps and 1/30 s: 24 gives 1/24, while 60 and no rate at all both
    // give 1/30.
    EXPECT_NEAR(playback_frame_seconds(fps), c.pace, 1e-9) << c.name;
  }
  EXPECT_FALSE(media_frame_rate(dir.root() / "missing.mp4"));
}

// Media people give that cannot be read: the service answers without a length and says why, in
// the demuxer's words.
TEST(DurationService, UnreadableMediaSayWhy) {
  if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const fs::path good = dir.root() / "good.mp4";
  ASSERT_TRUE(run_out({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                       "-f", "lavfi", "-i", "sine=duration=2", "-shortest", "-c:v", "libx264", "-c:a", "aac",
                       "file:" + good.string()}));
  std::string bytes;
  {
    std::ifstream f(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const auto write = [&](const char* name, const std::string& data) {
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before the path is handed back.
    std::ofstream(dir.root() / name, std::ios::binary) << data;
    return dir.root() / name;
  };
  std::string flipped = bytes;
  // Inverting each seventh byte from offset 0 on hits the first box's size at byte 0 and its type
  // at byte 7, so the file no longer starts as an MP4.
  for (std::size_t i = 0; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
  std::string junk(10000, '\0');
  // A fixed formula, starting 13, 151, gives the same junk on each run, so a failure can be
  // repeated.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    fs::path file;
    const char* why;
  };
  // ffmpeg writes the moov box after the media data by default, so the first third of the file has
  // none. This explains why its message differs from the others.
  const Case cases[] = {{write("truncated.mp4", bytes.substr(0, bytes.size() / 3)), "moov atom not found"},
                        {write("flipped.mp4", flipped), "Invalid data found"},
                        {write("empty.mp4", ""), "Invalid data found"},
                        {write("empty.wav", ""), "Invalid data found"},
                        {write("junk.wav", junk), "Invalid data found"}};
  jobs::JobRunner runner;
  DurationService svc(runner, [] {});
  for (const auto& c : cases) {
    EXPECT_FALSE(svc.media_duration_ms(c.file));
    ASSERT_TRUE(eventually([&] { return svc.known(c.file); })) << c.file;
    EXPECT_FALSE(svc.media_duration_ms(c.file)) << c.file;
    const auto why = svc.read_problem(c.file);
    ASSERT_TRUE(why) << c.file;
    EXPECT_NE(why->find(c.why), std::string::npos) << c.file << ": " << *why;
    // The reason is meant for people, so neither the path prefix nor the demuxer's memory address
    // may remain in it.
    EXPECT_EQ(why->find("file:"), std::string::npos) << *why;
    EXPECT_EQ(why->find(" @ 0x"), std::string::npos) << *why;
  }
  EXPECT_TRUE(eventually([&] { return svc.media_duration_ms(good).has_value(); }));
  EXPECT_FALSE(svc.read_problem(good));
}

TEST(DurationParsing, DemuxerMessages) {
  // Prefixes go first and repeats second: the two moov lines differ in their addresses and match
  // only once stripped. The repeat is dropped although another line stands between them, and what
  // is left is joined with "; ".
  EXPECT_EQ(demuxer_messages("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55e] moov atom not found\n"
                             "file:/m/a.mp4: Invalid data found when processing input\n"
                             "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x77a] moov atom not found\n",
                             "file:/m/a.mp4"),
            "moov atom not found; Invalid data found when processing input");
  // A decoder's prefix inside another's, as ffprobe writes them for a picture beyond its limits.
  EXPECT_EQ(demuxer_messages("[IMGUTILS @ 0x7ffcb6156620] Picture size 40000x40000 is invalid\n"
                             "[png @ 0x55dff4811d40] [IMGUTILS @ 0x7ffcb6155ed0] Picture size 40000x40000 is invalid\n"
                             "[png @ 0x55dff4811d40] Invalid image size\n",
                             "file:/m/huge.png"),
            "Picture size 40000x40000 is invalid; Invalid image size");
  EXPECT_EQ(demuxer_messages("", "file:/x"), "");
  // Brackets alone do not make a prefix. Without the " @ 0x" address the text is kept whole, and
  // just the line end goes.
  EXPECT_EQ(demuxer_messages("[not a prefix] text\n", "file:/x"), "[not a prefix] text");
}

}  // namespace
}  // namespace wd::frame_reel
