// Loads the keyring library on first use: the build's own copy, else the one beside the running
// program.
#include "common/keyring.hpp"

#include <mutex>

#include "platform/platform.hpp"

namespace wd::keyring {

Result<const Library*> library() {
  static std::once_flag once;
  static Result<const Library*> loaded = fail("");
  std::call_once(once, [] {
    constexpr const char* kFileName = "libworkdeck_keyring.so";
#ifdef WORKDECK_KEYRING_PATH
    const std::string build_copy = WORKDECK_KEYRING_PATH;
#else
    const std::string build_copy;
#endif
    auto lib = platform::own_library_table<Library>(kFileName, build_copy, kEntry, kVersion);
    if (lib)
      loaded = *lib;
    else
      loaded = fail("the keyring library: " + lib.error());
  });
  return loaded;
}

}  // namespace wd::keyring
