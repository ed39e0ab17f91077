// Cut, denoise, mix and move against the real ffmpeg, with ffprobe and sox as the checking peers,
// and the exact argument lists the commands hand to ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/jobs.hpp"
#include "common/text.hpp"

#include "frame_reel/ffmpeg_paths.hpp"
#include "frame_reel/media_commands.hpp"
#include "library_fixtures.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::have_tool;
using testing::make_lavfi;
using testing::probe;
using testing::TempDir;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. All three tools are required even where a test
// uses fewer.
#define NEED_TOOLS()                                                                       \
  if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("sox")) GTEST_SKIP() \
      << "ffmpeg, ffprobe or sox is not installed"

// Compares the built argument lists as plain data, without starting ffmpeg. Spans carry start and
// end in milliseconds while "-t" takes a length, so 1500 to 4000 becomes "-ss 1.500" and "-t
// 2.500". The "file:" prefix makes ffmpeg take a name as a path even when it contains a colon.
TEST(MediaCommandArgs, CutDenoiseAndMixListsAreExact) {
  EXPECT_EQ(cut_audio_args({"/m/a.flac", 1500, 4000}, "/o/x.wav"),
            (std::vector<std::string>{"-y", "-ss", "1.500", "-t", "2.500", "-i", "file:/m/a.flac", "-ac", "1", "-c:a",
                                      "pcm_s16le", "file:/o/x.wav"}));
  // An end at or before the start cuts to the end of the source: no "-t".
  EXPECT_EQ(cut_audio_args({"/m/-a.wav", 2000, 2000}, "/o/x.wav"),
            (std::vector<std::string>{"-y", "-ss", "2.000", "-i", "file:/m/-a.wav", "-ac", "1", "-c:a", "pcm_s16le",
                                      "file:/o/x.wav"}));
  // With a picture, the first video stream is copied untouched and the first audio stream is
  // filtered and encoded to AAC. Without one, "-vn" leaves out any picture stream, such as cover
  // art, and the result is PCM.
  EXPECT_EQ(denoise_args("/m/talk.mp4", true, "/m/talk_denoise.mp4"),
            (std::vector<std::string>{"-y", "-i", "file:/m/talk.mp4", "-map", "0:v:0", "-map", "0:a:0", "-c:v", "copy",
                                      "-af", "afftdn=nr=12:nf=-25", "-c:a", "aac", "-b:a", "160k",
                                      "file:/m/talk_denoise.mp4"}));
  EXPECT_EQ(denoise_args("/m/v.flac", false, "/m/v_denoise.wav"),
            (std::vector<std::string>{"-y", "-i", "file:/m/v.flac", "-vn", "-af", "afftdn=nr=12:nf=-25", "-c:a",
                                      "pcm_s16le", "file:/m/v_denoise.wav"}));
  // A part is path, start in the source, length and position in the mix, all times in
  // milliseconds. The second one plays 3.25 s from the start of b.wav, beginning 2 s into the mix.
  const std::vector<MixPart> parts{{"/m/a.wav", 1500, 2000, 0}, {"/m/b.wav", 0, 3250, 2000}};
  // Each input is trimmed, has its timestamps reset to zero, is brought to one sample format,
  // layout and rate, and is then delayed. The reset must come before the delay, or the trimmed-off
  // start would still count in the timing. The delay is given once per stereo channel, hence
  // "2000|2000".
  EXPECT_EQ(mix_filter_graph(parts, true),
            "[0:a]atrim=start=1.500:duration=2.000,asetpts=PTS-STARTPTS,aformat=sample_fmts=fltp:channel_layouts="
            "stereo,aresample=44100,adelay=0|0[a0];[1:a]atrim=start=0.000:duration=3.250,asetpts=PTS-STARTPTS,"
            "aformat=sample_fmts=fltp:channel_layouts=stereo,aresample=44100,adelay=2000|2000[a1];[a0][a1]amix="
            "inputs=2:duration=longest:dropout_transition=0:normalize=0[out]");
  // A length of zero is raised to one millisecond, so the trim still has a positive duration.
  EXPECT_TRUE(mix_filter_graph({{"/m/a.wav", 0, 0, 0}}, false).find("duration=0.001") != std::string::npos);
  // With the flag false the graph ends without the normalize option, and amix then applies its own
  // default scaling.
  EXPECT_TRUE(mix_filter_graph({{"/m/a.wav", 0, 0, 0}}, false).ends_with("dropout_transition=0[out]"));
  EXPECT_EQ(mix_args(parts, "/o/mix.wav", false),
            (std::vector<std::string>{"-y", "-i", "file:/m/a.wav", "-i", "file:/m/b.wav", "-filter_complex",
                                      mix_filter_graph(parts, false), "-map", "[out]", "-c:a", "pcm_s16le",
                                      "file:/o/mix.wav"}));
  // The command is the program plus "-nostdin", which keeps ffmpeg from reading the input of the
  // process that started it.
  const auto base = ffmpeg_command_nostdin();
  ASSERT_EQ(base.argv.size(), 2u);
  EXPECT_EQ(base.argv[1], "-nostdin");
}

TEST(CutAudio, EqualsSoxTrimSampleForSample) {
  NEED_TOOLS();
  TempDir dir;
  const auto src = dir.root() / "tone.wav";
  ASSERT_TRUE(make_lavfi("sine=frequency=440:sample_rate=48000:duration=3", src, {"-ac", "1", "-c:a", "pcm_s16le"}));
  const auto out = dir.root() / "cut.wav";
  auto r = cut_audio_segment({src.string(), 500, 1750}, out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out.string());
  EXPECT_EQ(probe(out, "a", "channels"), "1");
  EXPECT_EQ(probe(out, "a", "sample_rate"), "48000");  // no rate forced
  EXPECT_EQ(probe(out, "a", "codec_name"), "pcm_s16le");
  const auto ref = dir.root() / "sox.wav";
  // The span 500 to 1750 ms is 1.25 s long. The trim effect of sox takes a start and a length, so
  // it is given 0.5 and 1.25, not the end time.
  ASSERT_TRUE(testing::run_tool({"sox", src.string(), ref.string(), "trim", "0.5", "1.25"}));
  auto ours = testing::wav_samples(out), theirs = testing::wav_samples(ref);
  ASSERT_TRUE(ours && theirs);
  // Counted in bytes: 1.25 s at 48000 Hz is 60000 samples of two bytes each.
  EXPECT_EQ(ours->size(), 60000u * 2);
  EXPECT_TRUE(*ours == *theirs) << "the cut differs from sox's trim";
}

TEST(CutAudio, FailuresAreReported) {
  NEED_TOOLS();
  TempDir dir;
  EXPECT_EQ(cut_audio_segment({(dir.root() / "none.wav").string(), 0, 10}, dir.root() / "o.wav").error(),
            "source missing");
  const auto src = dir.root() / "short.wav";
  ASSERT_TRUE(make_lavfi("sine=duration=1", src));
  // Past the end: ffmpeg exits 0 with a bare header; that is no clip.
  const auto out = dir.root() / "late.wav";
  auto r = cut_audio_segment({src.string(), 5000, 6000}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ffmpeg wrote no audio");
  // The bare header ffmpeg left behind has to be deleted, or an empty late.wav would look like a
  // finished cut.
  EXPECT_FALSE(fs::exists(out));
  testing::write_file(dir.root() / "text.wav", "not audio at all");
  // Here ffmpeg itself exits with an error, which gets a different message from a run that ends
  // well but yields no sound.
  EXPECT_EQ(cut_audio_segment({(dir.root() / "text.wav").string(), 0, 500}, out).error(), "ffmpeg failed");
}

// Returns the overall RMS level that sox measures, or -1 when sox cannot be run or prints no such
// line. The "-n" discards the audio output, and the statistics arrive on the error stream, which
// is why err is searched.
double sox_rms(const fs::path& f) {
  platform::ProcessSpec spec;
  spec.argv = {"sox", f.string(), "-n", "stat"};
  auto r = platform::run_process(spec);
  if (!r) return -1;
  auto at = r->err.find("RMS     amplitude:");
  if (at == std::string::npos) return -1;
  // The label is 18 characters long with its inner blanks, so the number follows it; stod skips
  // the spaces in front.
  return std::stod(r->err.substr(at + 18));
}

TEST(Denoise, WritesBesideTheSourceWithALowerNoiseFloor) {
  NEED_TOOLS();
  TempDir dir;
  const auto noisy = dir.root() / "voice.flac";
  ASSERT_TRUE(make_lavfi("anoisesrc=color=white:amplitude=0.05:duration=2:sample_rate=44100", noisy));
  // An audio source of any of these formats ends up as PCM, so voice.flac gives voice_denoise.wav
  // in the same folder, and the FLAC stays as it was for the comparison below.
  auto r = denoise_media_file(noisy, AppLocale::En);
  ASSERT_TRUE(r) << r.error();
  const auto out = dir.root() / "voice_denoise.wav";
  EXPECT_EQ(*r, "Denoised " + out.string());
  EXPECT_EQ(probe(out, "a", "codec_name"), "pcm_s16le");
  const double before = sox_rms(noisy), after = sox_rms(out);
  // Also stops the test if the measurement failed, since sox_rms then gives -1.
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before * 0.7) << before << " -> " << after;

  const auto video = dir.root() / "talk.mp4";
  // The test picture has no sound of its own. The extra sine input supplies it, because the video
  // form of the command maps an audio stream and fails without one.
  ASSERT_TRUE(make_lavfi("testsrc=size=160x120:rate=10:duration=1", video, {"-f", "lavfi", "-i", "sine=duration=1",
                                                                            "-c:v", "libx264", "-c:a", "aac",
                                                                            "-shortest"}));
  ASSERT_TRUE(denoise_media_file(video, AppLocale::En));
  // The first run took talk_denoise.mp4, so the second has to move on to the suffix _1 and leave
  // the earlier result alone.
  auto again = denoise_media_file(video, AppLocale::En);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "Denoised " + (dir.root() / "talk_denoise_1.mp4").string());
  EXPECT_EQ(probe(dir.root() / "talk_denoise.mp4", "v", "codec_name"), "h264");  // the picture copied
  EXPECT_EQ(probe(dir.root() / "talk_denoise.mp4", "a", "codec_name"), "aac");
}

TEST(Denoise, Refusals) {
  NEED_TOOLS();
  TempDir dir;
  testing::write_file(dir.root() / "notes.txt", "x");
  EXPECT_EQ(denoise_media_file(dir.root() / "notes.txt", AppLocale::En).error(),
            "Select an audio or video file on the slicer or compositor thumbnail strip.");
  EXPECT_FALSE(denoise_media_file(dir.root() / "gone.wav", AppLocale::En));
  // A video without sound: ffmpeg's own message, and no partial output left.
  const auto silent = dir.root() / "silent.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=160x120:rate=10:duration=1", silent, {"-c:v", "libx264"}));
  auto r = denoise_media_file(silent, AppLocale::En);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // The message comes from ffmpeg and can be long, so it is held to 500 characters, counted as
  // UTF-8 characters and not bytes.
  EXPECT_LE(utf8_length(r.error()), 500u);
  EXPECT_FALSE(fs::exists(dir.root() / "silent_denoise.mp4"));
  // Every numbered name taken: an error, nothing overwritten.
  testing::write_file(dir.root() / "full.wav", "x");
  testing::write_file(dir.root() / "full_denoise.wav", "keep");
  // Creates empty files for the suffixes 1 to 9999. With the plain name taken as well, the search
  // for a free name runs out and must give up with an error.
  for (int n = 1; n <= 9999; ++n) {
    std::ofstream(dir.root() / ("full_denoise_" + std::to_string(n) + ".wav"));
  }
  EXPECT_FALSE(denoise_output_path(dir.root() / "full.wav", false));
}

TEST(Mix, LevelsLengthAndStop) {
  NEED_TOOLS();
  TempDir dir;
  const auto a = dir.root() / "a.wav", b = dir.root() / "b.ogg";
  ASSERT_TRUE(make_lavfi("sine=frequency=300:sample_rate=22050:duration=3", a));
  ASSERT_TRUE(make_lavfi("sine=frequency=700:sample_rate=48000:duration=4", b));
  ChildSlot slot;
  std::atomic<bool> stop{false};
  const auto out = dir.root() / "mix.wav";
  // The first part fills 0 to 1 s and the second 2 to 3.5 s, with silence between them. The mix
  // lasts as long as its latest part, so 3.5 s. The sources differ in rate and are brought to
  // 44100 Hz stereo.
  ASSERT_TRUE(mix_audio_tracks({{a.string(), 1500, 1000, 0}, {b.string(), 0, 1500, 2000}}, out, slot, stop));
  EXPECT_EQ(probe(out, "a", "channels"), "2");
  EXPECT_EQ(probe(out, "a", "sample_rate"), "44100");
  EXPECT_NEAR(std::stod(probe(out, "a", "duration")), 3.5, 0.05);
  // The slot holds the running child only during the mix, so that others can find the process; it
  // must be empty again on return.
  EXPECT_FALSE(slot.child);
  // The first second holds the 300 Hz part alone: a sine of 1/8 peak spread to stereo at -3 dB,
  // and not halved again by amix (normalize off).
  const auto head = dir.root() / "head.wav";
  // Takes 0.1 to 0.9 s, clear of both edges of the first part, so that silence does not pull the
  // level down.
  ASSERT_TRUE(testing::run_tool({"sox", out.string(), head.string(), "trim", "0.1", "0.8"}));
  // A sine with peak 0.125 has an RMS of 0.125 / √2. The spread to stereo divides by √2 once more,
  // which gives 0.0625.
  EXPECT_NEAR(sox_rms(head), 0.125 / 2.0, 0.005);

  // No parts: both attempts fail and nothing is left.
  EXPECT_FALSE(mix_audio_tracks({}, out, slot, stop));
  EXPECT_FALSE(fs::exists(out));

  // A stop ends a long mix within the poll interval.
  const auto longer = dir.root() / "long.wav";
  // Half an hour of sound keeps ffmpeg busy long enough for the stop to arrive while the mix is
  // still running.
  ASSERT_TRUE(make_lavfi("sine=duration=1800:sample_rate=8000", longer));
  jobs::JobRunner runner;
  // The mix blocks the test's own thread, so the stop has to come from a second one. Waiting for
  // the child to appear makes sure a running process is stopped, and not a mix that has yet to
  // begin.
  runner.start("stop-later", [&](jobs::JobContext& ctx) {
    // Stops once ffmpeg runs the mix (a hang guard only).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until && !ctx.cancelled();) {
      {
        // The mixing thread changes slot.child, so it is read under the slot's mutex. The inner
        // block ends before the sleep, so the lock is not held while waiting.
        std::lock_guard lock(slot.mu);
        if (slot.child) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    return true;
  });
  // A mix that ran to its end would answer true and leave its file.
  EXPECT_FALSE(mix_audio_tracks({{longer.string(), 0, 1800000, 0}}, out, slot, stop));
  // The job uses slot and stop by reference, so it has to end before the slot is examined and the
  // locals go away.
  runner.wait_idle();
  EXPECT_FALSE(slot.child);
  EXPECT_FALSE(fs::exists(out));
}

TEST(MoveFiles, SkipsSameFolderNumbersCollisionsAndNeverOverwrites) {
  TempDir dir;
  const auto in = dir.root() / "in", dest = dir.root() / "dest";
  testing::write_file(in / "x.wav", "new x");
  testing::write_file(in / "noext", "new n");
  testing::write_file(dest / "x.wav", "old x");
  testing::write_file(dest / "x_1.wav", "old x1");
  testing::write_file(dest / "noext", "old n");
  testing::write_file(dest / "here.wav", "stays");
  // The destination is given with a trailing slash, yet here.wav is still recognised as lying
  // there already and is skipped. The count in the answer covers moved files, so it is 2 out of 3,
  // and the folder is shown as it was written.
  auto r = move_files_to_folder({(in / "x.wav").string(), (in / "noext").string(), (dest / "here.wav").string()},
                                dest.string() + "/");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dest.string() + "/ (2)");
  // Both x.wav and x_1.wav were taken, so the first free number is 2. A name without an extension
  // gets its number at the end.
  EXPECT_EQ(testing::read_file(dest / "x_2.wav"), "new x");
  EXPECT_EQ(testing::read_file(dest / "noext_1"), "new n");
  EXPECT_EQ(testing::read_file(dest / "x.wav"), "old x");
  EXPECT_EQ(testing::read_file(dest / "here.wav"), "stays");
  EXPECT_FALSE(fs::exists(in / "x.wav"));

  // A folder that cannot be made: nothing moved.
  testing::write_file(dir.root() / "blocker", "file");
  testing::write_file(in / "y.wav", "y");
  // The parent of the wanted folder is a regular file, so creating the folder fails before a file
  // is touched.
  EXPECT_FALSE(move_files_to_folder({(in / "y.wav").string()}, dir.root() / "blocker" / "sub"));
  EXPECT_TRUE(fs::exists(in / "y.wav"));

  // The single step refuses an existing target outright.
  EXPECT_FALSE(move_file_no_replace(in / "y.wav", dest / "x.wav"));
  EXPECT_EQ(testing::read_file(dest / "x.wav"), "old x");
}

// A rename cannot cross file systems, so the move has to copy the file and then delete the source.
// Numbering of taken names must work the same way on this path.
TEST(MoveFiles, AcrossFileSystemsCopiesThenDeletes) {
  struct stat a {}, b {};
  const fs::path shm = "/dev/shm";
  // Two folders lie on different file systems when their device numbers differ. With equal numbers
  // a plain rename would succeed and the copy would go untested, so the test is skipped.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system (a tmpfs at /dev/shm) beside the temporary folder";
  TempDir dir;
  // The process id keeps test programs running at the same time apart. This folder lies outside
  // TempDir, so it is removed by hand at the end.
  const fs::path other = shm / ("wd_reel_move_" + std::to_string(::getpid()));
  fs::create_directories(other);
  // Three MiB of data, compared in full after the move, so a copy that was cut short would show.
  std::string big(3 << 20, 'q');
  testing::write_file(dir.root() / "big.wav", big);
  testing::write_file(other / "big.wav", "old");
  auto r = move_files_to_folder({(dir.root() / "big.wav").string()}, other);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(other / "big_1.wav"), big);
  EXPECT_EQ(testing::read_file(other / "big.wav"), "old");
  EXPECT_FALSE(fs::exists(dir.root() / "big.wav"));
  // The copy road itself never writes over a file.
  testing::write_file(dir.root() / "c.wav", "c");
  EXPECT_FALSE(copy_file_exclusive(dir.root() / "c.wav", other / "big.wav"));
  EXPECT_EQ(testing::read_file(other / "big.wav"), "old");
  fs::remove_all(other);
}

TEST(ExportWorkers, ClipsIntoAFolderAndAJoinedComposition) {
  NEED_TOOLS();
  TempDir dir;
  const auto src = dir.root() / "My take.wav";
  ASSERT_TRUE(make_lavfi("sine=frequency=500:sample_rate=44100:duration=3", src));
  std::vector<std::string> progress;
  auto sink = [&](std::string s) { progress.push_back(std::move(s)); };
  const std::vector<MediaSpan> spans{{src.string(), 0, 1000}, {src.string(), 1500, 2250}};
  // The target folder does not exist yet and is created by the export. A file name is made of the
  // source's stem, a three-digit clip number and the span in seconds, so 1500 to 2250 ms gives
  // snap002_1.50-2.25s.
  auto r = export_clip_audio(spans, dir.root() / "out", AppLocale::En, sink);
  ASSERT_TRUE(r) << r.error();
  const auto first = dir.root() / "out" / "My take_snap001_0.00-1.00s.wav";
  const auto second = dir.root() / "out" / "My take_snap002_1.50-2.25s.wav";
  EXPECT_EQ(*r, first.string() + "\n" + second.string());
  EXPECT_EQ(progress, (std::vector<std::string>{"Exporting… 1/2", "Exporting… 2/2"}));
  // The same export again must not replace the first files, so the names gain _1. An empty
  // progress callback is accepted.
  auto again = export_clip_audio(spans, dir.root() / "out", AppLocale::En, {});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->starts_with((dir.root() / "out" / "My take_snap001_0.00-1.00s_1.wav").string()));

  // The composition lands beside its source, and its title becomes the file name. The colon and
  // the slash cannot stay in it as they are and turn into underscores.
  auto joined = export_composition(spans, "Mix: A/B", AppLocale::En, {});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, (dir.root() / "Mix_ A_B.wav").string());
  // The two spans add up to 1 s + 0.75 s = 1.75 s.
  EXPECT_NEAR(std::stod(probe(*joined, "a", "duration")), 1.75, 0.01);
  EXPECT_EQ(export_composition({}, "x", AppLocale::En, {}).error(), "empty composition");

  const auto other_rate = dir.root() / "r48.wav";
  ASSERT_TRUE(make_lavfi("sine=sample_rate=48000:duration=1", other_rate));
  // One source runs at 44100 Hz and the other at 48000 Hz. The join refuses such a pair instead of
  // resampling one of them.
  EXPECT_EQ(concat_media({{src.string(), 0, 500}, {other_rate.string(), 0, 500}}, dir.root() / "c.wav",
                         AppLocale::En, {})
                .error(),
            "sample rates differ");
  // Inside single quotes a quote cannot be escaped for the concat list, so the text closes the
  // quotes, adds an escaped quote and opens them again. A path with a line break does not fit this
  // one-line form and is refused.
  EXPECT_EQ(*concat_list_line("/t/it's.wav"), "file '/t/it'\\''s.wav'");
  EXPECT_FALSE(concat_list_line("/t/a\nb.wav"));
}

TEST(ExportWorkers, GrabFrameWritesAPng) {
  NEED_TOOLS();
  TempDir dir;
  const auto video = dir.root() / "v.mp4";
  ASSERT_TRUE(make_lavfi("testsrc=size=320x240:rate=10:duration=2", video, {"-c:v", "libx264"}));
  // Asks for the picture at 1000 ms, inside the two-second video. The answer is the path of the
  // written image, and its width of 320 shows that the frame was not scaled down.
  auto r = grab_frame(video, 1000, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(probe(*r, "v", "width"), "320");
  EXPECT_EQ(grab_frame(dir.root() / "none.mp4", 0, {}).error(), "source missing");
}

// Existence is checked first, so this test needs no desktop and no external tools.
TEST(Reveal, AVanishedFileIsReportedWithoutStartingTheFileManager) {
  TempDir dir;
  auto r = reveal_media_file(dir.root() / "gone.wav", AppLocale::En);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File no longer exists.");
  EXPECT_EQ(export_progress_text(AppLocale::En, 2, 5), "Exporting… 2/5");
}

}  // namespace
}  // namespace wd::frame_reel
