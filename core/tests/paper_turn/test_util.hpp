/*
 * Gives tests scratch space on disk and reads files and ZIP packages back as strings to compare.
 * Paths built from a TempDir are good only while it lives, since its destructor deletes the tree.
 * The readers give an empty result for a missing file, just as for an empty one.
 */
#pragma once
// Helpers shared by the PaperTurn tests: a private folder per test and small package builders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "paper_turn/package.hpp"

namespace pt_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The random name alone keeps runs apart, because create_directories also accepts a folder
    // that already exists.
    path_ = fs::temp_directory_path() / ("paper_turn_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto zw = wd::paper_turn::ZipWriter::create(path);
  // A fatal assertion returns from this helper only, so the calling test still runs on.
  ASSERT_TRUE(zw);
  for (const auto& [name, data] : entries) ASSERT_TRUE(zw->add(name, data));
  ASSERT_TRUE(zw->finish());
}

// One entry of a ZIP file, read whole; empty when missing.
inline std::string zip_entry(const fs::path& path, const std::string& name) {
  auto zr = wd::paper_turn::ZipReader::open(path);
  if (!zr) return {};
  const auto idx = zr->locate(name);
  if (!idx) return {};
  return zr->read(*idx, UINT64_MAX).data;
}

inline std::vector<std::string> zip_names(const fs::path& path) {
  std::vector<std::string> names;
  auto zr = wd::paper_turn::ZipReader::open(path);
  if (!zr) return names;
  for (std::uint64_t i = 0; i < zr->count(); ++i) names.push_back(zr->info(i).name);
  return names;
}

inline std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Matches don't overlap: "aa" counts once in "aaa". The needle must not be empty, or the search
  // never advances.
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace pt_test
