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

#include <optional>

#include "common/result.hpp"
#include "i18n/texts.hpp"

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
  // Addresses, each without a trailing "/".
  std::string sherpa_releases = "https://github.com/k2-fsa/sherpa-onnx/releases/download";
  std::string whisper_hub = "https://huggingface.co/ggerganov/whisper.cpp";
  std::string whisper_hub_mirror = "https://hf-mirror.com/ggerganov/whisper.cpp";
  std::string whisper_release_list = "https://api.github.com/repos/ggml-org/whisper.cpp/releases";
  std::string whisper_releases = "https://github.com/ggml-org/whisper.cpp/releases/download";
  // Program assets of this platform. No whisper-cli build is published for Linux: with an empty
  // name the install asks for whisper-cli on PATH or in the tools folder.
  std::string whisper_asset;
  std::string voice_program_asset = "sherpa-onnx-v1.13.8-linux-x64-shared.tar.bz2";
  std::string split_program_asset = "sherpa-onnx-v1.13.8-linux-x64-shared.tar.bz2";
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
  // The error of a body below `min_bytes`; empty: "download too small (<n> from <url>)".
  std::function<std::string(std::uint64_t bytes, const std::string& url)> too_small_text;
};

// Downloads the first URL of the list that answers with a body of at least `min_bytes`. Errors
// name the URL: "HTTP 404 Not Found (<url>)", "download too small (<n> from <url>)", the
// transport's text + " (<url>)". When every URL fails, the last error; "cancelled" stops at once.
Result<std::uint64_t> download_first(const FetchRequest& request, const ToolSources& sources);

// The pinned entry of an asset for the sources' platform, or the refusal
// "<asset> is not pinned for <platform>: add its SHA-256 to the setting frame_reel.tool_pins".
Result<PinnedAsset> pinned_asset(const ToolSources& sources, std::string_view asset);
// "<name>: SHA-256 mismatch (expected …, got …)" with both digests shortened to their first 12
// characters and an ellipsis, so the message stays short enough to be read whole on one line.
std::string digest_mismatch_text(std::string_view name, std::string_view expected, std::string_view got);

// Downloads a pinned program archive into `folder` (its mirrors tried in order) and checks its
// digest; a mismatch removes the archive: "<asset>: SHA-256 mismatch (expected <hex>, got <hex>)".
// An unpinned asset is refused before anything is fetched.
Result<std::filesystem::path> fetch_pinned_program(const ToolSources& sources, std::string_view asset,
                                                   const std::filesystem::path& folder, FetchRequest request);

// The sources as set: the defaults above with the members of the settings file
// "frame_reel_tool_sources.json" in the data folder laid over them ("mirrors", "pins" as a list of
// {platform, asset, url, sha256}, and the address and asset names by their member names above).
// A damaged file is set aside and the defaults used.
ToolSources load_tool_sources();
inline constexpr const char* kToolSourcesFile = "frame_reel_tool_sources.json";
// Reads the settings text over the defaults; the error names the member that is wrong.
Result<ToolSources> read_tool_sources(std::string_view text);

// <data folder>/tools/<tool> ("voice", "whisper", "split"); none without a data folder.
std::optional<std::filesystem::path> tool_folder(std::string_view tool);

// What an install is given: the sources, where progress lines go and the job's cancel flag.
struct InstallRun {
  ToolSources sources;
  std::function<void(const std::string&)> progress;
  const std::atomic<bool>* cancel = nullptr;
  AppLocale lang = AppLocale::En;
};

// Each install fetches what its look-ups do not find, so running it again fetches only what is
// missing: the pinned program archive (digest checked before unpacking into <tools>/program),
// then the chosen model (into <tools>/models). Success: "Voice change installed", "Whisper
// installed", "Foreground split installed"; failure: the install's failure text naming the step.
Result<std::string> install_voice_tool(const std::filesystem::path& tools, std::string_view model_id,
                                       const InstallRun& run);
Result<std::string> install_whisper(const std::filesystem::path& tools, std::string_view model_id,
                                    const InstallRun& run);
Result<std::string> install_splitter(const std::filesystem::path& tools, std::string_view model_id,
                                     const InstallRun& run);

// The whisper.cpp archive URLs to try: the release list's asset of that name (ASCII case
// ignored) first, then the fixed fallbacks not already listed. `list_json` is the release list's
// body, or empty when it could not be fetched.
std::vector<std::string> whisper_archive_urls(const ToolSources& sources, std::string_view list_json);

}  // namespace wd::frame_reel
