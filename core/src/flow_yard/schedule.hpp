#pragma once
// Trigger schedules: five-field cron expressions evaluated in local time, and watch folders
// polled for files that have settled.
#include <bitset>
#include <cstdint>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::flow_yard {

// minute hour day-of-month month day-of-week, with lists, ranges, steps and month and day names;
// 0 and 7 both mean Sunday. When both day fields are restricted, either one matching is enough.
struct CronSpec {
  std::bitset<60> minute;
  std::bitset<24> hour;
  std::bitset<32> day_of_month;  // 1..31
  std::bitset<13> month;         // 1..12
  std::bitset<7> day_of_week;    // 0 Sunday .. 6
  bool dom_restricted = false;
  bool dow_restricted = false;
};

Result<CronSpec> parse_cron(std::string_view text);
// Whether the broken-down local time falls in the schedule (its seconds are ignored).
bool cron_matches(const CronSpec& spec, const std::tm& local);
// The first whole minute strictly after `after` (Unix seconds) that matches, in local time;
// none within about five years.
std::optional<std::int64_t> cron_next_after(const CronSpec& spec, std::int64_t after);

// A Unix time as the local date and time ("2026-12-29 14:08:16").
std::string local_time_text(std::int64_t unix_secs);

// A file name taken by a file-drop trigger: ends with the suffix and contains the name tag
// (both trimmed, ASCII letter case ignored; blank matches any name).
bool file_name_matches(const std::filesystem::path& file, std::string_view name_tag, std::string_view suffix);

// A watch folder as the user typed it: trimmed, %VAR% and $VAR replaced from the environment,
// a leading ~ (or the whole text $HOME) replaced by the home folder.
std::filesystem::path expand_watch_dir(std::string_view text);

// One watch folder's poller: a file is handed over once its size and modification time stayed
// the same over two polls, so a file still being copied is never taken half-written.
class FolderWatch {
 public:
  struct Seen {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    bool operator==(const Seen&) const = default;
  };
  using Listing = std::map<std::string, Seen>;
  // The regular files of a folder with their size and time (a read of the disk: a job's work).
  static Listing scan(const std::filesystem::path& folder);
  // Records the files present now as already handled (nothing is reported for them).
  void prime(const std::filesystem::path& folder) { prime(scan(folder)); }
  void prime(Listing now);
  // One poll: the files that settled since the last poll and were not handled yet in their
  // present state. Handled files that no longer exist are forgotten.
  std::vector<std::filesystem::path> poll(const std::filesystem::path& folder) { return poll(scan(folder)); }
  std::vector<std::filesystem::path> poll(Listing now);
  bool primed() const { return primed_; }
  // Whether a file seen by the last poll has not settled and been handled yet. Kept by the poll,
  // so another thread may ask while a job polls.
  bool settling() const { return settling_.load(std::memory_order_acquire); }

 private:
  bool compute_settling() const;
  std::atomic<bool> settling_{false};
  std::map<std::string, Seen> last_;
  std::map<std::string, Seen> handled_;
  bool primed_ = false;
};

}  // namespace wd::flow_yard
