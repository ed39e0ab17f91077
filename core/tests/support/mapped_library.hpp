#pragma once
// Whether this process has a shared library mapped, by the stem of its file name ("libcurl" for
// libcurl.so.4): for the tests of libraries opened on their first use.
#include <fstream>
#include <sstream>
#include <string>

namespace wd::test {

inline bool library_mapped(const std::string& stem) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/" + stem + ".so") != std::string::npos;
}

}  // namespace wd::test
