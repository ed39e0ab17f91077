#pragma once
// FrameReel test helpers: a data folder of its own, files written and read whole.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.hpp"
#include "support/wait.hpp"

namespace wd::frame_reel::testing {

namespace fs = std::filesystem;

// Polls `done` for up to 20 seconds.
template <class F>
bool eventually(F done) {
  return wd::testsupport::wait_until(done);
}

// Whether a program of that name is on the search path.
inline bool have(const char* program) { return platform::find_program(program).has_value(); }

// Little-endian integers appended to a file's bytes.
inline void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A fresh folder; with `as_data_dir` the data folder points into it while the object lives.
class TempDir {
 public:
  explicit TempDir(bool as_data_dir = false) : as_data_(as_data_dir) {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("wd_reel_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    if (as_data_) {
      if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
      ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
  }
  ~TempDir() {
    if (as_data_) {
      if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
      else ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& root() const { return root_; }
  fs::path data() const { return root_ / "Workdeck" / "data"; }
  fs::path data_file(const std::string& name) const { return data() / name; }

 private:
  bool as_data_ = false;
  fs::path root_;
  std::optional<std::string> old_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files beside `p` whose names start with its name and ".unreadable".
inline int set_aside_count(const fs::path& p) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    if (e.path().filename().string().rfind(p.filename().string() + ".unreadable", 0) == 0) ++n;
  return n;
}

}  // namespace wd::frame_reel::testing
