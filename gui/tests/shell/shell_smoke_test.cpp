// The real program under a virtual X server: the shell's stores are written when it ends, by
// closing after some frames or by SIGTERM, and a stored window geometry is restored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using wd::json::Json;
using wd::platform::ProcessSpec;

class ShellSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    char pattern[] = "/tmp/workdeck-shell-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    data_ = home_ / "share" / "Workdeck" / "data";
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }
  ProcessSpec spec(std::vector<std::string> argv) const {
    ProcessSpec s;
    s.argv = std::move(argv);
    s.env = {{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "share").string()}, {"XDG_CONFIG_HOME", ""}};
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
    auto j = wd::json::parse_strict(s.str());
    EXPECT_TRUE(j) << name << ": " << s.str();
    return j ? *j : Json();
  }

  fs::path home_;
  fs::path data_;
};

TEST_F(ShellSmoke, StoresAreWrittenWhenTheProgramCloses) {
  auto result = wd::platform::run_process(spec({"xvfb-run", "-a", WORKDECK_BINARY, "--frames", "20"}));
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

TEST_F(ShellSmoke, SigtermSavesAndEndsLikeTheCloseButtonAndTheGeometryIsRestored) {
  // State the program must carry into its save hook: nothing stored under "app" yet.
  write("shell.json", R"({"active":"sql_pier","sidebar_visible":false,"nav_modules":["sql_pier","page_lens"]})");
  write("workdeck_storage.json", R"({"window_geometry":"30,40,1000,700"})");
  const std::string script = R"(
"$0" & pid=$!
i=0
# The application object is built once the fonts are in; it counts the launch in metrics.json.
while [ $i -lt 300 ] && ! [ -f "$XDG_DATA_HOME/Workdeck/data/metrics.json" ]; do sleep 0.1; i=$((i+1)); done
sleep 0.5
xwininfo -name "Workdeck 4.0.2"
xprop -name "Workdeck 4.0.2" _NET_WM_ICON | head -c 200
echo
kill -TERM $pid
wait $pid
)";
  auto result = wd::platform::run_process(spec({"xvfb-run", "-a", "sh", "-c", script, WORKDECK_BINARY}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;
  EXPECT_NE(result->out.find("Width: 1000"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("Height: 700"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("-geometry 1000x700+30+40"), std::string::npos) << result->out;
  EXPECT_NE(result->out.find("Icon (64 x 64)"), std::string::npos) << "the window icon was applied\n" << result->out;

  Json storage = stored("workdeck_storage.json");
  ASSERT_TRUE(storage.contains("app")) << storage.dump();
  EXPECT_EQ(storage["app"],
            "(active:sql_pier,sidebar_visible:false,nav_modules:[sql_pier,page_lens],locale:r#zh-Hans)");
  EXPECT_NE(storage["window_geometry"].get<std::string>().find(",1000,700"), std::string::npos);
  EXPECT_EQ(stored("nav_chain.json")["modules"], Json::parse(R"(["sql_pier","page_lens"])"));
  EXPECT_TRUE(stored("metrics.json")["session"].is_null()) << "the exit hook ran";
}

}  // namespace
