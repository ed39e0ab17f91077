#include "page_lens/browser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/json.hpp"
#include "common/store.hpp"

namespace wd::page_lens {

namespace fs = std::filesystem;

std::optional<fs::path> find_browser() {
  if (const char* env = std::getenv("PAGE_LENS_BROWSER"); env && *env) {
    fs::path p(env);
    if (p.has_parent_path()) {
      std::error_code ec;
      if (fs::exists(p, ec)) return p;
      return std::nullopt;
    }
    return platform::find_program(env);
  }
  return platform::find_program("chromium");
}

fs::path browser_home(const fs::path& profile_dir) { return profile_dir / "home"; }

Status quiet_profile_preferences(const fs::path& profile_dir) {
  const fs::path path = profile_dir / "Default" / "Preferences";
  json::Json prefs = json::Json::object();
  if (auto text = store::read_file(path)) {
    // The browser's own file: read as it writes it, bounded like any outside JSON.
    auto parsed = json::parse_lenient(*text, json::kPeerDepth);
    if (parsed && parsed->is_object()) prefs = std::move(*parsed);
  }
  prefs["browser"]["enable_spellchecking"] = false;
  prefs["browser"]["check_default_browser"] = false;
  prefs["spellcheck"]["dictionaries"] = json::Json::array();
  prefs["spellcheck"]["use_spelling_service"] = false;
  prefs["safebrowsing"]["enabled"] = false;
  prefs["translate"]["enabled"] = false;
  // No name lookups or connections made ahead of time (they would not go through the proxy), and
  // WebRTC only over the proxy, so no UDP of its own leaves the computer.
  prefs["net"]["network_prediction_options"] = 2;
  prefs["dns_prefetching"]["enabled"] = false;
  prefs["webrtc"]["ip_handling_policy"] = "disable_non_proxied_udp";
  prefs["webrtc"]["multiple_routes_enabled"] = false;
  prefs["webrtc"]["nonproxied_udp_enabled"] = false;
  // No sign-in: the browser then does not ask the account service which accounts it holds. At
  // start it sets "allowed" from "allowed_on_next_startup", so both are turned off.
  prefs["signin"]["allowed"] = false;
  prefs["signin"]["allowed_on_next_startup"] = false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot make the browser profile: " + ec.message());
  auto saved = store::write_atomic(path, json::to_compact(prefs));
  if (!saved) return fail("cannot write the browser's preferences: " + saved.error());
  return {};
}

Status trust_in_profile(const fs::path& profile_dir, const fs::path& ca_cert) {
  fs::path db = browser_home(profile_dir) / ".pki" / "nssdb";
  std::error_code ec;
  fs::create_directories(db, ec);
  if (ec) return fail("cannot make the browser profile: " + ec.message());
  ::chmod(profile_dir.c_str(), 0700);
  std::string where = "sql:" + db.string();
  auto run = [](std::vector<std::string> argv) -> Status {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.timeout = std::chrono::seconds(30);
    auto r = platform::run_process(spec);
    if (!r) return fail(r.error());
    if (r->exit_code != 0) return fail("certutil: " + r->err);
    return {};
  };
  if (auto q = quiet_profile_preferences(profile_dir); !q) return q;
  if (!fs::exists(db / "cert9.db", ec))
    if (auto s = run({"certutil", "-N", "-d", where, "--empty-password"}); !s) return s;
  // Replace an older copy of the authority (it may have been made again).
  platform::ProcessSpec del;
  del.argv = {"certutil", "-D", "-d", where, "-n", "Workdeck PageLens"};
  del.timeout = std::chrono::seconds(30);
  (void)platform::run_process(del);
  return run({"certutil", "-A", "-d", where, "-n", "Workdeck PageLens", "-t", "C,,", "-i", ca_cert.string()});
}

std::vector<std::string> browser_argv(const BrowserLaunch& l) {
  std::vector<std::string> argv{
      l.program.string(),
      "--user-data-dir=" + l.profile_dir.string(),
      "--proxy-server=127.0.0.1:" + std::to_string(l.proxy_port),
      // Everything goes through the proxy, pages on this computer too: nothing of the browser's
      // own leaves it. The proxy refuses the hosts of the browser's own services (see
      // is_browser_service_host). Behind a fixed proxy the browser looks up no names for what it
      // fetches; the profile's preferences turn off the lookups it makes ahead of time and
      // WebRTC's own UDP (see quiet_profile_preferences). (No resolver rules: the browser warns
      // the user of that flag as unsafe on every start.)
      "--proxy-bypass-list=<-loopback>",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-quic",
      // The browser's own services stay quiet, so the capture holds the page's traffic alone:
      // no component or safe-browsing updates, no sync, no translation or hint downloads, no
      // reports. Spell-check dictionaries are turned off in the profile's preferences.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-breakpad",
      "--no-pings",
      "--metrics-recording-only",
      "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,SafeBrowsing",
  };
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), l.extra_args.begin(), l.extra_args.end());
  argv.push_back(l.url);
  return argv;
}

bool is_browser_service_host(std::string_view host) {
  std::string h;
  for (char c : host) h.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  while (!h.empty() && h.back() == '.') h.pop_back();
  static constexpr std::string_view kExact[] = {
      "accounts.google.com",        "update.googleapis.com",       "clients1.google.com",
      "clients2.google.com",        "clients4.google.com",         "clientservices.googleapis.com",
      "safebrowsing.googleapis.com", "safebrowsingohttpgateway.googleapis.com", "sb-ssl.google.com",
      "optimizationguide-pa.googleapis.com", "content-autofill.googleapis.com", "android.clients.google.com",
      "dns.google",                  "chrome.cloudflare-dns.com",
  };
  for (std::string_view e : kExact)
    if (h == e) return true;
  // Component downloads.
  return h == "gvt1.com" || h.ends_with(".gvt1.com") || h == "gvt2.com" || h.ends_with(".gvt2.com");
}

platform::ProcessSpec browser_spec(const BrowserLaunch& l) {
  platform::ProcessSpec spec;
  spec.argv = browser_argv(l);
  spec.env["HOME"] = browser_home(l.profile_dir).string();
  return spec;
}

}  // namespace wd::page_lens
