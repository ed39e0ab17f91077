#pragma once
// The libcurl set-up every HTTP client of the program shares: the process-wide initialisation,
// the options every transfer starts from, a pool of handles kept between requests (so that open
// connections, DNS answers and TLS sessions are reused) and a transfer that can be stopped.
//
//   auto h = wd::curl::shared_pool().take();
//   curl_easy_setopt(h.get(), CURLOPT_URL, url);
//   CURLcode rc = h.perform(&ctx.cancel_flag());
//
// Only the files that drive libcurl include this header.
#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wd::curl {

// curl_global_init, once for the process; safe to call from any thread at any time.
void global_init();

// Sets the options every transfer of the program starts from: no signals, http and https only
// (redirects too), loopback never through a proxy, and the pool's shared DNS and TLS session
// caches when `share` is given.
void set_common_options(CURL* easy, CURLSH* share = nullptr);

// Why libcurl cannot be used, naming the library and the loader's reason; empty once it loaded.
std::string library_failure();

class HandlePool;

// One easy handle lent by a pool for one transfer at a time. It goes back to its pool (its open
// connections kept) when the lease ends: reset, unless it was taken with a reuse key.
class Handle {
 public:
  Handle() = default;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  CURL* get() const;
  explicit operator bool() const { return slot_ != nullptr; }
  // True when the handle comes with the options its last transfer of the same reuse key left on
  // it; false when it is new or reset (only the common options set).
  bool reused() const;

  // Sets CURLOPT_HTTPHEADER from a header list kept with the handle: `lines` holds one header
  // line after the other, each ended by '\n' (so no line may hold one); none for no lines. The
  // same lines as the list last built for this handle keep that list (a kept handle sending the
  // same headers builds and sets them once); other lines get a new one. The list lives until the
  // lines change or the handle is reset or freed. False when the list cannot be built (no
  // memory): the handle is then left with no list.
  bool set_header_lines(std::string_view lines);
  // Sets the URL of the next transfer. libcurl is given it parsed, as it would parse it itself,
  // from a few kept for the URLs sent last: a URL sent again is not parsed again. One that does
  // not parse so is set as text (libcurl then tells why it cannot be sent).
  void set_url(const std::string& url);
  // A text kept with the handle to build the next header lines in: empty, with the room its last
  // use took (a kept handle sending alike requests builds them without allocating).
  std::string& header_lines_buffer();

  // Sets an option whose value libcurl only stores (a number, or a pointer it keeps as given and
  // never changes itself: a time-out, a callback's user data) unless the handle holds that value
  // from its last transfer already. Options with side effects (the URL, the method, the body)
  // are set with curl_easy_setopt every time.
  void set_stored(CURLoption option, long value);
  void set_stored(CURLoption option, void* value);

  // The handle's own error buffer (CURLOPT_ERRORBUFFER points at it while the handle is lent;
  // a taker that sets its own gets it back on reset): libcurl's text for the last failed
  // transfer, or empty.
  const char* error_text() const;

  // Runs the transfer set up on the handle and returns its result. While `cancel` is given and
  // turns true, the transfer ends with CURLE_ABORTED_BY_CALLBACK: at once while data flows (the
  // progress callback) and within 50 ms while the peer is silent; its connection is closed.
  CURLcode perform(const std::atomic<bool>* cancel = nullptr);

  struct Slot;

 private:
  friend class HandlePool;
  Handle(HandlePool* pool, Slot* slot) : pool_(pool), slot_(slot) {}
  void release();

  HandlePool* pool_ = nullptr;
  Slot* slot_ = nullptr;
};

class HandlePool {
 public:
  // Keeps at most `keep_idle` unused handles (and their connections).
  explicit HandlePool(std::size_t keep_idle = 8);
  ~HandlePool();  // every lease must have ended
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // A handle with the common options set: the most recently used idle one, or a new one. An
  // empty handle when libcurl cannot make one.
  //
  // With a `reuse_key`, the idle handle, when its last transfer was performed under the same key,
  // is lent as that transfer left it (`reused()`), so options that do not change need not be set
  // again. Every taker of one key must therefore set the same options before each transfer
  // (their values may differ); a handle last used under another key, or none, is reset first.
  // A kept handle's error buffer and header list are its own, so they stay set between leases.
  Handle take(std::string_view reuse_key = {});
  // Handles made so far and not freed (tests: reuse keeps this small).
  std::size_t handles_alive() const;

 private:
  friend class Handle;
  void give_back(Handle::Slot* slot);
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  std::size_t keep_idle_;
  CURLSH* share_ = nullptr;
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
  mutable std::mutex mu_;
  std::vector<Handle::Slot*> idle_;
  std::size_t alive_ = 0;
};

// The program's pool. Built at first use and freed at exit, after the job runner has joined every
// job that could hold one of its handles.
HandlePool& shared_pool();

}  // namespace wd::curl
