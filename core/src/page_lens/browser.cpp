#include "page_lens/browser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
      // Pages on this computer go through the proxy as well.
      "--proxy-bypass-list=<-loopback>",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-quic",
  };
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), l.extra_args.begin(), l.extra_args.end());
  argv.push_back(l.url);
  return argv;
}

platform::ProcessSpec browser_spec(const BrowserLaunch& l) {
  platform::ProcessSpec spec;
  spec.argv = browser_argv(l);
  spec.env["HOME"] = browser_home(l.profile_dir).string();
  return spec;
}

}  // namespace wd::page_lens
