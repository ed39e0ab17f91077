#pragma once
// A shared library opened the first time one of its functions is called rather than at start-up,
// where loading and binding it (and every library it needs in turn) would delay the first frame.
//
// The functions the program calls keep their names: a file of forwarders defines each one with
// WD_ON_DEMAND, and the first call of it looks it up in the library. The program is not linked
// with the library and exports none of the forwarders (it is not linked with -rdynamic), so the
// library's own references still bind among themselves.
//
//   wd::platform::OnDemandLibrary& pq() { static wd::platform::OnDemandLibrary l("libpq.so.5"); return l; }
//   WD_ON_DEMAND(pq(), PGconn*, PQconnectdb, nullptr, (const char* info), (info))
//
// A call whose library cannot be opened, or lacks the function, fails the way that function
// fails (the `failed` value); `missing()` and `failure()` tell why.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace wd::platform {

class OnDemandLibrary {
 public:
  // `file` is the name the system loader knows the library by, e.g. "libpq.so.5".
  explicit OnDemandLibrary(const char* file) : file_(file) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  const char* file() const { return file_; }
  // Opens the library (once); false when it cannot be opened.
  bool load();
  // Whether it is open now. Never opens it.
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // The function `name`, opening the library first; null when it cannot be opened or lacks it.
  void* symbol(const char* name);
  // Whether a call found the library not loadable, or without a function it needed.
  bool missing() const { return missing_.load(std::memory_order_acquire); }
  // Why: the loader's reason (which names the file), or the function the library lacks. Empty
  // while nothing is missing.
  std::string failure() const;

 private:
  const char* file_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> missing_{false};
  mutable std::mutex failure_mutex_;
  std::string failure_;
};

// A library of the program's own with its table (own_library_table), looked up once for the
// process: the first call loads it, every call gets the same answer. `what` names the library
// in the reason when it cannot be loaded.
template <class Table>
Result<const Table*> own_library_table_once(const std::string& file_name, const std::string& build_copy,
                                            const char* entry, int version, const char* what) {
  static std::once_flag once;
  static Result<const Table*> loaded = fail("not loaded");
  std::call_once(once, [&] {
    loaded = own_library_table<Table>(file_name, build_copy, entry, version);
    if (!loaded) loaded = fail(std::string(what) + ": " + loaded.error());
  });
  return loaded;
}

}  // namespace wd::platform

#define WD_ON_DEMAND_NAME2(x) #x
// The name as the library exports it: after macro expansion (ICU's functions carry their version).
#define WD_ON_DEMAND_NAME(x) WD_ON_DEMAND_NAME2(x)
#define WD_ON_DEMAND_NOTHING

// Defines `name` (declared by the library's header) as a call of the library's own function,
// looked up once on the first call; `failed` is returned when it cannot be found.
#define WD_ON_DEMAND(library, ret, name, failed, params, args)                                  \
  extern "C" ret name params {                                                                  \
    static auto* const fn = reinterpret_cast<decltype(&::name)>((library).symbol(WD_ON_DEMAND_NAME(name))); \
    if (!fn) return failed;                                                                     \
    return fn args;                                                                             \
  }
