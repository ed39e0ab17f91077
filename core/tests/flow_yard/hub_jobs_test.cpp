#include "flow_yard/hub_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/store.hpp"

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "yard-inbox-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Every regular file below `root`.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

TEST(YardInbox, JobFilesStayInsideTheInbox) {
  TempDir home;
  const fs::path inbox = home.path / "share" / "Workdeck" / "yard_inbox";
  struct Case {
    const char* watch_dir;
    const char* file_name;
    const char* expect;  // path below the inbox, or empty when refused
  };
  const Case cases[] = {
      {"~/Desktop/TAG", "report.csv", "Desktop/TAG/report.csv"},
      {"$HOME/in", "..\\..\\evil.txt", "in/evil.txt"},
      {"/etc/cron.d", "job", "etc/cron.d/job"},
      {"C:\\Users\\me\\drop", "a;touch pwned", "Users/me/drop/a;touch pwned"},
      {"", "$(id)", "$(id)"},
      {"../../.config/autostart", "x.desktop", ""},
      {"~/ok/../../..", "x", ""},
      {"~/in", "..", ""},
      {"~/in", "", ""},
  };
  for (const auto& c : cases) {
    auto r = materialize_job_file(inbox, c.watch_dir, c.file_name, "bytes");
    if (std::string(c.expect).empty()) {
      EXPECT_FALSE(r) << c.watch_dir << " " << c.file_name;
      continue;
    }
    ASSERT_TRUE(r) << c.watch_dir << ": " << r.error();
    EXPECT_EQ(fs::relative(*r, fs::canonical(inbox)), fs::path(c.expect)) << c.watch_dir;
  }
  for (const auto& f : files_below(home.path))
    EXPECT_EQ(f.string().rfind(inbox.string(), 0), 0u) << f << " was written outside the inbox";
  EXPECT_FALSE(fs::exists(home.path / "share" / ".config"));

  // A link inside the inbox that points out of it is refused.
  fs::create_directories(home.path / "outside");
  fs::create_directory_symlink(home.path / "outside", inbox / "link");
  EXPECT_FALSE(materialize_job_file(inbox, "link", "x", "bytes"));
  EXPECT_TRUE(fs::is_empty(home.path / "outside"));
}

TEST(YardInbox, ExistingFilesAreNeverOverwritten) {
  TempDir home;
  const fs::path inbox = home.path / "inbox";
  auto a = materialize_job_file(inbox, "in", "report.csv", "first");
  auto b = materialize_job_file(inbox, "in", "report.csv", "second");
  auto c = materialize_job_file(inbox, "in", "report.csv", "third");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->filename(), "report.csv");
  EXPECT_EQ(b->filename(), "report_1.csv");
  EXPECT_EQ(c->filename(), "report_2.csv");
  EXPECT_EQ(*store::read_file(*a), "first");
  EXPECT_EQ(*store::read_file(*c), "third");
}

}  // namespace
}  // namespace wd::flow_yard
