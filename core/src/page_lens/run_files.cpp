#include "page_lens/run_files.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/store.hpp"
#include "lists/ids.hpp"
#include "page_lens/body_rules.hpp"
#include "page_lens/capture_hooks.hpp"
#include "page_lens/classify.hpp"
#include "page_lens/strict_json.hpp"
#include "page_lens/url_parts.hpp"
#include "platform/platform.hpp"

namespace wd::page_lens {

using sj::Json;

bool is_plain_component(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

namespace {

fs::path run_base() {
  if (auto l = lens_dir()) return *l;
  return fs::path(".") / "page_lens";
}

Result<fs::path> run_path(std::string_view session_id, std::string_view run_id, std::string_view suffix) {
  if (!is_plain_component(session_id)) return fail("refused session id \"" + std::string(session_id) + "\": not a plain name");
  if (!is_plain_component(run_id)) return fail("refused run id \"" + std::string(run_id) + "\": not a plain name");
  return run_base() / "hars" / std::string(session_id) / (std::string(run_id) + std::string(suffix));
}

std::string os_error(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

Result<void> write_whole(const fs::path& p, std::string_view bytes) {
  // Store files go through the atomic writer (0600); a torn run file is never left behind.
  return store::write_atomic(p, bytes);
}

std::optional<std::string> read_whole(const fs::path& p) {
  auto r = store::read_file(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

Result<fs::path> run_har_path(std::string_view s, std::string_view r) { return run_path(s, r, ".har"); }
Result<fs::path> run_storage_path(std::string_view s, std::string_view r) { return run_path(s, r, ".storage.json"); }
Result<fs::path> run_elements_path(std::string_view s, std::string_view r) { return run_path(s, r, ".elements.json"); }
Result<fs::path> run_dynamic_path(std::string_view s, std::string_view r) { return run_path(s, r, ".dynamic.json"); }

std::optional<fs::path> downloads_dir(DownloadKind kind) {
  auto l = lens_dir();
  if (!l) return std::nullopt;
  return *l / "downloads" / (kind == DownloadKind::Media ? "media" : "source");
}

// ---------------------------------------------------------------------------------------------
// HAR

namespace {

Json header_list(const HeaderPairs& h) {
  Json a = Json::array();
  for (const auto& [n, v] : h) a.push_back(Json{{"name", n}, {"value", v}});
  return a;
}

Json har_entry(const TrafficRow& row) {
  Json req = Json::object();
  req["method"] = row.method;
  req["url"] = row.url;
  req["httpVersion"] = "HTTP/1.1";
  req["cookies"] = Json::array();
  req["headers"] = header_list(row.req_headers);
  Json qs = Json::array();
  if (auto pairs = query_pairs_of_url(row.url))
    for (const auto& [n, v] : *pairs) qs.push_back(Json{{"name", n}, {"value", v}});
  req["queryString"] = std::move(qs);
  req["headersSize"] = -1;
  req["bodySize"] = row.req_size >= 0 ? row.req_size : row.req_body ? static_cast<std::int64_t>(row.req_body->size()) : 0;
  if (row.req_body) {
    Json pd = Json::object();
    pd["mimeType"] = content_type_of(row.req_headers).value_or("application/octet-stream");
    pd["text"] = *row.req_body;
    req["postData"] = std::move(pd);
  }
  Json content = Json::object();
  content["size"] = row.size;
  content["mimeType"] = row.mime;
  if (row.raw_body) {
    content["encoding"] = "base64";
    content["text"] = base64_encode(*row.raw_body);
  } else if (row.resp_body) {
    if (row.base64) content["encoding"] = "base64";
    content["text"] = *row.resp_body;
  }
  Json resp = Json::object();
  resp["status"] = row.status;
  resp["statusText"] = "";
  resp["httpVersion"] = "HTTP/1.1";
  resp["cookies"] = Json::array();
  resp["headers"] = header_list(row.resp_headers);
  resp["content"] = std::move(content);
  resp["redirectURL"] = "";
  resp["headersSize"] = -1;
  resp["bodySize"] = row.size;
  if (row.error) resp["_error"] = *row.error;
  Json e = Json::object();
  e["startedDateTime"] = row.started;
  e["time"] = row.time_ms;
  e["request"] = std::move(req);
  e["response"] = std::move(resp);
  e["cache"] = Json::object();
  e["timings"] = Json{{"send", 0}, {"wait", row.time_ms}, {"receive", 0}};
  return e;
}

HeaderPairs read_headers(const Json& v) {
  HeaderPairs out;
  if (!v.is_array()) return out;
  for (const auto& h : v) {
    if (!h.is_object()) continue;
    auto n = h.find("name");
    auto val = h.find("value");
    if (n != h.end() && n->is_string() && val != h.end() && val->is_string()) out.emplace_back(n->get<std::string>(), val->get<std::string>());
  }
  return out;
}

}  // namespace

Result<std::string> build_har(const std::vector<TrafficRow>& rows, std::string_view version, std::uint64_t dropped) {
  try {
    Json entries = Json::array();
    for (const auto& r : rows) entries.push_back(har_entry(r));
    Json log = Json::object();
    log["version"] = "1.2";
    log["creator"] = Json{{"name", "Workdeck PageLens"}, {"version", std::string(version)}};
    log["entries"] = std::move(entries);
    if (dropped > 0) {
      log["comment"] = fmt::format("The capture keeps the newest {} exchanges: the {} oldest are not in this record.",
                                   kTrafficRowCap, dropped);
      log["_droppedEntries"] = dropped;
    }
    Json doc = Json::object();
    doc["log"] = std::move(log);
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::vector<TrafficRow> read_har_text(std::string_view text) {
  std::vector<TrafficRow> out;
  auto doc = sj::parse(text, 512);
  if (!doc || !doc->is_object()) return out;
  auto log = doc->find("log");
  if (log == doc->end() || !log->is_object()) return out;
  auto entries = log->find("entries");
  if (entries == log->end() || !entries->is_array()) return out;
  std::uint64_t id = 1;
  auto str = [](const Json& o, const char* k) -> std::string {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  try {
    for (const auto& e : *entries) {
      if (!e.is_object()) return {};
      TrafficRow r;
      r.id = id++;
      r.started = str(e, "startedDateTime");
      if (auto t = e.find("time"); t != e.end() && t->is_number()) r.time_ms = t->get<double>();
      if (auto q = e.find("request"); q != e.end() && q->is_object()) {
        r.method = str(*q, "method");
        r.url = str(*q, "url");
        r.req_headers = read_headers(q->value("headers", Json::array()));
        if (auto bs = q->find("bodySize"); bs != q->end() && bs->is_number_integer()) r.req_size = bs->get<std::int64_t>();
        if (auto pd = q->find("postData"); pd != q->end() && pd->is_object())
          if (auto t = pd->find("text"); t != pd->end() && t->is_string()) r.req_body = t->get<std::string>();
      }
      if (auto s = e.find("response"); s != e.end() && s->is_object()) {
        if (auto st = s->find("status"); st != s->end() && st->is_number_integer()) {
          auto v = st->get<std::int64_t>();
          r.status = v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : 0;
        }
        r.resp_headers = read_headers(s->value("headers", Json::array()));
        if (auto er = s->find("_error"); er != s->end() && er->is_string()) r.error = er->get<std::string>();
        if (auto c = s->find("content"); c != s->end() && c->is_object()) {
          r.mime = str(*c, "mimeType");
          if (auto sz = c->find("size"); sz != c->end() && sz->is_number_integer()) r.size = sz->get<std::int64_t>();
          if (auto t = c->find("text"); t != c->end() && t->is_string()) r.resp_body = t->get<std::string>();
          r.base64 = str(*c, "encoding") == "base64";
        }
      }
      out.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::vector<TrafficRow> read_har_run(std::string_view session_id, std::string_view run_id) {
  auto p = run_har_path(session_id, run_id);
  if (!p) return {};
  auto text = read_whole(*p);
  if (!text) return {};
  return read_har_text(*text);
}

// ---------------------------------------------------------------------------------------------
// Saving and reading runs

Result<HarRun> save_run_files(ProxySession& session, const std::vector<TrafficRow>& rows, std::string_view version,
                              std::optional<std::string> run_id, const std::vector<StorageItem>& storage,
                              const DomSnap& snap, const std::vector<DynamicNode>& dynamic, std::uint64_t dropped) {
  if (rows.empty()) return fail("empty");
  std::string id = run_id ? *run_id : lens_clock_id();
  std::string started;
  HarRun* existing = nullptr;
  for (auto& r : session.runs)
    if (r.id == id) {
      existing = &r;
      break;
    }
  started = existing ? existing->started : now_rfc3339_ms();
  auto har_path = run_har_path(session.id, id);
  if (!har_path) return fail(har_path.error());
  std::error_code ec;
  fs::create_directories(har_path->parent_path(), ec);
  if (ec) return fail(os_error(ec));
  auto text = build_har(rows, version, dropped);
  if (!text) return fail(text.error());
  if (auto w = write_whole(*har_path, *text); !w) return fail(w.error());
  auto side = [&](Result<fs::path> path, bool present, const std::function<std::string()>& bytes) {
    if (!path) return;
    if (present) (void)write_whole(*path, bytes());
    else remove_quietly(*path);
  };
  side(run_storage_path(session.id, id), !storage.empty(), [&] { return write_storage_items(storage); });
  side(run_elements_path(session.id, id), snap.root.has_value(), [&] { return write_dom_snap(snap); });
  side(run_dynamic_path(session.id, id), !dynamic.empty(), [&] { return write_dynamic_nodes(dynamic); });
  for (auto& r : session.runs)
    if (r.id == id) {
      r.count = rows.size();
      return r;
    }
  session.runs.push_back({id, started, rows.size()});
  return session.runs.back();
}

Result<RunSave> save_current_run(RunIds& ids, Catalog& catalog, bool& store_dirty, const std::vector<TrafficRow>& rows,
                                 const std::vector<StorageItem>& storage, const DomSnap& snap,
                                 const std::vector<DynamicNode>& dynamic) {
  if (!ids.capturing_session) return RunSave::Nothing;
  if (rows.empty()) return RunSave::Nothing;
  if (!ids.current_run) {
    ids.current_run = lens_clock_id();
    ids.selected_run = ids.current_run;
  }
  ProxySession* s = find_session(catalog.materials, *ids.capturing_session);
  if (!s) return RunSave::Nothing;
  auto saved = save_run_files(*s, rows, kLensVersion, ids.current_run, storage, snap, dynamic);
  if (!saved) {
    if (saved.error() == "empty") return RunSave::Nothing;
    return fail(saved.error());
  }
  ids.selected_run = saved->id;
  store_dirty = true;
  return RunSave::Saved;
}

std::vector<StorageItem> read_run_storage(std::string_view s, std::string_view r) {
  auto p = run_storage_path(s, r);
  if (!p) return {};
  auto text = read_whole(*p);
  if (!text) return {};
  auto items = read_storage_items(*text);
  return items ? std::move(*items) : std::vector<StorageItem>{};
}

DomSnap read_run_elements(std::string_view s, std::string_view r) {
  auto p = run_elements_path(s, r);
  if (!p) return {};
  auto text = read_whole(*p);
  if (!text) return {};
  auto snap = read_dom_snap(*text);
  return snap ? std::move(*snap) : DomSnap{};
}

std::vector<DynamicNode> read_run_dynamic(std::string_view s, std::string_view r) {
  auto p = run_dynamic_path(s, r);
  if (!p) return {};
  auto text = read_whole(*p);
  if (!text) return {};
  auto nodes = read_dynamic_nodes(*text);
  return nodes ? std::move(*nodes) : std::vector<DynamicNode>{};
}

LoadedRun load_run(std::string_view session_id, std::string_view run_id) {
  LoadedRun out;
  out.run_id = std::string(run_id);
  out.rows = read_har_run(session_id, run_id);
  out.storage = read_run_storage(session_id, run_id);
  if (out.storage.empty()) out.storage = cookies_from_har(out.rows);
  out.snap = read_run_elements(session_id, run_id);
  out.dynamic = read_run_dynamic(session_id, run_id);
  return out;
}

void delete_run(ProxySession& session, std::string_view run_id) {
  std::erase_if(session.runs, [&](const HarRun& r) { return r.id == run_id; });
  for (auto path : {run_har_path(session.id, run_id), run_storage_path(session.id, run_id),
                    run_elements_path(session.id, run_id), run_dynamic_path(session.id, run_id)})
    if (path) remove_quietly(*path);
}

void clear_session_runs(ProxySession& session) {
  session.runs.clear();
  remove_session_run_folder(session.id);
}

void remove_session_run_folder(std::string_view session_id) {
  if (!is_plain_component(session_id)) return;
  std::error_code ec;
  fs::remove_all(run_base() / "hars" / std::string(session_id), ec);
}

std::optional<fs::path> download_file_path(const DownloadItem& item) {
  if (!is_plain_component(item.file)) return std::nullopt;
  auto dir = downloads_dir(item.kind);
  if (!dir) return std::nullopt;
  return *dir / item.file;
}

void delete_download_file(const DownloadItem& item) {
  if (!is_plain_component(item.file)) return;
  auto dir = downloads_dir(item.kind);
  if (!dir) return;
  remove_quietly(*dir / item.file);
}

Result<DownloadItem> save_download(DownloadKind kind, std::string_view url, std::string_view mime, std::string_view body) {
  if (body.empty()) return fail("empty");
  auto dir = downloads_dir(kind);
  if (!dir) return fail("no storage dir");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(os_error(ec));
  DownloadItem d;
  d.id = lens_clock_id();
  std::string ext = kind == DownloadKind::Media ? media_extension_for(mime, url) : source_kind_of(mime, url);
  d.file = d.id + "." + ext;
  if (auto w = write_whole(*dir / d.file, body); !w) return fail(w.error());
  d.name = name_from_url(url);
  d.url = std::string(url);
  d.mime = std::string(mime);
  d.size = static_cast<std::int64_t>(body.size());
  d.created = lists::unix_millis_now();
  d.kind = kind;
  return d;
}

DownloadItem new_download_entry(DownloadKind kind, std::string_view url, std::string_view mime, std::int64_t size) {
  DownloadItem d;
  d.id = lens_clock_id();
  d.name = name_from_url(url);
  d.url = std::string(url);
  d.mime = std::string(mime);
  d.size = size;
  d.created = lists::unix_millis_now();
  d.kind = kind;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Run texts

namespace {

std::optional<std::time_t> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!digits(0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D)) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' || !digits(17, 2, sec)) return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om)) return std::nullopt;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  if (!ymd.ok()) return std::nullopt;
  auto tp = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - seconds{offset};
  return static_cast<std::time_t>(tp.time_since_epoch().count());
}

std::optional<std::string> local_text(std::string_view started, const char* pattern) {
  auto t = parse_rfc3339(started);
  if (!t) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&*t, &tm)) return std::nullopt;
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// The first 19 bytes when they end on a character boundary, else the whole text.
std::string head19(const std::string& s) {
  if (s.size() >= 19 && (s.size() == 19 || (static_cast<unsigned char>(s[19]) & 0xC0) != 0x80)) return s.substr(0, 19);
  return s;
}

}  // namespace

std::string run_label(const HarRun& run) {
  std::string when;
  if (auto t = local_text(run.started, "%Y-%m-%d %H:%M:%S")) {
    when = *t;
  } else {
    when = head19(run.started);
    if (when.size() == 19 && run.started.size() >= 19)
      for (char& c : when)
        if (c == 'T') c = ' ';
  }
  return when + " \xC2\xB7 " + std::to_string(run.count);
}

std::string run_export_file_name(const HarRun& run) {
  if (auto t = local_text(run.started, "%Y-%m-%d_%H-%M-%S")) return *t + ".har";
  std::string when = head19(run.started);
  if (when.size() == 19 && run.started.size() >= 19)
    for (char& c : when) {
      if (c == 'T') c = '_';
      if (c == ':') c = '-';
    }
  return when + ".har";
}

std::optional<std::string> run_day_text(const HarRun& run) { return local_text(run.started, "%Y-%m-%d"); }

bool run_is_today(const HarRun& run) {
  auto day = run_day_text(run);
  if (!day) return true;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return *day == buf;
}

// ---------------------------------------------------------------------------------------------
// Download lists

Result<DownloadItem> make_download_item(DownloadKind kind, const TrafficRow& row) {
  std::string_view url = row.url;
  bool blank = true;
  for (char c : url)
    if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
  if (blank) return fail("empty");
  if (kind == DownloadKind::Source) {
    if (auto bytes = copy_bytes(row)) return save_download(kind, row.url, row.mime, *bytes);
    return new_download_entry(kind, row.url, row.mime, row.size);
  }
  return new_download_entry(kind, row.url, row.mime, row.size);
}

namespace {
std::vector<DownloadItem>& list_of(Catalog& c, DownloadKind kind) {
  return kind == DownloadKind::Media ? c.media_files : c.source_files;
}
}  // namespace

bool append_downloads(Catalog& c, AppLocale lang, std::string& status, DownloadKind kind,
                      const std::vector<TrafficRow>& rows) {
  auto& list = list_of(c, kind);
  std::set<std::string> urls;
  for (const auto& d : list) urls.insert(d.url);
  std::size_t added = 0;
  bool already = false, nothing = false;
  std::optional<std::string> last;
  for (const auto& row : rows) {
    if (urls.count(row.url)) {
      already = true;
      continue;
    }
    auto item = make_download_item(kind, row);
    if (!item) {
      if (item.error() == "empty") nothing = true;
      continue;
    }
    urls.insert(item->url);
    last = item->id;
    list.insert(list.begin(), std::move(*item));
    ++added;
  }
  if (added > 0) {
    (kind == DownloadKind::Source ? c.selected_source : c.selected_media) = last;
    status = tr_prefixed_fmt(lang, "PageLens", TextKey::appended_to_downloads, {std::to_string(added)});
    return true;
  }
  TextKey key = nothing    ? TextKey::this_request_has_no_body
                : already  ? TextKey::that_url_is_already_in
                : kind == DownloadKind::Source ? TextKey::no_source_files_in_the
                                               : TextKey::no_image_audio_or_video;
  status = tr_prefixed(lang, "PageLens", key);
  return false;
}

bool remove_download(Catalog& c, DownloadKind kind, std::string_view id) {
  auto& list = list_of(c, kind);
  auto it = std::find_if(list.begin(), list.end(), [&](const DownloadItem& d) { return d.id == id; });
  if (it == list.end()) return false;
  DownloadItem gone = std::move(*it);
  list.erase(it);
  bool still_named = std::any_of(list.begin(), list.end(), [&](const DownloadItem& d) { return d.file == gone.file; });
  if (!gone.file.empty() && !still_named) delete_download_file(gone);
  return true;
}

void clear_downloads(Catalog& c, DownloadKind kind) {
  auto list = std::move(list_of(c, kind));
  list_of(c, kind).clear();
  for (const auto& d : list) delete_download_file(d);
}

void extract_run_downloads(Catalog& c, AppLocale lang, std::string& status, bool& store_dirty,
                           const std::vector<TrafficRow>& rows) {
  std::vector<DownloadItem> sources, media;
  std::set<std::string> source_urls, media_urls;
  std::optional<std::string> error;
  for (const auto& row : rows) {
    DownloadKind kind;
    if (is_media_resource(row.mime, row.url)) kind = DownloadKind::Media;
    else if (is_source_file(row)) kind = DownloadKind::Source;
    else continue;
    auto& urls = kind == DownloadKind::Media ? media_urls : source_urls;
    if (!urls.insert(row.url).second) continue;
    auto item = make_download_item(kind, row);
    if (!item) {
      error = item.error();
      continue;
    }
    (kind == DownloadKind::Media ? media : sources).push_back(std::move(*item));
  }
  // The old lists go only now that the new ones exist; a file still named by a new record stays.
  std::set<std::string> kept;
  for (const auto* l : {&sources, &media})
    for (const auto& d : *l)
      if (!d.file.empty()) kept.insert((d.kind == DownloadKind::Media ? "m/" : "s/") + d.file);
  std::vector<DownloadItem> old = std::move(c.source_files);
  old.insert(old.end(), c.media_files.begin(), c.media_files.end());
  c.source_files = std::move(sources);
  c.media_files = std::move(media);
  for (const auto& d : old)
    if (!d.file.empty() && !kept.count((d.kind == DownloadKind::Media ? "m/" : "s/") + d.file)) delete_download_file(d);
  c.selected_source = c.source_files.empty() ? std::nullopt : std::optional<std::string>(c.source_files.front().id);
  c.selected_media = c.media_files.empty() ? std::nullopt : std::optional<std::string>(c.media_files.front().id);
  store_dirty = true;
  if (!c.source_files.empty() || !c.media_files.empty()) {
    status = tr_prefixed_fmt(lang, "PageLens", TextKey::extracted_downloads_source_multimedia,
                             {std::to_string(c.source_files.size()), std::to_string(c.media_files.size())});
  } else if (!error) {
    status = tr_prefixed(lang, "PageLens", TextKey::no_source_or_multimedia_in);
  } else {
    status = "PageLens: " + *error;
  }
}

}  // namespace wd::page_lens
