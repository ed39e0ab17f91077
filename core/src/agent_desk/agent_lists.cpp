/*
 * Orders and reshapes the agent core's small lists with free functions that keep no state between
 * calls. The sort functions reorder the caller's vector in place, and the others return a new
 * value. collect_dir_entries reads the disk and lookup_ip_rows asks the address database, while
 * the rest work on their arguments alone. Two results affect or depend on the input: servers_named
 * returns pointers into its argument, and take_rows_in_order removes the rows it returns from the
 * caller's map.
 */
#include "agent_desk/agent_lists.hpp"

#include <arpa/inet.h>

#include <system_error>

#include "agent_desk/tool_text.hpp"
#include "agent_desk/turn_text.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

void sort_checkpoint_summaries(std::vector<CheckpointSummary>& list) {
  std::stable_sort(list.begin(), list.end(), [](const CheckpointSummary& a, const CheckpointSummary& b) {
    // The id settles equal times, so checkpoints with different ids come out in one order however
    // they were read.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id > b.id;
  });
}

// The key is rebuilt for each comparison. Names that convert to the same text compare equal and
// keep their listing order.
void sort_dir_entries(std::vector<fs::directory_entry>& entries) {
  auto name = [](const fs::directory_entry& e) {
    auto u8 = e.path().filename().u8string();
    return tooltext::lossy_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const fs::directory_entry& a, const fs::directory_entry& b) { return natural_cmp(name(a), name(b)) < 0; });
}

void sort_file_entries(std::vector<CheckpointFileEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CheckpointFileEntry& a, const CheckpointFileEntry& b) { return a.rel < b.rel; });
}

void sort_search_hits(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
}

void sort_ip_rows(std::vector<std::pair<std::string, std::uint64_t>>& rows) {
  // For example (a, 3), (c, 5), (b, 3) becomes c, a, b.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

std::vector<CheckpointFileEntry> checkpoint_file_entries(const std::set<std::string>& touched,
                                                         const std::set<std::string>& created) {
  std::vector<CheckpointFileEntry> out;
  // Walks the touched set, so a path found only in `created` gives no entry.
  for (const auto& p : touched) {
    CheckpointFileEntry e;
    e.rel = p;
    e.created = created.count(p) > 0;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<fs::directory_entry> collect_dir_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // With an error code a missing or unreadable folder gives an empty list instead of an exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Each entry has its own error code: a failed status check drops that entry, while a failed
    // increment ends the walk with what was gathered so far.
    std::error_code sec;
    if (it->is_directory(sec) && !sec) out.push_back(*it);
  }
  return out;
}

std::vector<std::string> filter_known_refs(const std::vector<std::string>& names, const std::set<std::string>& known,
                                           const std::set<std::string>& own) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (known.count(n) && !own.count(n)) out.push_back(n);
  return out;
}

// The pointers are good only while `servers` lives and is not resized. Several servers can match,
// in list order.
std::vector<const McpServer*> servers_named(const std::vector<McpServer>& servers, std::string_view wanted) {
  std::vector<const McpServer*> out;
  for (const auto& s : servers)
    if (turn_lower(turn_trim(s.name)) == wanted) out.push_back(&s);
  return out;
}

std::vector<std::string> map_servers(const std::vector<McpServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.name + " (" + s.id + ")");
  return out;
}

// "a\r\n\nb\n" gives "a", "" and "b": the empty line in the middle counts, the end after the last
// LF does not. A CR at the end of a last piece without LF stays.
std::vector<std::string> split_lines_owned(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    pos = nl + 1;
  }
  return out;
}

// Works on bytes, so with an ASCII `from` it cannot hit the inside of a UTF-8 sequence.
std::string replace_byte(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

std::string collect_chars(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) out.push_back(static_cast<char>(utf8_next(text, i) & 0xFF));
  return out;
}

std::vector<IpLookupRow> lookup_ip_rows(const CityDatabase& db, const std::vector<std::string>& addresses) {
  std::vector<IpLookupRow> out;
  for (const auto& a : addresses) {
    // Sixteen bytes hold the larger IPv6 form. The parsed bytes go unused; what counts is that
    // inet_pton takes complete addresses, so "10.1" is refused.
    unsigned char buf[16];
    bool complete = inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
    if (complete)
      out.push_back(lookup_ip_location(db, a));
    else
      out.push_back(IpLookupRow{a, "无效", "", kIpRowInvalid});
  }
  return out;
}

std::vector<IpLookupRow> take_rows_in_order(const std::vector<std::string>& addresses,
                                            std::map<std::string, IpLookupRow>& rows) {
  std::vector<IpLookupRow> out;
  for (const auto& a : addresses) {
    auto it = rows.find(a);
    // A repeated address finds its row gone the second time, so the result can be shorter than
    // `addresses`. Rows that no address names stay in the map.
    if (it == rows.end()) continue;
    out.push_back(std::move(it->second));
    rows.erase(it);
  }
  return out;
}

std::vector<std::string> format_top_counts(const std::vector<std::pair<std::string, std::uint64_t>>& rows, std::size_t n) {
  std::vector<std::string> out;
  // Takes the rows as they come, so they must be sorted first for these to be the largest counts.
  // An `n` beyond the end gives all rows.
  for (std::size_t i = 0; i < rows.size() && i < n; ++i) out.push_back(rows[i].first + " " + std::to_string(rows[i].second));
  return out;
}

std::vector<EnvVar> drop_legacy_ollama_vars(const std::vector<EnvVar>& env) {
  std::vector<EnvVar> out;
  for (const auto& v : env)
    if (v.key != "OLLAMA_HOST" && v.key != "OLLAMA_MODEL") out.push_back(v);
  return out;
}

}  // namespace wd::agent_desk
