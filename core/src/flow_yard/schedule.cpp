#include "flow_yard/schedule.hpp"

#include <fmt/format.h>
#include <time.h>

#include <cstdlib>

#include "common/text.hpp"

namespace wd::flow_yard {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    auto next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

struct FieldRule {
  const char* what;
  int lo, hi;
  const char* const* names;  // names[i] stands for lo + i (none: numbers only)
  int name_count;
  int name_base;
};

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

Result<int> value_of(std::string_view token, const FieldRule& rule) {
  if (token.empty()) return fail(fmt::format("empty value in the {} field", rule.what));
  if (rule.names) {
    std::string l = lower(token);
    for (int i = 0; i < rule.name_count; ++i)
      if (l == rule.names[i]) return rule.name_base + i;
  }
  int v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return fail(fmt::format("bad value \"{}\" in the {} field", token, rule.what));
    v = v * 10 + (c - '0');
    if (v > 1000) break;
  }
  if (v < rule.lo || v > rule.hi)
    return fail(fmt::format("{} is out of range {}-{} in the {} field", token, rule.lo, rule.hi, rule.what));
  return v;
}

// Sets the bits of one field; `restricted` tells whether the field is anything but "*".
Status parse_field(std::string_view text, const FieldRule& rule, std::vector<bool>& bits, bool& restricted) {
  restricted = text != "*";
  for (auto part : split(text, ',')) {
    std::string_view range = part;
    int step = 1;
    auto slash = part.find('/');
    if (slash != std::string_view::npos) {
      range = part.substr(0, slash);
      std::string_view st = part.substr(slash + 1);
      if (st.empty()) return fail(fmt::format("missing step in the {} field", rule.what));
      step = 0;
      for (char c : st) {
        if (c < '0' || c > '9') return fail(fmt::format("bad step \"{}\" in the {} field", st, rule.what));
        step = step * 10 + (c - '0');
        if (step > 1000) break;
      }
      if (step <= 0 || step > rule.hi - rule.lo + 1 + 1)
        return fail(fmt::format("bad step \"{}\" in the {} field", st, rule.what));
    }
    int a = rule.lo, b = rule.hi;
    if (range == "*") {
      // the whole range
    } else {
      auto dash = range.find('-');
      if (dash != std::string_view::npos) {
        auto lo = value_of(range.substr(0, dash), rule);
        if (!lo) return fail(lo.error());
        auto hi = value_of(range.substr(dash + 1), rule);
        if (!hi) return fail(hi.error());
        a = *lo;
        b = *hi;
        if (b < a) return fail(fmt::format("range {} runs backwards in the {} field", range, rule.what));
      } else {
        auto v = value_of(range, rule);
        if (!v) return fail(v.error());
        a = *v;
        b = slash != std::string_view::npos ? rule.hi : *v;  // "a/n": from a to the end
      }
    }
    for (int v = a; v <= b; v += step) bits[static_cast<std::size_t>(v)] = true;
  }
  return {};
}

template <std::size_t N>
void copy_bits(const std::vector<bool>& from, std::bitset<N>& to) {
  for (std::size_t i = 0; i < N && i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

Result<CronSpec> parse_cron(std::string_view text) {
  std::vector<std::string_view> fields;
  std::string_view t = trim(text);
  std::size_t pos = 0;
  while (pos < t.size()) {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
    if (pos >= t.size()) break;
    std::size_t end = pos;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t') ++end;
    fields.push_back(t.substr(pos, end - pos));
    pos = end;
  }
  if (fields.size() != 5) return fail(fmt::format("a cron expression has 5 fields, found {}", fields.size()));
  static const FieldRule rules[5] = {{"minute", 0, 59, nullptr, 0, 0},
                                     {"hour", 0, 23, nullptr, 0, 0},
                                     {"day-of-month", 1, 31, nullptr, 0, 0},
                                     {"month", 1, 12, kMonths, 12, 1},
                                     {"day-of-week", 0, 7, kDays, 7, 0}};
  CronSpec spec;
  bool restricted[5] = {};
  std::vector<bool> bits[5];
  for (int i = 0; i < 5; ++i) {
    bits[i].assign(static_cast<std::size_t>(rules[i].hi + 1), false);
    auto st = parse_field(fields[static_cast<std::size_t>(i)], rules[i], bits[i], restricted[i]);
    if (!st) return fail(st.error());
  }
  copy_bits(bits[0], spec.minute);
  copy_bits(bits[1], spec.hour);
  copy_bits(bits[2], spec.day_of_month);
  copy_bits(bits[3], spec.month);
  if (bits[4][7]) bits[4][0] = true;  // 7 is Sunday too
  copy_bits(bits[4], spec.day_of_week);
  // A day field counts as restricted unless it is exactly "*" ("*/2" restricts).
  spec.dom_restricted = restricted[2];
  spec.dow_restricted = restricted[4];
  return spec;
}

bool cron_matches(const CronSpec& spec, const std::tm& tm) {
  if (!spec.minute[static_cast<std::size_t>(tm.tm_min)] || !spec.hour[static_cast<std::size_t>(tm.tm_hour)] ||
      !spec.month[static_cast<std::size_t>(tm.tm_mon + 1)])
    return false;
  const bool dom = spec.day_of_month[static_cast<std::size_t>(tm.tm_mday)];
  const bool dow = spec.day_of_week[static_cast<std::size_t>(tm.tm_wday)];
  if (spec.dom_restricted && spec.dow_restricted) return dom || dow;
  return dom && dow;
}

std::optional<std::int64_t> cron_next_after(const CronSpec& spec, std::int64_t after) {
  std::int64_t t = (after / 60 + 1) * 60;
  for (std::int64_t i = 0; i < 5LL * 366 * 24 * 60; ++i, t += 60) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    if (!spec.month[static_cast<std::size_t>(tm.tm_mon + 1)]) {
      // Jump to the first minute of the next day while the month does not match.
      t += static_cast<std::int64_t>((23 - tm.tm_hour) * 3600 + (59 - tm.tm_min) * 60);
      continue;
    }
    if (cron_matches(spec, tm)) return t;
  }
  return std::nullopt;
}

bool file_name_matches(const fs::path& file, std::string_view name_tag, std::string_view suffix) {
  const std::string name = lower(file.filename().string());
  const std::string tag = lower(trim(name_tag));
  const std::string suf = lower(trim(suffix));
  if (!suf.empty() && (name.size() < suf.size() || name.compare(name.size() - suf.size(), suf.size(), suf) != 0))
    return false;
  return tag.empty() || name.find(tag) != std::string::npos;
}

fs::path expand_watch_dir(std::string_view text) {
  std::string t(trim(text));
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  if (t == "$HOME") return home;
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '%') {
      auto end = t.find('%', i + 1);
      if (end != std::string::npos && end > i + 1) {
        std::string name = t.substr(i + 1, end - i - 1);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          i = end + 1;
          continue;
        }
      }
    } else if (c == '$') {
      std::size_t j = i + 1;
      bool braced = j < t.size() && t[j] == '{';
      if (braced) ++j;
      std::size_t start = j;
      while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) ++j;
      if (j > start && (!braced || (j < t.size() && t[j] == '}'))) {
        std::string name = t.substr(start, j - start);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          i = braced ? j + 1 : j;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  if (!out.empty() && out[0] == '~' && (out.size() == 1 || out[1] == '/')) out = home + out.substr(1);
  return fs::path(out);
}

FolderWatch::Listing FolderWatch::scan(const fs::path& folder) {
  std::map<std::string, Seen> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    Seen s;
    s.size = it->file_size(fec);
    if (fec) continue;
    auto mt = it->last_write_time(fec);
    if (fec) continue;
    s.mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(mt.time_since_epoch()).count();
    found.emplace(it->path().string(), s);
  }
  return found;
}

void FolderWatch::prime(Listing now) {
  handled_ = std::move(now);
  last_ = handled_;
  primed_ = true;
  settling_.store(false, std::memory_order_release);
}

std::vector<fs::path> FolderWatch::poll(Listing now) {
  std::vector<fs::path> settled;
  for (const auto& [path, seen] : now) {
    auto prev = last_.find(path);
    if (prev == last_.end() || !(prev->second == seen)) continue;  // new or still changing
    auto done = handled_.find(path);
    if (done != handled_.end() && done->second == seen) continue;
    handled_[path] = seen;
    settled.emplace_back(path);
  }
  for (auto it = handled_.begin(); it != handled_.end();)
    it = now.count(it->first) ? std::next(it) : handled_.erase(it);
  last_ = std::move(now);
  settling_.store(compute_settling(), std::memory_order_release);
  return settled;
}

bool FolderWatch::compute_settling() const {
  for (const auto& [path, seen] : last_) {
    auto done = handled_.find(path);
    if (done == handled_.end() || !(done->second == seen)) return true;
  }
  return false;
}

std::string local_time_text(std::int64_t unix_secs) {
  const std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::to_string(unix_secs);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace wd::flow_yard
