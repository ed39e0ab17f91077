// Two-stem separation against a separator stand-in in bin/ that needs its ../lib to start and
// splits with sox: output names beside the media file, the separator's environment, and failures.
#include "frame_reel/separate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "frame_reel/ffmpeg_paths.hpp"
#include "tool_standins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;
using namespace wd::reel_test;

// Each test gets its own fixture: a fake tool install plus media and jobs folders, all under one
// temp root named by process id so that test processes running side by side do not share files.
// The paths are default member initialisers that build on each other, tools from root and bin from
// tools, so their declaration order must stay.
struct SplitFixture {
  fs::path root = fs::temp_directory_path() / ("wd-reel-split-" + std::to_string(::getpid()));
  fs::path tools = root / "tools" / "split";
  fs::path bin = tools / "program" / "sherpa-onnx-v1.13.8-linux-x64-shared" / "bin";
  SplitFixture() {
    // Process ids are reused, so a tree left by a run that ended early is cleared first. A missing
    // root is no error here.
    fs::remove_all(root);
    build_linked_standin(bin.parent_path(), "sherpa-onnx-offline-source-separation", kSeparatorScript);
    const fs::path model = tools / "models" / "sherpa-onnx-spleeter-2stems-fp16";
    write_text(model / "vocals.fp16.onnx", "v");
    write_text(model / "accompaniment.fp16.onnx", "a");
    fs::create_directories(root / "media");
    fs::create_directories(root / "jobs");
  }
  ~SplitFixture() { fs::remove_all(root); }
  // A stereo song: 440 Hz on the left, 880 Hz on the right.
  fs::path song(const std::string& name) const {
    // sox picks the format from the extension, so the name alone decides between flac and wav. The
    // path sits in single quotes in a shell command, so a name must not contain an apostrophe.
    const fs::path p = root / "media" / name;
    sh("sox -n -c 2 -r 44100 '" + p.string() + "' synth 1.5 sine 440 sine 880");
    return p;
  }
  // Work folders live in a per-user folder under jobs. It counts as clean both when that folder
  // was never made and when it is there but empty.
  bool jobs_empty() const {
    fs::path mine = root / "jobs" / ("workdeck-" + std::to_string(::getuid()));
    return !fs::exists(mine) || fs::is_empty(mine);
  }
};

TEST(Separate, WritesBothStemsUnderTheirOwnFreeNames) {
  SplitFixture fx;
  const fs::path song = fx.song("song.flac");
  // Only the foreground name is taken, so the foreground moves on to song_fg_1.wav while the
  // background keeps the plain song_bg.wav. Each stem is numbered by itself.
  write_text(fx.root / "media" / "song_fg.wav", "taken");
  auto r = separate_stems(fx.tools, split_model_spec(""), song, wd::AppLocale::En, fx.root / "jobs");
  ASSERT_TRUE(r) << r.error();
  const fs::path fg = fx.root / "media" / "song_fg_1.wav";
  const fs::path bg = fx.root / "media" / "song_bg.wav";
  EXPECT_EQ(*r, "Wrote foreground " + fg.string() + " and background " + bg.string());
  EXPECT_TRUE(wav_has_samples(fg));
  EXPECT_TRUE(wav_has_samples(bg));
  EXPECT_EQ(read_text(fx.root / "media" / "song_fg.wav"), "taken");
  EXPECT_TRUE(fx.jobs_empty());
  // The separator ran with its own folder, then its ../lib, first on PATH.
  const std::string log = read_text(fx.bin / "env.log");
  // With start position 0, rfind can match only at index 0, so this is a prefix test. The expected
  // lib path is canonical, without the ".." step.
  EXPECT_EQ(log.rfind("PATH=" + fx.bin.string() + ":" + fs::canonical(fx.bin / ".." / "lib").string() + ":", 0), 0u)
      << log;
}

TEST(Separate, FailuresEndWithOneTextAndNoWorkFolder) {
  SplitFixture fx;
  const fs::path song = fx.song("take.wav");
  const auto& spec = split_model_spec("");
  // The same text is expected twice: for a tools folder that does not exist, and at the end for an
  // install that lacks just one model file.
  const std::string not_installed =
      "The selected split model is not installed. Install downloads the separator and Spleeter fp16 \u00b7 34 MB. "
      "ffmpeg must already be on this machine.";

  EXPECT_EQ(separate_stems(fx.root / "nowhere", spec, song, wd::AppLocale::En).error(), not_installed);
  write_text(fx.root / "notes.txt", "text");
  EXPECT_EQ(separate_stems(fx.tools, spec, fx.root / "notes.txt", wd::AppLocale::En).error(),
            "Select an audio or video file on the slicer or compositor thumbnail strip.");

  const fs::path silent = fx.root / "media" / "silent.mp4";
  // This clip has a video track and no audio, so the run stops at extraction, before the separator
  // has anything to split.
  sh("ffmpeg -v error -f lavfi -i color=size=64x64:duration=1 -c:v libx264 '" + silent.string() + "'");
  EXPECT_EQ(separate_stems(fx.tools, spec, silent, wd::AppLocale::En, fx.root / "jobs").error(),
            "ffmpeg could not extract audio");
  EXPECT_TRUE(fx.jobs_empty());

  // The text is 5005 characters long, and only the last 800 may come back. They start at index
  // 4205, where i is 4200 and the letter is 'o' (4200 % 26 = 14), so START must be gone. The
  // running alphabet also exposes a cut that is a few characters off.
  std::string err = "START";
  for (int i = 0; i < 5000; ++i) err += static_cast<char>('a' + i % 26);
  ::setenv("SEPARATOR_FAIL", "1", 1);
  ::setenv("SEPARATOR_ERR", err.c_str(), 1);
  auto tail = separate_stems(fx.tools, spec, song, wd::AppLocale::En, fx.root / "jobs");
  ::setenv("SEPARATOR_ERR", "", 1);
  // With nothing on the error stream, the message falls back to the exit code.
  auto bare = separate_stems(fx.tools, spec, song, wd::AppLocale::En, fx.root / "jobs");
  ::unsetenv("SEPARATOR_FAIL");
  ::unsetenv("SEPARATOR_ERR");
  EXPECT_EQ(tail.error(), err.substr(err.size() - 800));
  EXPECT_EQ(bare.error(), "separator exited exit code: 1");
  ::setenv("SEPARATOR_KILL", "1", 1);
  // SEPARATOR_FAIL is already unset here, so the signal is the only cause of failure. These
  // variables belong to the whole test process and reach each child, so each one must be cleared
  // before the next case.
  auto killed = separate_stems(fx.tools, spec, song, wd::AppLocale::En, fx.root / "jobs");
  ::unsetenv("SEPARATOR_KILL");
  EXPECT_EQ(killed.error(), "separator exited killed by signal 9");
  EXPECT_TRUE(fx.jobs_empty());
  // A failed run must not leave a stem beside the media file either.
  EXPECT_FALSE(fs::exists(fx.root / "media" / "take_fg.wav"));

  // This comes last because it breaks the fixture's install for any later call.
  fs::remove(fx.tools / "models" / "sherpa-onnx-spleeter-2stems-fp16" / "accompaniment.fp16.onnx");
  EXPECT_EQ(separate_stems(fx.tools, spec, song, wd::AppLocale::En).error(), not_installed);
}

TEST(Separate, CatalogueChoiceAndTheSeparatorsLibraryPath) {
  // An id outside the catalogue still yields a spec, the fp16 one, so a caller that must know
  // whether an id exists has to ask is_split_model_id.
  EXPECT_EQ(split_model_spec("spleeter-int16").vocals, "vocals.fp16.onnx");
  EXPECT_EQ(split_model_spec("spleeter-int8").accompaniment, "accompaniment.int8.onnx");
  EXPECT_EQ(split_model_spec("spleeter-fp32").description(), "Spleeter fp32 \u00b7 71 MB");
  EXPECT_FALSE(is_split_model_id("spleeter-int16"));

  SplitFixture fx;
  auto files = find_split_tool_files(fx.tools, split_model_spec(""));
  ASSERT_TRUE(files);
  // The stand-in really needs its library: started bare, the loader refuses it.
  wd::platform::ProcessSpec bare;
  bare.argv = {files->separator.string()};
  // A library path inherited from the shell could let the loader find the library and hide the
  // refusal.
  bare.env_remove = {"LD_LIBRARY_PATH"};
  auto r = wd::platform::run_process(bare);
  // The call itself succeeds although the program fails: the loader's refusal shows up in
  // exit_code and err.
  ASSERT_TRUE(r);
  EXPECT_NE(r->exit_code, 0);
  EXPECT_NE(r->err.find("libwdstandin.so"), std::string::npos) << r->err;

  auto with_lib = separator_command(*files, "in.wav", "fg.wav", "bg.wav", "/usr/bin:/bin");
  EXPECT_EQ(with_lib.env.at("PATH"),
            fx.bin.string() + ":" + fs::canonical(fx.bin / ".." / "lib").string() + ":/usr/bin:/bin");
  // Without a lib folder there is nothing to put in front, so the command leaves PATH out of its
  // environment changes, even though a search path was passed in.
  fs::remove_all(fx.bin / ".." / "lib");
  auto without = separator_command(*files, "in.wav", "fg.wav", "bg.wav", "/usr/bin:/bin");
  EXPECT_EQ(without.env.count("PATH"), 0u) << "PATH is inherited unchanged";
  EXPECT_EQ(without.env.count("LD_LIBRARY_PATH"), 0u);
}

}  // namespace
