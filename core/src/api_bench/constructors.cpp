/*
 * Builds copies of list items, requests, folders and algorithms under fresh ids, and holds the
 * naming and age rules that go with them. A selection is stored as an id, so giving items new ids
 * would orphan it; the list and folder functions therefore translate the old id to the new one
 * while they copy. Duplicate names of both kinds, plain and algorithm, come from one search for
 * the first free " copy" candidate. Sources are left unchanged, and the result is a new value the
 * caller has to insert.
 */
#include "api_bench/constructors.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "lists/ids.hpp"

namespace wd::api_bench {

namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the spaces of fixed width. U+200B, the zero-width space, lies just
      // outside the range and so is not trimmed.
      return c >= 0x2000 && c <= 0x200A;
  }
}


// The first free candidate after `base`: " copy", " copy 2" ... " copy 9999", then the time.
template <class Taken>
std::string first_free_copy(const std::string& base, Taken taken) {
  // The unnumbered form counts as the first copy, so numbering starts at 2: with "A copy" and "A
  // copy 2" taken, the result is "A copy 3".
  std::string candidate = base + " copy";
  if (!taken(candidate)) return candidate;
  for (int n = 2; n <= 9999; ++n) {
    candidate = base + " copy " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
  return base + " copy " + std::to_string(unix_now_secs());
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // utf8_next moves its position argument past the scalar it reads, so a scratch position is
    // used and `begin` advances only once the scalar proves to be a space.
    std::size_t next = begin;
    if (!is_unicode_space(utf8_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  // Text made of spaces alone has already brought `begin` to the end, so this loop does not run
  // and the result is empty. Bytes of the form 10xxxxxx are continuation bytes: for a trailing
  // U+00A0, stored as C2 A0, the step back goes from A0 to C2 before decoding.
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_unicode_space(utf8_next(s, pos))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string copy_name(std::string_view source, const std::vector<std::string_view>& taken) {
  const std::string base(trim_unicode(source));
  // The set holds views into the caller's strings, which need to live only until this call
  // returns. An existing suffix is not unwrapped: a copy of "A copy" is named "A copy copy".
  std::unordered_set<std::string_view> names(taken.begin(), taken.end());
  return first_free_copy(base, [&](const std::string& c) { return names.count(c) > 0; });
}

KvItem duplicate_kv_item(const KvItem& source, std::string name) {
  // new_kv_item is given only the name and the value, so the other fields to keep are carried over
  // by hand below.
  KvItem k = new_kv_item(std::move(name), source.value);
  k.enabled = source.enabled;
  k.host = source.host;
  return k;
}

std::pair<std::vector<KvItem>, std::optional<std::string>> renumber_kv_list(
    const std::vector<KvItem>& items, const std::optional<std::string>& selected) {
  std::vector<KvItem> out;
  out.reserve(items.size());
  std::optional<std::string> new_selected;
  for (const KvItem& item : items) {
    KvItem copy = item;
    copy.id = lists::kind_id("kv");
    copy.created = unix_now_secs();
    // The comparison uses the old id, since `copy` already has its new one. If several items share
    // the selected id, the first keeps the selection.
    if (selected && item.id == *selected && !new_selected) new_selected = copy.id;
    out.push_back(std::move(copy));
  }
  if (selected && !new_selected && !out.empty()) new_selected = out.front().id;
  return {std::move(out), std::move(new_selected)};
}

RequestItem clone_request_with_new_ids(const RequestItem& source, std::string name) {
  RequestItem r = source;
  // The pointers refer to the lists of the copy `r`, so the rows of the source keep their ids. A
  // new list of rows in RequestItem would have to be added here, or its rows would share ids with
  // the source.
  for (auto* list : {&r.headers, &r.query, &r.listen, &r.encrypt, &r.form_fields})
    for (KvItem& k : *list) k.id = lists::kind_id("kv");
  for (MultipartField& f : r.multipart_fields) f.id = lists::kind_id("kv");
  r.id = lists::kind_id("req");
  r.name = std::move(name);
  r.created = unix_now_secs();
  return r;
}

FolderItem clone_folder_with_new_ids(const FolderItem& source, std::string name) {
  // Unlike a request, the folder starts empty and is filled field by field, so a field added to
  // FolderItem is not cloned until it is copied here.
  FolderItem f;
  f.requests.reserve(source.requests.size());
  std::unordered_map<std::string, std::string> new_ids;
  for (const RequestItem& r : source.requests) {
    f.requests.push_back(clone_request_with_new_ids(r, r.name));
    new_ids.emplace(r.id, f.requests.back().id);
  }
  // A selected id that matches no request falls back to the first one, and an empty folder ends up
  // with no selection. No selection in the source stays none.
  if (source.selected_request) {
    auto it = new_ids.find(*source.selected_request);
    if (it != new_ids.end()) f.selected_request = it->second;
    else if (!f.requests.empty()) f.selected_request = f.requests.front().id;
  }
  std::tie(f.locals, f.selected_local) = renumber_kv_list(source.locals, source.selected_local);
  f.id = lists::kind_id("fold");
  f.name = std::move(name);
  f.created = unix_now_secs();
  return f;
}

std::string unique_algorithm_name(std::string_view name, const std::vector<AlgorithmItem>& algorithms) {
  const std::string t(trim_unicode(name));
  if (!t.empty()) {
    const bool clash = std::any_of(algorithms.begin(), algorithms.end(), [&](const AlgorithmItem& a) {
      return ascii_iequals(trim_unicode(a.name), t);
    });
    if (!clash) return t;
  }
  // A blank name skips the test above and goes straight to the search, so its first candidate is
  // "custom copy".
  const std::string base = t.empty() ? std::string("custom") : t;
  return first_free_copy(base, [&](const std::string& c) {
    return std::any_of(algorithms.begin(), algorithms.end(), [&](const AlgorithmItem& a) { return a.name == c; });
  });
}

AlgorithmItem clone_algorithm_with_new_id(const AlgorithmItem& source, const std::vector<AlgorithmItem>& algorithms) {
  AlgorithmItem a = source;
  a.id = lists::kind_id("alg");
  a.created = unix_now_secs();
  a.name = unique_algorithm_name(source.name, algorithms);
  return a;
}

// The singular branches end where the division below them would reach 2, for example 7200 / 3600
// gives "2h ago". The 90-second branch also keeps 45 to 59 seconds from showing as "0m ago". A
// month counts as 30 days and a year as 365, so the last second before a year reads "12mo ago".
std::string format_time_ago(std::int64_t then, std::int64_t now) {
  if (then > now) return "just now";
  const std::int64_t s = now - then;
  auto n = [](std::int64_t v, const char* unit) { return std::to_string(v) + unit + " ago"; };
  if (s < 45) return "just now";
  if (s < 90) return "1m ago";
  if (s < 3600) return n(s / 60, "m");
  if (s < 7200) return "1h ago";
  if (s < 86400) return n(s / 3600, "h");
  if (s < 172800) return "yesterday";
  if (s < 604800) return n(s / 86400, "d");
  if (s < 1209600) return "1w ago";
  if (s < 2592000) return n(s / 604800, "w");
  if (s < 5184000) return "1mo ago";
  if (s < 31536000) return n(s / 2592000, "mo");
  if (s < 63072000) return "1y ago";
  return n(s / 31536000, "y");
}

bool looks_like_referer_name(std::string_view name) {
  const std::string t = ascii_lower(trim(name));
  return t.find("referer") != std::string::npos || t.find("referrer") != std::string::npos;
}

bool looks_like_base_url_name(std::string_view name) {
  const std::string t = ascii_lower(trim(name));
  // "apiBaseUrl" matches through its ending, while "baseuri" has to be the whole name.
  return t == "baseuri" || ends_with(t, "baseurl");
}

std::string default_var_name(std::string_view text, bool referer) {
  const std::string t(trim(text));
  // A name of the opposite kind is replaced, so "baseUrl" proposed for a referer becomes
  // "referer", and "siteReferer" proposed for a base URL becomes "baseUrl".
  if (referer) return (t.empty() || looks_like_base_url_name(t)) ? "referer" : t;
  return (t.empty() || looks_like_referer_name(t)) ? "baseUrl" : t;
}

KvItem kv_item_from_row(std::string_view name, std::string_view value) {
  return new_kv_item(std::string(name), std::string(value));
}

std::vector<KvItem> rows_to_kv_items(const std::vector<NameValueRow>& rows) {
  std::vector<KvItem> out;
  for (const NameValueRow& r : rows) {
    if (!r.enabled) continue;
    const std::string_view name = trim(r.name);
    if (name.empty()) continue;
    // Only the name is trimmed; white space around the value is kept.
    out.push_back(kv_item_from_row(name, r.value));
  }
  return out;
}

}  // namespace wd::api_bench
