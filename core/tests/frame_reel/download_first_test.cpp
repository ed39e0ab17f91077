// Fetching tool files from a loopback mirror: the size floor, the mirror order, progress lines,
// resuming a dropped transfer, the redirect limit, cancel, and the pinned program digests.
#include <gtest/gtest.h>

#include <cctype>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/download.hpp"
#include "frame_reel/tool_install.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::frame_reel;
using wd::testsupport::FileServe;
using wd::testsupport::LoopbackServer;
using wd::testsupport::redirect;
using wd::testsupport::reply;
using wd::testsupport::serve_file;

// Sets how the server misbehaves: whether it announces the length, after how many bytes it drops
// the connection (nullopt for not at all), and whether it answers a Range request with the rest or
// with the whole file.
FileServe serving(bool content_length, std::optional<std::uint64_t> drop_after, bool honour_range) {
  FileServe f;
  f.content_length = content_length;
  f.drop_after = drop_after;
  f.honour_range = honour_range;
  return f;
}

// The same bytes on every run, without being uniform: i / 7 shifts the pattern, so it repeats only
// after 896 bytes. A resumed transfer that joined the wrong piece at 700000, which is no multiple
// of 896, would differ from the original.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// A file that can't be opened reads as an empty string, so comparing with a non-empty body also
// proves that the file exists.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A new folder for one test, removed when the test program ends.
fs::path fresh_dir(const std::string& name) {
  // The static object's destructor runs at exit. It uses the error_code form of remove_all,
  // because an exception leaving a destructor would end the program.
  struct Made {
    std::vector<fs::path> dirs;
    ~Made() {
      std::error_code ec;
      for (const auto& d : dirs) fs::remove_all(d, ec);
    }
  };
  static Made made;
  // The process id keeps test programs running side by side apart. Ids are reused, hence the
  // removal of whatever an earlier run left under the same name.
  fs::path d = fs::temp_directory_path() / ("wd-reel-dl-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  made.dirs.push_back(d);
  return d;
}

// Compares the whole path. A mirror's path contains the complete original URL, so a request to a
// mirror is not counted for the original.
std::size_t hits(const LoopbackServer& s, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : s.requests()) n += r.path() == path;
  return n;
}

// One byte decides: 999999 is refused and 1000000 is accepted. The refusal reports the size and
// the URL, and removes the ".part" file, so the next attempt does not resume from a body that was
// complete but too short.
TEST(ToolDownload, SizeFloorIsInclusiveAndAShortBodyLeavesNothing) {
  LoopbackServer server;
  const std::string small = payload(999'999), exact = payload(1'000'000);
  server.route("/small", [&](const auto& r) { return serve_file(r, small); });
  server.route("/exact", [&](const auto& r) { return serve_file(r, exact); });
  const fs::path dir = fresh_dir("floor");
  ToolSources src;

  FetchRequest req;
  req.target = dir / "model.bin";
  req.urls = {server.url("/small")};
  auto bad = download_first(req, src);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "download too small (999999 from " + server.url("/small") + ")");
  EXPECT_FALSE(fs::exists(dir / "model.bin"));
  EXPECT_FALSE(fs::exists(dir / "model.bin.part"));

  req.urls = {server.url("/exact")};
  auto good = download_first(req, src);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, 1'000'000u);
  EXPECT_EQ(read_all(dir / "model.bin"), exact);
  EXPECT_FALSE(fs::exists(dir / "model.bin.part"));
}

TEST(ToolDownload, MirrorsAreTriedInOrderAndTheLastErrorIsReported) {
  LoopbackServer server;
  const std::string body = payload(1'200'000);
  const std::string url = server.url("/tool.tar.bz2");
  server.route("/tool.tar.bz2", [](const auto&) { return reply(404, "gone"); });
  server.route("/m1/" + url, [&](const auto& r) { return serve_file(r, body); });
  server.route("/m2/" + url, [&](const auto& r) { return serve_file(r, body); });
  server.route("/bad1/" + url, [](const auto&) { return reply(500, "no"); });
  server.route("/bad2/" + url, [](const auto&) { return reply(503, "busy"); });
  const fs::path dir = fresh_dir("mirrors");

  ToolSources src;
  src.mirror_prefixes = {server.url("/m1/"), server.url("/m2/")};
  // The original address comes first, followed by one URL per prefix in the given order. A mirror
  // URL is the prefix with the entire original URL appended.
  auto urls = mirror_candidates(url, src.mirror_prefixes);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[1], server.url("/m1/") + url);

  FetchRequest req;
  req.target = dir / "tool.tar.bz2";
  req.urls = urls;
  auto ok = download_first(req, src);
  ASSERT_TRUE(ok) << ok.error();
  // One request to the original shows that its 404 is not retried. The hits are counted before the
  // next download, which asks for the same URL again.
  EXPECT_EQ(hits(server, "/tool.tar.bz2"), 1u);
  EXPECT_EQ(hits(server, "/m1/" + url), 1u);
  EXPECT_EQ(hits(server, "/m2/" + url), 0u) << "the second mirror is not tried after a success";

  // All three fail, with 404, 500 and 503, and the error returned is that of the last one tried,
  // along with its URL.
  req.urls = {url, server.url("/bad1/") + url, server.url("/bad2/") + url};
  req.target = dir / "again.bin";
  auto all_bad = download_first(req, src);
  ASSERT_FALSE(all_bad);
  EXPECT_EQ(all_bad.error(), "HTTP 503 Service Unavailable (" + server.url("/bad2/") + url + ")");
  EXPECT_FALSE(fs::exists(dir / "again.bin.part"));

  // With nothing to try there is no server error to pass on, so the empty list has a message of
  // its own.
  req.urls = {};
  EXPECT_EQ(download_first(req, src).error(), "no download URL");
}

TEST(ToolDownload, ProgressLines) {
  // Sizes are in units of 1048576 bytes: 13107200 / 1048576 = 12.5. A total of 0 means unknown and
  // leaves out the percentage.
  EXPECT_EQ(download_progress_text("Get", 13'107'200, 0), "Get 12.5 MB");
  EXPECT_EQ(download_progress_text("Get", 524'288, 1'048'576), "Get 50% \u00b7 0.5 / 1.0 MB");
  // More bytes than announced still show their real size, 2.9, while the percentage stops at 100.
  // The next case does the same with the largest 64-bit count, where multiplying by 100 in whole
  // numbers would overflow.
  EXPECT_EQ(download_progress_text("Get", 3'000'000, 1'048'576), "Get 100% \u00b7 2.9 / 1.0 MB");
  EXPECT_EQ(download_progress_text("Get", UINT64_MAX, 1), "Get 100% \u00b7 17592186044416.0 / 0.0 MB");

  // Against the server: no Content-Length gives the plain size; a body longer than announced by a
  // broken mirror never reports more than 100%.
  LoopbackServer server;
  const std::string body = payload(1'500'000);
  server.route("/nolen", [&](const auto& r) { return serve_file(r, body, serving(false, std::nullopt, true)); });
  const fs::path dir = fresh_dir("progress");
  FetchRequest req;
  req.target = dir / "f.bin";
  req.urls = {server.url("/nolen")};
  req.progress_prefix = "Downloading";
  std::vector<std::string> lines;
  req.on_progress = [&](const std::string& l) { lines.push_back(l); };
  auto ok = download_first(req, ToolSources{});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_GE(lines.size(), 2u);
  // 1500000 / 1048576 = 1.43, so the last line reports the finished size.
  EXPECT_EQ(lines.back(), "Downloading 1.4 MB");
  for (const auto& l : lines) EXPECT_EQ(l.find('%'), std::string::npos) << l;
}

TEST(ToolDownload, ADroppedTransferResumesWithRangeAndA200StartsOver) {
  LoopbackServer server;
  const std::string body = payload(2'000'000);
  // Makes the first request drop and later ones succeed. It is atomic because the handler may run
  // on a thread of the server.
  std::atomic<int> calls{0};
  server.route("/big", [&](const auto& r) {
    if (calls++ == 0) return serve_file(r, body, serving(true, 700'000, true));
    return serve_file(r, body);
  });
  const fs::path dir = fresh_dir("resume");
  FetchRequest req;
  req.target = dir / "big.bin";
  req.urls = {server.url("/big")};

  auto first = download_first(req, ToolSources{});
  ASSERT_FALSE(first);
  ASSERT_TRUE(fs::exists(dir / "big.bin.part")) << first.error();
  // The part stays although 700000 is under the size floor: the floor judges a finished body, and
  // this one was cut short of its announced 2000000 bytes.
  EXPECT_EQ(fs::file_size(dir / "big.bin.part"), 700'000u);
  EXPECT_FALSE(fs::exists(dir / "big.bin"));

  // The same request again finds the part by the target's name and asks for what is missing.
  // Offsets count from 0, so after 700000 bytes the first one needed is number 700000.
  auto second = download_first(req, ToolSources{});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_all(dir / "big.bin"), body);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range").value_or(""), "bytes=700000-");

  // A mirror that ignores Range answers 200: the kept part is thrown away, not glued in front.
  const std::string other = payload(1'100'000);
  // If the kept 400000 bytes stayed in front, the file would be 1500000 long and begin with "x".
  // It would pass the size floor, so comparing the content is what catches it.
  server.route("/norange", [&](const auto& r) { return serve_file(r, other, serving(true, std::nullopt, false)); });
  { std::ofstream(dir / "n.bin.part", std::ios::binary) << std::string(400'000, 'x'); }
  req.target = dir / "n.bin";
  req.urls = {server.url("/norange")};
  auto restarted = download_first(req, ToolSources{});
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(read_all(dir / "n.bin"), other);

  // An HTTP error removes a kept part.
  { std::ofstream(dir / "e.bin.part", std::ios::binary) << std::string(400'000, 'x'); }
  server.route("/err", [](const auto&) { return reply(404, "x"); });
  // An error status, unlike a dropped connection, clears the kept part, and the next attempt
  // starts from nothing.
  req.target = dir / "e.bin";
  req.urls = {server.url("/err")};
  EXPECT_FALSE(download_first(req, ToolSources{}));
  EXPECT_FALSE(fs::exists(dir / "e.bin.part"));
}

TEST(ToolDownload, TwelveRedirectsAreFollowedThirteenAreNot) {
  LoopbackServer server;
  const std::string body = payload(1'000'000);
  // Handlers run after the loop has moved on, so i is captured by value; by reference they would
  // use a variable that no longer exists.
  for (int i = 0; i < 13; ++i)
    server.route("/r" + std::to_string(i), [&, i](const auto&) { return redirect(server.url("/r" + std::to_string(i + 1))); });
  server.route("/r13", [&](const auto& r) { return serve_file(r, body); });
  const fs::path dir = fresh_dir("redirects");
  FetchRequest req;
  req.target = dir / "x.bin";
  req.urls = {server.url("/r1")};  // twelve hops to /r13
  auto ok = download_first(req, ToolSources{});
  ASSERT_TRUE(ok) << ok.error();
  // One hop more than the limit. The error names the URL that was asked for, not the hop where
  // following stopped; the rest of its wording is left open.
  req.urls = {server.url("/r0")};  // thirteen
  req.target = dir / "y.bin";
  auto too_many = download_first(req, ToolSources{});
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("(" + server.url("/r0") + ")"), std::string::npos) << too_many.error();
  EXPECT_FALSE(fs::exists(dir / "y.bin"));
}

TEST(ToolDownload, CancelStopsAtOnceAndTriesNoMirror) {
  LoopbackServer server;
  std::atomic<bool> cancel{false};
  wd::testsupport::Reply slow;
  slow.status = 200;
  // Long enough for progress to be reported while the transfer is still running, which is the
  // moment the test cancels.
  slow.stream_zeros = 50'000'000;
  server.route("/slow", [&](const auto&) { return slow; });
  // This mirror would deliver a valid file above the size floor. If a cancel were treated like a
  // failed URL, the download would go on here and succeed.
  server.route("/m/" + server.url("/slow"), [](const auto&) { return reply(200, std::string(2'000'000, 'a')); });
  const fs::path dir = fresh_dir("cancel");
  FetchRequest req;
  req.target = dir / "s.bin";
  req.urls = mirror_candidates(server.url("/slow"), {server.url("/m/")});
  // The request holds a pointer, so the flag must outlive the call. The progress callback sets it,
  // so the transfer is stopped from within.
  req.cancel = &cancel;
  req.on_progress = [&](const std::string&) { cancel = true; };
  auto r = download_first(req, ToolSources{});
  ASSERT_FALSE(r);
  // The bare word, without a URL, sets a cancel apart from the errors of a server.
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(hits(server, "/m/" + server.url("/slow")), 0u);
  EXPECT_FALSE(fs::exists(dir / "s.bin"));
}

TEST(ToolDownload, ProgramsMustMatchTheirPinnedDigest) {
  LoopbackServer server;
  const std::string body = payload(1'300'000);
  server.route("/v1/prog.tar.bz2", [&](const auto& r) { return serve_file(r, body); });
  const fs::path dir = fresh_dir("pins");
  const fs::path sample = dir / "sample";
  { std::ofstream(sample, std::ios::binary) << body; }
  // Computed from a copy of the served body with the program's own hash function, so the right pin
  // is known without writing a digest into the test.
  const std::string digest = *wd::download::sha256_file(sample);

  ToolSources src;
  // With no pin there is neither a URL nor a digest to check against, so the call refuses before
  // any connection and says which setting to fill.
  auto refused = fetch_pinned_program(src, "prog.tar.bz2", dir / "tools", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "prog.tar.bz2 is not pinned for linux-x64: add its SHA-256 to the setting frame_reel.tool_pins");
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched for an unpinned asset";

  // Name, URL and digest are all right here; the platform alone rules the pin out.
  src.pins = {{"win-x64", "prog.tar.bz2", server.url("/v1/prog.tar.bz2"), digest}};
  EXPECT_FALSE(pinned_asset(src, "prog.tar.bz2")) << "a pin of another platform does not count";

  // Right platform, wrong digest: the download itself succeeds and the check afterwards has to
  // refuse it.
  src.pins.push_back({"linux-x64", "prog.tar.bz2", server.url("/v1/prog.tar.bz2"), std::string(64, '0')});
  // The program's own name never holds bytes whose digest was not checked, not even for a moment.
  bool named_unchecked = false;
  FetchRequest watched;
  // Runs during the transfer, and |= keeps a single sighting for the check at the end. Target and
  // URL are left unset, since they come from the folder, the asset name and the pin.
  watched.on_progress = [&](const std::string&) { named_unchecked |= fs::exists(dir / "tools" / "prog.tar.bz2"); };
  auto mismatch = fetch_pinned_program(src, "prog.tar.bz2", dir / "tools", watched);
  ASSERT_FALSE(mismatch);
  // Both digests shortened, so the line is read whole instead of cut in the middle of one.
  EXPECT_EQ(mismatch.error(), "prog.tar.bz2: SHA-256 mismatch (expected 000000000000\u2026, got " + digest.substr(0, 12) +
                                  "\u2026)");
  // The folder was created but must be empty again: the refused bytes are kept under neither the
  // final name nor a temporary one.
  EXPECT_TRUE(fs::is_empty(dir / "tools"));
  EXPECT_FALSE(named_unchecked);

  // A pin written in upper case is the same digest.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards the next loop: a digest of digits alone would look the same in upper case, and the
  // first pass would prove nothing.
  ASSERT_NE(upper, digest);
  // The second pass runs with the program from the first already in place, so it also covers
  // installing over an existing file.
  for (const std::string& pin : {upper, digest}) {
    src.pins.back().sha256 = pin;
    auto ok = fetch_pinned_program(src, "prog.tar.bz2", dir / "tools", {});
    ASSERT_TRUE(ok) << pin << ": " << ok.error();
    EXPECT_EQ(*ok, dir / "tools" / "prog.tar.bz2");
    EXPECT_EQ(*wd::download::sha256_file(*ok), digest);
    // Counts the folder's entries; exactly one means that no temporary file was left beside the
    // program.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tools"), fs::directory_iterator()), 1) << "nothing else left";
  }
}

}  // namespace
