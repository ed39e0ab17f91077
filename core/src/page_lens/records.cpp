#include "page_lens/records.hpp"

#include "common/text.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "page_lens/strict_json.hpp"

namespace wd::page_lens {

using sj::Json;

std::string_view storage_kind_name(StorageKind kind) {
  switch (kind) {
    case StorageKind::Local:
      return "local";
    case StorageKind::Session:
      return "session";
    case StorageKind::Cookie:
      break;
  }
  return "cookie";
}

namespace {

Json pairs_json(const NamedPairs& pairs) {
  Json a = Json::array();
  for (const auto& [n, v] : pairs) a.push_back(Json::array({n, v}));
  return a;
}

Json storage_json(const StorageItem& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["kind"] = std::string(storage_kind_name(s.kind));
  o["origin"] = s.origin;
  o["key"] = s.key;
  o["value"] = s.value;
  o["http_only"] = s.http_only;
  return o;
}

Json node_json(const DomNode& n) {
  Json o = Json::object();
  o["id"] = n.id;
  o["tag"] = n.tag;
  o["attrs"] = pairs_json(n.attrs);
  o["text"] = n.text;
  Json kids = Json::array();
  for (const auto& k : n.kids) kids.push_back(node_json(k));
  o["kids"] = std::move(kids);
  o["sel"] = n.sel;
  o["css"] = pairs_json(n.css);
  o["html"] = n.html;
  return o;
}

Json dynamic_json(const DynamicNode& d) {
  Json o = Json::object();
  o["id"] = d.id;
  o["tag"] = d.tag;
  o["attrs"] = pairs_json(d.attrs);
  o["text"] = d.text;
  o["sel"] = d.sel;
  o["href"] = d.href;
  o["at"] = d.at;
  o["html"] = d.html;
  o["watch"] = d.watch;
  o["gone"] = d.gone;
  o["css"] = pairs_json(d.css);
  return o;
}

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool read_kind(const Json& v, StorageKind& out) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "cookie") out = StorageKind::Cookie;
  else if (s == "local") out = StorageKind::Local;
  else if (s == "session") out = StorageKind::Session;
  else return false;
  return true;
}

bool read_storage(const Json& v, StorageItem& s) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::u64(j, s.id); }, true},
                     {"kind", [&](const Json& j) { return read_kind(j, s.kind); }, true},
                     {"origin", [&](const Json& j) { return sj::text(j, s.origin); }, true},
                     {"key", [&](const Json& j) { return sj::text(j, s.key); }, true},
                     {"value", [&](const Json& j) { return sj::text(j, s.value); }, true},
                     {"http_only", [&](const Json& j) { return sj::flag(j, s.http_only); }}},
                    false);
}

bool read_node(const Json& v, DomNode& n) {
  return sj::record(
      v,
      {{"id", [&](const Json& j) { return sj::u64(j, n.id); }, true},
       {"tag", [&](const Json& j) { return sj::text(j, n.tag); }, true},
       {"attrs", [&](const Json& j) { return sj::pairs(j, n.attrs); }},
       {"text", [&](const Json& j) { return sj::text(j, n.text); }},
       {"kids", [&](const Json& j) { return sj::list(j, n.kids, read_node); }},
       {"sel", [&](const Json& j) { return sj::text(j, n.sel); }},
       {"css", [&](const Json& j) { return sj::pairs(j, n.css); }},
       {"html", [&](const Json& j) { return sj::text(j, n.html); }}},
      false);
}

bool read_dynamic(const Json& v, DynamicNode& d) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::u64(j, d.id); }, true},
                     {"tag", [&](const Json& j) { return sj::text(j, d.tag); }, true},
                     {"attrs", [&](const Json& j) { return sj::pairs(j, d.attrs); }},
                     {"text", [&](const Json& j) { return sj::text(j, d.text); }},
                     {"sel", [&](const Json& j) { return sj::text(j, d.sel); }},
                     {"href", [&](const Json& j) { return sj::text(j, d.href); }},
                     {"at", [&](const Json& j) { return sj::text(j, d.at); }},
                     {"html", [&](const Json& j) { return sj::text(j, d.html); }},
                     {"watch", [&](const Json& j) { return sj::u64(j, d.watch); }},
                     {"gone", [&](const Json& j) { return sj::flag(j, d.gone); }},
                     {"css", [&](const Json& j) { return sj::pairs(j, d.css); }}},
                    false);
}

}  // namespace

std::string write_storage_items(const std::vector<StorageItem>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(storage_json(s));
  return compact(a);
}

std::string write_dom_snap(const DomSnap& snap) {
  Json o = Json::object();
  o["href"] = snap.href;
  o["origin"] = snap.origin;
  o["root"] = snap.root ? node_json(*snap.root) : Json(nullptr);
  return compact(o);
}

std::string write_dynamic_nodes(const std::vector<DynamicNode>& nodes) {
  Json a = Json::array();
  for (const auto& d : nodes) a.push_back(dynamic_json(d));
  return compact(a);
}

Result<std::vector<StorageItem>> read_storage_items(std::string_view bytes) {
  auto doc = sj::parse(bytes);
  if (!doc) return fail(doc.error());
  std::vector<StorageItem> out;
  if (!sj::list(*doc, out, read_storage)) return fail("not a list of storage items");
  return out;
}

Result<DomSnap> read_dom_snap(std::string_view bytes) {
  auto doc = sj::parse(bytes);
  if (!doc) return fail(doc.error());
  DomSnap snap;
  bool ok = sj::record(*doc,
                       {{"href", [&](const Json& j) { return sj::text(j, snap.href); }},
                        {"origin", [&](const Json& j) { return sj::text(j, snap.origin); }},
                        {"root",
                         [&](const Json& j) {
                           if (j.is_null()) {
                             snap.root.reset();
                             return true;
                           }
                           DomNode n;
                           if (!read_node(j, n)) return false;
                           snap.root = std::move(n);
                           return true;
                         }}},
                       false);
  if (!ok) return fail("not an element snapshot");
  return snap;
}

Result<std::vector<DynamicNode>> read_dynamic_nodes(std::string_view bytes) {
  auto doc = sj::parse(bytes);
  if (!doc) return fail(doc.error());
  std::vector<DynamicNode> out;
  if (!sj::list(*doc, out, read_dynamic)) return fail("not a list of inserted elements");
  return out;
}

Result<ConsolePing> read_console_ping(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return fail(doc.error());
  ConsolePing p;
  bool ok = sj::record(*doc,
                       {{"level", [&](const Json& j) { return sj::text(j, p.level); }},
                        {"msg", [&](const Json& j) { return sj::text(j, p.msg); }},
                        {"href", [&](const Json& j) { return sj::opt_text(j, p.href); }, false, true},
                        {"t", [&](const Json& j) { return sj::opt_i64(j, p.t); }, false, true},
                        {"hook", [&](const Json& j) { return sj::flag(j, p.hook); }}},
                       true);
  if (!ok) return fail("not a console report");
  return p;
}

std::uint64_t dom_node_count(const DomNode& node) {
  // Iterative: a tree read from elsewhere may be deep.
  std::uint64_t n = 0;
  std::vector<const DomNode*> stack{&node};
  while (!stack.empty()) {
    const DomNode* cur = stack.back();
    stack.pop_back();
    ++n;
    for (const auto& k : cur->kids) stack.push_back(&k);
  }
  return n;
}

namespace {
template <class Pred>
const DomNode* find_node(const DomNode& node, Pred pred) {
  std::vector<const DomNode*> stack{&node};
  while (!stack.empty()) {
    const DomNode* cur = stack.back();
    stack.pop_back();
    if (pred(*cur)) return cur;
    for (auto it = cur->kids.rbegin(); it != cur->kids.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

}  // namespace

const DomNode* find_dom_node(const DomNode& node, std::uint64_t id) {
  return find_node(node, [id](const DomNode& n) { return n.id == id; });
}

const DomNode* find_dom_node_by_sel(const DomNode& node, std::string_view sel) {
  return find_node(node, [sel](const DomNode& n) { return n.sel == sel; });
}

std::string node_label(std::string_view tag, const NamedPairs& attrs) {
  std::string out(tag);
  for (const auto& [n, v] : attrs) {
    if (ascii_iequals(n, "id")) {
      if (!v.empty()) out += "#" + v;
      break;
    }
  }
  for (const auto& [n, v] : attrs) {
    if (!ascii_iequals(n, "class")) continue;
    int taken = 0;
    std::size_t i = 0;
    while (i < v.size() && taken < 3) {
      while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
      std::size_t start = i;
      while (i < v.size() && !std::isspace(static_cast<unsigned char>(v[i]))) ++i;
      if (i > start) {
        out += "." + v.substr(start, i - start);
        ++taken;
      }
    }
    break;
  }
  return out;
}

std::string opening_tag_text(std::string_view tag, const NamedPairs& attrs) {
  std::string out = "<";
  out += tag;
  for (const auto& [n, v] : attrs) {
    out += ' ';
    out += n;
    out += "=\"";
    out += v;
    out += '"';
  }
  out += '>';
  return out;
}

DomNode node_from_pick(const PickedElement& picked) {
  DomNode n;
  n.tag = picked.tag.empty() ? "div" : picked.tag;
  n.attrs = picked.attrs;
  n.text = picked.text;
  n.sel = picked.selector;
  n.css = picked.css;
  n.html = picked.html;
  return n;
}

std::optional<std::string> format_rfc3339_ms(std::int64_t unix_millis) {
  // Years 0000 to 9999 only.
  constexpr std::int64_t kMin = -62167219200000LL;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799999LL;  // 9999-12-31T23:59:59.999Z
  if (unix_millis < kMin || unix_millis > kMax) return std::nullopt;
  using namespace std::chrono;
  sys_time<milliseconds> tp{milliseconds{unix_millis}};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return std::string(buf);
}

std::string now_rfc3339_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return format_rfc3339_ms(ms).value_or("1970-01-01T00:00:00.000Z");
}

}  // namespace wd::page_lens
