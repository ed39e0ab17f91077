// The voice tool's look-ups: the model catalogue and stored choice, the bounded search by name,
// the program found only as an executable in its program folder, and readiness part by part.
#include "frame_reel/voice_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;

void touch(const fs::path& p, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  if (exec) ::chmod(p.c_str(), 0755);
}

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / ("wd-reel-vt-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(VoiceTools, CatalogueAndStoredChoice) {
  EXPECT_EQ(voice_model_catalogue().size(), 4u);
  EXPECT_EQ(voice_model_spec("").id, "zipvoice-distill-int8");
  EXPECT_EQ(voice_model_spec("zipvoice-distill-fp16").id, "zipvoice-distill-int8");
  EXPECT_FALSE(is_voice_model_id("zipvoice-distill-fp16"));
  EXPECT_EQ(voice_model_spec("zipvoice").steps, 16);
  EXPECT_EQ(voice_model_spec("zipvoice-distill-fp32").folder_name(), "sherpa-onnx-zipvoice-distill-fp32-zh-en-emilia");
}

TEST(VoiceTools, SearchByNameIsBoundedAndIgnoresLinks) {
  TempDir t("search");
  touch(t.path / "a" / "b" / "target.txt");
  EXPECT_EQ(find_file_named(t.path, "target.txt"), t.path / "a" / "b" / "target.txt");
  EXPECT_EQ(find_dir_named(t.path, "b"), t.path / "a" / "b");
  EXPECT_FALSE(find_file_named(t.path / "missing", "target.txt"));
  EXPECT_FALSE(find_file_named(t.path, "b")) << "a folder is not a file";

  // A link named like the file is not taken, nor followed.
  TempDir l("links");
  touch(l.path / "outside" / "tokens.txt");
  fs::create_directories(l.path / "root");
  fs::create_symlink(l.path / "outside" / "tokens.txt", l.path / "root" / "tokens.txt");
  fs::create_directory_symlink(l.path / "outside", l.path / "root" / "via");
  EXPECT_FALSE(find_file_named(l.path / "root", "tokens.txt"));

  // Past 4000 listed entries the search gives up: the root's one entry, 3998 files and a folder,
  // then the wanted file as the 4001st; one file fewer finds it as the 4000th.
  TempDir big("limit");
  for (int i = 0; i < 3998; ++i) touch(big.path / "crowd" / ("f" + std::to_string(i)));
  touch(big.path / "crowd" / "sub" / "deep.txt");
  EXPECT_FALSE(find_file_named(big.path, "deep.txt"));
  fs::remove(big.path / "crowd" / "f0");
  EXPECT_TRUE(find_file_named(big.path, "deep.txt"));
}

TEST(VoiceTools, ReadinessNamesTheFirstMissingPart) {
  TempDir t("ready");
  const fs::path tools = t.path;
  const auto& spec = voice_model_spec("zipvoice-distill-fp32");
  const fs::path model = tools / "models" / spec.folder_name();

  EXPECT_EQ(find_voice_tool_files(tools, spec).missing, "tts missing");
  // Not executable, or outside the program folder: not the program.
  touch(tools / "program" / "bin" / "sherpa-onnx-offline-tts");
  touch(tools / "models" / "sherpa-onnx-offline-tts", true);
  EXPECT_EQ(find_voice_tool_files(tools, spec).missing, "tts missing");
  ::chmod((tools / "program" / "bin" / "sherpa-onnx-offline-tts").c_str(), 0755);
  EXPECT_EQ(find_tool_program(tools, "sherpa-onnx-offline-tts.exe"), tools / "program" / "bin" / "sherpa-onnx-offline-tts");

  struct Step {
    fs::path file;
    std::string missing_before;
  } steps[] = {
      {model / "encoder.fp32.onnx", "encoder missing"},
      {model / "decoder.onnx", "decoder missing"},
      {model / "lexicon.txt", "lexicon missing"},
      {model / "tokens.txt", "tokens missing"},
      {model / "espeak-ng-data" / "phontab", "espeak data missing"},
      {tools / "models" / "vocos_24khz.onnx", "vocoder missing"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(find_voice_tool_files(tools, spec).missing, s.missing_before);
    touch(s.file);
  }
  auto ready = find_voice_tool_files(tools, spec);
  ASSERT_TRUE(ready.files) << ready.missing;
  EXPECT_TRUE(voice_tool_ready(tools, spec));
  EXPECT_EQ(ready.files->encoder, model / "encoder.fp32.onnx");
  // With both names present the first of the list wins.
  touch(model / "encoder.onnx");
  EXPECT_EQ(find_voice_tool_files(tools, spec).files->encoder, model / "encoder.onnx");
  EXPECT_EQ(ready.files->data_dir, model / "espeak-ng-data");
  EXPECT_EQ(ready.files->num_steps, 4);

  // Another model's choice does not see these files under its own folder name, but a renamed
  // folder is searched as the whole models folder.
  const auto& int8 = voice_model_spec("zipvoice-distill-int8");
  EXPECT_EQ(find_voice_tool_files(tools, int8).missing, "encoder missing");
  EXPECT_EQ(voice_model_dir(tools, int8), tools / "models");
}

}  // namespace
