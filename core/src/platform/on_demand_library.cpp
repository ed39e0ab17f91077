/*
 * Opens a shared library once, on first need, and looks up its functions, recording why either
 * step failed.
 */
#include "platform/on_demand_library.hpp"

#include "platform/platform.hpp"

namespace wd::platform {

bool OnDemandLibrary::load() {
  std::call_once(once_, [this] {
    auto handle = load_library(file_);
    if (handle) {
      handle_ = *handle;
      loaded_.store(true, std::memory_order_release);
      return;
    }
    std::lock_guard lock(failure_mutex_);
    failure_ = handle.error();
    missing_.store(true, std::memory_order_release);
  });
  // A failed load is not retried; call_once also makes handle_ readable here without a lock.
  return handle_ != nullptr;
}

void* OnDemandLibrary::symbol(const char* name) {
  if (!load()) return nullptr;
  void* fn = library_symbol(handle_, name);
  if (!fn) {
    std::lock_guard lock(failure_mutex_);
    // The first missing function stays as the reason; later ones leave it unchanged.
    if (failure_.empty()) failure_ = std::string(file_) + " has no function " + name;
    missing_.store(true, std::memory_order_release);
  }
  return fn;
}

std::string OnDemandLibrary::failure() const {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

}  // namespace wd::platform
