/*
 * Checks how audio of any length becomes a short outline of peak values scaled to its loudest
 * point. Hand-fed samples pin down the bucket arithmetic of the reducer and the later fitting to a
 * width. After that, one generated signal with a quiet and a loud half goes as a file through the
 * WAV reader, ffmpeg and the libav decoders, and a shared check judges the outlines. WAV files are
 * built from chunks so that order, padding and sizes can be varied. The last test replaces ffmpeg
 * with a script to control what arrives on the pipe.
 */
#include "frame_reel/peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "frame_reel/wav_reader.hpp"
#include "platform/platform.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::have;
using testing::put16;
using testing::put32;
using testing::TempDir;

void feed(PeakReducer& r, std::size_t n, float v) {
  for (std::size_t i = 0; i < n; ++i) r.add(v);
}

// The reducer starts with 128 samples per bucket and keeps the maximum of each. On reaching twice
// the wanted count it merges neighbours and doubles the bucket size. finish() pools or stretches
// to the exact count and divides by the largest value; it is called on a moved reducer, which is
// not used again.
TEST(PeakReducer, BucketsPoolingAndNormalising) {
  {  // fewer than 128 samples: one bucket stretched to every value
    PeakReducer r(36);
    // The 100 samples leave one unfinished bucket of 0.3, which still counts. Divided by itself it
    // gives 1, repeated 36 times.
    feed(r, 100, 0.3f);
    EXPECT_EQ(std::move(r).finish(), Peaks(36, 1.0f));
  }
  {  // silence: zeros, no division
    PeakReducer r(36);
    feed(r, 5000, 0.0f);
    EXPECT_EQ(std::move(r).finish(), Peaks(36, 0.0f));
  }
  {  // below 1e-8 nothing is divided
    PeakReducer r(4);
    feed(r, 10, 5e-9f);
    EXPECT_EQ(std::move(r).finish(), Peaks(4, 5e-9f));
  }
  {  // 72 buckets of 128 halve to 36 and the bucket size doubles
    PeakReducer r(36);
    for (int b = 0; b < 72; ++b) feed(r, 128, static_cast<float>(b + 1) / 72.0f);
    EXPECT_EQ(r.peaks().size(), 36u);
    EXPECT_EQ(r.per_bucket(), 256u);
    // The first merged pair held 1/72 and 2/72, and the larger one stays.
    EXPECT_EQ(r.peaks()[0], 2.0f / 72.0f);
    EXPECT_EQ(r.peaks()[35], 1.0f);
  }
  {  // 71 buckets stay 71 and the finish pools them
    PeakReducer r(36);
    Peaks buckets;
    for (int b = 0; b < 71; ++b) {
      // 37 and 71 share no factor, so the buckets hold 1 to 71 once each in mixed order. Distinct
      // values let a wrongly pooled neighbour show, and 71 is the divisor for the expected result.
      const float v = static_cast<float>((b * 37) % 71 + 1);
      feed(r, 128, v);
      buckets.push_back(v);
    }
    EXPECT_EQ(r.peaks().size(), 71u);
    EXPECT_EQ(r.per_bucket(), 128u);
    Peaks got = std::move(r).finish();
    for (std::size_t i = 0; i < 36; ++i) {
      float m = 0;
      // Output i covers buckets 71*i/36 up to 71*(i+1)/36 in whole numbers: i = 0 takes bucket 0,
      // and i = 1 takes buckets 1 and 2. The inner max keeps a range from being empty.
      for (std::size_t k = 71 * i / 36; k < std::max(71 * (i + 1) / 36, 71 * i / 36 + 1); ++k) m = std::max(m, buckets[k]);
      EXPECT_FLOAT_EQ(got[i], m / 71.0f) << i;
    }
  }
  {  // memory stays bounded however long the input
    PeakReducer r(5);
    for (int i = 0; i < 1'000'000; ++i) {
      r.add(static_cast<float>(i % 1000) / 1000.0f);
      // With 5 wanted, the merge happens when the tenth bucket would be complete, so the list
      // never shows 10 entries.
      ASSERT_LT(r.peaks().size(), 10u);
    }
  }
  {  // NaN never wins a maximum
    PeakReducer r(2);
    r.add(std::numeric_limits<float>::quiet_NaN());
    r.add(0.5f);
    // The NaN takes up a place in its bucket: NaN, 0.5 and 126 quiet samples make exactly 128. The
    // next two samples open a second bucket with maximum 0.1, and dividing by 0.5 gives 1.0 and
    // 0.2.
    feed(r, 126, 0.25f);
    r.add(0.1f);
    r.add(std::numeric_limits<float>::quiet_NaN());
    Peaks p = std::move(r).finish();
    EXPECT_EQ(p, (Peaks{1.0f, 0.2f}));
  }
}

TEST(FitPeaksMax, StretchPoolAndIdentity) {
  Peaks v36(36);
  for (std::size_t i = 0; i < 36; ++i) v36[i] = static_cast<float>(i + 1);
  Peaks s = fit_peaks_max(v36, 280);
  ASSERT_EQ(s.size(), 280u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(s[i], 1.0f) << i;
  std::size_t run = 1;
  // Runs one step past the last element so that the final run is measured as well. As 280 / 36 is
  // about 7.8, each value has to repeat 7 or 8 times.
  for (std::size_t i = 1; i <= 280; ++i) {
    if (i < 280 && s[i] == s[i - 1]) {
      ++run;
      continue;
    }
    EXPECT_TRUE(run == 7 || run == 8) << "value " << s[i - 1] << " repeated " << run;
    run = 1;
  }
  Peaks v280(280);
  for (std::size_t i = 0; i < 280; ++i) v280[i] = static_cast<float>(i);
  EXPECT_EQ(fit_peaks_max(v280, 280), v280);
  // Six values pool in pairs: (1, 5), (2, 3) and (-4, 0) give 5, 3 and 0. The maximum is taken on
  // signed values, not on magnitudes.
  EXPECT_EQ(fit_peaks_max(Peaks{1, 5, 2, 3, -4, 0}, 3), (Peaks{5, 3, 0}));
  EXPECT_EQ(fit_peaks_max(Peaks{}, 3), Peaks(3, 0.0f));
}

// ---- files -----------------------------------------------------------------------------------



struct Chunk {
  std::string id;
  std::string body;
};

// Joins chunks into a RIFF file in the order given, without checking that they make sense, so
// broken layouts can be built too.
std::string riff(const std::vector<Chunk>& chunks) {
  std::string body = "WAVE";
  for (const auto& c : chunks) {
    body += c.id;
    put32(body, static_cast<std::uint32_t>(c.body.size()));
    body += c.body;
    // Chunks start at even offsets. The pad byte is left out of the chunk's own size but counts in
    // the outer RIFF size.
    if (c.body.size() % 2) body += '\0';
  }
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// Builds the 16-byte format body for 16-bit PCM. The derived fields follow from the arguments: one
// channel at 8000 Hz gives 16000 bytes per second and 2 bytes per frame.
std::string fmt16(std::uint16_t channels, std::uint32_t rate) {
  std::string f;
  put16(f, 1);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * channels * 2);
  put16(f, static_cast<std::uint16_t>(channels * 2));
  put16(f, 16);
  return f;
}

// One second of a 100 Hz sine at amplitude 0.25, then one second at 0.9, mono 16-bit, 8000 Hz.
std::string two_level_samples() {
  std::string d;
  for (int i = 0; i < 16000; ++i) {
    const double amp = i < 8000 ? 0.25 : 0.9;
    const double v = amp * std::sin(2 * M_PI * 100.0 * i / 8000.0);
    put16(d, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
  }
  return d;
}

// The outline of the two-level signal: about 0.25/0.9 in the first half, 1.0 in the second.
void expect_two_levels(const Peaks& p, float tolerance) {
  ASSERT_EQ(p.size(), 36u);
  // The quiet half should read 0.25 / 0.9, about 0.28, after scaling. Values 17 and 18 lie at the
  // step in the middle, where a slight shift could mix both levels, so neither loop tests them.
  for (std::size_t i = 0; i < 17; ++i) EXPECT_NEAR(p[i], 0.25f / 0.9f, tolerance) << i;
  for (std::size_t i = 19; i < 36; ++i) EXPECT_NEAR(p[i], 1.0f, tolerance) << i;
}

// Gives the exit code, or -1 when the process could not be run, so a comparison with 0 covers both
// kinds of failure.
int run(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  auto r = platform::run_process(spec);
  return r ? r->exit_code : -1;
}

std::uint16_t format_tag_of(const fs::path& p) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "rb"), std::fclose);
  auto l = read_wav_layout(f.get());
  // Answers 0 when the layout cannot be read or has no format chunk.
  return l && l->fmt_seen ? l->format_tag : 0;
}

TEST(WavFilePeaks, OurReaderOverSoxVariants) {
  if (!have("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const fs::path src = dir.root() / "src.wav";
  testing::write_file(src, riff({{"fmt ", fmt16(1, 8000)}, {"data", two_level_samples()}}));

  struct Variant {
    const char* name;
    std::vector<std::string> sox_args;  // output options
    bool readable;
  };
  // The reader takes 16-bit integer and 32-bit float samples, in mono and stereo alike. Other
  // widths and the extensible header are refused with an empty result, not read wrongly.
  const Variant variants[] = {
      {"16-bit stereo", {"-b", "16", "-e", "signed-integer", "-c", "2"}, true},
      {"32-bit float", {"-b", "32", "-e", "floating-point"}, true},
      {"float stereo", {"-b", "32", "-e", "floating-point", "-c", "2"}, true},
      {"24-bit", {"-b", "24", "-e", "signed-integer"}, false},
      {"8-bit", {"-b", "8", "-e", "unsigned-integer"}, false},
      {"extensible (four channels)", {"-b", "16", "-e", "signed-integer", "-c", "4"}, false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // The name carries the variant's index in the table. The check after the loop relies on this:
    // v5.wav is the sixth entry, so reordering the table would break it.
    const fs::path out = dir.root() / (std::string("v") + std::to_string(&v - variants) + ".wav");
    std::vector<std::string> argv = {"sox", src.string()};
    argv.insert(argv.end(), v.sox_args.begin(), v.sox_args.end());
    argv.push_back(out.string());
    ASSERT_EQ(run(argv), 0);
    auto p = wav_file_peaks(out);
    ASSERT_EQ(p.has_value(), v.readable);
    if (p) expect_two_levels(*p, 0.01f);
  }
  // sox writes the four-channel file with the extensible header.
  EXPECT_EQ(format_tag_of(dir.root() / "v5.wav"), 0xFFFE);
}

TEST(WavFilePeaks, ChunkLayouts) {
  TempDir dir;
  const std::string data = two_level_samples();
  struct Case {
    const char* name;
    std::string file;
    std::string ext;
    bool readable;
  };
  // The extension is matched without regard to case, but "wave" is not accepted. The chunks "abc"
  // and "x" have odd lengths, so a reader that forgets the pad byte misses the next chunk. A
  // format body of 17 bytes passes and one of 14 is too short, and the format has to come before
  // the data.
  const Case cases[] = {
      {"plain", riff({{"fmt ", fmt16(1, 8000)}, {"data", data}}), "wav", true},
      {"capital extension", riff({{"fmt ", fmt16(1, 8000)}, {"data", data}}), "WAV", true},
      {"other extension", riff({{"fmt ", fmt16(1, 8000)}, {"data", data}}), "wave", false},
      {"odd chunks with pad bytes", riff({{"junk", "abc"}, {"fmt ", fmt16(1, 8000)}, {"LIST", "x"}, {"data", data}}),
       "wav", true},
      {"odd fmt body", riff({{"fmt ", fmt16(1, 8000) + "z"}, {"data", data}}), "wav", true},
      {"data before fmt", riff({{"data", data}, {"fmt ", fmt16(1, 8000)}}), "wav", false},
      {"short fmt body", riff({{"fmt ", fmt16(1, 8000).substr(0, 14)}, {"data", data}}), "wav", false},
      {"empty data", riff({{"fmt ", fmt16(1, 8000)}, {"data", ""}}), "wav", false},
      {"no RIFF", "RIFX" + riff({{"fmt ", fmt16(1, 8000)}, {"data", data}}).substr(4), "wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.root() / (std::string("f") + std::to_string(&c - cases) + "." + c.ext);
    testing::write_file(p, c.file);
    auto peaks = wav_file_peaks(p);
    ASSERT_EQ(peaks.has_value(), c.readable);
    if (peaks) expect_two_levels(*peaks, 0.01f);
  }
  // A data chunk that claims more than the file holds: what is there is read.
  std::string cut = riff({{"fmt ", fmt16(1, 8000)}, {"data", data}});
  // Removes 8000 bytes, the last 4000 of 16000 samples, while the header still claims the full
  // size. The file then ends inside the loud half, so the last value is still 1.
  cut.resize(cut.size() - 8000);
  testing::write_file(dir.root() / "cut.wav", cut);
  auto p = wav_file_peaks(dir.root() / "cut.wav");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->back(), 1.0f);
}

TEST(FfmpegWavePeaks, WholeFileThroughFfmpeg) {
  if (!have("ffmpeg") || !have("sox")) GTEST_SKIP() << "ffmpeg or sox is not installed";
  TempDir dir;
  const fs::path src = dir.root() / "-odd name.wav";
  testing::write_file(src, riff({{"fmt ", fmt16(1, 8000)}, {"data", two_level_samples()}}));
  auto p = ffmpeg_wave_peaks(src, {"-map", "0:a:0"}, 36);
  ASSERT_TRUE(p);
  // The tolerance is wider than for direct reading because this route resamples to 4000 Hz, which
  // shifts the peaks a little.
  expect_two_levels(*p, 0.03f);

  // A FLAC made by sox goes through ffmpeg and through the libav decoders alike.
  const fs::path flac = dir.root() / "x.flac";
  ASSERT_EQ(run({"sox", src.string(), flac.string()}), 0);
  auto f = ffmpeg_wave_peaks(flac, {}, 36);
  ASSERT_TRUE(f);
  expect_two_levels(*f, 0.03f);
  auto d = decoder_wave_peaks(flac);
  ASSERT_TRUE(d);
  expect_two_levels(*d, 0.01f);
  EXPECT_FALSE(wav_file_peaks(flac));

  // Past two minutes: the outline covers the whole file (a quiet first half, a loud last).
  const fs::path longer = dir.root() / "long.wav";
  // Two parts of 150 s each. Had reading stopped at two minutes, just the quiet part would be seen
  // and scaled up to 1, and the check of the first half would fail.
  ASSERT_EQ(run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", longer.string(), "synth", "150", "sine", "100",
                 "vol", "0.25", ":", "synth", "150", "sine", "100", "vol", "0.9"}),
            0);
  auto l = ffmpeg_wave_peaks(longer, {"-map", "0:a:0"}, 36);
  ASSERT_TRUE(l);
  expect_two_levels(*l, 0.03f);

  // No audio stream, or not media at all: absent.
  const fs::path text = dir.root() / "notes.txt";
  testing::write_file(text, "not media");
  EXPECT_FALSE(ffmpeg_wave_peaks(text, {}, 36));
  EXPECT_FALSE(decoder_wave_peaks(text));
  EXPECT_FALSE(ffmpeg_wave_peaks(dir.root() / "missing.wav", {}, 36));
}

// A stand-in ffmpeg on PATH shows how the pipe is read: samples split across writes are joined,
// a partial last sample is dropped, NaN and infinities are skipped, and the arguments are exact.
TEST(FfmpegWavePeaks, PipeReadingWithStandIn) {
  if (!have("python3")) GTEST_SKIP();
  TempDir dir;
  const fs::path bin = dir.root() / "bin";
  fs::create_directories(bin);
  const fs::path args_file = dir.root() / "args.txt";
  // The script notes its arguments one per line and then writes raw floats: 128 times 0.25, a NaN
  // and an infinity, a 1.0 cut in two by a flush and a pause, a 0.5, and three stray bytes.
  testing::write_file(bin / "ffmpeg", "#!/usr/bin/env python3\n"
                                      "import sys, struct, time\n"
                                      "open(" + std::string("'") + args_file.string() + "'" +
                                          ", 'w').write('\\n'.join(sys.argv[1:]))\n"
                                          "o = sys.stdout.buffer\n"
                                          "o.write(struct.pack('<128f', *([0.25] * 128)))\n"
                                          "o.write(struct.pack('<2f', float('nan'), float('inf')))\n"
                                          "b = struct.pack('<f', 1.0)\n"
                                          "o.write(b[:2]); o.flush(); time.sleep(0.3)\n"
                                          "o.write(b[2:] + struct.pack('<f', 0.5) + b'\\x00\\x00\\x80')\n"
                                          "o.flush()\n");
  // The owner's execute permission is needed for the script to be started through PATH.
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // The value is copied at once, because the pointer from getenv may no longer hold the old text
  // after setenv.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const fs::path input = dir.root() / "in.mp3";
  // PATH is changed for this call alone and put back before the first assertion, so a failing
  // check cannot leave the script in place for later tests.
  auto p = ffmpeg_wave_peaks(input, {"-map", "0:a:0"}, 2);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(p);
  // The 0.25 samples fill the first bucket, and 1.0 with 0.5 forms the second. Had the infinity
  // been counted, it would have become the divisor and flattened the outline.
  EXPECT_EQ(*p, (Peaks{0.25f, 1.0f}));
  // The caller's stream arguments belong after the input and before the filter. The output is raw
  // 32-bit float, mono at 4000 Hz, sent to standard output.
  const std::string expected_args = "-nostdin\n-hide_banner\n-loglevel\nerror\n-i\nfile:" + input.string() +
                                    "\n-vn\n-sn\n-dn\n-map\n0:a:0\n-af\naformat=channel_layouts=mono,aresample=4000:filter_size=8\n-ac\n1\n-ar\n4000\n-f\nf32le\n-acodec\npcm_f32le\n-flush_packets\n0\npipe:1";
  EXPECT_EQ(testing::read_file(args_file), expected_args);
}

}  // namespace
}  // namespace wd::frame_reel
