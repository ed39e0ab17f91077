#pragma once
// The agent core's list rules, each fixed once by name: how checkpoints, folder entries, manifest
// files, search hits and address counts are ordered, and how small lists are picked and reshaped.
// Every sort is stable.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/ip_lookup.hpp"
#include "agent_desk/project_context.hpp"
#include "agent_desk/records.hpp"

namespace wd::agent_desk {

// Newest first: larger created_at, then larger id (byte order).
void sort_checkpoint_summaries(std::vector<CheckpointSummary>& list);
// By file name in natural order (digit runs by value, ASCII letters without case).
void sort_dir_entries(std::vector<std::filesystem::directory_entry>& entries);
// By `rel`, byte order.
void sort_file_entries(std::vector<CheckpointFileEntry>& entries);
// Higher score first; equal scores keep index order.
void sort_search_hits(std::vector<SearchHit>& hits);
// Larger count first, then label in byte order.
void sort_ip_rows(std::vector<std::pair<std::string, std::uint64_t>>& rows);

// One entry per touched path, `created` when it is in the created set (caller sorts).
std::vector<CheckpointFileEntry> checkpoint_file_entries(const std::set<std::string>& touched,
                                                         const std::set<std::string>& created);
// The sub-folders of a folder (links followed) in listing order; unreadable entries dropped.
std::vector<std::filesystem::directory_entry> collect_dir_entries(const std::filesystem::path& folder);
// The names in `known` and not in `own`, in list order (duplicates stay).
std::vector<std::string> filter_known_refs(const std::vector<std::string>& names, const std::set<std::string>& known,
                                           const std::set<std::string>& own);
// The servers whose trimmed, lower-cased name equals `wanted` (already lower-cased by the caller).
std::vector<const McpServer*> servers_named(const std::vector<McpServer>& servers, std::string_view wanted);
// "name (id)" per server.
std::vector<std::string> map_servers(const std::vector<McpServer>& servers);
// Lines cut at LF, a CR before it removed; a last piece without LF counts when not empty.
std::vector<std::string> split_lines_owned(std::string_view text);
std::string replace_byte(std::string_view text, char from, char to);
// One byte per character: the low eight bits of its code (for pure ASCII text).
std::string collect_chars(std::string_view text);

// Status of an address that is not a complete IPv4 or IPv6 address.
inline constexpr std::uint8_t kIpRowInvalid = 1;
// The lookup's row for each complete address, (text, "无效", "", invalid) for any other text.
std::vector<IpLookupRow> lookup_ip_rows(const CityDatabase& db, const std::vector<std::string>& addresses);
// The rows in the order of the texts, each taken out of the map once.
std::vector<IpLookupRow> take_rows_in_order(const std::vector<std::string>& addresses,
                                            std::map<std::string, IpLookupRow>& rows);
// "label count" for the first n rows.
std::vector<std::string> format_top_counts(const std::vector<std::pair<std::string, std::uint64_t>>& rows, std::size_t n);
// Without the entries keyed exactly "OLLAMA_HOST" or "OLLAMA_MODEL".
std::vector<EnvVar> drop_legacy_ollama_vars(const std::vector<EnvVar>& env);

// The list without the records whose key equals `key` (the key read by `key_of`).
template <class T, class KeyOf>
std::vector<T> remove_by_key(std::vector<T> list, std::uint64_t key, KeyOf key_of) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const T& r) { return key_of(r) == key; }), list.end());
  return list;
}

}  // namespace wd::agent_desk
