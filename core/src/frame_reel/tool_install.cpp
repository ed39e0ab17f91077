/*
 * Downloads files over a list of addresses and, for pinned programs, gives the result its final
 * name only once its SHA-256 matches. fetch_pinned_program looks up the pin before touching the
 * disk, expands its URL over the mirrors and hands the list to download_first, which walks it
 * until one address delivers or the job is cancelled. Failures travel back as text, and callers
 * compare against the exact text "cancelled", so that one must pass through unchanged.
 */
#include "frame_reel/tool_install.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/download.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

std::string download_progress_text(std::string_view prefix, std::uint64_t done, std::uint64_t total) {
  constexpr double kMiB = 1048576.0;
  char buf[96];
  if (total == 0) {
    std::snprintf(buf, sizeof buf, " %.1f MB", static_cast<double>(done) / kMiB);
  } else {
    // The product saturates because done * 100 would wrap above UINT64_MAX / 100. For 1,048,576 of
    // 2,516,582 bytes, 104,857,600 / 2,516,582 gives 41; the cap of 100 covers a done count above
    // the total.
    std::uint64_t scaled = done > UINT64_MAX / 100 ? UINT64_MAX : done * 100;
    std::uint64_t percent = std::min<std::uint64_t>(scaled / total, 100);
    std::snprintf(buf, sizeof buf, " %llu%% \u00b7 %.1f / %.1f MB", static_cast<unsigned long long>(percent),
                  static_cast<double>(done) / kMiB, static_cast<double>(total) / kMiB);
  }
  return std::string(prefix) + buf;
}

std::vector<std::string> mirror_candidates(const std::string& url, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out{url};
  for (const auto& p : prefixes) out.push_back(p + url);
  return out;
}

namespace {

// The shared downloader names the URL in its own way; here every error ends with " (<url>)".
std::string with_url(std::string error, const std::string& url) {
  // An ending that already names the URL is cut first, so "timed out for U" becomes "timed out
  // (U)" and not a text with the address twice.
  const std::string tail = " for " + url;
  if (error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0) {
    error.resize(error.size() - tail.size());
  } else if (error.rfind("HTTP ", 0) == 0) {
    auto at = error.find(" for ");
    if (at != std::string::npos) error.resize(at);  // named the redirected address
  }
  if (error.find(url) != std::string::npos) return error;
  return error + " (" + url + ")";
}

}  // namespace

Result<std::uint64_t> download_first(const FetchRequest& request, const ToolSources& sources) {
  std::string last = "no download URL";
  for (const auto& url : request.urls) {
    if (request.cancel && request.cancel->load()) return fail("cancelled");
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_report{};
    // Lets the first report through whatever the clock reads; after it, reports closer than 200 ms
    // are dropped. The state starts afresh for each URL.
    bool reported = false;
    std::uint64_t seen_done = 0, seen_total = 0;
    download::Options o;
    o.url = url;
    o.target = request.target;
    o.user_agent = sources.user_agent;
    o.connect_timeout = sources.connect_timeout;
    o.timeout = sources.timeout;
    o.max_redirects = sources.max_redirects;
    o.min_bytes = request.min_bytes;
    o.cancel = request.cancel;
    o.resume = true;
    // Set when the size callback made the error: that text is the request's own wording and is
    // passed on without with_url adding the address.
    bool too_small = false;
    o.too_small_text = [&url, &request, &too_small](std::uint64_t n) {
      too_small = true;
      if (request.too_small_text) return request.too_small_text(n, url);
      return "download too small (" + std::to_string(n) + " from " + url + ")";
    };
    o.progress = [&](std::uint64_t done, std::uint64_t total) {
      seen_done = done;
      seen_total = total;
      auto now = Clock::now();
      if (reported && now - last_report < std::chrono::milliseconds(200)) return;
      reported = true;
      last_report = now;
      if (request.on_progress) request.on_progress(download_progress_text(request.progress_prefix, done, total));
    };
    auto r = download::fetch_to_file(o);
    if (r) {
      // The closing report bypasses the 200 ms limit, so the line ends on the full size even if
      // the last progress call was dropped.
      if (request.on_progress)
        request.on_progress(download_progress_text(request.progress_prefix, r->bytes, seen_total));
      return r->bytes;
    }
    (void)seen_done;
    if (r.error() == "cancelled") return fail("cancelled");
    last = too_small ? r.error() : with_url(r.error(), url);
  }
  return fail(last);
}

Result<PinnedAsset> pinned_asset(const ToolSources& sources, std::string_view asset) {
  // An entry whose digest is not 64 characters long, or that has no URL, counts as not pinned. The
  // first match wins.
  for (const auto& p : sources.pins)
    if (p.platform == sources.platform && p.asset == asset && p.sha256.size() == 64 && !p.url.empty()) return p;
  return fail(std::string(asset) + " is not pinned for " + sources.platform + ": add its SHA-256 to the setting " +
              std::string(kPinsSetting));
}

std::string digest_mismatch_text(std::string_view name, std::string_view expected, std::string_view got) {
  // Texts of up to 16 characters stay whole. The limit applies to error texts too, since the
  // caller passes one as `got` when the file could not be hashed.
  const auto shortened = [](std::string_view d) {
    return d.size() > 16 ? std::string(d.substr(0, 12)) + "\u2026" : std::string(d);
  };
  return std::string(name) + ": SHA-256 mismatch (expected " + shortened(expected) + ", got " + shortened(got) + ")";
}

Result<fs::path> fetch_pinned_program(const ToolSources& sources, std::string_view asset, const fs::path& folder,
                                      FetchRequest request) {
  auto pin = pinned_asset(sources, asset);
  if (!pin) return fail(pin.error());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // Replaces whatever URLs and target the caller put in the request; its prefix, callbacks, size
  // limit and cancel flag are kept.
  request.urls = mirror_candidates(pin->url, sources.mirror_prefixes);
  // The archive takes its name only once its digest matches: until then it is "<name>.unverified".
  const fs::path target = folder / pin->asset;
  request.target = target;
  request.target += ".unverified";
  auto got = download_first(request, sources);
  if (!got) return fail(got.error());
  auto digest = download::sha256_file(request.target);
  if (!digest || !download::same_digest(*digest, pin->sha256)) {
    fs::remove(request.target, ec);
    return fail(digest_mismatch_text(pin->asset, pin->sha256, digest ? *digest : digest.error()));
  }
  fs::rename(request.target, target, ec);
  if (ec) {
    fs::remove(request.target, ec);
    return fail(target.string() + ": " + ec.message());
  }
  return target;
}

}  // namespace wd::frame_reel
