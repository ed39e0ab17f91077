#pragma once
// Points the data folder at a fresh temporary folder for the life of a test.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace wd::api_bench::testing {

class TempDataDir {
 public:
  TempDataDir() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("wd_api_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataDir() {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path data() const { return root_ / "Workdeck" / "data"; }
  std::filesystem::path file(const std::string& name) const { return data() / name; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_;
};

}  // namespace wd::api_bench::testing
