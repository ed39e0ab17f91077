// Where the keeper program is: the build's own copy, else beside the running program.
#include <unistd.h>

#include <string>

#include "platform/keeper.hpp"

namespace wd::platform {

const char* keeper_program() {
  static const std::string found = [] {
    auto runnable = [](const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; };
#ifdef WORKDECK_KEEPER_PATH
    if (runnable(WORKDECK_KEEPER_PATH)) return std::string(WORKDECK_KEEPER_PATH);
#endif
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string beside(self, static_cast<std::size_t>(n));
      beside = beside.substr(0, beside.rfind('/') + 1) + "workdeck-keeper";
      if (runnable(beside)) return beside;
    }
    return std::string();
  }();
  return found.c_str();
}

}  // namespace wd::platform
