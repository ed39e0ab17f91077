#pragma once
// A folder of one bench run: a new name under the system's temporary folder for every run, so two
// runs at once never write over each other's files, removed with everything in it when the run
// ends (an early return included).
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace wd::bench {

class RunFolder {
 public:
  // "<temp>/<prefix>-XXXXXX"; a run that cannot make it stops at once.
  explicit RunFolder(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror(("cannot make a folder for the run: " + tmpl).c_str());
      std::exit(1);
    }
    path_ = tmpl;
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace wd::bench
