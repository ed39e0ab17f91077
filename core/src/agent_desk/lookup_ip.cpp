// The lookup_ip tool and the city database it answers from.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/endpoint.hpp"
#include "agent_desk/ip_lookup.hpp"
#include "common/unicode_text.hpp"
#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"
#include "common/download.hpp"
#include "platform/platform.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
namespace tt = tooltext;
using json = nlohmann::ordered_json;

namespace {

// Every download is stored under this one name, whatever month it came from, so a later one
// targets the same path and is_downloaded_city_db can recognise it.
constexpr const char* kDbName = "dbip-city-lite.mmdb";
// 180 days of 86400 seconds.
constexpr std::int64_t kStaleSeconds = 15552000;
// Counts distinct addresses after those from the arguments and from the file are merged, reserved
// ones included.
constexpr std::size_t kMaxIps = 2000;
constexpr const char* kReservedText = "内网 / 保留";
constexpr const char* kNotRecordedText = "未收录";
constexpr const char* kDefaultGeoipBase = "https://download.db-ip.com";


}  // namespace

// ---------- the database file ----------

std::optional<fs::path> scan_mmdb_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // The error_code form keeps a missing or unreadable folder from throwing; it simply yields no
  // database.
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::uintmax_t best_size = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (tt::lower_ascii(p.extension().string()) != ".mmdb") continue;
    std::error_code e2;
    const auto size = it->file_size(e2);
    if (e2 || size < kMinCityDbBytes) continue;
    // Only a strictly larger file replaces the best one, so of two equal sizes the one listed
    // first stays. The directory order is not sorted.
    if (!best || size > best_size) {
      best = p;
      best_size = size;
    }
  }
  return best;
}

std::optional<fs::path> user_geoip_dir() {
  auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return data->parent_path() / "geoip";
}

std::optional<fs::path> find_city_db(const fs::path& project, const std::map<std::string, std::string>& env) {
  // A value that is set but names no regular file is not an error; the search goes on with the two
  // folders.
  if (auto v = lookup_env(env, "AGENTDESK_GEOIP_MMDB"); v && !v->empty()) {
    std::error_code ec;
    if (fs::is_regular_file(*v, ec)) return fs::path(*v);
  }
  if (auto p = scan_mmdb_dir(project / ".agentdesk" / "geoip")) return p;
  if (auto dir = user_geoip_dir())
    if (auto p = scan_mmdb_dir(*dir)) return p;
  return std::nullopt;
}

bool is_downloaded_city_db(const fs::path& path) {
  auto dir = user_geoip_dir();
  if (!dir) return false;
  const fs::path target = *dir / kDbName;
  // The plain comparison comes first because canonical needs both paths to exist. It then catches
  // the same file reached another way, for instance through a symbolic link in the project folder.
  // If either path cannot be resolved, the answer is no.
  if (path == target) return true;
  std::error_code a, b;
  auto ca = fs::canonical(path, a), cb = fs::canonical(target, b);
  return !a && !b && ca == cb;
}

bool is_city_db_stale(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return true;
  const auto now = fs::file_time_type::clock::now();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
  // A modification time in the future gives a negative age, which counts as fresh.
  return age >= kStaleSeconds;
}

Result<fs::path> download_city_db(const std::map<std::string, std::string>& env, const std::atomic<bool>* cancel,
                                  int year, int month) {
  auto dir = user_geoip_dir();
  if (!dir)
    return fail("cannot resolve Workdeck geoip folder. Set AGENTDESK_GEOIP_MMDB or put a .mmdb under .agentdesk/geoip/");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("geoip dir: " + ec.message());
  // Only a zero year asks for today's date, and then a month passed in is overwritten as well.
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  if (year == 0) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
  }
  std::string base = lookup_env(env, "AGENTDESK_GEOIP_BASE_URL").value_or("");
  // A blank value counts as unset. Trailing slashes are dropped below because the path joined to
  // it starts with one.
  if (tt::trim(base).empty()) base = kDefaultGeoipBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string last_error;
  // The second round asks for the month before, since this month's file may not be published yet.
  // Any failure except a cancel leads to it, and the final message carries only the second round's
  // error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d", year, month);
    download::Options o;
    o.url = base + "/free/dbip-city-lite-" + stamp + ".mmdb.gz";
    o.target = *dir / kDbName;
    o.temp = *dir / "dbip-city-lite.mmdb.part";
    o.user_agent = "Workdeck-AgentDesk/1.0";
    o.timeout = std::chrono::seconds(180);
    o.gunzip = true;
    o.min_bytes = kMinCityDbBytes;
    o.max_bytes = std::uint64_t(2) << 30;
    o.cancel = cancel;
    auto r = download::fetch_to_file(o);
    if (r) return r->path;
    last_error = r.error();
    // Cancelling is recognised by this exact text from the downloader; with another wording, a
    // stopped download would start its second round.
    if (last_error == "cancelled") return fail(last_error);
    // Month 1 counts down to 0, which becomes month 12 of the year before.
    if (--month == 0) {
      month = 12;
      --year;
    }
  }
  return fail("could not download a local city database (" + last_error + "). Place any MaxMind/DB-IP City .mmdb in `" +
              dir->string() + "` or `.agentdesk/geoip/`, or set AGENTDESK_GEOIP_MMDB.");
}

// ---------- addresses ----------

namespace {

// Gives each address a single spelling, so that the set of seen addresses and the map of rows
// treat two spellings of one address as the same. Text that is not a complete address gives none.
std::optional<std::string> canonical_ip(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (text.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), buf) != 1) return std::nullopt;
    return std::string(inet_ntop(AF_INET, buf, out, sizeof out));
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return std::nullopt;
  // Ten zero bytes and then two of 0xFF mark an IPv4 address mapped into IPv6; the system
  // formatter's text is kept for these.
  const bool mapped = std::all_of(buf, buf + 10, [](unsigned char b) { return b == 0; }) && buf[10] == 0xFF && buf[11] == 0xFF;
  if (mapped) return std::string(inet_ntop(AF_INET6, buf, out, sizeof out));
  // RFC 5952 by hand: the system formatter writes other addresses of ::/96 with a dotted tail.
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(buf[2 * i] << 8 | buf[2 * i + 1]);
  int best = -1, best_len = 0;
  // Finds the longest run of zero groups. The strict comparison keeps the first of equal runs. For
  // the groups 1,0,0,2,0,0,0,3 the run at index 4 with length 3 wins, and the text becomes
  // 1:0:0:2::3.
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  // A single zero group is written as 0; the double colon stands for two or more.
  if (best_len < 2) best = -1;
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      s += "::";
      // Skips the rest of the run; the loop's own step accounts for the last group.
      i += best_len - 1;
      continue;
    }
    // No colon is added at the start or right after the double colon, which already separates the
    // groups.
    if (!s.empty() && s.back() != ':') s += ':';
    char h[8];
    std::snprintf(h, sizeof h, "%x", g[i]);
    s += h;
  }
  return s;
}

// Decides where a token ends. The ASCII colon and the dot are not in the list because addresses
// contain them, while the full-width colon is. The slash splits a prefix length from its address,
// and the brackets free an IPv6 address from a port written after them.
bool separator(char32_t c) {
  if (tt::is_unicode_space(c)) return true;
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '/': case ';': case '[': case '\\': case ']':
    case '`': case '{': case '|': case '}': case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0x3001:
      return true;
    default:
      return false;
  }
}

// Adds the address a token holds, if there is one, unless it was seen before. Quotes, dots, angle
// brackets and backticks are stripped from both ends first, so an address that ends a sentence
// still parses.
void push_ip_candidate(std::string_view token, std::vector<std::string>& out, std::set<std::string>& seen) {
  std::string_view t = tt::trim(token);
  auto strip = [](char c) { return c == '"' || c == '\'' || c == '.' || c == '<' || c == '>' || c == '`'; };
  while (!t.empty() && strip(t.front())) t.remove_prefix(1);
  while (!t.empty() && strip(t.back())) t.remove_suffix(1);
  if (t.empty()) return;
  // The whole token is tried before a port is cut off; otherwise the last group of an IPv6 address
  // could be taken for a port.
  auto ip = canonical_ip(std::string(t));
  if (!ip) {
    const std::size_t colon = t.rfind(':');
    if (colon != std::string_view::npos) {
      std::string_view port = t.substr(colon + 1), host = t.substr(0, colon);
      // Only a host without a further colon is split, so this serves IPv4 with a port. An empty
      // port passes too, which drops a trailing colon.
      if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          host.find(':') == std::string_view::npos)
        ip = canonical_ip(std::string(host));
    }
  }
  if (ip && seen.insert(*ip).second) out.push_back(*ip);
}

}  // namespace

// Works in two passes: tokens between separators first, then a pattern search for IPv4 addresses
// stuck to other characters, such as one right after "ip=". Addresses found only by the second
// pass come last, even if they stand earlier in the text.
std::vector<std::string> extract_ips(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    // Remembers where the character begins, because next_char moves i past all its bytes. The
    // token ends before the separator and the next one starts after it, also when the separator
    // takes several bytes.
    std::size_t at = i;
    char32_t c = tt::next_char(text, i);
    if (separator(c)) {
      push_ip_candidate(text.substr(start, at - start), out, seen);
      start = i;
    }
  }
  // The last token has no separator after it to trigger the push.
  push_ip_candidate(text.substr(start), out, seen);

  for (const std::string& m : unicode_regex_matches(
           "\\b(?:(?:25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\.){3}(?:25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\b", text))
    push_ip_candidate(m, out, seen);
  return out;
}

// Expects an address text without port or brackets. Text that does not parse gives false, so the
// caller would treat it as public.
bool is_reserved_ip(std::string_view canonical) {
  const std::string s(canonical);
  unsigned char b[16];
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), b) != 1) return false;
    // Tests whether the address lies in the network a0.a1.0.0 with the given prefix length. For
    // 172.16 and 12 bits the mask is 0xFFF00000, which covers second octets 16 to 31. Zero bits
    // are handled apart because shifting a 32-bit value by 32 is undefined.
    auto in = [&](int a0, int a1, int bits) {
      const std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
      const std::uint32_t net = (std::uint32_t(a0) << 24) | (std::uint32_t(a1) << 16);
      const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
      return (v & mask) == (net & mask);
    };
    const std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (v == 0 || v == 0xFFFFFFFFu) return true;
    if (in(10, 0, 8) || in(127, 0, 8) || in(172, 16, 12) || in(192, 168, 16) || in(169, 254, 16)) return true;
    const std::uint32_t c24 = v & 0xFFFFFF00u;
    return c24 == 0xC0000200u || c24 == 0xC6336400u || c24 == 0xCB007100u;  // 192.0.2/24, 198.51.100/24, 203.0.113/24
  }
  if (inet_pton(AF_INET6, s.c_str(), b) != 1) return false;
  bool zero15 = std::all_of(b, b + 15, [](unsigned char x) { return x == 0; });
  if (zero15 && (b[15] == 0 || b[15] == 1)) return true;
  // The tests cover unique local addresses (fc00::/7), link-local ones (fe80::/10) and multicast
  // (ff00::/8).
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || b[0] == 0xFF;
}

std::string build_ip_csv(const std::vector<IpGeoRow>& rows) {
  // Quotes a field only if it holds a comma, a quote or a line break, and doubles inner quotes:
  // a"b becomes "a""b".
  auto field = [](const std::string& f) {
    if (f.find_first_of(",\"\n\r") == std::string::npos) return f;
    return "\"" + tt::replace_all(f, "\"", "\"\"") + "\"";
  };
  // The text starts with the UTF-8 byte order mark, by which spreadsheet programs can recognise
  // the encoding of names beyond ASCII.
  std::string out = "\xEF\xBB\xBFip,country,city\n";
  for (const auto& r : rows) out += field(r.ip) + "," + field(r.country) + "," + field(r.city) + "\n";
  return out;
}

Result<std::string> lookup_ip_tool(const IpLookupContext& ctx, const json& args) {
  std::string text;
  if (args.is_object()) {
    // Every piece ends with a line break, which is a separator, so addresses from two arguments
    // never run together.
    if (auto it = args.find("ip"); it != args.end() && it->is_string()) text += it->get<std::string>() + "\n";
    for (const char* k : {"text", "query", "q"})
      if (auto it = args.find(k); it != args.end()) {
        if (it->is_string()) text += it->get<std::string>() + "\n";
        // The first of the three keys that is present decides, even when its value is not a text.
        break;
      }
    text += "\n";
    if (auto it = args.find("ips"); it != args.end()) {
      if (it->is_string())
        text += it->get<std::string>() + "\n";
      else if (it->is_array())
        for (const auto& e : *it)
          if (e.is_string()) text += e.get<std::string>() + "\n";
    }
  }
  std::vector<std::string> ips = extract_ips(text);
  if (auto rel = arg_path(args)) {
    auto path = resolve_existing_path(ctx.project, *rel);
    if (!path) return fail(path.error());
    auto body = read_document_text(*path);
    if (!body) return fail(body.error());
    // Addresses from the arguments keep their place at the front; the file adds only new ones
    // after them.
    std::set<std::string> have(ips.begin(), ips.end());
    for (auto& ip : extract_ips(*body))
      if (have.insert(ip).second) ips.push_back(ip);
  }
  if (ips.empty()) return fail("no IPs found. Pass ips:[\"1.1.1.1\"], text with addresses, or path to a file.");
  const bool cut = ips.size() > kMaxIps;
  if (cut) ips.resize(kMaxIps);

  std::map<std::string, IpGeoRow> by_ip;
  std::vector<std::string> pub;
  for (const auto& ip : ips) {
    if (is_reserved_ip(ip))
      by_ip[ip] = {ip, kReservedText, "", IpGeoStatus::Reserved};
    else
      pub.push_back(ip);
  }
  // With reserved addresses alone, neither a database nor the network is needed.
  if (!pub.empty()) {
    auto found = find_city_db(ctx.project, ctx.env);
    fs::path db_path;
    if (!found) {
      if (!ctx.allow_network) return fail(blocked_text("network"));
      auto d = download_city_db(ctx.env, ctx.cancel);
      if (!d) return fail(d.error());
      db_path = *d;
    } else {
      db_path = *found;
      // Only the tool's own download is renewed; a database from elsewhere is used however old it
      // is. If renewing fails, the old file still serves.
      if (ctx.allow_network && is_downloaded_city_db(db_path) && is_city_db_stale(db_path))
        if (auto d = download_city_db(ctx.env, ctx.cancel)) db_path = *d;
    }
    auto db = open_city_database(db_path);
    if (!db) return fail("open MMDB `" + db_path.string() + "`: " + db.error());
    std::size_t read = 0, unread = 0;
    for (const auto& ip : pub) {
      IpLookupRow r = lookup_ip_location(**db, ip);
      read += r.status == 0;
      unread += r.unread;
      by_ip[ip] = r.status == 0 ? IpGeoRow{ip, r.country, r.city, IpGeoStatus::Public}
                                : IpGeoRow{ip, kNotRecordedText, "", IpGeoStatus::Failed};
    }
    // Records found but none of them read: the file is in a layout this tool does not know, which
    // is not the same as addresses missing from it.
    if (unread > 0 && read == 0)
      return fail("the city database `" + db_path.string() +
                  "` holds records of a layout this tool does not read (neither country/city maps nor "
                  "country_code/city texts); use a MaxMind or DB-IP city database");
  }
  std::vector<IpGeoRow> rows;
  // Every address got an entry above, so this only restores the order in which they were found.
  for (const auto& ip : ips) rows.push_back(by_ip[ip]);

  std::string out_path;
  if (args.is_object())
    for (const char* k : {"out", "output"})
      if (auto it = args.find(k); it != args.end()) {
        if (it->is_string()) out_path = std::string(tt::trim(it->get<std::string>()));
        break;
      }
  // More rows than the answer's table can show go to a file even when none was asked for.
  if (out_path.empty() && rows.size() > 20) out_path = "ip_geo.csv";
  bool csv_written = false, csv_blocked = false;
  if (!out_path.empty()) {
    if (!ctx.allow_filesystem) {
      // A blocked file does not fail the lookup; the answer still comes, with a note at its end.
      csv_blocked = true;
    } else {
      // Checked before the checkpoint records it: a refused path is never copied.
      auto planned = resolve_project_path(ctx.project, out_path, true, false);
      if (!planned) return fail(planned.error());
      if (ctx.checkpoint) (void)snapshot_file(*ctx.checkpoint, out_path);
      auto target = resolve_project_path(ctx.project, out_path, true);
      if (!target) return fail(target.error());
      if (auto s = write_project_file(*target, build_ip_csv(rows)); !s) return fail(s.error());
      csv_written = true;
    }
  }

  std::size_t n_pub = 0, n_res = 0, n_fail = 0;
  std::map<std::string, std::size_t> countries;
  for (const auto& r : rows) {
    if (r.status == IpGeoStatus::Public) {
      ++n_pub;
      if (!r.country.empty()) ++countries[r.country];
    }
    n_res += r.status == IpGeoStatus::Reserved;
    n_fail += r.status == IpGeoStatus::Failed;
  }
  std::string s = "查了 " + std::to_string(rows.size()) + " 个 IP（公开 " + std::to_string(n_pub) + "，内网/保留 " +
                  std::to_string(n_res) + "，失败 " + std::to_string(n_fail) + "）。\n";
  if (!countries.empty()) {
    std::vector<std::pair<std::string, std::size_t>> list(countries.begin(), countries.end());
    // The map lists countries by name and the stable sort keeps that order among equal counts: A
    // 2, B 5, C 2 becomes B, A, C.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    s += "国家：";
    for (std::size_t i = 0; i < list.size(); ++i) s += (i ? "，" : "") + list[i].first + " " + std::to_string(list[i].second);
    s += "\n";
  }
  if (csv_written) s += "已写入 `" + out_path + "`。\n";
  s += "```\nIP\t国家\t城市\n";
  // Once the CSV holds every row, a shorter sample is enough here.
  const std::size_t shown = std::min<std::size_t>(rows.size(), csv_written ? 8 : 20);
  auto dash = [](const std::string& v) { return v.empty() ? std::string("—") : v; };
  for (std::size_t i = 0; i < shown; ++i) s += rows[i].ip + "\t" + dash(rows[i].country) + "\t" + dash(rows[i].city) + "\n";
  if (shown < rows.size()) s += "… 其余 " + std::to_string(rows.size() - shown) + " 行见 CSV\n";
  s += "```\n";
  if (cut) s += "只处理了前 " + std::to_string(kMaxIps) + " 个不重复 IP。\n";
  if (csv_blocked) s += "未能写入 CSV：需要始终允许文件系统。\n";
  return s;
}

}  // namespace wd::agent_desk
