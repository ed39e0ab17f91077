// The shared downloader against a loopback server, and the city database fetched through it.
#include "common/download.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "agent_desk/ip_lookup.hpp"
#include "office_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

namespace {

using namespace office_fixture;
using wd::testsupport::reply;

// Fills n bytes by a fixed formula, so a test can build the same content again instead of storing
// it. Byte 0 is 0, byte 1 is 131, and byte 7 is (917 + 1) & 0xFF = 150. The first two bytes are
// not the gzip magic, which is why serving this unpacked with gunzip set ends in a header error.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// One successful fetch comes first. Its digest then serves as the expected value in the failing
// cases and in the upper-case check, so the order of the three parts matters.
TEST(Download, StreamsChecksAndRenamesOnlyAFinishedFile) {
  wd::testsupport::LoopbackServer server;
  const std::string body = payload(200000);
  const std::string gz = gzip_of(body);
  server.route("/data.gz", [&](const auto&) { return reply(200, gz); });
  server.route("/plain", [&](const auto&) { return reply(200, body); });
  // Half of the compressed stream keeps a valid gzip header, so the failure comes from the missing
  // end of the data and not from the header check.
  server.route("/broken.gz", [&](const auto&) { return reply(200, gz.substr(0, gz.size() / 2)); });
  const fs::path dir = fresh_dir("download");
  put_file(dir / "target", "old");

  wd::download::Options o;
  o.target = dir / "target";
  o.url = server.url("/data.gz");
  o.gunzip = true;
  std::uint64_t seen = 0;
  // Progress counts bytes as they arrive, so with gunzip set it ends at the compressed size, while
  // the result's byte count is the unpacked size.
  o.progress = [&](std::uint64_t done, std::uint64_t) { seen = done; };
  auto ok = wd::download::fetch_to_file(o);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(file_bytes(dir / "target"), body);
  EXPECT_EQ(ok->bytes, body.size());
  EXPECT_EQ(seen, gz.size());
  EXPECT_FALSE(fs::exists(dir / "target.part"));
  // The digest covers the unpacked content, so it can be compared with that of the file on disk,
  // and with /plain, which serves the same bytes.
  EXPECT_EQ(*wd::download::sha256_file(dir / "target"), ok->sha256);

  struct Case {
    std::string path;
    bool gunzip;
    std::uint64_t max_bytes, min_bytes;
    std::optional<std::string> sha;
    std::string error;
    bool temp_left;
  };
  // A limit of 0 means no limit: the checksum row passes 200000 bytes with both at 0 and fails
  // only on the digest. The rows that fail while unpacking are the ones that leave target.part
  // behind.
  const Case cases[] = {
      {"/missing", false, 0, 0, {}, "HTTP 404 Not Found for " + server.url("/missing"), false},
      {"/plain", false, 1000, 0, {}, "download larger than 1000 bytes", false},
      {"/data.gz", true, 1000, 0, {}, "download larger than 1000 bytes", false},
      {"/plain", false, 0, 300000, {}, "downloaded file too small (200000 bytes)", false},
      {"/plain", false, 0, 0, std::string(64, '0'), "checksum mismatch: expected " + std::string(64, '0') + ", got " + ok->sha256, false},
      {"/broken.gz", true, 0, 0, {}, "decompress: unexpected end of gzip data", true},
      {"/plain", true, 0, 0, {}, "decompress: incorrect header check", true},
  };
  // The same options object is reused, so each varying field is set again in every round. The
  // leftover part file is removed first, otherwise the one from a failed unpacking would still be
  // there when the next case checks for it.
  for (const auto& c : cases) {
    put_file(dir / "target", "old");
    fs::remove(dir / "target.part");
    o.url = server.url(c.path);
    o.gunzip = c.gunzip;
    o.max_bytes = c.max_bytes;
    o.min_bytes = c.min_bytes;
    o.sha256 = c.sha;
    auto r = wd::download::fetch_to_file(o);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
    EXPECT_EQ(file_bytes(dir / "target"), "old") << c.path;  // the target is never touched
    EXPECT_EQ(fs::exists(dir / "target.part"), c.temp_left) << c.path;
  }
  // The expected digest may be written in upper case.
  std::string upper = ok->sha256;
  // Digits stay as they are; only a to f are shifted, so "3f" becomes "3F".
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
  o.url = server.url("/plain");
  o.gunzip = false;
  o.max_bytes = 0;
  o.min_bytes = 0;
  o.sha256 = upper;
  auto upper_ok = wd::download::fetch_to_file(o);
  ASSERT_TRUE(upper_ok) << upper_ok.error();
  EXPECT_EQ(upper_ok->sha256, ok->sha256);
}

// What is not a regular file where a download is checked or resumed (a FIFO, a link to
// /dev/zero) holds neither the digest nor the download: the digest refuses it, and a partial
// download of another kind is dropped and the file fetched afresh.
TEST(Download, NoFileOfAnotherKindHoldsTheDigestOrTheDownload) {
  const fs::path dir = fresh_dir("download_kinds");
  const fs::path fifo = dir / "fifo", zero = dir / "zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  // The digest runs in a child because a wrong one could block for good: opening a FIFO for
  // reading waits for a writer, and /dev/zero has no end. The parent can kill a child, but not a
  // stuck call of its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // One bit for each kind of file, so an exit code of 3 would mean both were digested.
    int code = 0;
    if (wd::download::sha256_file(fifo)) code |= 1;
    if (wd::download::sha256_file(zero)) code |= 2;
    ::_exit(code);
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, which also
  // fills in the status and reaps it.
  const bool ended =
      wd::testsupport::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the digest was held";
  // The exit code has a meaning only after a normal exit, so a child ended by a signal must stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a FIFO was digested, 2: /dev/zero was digested";

  wd::testsupport::LoopbackServer server;
  const std::string body = payload(1000);
  server.route("/plain", [&](const auto&) { return reply(200, body); });
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "fresh");
    const fs::path part = dir / "target.part";
    // mkfifo fails if the name exists, so the second round also relies on the first having left no
    // part file.
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    // Its read end held open by the test: a download writing into the FIFO would not block, and
    // the FIFO would end up in the target's place.
    const int reader = ::open(part.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    wd::download::Options o;
    o.url = server.url("/plain");
    o.target = dir / "target";
    o.resume = resume;
    auto r = wd::download::fetch_to_file(o);
    ::close(reader);
    ASSERT_TRUE(r) << r.error();
    // symlink_status looks at the entry itself, so a link to a regular file would not pass for
    // one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(o.target)));
    EXPECT_EQ(file_bytes(o.target), body);
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    fs::remove(o.target);
  }
}

TEST(Download, CancelStopsASlowTransfer) {
  wd::testsupport::LoopbackServer server;
  server.route("/slow", [](const auto&) {
    return wd::testsupport::streamed(200, {}, {{std::chrono::milliseconds(0), "abc"}, {std::chrono::seconds(5), "def"}});
  });
  const fs::path dir = fresh_dir("download_cancel");
  std::atomic<bool> cancel{false};
  wd::download::Options o;
  o.url = server.url("/slow");
  o.target = dir / "t";
  o.cancel = &cancel;
  o.progress = [&](std::uint64_t, std::uint64_t) { cancel = true; };
  const auto start = std::chrono::steady_clock::now();
  auto r = wd::download::fetch_to_file(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // The second chunk comes after 5 seconds, so ending within 3 shows that the transfer did not
  // wait for it. The first progress call sets the flag.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(dir / "t"));
  EXPECT_FALSE(fs::exists(dir / "t.part"));
}

// The per-user geoip folder follows XDG_DATA_HOME, set for this test alone.
struct DataHome {
  fs::path dir;
  std::string old;
  // Tells a variable that was unset from one set to an empty string, since both leave the saved
  // text empty.
  bool had = false;
  explicit DataHome(const std::string& name) : dir(fresh_dir(name)) {
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char* v = std::getenv("XDG_DATA_HOME")) old = v, had = true;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  // The environment belongs to the whole process, so the earlier state is put back even when a
  // failed ASSERT leaves the test early.
  ~DataHome() {
    if (had) ::setenv("XDG_DATA_HOME", old.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
};

TEST(CityDatabase, DownloadFallsBackToLastMonthAndRefusesSmallFiles) {
  DataHome home("geoip_home");
  wd::testsupport::LoopbackServer server;
  // 70000 bytes is enough to be accepted as a database; the tests below have 1000 refused as a
  // download and 60000 passed over in a folder scan.
  const std::string db = payload(70000);
  server.route("/free/dbip-city-lite-2026-12.mmdb.gz", [&](const auto&) { return reply(200, gzip_of(db)); });
  server.route("/free/dbip-city-lite-2026-10.mmdb.gz", [&](const auto&) { return reply(200, gzip_of(payload(1000))); });
  const ad::EnvMap env{{"AGENTDESK_GEOIP_BASE_URL", server.url()}};

  // January 2027: 404 for 2027-01, then December 2026.
  auto got = ad::download_city_db(env, nullptr, 2027, 1);
  ASSERT_TRUE(got) << got.error();
  // The stored name carries no month, so a later download takes the place of the earlier one.
  EXPECT_EQ(*got, home.dir / "Workdeck" / "geoip" / "dbip-city-lite.mmdb");
  EXPECT_EQ(file_bytes(*got), db);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path(), "/free/dbip-city-lite-2027-01.mmdb.gz");
  EXPECT_EQ(reqs[1].header("User-Agent"), "Workdeck-AgentDesk/1.0");
  EXPECT_TRUE(ad::is_downloaded_city_db(*got));
  EXPECT_FALSE(ad::is_city_db_stale(*got));

  // November missing, October too small: the old file stays, the error names the second try.
  auto small = ad::download_city_db(env, nullptr, 2026, 11);
  ASSERT_FALSE(small);
  EXPECT_NE(small.error().find("could not download a local city database (downloaded file too small (1000 bytes))"),
            std::string::npos)
      << small.error();
  EXPECT_EQ(file_bytes(*got), db);
  EXPECT_FALSE(fs::exists(got->parent_path() / "dbip-city-lite.mmdb.part"));
  // September and August both answer 404, and the message carries the address of the second try.
  auto none = ad::download_city_db(env, nullptr, 2026, 9);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("(HTTP 404 Not Found for " + server.url("/free/dbip-city-lite-2026-08.mmdb.gz") + ")"),
            std::string::npos)
      << none.error();
}

// Sources are added from the lowest rank to the highest: the per-user folder, then the project's
// folder, then the file named by the environment. Each find shows the new one winning over those
// before it.
TEST(CityDatabase, FindOrderAndAge) {
  DataHome home("geoip_find");
  const fs::path project = fresh_dir("geoip_project");
  const fs::path user = home.dir / "Workdeck" / "geoip";
  EXPECT_FALSE(ad::find_city_db(project, {}));
  put_file(user / "dbip-city-lite.mmdb", payload(70000));
  EXPECT_EQ(ad::find_city_db(project, {}), user / "dbip-city-lite.mmdb");
  put_file(project / ".agentdesk/geoip/a.mmdb", payload(70000));
  put_file(project / ".agentdesk/geoip/B.MMDB", payload(90000));
  put_file(project / ".agentdesk/geoip/c.mmdb.part", payload(99000));
  // The extension matches in any case, and c.mmdb.part is not taken although it is the largest.
  EXPECT_EQ(ad::find_city_db(project, {}), project / ".agentdesk/geoip/B.MMDB");
  put_file(project / "mine.bin", "x");
  // A file named outright is taken whatever its extension or size, here a single byte.
  EXPECT_EQ(ad::find_city_db(project, {{"AGENTDESK_GEOIP_MMDB", (project / "mine.bin").string()}}), project / "mine.bin");
  // A directory in the variable does not count as a file, so the search goes on to the project's
  // folder.
  EXPECT_EQ(ad::find_city_db(project, {{"AGENTDESK_GEOIP_MMDB", project.string()}}), project / ".agentdesk/geoip/B.MMDB");
  EXPECT_FALSE(ad::is_downloaded_city_db(project / ".agentdesk/geoip/B.MMDB"));

  const fs::path small = fresh_dir("geoip_small");
  put_file(small / "x.mmdb", payload(60000));
  EXPECT_FALSE(ad::scan_mmdb_dir(small));

  const fs::path f = user / "dbip-city-lite.mmdb";
  // The age comes from the modification time: 179 days is still fresh, while 180 days is stale. A
  // missing file counts as stale too.
  fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 179));
  EXPECT_FALSE(ad::is_city_db_stale(f));
  fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 180));
  EXPECT_TRUE(ad::is_city_db_stale(f));
  EXPECT_TRUE(ad::is_city_db_stale(user / "missing.mmdb"));
}

}  // namespace
