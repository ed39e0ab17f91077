// The real program under a virtual X server shows PageLens and captures a local page with
// chromium through its scripted step: a session for the page, Open, rows arriving live, Stop
// saving the run; the stored catalogue then lists the run and its HAR file is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"
#include "test_servers.hpp"

namespace {

namespace fs = std::filesystem;
namespace pt = wd::page_lens::testing;

bool has_browser() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"})
    if (wd::platform::find_program(name)) return true;
  return false;
}

TEST(PageLensSmoke, CapturesALocalPageWithChromiumAndSavesTheRun) {
  if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  if (!has_browser()) GTEST_SKIP() << "chromium is not installed: the capture needs a Chrome-family browser";
  auto server = pt::TestServer::start([](const pt::TestRequest& req, const pt::RawWrite& w) {
    if (req.target == "/")
      return w(pt::http_answer(200, "text/html; charset=utf-8",
                               "<!doctype html><html><head><title>smoke</title><script src=\"/app.js\"></script>"
                               "</head><body><h1>PageLens smoke</h1></body></html>"));
    if (req.target == "/app.js") return w(pt::http_answer(200, "application/javascript", "console.log('smoke');"));
    return w(pt::http_answer(404, "text/plain", "no"));
  });
  ASSERT_TRUE(server);
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";

  char pattern[] = "/tmp/page-lens-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {"xvfb-run", "-a", WORKDECK_BINARY, "--smoke", "page_lens"};
  spec.env = {{"HOME", home.string()},      {"XDG_DATA_HOME", ""},   {"XDG_CONFIG_HOME", ""},
              {"XDG_CACHE_HOME", ""},       {"WORKDECK_SMOKE_URL", url}};
  spec.timeout = std::chrono::seconds(240);
  auto result = wd::platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_NE(result->err.find("smoke page_lens passed"), std::string::npos) << result->err;

  const fs::path data = home / ".local" / "share" / "Workdeck" / "data" / "page_lens";
  std::ifstream in(data / "sessions.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(url), std::string::npos);
  EXPECT_NE(text.str().find("\"runs\""), std::string::npos);
  bool har = false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().extension() == ".har") har = true;
  EXPECT_TRUE(har);
  fs::remove_all(home);
}

}  // namespace
