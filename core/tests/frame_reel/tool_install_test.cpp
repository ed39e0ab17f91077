// Installing the voice, Whisper and separation tools from a loopback mirror: archives made at
// test time (tar cjf, python3's zipfile) holding stand-ins in bin/ that need their ../lib, pinned
// program digests, size floors, hostile archives, and installs that fetch only what is missing.
#include "frame_reel/tool_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/download.hpp"
#include "frame_reel/separate.hpp"
#include "frame_reel/speech_models.hpp"
#include "frame_reel/voice_scripts.hpp"
#include "frame_reel/voice_tools.hpp"
#include "support/loopback_server.hpp"
#include "tool_standins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;
using namespace wd::reel_test;
using wd::testsupport::LoopbackServer;
using wd::testsupport::RecordedRequest;
using wd::testsupport::reply;
using wd::testsupport::serve_file;

// The name serves as the archive's file name, the last part of its address and the asset of its
// pin. It has to equal the name the installer asks for on linux-x64, because the unpinned error in
// a later test quotes it back.
constexpr const char* kProgramAsset = "sherpa-onnx-v1.13.8-linux-x64-shared.tar.bz2";

// Each test builds archives under root, routes them on the loopback server, adds pins to sources
// and then passes run() to an installer that fills a folder under tools. Afterwards the test reads
// server.requests(), lines and the disk. Routes and pins must be set before run(), which copies
// sources.
struct InstallFixture {
  // The process id keeps test processes running side by side apart. Tests within one process get
  // the same path, so the constructor clears it first.
  fs::path root = fs::temp_directory_path() / ("wd-reel-install-" + std::to_string(::getpid()));
  // Initialised from root, so it must stay declared after it.
  fs::path tools = root / "tools";
  LoopbackServer server;
  ToolSources sources;
  std::vector<std::string> lines;  // progress lines

  // Creates pkg but not tools, so whatever appears under tools was put there by an installer or by
  // the test itself.
  InstallFixture() {
    fs::remove_all(root);
    fs::create_directories(root / "pkg");
    // These five addresses replace the defaults. The mirror prefixes, the Whisper asset name and
    // the pins keep their default values until a test sets them.
    sources.sherpa_releases = server.url("/sherpa");
    sources.whisper_hub = server.url("/hub");
    sources.whisper_hub_mirror = server.url("/mirror");
    sources.whisper_release_list = server.url("/api/releases");
    sources.whisper_releases = server.url("/wrel");
  }
  ~InstallFixture() { fs::remove_all(root); }

  // Serves a file's bytes at `path` (read now).
  void serve(const std::string& path, const fs::path& file) {
    // The handler runs after this function has returned, so it holds the bytes through a shared
    // pointer. Changing or deleting the file later does not alter what is served.
    auto bytes = std::make_shared<std::string>(read_text(file));
    server.route(path, [bytes](const RecordedRequest& r) { return serve_file(r, *bytes); });
  }
  // tar cjf of `dir` (its last component as the top folder) into root/<name>.
  fs::path tarball(const fs::path& dir, const std::string& name) {
    // The archive lands in root, outside tools, so leftovers() does not count the test's own
    // .tar.bz2 files.
    const fs::path out = root / name;
    // With -C on the parent, entry names start at the top folder instead of carrying the whole
    // temporary path. A dir ending in a slash would break this, as its filename() is empty.
    sh("tar cjf '" + out.string() + "' -C '" + dir.parent_path().string() + "' '" + dir.filename().string() + "'");
    return out;
  }
  // The sherpa-onnx build: both programs in bin/ linked against lib/, padded past the size floor.
  fs::path program_archive() {
    const fs::path top = root / "pkg" / "sherpa-onnx-v1.13.8-linux-x64-shared";
    // Both calls use the same top folder, so the two programs share one lib/. Each call also
    // deletes its src/ folder, which keeps the C sources out of the archive.
    build_linked_standin(top, "sherpa-onnx-offline-tts", kTtsScript);
    build_linked_standin(top, "sherpa-onnx-offline-source-separation", kSeparatorScript);
    // Random bytes hardly compress, so the archive stays near 1.1 MB. The same amount of zeros
    // would shrink to almost nothing and fall under the floor.
    sh("head -c 1100000 /dev/urandom > '" + (top / "lib" / "pad.bin").string() + "'");
    return tarball(top, kProgramAsset);
  }
  // Appends without replacing, so a test that wants a different pin for the same asset clears or
  // reassigns sources.pins first.
  void pin(const std::string& asset, const std::string& url, const std::string& sha) {
    sources.pins.push_back({"linux-x64", asset, url, sha});
  }
  // The digest has to come from the very archive being served: the random padding gives each
  // program_archive() call different bytes and so a different digest.
  void serve_pinned_program() {
    const fs::path a = program_archive();
    const std::string url = server.url("/sherpa/v1.13.8/" + std::string(kProgramAsset));
    serve("/sherpa/v1.13.8/" + std::string(kProgramAsset), a);
    pin(kProgramAsset, url, *wd::download::sha256_file(a));
  }
  // Takes a copy of sources, so later edits need another run(). The progress callback writes into
  // this fixture's lines, which therefore grow across runs and must outlive the install.
  InstallRun run() {
    InstallRun r;
    r.sources = sources;
    r.progress = [this](const std::string& l) { lines.push_back(l); };
    return r;
  }
  // Request paths in order of arrival, without their query. The Whisper tests compare target
  // instead where the query matters.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path());
    return out;
  }
  // Needs tools to exist, since the directory iterator throws on a missing folder. Call it after
  // an install has created something there.
  bool leftovers() const {
    for (const auto& e : fs::recursive_directory_iterator(tools)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".tar.bz2") || n.ends_with(".part") || n.ends_with(".zip")) return true;
    }
    return false;
  }
};

// A full install followed by a repair: the first run needs three downloads, the second one.
TEST(VoiceInstall, FetchesProgramModelAndVocoderThenOnlyWhatIsMissing) {
  InstallFixture fx;
  fx.serve_pinned_program();
  const fs::path model = fx.root / "pkg" / "sherpa-onnx-zipvoice-distill-int8-zh-en-emilia";
  // These are the parts that find_voice_tool_files looks for inside the model folder. The phontab
  // entry is there to bring the espeak-ng-data folder into being.
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "lexicon.txt", "tokens.txt", "espeak-ng-data/phontab"})
    write_text(model / f, "m");
  sh("head -c 1200000 /dev/urandom > '" + (model / "pad.bin").string() + "'");
  fx.serve("/sherpa/tts-models/sherpa-onnx-zipvoice-distill-int8-zh-en-emilia.tar.bz2",
           fx.tarball(model, "sherpa-onnx-zipvoice-distill-int8-zh-en-emilia.tar.bz2"));
  // The vocoder is served as a bare file, not an archive. Its 1,000,000 bytes are what the last
  // progress line below shows as 1.0 / 1.0 MB.
  sh("head -c 1000000 /dev/urandom > '" + (fx.root / "vocos.onnx").string() + "'");
  fx.serve("/sherpa/vocoder-models/vocos_24khz.onnx", fx.root / "vocos.onnx");

  const fs::path tools = fx.tools / "voice";
  auto r = install_voice_tool(tools, "", fx.run());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Voice change installed");
  // Comparing the whole list checks the order and also that no address was asked twice.
  EXPECT_EQ(fx.paths(), (std::vector<std::string>{
                            "/sherpa/v1.13.8/" + std::string(kProgramAsset),
                            "/sherpa/tts-models/sherpa-onnx-zipvoice-distill-int8-zh-en-emilia.tar.bz2",
                            "/sherpa/vocoder-models/vocos_24khz.onnx"}));
  EXPECT_FALSE(fx.leftovers());
  ASSERT_FALSE(fx.lines.empty());
  // The first and last lines carry the same label, although the first download is the program and
  // the last the vocoder.
  EXPECT_EQ(fx.lines.front(), "Downloading the voice model\u2026");
  EXPECT_EQ(fx.lines.back(), "Downloading the voice model\u2026 100% \u00b7 1.0 / 1.0 MB");

  // Programs and models in their own folders, and the unpacked program speaks through its ../lib.
  auto found = find_voice_tool_files(tools, voice_model_spec(""));
  ASSERT_TRUE(found.files) << found.missing;
  // The program sits at program/<top folder>/bin/<name>, so three steps up from the file must give
  // program.
  EXPECT_EQ(found.files->program.parent_path().parent_path().parent_path(), tools / "program");
  EXPECT_EQ(found.files->vocoder, tools / "models" / "vocos_24khz.onnx");
  const fs::path out = fx.root / "spoken.wav";
  auto spoken = run_tts(*found.files, fx.root / "prompt.wav", "prompt", "hello there", out);
  ASSERT_TRUE(spoken) << spoken.error();

  fs::remove(tools / "models" / "vocos_24khz.onnx");
  auto again = install_voice_tool(tools, "", fx.run());
  ASSERT_TRUE(again) << again.error();
  // The server still remembers the first run: three requests plus one for the vocoder.
  EXPECT_EQ(fx.paths().size(), 4u);
  EXPECT_EQ(fx.paths().back(), "/sherpa/vocoder-models/vocos_24khz.onnx");
}

// Three refusals against one tools folder: no pin, a wrong digest, then a right digest on a bad
// archive. The unpinned attempt must come first, as it expects an empty request list.
TEST(VoiceInstall, ProgramRunsOnlyFromAPinnedMatchingSafeArchive) {
  InstallFixture fx;
  const fs::path a = fx.program_archive();
  const std::string url = fx.server.url("/sherpa/v1.13.8/" + std::string(kProgramAsset));
  // The archive is served even for the unpinned attempt, so the refusal there cannot come from a
  // missing file.
  fx.serve("/sherpa/v1.13.8/" + std::string(kProgramAsset), a);
  const fs::path tools = fx.tools / "voice";

  auto unpinned = install_voice_tool(tools, "", fx.run());
  EXPECT_EQ(unpinned.error(), "Voice change install failed: " + std::string(kProgramAsset) +
                                  " is not pinned for linux-x64: add its SHA-256 to the setting frame_reel.tool_pins");
  EXPECT_TRUE(fx.server.requests().empty()) << "nothing fetched for an unpinned program";

  // The address is right and the digest has the full 64 digits, so the mismatch is what stops the
  // install.
  fx.pin(kProgramAsset, url, std::string(64, 'a'));
  auto bad = install_voice_tool(tools, "", fx.run());
  ASSERT_FALSE(bad);
  // The message shows the first 12 digits of a digest. The next check looks for 13 in a row, one
  // more than the shortened form can hold.
  EXPECT_NE(bad.error().find("SHA-256 mismatch (expected aaaaaaaaaaaa\u2026, got "), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find(std::string(13, 'a')), std::string::npos) << "no whole digest: " << bad.error();
  // is_empty throws on a missing path, so this also requires that the program folder itself is
  // still there.
  EXPECT_TRUE(fs::is_empty(tools / "program"));
  EXPECT_FALSE(fx.leftovers());

  // A pinned archive that climbs out of its folder is refused whole.
  const fs::path hostile = fx.root / "hostile.tar.bz2";
  // Python writes the entry name ../escaped as given, where GNU tar would strip the leading ../
  // when packing. A proper program entry comes first, so the test can tell whether anything
  // unpacked before the bad entry is kept, and its 1,200,000 random bytes lift the archive over
  // the size floor.
  write_text(fx.root / "hostile.py",
             "import tarfile, io, os\n"
             "t = tarfile.open('" + hostile.string() + "', 'w:bz2')\n"
             "d = b'#!/bin/sh\\n' + os.urandom(1200000)\n"
             "i = tarfile.TarInfo('x/bin/sherpa-onnx-offline-tts'); i.size = len(d); i.mode = 0o755\n"
             "t.addfile(i, io.BytesIO(d))\n"
             "i = tarfile.TarInfo('../escaped'); i.size = 1; t.addfile(i, io.BytesIO(b'e'))\n"
             "t.close()\n");
  sh("python3 '" + (fx.root / "hostile.py").string() + "'");
  fx.serve("/hostile/" + std::string(kProgramAsset), hostile);
  // Assignment drops the earlier pin of repeated a's. The digest now matches, so the refusal has
  // to come from unpacking.
  fx.sources.pins = {{"linux-x64", kProgramAsset, fx.server.url("/hostile/" + std::string(kProgramAsset)),
                      *wd::download::sha256_file(hostile)}};
  auto refused = install_voice_tool(tools, "", fx.run());
  EXPECT_EQ(refused.error(),
            "Voice change install failed: could not unpack the voice tool: unsafe entry in archive: ../escaped");
  EXPECT_TRUE(fs::is_empty(tools / "program"));
  // From the program folder, ../escaped would land here.
  EXPECT_FALSE(fs::exists(tools / "escaped"));
  EXPECT_FALSE(fx.leftovers());
}


// The model is fetched and kept even though the install fails for want of a program, and a second
// run builds on it.
TEST(WhisperInstall, ModelFloorSourcesInOrderAndNoPublishedProgram) {
  InstallFixture fx;
  const std::uint64_t tiny = whisper_model_spec("").min_bytes;
  // Ties the floor to the number that the zip test writes out by hand when it fakes an installed
  // model.
  ASSERT_EQ(tiny, 40'000'000u);
  auto bytes = std::make_shared<std::string>(tiny, '\x5a');
  // Both answers arrive as successful downloads, so only their size tells them apart: 39,999,999
  // bytes is refused and the next address is tried, where 40,000,000 passes.
  fx.server.route("/hub/resolve/main/ggml-tiny.bin", [bytes, tiny](const RecordedRequest& r) {
    // The "?download=true" answer is one byte short of a whole model.
    return serve_file(r, r.query() == "download=true" ? bytes->substr(0, tiny - 1) : *bytes);
  });
  const fs::path tools = fx.tools / "whisper";
  auto r = install_whisper(tools, "tiny", fx.run());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Whisper install failed: no whisper-cli build is published for linux-x64: put whisper-cli on "
                       "PATH or in " + (tools / "program").string());
  EXPECT_EQ(fs::file_size(tools / "models" / "ggml-tiny.bin"), tiny) << "the model stays";
  EXPECT_FALSE(fx.leftovers());
  auto reqs = fx.server.requests();
  // Two requests, both for the model: neither the hub mirror nor the release list was asked.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/hub/resolve/main/ggml-tiny.bin?download=true");
  EXPECT_EQ(reqs[1].target, "/hub/resolve/main/ggml-tiny.bin");

  // With whisper-cli in the program folder nothing more is fetched.
  write_text(tools / "program" / "whisper-cli", "#!/bin/sh\n", true);
  // The model from the failed run already meets the floor and the program is now in place, so the
  // request count below stays at 2.
  auto ok = install_whisper(tools, "tiny", fx.run());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Whisper installed");
  EXPECT_EQ(fx.server.requests().size(), 2u);
  auto tool = whisper_tool(tools, whisper_model_spec("tiny"), nullptr);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->program, tools / "program" / "whisper-cli");
}

TEST(WhisperInstall, ZipFromTheReleaseListPinnedByItsAddress) {
  InstallFixture fx;
  // Naming an asset gives the installer something to look for on linux-x64, where the previous
  // test ends with no published build.
  fx.sources.whisper_asset = "whisper-bin-x64.zip";
  const fs::path zip = fx.root / "w.zip";
  // create_system 3 means Unix, and the upper 16 bits of external_attr hold the mode, here a
  // regular file with 0755, so the archive itself marks whisper-cli executable. The two entries
  // with .. in their names are expected to be skipped while the rest unpacks, unlike the voice
  // archive, which is refused whole.
  write_text(fx.root / "zip.py",
             "import zipfile, os\n"
             "z = zipfile.ZipFile('" + zip.string() + "', 'w')\n"
             "i = zipfile.ZipInfo('Release/whisper-cli'); i.create_system = 3; i.external_attr = 0o100755 << 16\n"
             "z.writestr(i, b'#!/bin/sh\\n')\n"
             "z.writestr('Release/pad.bin', os.urandom(150000))\n"
             "z.writestr('../evil.dll', b'evil')\n"
             "z.writestr('Release/../x.dll', b'x')\n"
             "z.close()\n");
  sh("python3 '" + (fx.root / "zip.py").string() + "'");
  fx.serve("/dl/custom.zip", zip);
  // The wanted asset comes second and in different letter case, so it is found by a case-blind
  // name match and not by position.
  const std::string list = R"([{"tag_name":"v2","assets":[{"name":"other.zip","browser_download_url":"x"},
    {"name":"Whisper-Bin-X64.ZIP","browser_download_url":")" + fx.server.url("/dl/custom.zip") + R"("}]}])";
  fx.server.route("/api/releases", [list](const RecordedRequest&) { return reply(200, list); });
  // The address ends in custom.zip, unlike the asset name. The pin therefore carries the exact
  // address that the release list hands out.
  fx.pin("whisper-bin-x64.zip", fx.server.url("/dl/custom.zip"), *wd::download::sha256_file(zip));
  const fs::path tools = fx.tools / "whisper";
  fs::create_directories(tools / "models");
  { std::ofstream(tools / "models" / "ggml-tiny.bin"); }
  // Growing the empty file to the floor makes it count as an installed model, so no model request
  // appears below.
  fs::resize_file(tools / "models" / "ggml-tiny.bin", 40'000'000);

  auto r = install_whisper(tools, "tiny", fx.run());
  ASSERT_TRUE(r) << r.error();
  auto reqs = fx.server.requests();
  // One request for the list and one for the archive. The fixed release addresses are not needed
  // once the listed one works.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/releases?per_page=20");
  EXPECT_EQ(reqs[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(reqs[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[1].path(), "/dl/custom.zip");
  EXPECT_EQ(whisper_cli_path(tools, nullptr), tools / "program" / "Release" / "whisper-cli");
  // Unpacking into program, ../evil.dll would land in tools; the check on fx.tools covers one
  // level higher. Release/../x.dll would resolve to program/x.dll, inside the folder, and is still
  // not written.
  EXPECT_FALSE(fs::exists(tools / "evil.dll"));
  EXPECT_FALSE(fs::exists(tools / "program" / "x.dll"));
  EXPECT_FALSE(fs::exists(fx.tools / "evil.dll"));
  EXPECT_FALSE(fx.leftovers());
}

// Works on texts alone, without a server: an address found in the release list goes first,
// followed by the fixed fallbacks.
TEST(WhisperInstall, ArchiveAddressesToTry) {
  ToolSources s;
  s.whisper_releases = "https://rel";
  s.whisper_asset = "whisper-bin-x64.zip";
  // The expected fallbacks, in the order they are to be tried.
  const std::vector<std::string> fixed = {"https://rel/v1.9.2/whisper-bin-x64.zip", "https://rel/v1.9.0/whisper-bin-x64.zip",
                                          "https://rel/b4938/whisper-bin-x64.zip"};
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> want;
  };
  auto with_first = [&](std::string first) {
    std::vector<std::string> v{std::move(first)};
    for (const auto& f : fixed)
      if (f != v[0]) v.push_back(f);
    return v;
  };
  // A list that is empty, malformed or lacks a usable address must not be an error: the result is
  // then just the fallbacks.
  const Case cases[] = {
      {"no list", "", fixed},
      {"not JSON", "<html>", fixed},
      {"not an array", R"({"assets":[]})", fixed},
      {"no such asset", R"([{"assets":[{"name":"whisper-blas.zip","browser_download_url":"https://o"}]}])", fixed},
      {"case differs", R"([{"assets":[]},{"assets":[{"name":"WHISPER-bin-x64.zip","browser_download_url":"https://n"}]}])",
       with_first("https://n")},
      {"the first fallback itself",
       R"([{"assets":[{"name":"whisper-bin-x64.zip","browser_download_url":"https://rel/v1.9.2/whisper-bin-x64.zip"}]}])",
       fixed},
      {"url not a text", R"([{"assets":[{"name":"whisper-bin-x64.zip","browser_download_url":7}]}])", fixed},
  };
  for (const auto& c : cases) EXPECT_EQ(whisper_archive_urls(s, c.list), c.want) << c.what;
}

// Runs from a too small separator archive, through a missing model, to a full install and then a
// change of model. The later steps rely on what the earlier ones left in tools.
TEST(SplitInstall, SeparatorAndModelOrTheFloorsDetail) {
  InstallFixture fx;
  auto short_body = std::make_shared<std::string>(999'999, 'q');
  fx.server.route("/short/" + std::string(kProgramAsset),
                  [short_body](const RecordedRequest& r) { return serve_file(r, *short_body); });
  // This digest cannot match the body, yet the expected error speaks of size, so the floor is
  // checked before the digest.
  fx.pin(kProgramAsset, fx.server.url("/short/" + std::string(kProgramAsset)), std::string(64, 'b'));
  const fs::path tools = fx.tools / "split";
  auto small = install_splitter(tools, "", fx.run());
  EXPECT_EQ(small.error(), "Foreground split install failed: separator archive too small (999999)");
  EXPECT_FALSE(fx.leftovers());

  // Removes the pin for the short archive, leaving one pin for this asset once the good one is
  // added.
  fx.sources.pins.clear();
  fx.serve_pinned_program();
  // The separator fetched but its model missing: the install fails and leaves nothing behind.
  const fs::path fresh = fx.tools / "split_fresh";
  // No route exists yet for the model, so its download gets a 404. A separate folder keeps this
  // attempt away from the one used below.
  auto no_model = install_splitter(fresh, "spleeter-int8", fx.run());
  ASSERT_FALSE(no_model);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message free to vary.
  EXPECT_EQ(no_model.error().rfind("Foreground split install failed: HTTP 404", 0), 0u) << no_model.error();
  EXPECT_TRUE(fs::is_empty(fresh / "program")) << "the unpacked separator is taken away again";
  EXPECT_TRUE(fs::is_empty(fresh / "models"));
  EXPECT_FALSE(fx.leftovers());

  const fs::path model = fx.root / "pkg" / "sherpa-onnx-spleeter-2stems-int8";
  write_text(model / "vocals.int8.onnx", "v");
  write_text(model / "accompaniment.int8.onnx", "a");
  // Two one-letter model files would pack far too small, so random padding is added here as well.
  sh("head -c 1000000 /dev/urandom > '" + (model / "pad.bin").string() + "'");
  fx.serve("/sherpa/source-separation-models/sherpa-onnx-spleeter-2stems-int8.tar.bz2",
           fx.tarball(model, "sherpa-onnx-spleeter-2stems-int8.tar.bz2"));
  auto r = install_splitter(tools, "spleeter-int8", fx.run());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Foreground split installed");
  // Readiness depends on the chosen model: with the int8 files in place, fp16 still counts as
  // missing.
  EXPECT_TRUE(split_tool_ready(tools, split_model_spec("spleeter-int8")));
  EXPECT_FALSE(split_tool_ready(tools, split_model_spec("spleeter-fp16")));
  EXPECT_FALSE(fx.leftovers());

  // Another model choice fetches only that model (and fails here: the mirror does not have it).
  const auto before = fx.server.requests().size();
  auto other = install_splitter(tools, "spleeter-fp16", fx.run());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("Foreground split install failed: HTTP 404", 0), 0u) << other.error();
  // One more request, for the model: the separator already in tools is used again.
  ASSERT_EQ(fx.server.requests().size(), before + 1);
  EXPECT_EQ(fx.server.requests().back().path(),
            "/sherpa/source-separation-models/sherpa-onnx-spleeter-2stems-fp16.tar.bz2");
}


// Settings are laid over the defaults member by member, and a bad member turns the whole reading
// into an error that names it.
TEST(ToolSourcesSetting, MembersOverTheDefaults) {
  auto s = read_tool_sources(R"({"mirrors":["https://m1/"],"sherpa_releases":"http://h/rel/","whisper_asset":"w.zip",
    "pins":[{"platform":"linux-x64","asset":"a.tar.bz2","url":"http://h/a","sha256":"00"}]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->mirror_prefixes, std::vector<std::string>{"https://m1/"});
  EXPECT_EQ(s->sherpa_releases, "http://h/rel");
  EXPECT_EQ(s->whisper_asset, "w.zip");
  EXPECT_EQ(s->whisper_hub, ToolSources{}.whisper_hub);
  // The pin is accepted with the two-digit digest 00, so reading the setting does not check a
  // digest's length.
  ASSERT_EQ(s->pins.size(), 1u);
  EXPECT_EQ(s->pins[0].url, "http://h/a");
  // Both url and sha256 are absent here; the error names url.
  EXPECT_EQ(read_tool_sources(R"({"pins":[{"platform":"linux-x64","asset":"a"}]})").error(), "pins: url missing");
  EXPECT_EQ(read_tool_sources(R"({"whisper_hub":3})").error(), "whisper_hub: not a text");
}


// The texts depend on the readiness flags and the chosen model ids, so no tools are needed on
// disk.
TEST(ScriptsTexts, SectionTextsAndTheVoicePrecheck) {
  ScriptsReadiness none;
  const auto en = wd::AppLocale::En;
  // With no model chosen, the text falls back to the default, tiny.
  EXPECT_EQ(subtitles_section_text(en, none),
            "The selected Whisper model is not installed. Install downloads whisper-cli and tiny \u00b7 75 MB. ffmpeg "
            "must already be on this machine.");
  // Voice and Whisper are both missing here, and Whisper is reported first because the voice
  // source has to be transcribed.
  EXPECT_EQ(voice_change_precheck(en, none), "Install Whisper first so the voice source can be transcribed.");
  ScriptsReadiness whisper_only = none;
  whisper_only.whisper = true;
  whisper_only.models.whisper = "base";
  whisper_only.models.voice = "zipvoice-distill-fp16";  // not in the catalogue: the default model
  const std::string voice_missing =
      "The selected voice model (ZipVoice distill int8 \u00b7 104 MB) is not installed. Whisper must already be "
      "installed so the voice source can be transcribed.";
  // The precheck and the section text must give the same sentence for a missing voice model.
  EXPECT_EQ(voice_change_precheck(en, whisper_only), voice_missing);
  EXPECT_EQ(voice_section_text(en, whisper_only), voice_missing);
  EXPECT_EQ(subtitles_section_text(en, whisper_only),
            "Whisper is ready (whisper-cli + base \u00b7 142 MB). Writes SRT for the full audio or video selected on the "
            "thumbnail strip.");
  ScriptsReadiness all = whisper_only;
  all.voice = all.split = true;
  // An empty result means nothing stands in the way of the voice change.
  EXPECT_EQ(voice_change_precheck(en, all), std::nullopt);
  EXPECT_EQ(split_section_text(en, none),
            "The selected split model is not installed. Install downloads the separator and Spleeter fp16 \u00b7 34 MB. "
            "ffmpeg must already be on this machine.");
}

}  // namespace
