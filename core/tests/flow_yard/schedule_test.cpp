/*
 * Checks cron parsing and the next fire times against croniter, the text form of local times, file
 * name filters, watch folder expansion and the polling of a folder. The croniter answers come from
 * one Python run over all expressions and start times, and are read back in the order they were
 * written. Tests that depend on the time zone hold a guard which sets TZ and puts it back. The
 * folder test is a sequence: every poll depends on what the earlier ones saw.
 */
#include "flow_yard/schedule.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;

// TZ belongs to the whole process, so it is restored on leaving the test, also after a failed
// ASSERT. The old value is copied because setenv may invalidate the pointer from getenv, and `had`
// tells an unset TZ from an empty one.
struct Utc {
  std::string old;
  bool had = false;
  Utc() {
    if (const char* tz = std::getenv("TZ")) {
      old = tz;
      had = true;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~Utc() {
    if (had) ::setenv("TZ", old.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
};

// The reference: croniter's next five fire times after each start instant, in UTC.
std::string croniter_next(const std::vector<std::string>& exprs, const std::vector<long long>& starts) {
  // Reads "expression|start" lines and prints one line of five Unix times for each. The bar can
  // split them because no expression here contains one.
  std::string script =
      "import sys, calendar\n"
      "from datetime import datetime\n"
      "from croniter import croniter\n"
      "for line in sys.stdin:\n"
      "    expr, start = line.rstrip('\\n').split('|')\n"
      "    it = croniter(expr, datetime.utcfromtimestamp(int(start)))\n"
      "    print(' '.join(str(calendar.timegm(it.get_next(datetime).timetuple())) for _ in range(5)))\n";
  fs::path dir = fs::temp_directory_path();
  // The process id keeps test programs running at the same time off each other's files.
  fs::path py = dir / ("yard_cron_ref_" + std::to_string(::getpid()) + ".py");
  fs::path input = dir / ("yard_cron_in_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(py) << script;
  {
    // The inner block closes the stream, so the whole input is on disk before Python opens it.
    std::ofstream in(input);
    for (const auto& e : exprs)
      for (long long s : starts) in << e << "|" << s << "\n";
  }
  std::string cmd = "/usr/bin/python3 " + py.string() + " < " + input.string();
  std::string out;
  // If the command cannot be started, the result stays empty and the caller fails at its first
  // getline.
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    ::pclose(f);
  }
  fs::remove(py);
  fs::remove(input);
  return out;
}

TEST(YardCron, AgreesWithCroniter) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  Utc utc;
  const std::vector<std::string> exprs = {
      "* * * * *",       "*/15 * * * *",      "5/20 * * * *",      "0 2 * * *",        "30 1 * * *",
      "0 9-17/2 * * 1-5", "15,45 8 * * MON",   "0 0 1 * 1",         "0 0 */2 * 1",      "0 0 13 * fri",
      "0 0 29 feb *",    "59 23 31 dec *",    "0 0 * * 7",         "0 0 * * 0",        "10-20/5 3 1-7 jan-mar sun",
      "0 12 L",          "0 0 1 * */2",       "7 7 7 7 *",         "0 0,12 1,15 * *",  "*/7 */5 * * Sat,sUn"};
  const std::vector<long long> starts = {1767225600 /* 2026-01-01 00:00 */, 1771243199 /* 2026-02-16 11:59:59 */,
                                         1703980740 /* 2023-12-30 23:59 */};
  // The same filtered list feeds the script and the loop below, so the answers stay in step with
  // the expressions.
  std::vector<std::string> valid;
  for (const auto& e : exprs)
    if (parse_cron(e)) valid.push_back(e);
  EXPECT_FALSE(parse_cron("0 12 L")) << "six or odd forms are refused";
  std::istringstream ref(croniter_next(valid, starts));
  std::size_t compared = 0;
  for (const auto& e : valid) {
    auto spec = parse_cron(e);
    for (long long s : starts) {
      std::string line;
      ASSERT_TRUE(std::getline(ref, line)) << "croniter gave no answer for " << e;
      std::istringstream want(line);
      // Each answer is the start for the next, so a result equal to its start would repeat for
      // ever. For "* * * * *", 1771243199 gives 1771243200, then 1771243260.
      long long t = s;
      for (int k = 0; k < 5; ++k) {
        long long expected = 0;
        want >> expected;
        auto got = cron_next_after(*spec, t);
        ASSERT_TRUE(got) << e;
        EXPECT_EQ(*got, expected) << e << " after " << t;
        t = *got;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, valid.size() * starts.size() * 5);
}

TEST(YardCron, RefusesBadExpressions) {
  // In turn: wrong field counts, values just outside each field's range, a step of zero, a range
  // running backwards, and words that are no number or name.
  for (const char* bad : {"", "* * * *", "* * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                          "* * * * 8", "*/0 * * * *", "5-1 * * * *", "a * * * *", "* * * foo *"})
    EXPECT_FALSE(parse_cron(bad)) << bad;
}

TEST(YardTime, UnixSecondsReadAsTheLocalDateAndTime) {
  Utc utc;
  EXPECT_EQ(local_time_text(1798549696), "2026-12-29 13:08:16");
  EXPECT_EQ(local_time_text(0), "1970-01-01 00:00:00");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // The same instant nine hours on: 13:08:16 in UTC is 22:08:16 in Tokyo. The guard above also
  // undoes this change of TZ.
  EXPECT_EQ(local_time_text(1798549696), "2026-12-29 22:08:16");
}

TEST(YardWatch, NamesAndFolders) {
  // The tag is trimmed and may stand anywhere in the name, the suffix must end it, and letter case
  // counts for neither. An empty tag or suffix lets any name through.
  EXPECT_TRUE(file_name_matches("/in/batch_7.READY", " BATCH ", ".ready"));
  EXPECT_FALSE(file_name_matches("/in/batch_7.ready.part", "BATCH", ".ready"));
  EXPECT_FALSE(file_name_matches("/in/other.ready", "BATCH", ".ready"));
  EXPECT_TRUE(file_name_matches("/in/anything", "", ""));

  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  ::setenv("YARD_TEST_DIR", "/srv/drop", 1);
  EXPECT_EQ(expand_watch_dir("  ~/yard/in "), fs::path(std::string(home) + "/yard/in"));
  EXPECT_EQ(expand_watch_dir("$HOME"), fs::path(home));
  EXPECT_EQ(expand_watch_dir("$YARD_TEST_DIR/a"), fs::path("/srv/drop/a"));
  EXPECT_EQ(expand_watch_dir("%YARD_TEST_DIR%/b"), fs::path("/srv/drop/b"));
  // A variable that is not set stays in the path as written; replaced by nothing, it would turn
  // this into "/c".
  EXPECT_EQ(expand_watch_dir("$NOT_SET_ANYWHERE_X/c"), fs::path("$NOT_SET_ANYWHERE_X/c"));
}

TEST(YardWatch, TakesAFileOnlyOnceItSettled) {
  std::string t = (fs::temp_directory_path() / "yard-watch-XXXXXX").string();
  fs::path dir = ::mkdtemp(t.data());
  std::ofstream(dir / "old.ready") << "there before";
  FolderWatch watch;
  watch.prime(dir);
  EXPECT_TRUE(watch.poll(dir).empty());  // files present at start are not taken

  {
    std::ofstream f(dir / "new.ready");
    f << "half";
  }
  EXPECT_TRUE(watch.poll(dir).empty());  // first sight
  {
    std::ofstream f(dir / "new.ready", std::ios::app);
    f << " and the rest";  // still being written
  }
  // The append changed the file since the last poll, so the wait for it to settle starts over.
  EXPECT_TRUE(watch.poll(dir).empty());
  auto taken = watch.poll(dir);  // unchanged over two polls
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].filename(), "new.ready");
  EXPECT_TRUE(watch.poll(dir).empty());  // once

  // A file changed later is taken again; a removed one is forgotten. Its time is moved on by hand,
  // as the clock may not have ticked since the first version.
  const auto first_written = fs::last_write_time(dir / "new.ready");
  std::ofstream(dir / "new.ready") << "second version";
  fs::last_write_time(dir / "new.ready", first_written + std::chrono::seconds(1));
  // The new version has to settle as well: this poll sees the change, the next finds it unchanged
  // and takes it.
  EXPECT_TRUE(watch.poll(dir).empty());
  EXPECT_EQ(watch.poll(dir).size(), 1u);
  fs::remove(dir / "new.ready");
  // This poll has to run while the file is gone, as it is how the watch learns of the removal. The
  // file made next has the same text and is still taken as new.
  EXPECT_TRUE(watch.poll(dir).empty());
  std::ofstream(dir / "new.ready") << "second version";
  watch.poll(dir);
  EXPECT_EQ(watch.poll(dir).size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd::flow_yard
