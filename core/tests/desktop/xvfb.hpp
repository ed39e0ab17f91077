#pragma once
// A private X server for tests that need a display: Xvfb on a display number it picks itself,
// made the process's DISPLAY while it runs. Tests skip when Xvfb is not installed.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace wd::test {

class Xvfb {
 public:
  // `screen` is the screen's size and depth, as Xvfb's -screen takes it.
  explicit Xvfb(const std::string& screen = "1280x800x24") {
    if (!wd::platform::find_program("Xvfb")) return;
    wd::platform::ProcessSpec spec;
    // -displayfd 1: the server writes the display number it chose to its standard output once it
    // accepts connections. -noreset: a client that goes does not reset the server, which would
    // refuse the next one for a moment (one test program after another on the same display).
    spec.argv = {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"};
    // The server ends with the test program however it ends (a time-out, Ctrl+C).
    spec.end_with_process = true;
    auto p = wd::platform::Process::start(spec);
    if (!p) return;
    server_ = std::move(*p);
    std::string out, err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (!server_->read_some(out, err, std::chrono::milliseconds(100))) break;
    }
    const auto nl = out.find('\n');
    if (nl == std::string::npos) {
      server_.reset();
      return;
    }
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    display_ = ":" + out.substr(0, nl);
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() {
    if (server_) {
      // SIGTERM lets the server remove its lock file and socket; a server killed outright leaves
      // them behind, and the display numbers they hold are taken from every later test.
      server_->terminate();
      std::string out, err;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!server_->poll_exit() && std::chrono::steady_clock::now() < until)
        if (!server_->read_some(out, err, std::chrono::milliseconds(100))) break;
      if (!server_->poll_exit()) server_->kill();
      server_->wait();
    }
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return server_.has_value(); }
  const std::string& display() const { return display_; }

 private:
  std::optional<wd::platform::Process> server_;
  std::string display_;
  std::optional<std::string> old_display_;
};

}  // namespace wd::test
