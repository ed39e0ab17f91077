// The composition export: graph text and arguments, progress lines, and real renders checked
// with ffprobe, frame grabs and ffmpeg's astats.
#include "frame_reel/render.hpp"

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/picture_fit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "platform/platform.hpp"
#include "reel_test_support.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
namespace fs = std::filesystem;

// The fields are filled by position: path, start on the timeline, offset into the source, length,
// audio flag, lane. So video("/m/a.mp4", 2000, 500, 3000) plays the source from 0.5 s to 3.5 s,
// beginning two seconds into the timeline. All times are milliseconds.
RenderBlock video(std::string path, std::uint64_t start, std::uint64_t source, std::uint64_t len) {
  return {std::move(path), start, source, len, false, RenderLaneKind::Video};
}
RenderBlock audio(std::string path, std::uint64_t start, std::uint64_t source, std::uint64_t len) {
  return {std::move(path), start, source, len, true, RenderLaneKind::Audio};
}
// A still has no position to start from, so the source offset is fixed at 0 and the helper takes
// one number fewer than the other two.
RenderBlock image(std::string path, std::uint64_t start, std::uint64_t len) {
  return {std::move(path), start, 0, len, false, RenderLaneKind::Image};
}

// Empty pieces are kept and the text after the last separator is always added, so the count is the
// number of separators plus one; an empty string gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t b = 0;
  // The next search begins one past the separator found; `b` is left at the start of the tail when
  // no more are found.
  for (std::size_t e; (e = s.find(sep, b)) != std::string::npos; b = e + 1) out.push_back(s.substr(b, e - b));
  out.push_back(s.substr(b));
  return out;
}

TEST(RenderGraph, OneVideoBlockGivesFivePieces) {
  RenderJob job;
  job.blocks = {video("/m/a.mp4", 2000, 500, 3000)};
  job.duration_ms = 5000;
  const auto pieces = split(render_graph(job, {}), ';');
  // Four semicolons make five pieces. This has to be an ASSERT, as the lines below index up to
  // pieces[4].
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0], "color=c=black:s=640x360:r=25:d=5.000[base]");
  // trim cuts 3 s from 0.5 s of the source; setpts then moves the first frame to zero and adds the
  // block's start, 2.000 s. Without the rebase the source offset would be added to the position on
  // the timeline.
  EXPECT_EQ(pieces[1],
            "[0:v]trim=start=0.500:duration=3.000,setpts=PTS-STARTPTS+2.000/TB,bwdif,scale=640:360:force_original_"
            "aspect_ratio=decrease:flags=bilinear,pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,fps=25,format=yuv420p[v0]");
  // eof_action=pass lets the black base show again once the block has ended, instead of its last
  // frame staying on.
  EXPECT_EQ(pieces[2], "[base][v0]overlay=0:0:eof_action=pass[ov0]");
  EXPECT_EQ(pieces[3], "[ov0]null[vout]");
  // With no audio block the graph still has to supply [aout], since the arguments map it; silence
  // of the full length does that.
  EXPECT_EQ(pieces[4], "anullsrc=channel_layout=stereo:sample_rate=44100,atrim=duration=5.000[aout]");
}

TEST(RenderGraph, ImagesAudioMixAndCaptions) {
  RenderJob job;
  // Input numbers follow this list: p.png 0, s.wav 1, v.mp4 2, t.wav 3. Picture labels count the
  // visual blocks only, so input 2 becomes [v1], while audio labels keep the input number, giving
  // [a1] and [a3].
  job.blocks = {image("/m/p.png", 0, 0), audio("/m/s.wav", 1250, 0, 2000), video("/m/v.mp4", 0, 0, 4000),
                audio("/m/t.wav", 0, 750, 1000)};
  job.duration_ms = 4000;
  job.side_pad = 8;
  job.place = CuePlace::Top;
  // The gap in the file names is on purpose: cap0 and cap1 come from the position in this list,
  // not from the number in the name.
  const std::vector<CueImage> caps{{"/t/cue_000.png", 1000, 2500}, {"/t/cue_002.png", 3000, 3001}};
  const std::string g = render_graph(job, caps);
  EXPECT_EQ(g.find('\n'), std::string::npos);
  // A length of 0 counts as one millisecond.
  EXPECT_THAT(g, HasSubstr("[0:v]scale=640:360:force_original_aspect_ratio=decrease:flags=bilinear,pad=640:360:"
                           "(ow-iw)/2:(oh-ih)/2:color=black,fps=25,format=yuv420p,trim=duration=0.001,"
                           "setpts=PTS-STARTPTS+0.000/TB[v0]"));
  EXPECT_THAT(g, HasSubstr("[2:v]trim=start=0.000:duration=4.000,"));
  EXPECT_THAT(g, HasSubstr("[ov0][v1]overlay=0:0:eof_action=pass[ov1]"));
  // Captions are inputs after the four blocks, each over what came before.
  EXPECT_THAT(g, HasSubstr("[4:v]format=rgba,fps=25[cap0];[ov1][cap0]overlay=x='max(51\\,(W-w)/2)':y=24:"
                           "format=auto:enable='between(t\\,1.000\\,2.500)'[sub0]"));
  EXPECT_THAT(g, HasSubstr("[5:v]format=rgba,fps=25[cap1];[sub0][cap1]overlay=x='max(51\\,(W-w)/2)':y=24:"
                           "format=auto:enable='between(t\\,3.000\\,3.001)'[sub1]"));
  EXPECT_THAT(g, HasSubstr("[sub1]null[vout]"));
  // adelay takes milliseconds, one value for each of the two channels, so the start of 1250
  // appears twice. The sound is cut and rebased first and delayed last.
  EXPECT_THAT(g, HasSubstr("[1:a]atrim=start=0.000:duration=2.000,asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:"
                           "channel_layouts=stereo,aresample=44100,adelay=1250|1250[a1]"));
  EXPECT_THAT(g, HasSubstr("[3:a]atrim=start=0.750:duration=1.000,"));
  EXPECT_TRUE(g.ends_with("[a1][a3]amix=inputs=2:duration=longest:dropout_transition=0[aout]")) << g;

  // Dropping t.wav leaves a single audio block, which goes straight to [aout] through anull, with
  // no amix.
  job.blocks.pop_back();
  job.place = CuePlace::Bottom;
  const std::string one = render_graph(job, {});
  EXPECT_TRUE(one.ends_with("[a1]anull[aout]")) << one;
  EXPECT_THAT(render_graph(job, caps), HasSubstr(":y=H-h-24:"));
  job.place = CuePlace::Middle;
  EXPECT_THAT(render_graph(job, caps), HasSubstr(":y=(H-h)/2:"));
}

TEST(RenderArgs, InputsInJobOrderThenCaptionsThenTheGraphFile) {
  RenderJob job;
  job.blocks = {video("/m/v.mp4", 0, 0, 1000), image("/m/-p.png", 0, 1500), audio("rel.wav", 0, 0, 10)};
  job.duration_ms = 1500;
  const auto a = render_args(job, {{"/t/cue_000.png", 0, 10}}, "/t/graph.txt", "/out/x.mp4");
  // Options ahead of an -i belong to that input alone: the still is looped and held to its 1.500
  // s, while the caption is looped with no end of its own. The -t near the end of the list limits
  // the output, so a looping caption can't keep the run going.
  const std::vector<std::string> expected = {
      "-y", "-nostats", "-progress", "pipe:1", "-i", "file:/m/v.mp4", "-loop", "1", "-framerate", "25", "-t", "1.500",
      "-i", "file:/m/-p.png", "-i", ffmpeg_file_arg("rel.wav"), "-loop", "1", "-framerate", "25", "-i",
      "file:/t/cue_000.png", "-filter_complex_script", "file:/t/graph.txt", "-map", "[vout]", "-map", "[aout]",
      "-c:v", "libx264", "-b:v", "820k", "-g", "33", "-bf", "3", "-pix_fmt", "yuv420p", "-color_range", "tv", "-c:a",
      "aac", "-b:a", "96k", "-ac", "2", "-ar", "44100", "-movflags", "+faststart", "-t", "1.500", "-f", "mp4",
      "file:/out/x.mp4"};
  EXPECT_EQ(a, expected);
  // A relative path is made absolute behind the "file:" prefix, which also keeps a name such as
  // -p.png from being taken for an option.
  EXPECT_TRUE(ffmpeg_file_arg("rel.wav").starts_with("file:/"));
}

TEST(RenderJobTest, MadeFromTheEditLaneByLane) {
  EditPersist edit;
  // The literals are split after \x01 where an `a` follows, because a hex escape takes in every
  // hex digit after it and would swallow the letter. A `v` is no hex digit, so those literals need
  // no split.
  edit.order = {"\x01vclip.mp4", "gone.wav", "\x01" "aclip.mp4"};
  // Each entry is id, lane key, name, start, source offset and length. They are listed out of time
  // order, with two starts at 100, and gone.wav is the longest, so sorting, ties and dropping all
  // show in the result.
  edit.blocks = {{1, "\x01" "aclip.mp4", "clip.mp4", 900, 0, 100}, {2, "\x01vclip.mp4", "clip.mp4", 500, 0, 50},
                 {3, "\x01vclip.mp4", "clip.mp4", 100, 0, 30}, {4, "gone.wav", "gone.wav", 0, 0, 5000},
                 {5, "\x01vclip.mp4", "clip.mp4", 100, 7, 30}};
  edit.cue_style.size_px = 90;
  edit.cue_style.outline_px = -1;
  edit.cues = {{1, 0, 10, "x"}};
  // No kind for a key means its lane can't be rendered; here that removes gone.wav and leaves four
  // of the five blocks.
  const auto job = make_render_job(edit, [](const std::string& key) -> std::optional<RenderLaneKind> {
    if (key.starts_with("\x01v")) return RenderLaneKind::Video;
    if (key.starts_with("\x01" "a")) return RenderLaneKind::Audio;
    return std::nullopt;
  });
  ASSERT_EQ(job.blocks.size(), 4u);
  EXPECT_EQ(job.blocks[0].start_ms, 100u);
  EXPECT_EQ(job.blocks[0].source_ms, 0u);  // equal starts keep their order
  EXPECT_EQ(job.blocks[1].source_ms, 7u);
  EXPECT_EQ(job.blocks[2].start_ms, 500u);
  EXPECT_TRUE(job.blocks[3].is_audio);
  // The audio block ends last, at 900 + 100. The dropped block's 5000 ms must not stretch the
  // film.
  EXPECT_EQ(job.duration_ms, 1000u);
  // The style is brought into range on the way in: a size of 90 comes down to 64 and an outline of
  // -1 goes up to 0.
  EXPECT_EQ(job.cue_style.size_px, 64.0f);
  EXPECT_EQ(job.cue_style.outline_px, 0.0f);
  EXPECT_EQ(job.cues, edit.cues);

  edit.blocks = {{1, "\x01vclip.mp4", "clip.mp4", 0, 0, 50}};
  // A block ending at 50 ms gives a film of 200 ms, the shortest allowed, while an edit without
  // blocks gets 1000 ms.
  EXPECT_EQ(make_render_job(edit, [](const std::string&) { return RenderLaneKind::Video; }).duration_ms, 200u);
  edit.blocks.clear();
  EXPECT_EQ(make_render_job(edit, [](const std::string&) { return RenderLaneKind::Video; }).duration_ms, 1000u);
}

TEST(RenderProgressTest, Lines) {
  struct Step {
    const char* line;
    std::optional<int> pct;
  };
  RenderProgress p(10000);
  // One object reads these lines in order and remembers the last percentage, so moving a row can
  // change what others should give. Both keys hold microseconds despite the name out_time_ms:
  // 2,500,000 of 10,000,000 is 25%. A time that falls back, as the 0 after 26, is reported again.
  const Step steps[] = {
      {"frame=10", std::nullopt},
      {"out_time_us=+2500000", 25},
      {"out_time_ms=2500000", std::nullopt},  // the same percentage again
      {"out_time_ms=2600000  \r", 26},
      {"out_time_us=-5", std::nullopt},
      {"out_time_us=+", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"out_time_us=12x", std::nullopt},
      {"out_time_us=99999999999999999999999", std::nullopt},
      {"out_time=00:00:03.000000", std::nullopt},
      {"out_time_us=0", 0},
      {"out_time_ms=999000000", 99},  // beyond the end
      {"progress=continue", std::nullopt},
  };
  for (const auto& s : steps) EXPECT_EQ(p.line(s.line), s.pct) << s.line;
  EXPECT_FALSE(p.ended());
  // The end line only sets the flag. No 100% comes from here, as the file still has to be checked
  // after ffmpeg stops.
  EXPECT_EQ(p.line("progress=end"), std::nullopt);
  EXPECT_TRUE(p.ended());
  RenderProgress zero(0);
  // With a length of 0 there is nothing to divide by, and a positive time counts as beyond the
  // end, so it gives the same cap of 99.
  EXPECT_EQ(zero.line("out_time_us=5000"), 99);
}

// ---- Real renders --------------------------------------------------------------------------

std::string run(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  // Both streams are returned joined, because ffprobe answers on standard output and astats writes
  // to standard error. A failed run is recorded, but the caller goes on with whatever text there
  // is. `argv` must not be empty.
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << argv[0] << " " << (r ? r->err : r.error());
  return r ? r->out + r->err : std::string();
}

// Media made by ffmpeg itself: a moving test picture, a 1 kHz tone and a still image.
class RealRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The media are made once and shared by the tests of this suite, so a test must not change
    // them. They are created before SetUp changes TMPDIR and so never count in temp_entries.
    dir_ = new TempDir();
    const auto& d = dir_->root();
    run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", (d / "clip.mp4").string()});
    run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2",
         (d / "tone.wav").string()});
    run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:size=200x100", "-frames:v", "1",
         (d / "still.png").string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Temporary folders go into a folder of this test, where leftovers can be counted.
    tmp_ = std::make_unique<TempDir>();
    // The folder above is made before TMPDIR changes, since TempDir asks the system for the
    // temporary folder and that reads TMPDIR. An empty optional records that the variable was not
    // set, so TearDown can unset it again.
    if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
    ::setenv("TMPDIR", tmp_->root().c_str(), 1);
  }
  // This runs before the fixture and its tmp_ are destroyed, so TMPDIR no longer names the folder
  // when it is deleted.
  void TearDown() override {
    if (old_tmp_) ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  static fs::path media(const char* name) { return dir_->root() / name; }
  // Only the top level is counted: a folder is one entry whatever it holds.
  int temp_entries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp_->root())) ++n;
    return n;
  }

  static TempDir* dir_;
  std::unique_ptr<TempDir> tmp_;
  std::optional<std::string> old_tmp_;
};
TempDir* RealRender::dir_ = nullptr;

// Collects the status calls of a render. The lock covers calls from another thread; the tests read
// `seen` without it, and only after the render has returned.
struct StatusLog {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> seen;
  RenderStatus fn() {
    // The callback holds a pointer to this log, so the log has to outlive the render it is passed
    // to.
    return [this](int pct, const std::string& text) {
      std::lock_guard lock(mu);
      seen.emplace_back(pct, text);
    };
  }
};

// Brightness of a pixel (BT.601 weights).
double luma(const std::uint8_t* px) { return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]; }

// Gives the overall loudness of a stretch of the file in decibels. The value -200 stands for
// digital silence, whose level is minus infinity, and is also what comes back when no level was
// printed.
double rms_db(const fs::path& file, double from_s, double len_s) {
  // Placed before -i, -ss and -t limit what is read from the file, so only that window is
  // measured.
  const std::string out = run({"ffmpeg", "-nostdin", "-hide_banner", "-ss", std::to_string(from_s), "-t",
                               std::to_string(len_s), "-i", file.string(), "-af", "astats=measure_perchannel=none",
                               "-f", "null", "-"});
  std::smatch m;
  static const std::regex re(R"(RMS level dB: (-?inf|-?[0-9.]+))");
  std::string last;
  // The loop runs to the last match, so the figure printed last is the one used.
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  if (last.empty() || last.find("inf") != std::string::npos) return -200;
  return std::stod(last);
}

TEST_F(RealRender, VideoToneAndCaptionEndUpInTheFile) {
  RenderJob job;
  // On the timeline the clip fills 0 to 3 s, the still 3 to 4 s, and the tone sounds from 1.5 to
  // 2.5 s. The cue below shows from 0.5 to 2.5 s. The times probed later are chosen from these.
  job.blocks = {video(media("clip.mp4").string(), 0, 0, 3000), image(media("still.png").string(), 3000, 1000),
                audio(media("tone.wav").string(), 1500, 0, 1000)};
  job.duration_ms = 4000;
  job.cue_style.size_px = 28;
  job.cue_style.bg = {0, 0, 0, 255};
  job.cue_style.text = {255, 255, 255, 255};
  job.cues = {{1, 500, 2500, "Caption band"}};
  // Nothing here creates the folder "out", so the render has to.
  const fs::path out = tmp_->root() / "out" / "render.mp4";
  StatusLog log;
  const auto r = render_edit_timeline(job, out, AppLocale::En, log.fn());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Exported " + out.string());
  EXPECT_EQ(temp_entries(), 1);  // only the output folder: the temporary folder is gone
  // A single entry means that no partial file was left beside the finished one.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);

  const std::string probe = run({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_name,width,height,r_frame_rate,sample_rate,channels:format=duration",
                                 "-of", "default=noprint_wrappers=1", out.string()});
  EXPECT_THAT(probe, HasSubstr("codec_name=h264"));
  EXPECT_THAT(probe, HasSubstr("width=640\nheight=360"));
  EXPECT_THAT(probe, HasSubstr("r_frame_rate=25/1"));
  EXPECT_THAT(probe, HasSubstr("codec_name=aac"));
  EXPECT_THAT(probe, HasSubstr("sample_rate=44100\nchannels=2"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe, m, std::regex(R"(duration=([0-9.]+))")));
  EXPECT_NEAR(std::stod(m[1]), 4.0, 0.1);

  // Status: "Exporting video…", rising percentages below 100, then 100.
  ASSERT_GE(log.seen.size(), 3u);
  EXPECT_EQ(log.seen.front().second, "Exporting video…");
  EXPECT_EQ(log.seen.back().second, "Exporting video… 100%");
  // The first and last entries are left out of the loop as they have other texts, but the first
  // still serves as the lower bound for the second.
  for (std::size_t i = 1; i + 1 < log.seen.size(); ++i) {
    EXPECT_GT(log.seen[i].first, log.seen[i - 1].first);
    EXPECT_LT(log.seen[i].first, 100);
    EXPECT_EQ(log.seen[i].second, "Exporting video… " + std::to_string(log.seen[i].first) + "%");
  }

  // The caption band of a frame inside the cue's time is our cue picture (opaque box, so the
  // picture under it does not matter); outside the cue's time it is not.
  const auto cue = make_cue_picture("Caption band", job.cue_style, job.side_pad);
  ASSERT_TRUE(cue);
  // Returns the mean brightness difference between the caption area of a frame and the cue
  // picture. The grabs are written after the temporary folder was counted, so they don't disturb
  // that check.
  auto band_diff = [&](double at_s) {
    const fs::path grab = tmp_->root() / ("grab_" + std::to_string(int(at_s * 1000)) + ".png");
    run({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(at_s), "-i", out.string(), "-frames:v", "1",
         grab.string()});
    const auto frame = read_png_file(grab);
    EXPECT_TRUE(frame && frame->width == 640 && frame->height == 360);
    // An unreadable frame gives a huge difference, so the check inside the cue fails as well.
    if (!frame) return 1e9;
    const auto& p = cue->picture;
    const int side_px = cue_measures(job.cue_style, job.side_pad).side_px;
    // The overlay works on 4:2:0 pictures and so puts the picture at even coordinates.
    const std::uint32_t x0 = std::max<std::uint32_t>(side_px, (640 - p.width) / 2) & ~1u;
    // The 24 is the bottom margin of the graph's y=H-h-24, and clearing the lowest bit rounds down
    // to even. A picture 45 high would give 360 - 45 - 24 = 291, so 290.
    const std::uint32_t y0 = (360 - p.height - 24) & ~1u;
    double sum = 0;
    int n = 0;
    // Inner pixels only: the rounded corners blend with the picture below.
    for (std::uint32_t y = 4; y + 4 < p.height; ++y)
      for (std::uint32_t x = 4; x + 4 < p.width; ++x) {
        sum += std::abs(luma(p.at(x, y)) - luma(frame->at(x0 + x, y0 + y)));
        ++n;
      }
    return sum / n;
  };
  // 1.5 s lies within the cue. 2.8 s is after it but still before the clip ends at 3 s, so the
  // caption area then shows the moving test picture, which differs strongly from the cue.
  const double inside = band_diff(1.5), outside = band_diff(2.8);
  EXPECT_LT(inside, 3.0);
  EXPECT_GT(outside, 40.0);
  std::printf("caption band: %.2f inside the cue, %.2f outside\n", inside, outside);

  // The tone starts at its block's delay.
  EXPECT_LT(rms_db(out, 0.2, 1.1), -60);
  // The windows keep clear of the tone's edges at 1.5 and 2.5 s, because AAC smears sound a little
  // in time: 0.2 to 1.3 s is silent, 1.6 to 2.4 s sounds, 2.8 to 3.8 s is silent again.
  EXPECT_GT(rms_db(out, 1.6, 0.8), -30);
  EXPECT_LT(rms_db(out, 2.8, 1.0), -60);
}

TEST_F(RealRender, AFailedRunLeavesNoFileAndKeepsTheOldOne) {
  const fs::path out = tmp_->root() / "keep.mp4";
  testing::write_file(out, "older export");
  RenderJob job;
  job.blocks = {video(media("missing.mp4").string(), 0, 0, 1000)};
  job.duration_ms = 1000;
  job.cues = {{1, 0, 500, "text"}};
  // The empty status callback is part of the test: a render must work without one.
  const auto r = render_edit_timeline(job, out, AppLocale::En, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("missing.mp4"));
  // The error text is limited to 700 characters, not bytes, and a character takes up to four bytes
  // in UTF-8.
  EXPECT_LE(r.error().size(), 700u * 4);
  EXPECT_EQ(testing::read_file(out), "older export");
  EXPECT_EQ(temp_entries(), 1);  // keep.mp4 alone: no partial file, no temporary folder

  RenderOptions no_ffmpeg;
  no_ffmpeg.ffmpeg = tmp_->root() / "no-such-ffmpeg";
  const auto missing = render_edit_timeline(RenderJob{}, tmp_->root() / "x.mp4", AppLocale::En, {}, no_ffmpeg);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("no-such-ffmpeg"));
  EXPECT_EQ(temp_entries(), 1);
}

// A stand-in for ffmpeg that reports progress, says a lot on standard error (ending in a byte
// that is not UTF-8 and a last line), exits 0 and writes no file.
TEST_F(RealRender, ExitZeroWithoutAFileFailsWithTheEndOfStandardError) {
  const fs::path fake = tmp_->root() / "fake-ffmpeg";
  // The hundred noise lines of 15 characters make 1500, well over the 700 that are kept, so the
  // start has to be cut. The doubled backslashes leave the escapes to the shell's printf, which
  // turns \377 into the byte 0xFF.
  testing::write_file(fake,
                      "#!/bin/sh\n"
                      "printf 'out_time_us=500000\\nout_time_ms=+1000000\\nprogress=end\\nout_time_us=1500000\\n'\n"
                      "i=0; while [ $i -lt 100 ]; do printf 'noise line %03d\\n' $i >&2; i=$((i+1)); done\n"
                      "printf 'bad \\377 byte\\nthe last words\\n' >&2\n"
                      "exit 0\n");
  // The script must be executable to be started; write_file has already closed it, which matters
  // because Linux refuses to run a file still open for writing.
  fs::permissions(fake, fs::perms::owner_all);
  RenderOptions options;
  options.ffmpeg = fake;
  RenderJob job;
  job.duration_ms = 2000;
  StatusLog log;
  const auto r = render_edit_timeline(job, tmp_->root() / "none.mp4", AppLocale::En, log.fn(), options);
  ASSERT_FALSE(r);
  // Exactly 700 characters: the byte that is not UTF-8 counts as one, after its replacement by
  // U+FFFD.
  EXPECT_EQ(utf8_length(r.error()), 700u);
  EXPECT_TRUE(r.error().ends_with("bad \uFFFD byte\nthe last words\n")) << r.error();
  // 25% and 50%; nothing after "progress=end".
  ASSERT_EQ(log.seen.size(), 3u);
  // The first entry is the opening text. 500,000 of 2,000,000 microseconds is 25%; the time after
  // the end line would have given 75%. A failed run never reports 100%.
  EXPECT_EQ(log.seen[1].second, "Exporting video… 25%");
  EXPECT_EQ(log.seen[2].second, "Exporting video… 50%");
  EXPECT_EQ(temp_entries(), 1);  // the stand-in alone
}

// The nice value of the running process whose command line holds `needle`; none when none does.
std::optional<int> nice_of_process_with(const std::string& needle) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    // Only the folders with all-digit names in /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
    // The arguments are separated by NUL bytes, so `needle` has to lie within one argument. A
    // process that ended in the meantime reads as empty and is passed over.
    const std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (line.find(needle) == std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a closing one, so
    // fields are counted from the last parenthesis.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields after the name: state is field 3, nice field 19.
    for (int k = 3; k <= 19 && rest >> field; ++k) {
      if (k == 19) return std::stoi(field);
    }
  }
  return std::nullopt;
}

TEST_F(RealRender, CancellingTheJobKillsFfmpegAndLeavesNothing) {
  jobs::JobRunner runner;
  RenderJob job;
  job.blocks = {image(media("still.png").string(), 0, 600000)};
  job.duration_ms = 600000;  // ten minutes: far longer than the test waits
  const fs::path out = tmp_->root() / "long.mp4";
  auto handle = start_render_job(runner, job, out, AppLocale::En);
  // The encoder runs at a lower priority, so on a busy machine its first frame may take a while.
  (void)wd::testsupport::wait_until([&] { return !(handle.progress().done < 1); });
  // The wait's own result is ignored; this line reports a timeout. One percent of this job is six
  // seconds of film.
  EXPECT_GE(handle.progress().done, 1u);
  EXPECT_THAT(handle.progress().text, HasSubstr("Exporting video… "));
  // The encoder runs below normal priority, so playback in the editor keeps its share meanwhile.
  const auto nice = nice_of_process_with(".long.mp4.");
  ASSERT_TRUE(nice) << "no ffmpeg writing the output";
  EXPECT_GE(*nice, 10);
  handle.cancel();
  // The job has to be over before the folder is counted, as its own clean-up removes the partial
  // file and the temporary folder.
  runner.wait_idle();
  const auto r = handle.take();
  // There are two levels: the outer value says the job delivered a result, the inner one that this
  // result is an error.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temp_entries(), 0);
}

// A grey PNG of the given size, every sample `level`, written a row at a time: a 40000 x 40000
// picture is a file of a few megabytes.
void write_flat_grey_png(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  std::ofstream f(path, std::ios::binary);
  // PNG integers are big-endian: 40000, or 0x9C40, is written as 00 00 9C 40.
  const auto be = [](std::string& out, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string c;
    be(c, static_cast<std::uint32_t>(data.size()));
    c += type;
    c += data;
    // The check sum covers the type and the data but not the length, so it starts four bytes in.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
    be(c, static_cast<std::uint32_t>(crc));
    f.write(c.data(), static_cast<std::streamsize>(c.size()));
  };
  f.write("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be(ihdr, width);
  be(ihdr, height);
  // The explicit length is needed because the bytes include zeros, where a plain literal would
  // end. They mean 8 bits a sample, greyscale, and the standard compression, filter and no
  // interlacing.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  z_stream z{};
  // Z_RLE suits rows of one repeated value. A failed ASSERT leaves only this function; the calling
  // test goes on.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  // Each row is one filter byte and then the samples; the zero set below means the row is stored
  // unfiltered.
  std::string row(std::size_t(width) + 1, static_cast<char>(level));
  row[0] = 0;
  std::string idat;
  std::vector<unsigned char> out(1 << 16);
  // One pass more than there are rows: the last brings no input and asks deflate to finish the
  // stream. Only one row is held at a time, where the whole 40000 x 40000 picture would need 1.6
  // GB.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled output buffer may mean that more is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", "");
}

// The editor's preview takes a picture beyond the common decoder's limits through the render's
// shrinker: a 40000 x 40000 grey PNG comes back 960 x 540 at most, its grey kept; a small one whole.
TEST(PictureFit, PreviewReadsAHugePictureShrunk) {
  TempDir dir;
  write_flat_grey_png(dir.root() / "huge_40000.png", 40000, 40000, 90);
  auto huge = read_picture_within(dir.root() / "huge_40000.png", 960, 540);
  ASSERT_TRUE(huge) << huge.error();
  // The height decides: 540 / 40000 is the smaller scale, and a square picture becomes 540 x 540,
  // not 960 wide.
  EXPECT_EQ(huge->width, 540u);
  EXPECT_EQ(huge->height, 540u);
  EXPECT_EQ(int(huge->at(270, 270)[0]), 90);
  write_flat_grey_png(dir.root() / "small.png", 64, 32, 200);
  auto small = read_picture_within(dir.root() / "small.png", 960, 540);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 64u);
  EXPECT_EQ(small->height, 32u);
  EXPECT_EQ(int(small->at(3, 3)[0]), 200);
  std::ofstream(dir.root() / "notes.png") << "not a picture";
  const auto bad = read_picture_within(dir.root() / "notes.png", 960, 540);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("notes.png"));
}

// PNG flavours ffmpeg writes (palette, grey of 1 to 16 bits, colour of 8 and 16 bits, with and
// without alpha) all shrink to the colour they show.
TEST(PictureFit, ShrinksEveryPngFlavourToItsColour) {
  TempDir dir;
  struct Case {
    const char* pix_fmt;
    int r, g, b;
  };
  const Case cases[] = {{"rgb24", 200, 40, 40}, {"rgba", 200, 40, 40}, {"rgb48be", 200, 40, 40}, {"rgba64be", 200, 40, 40},
                        {"pal8", 200, 40, 40},  {"gray", 90, 90, 90},   {"gray16be", 90, 90, 90}, {"ya8", 90, 90, 90},
                        {"monob", 255, 255, 255}};
  for (const auto& c : cases) {
    const fs::path png = dir.root() / (std::string(c.pix_fmt) + ".png");
    char colour[16];
    // The colour 200, 40, 40 becomes 0xC82828, eight characters and the end mark, which fits the
    // 16 bytes.
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", c.r, c.g, c.b);
    run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", std::string("color=c=") + colour + ":size=96x48",
         "-frames:v", "1", "-pix_fmt", c.pix_fmt, png.string()});
    auto small = shrink_png_file(png, 12, 6);
    ASSERT_TRUE(small) << c.pix_fmt << ": " << small.error();
    ASSERT_EQ(small->width, 12u);
    ASSERT_EQ(small->height, 6u);
    // Two opposite corners are enough for a flat colour, and they also show that the first and the
    // last row and column were filled.
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{11u, 5u}}) {
      const std::uint8_t* px = small->at(x, y);
      const int tolerance = std::string(c.pix_fmt) == "monob" ? 8 : 3;  // ffmpeg dithers to one bit
      EXPECT_NEAR(px[0], c.r, tolerance) << c.pix_fmt;
      EXPECT_NEAR(px[1], c.g, tolerance) << c.pix_fmt;
      EXPECT_NEAR(px[2], c.b, tolerance) << c.pix_fmt;
      // Flavours without alpha must come back fully opaque.
      EXPECT_EQ(px[3], 255) << c.pix_fmt;
    }
  }
  // A file cut short says so.
  const std::string whole = [&] {
    std::ifstream f(dir.root() / "rgb24.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  // Half the file keeps the header whole, so the failure comes from the picture data and not from
  // the size.
  std::ofstream(dir.root() / "cut.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
  const auto cut = shrink_png_file(dir.root() / "cut.png", 12, 6);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), HasSubstr("PNG"));
}

// An 8-bit RGB PNG in memory from its raw rows (each a filter byte and the samples).
std::string rgb_png(std::uint32_t width, std::uint32_t height, const std::string& rows) {
  const auto be = [](std::string& out, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  std::string file("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string c;
    be(c, static_cast<std::uint32_t>(data.size()));
    c += type;
    c += data;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
    be(c, static_cast<std::uint32_t>(crc));
    file += c;
  };
  // Width and height are not checked against `rows`, which lets the tests below build files whose
  // header claims more, or less, than the data holds.
  std::string ihdr;
  be(ihdr, width);
  be(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  // compressBound gives the largest size possible; compress2 then stores the real one in the same
  // variable, and the string is cut to it before it becomes a chunk.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
            static_cast<uLong>(rows.size()), 9);
  packed.resize(packed_size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return file;
}

// Two rows of red, red, blue, blue.
std::string red_blue_rows() {
  // The filter byte is added by count, since a literal "\0" would be taken as an empty string. A
  // row is 1 + 4 * 3 = 13 bytes.
  const std::string row = std::string(1, '\0') + "\xC8\x28\x28" "\xC8\x28\x28" "\x28\x28\xC8" "\x28\x28\xC8";
  return row + row;
}

TEST(PictureFit, ARealPngShrinksWithItsColoursInPlace) {
  TempDir dir;
  const fs::path file = dir.root() / "halves.png";
  std::ofstream(file, std::ios::binary) << rgb_png(4, 2, red_blue_rows());
  auto small = shrink_png_file(file, 2, 1);
  ASSERT_TRUE(small) << small.error();
  ASSERT_EQ(small->width, 2u);
  ASSERT_EQ(small->height, 1u);
  // Each result pixel covers a 2 x 2 block of one colour, so the values must be exact: 0xC8 is 200
  // and 0x28 is 40. Red on the left and blue on the right would expose swapped channels or a
  // mirrored row.
  EXPECT_EQ(std::vector<int>(small->at(0, 0), small->at(0, 0) + 4), (std::vector<int>{200, 40, 40, 255}));
  EXPECT_EQ(std::vector<int>(small->at(1, 0), small->at(1, 0) + 4), (std::vector<int>{40, 40, 200, 255}));
}

// Damaged and hostile files are refused with a reason, and a size beyond the limits is refused
// from the header, before any row is read or a buffer for the picture allocated.
TEST(PictureFit, HostilePngsAreRefusedWithAReason) {
  TempDir dir;
  const std::string good = rgb_png(4, 2, red_blue_rows());
  // The chunk begins four bytes before its type, at the length field.
  const std::size_t idat = good.find("IDAT") - 4;
  std::string bad_crc = good;
  // The closing IEND chunk has no data and takes 12 bytes: length, type and check sum. The byte
  // just before it ends the IDAT check sum.
  bad_crc[good.size() - 12 - 1] ^= 0x01;  // the last byte of the IDAT chunk's check sum
  std::string bad_filter_rows = red_blue_rows();
  // Rows are 13 bytes long, so index 13 opens the second one.
  bad_filter_rows[13] = 7;  // the second row's filter byte: there are five filters (0 to 4)
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The order matters, as the "huge" entry is used again below as cases[3]. "truncated" keeps the
  // length, the type and six bytes of data; the oversized entries carry at most a single row, so a
  // wrong order of checks would show as another reason.
  const Case cases[] = {
      {"truncated", good.substr(0, idat + 14), "ends early"},
      {"no data chunk", good.substr(0, idat), "ends early"},
      {"bad check sum", bad_crc, "CRC"},
      {"huge", rgb_png(60000, 60000, std::string(1 + 60000 * 3, '\0')), "too large to render (60000 × 60000 pixels"},
      {"wider than the limit", rgb_png(1'000'001, 1, std::string(1 + 1'000'001 * 3, '\0')), "too large to render"},
      {"wider than a PNG may be", rgb_png(0x80000000u, 1, std::string(1, '\0')), "out of range"},
      {"zero width", rgb_png(0, 2, red_blue_rows()), "IHDR"},
      {"zero height", rgb_png(4, 0, ""), "IHDR"},
      {"bad row filter", rgb_png(4, 2, bad_filter_rows), "filter"},
      {"not a PNG", "GIF89a" + good.substr(6), "not a PNG"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.root() / "hostile.png";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto r = shrink_png_file(file, 2, 1);
    EXPECT_FALSE(r) << c.name;
    // An unexpected success has no error to read, so the loop goes on to the next case.
    if (r) continue;
    EXPECT_THAT(r.error(), HasSubstr(c.reason)) << c.name;
  }
  // Through the render's own step the refusal names the picture, and nothing is written.
  const fs::path huge = dir.root() / "huge.png";
  std::ofstream(huge, std::ios::binary) << cases[3].bytes;
  const auto fit = fit_picture_file(huge, dir.root() / "small.png", 640, 360);
  ASSERT_FALSE(fit);
  EXPECT_THAT(fit.error(), HasSubstr("huge.png: the picture is too large to render"));
  EXPECT_FALSE(fs::exists(dir.root() / "small.png"));
}

TEST(PictureFit, SizesWithinTheFrame) {
  EXPECT_EQ(fit_within(40000, 40000, 640, 360).width, 360u);
  // The scale is the smaller of 640 / 40000 and 360 / 40000, so the height sets both sides.
  EXPECT_EQ(fit_within(40000, 40000, 640, 360).height, 360u);
  EXPECT_EQ(fit_within(1920, 1080, 640, 360).width, 640u);
  EXPECT_EQ(fit_within(1920, 1080, 640, 360).height, 360u);
  EXPECT_EQ(fit_within(200, 100, 640, 360).width, 200u);  // small pictures stay as they are
  // Scaled by 640 / 100000 the height would be 0.064; it is raised to 1, so no side becomes empty.
  EXPECT_EQ(fit_within(100000, 10, 640, 360).height, 1u);
}

// A 40000 x 40000 picture on the timeline: the render shrinks it once and ends, where ffmpeg on
// its own decodes (or refuses) the whole picture for every frame and never finishes.
TEST_F(RealRender, AGiantPictureIsShrunkOnceAndTheRenderEnds) {
  const fs::path giant = tmp_->root() / "giant.png";
  write_flat_grey_png(giant, 40000, 40000, 200);
  RenderJob job;
  job.blocks = {image(giant.string(), 0, 1000)};
  job.duration_ms = 1000;
  const fs::path out = tmp_->root() / "giant.mp4";
  jobs::JobRunner runner;
  auto handle = start_render_job(runner, job, out, AppLocale::En);
  // A hang guard only: the render takes seconds.
  if (!handle.wait_for(std::chrono::minutes(5))) handle.cancel();
  // After a finish or a cancel the runner must be idle before the result is taken.
  runner.wait_idle();
  const auto taken = handle.take();
  ASSERT_TRUE(taken);
  const auto& r = *taken;
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(fs::is_regular_file(out));
  // The frame shows the picture's grey, not black.
  const fs::path frame = tmp_->root() / "frame.png";
  run({"ffmpeg", "-nostdin", "-v", "error", "-i", out.string(), "-frames:v", "1", frame.string()});
  const auto pic = read_png_file(frame);
  ASSERT_TRUE(pic);
  // The centre is used because the square picture is 360 wide in a frame of 640, with black bars
  // of 140 at each side. The grey is 200, so 150 leaves room for encoding loss and is still far
  // from black.
  EXPECT_GT(luma(pic->at(pic->width / 2, pic->height / 2)), 150);
}

}  // namespace
}  // namespace wd::frame_reel
