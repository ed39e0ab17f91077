#pragma once
// Fetching the voice, speech and separation tools: the download addresses (settings), the try
// order over mirrors, the progress line shown while a file arrives, and the table of pinned
// SHA-256 digests a downloaded program must match before anything of it is unpacked or run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::frame_reel {

// One program asset whose digest was taken by hand: the platform ("linux-x64", "win-x64"), the
// asset's file name, its download URL and the lower-case hex SHA-256 of its bytes.
struct PinnedAsset {
  std::string platform;
  std::string asset;
  std::string url;
  std::string sha256;
};

struct ToolSources {
  std::vector<std::string> mirror_prefixes;  // put before a URL to reach it through a mirror
  std::vector<PinnedAsset> pins;             // the setting "frame_reel.tool_pins"
  std::string platform = "linux-x64";
  std::string user_agent = "Workdeck/4.0.2";
  long max_redirects = 12;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds timeout{1'800'000};
};

// The name of the setting that holds the pinned digests (named in the refusal).
inline constexpr std::string_view kPinsSetting = "frame_reel.tool_pins";

// "<prefix> 42% · 1.0 / 2.4 MB", or "<prefix> 12.5 MB" when the total is unknown (0). The
// percentage never passes 100.
std::string download_progress_text(std::string_view prefix, std::uint64_t done, std::uint64_t total);

// The URL, then each mirror prefix followed by the URL.
std::vector<std::string> mirror_candidates(const std::string& url, const std::vector<std::string>& prefixes);

struct FetchRequest {
  std::vector<std::string> urls;  // tried in order until one succeeds
  std::filesystem::path target;   // written through target + ".part", resumed when it is there
  std::uint64_t min_bytes = 1'000'000;
  std::string progress_prefix;
  std::function<void(const std::string&)> on_progress;  // the progress line, at most every 200 ms
  const std::atomic<bool>* cancel = nullptr;
};

// Downloads the first URL of the list that answers with a body of at least `min_bytes`. Errors
// name the URL: "HTTP 404 Not Found (<url>)", "download too small (<n> from <url>)", the
// transport's text + " (<url>)". When every URL fails, the last error; "cancelled" stops at once.
Result<std::uint64_t> download_first(const FetchRequest& request, const ToolSources& sources);

// The pinned entry of an asset for the sources' platform, or the refusal
// "<asset> is not pinned for <platform>: add its SHA-256 to the setting frame_reel.tool_pins".
Result<PinnedAsset> pinned_asset(const ToolSources& sources, std::string_view asset);

// Downloads a pinned program archive into `folder` (its mirrors tried in order) and checks its
// digest; a mismatch removes the archive: "<asset>: SHA-256 mismatch (expected <hex>, got <hex>)".
// An unpinned asset is refused before anything is fetched.
Result<std::filesystem::path> fetch_pinned_program(const ToolSources& sources, std::string_view asset,
                                                   const std::filesystem::path& folder, FetchRequest request);

}  // namespace wd::frame_reel
