// The real program under a virtual X server shows PageLens and captures a local page with
// chromium through its scripted step: a session for the page, Open, rows arriving live, Stop
// saving the run; the stored catalogue then lists the run and its HAR file is there.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/smoke_run.hpp"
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
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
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

  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("page_lens", {{"WORKDECK_SMOKE_URL", url}}));

  const fs::path data = smoke.data_dir() / "page_lens";
  const std::string text = smoke.read(data / "sessions.json");
  EXPECT_NE(text.find(url), std::string::npos);
  EXPECT_NE(text.find("\"runs\""), std::string::npos);
  bool har = false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().extension() == ".har") har = true;
  EXPECT_TRUE(har);
}

}  // namespace
