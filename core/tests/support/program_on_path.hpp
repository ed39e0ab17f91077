#pragma once
// A stand-in for a program the code under test runs by name (xdg-open, ffmpeg, …): a shell
// script of that name in a folder put first on PATH while the object lives; PATH is put back
// as it was when it goes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wd::testsupport {

class ProgramOnPath {
 public:
  // `body` is the script after its "#!/bin/sh" line.
  ProgramOnPath(const std::filesystem::path& dir, const std::string& name, const std::string& body)
      : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
    std::filesystem::create_directories(dir);
    {
      std::ofstream script(dir / name);
      script << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir.string() + ":" + old_path_).c_str(), 1);
  }
  ~ProgramOnPath() { ::setenv("PATH", old_path_.c_str(), 1); }
  ProgramOnPath(const ProgramOnPath&) = delete;
  ProgramOnPath& operator=(const ProgramOnPath&) = delete;

 private:
  std::string old_path_;
};

}  // namespace wd::testsupport
