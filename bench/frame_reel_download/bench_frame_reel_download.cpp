// Downloads 1 GB from a loopback mirror the way a tool install does (download_first with its
// progress lines and .part file, then the SHA-256 of the result) and compares the time with
// `curl -o` followed by `sha256sum` on the same server in the same run. Prints both times, the
// ratio and the peak resident memory of this process.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/download.hpp"
#include "frame_reel/tool_install.hpp"
#include "support/loopback_server.hpp"

namespace fs = std::filesystem;

int main() {
  constexpr std::uint64_t kBytes = 1ULL << 30;
  wd::testsupport::LoopbackServer server;
  wd::testsupport::Reply big;
  big.stream_zeros = kBytes;
  server.route("/model.bin", [&](const auto&) { return big; });
  const fs::path dir = fs::temp_directory_path() / ("wd-bench-dl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  using Clock = std::chrono::steady_clock;

  auto t0 = Clock::now();
  wd::frame_reel::FetchRequest req;
  req.urls = {server.url("/model.bin")};
  req.target = dir / "ours.bin";
  req.progress_prefix = "Downloading";
  std::size_t lines = 0;
  req.on_progress = [&](const std::string&) { ++lines; };
  auto got = wd::frame_reel::download_first(req, wd::frame_reel::ToolSources{});
  if (!got) {
    std::fprintf(stderr, "download failed: %s\n", got.error().c_str());
    return 1;
  }
  auto digest = wd::download::sha256_file(req.target);
  double ours = std::chrono::duration<double>(Clock::now() - t0).count();

  const std::string cmd = "curl -s -o '" + (dir / "curl.bin").string() + "' '" + server.url("/model.bin") +
                          "' && sha256sum '" + (dir / "curl.bin").string() + "' > /dev/null";
  auto t1 = Clock::now();
  int rc = std::system(cmd.c_str());
  double theirs = std::chrono::duration<double>(Clock::now() - t1).count();
  if (rc != 0) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ours (download_first + SHA-256): %.2f s, %zu progress lines, digest %s\n", ours, lines,
              digest ? digest->c_str() : "?");
  std::printf("curl -o + sha256sum:             %.2f s\n", theirs);
  std::printf("ratio: %.2f x (limit 1.2)\npeak memory: %.1f MB (limit 32)\n", ours / theirs,
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  fs::remove_all(dir);
  return ours / theirs <= 1.2 && ru.ru_maxrss < 32 * 1024 ? 0 : 2;
}
