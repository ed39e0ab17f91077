#pragma once
// What a PageLens capture records: the exchange rows, storage rows, element snapshots, entries for
// elements that scripts insert, console lines and the picked element; the compact JSON form of the
// side files that go beside a run's HAR file, and the console report body of the capture script.
//
// The readers are strict: unknown keys are skipped, a key given twice, a null where none is
// allowed, a number with a fraction or out of range, text that is not UTF-8 or nesting deeper
// than 127 levels refuses the whole input.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace wd::page_lens {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
using NamedPairs = std::vector<std::pair<std::string, std::string>>;

// One recorded request and response.
struct TrafficRow {
  std::string started;  // RFC 3339, UTC, milliseconds, "Z"
  std::string method;
  std::string url;
  std::string mime;  // the response's whole content-type value; empty when none
  HeaderPairs req_headers;
  HeaderPairs resp_headers;
  std::optional<std::string> req_body;
  std::optional<std::string> resp_body;
  std::uint64_t id = 0;
  double time_ms = 0;
  std::int64_t size = -1;  // bytes of the response body; negative when unknown
  // Bytes of the request body that went to the server; negative when none were counted (then the
  // kept request body tells).
  std::int64_t req_size = -1;
  std::shared_ptr<const std::string> raw_body;  // raw response bytes, when a writer kept them
  std::uint16_t status = 0;
  bool base64 = false;  // resp_body holds base64 text
  bool truncated = false;
  // "host:port" of an HTTPS server whose certificate could not be verified (the exchange ended
  // with 502 and the reason as its body): the user may trust that host for the rest of the run.
  std::optional<std::string> untrusted_host;
  // Why the exchange failed (the server's answer broken or missing, the browser gone); none when
  // it went through. Kept in the HAR entry as the response's "_error".
  std::optional<std::string> error;
};

enum class StorageKind : std::uint8_t { Cookie = 0, Local = 1, Session = 2 };

struct StorageItem {
  std::uint64_t id = 0;
  StorageKind kind = StorageKind::Cookie;
  std::string origin;
  std::string key;
  std::string value;
  bool http_only = false;
  bool operator==(const StorageItem&) const = default;
};

struct DomNode {
  std::uint64_t id = 0;
  std::string tag;
  NamedPairs attrs;
  std::string text;
  std::vector<DomNode> kids;
  std::string sel;
  NamedPairs css;
  std::string html;
  bool operator==(const DomNode&) const = default;
};

struct DomSnap {
  std::string href;
  std::string origin;
  std::optional<DomNode> root;
  bool operator==(const DomSnap&) const = default;
};

struct DynamicNode {
  std::uint64_t id = 0;
  std::string tag;
  NamedPairs attrs;
  std::string text;
  std::string sel;
  std::string href;
  std::string at;  // RFC 3339, UTC, milliseconds, "Z"
  std::string html;
  std::uint64_t watch = 0;
  bool gone = false;
  NamedPairs css;
  bool operator==(const DynamicNode&) const = default;
};

// The body the capture script posts for one console call.
struct ConsolePing {
  std::string level;
  std::string msg;
  std::optional<std::string> href;
  std::optional<std::int64_t> t;  // milliseconds since 1970
  bool hook = false;
  bool operator==(const ConsolePing&) const = default;
};

struct ConsoleLine {
  std::string level;
  std::string msg;
  std::string href;
  std::string time;
  std::uint64_t seq = 0;
  bool hook = false;
  bool operator==(const ConsoleLine&) const = default;
};

// The element that the user picked in the page.
struct PickedElement {
  std::string tag;
  NamedPairs attrs;
  std::string text;
  std::string html;
  NamedPairs css;
  std::string selector;
  bool operator==(const PickedElement&) const = default;
};

std::string_view storage_kind_name(StorageKind kind);

// Compact JSON, every field in declared order.
std::string write_storage_items(const std::vector<StorageItem>& items);
std::string write_dom_snap(const DomSnap& snap);
std::string write_dynamic_nodes(const std::vector<DynamicNode>& nodes);

Result<std::vector<StorageItem>> read_storage_items(std::string_view bytes);
Result<DomSnap> read_dom_snap(std::string_view bytes);
Result<std::vector<DynamicNode>> read_dynamic_nodes(std::string_view bytes);
Result<ConsolePing> read_console_ping(std::string_view text);

// 1 plus the counts of all kids.
std::uint64_t dom_node_count(const DomNode& node);
const DomNode* find_dom_node(const DomNode& node, std::uint64_t id);
const DomNode* find_dom_node_by_sel(const DomNode& node, std::string_view sel);
// tag, "#id", and "." before each of the first three class names.
std::string node_label(std::string_view tag, const NamedPairs& attrs);
// "<tag name="value" ...>", nothing escaped.
std::string opening_tag_text(std::string_view tag, const NamedPairs& attrs);
DomNode node_from_pick(const PickedElement& picked);

// A time as RFC 3339 in UTC with three fraction digits and "Z"; none outside years 0..9999.
std::optional<std::string> format_rfc3339_ms(std::int64_t unix_millis);
std::string now_rfc3339_ms();

}  // namespace wd::page_lens
