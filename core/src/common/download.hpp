#pragma once
// The program's one downloader: an HTTP(S) GET streamed to a temporary file beside the target and
// renamed over it only when the whole body arrived and passed its checks (size limits, optional
// SHA-256, optional gzip decoding on the way). Runs on the calling job's thread; the job's cancel
// flag stops the transfer.
//
//   wd::download::Options o;
//   o.url = "https://host/file.gz"; o.target = dir / "file"; o.gunzip = true;
//   o.cancel = &ctx.cancel_flag();
//   auto r = wd::download::fetch_to_file(o);   // r->bytes, or r.error()
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::download {

struct Options {
  std::string url;
  std::filesystem::path target;
  // The file written while the body arrives; empty: the target's name followed by ".part".
  std::filesystem::path temp;
  std::string user_agent = "Workdeck";
  std::chrono::milliseconds timeout{180'000};  // the whole transfer
  std::chrono::milliseconds connect_timeout{15'000};
  // Bytes written to disk (after decoding). 0: no limit. Beyond it the transfer stops.
  std::uint64_t max_bytes = 0;
  // A smaller result is deleted: "downloaded file too small (<n> bytes)".
  std::uint64_t min_bytes = 0;
  // Lower-case hex SHA-256 of the bytes written; a mismatch deletes the file.
  std::optional<std::string> sha256;
  // Decode a gzip (RFC 1952) body as it arrives.
  bool gunzip = false;
  const std::atomic<bool>* cancel = nullptr;
  // Bytes received so far and the announced total (0 when unknown); called on the transfer thread.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Redirects followed before the transfer fails.
  long max_redirects = 5;
  // Keep the temporary file when the transfer breaks off (dropped connection, time-out,
  // cancel) and continue it with a Range request next time; a 200 answer starts over. HTTP
  // errors and short bodies still remove it. Not used with `gunzip`.
  bool resume = false;
  // The error text of a body smaller than `min_bytes`, given its size (default: the text below).
  std::function<std::string(std::uint64_t bytes)> too_small_text;
};

struct Outcome {
  std::filesystem::path path;  // the target
  std::uint64_t bytes = 0;     // its size
  std::string sha256;          // lower-case hex of its bytes
};

// With `resume`, `done` and `total` count the bytes kept from earlier attempts too.
// Error texts: the transport's text, "HTTP <code> <reason> for <url>", the file system's text,
// "decompress: <cause>", "downloaded file too small (<n> bytes)", "download larger than <n> bytes",
// "checksum mismatch: expected <hex>, got <hex>", "cancelled". The target is never touched unless
// the download succeeds; a decoding or rename failure leaves the temporary file in place (the next
// download overwrites it), every other failure removes it.
Result<Outcome> fetch_to_file(const Options& options);

// Lower-case hex SHA-256 of a file's bytes.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Whether two hex digests are the same, whatever the case of their letters (a pinned digest may
// be written in upper case).
bool same_digest(std::string_view a, std::string_view b);

}  // namespace wd::download
