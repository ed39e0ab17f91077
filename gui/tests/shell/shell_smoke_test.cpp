// The real program under a virtual X server: the shell's stores are written when it ends, by
// closing after some frames or by SIGTERM, and a stored window geometry is restored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "common/json.hpp"
#include "desktop/xvfb.hpp"
#include "platform/platform.hpp"
#include "support/program_script.hpp"

namespace {

namespace fs = std::filesystem;
using wd::json::Json;
using wd::platform::ProcessSpec;

// Runs the built Workdeck program as a child process and judges it from outside, by its exit code,
// output and the files it leaves. SetUp starts a virtual display and makes a temporary home.
// spec() then points the child at both, so the stores it reads and writes lie under data_. A test
// may seed stores with write() before the run, and reads the results with stored() only after the
// process has ended, since the saves under test happen at its exit.
class ShellSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wd::platform::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    server_ = std::make_unique<wd::test::Xvfb>();
    ASSERT_TRUE(server_->running()) << "no virtual X server could be started";
    char pattern[] = "/tmp/workdeck-shell-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // Must match the XDG_DATA_HOME that spec() sets, home_/share, plus the program's own
    // Workdeck/data below it.
    data_ = home_ / "share" / "Workdeck" / "data";
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed early, and home_ is then still empty.
    if (!home_.empty()) fs::remove_all(home_);
  }
  ProcessSpec spec(std::vector<std::string> argv) const {
    ProcessSpec s;
    s.argv = std::move(argv);
    // By the XDG convention an empty XDG_CONFIG_HOME counts as unset, so the default falls back to
    // .config under HOME, inside the temporary folder.
    s.env = {{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "share").string()}, {"XDG_CONFIG_HOME", ""}};
    s.env["DISPLAY"] = server_->display();
    s.timeout = std::chrono::seconds(120);
    return s;
  }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(data_);
    std::ofstream(data_ / name) << text;
  }
  Json stored(const std::string& name) const {
    std::ifstream in(data_ / name);
    std::stringstream s;
    s << in.rdbuf();
    auto j = wd::json::parse_strict(s.str(), wd::json::kStoreDepth);
    // A missing file reads as empty text, which is no valid JSON, so it is reported here too.
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(j) << name << ": " << s.str();
    return j ? *j : Json();
  }

  std::unique_ptr<wd::test::Xvfb> server_;  // a display of this test's own
  fs::path home_;
  fs::path data_;
};

TEST_F(ShellSmoke, StoresAreWrittenWhenTheProgramCloses) {
  auto result = wd::platform::run_process(spec({WORKDECK_BINARY, "--frames", "20"}));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->exit_code, 0) << result->out << result->err;
  EXPECT_EQ(stored("shell.json")["active"], "ink_slate");
  EXPECT_EQ(stored("nav_chain.json")["modules"].size(), 5u);
  Json storage = stored("workdeck_storage.json");
  ASSERT_TRUE(storage.contains("app"));
  EXPECT_EQ(storage["app"],
            "(active:ink_slate,sidebar_visible:true,nav_modules:[ink_slate,flow_yard,table_forge,sql_pier,api_bench],"
            "locale:r#zh-Hans)");
  Json metrics = stored("metrics.json");
  EXPECT_EQ(metrics["launch_count"], 1);
  EXPECT_TRUE(metrics["session"].is_null()) << "the exit hook closed the usage session";
}

// The width and height a PNG file's header gives; none when it is not a PNG.
std::optional<std::pair<unsigned, unsigned>> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then width and height at 4 each. A shorter file gives none.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return std::nullopt;
  auto be = [&](int at) {
    // PNG numbers are big-endian: the bytes 0, 0, 4, 0 give 4 * 256 = 1024. The casts come before
    // the shifts because a byte of 128 or more, promoted to int, would overflow when shifted by
    // 24.
    return (unsigned(head[at]) << 24) | (unsigned(head[at + 1]) << 16) | (unsigned(head[at + 2]) << 8) | head[at + 3];
  };
  return std::pair{be(16), be(20)};
}

TEST_F(ShellSmoke, TheScreenshotSwitchPicturesEveryModuleAtTheFourSizesAndCloses) {
  const fs::path shots = home_ / "shots";
  // xvfb-run starts a further display and sets DISPLAY for the program, replacing the one from
  // spec(); its screen is as large as the biggest picture, 3840x2160.
  ProcessSpec s = spec({"xvfb-run", "-a", "-s", "-screen 0 3840x2160x24", WORKDECK_BINARY});
  s.env["WORKDECK_TEST_SCREENSHOTS"] = shots.string();
  s.timeout = std::chrono::seconds(300);
  auto result = wd::platform::run_process(s);
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(result->timed_out) << result->out << result->err;
  ASSERT_EQ(result->exit_code, 0) << result->out << result->err;
  // Every module of the build has its four pictures, each of its size; the shell's default
  // module is among them.
  std::map<std::string, std::set<std::string>> sizes_by_module;
  for (const auto& entry : fs::directory_iterator(shots)) {
    const std::string name = entry.path().stem().string();
    // Module names contain underscores themselves, so the last one separates the size:
    // ink_slate_1024x700 splits into ink_slate and 1024x700.
    const auto cut = name.rfind('_');
    ASSERT_NE(cut, std::string::npos) << name;
    const std::string size = name.substr(cut + 1);
    sizes_by_module[name.substr(0, cut)].insert(size);
    const auto wh = png_size(entry.path());
    ASSERT_TRUE(wh) << entry.path();
    // The name only claims a size; the file's header has to confirm it.
    EXPECT_EQ(std::to_string(wh->first) + "x" + std::to_string(wh->second), size) << entry.path();
  }
  // Also keeps the loop below from passing on an empty folder.
  EXPECT_TRUE(sizes_by_module.count("ink_slate"));
  for (const auto& [module, sizes] : sizes_by_module)
    EXPECT_EQ(sizes, (std::set<std::string>{"1024x700", "1280x800", "1920x1080", "3840x2160"})) << module;
}

TEST_F(ShellSmoke, SigtermSavesAndEndsLikeTheCloseButtonAndTheGeometryIsRestored) {
  // State the program must carry into its save hook: nothing stored under "app" yet.
  write("shell.json", R"({"active":"sql_pier","sidebar_visible":false,"nav_modules":["sql_pier","page_lens"]})");
  write("workdeck_storage.json", R"({"window_geometry":"30,40,1000,700"})");
  // head keeps just the start of the long icon dump, where the size stands, and echo ends the cut
  // line.
  const std::string script = wd::test::with_window_up(R"(xwininfo -name "Workdeck 4.0.2"
xprop -name "Workdeck 4.0.2" _NET_WM_ICON | head -c 200
echo)");
  // With sh -c, the argument after the script becomes its $0, which is how the script receives the
  // program's path.
  auto result = wd::platform::run_process(spec({"sh", "-c", script, WORKDECK_BINARY}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  EXPECT_NE(result->out.find("Width: 1000"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("Height: 700"), std::string::npos) << result->out;
  // The store holds x,y,width,height while X writes WxH+X+Y, so 30,40,1000,700 appears as
  // 1000x700+30+40.
  EXPECT_NE(result->out.find("-geometry 1000x700+30+40"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("Icon (64 x 64)"), std::string::npos) << "the window icon was applied\n" << result->out;

  Json storage = stored("workdeck_storage.json");
  ASSERT_TRUE(storage.contains("app")) << storage.dump();
  EXPECT_EQ(storage["app"],
            "(active:sql_pier,sidebar_visible:false,nav_modules:[sql_pier,page_lens],locale:r#zh-Hans)");
  // Only the size is compared; the saved position is left open.
  EXPECT_NE(storage["window_geometry"].get<std::string>().find(",1000,700"), std::string::npos);
  EXPECT_EQ(stored("nav_chain.json")["modules"], Json::parse(R"(["sql_pier","page_lens"])"));
  EXPECT_TRUE(stored("metrics.json")["session"].is_null()) << "the exit hook ran";
}

TEST_F(ShellSmoke, AFirstStartOnASmallScreenOpensAWindowThatFitsIt) {
  // The first display ends before its successor starts, and spec() reads server_ when called, so
  // the run below gets the small screen.
  server_.reset();
  server_ = std::make_unique<wd::test::Xvfb>("1024x700x24");
  ASSERT_TRUE(server_->running());
  const std::string script = wd::test::with_window_up(R"(xwininfo -name "Workdeck 4.0.2")");
  auto result = wd::platform::run_process(spec({"sh", "-c", script, WORKDECK_BINARY}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  auto figure = [&](const std::string& name) {
    auto at = result->out.find(name + ": ");
    // Skips the name and the two characters of ": " to reach the digits. A missing figure gives
    // -1, which the checks against 0 catch; the upper limits alone would let it pass.
    return at == std::string::npos ? -1 : std::atoi(result->out.c_str() + at + name.size() + 2);
  };
  EXPECT_GT(figure("Width"), 0) << result->out;
  EXPECT_LE(figure("Width"), 1024) << result->out;
  EXPECT_GT(figure("Height"), 0) << result->out;
  EXPECT_LE(figure("Height"), 700) << result->out;
}

}  // namespace
