#pragma once
// Small file helpers of the tests that work on a real folder: a fresh scratch folder of the test
// program's own, and a file's bytes written or read whole.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace wd::testsupport {

// An empty folder "wd_<kind>_<name>_<pid>" in the temporary folder; what an earlier run left is removed.
inline std::filesystem::path scratch_dir(const std::string& kind, const std::string& name) {
  std::filesystem::path d =
      std::filesystem::temp_directory_path() / ("wd_" + kind + "_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// Writes `text` as the whole file, making its folders.
inline void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The file's bytes ("" when it cannot be read).
inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace wd::testsupport
