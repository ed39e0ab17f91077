#pragma once
// The real program's scripted check of one module (`workdeck --smoke <module id>`) under a virtual
// X server, with a HOME of its own that goes at the end. The XDG folders are unset, so the data
// folder is below that HOME. The test target defines WORKDECK_BINARY (workdeck_smoke_tests in
// cmake/Workdeck.cmake).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "desktop/xvfb.hpp"
#include "platform/platform.hpp"

namespace wd::test {

// Whether Xvfb is there; a smoke test skips without it.
inline bool have_virtual_x() { return static_cast<bool>(platform::find_program("Xvfb")); }

class SmokeRun {
 public:
  SmokeRun() {
    char pattern[] = "/tmp/workdeck-smoke-XXXXXX";
    if (mkdtemp(pattern)) home_ = pattern;
  }
  ~SmokeRun() {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  SmokeRun(const SmokeRun&) = delete;
  SmokeRun& operator=(const SmokeRun&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / ".local" / "share" / "Workdeck" / "data"; }

  // Runs the module's check with `env` added. Succeeds when the program ended in time with status
  // 0 and said that the check passed; the failure carries the program's output.
  ::testing::AssertionResult run(const std::string& module, const std::map<std::string, std::string>& env = {},
                                 std::chrono::seconds limit = std::chrono::seconds(240)) {
    if (home_.empty()) return ::testing::AssertionFailure() << "no temporary home folder";
    // A server of this run's own, on a display it picks itself and ready once it names it.
    Xvfb server;
    if (!server.running()) return ::testing::AssertionFailure() << "no virtual X server could be started";
    platform::ProcessSpec spec;
    spec.argv = {WORKDECK_BINARY, "--smoke", module};
    // The command runs first under the same server; the program starts only when it succeeded.
    if (!before_.empty()) spec.argv = {"sh", "-c", before_ + " && exec \"$0\" --smoke \"$1\"", WORKDECK_BINARY, module};
    spec.env = {{"HOME", home_.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""},
                {"DISPLAY", server.display()}};
    for (const auto& [name, value] : env) spec.env[name] = value;
    spec.timeout = limit;
    auto result = platform::run_process(spec);
    if (!result) return ::testing::AssertionFailure() << result.error();
    output_ = result->out + result->err;
    if (result->timed_out) return ::testing::AssertionFailure() << "timed out\n" << output_;
    if (result->exit_code != 0) return ::testing::AssertionFailure() << "exit status " << result->exit_code << "\n" << output_;
    if (result->err.find("smoke " + module + " passed") == std::string::npos)
      return ::testing::AssertionFailure() << "the check did not say it passed\n" << output_;
    return ::testing::AssertionSuccess();
  }
  const std::string& output() const { return output_; }
  // A shell command for the virtual X server before the program starts, such as xclip putting a
  // picture on the clipboard; its output goes nowhere, since a peer that stays to serve the
  // clipboard would hold the run's pipes open.
  void run_first(const std::string& shell_command) { before_ = "{ " + shell_command + "; } >/dev/null 2>&1"; }

  // The whole text of a file; empty when it cannot be read.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path home_;
  std::string output_;
  std::string before_;
};

}  // namespace wd::test
