#pragma once
// Copies of ApiBench items: names of duplicates, requests and folders cloned with fresh ids, name
// lists renumbered, and the small naming and text rules the panel's rows share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"

namespace wd::api_bench {

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

// The name of a duplicate of `source` in a list holding `taken`: "<trimmed> copy", else
// "<trimmed> copy N" for the first free N in 2..9999, else "<trimmed> copy <unix seconds>".
// Names are compared byte for byte.
std::string copy_name(std::string_view source, const std::vector<std::string_view>& taken);
// copy_name over the names of a list of items (KvItem, FolderItem, RequestItem ...).
template <class Item>
std::string copy_name_in(std::string_view source, const std::vector<Item>& items) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const Item& i : items) names.push_back(i.name);
  return copy_name(source, names);
}

// A new item with a fresh id and creation time, the given name, the source's value and flag.
KvItem duplicate_kv_item(const KvItem& source, std::string name);
// Every item copied with a fresh id and creation time; the selection follows its item (a stale
// one goes to the first copy, none without items).
std::pair<std::vector<KvItem>, std::optional<std::string>> renumber_kv_list(
    const std::vector<KvItem>& items, const std::optional<std::string>& selected);
// A deep copy with a fresh id, the name and a new creation time; every row gets a fresh id and
// keeps its own creation time.
RequestItem clone_request_with_new_ids(const RequestItem& source, std::string name);
// A deep copy with fresh ids throughout; the selected request and local follow their items.
FolderItem clone_folder_with_new_ids(const FolderItem& source, std::string name);

// A name no algorithm of the list has: the trimmed base when free, else "<base> copy", then
// "<base> copy N" from 2 on. Every algorithm counts, the one being copied included.
std::string unique_algorithm_name(std::string_view base, const std::vector<AlgorithmItem>& algorithms);
// A custom algorithm's clone: fresh id and time, the unique name, the rest as in the source.
AlgorithmItem clone_algorithm_with_new_id(const AlgorithmItem& source, const std::vector<AlgorithmItem>& algorithms);

// The age of `then` seen at `now`, both Unix seconds: "just now", "5m ago", "yesterday" ...
std::string format_time_ago(std::int64_t then, std::int64_t now);

// ---- names of the origin tools ----

// Trimmed and lower-cased, it contains "referer" or "referrer".
bool looks_like_referer_name(std::string_view name);
// Trimmed and lower-cased, it is "baseuri" or ends with "baseurl".
bool looks_like_base_url_name(std::string_view name);
// The proposed variable name: the trimmed text, unless it is blank or reads as the other kind.
std::string default_var_name(std::string_view text, bool referer);

// ---- rows of a pasted command ----

// A row made now: fresh "kv_" id, enabled.
KvItem kv_item_from_row(std::string_view name, std::string_view value);
// Enabled rows with a non-blank name, names trimmed, in order.
std::vector<KvItem> rows_to_kv_items(const std::vector<NameValueRow>& rows);

}  // namespace wd::api_bench
