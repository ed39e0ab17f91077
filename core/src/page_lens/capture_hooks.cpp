#include "page_lens/capture_hooks.hpp"

#include <chrono>

#include "page_lens/body_rules.hpp"
#include "page_lens/strict_json.hpp"
#include "page_lens/url_parts.hpp"

namespace wd::page_lens {

using sj::Json;

namespace {

bool read_attr(const Json& v, DomAttrWire& a) {
  return sj::record(v,
                    {{"n", [&](const Json& j) { return sj::text(j, a.n); }},
                     {"v", [&](const Json& j) { return sj::text(j, a.v); }}},
                    true);
}

bool read_wire(const Json& v, DomWire& w) {
  return sj::record(v,
                    {{"tag", [&](const Json& j) { return sj::text(j, w.tag); }},
                     {"a", [&](const Json& j) { return sj::list(j, w.a, read_attr); }},
                     {"t", [&](const Json& j) { return sj::text(j, w.t); }},
                     {"k", [&](const Json& j) { return sj::list(j, w.k, read_wire); }},
                     {"s", [&](const Json& j) { return sj::text(j, w.s); }},
                     {"h", [&](const Json& j) { return sj::text(j, w.h); }},
                     {"i", [&](const Json& j) { return sj::u64(j, w.i); }},
                     {"c", [&](const Json& j) { return sj::list(j, w.c, read_attr); }}},
                    true);
}

bool read_pair(const Json& v, StoragePair& p) {
  return sj::record(v,
                    {{"k", [&](const Json& j) { return sj::text(j, p.k); }},
                     {"v", [&](const Json& j) { return sj::text(j, p.v); }}},
                    true);
}

template <class T>
Result<T> read_body(std::string_view body, const std::function<std::vector<sj::Field>(T&)>& fields) {
  auto doc = sj::parse(body);
  if (!doc) return fail(doc.error());
  T rec{};
  if (!sj::record(*doc, fields(rec), true)) return fail("the record does not read");
  return rec;
}

// The body as UTF-8 text trimmed of white space; empty when it is not UTF-8.
std::string_view usable_body(std::string_view body) {
  auto text = capture_body_text(body, "text/plain; charset=utf-8");
  if (!text) return {};
  std::size_t a = 0, b = body.size();
  while (a < b && std::isspace(static_cast<unsigned char>(body[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(body[b - 1]))) --b;
  return body.substr(a, b - a);
}

template <class V>
void keep_newest(std::vector<V>& rows, std::size_t cap) {
  if (rows.size() > cap) rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - cap));
}

std::string time_text(std::optional<std::int64_t> t) {
  if (t)
    if (auto s = format_rfc3339_ms(*t)) return *s;
  return now_rfc3339_ms();
}

NamedPairs to_pairs(const std::vector<DomAttrWire>& a) {
  NamedPairs out;
  out.reserve(a.size());
  for (const auto& p : a) out.emplace_back(p.n, p.v);
  return out;
}

DomNode wire_to_node(const DomWire& w, std::uint64_t& counter) {
  DomNode n;
  n.id = counter++;
  n.tag = ascii_lower(w.tag);
  n.attrs = to_pairs(w.a);
  n.text = w.t;
  n.sel = w.s;
  n.css = to_pairs(w.c);
  n.html = w.h;
  n.kids.reserve(w.k.size());
  for (const auto& k : w.k) n.kids.push_back(wire_to_node(k, counter));
  return n;
}

}  // namespace

Result<DomPing> de_dom_ping(std::string_view body) {
  return read_body<DomPing>(body, [](DomPing& p) -> std::vector<sj::Field> {
    return {{"origin", [&](const Json& j) { return sj::text(j, p.origin); }},
            {"href", [&](const Json& j) { return sj::opt_text(j, p.href); }, false, true},
            {"tree",
             [&](const Json& j) {
               if (j.is_null()) {
                 p.tree.reset();
                 return true;
               }
               DomWire w;
               if (!read_wire(j, w)) return false;
               p.tree = std::move(w);
               return true;
             },
             false, true}};
  });
}

Result<StoragePing> de_storage_ping(std::string_view body) {
  return read_body<StoragePing>(body, [](StoragePing& p) -> std::vector<sj::Field> {
    return {{"origin", [&](const Json& j) { return sj::text(j, p.origin); }},
            {"href", [&](const Json& j) { return sj::opt_text(j, p.href); }, false, true},
            {"cookies", [&](const Json& j) { return sj::text(j, p.cookies); }},
            {"local", [&](const Json& j) { return sj::list(j, p.local, read_pair); }},
            {"session", [&](const Json& j) { return sj::list(j, p.session, read_pair); }}};
  });
}

Result<DynamicPing> de_dynamic_ping(std::string_view body) {
  return read_body<DynamicPing>(body, [](DynamicPing& p) -> std::vector<sj::Field> {
    return {{"href", [&](const Json& j) { return sj::opt_text(j, p.href); }, false, true},
            {"added", [&](const Json& j) { return sj::list(j, p.added, read_wire); }},
            {"gone", [&](const Json& j) { return sj::list(j, p.gone, sj::u64); }},
            {"t", [&](const Json& j) { return sj::opt_i64(j, p.t); }, false, true}};
  });
}

Result<PickPing> de_pick_ping(std::string_view body) {
  return read_body<PickPing>(body, [](PickPing& p) -> std::vector<sj::Field> {
    return {{"pick", [&](const Json& j) { return sj::opt_text(j, p.pick); }, false, true},
            {"off", [&](const Json& j) { return sj::flag(j, p.off); }},
            {"h", [&](const Json& j) { return sj::text(j, p.h); }},
            {"tag", [&](const Json& j) { return sj::text(j, p.tag); }},
            {"a", [&](const Json& j) { return sj::list(j, p.a, read_attr); }},
            {"x", [&](const Json& j) { return sj::text(j, p.x); }},
            {"c", [&](const Json& j) { return sj::list(j, p.c, read_attr); }}};
  });
}

void notify_changed(const CaptureStores& st) {
  if (st.on_change) st.on_change();
}

namespace {
// Tells of the change when it goes out of scope, after the list's lock is released.
struct NotifyAtEnd {
  const CaptureStores& st;
  ~NotifyAtEnd() { notify_changed(st); }
};
}  // namespace

void handle_console_post(CaptureStores& st, std::string_view body) {
  auto text = usable_body(body);
  if (text.empty()) return;
  auto ping = read_console_ping(text);
  if (!ping) return;
  ConsoleLine line;
  line.seq = st.console_counter.fetch_add(1);
  line.time = time_text(ping->t);
  line.level = ping->level.empty() ? "log" : ping->level;
  line.msg = ping->msg;
  line.href = ping->href.value_or("");
  line.hook = ping->hook || line.msg.find("__page_lens__") != std::string::npos ||
              line.msg.find("hook post failed") != std::string::npos ||
              line.href.find("__page_lens__") != std::string::npos;
  NotifyAtEnd told{st};
  std::lock_guard lock(st.console_mu);
  ++st.console_gen;
  st.console.push_back(std::move(line));
  keep_newest(st.console, kPageRowCap);
}

void upsert_cookie_row(std::vector<StorageItem>& rows, std::atomic<std::uint64_t>& counter, const std::string& origin,
                       const std::string& name, const std::string& value, bool http_only) {
  if (name.empty()) return;
  for (auto& r : rows) {
    if (r.kind == StorageKind::Cookie && r.origin == origin && r.key == name) {
      r.value = value;
      r.http_only = r.http_only || http_only;
      return;
    }
  }
  rows.push_back({counter.fetch_add(1), StorageKind::Cookie, origin, name, value, http_only});
}

void handle_storage_post(CaptureStores& st, std::string_view body) {
  auto text = usable_body(body);
  if (text.empty()) return;
  auto ping = de_storage_ping(text);
  if (!ping) return;
  std::string origin = ping->origin;
  if (origin.empty() && ping->href) origin = origin_of(*ping->href).value_or("");
  NotifyAtEnd told{st};
  std::lock_guard lock(st.storage_mu);
  ++st.storage_gen;
  std::erase_if(st.storage, [&](const StorageItem& r) {
    return r.origin == origin && (r.kind != StorageKind::Cookie || !r.http_only);
  });
  for (const auto& p : ping->local)
    if (!p.k.empty()) st.storage.push_back({st.storage_counter.fetch_add(1), StorageKind::Local, origin, p.k, p.v, false});
  for (const auto& p : ping->session)
    if (!p.k.empty())
      st.storage.push_back({st.storage_counter.fetch_add(1), StorageKind::Session, origin, p.k, p.v, false});
  std::string_view cookies = ping->cookies;
  while (!cookies.empty()) {
    std::size_t semi = cookies.find(';');
    if (auto kv = parse_set_cookie(cookies.substr(0, semi)))
      upsert_cookie_row(st.storage, st.storage_counter, origin, kv->first, kv->second, false);
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  keep_newest(st.storage, kPageRowCap);
}

void handle_elements_post(CaptureStores& st, std::string_view body) {
  auto text = usable_body(body);
  if (text.empty()) return;
  auto ping = de_dom_ping(text);
  if (!ping) return;
  DomSnap snap;
  snap.href = ping->href.value_or("");
  snap.origin = ping->origin.empty() ? origin_of(snap.href).value_or("") : ping->origin;
  if (ping->tree) {
    std::uint64_t counter = 1;
    snap.root = wire_to_node(*ping->tree, counter);
  }
  NotifyAtEnd told{st};
  std::lock_guard lock(st.elements_mu);
  ++st.elements_gen;
  const DomSnap& cur = st.elements;
  if (cur.href == snap.href && cur.root) {
    if (!snap.root) return;
    if (dom_node_count(*snap.root) < dom_node_count(*cur.root)) return;
  }
  st.elements = std::move(snap);
}

void handle_dynamic_post(CaptureStores& st, std::string_view body) {
  auto text = usable_body(body);
  if (text.empty()) return;
  auto ping = de_dynamic_ping(text);
  if (!ping) return;
  std::string at = time_text(ping->t);
  NotifyAtEnd told{st};
  std::lock_guard lock(st.dynamic_mu);
  ++st.dynamic_gen;
  for (const auto& w : ping->added) {
    if (w.tag.empty()) continue;
    DynamicNode d;
    d.id = st.dynamic_counter.fetch_add(1);
    d.tag = ascii_lower(w.tag);
    d.attrs = to_pairs(w.a);
    d.text = w.t;
    d.sel = w.s;
    d.href = ping->href.value_or("");
    d.at = at;
    d.html = w.h;
    d.watch = w.i;
    d.css = to_pairs(w.c);
    st.dynamic.push_back(std::move(d));
  }
  for (std::uint64_t n : ping->gone) {
    if (n == 0) continue;
    for (auto it = st.dynamic.rbegin(); it != st.dynamic.rend(); ++it) {
      if (it->watch == n && !it->gone) {
        it->gone = true;
        break;
      }
    }
  }
  keep_newest(st.dynamic, kPageRowCap);
}

void handle_pick_post(CaptureStores& st, std::string_view body) {
  auto text = usable_body(body);
  if (text.empty()) return;
  auto ping = de_pick_ping(text);
  if (!ping) return;
  if (ping->off) {
    st.pick_off.store(true);
    notify_changed(st);
    return;
  }
  if (!ping->pick || ping->pick->empty()) return;
  PickedElement p;
  p.selector = *ping->pick;
  p.tag = ascii_lower(ping->tag);
  p.attrs = to_pairs(ping->a);
  p.text = ping->x;
  p.html = ping->h;
  p.css = to_pairs(ping->c);
  {
    // The page reports its pick again and again; the panel hears of it when it changes.
    std::lock_guard lock(st.picked_mu);
    if (st.last_pick && *st.last_pick == p) return;
    st.last_pick = p;
    st.picked = std::move(p);
  }
  notify_changed(st);
}

std::string highlight_body(const std::optional<std::string>& selector, bool quiet, bool pick) {
  Json o = Json::object();
  o["sel"] = selector.value_or("");
  o["quiet"] = quiet;
  o["pick"] = pick;
  try {
    return o.dump();
  } catch (...) {
    return std::string("{\"sel\":\"\",\"quiet\":") + (quiet ? "true" : "false") + ",\"pick\":" + (pick ? "true" : "false") + "}";
  }
}

void record_set_cookies(CaptureStores& st, std::string_view url, const HeaderPairs& resp_headers) {
  bool any = false;
  for (const auto& [n, v] : resp_headers) any = any || ascii_lower(n) == "set-cookie";
  if (!any) return;
  auto origin = origin_of(url);
  if (!origin) return;
  NotifyAtEnd told{st};
  std::lock_guard lock(st.storage_mu);
  ++st.storage_gen;
  for (const auto& [n, v] : resp_headers) {
    if (ascii_lower(n) != "set-cookie") continue;
    if (auto kv = parse_set_cookie(v)) upsert_cookie_row(st.storage, st.storage_counter, *origin, kv->first, kv->second, true);
  }
  keep_newest(st.storage, kPageRowCap);
}

std::vector<StorageItem> cookies_from_har(const std::vector<TrafficRow>& rows) {
  std::vector<StorageItem> out;
  std::atomic<std::uint64_t> counter{1};
  for (const auto& r : rows) {
    auto origin = origin_of(r.url);
    if (!origin) continue;
    for (const auto& [n, v] : r.resp_headers) {
      if (ascii_lower(n) != "set-cookie") continue;
      if (auto kv = parse_set_cookie(v)) upsert_cookie_row(out, counter, *origin, kv->first, kv->second, true);
    }
  }
  return out;
}

void push_traffic_row(CaptureStores& st, TrafficRow row) {
  NotifyAtEnd told{st};
  std::lock_guard lock(st.rows_mu);
  ++st.rows_gen;
  st.rows.push_back(std::move(row));
  if (st.rows.size() > kTrafficRowCap) st.rows_dropped += st.rows.size() - kTrafficRowCap;
  keep_newest(st.rows, kTrafficRowCap);
}

}  // namespace wd::page_lens
