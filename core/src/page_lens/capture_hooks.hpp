#pragma once
// The stores of one capture session and the handlers of the capture script's hook posts. The
// proxy's threads write the stores; the panel reads them under the same locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "page_lens/records.hpp"

namespace wd::page_lens {

inline constexpr std::size_t kTrafficRowCap = 5000;
inline constexpr std::size_t kPageRowCap = 2000;  // console, storage and dynamic rows each

// The hook bodies the capture script posts.
struct DomAttrWire {
  std::string n, v;
};
struct DomWire {
  std::string tag;
  std::vector<DomAttrWire> a;
  std::string t;
  std::vector<DomWire> k;
  std::string s;
  std::string h;
  std::uint64_t i = 0;
  std::vector<DomAttrWire> c;
};
struct StoragePair {
  std::string k, v;
};
struct DomPing {
  std::string origin;
  std::optional<std::string> href;
  std::optional<DomWire> tree;
};
struct StoragePing {
  std::string origin;
  std::optional<std::string> href;
  std::string cookies;
  std::vector<StoragePair> local;
  std::vector<StoragePair> session;
};
struct DynamicPing {
  std::optional<std::string> href;
  std::vector<DomWire> added;
  std::vector<std::uint64_t> gone;
  std::optional<std::int64_t> t;
};
struct PickPing {
  std::optional<std::string> pick;
  bool off = false;
  std::string h;
  std::string tag;
  std::vector<DomAttrWire> a;
  std::string x;
  std::vector<DomAttrWire> c;
};

Result<DomPing> de_dom_ping(std::string_view body);
Result<StoragePing> de_storage_ping(std::string_view body);
Result<DynamicPing> de_dynamic_ping(std::string_view body);
Result<PickPing> de_pick_ping(std::string_view body);

// Everything one capture session records, shared by the proxy and the panel.
struct CaptureStores {
  std::mutex rows_mu;
  std::vector<TrafficRow> rows;
  // How many of the oldest rows were let go past the cap (under rows_mu): what is saved says so.
  std::uint64_t rows_dropped = 0;
  std::mutex console_mu;
  std::vector<ConsoleLine> console;
  std::mutex storage_mu;
  std::vector<StorageItem> storage;
  std::mutex elements_mu;
  DomSnap elements;
  std::mutex dynamic_mu;
  std::vector<DynamicNode> dynamic;
  std::mutex highlight_mu;
  std::optional<std::string> highlight_selector;
  std::atomic<bool> quiet{true};
  std::atomic<bool> pick_mode{false};
  std::atomic<bool> pick_off{false};
  std::mutex picked_mu;
  std::optional<PickedElement> picked;
  std::optional<PickedElement> last_pick;  // the last one reported, taken or not
  std::atomic<std::uint64_t> row_counter{1};
  std::atomic<std::uint64_t> console_counter{1};
  std::atomic<std::uint64_t> storage_counter{1};
  std::atomic<std::uint64_t> dynamic_counter{1};
  // Bumped under each list's lock whenever the list may have changed, so a reader can keep its
  // copy while the number stays the same.
  std::uint64_t rows_gen = 0;
  std::uint64_t console_gen = 0;
  std::uint64_t storage_gen = 0;
  std::uint64_t elements_gen = 0;
  std::uint64_t dynamic_gen = 0;
  // Called (from the proxy's threads) after anything the panel shows has changed: a row, a
  // console line, storage, elements, a pick. Set before the proxy starts, read-only afterwards.
  std::function<void()> on_change;
  // "host:port" of HTTPS servers the user chose to trust for this run despite their certificate.
  std::mutex trust_mu;
  std::set<std::string> trusted_hosts;
};

// Tells the panel that something changed (see on_change).
void notify_changed(const CaptureStores& st);

// The hook handlers take the body bytes as received (possibly cut at the cap).
void handle_console_post(CaptureStores& st, std::string_view body);
void handle_storage_post(CaptureStores& st, std::string_view body);
void handle_elements_post(CaptureStores& st, std::string_view body);
void handle_dynamic_post(CaptureStores& st, std::string_view body);
void handle_pick_post(CaptureStores& st, std::string_view body);

// The JSON body of the highlight poll's answer.
std::string highlight_body(const std::optional<std::string>& selector, bool quiet, bool pick);

void upsert_cookie_row(std::vector<StorageItem>& rows, std::atomic<std::uint64_t>& counter, const std::string& origin,
                       const std::string& name, const std::string& value, bool http_only);
// The cookies of a response's Set-Cookie headers, for the request's origin, marked http-only.
void record_set_cookies(CaptureStores& st, std::string_view url, const HeaderPairs& resp_headers);
// Cookie rows rebuilt from the Set-Cookie headers of a run's rows, numbered from 1.
std::vector<StorageItem> cookies_from_har(const std::vector<TrafficRow>& rows);
// Appends a traffic row, keeping the newest 5000.
void push_traffic_row(CaptureStores& st, TrafficRow row);

}  // namespace wd::page_lens
