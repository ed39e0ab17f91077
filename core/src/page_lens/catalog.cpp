#include "page_lens/catalog.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "lists/filter.hpp"
#include "lists/ids.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/lens_filters.hpp"
#include "page_lens/records.hpp"
#include "page_lens/strict_json.hpp"
#include "page_lens/url_parts.hpp"
#include "platform/platform.hpp"

namespace wd::page_lens {

using sj::Json;

Catalog::Catalog()
    : filter_root(default_filter_group()),
      filter_console(default_filter_group()),
      filter_storage(default_filter_group()),
      filter_elements(default_filter_group()),
      filter_dynamic(default_filter_group()) {}

std::string lens_clock_id() {
  std::uint64_t ns = lists::unique_unix_nanos();
  return lists::hex_lower(ns / 1'000'000u) + lists::hex_lower(ns % 1'000'000'000u);
}

// ---------------------------------------------------------------------------------------------
// Stored form

namespace {

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

constexpr std::string_view kOpNames[] = {"Contains", "NotContains", "StartsWith", "EndsWith", "IsEmpty", "IsNotEmpty"};

Json group_json(const lists::FilterGroup& g) {
  Json o = Json::object();
  o["id"] = g.id;
  o["combine"] = g.combine == lists::FilterCombine::Or ? "Or" : "And";
  Json kids = Json::array();
  for (const auto& child : g.children) {
    Json wrap = Json::object();
    if (const auto* c = std::get_if<lists::FilterCondition>(&child.node)) {
      Json co = Json::object();
      co["id"] = c->id;
      co["field"] = c->field;
      co["op"] = std::string(kOpNames[static_cast<int>(c->op)]);
      co["value"] = c->value;
      wrap["Cond"] = std::move(co);
    } else {
      wrap["Group"] = group_json(std::get<lists::FilterGroup>(child.node));
    }
    kids.push_back(std::move(wrap));
  }
  o["children"] = std::move(kids);
  return o;
}

bool read_group(const Json& v, lists::FilterGroup& g);

bool read_condition(const Json& v, lists::FilterCondition& c) {
  c.field = "url";
  return sj::record(
      v,
      {{"id", [&](const Json& j) { return sj::u64(j, c.id); }, true},
       {"field",
        [&](const Json& j) {
          if (!j.is_string()) return false;
          const auto& s = j.get_ref<const std::string&>();
          for (auto f : kFilterFields)
            if (s == f) {
              c.field = s;
              return true;
            }
          return false;
        }},
       {"op",
        [&](const Json& j) {
          if (!j.is_string()) return false;
          const auto& s = j.get_ref<const std::string&>();
          for (int i = 0; i < 6; ++i)
            if (s == kOpNames[i]) {
              c.op = static_cast<lists::FilterOp>(i);
              return true;
            }
          return false;
        },
        true},
       {"value", [&](const Json& j) { return sj::text(j, c.value); }}},
      false);
}

bool read_child(const Json& v, lists::FilterNode& n) {
  if (!v.is_object() || v.size() != 1) return false;
  if (v.begin().key() == "Cond") {
    lists::FilterCondition c;
    if (!read_condition(v.begin().value(), c)) return false;
    n.node = std::move(c);
    return true;
  }
  if (v.begin().key() == "Group") {
    lists::FilterGroup g;
    if (!read_group(v.begin().value(), g)) return false;
    n.node = std::move(g);
    return true;
  }
  return false;
}

bool read_group(const Json& v, lists::FilterGroup& g) {
  g = default_filter_group();
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::u64(j, g.id); }},
                     {"combine",
                      [&](const Json& j) {
                        if (j == "And") g.combine = lists::FilterCombine::And;
                        else if (j == "Or") g.combine = lists::FilterCombine::Or;
                        else return false;
                        return true;
                      }},
                     {"children", [&](const Json& j) { return sj::list(j, g.children, read_child); }}},
                    false);
}

Json download_json(const DownloadItem& d) {
  Json o = Json::object();
  o["id"] = d.id;
  o["name"] = d.name;
  o["url"] = d.url;
  o["mime"] = d.mime;
  o["size"] = d.size;
  o["created"] = d.created;
  o["file"] = d.file;
  o["kind"] = d.kind == DownloadKind::Media ? "media" : "source";
  return o;
}

bool read_download(const Json& v, DownloadItem& d) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::text(j, d.id); }, true},
                     {"name", [&](const Json& j) { return sj::text(j, d.name); }, true},
                     {"url", [&](const Json& j) { return sj::text(j, d.url); }, true},
                     {"mime", [&](const Json& j) { return sj::text(j, d.mime); }},
                     {"size", [&](const Json& j) { return sj::i64(j, d.size); }},
                     {"created", [&](const Json& j) { return sj::u64(j, d.created); }, true},
                     {"file", [&](const Json& j) { return sj::text(j, d.file); }, true},
                     {"kind",
                      [&](const Json& j) {
                        if (j == "source") d.kind = DownloadKind::Source;
                        else if (j == "media") d.kind = DownloadKind::Media;
                        else return false;
                        return true;
                      },
                      true}},
                    false);
}

bool read_run(const Json& v, ProxyRun& r) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::text(j, r.id); }, true},
                     {"started", [&](const Json& j) { return sj::text(j, r.started); }, true},
                     {"count", [&](const Json& j) { return sj::u64(j, r.count); }, true}},
                    false);
}

bool read_session(const Json& v, ProxySession& s) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::text(j, s.id); }, true},
                     {"name", [&](const Json& j) { return sj::text(j, s.name); }, true},
                     {"url", [&](const Json& j) { return sj::text(j, s.url); }, true},
                     {"created", [&](const Json& j) { return sj::u64(j, s.created); }, true},
                     {"runs", [&](const Json& j) { return sj::list(j, s.runs, read_run); }},
                     {"capturing", [&](const Json& j) { return sj::flag(j, s.capturing); }}},
                    false);
}

bool read_site(const Json& v, ProxySite& s) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::text(j, s.id); }, true},
                     {"name", [&](const Json& j) { return sj::text(j, s.name); }, true},
                     {"created", [&](const Json& j) { return sj::u64(j, s.created); }, true},
                     {"sessions", [&](const Json& j) { return sj::list(j, s.sessions, read_session); }}},
                    false);
}

bool read_material(const Json& v, ProxyMaterial& m) {
  return sj::record(v,
                    {{"id", [&](const Json& j) { return sj::text(j, m.id); }, true},
                     {"name", [&](const Json& j) { return sj::text(j, m.name); }, true},
                     {"created", [&](const Json& j) { return sj::u64(j, m.created); }, true},
                     {"sites", [&](const Json& j) { return sj::list(j, m.sites, read_site); }}},
                    false);
}

}  // namespace

std::string write_download_item_json(const DownloadItem& d) { return download_json(d).dump(); }

Result<DownloadItem> read_download_item_json(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return fail(doc.error());
  DownloadItem d;
  if (!read_download(*doc, d)) return fail("not a download record");
  return d;
}

std::string write_catalog(const Catalog& c) {
  Json o = Json::object();
  Json mats = Json::array();
  for (const auto& m : c.materials) {
    Json mj = Json::object();
    mj["id"] = m.id;
    mj["name"] = m.name;
    mj["created"] = m.created;
    Json sites = Json::array();
    for (const auto& s : m.sites) {
      Json sjn = Json::object();
      sjn["id"] = s.id;
      sjn["name"] = s.name;
      sjn["created"] = s.created;
      Json sessions = Json::array();
      for (const auto& se : s.sessions) {
        Json x = Json::object();
        x["id"] = se.id;
        x["name"] = se.name;
        x["url"] = se.url;
        x["created"] = se.created;
        Json runs = Json::array();
        for (const auto& r : se.runs) runs.push_back(Json{{"id", r.id}, {"started", r.started}, {"count", r.count}});
        x["runs"] = std::move(runs);
        sessions.push_back(std::move(x));
      }
      sjn["sessions"] = std::move(sessions);
      sites.push_back(std::move(sjn));
    }
    mj["sites"] = std::move(sites);
    mats.push_back(std::move(mj));
  }
  o["materials"] = std::move(mats);
  o["selected_material"] = opt_json(c.selected_material);
  o["selected_site"] = opt_json(c.selected_site);
  o["selected_session"] = opt_json(c.selected_session);
  o["selected_run"] = opt_json(c.selected_run);
  Json src = Json::array();
  for (const auto& d : c.source_files) src.push_back(download_json(d));
  o["source_files"] = std::move(src);
  Json media = Json::array();
  for (const auto& d : c.media_files) media.push_back(download_json(d));
  o["media_files"] = std::move(media);
  o["selected_source"] = opt_json(c.selected_source);
  o["selected_media"] = opt_json(c.selected_media);
  o["filter_root"] = group_json(c.filter_root);
  o["filter_console"] = group_json(c.filter_console);
  o["filter_storage"] = group_json(c.filter_storage);
  o["filter_elements"] = group_json(c.filter_elements);
  o["filter_dynamic"] = group_json(c.filter_dynamic);
  o["next_filter_id"] = c.next_filter_id;
  o["hide_hook_console"] = c.hide_hook_console;
  return o.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Catalog> read_catalog(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return fail(doc.error());
  Catalog c;
  auto sel = [](std::optional<std::string>& out) { return [&out](const Json& j) { return sj::opt_text(j, out); }; };
  auto group = [](lists::FilterGroup& out) { return [&out](const Json& j) { return read_group(j, out); }; };
  bool ok = sj::record(
      *doc,
      {{"materials", [&](const Json& j) { return sj::list(j, c.materials, read_material); }},
       {"sessions", [&](const Json& j) { return sj::list(j, c.sessions, read_session); }},
       {"selected_material", sel(c.selected_material)},
       {"selected_site", sel(c.selected_site)},
       {"selected_session", sel(c.selected_session)},
       {"selected_run", sel(c.selected_run)},
       {"source_files", [&](const Json& j) { return sj::list(j, c.source_files, read_download); }},
       {"media_files", [&](const Json& j) { return sj::list(j, c.media_files, read_download); }},
       {"selected_source", sel(c.selected_source)},
       {"selected_media", sel(c.selected_media)},
       {"filter_root", group(c.filter_root)},
       {"filter_console", group(c.filter_console)},
       {"filter_storage", group(c.filter_storage)},
       {"filter_elements", group(c.filter_elements)},
       {"filter_dynamic", group(c.filter_dynamic)},
       {"next_filter_id", [&](const Json& j) { return sj::u64(j, c.next_filter_id); }},
       {"hide_hook_console", [&](const Json& j) { return sj::flag(j, c.hide_hook_console); }}},
      false);
  if (!ok) return fail("sessions.json is not a valid PageLens store");
  return c;
}

// ---------------------------------------------------------------------------------------------
// Folders, loading and saving

fs::path lens_data_path(const fs::path& base, std::string_view current, const std::vector<std::string>& older) {
  std::vector<std::string> chain = older;
  chain.emplace_back(current);
  bool last_failed = false;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    std::error_code ec;
    fs::path from = base / chain[i], to = base / chain[i + 1];
    bool tried = false, failed = false;
    if (!fs::exists(to, ec) && fs::exists(from, ec)) {
      tried = true;
      fs::rename(from, to, ec);
      failed = static_cast<bool>(ec);
    }
    if (i + 2 == chain.size()) last_failed = tried && failed;
  }
  if (last_failed && !older.empty()) return base / older.back();
  return base / std::string(current);
}

std::optional<fs::path> lens_dir() {
  auto d = platform::data_dir();
  if (!d) return std::nullopt;
  return lens_data_path(*d, "page_lens", {"reel_proxy", "glass_pane"});
}

std::optional<fs::path> lens_store_path() {
  auto l = lens_dir();
  if (!l) return std::nullopt;
  return *l / "sessions.json";
}

namespace {

void upgrade_flat_layout(Catalog& c) {
  std::vector<ProxySession> taken = std::move(c.sessions);
  c.sessions.clear();
  if (taken.empty() || !c.materials.empty()) return;
  std::vector<ProxySite> sites;
  for (auto& s : taken) {
    std::string key;
    auto p = parse_url(s.url);
    if (p && !p->host.empty()) key = p->host;
    else key = first_chars(s.url, 40);
    if (s.name.empty() || s.name == key) s.name = s.url;
    ProxySite* site = nullptr;
    for (auto& x : sites)
      if (x.name == key) {
        site = &x;
        break;
      }
    if (site) {
      site->sessions.push_back(std::move(s));
    } else {
      ProxySite n;
      n.id = lens_clock_id();
      n.name = key.empty() ? s.name : key;
      n.created = s.created;
      n.sessions.push_back(std::move(s));
      sites.push_back(std::move(n));
    }
  }
  ProxyMaterial m;
  m.id = lens_clock_id();
  m.name = sites.size() == 1 ? sites[0].name : "Material";
  m.created = lists::unix_millis_now();
  m.sites = std::move(sites);
  c.materials.push_back(std::move(m));
}

std::string file_time_text(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return now_rfc3339_ms();
  // The file clock's distance from now, carried over to the system clock.
  auto sys = std::chrono::system_clock::now() + (t - fs::file_time_type::clock::now());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return format_rfc3339_ms(ms).value_or(now_rfc3339_ms());
}

bool is_plain(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool pick_up_runs(Catalog& c, const fs::path& dir) {
  bool added = false;
  for (const auto& id : all_session_ids(c.materials)) {
    if (!is_plain(id)) continue;  // a stored id never leads the listing out of the run folders
    std::error_code ec;
    fs::directory_iterator it(dir / "hars" / id, ec);
    if (ec) continue;
    ProxySession* s = find_session(c.materials, id);
    if (!s) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (!name.ends_with(".har")) continue;
      std::string run_id = name;
      while (run_id.ends_with(".har")) run_id.resize(run_id.size() - 4);
      bool known = false;
      for (const auto& r : s->runs)
        if (r.id == run_id) known = true;
      if (known) continue;
      s->runs.push_back({run_id, file_time_text(it->path()), 0});
      added = true;
    }
  }
  return added;
}

}  // namespace

Catalog load_lens_store(store::LoadReport* report) {
  store::LoadReport local;
  store::LoadReport& rep = report ? *report : local;
  auto path = lens_store_path();
  if (!path) return Catalog{};
  auto text = store::load_text(*path, rep);
  if (!text) return Catalog{};
  Catalog c;
  if (auto parsed = read_catalog(*text)) {
    c = std::move(*parsed);
    rep.loaded = true;
  } else {
    // Kept aside so that the next save cannot destroy what the user had.
    store::set_aside_damaged(rep, parsed.error());
  }
  upgrade_flat_layout(c);
  if (auto dir = lens_dir(); dir && pick_up_runs(c, *dir)) (void)save_lens_store(c);
  return c;
}

store::SaveResult save_lens_store(const Catalog& c) {
  auto path = lens_store_path();
  if (!path) return fail("no storage dir");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(ec.message());
  // Captures hold cookies and tokens: the module folder is the owner's alone.
  ::chmod(path->parent_path().c_str(), 0700);
  return store::write_queued(*path, write_catalog(c));
}

std::optional<std::string> take_lens_store_failure() {
  auto path = lens_store_path();
  return path ? store::take_queued_failure(*path) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Store operations

std::string normalize_url(std::string_view text) {
  std::string t(lists::trim_unicode(text));
  if (t.empty()) return t;
  if (t.find("://") != std::string::npos) return t;
  return "https://" + t;
}

bool is_capture_url(std::string_view text) {
  std::string t(lists::trim_unicode(text));
  if (t.empty() || t == "http://" || t == "https://") return false;
  if (t.find("://") == std::string::npos) return false;
  auto p = parse_url(t);
  return p && !p->host.empty();
}

ProxySession new_session(std::string_view text) {
  ProxySession s;
  s.url = normalize_url(text);
  s.name = s.url;
  s.id = lens_clock_id();
  s.created = lists::unix_millis_now();
  return s;
}

SiteChoice site_for_url(std::vector<ProxyMaterial>& materials, std::string_view url,
                        std::optional<std::string>& selected_material, std::optional<std::string>& selected_site) {
  std::string site_name = host_of(url);
  if (site_name.empty()) site_name = "Site";
  ProxyMaterial* mat = nullptr;
  if (selected_material)
    for (auto& m : materials)
      if (m.id == *selected_material) {
        mat = &m;
        break;
      }
  if (!mat && !materials.empty()) mat = &materials.front();
  if (!mat) {
    ProxyMaterial m;
    m.id = lens_clock_id();
    m.name = site_name;
    m.created = lists::unix_millis_now();
    materials.push_back(std::move(m));
    mat = &materials.back();
  }
  ProxySite* site = nullptr;
  if (selected_site)
    for (auto& s : mat->sites)
      if (s.id == *selected_site) {
        site = &s;
        break;
      }
  if (!site)
    for (auto& s : mat->sites)
      if (s.name == site_name) {
        site = &s;
        break;
      }
  if (!site) {
    ProxySite s;
    s.id = lens_clock_id();
    s.name = site_name;
    s.created = lists::unix_millis_now();
    mat->sites.push_back(std::move(s));
    site = &mat->sites.back();
  }
  selected_material = mat->id;
  selected_site = site->id;
  return {mat->id, site->id};
}

ProxySession* find_session(std::vector<ProxyMaterial>& materials, std::string_view id) {
  for (auto& m : materials)
    for (auto& s : m.sites)
      for (auto& se : s.sessions)
        if (se.id == id) return &se;
  return nullptr;
}

const ProxySession* find_session(const std::vector<ProxyMaterial>& materials, std::string_view id) {
  return find_session(const_cast<std::vector<ProxyMaterial>&>(materials), id);
}

ProxySite* find_site(std::vector<ProxyMaterial>& materials, const std::optional<std::string>& material_id,
                     const std::optional<std::string>& site_id) {
  if (!material_id || !site_id) return nullptr;
  for (auto& m : materials) {
    if (m.id != *material_id) continue;
    for (auto& s : m.sites)
      if (s.id == *site_id) return &s;
    return nullptr;
  }
  return nullptr;
}

ListCounts list_counts(const std::vector<ProxyMaterial>& materials, const std::optional<std::string>& material_id,
                       const std::optional<std::string>& site_id) {
  ListCounts n;
  n.materials = materials.size();
  if (!material_id) return n;
  for (const auto& m : materials) {
    if (m.id != *material_id) continue;
    n.sites = m.sites.size();
    if (site_id)
      for (const auto& s : m.sites)
        if (s.id == *site_id) {
          n.sessions = s.sessions.size();
          break;
        }
    break;
  }
  return n;
}

std::vector<std::string> all_session_ids(const std::vector<ProxyMaterial>& materials) {
  std::vector<std::string> out;
  for (const auto& m : materials)
    for (const auto& s : m.sites)
      for (const auto& se : s.sessions) out.push_back(se.id);
  return out;
}

void mark_capturing(std::vector<ProxyMaterial>& materials, const std::optional<std::string>& session_id) {
  for (auto& m : materials)
    for (auto& s : m.sites)
      for (auto& se : s.sessions) se.capturing = session_id && se.id == *session_id;
}

void set_tab_filter(Catalog& c, std::string_view tab, lists::FilterGroup group) {
  if (tab == "elements") c.filter_elements = std::move(group);
  else if (tab == "console") c.filter_console = std::move(group);
  else if (tab == "storage") c.filter_storage = std::move(group);
  else if (tab == "dynamic") c.filter_dynamic = std::move(group);
  else c.filter_root = std::move(group);
}

std::string_view media_icon_of(std::string_view name, std::string_view url, std::string_view mime) {
  std::string ext = url_extension(name);
  if (ext.empty()) ext = url_extension(url);
  auto in = [&](std::initializer_list<std::string_view> set) {
    for (auto s : set)
      if (ext == s) return true;
    return false;
  };
  if (ext == "ts") return "film";
  if (in({"mp3", "wav", "ogg", "m4a", "aac", "flac", "opus"})) return "music-4";
  if (in({"mp4", "mkv", "mov", "m4v", "m4s", "webm"})) return "film";
  if (in({"png", "jpg", "gif", "bmp", "ico", "jpeg", "webp", "avif"})) return "image";
  if (is_audio_type(mime, url)) return "music-4";
  if (is_video_type(mime, url)) return "film";
  return "image";
}

}  // namespace wd::page_lens
