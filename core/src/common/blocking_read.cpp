/*
 * Keeps one process-wide hook behind a mutex and hands it the note of each read.
 */
#include "common/blocking_read.hpp"

#include <memory>
#include <mutex>

namespace wd::blocking_read {
namespace {

std::mutex g_mu;
std::shared_ptr<const std::function<void(std::string_view)>> g_hook;

}  // namespace

void note_blocking_read(std::string_view what) {
  std::shared_ptr<const std::function<void(std::string_view)>> hook;
  {
    // Only the pointer is copied under the lock. The hook runs after it is released, so it may
    // replace itself, and the copy keeps it alive meanwhile.
    std::lock_guard lock(g_mu);
    hook = g_hook;
  }
  if (hook && *hook) (*hook)(what);
}

void set_blocking_read_hook(std::function<void(std::string_view what)> hook) {
  auto next = hook ? std::make_shared<const std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
  std::lock_guard lock(g_mu);
  g_hook = std::move(next);
}

}  // namespace wd::blocking_read
