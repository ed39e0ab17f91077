// What the program loads at its start: the window's own libraries, and none of those a module
// opens when it is first used, neither linked nor opened while the first frames are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/xvfb.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// The libraries the modules open on their first use (and those they bring).
constexpr const char* kModuleLibraries[] = {
    "libcurl.",      "libpq.",          "libmariadb.",  "libsybdb.",   "libarchive.", "libxlsxwriter.",
    "libsecret-1.",  "libgio-2.0.",     "libpoppler",   "libkrb5.",    "libldap",     "libqpdf.",
    "libgnutls.",    "libsource-highlight.", "libboost_regex.", "libicuuc.", "libicui18n.", "libicudata.",
    "libharfbuzz",   "libglib-2.0.",    "libgraphite2.", "libsqlite3.", "libssl.",     "libcrypto.",
    "libzip."};

TEST(StartupLibraries, NoModuleLibraryIsLoadedAtStart) {
  wd::platform::ProcessSpec spec;
  spec.argv = {WORKDECK_BINARY};
  // The system loader lists what it would load and stops before the program runs.
  spec.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  spec.timeout = std::chrono::seconds(60);
  auto run = wd::platform::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  ASSERT_NE(run->out.find("libglfw"), std::string::npos) << run->out;  // the list is there
  for (const char* stem : kModuleLibraries)
    EXPECT_EQ(run->out.find(stem), std::string::npos) << stem << " is loaded at start:\n" << run->out;
}

// Nor does a start open one on the way to its first frames: nothing it does before them (the
// sealing key, the stores, the first view) calls into a module's library.
TEST(StartupLibraries, NoModuleLibraryIsOpenedByAStart) {
  if (!wd::platform::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  wd::test::Xvfb server;
  ASSERT_TRUE(server.running()) << "no virtual X server could be started";
  char pattern[] = "/tmp/workdeck-startup-libraries-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {WORKDECK_BINARY, "--frames", "3"};
  // The loader names every file it opens, linked or opened while running ("file=<name> [0]; ...").
  spec.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""},
              {"XDG_CACHE_HOME", (home / "cache").string()}, {"DISPLAY", server.display()},
              {"LD_DEBUG", "files"}};
  spec.timeout = std::chrono::seconds(120);
  auto run = wd::platform::run_process(spec);
  fs::remove_all(home);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err.substr(0, 4000);
  ASSERT_NE(run->err.find("file=libglfw"), std::string::npos) << "the loader's list is there";
  // What the program opened itself ("file=<name> [0];  dynamically loaded by <program> [0]"); the
  // graphics driver's own libraries (some of them also a module's) are opened by the driver.
  const std::string by_program = std::string("dynamically loaded by ") + WORKDECK_BINARY + " ";
  for (std::size_t at = run->err.find(by_program); at != std::string::npos;
       at = run->err.find(by_program, at + 1)) {
    const std::size_t line = run->err.rfind('\n', at) + 1;
    const std::string_view text(run->err.data() + line, at - line);
    for (const char* stem : kModuleLibraries)
      EXPECT_EQ(text.find(std::string("file=") + stem), std::string_view::npos) << "a start opens " << text;
  }
}

}  // namespace
