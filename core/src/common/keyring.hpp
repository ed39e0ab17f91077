#pragma once
// The Secret Service client (libsecret and the GLib object and I/O libraries it needs) behind a
// small interface of our own, in a library of its own (keyring_library.cpp, built as
// workdeck_keyring) that the program opens the first time it asks the keyring: a machine without
// a session bus never loads it, and start-up binds none of it.
#include <cstddef>

#include "common/result.hpp"

namespace wd::keyring {

// What the loaded library offers. Each call runs on a private main context and is given up
// after `timeout_ms`.
struct Library {
  int version;  // kVersion of the build that made it
  // The text stored under the program's sealing-key item: 1 and *value (freed with free_text)
  // when found, 0 when no item is there, -1 when the keyring did not answer.
  int (*lookup)(int timeout_ms, char** value);
  // Stores `text` as that item in the default collection; false when it was not stored.
  bool (*store)(const char* text, int timeout_ms);
  void (*free_text)(char* value);
  // Closes the connection the calls opened.
  void (*disconnect)();
};

inline constexpr int kVersion = 1;
inline constexpr const char* kEntry = "workdeck_keyring_library";

// The loaded library, loaded on the first call; the reason when it cannot be loaded.
Result<const Library*> library();

}  // namespace wd::keyring
