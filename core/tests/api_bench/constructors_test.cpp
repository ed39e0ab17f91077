/*
 * Pins down how API bench items are named, copied and renumbered, and how names and ages become
 * text, by calling plain functions and comparing what they return. The tests share no state: rows
 * come from a small helper or the item constructors, and a copy is checked against its own source.
 * Ids are generated at run time, so they are compared with one another or by prefix.
 */
#include "api_bench/constructors.hpp"

#include <gtest/gtest.h>

#include <set>

namespace wd::api_bench {
namespace {

std::vector<KvItem> named(std::initializer_list<const char*> names) {
  std::vector<KvItem> out;
  for (const char* n : names) out.push_back(new_kv_item(n, ""));
  return out;
}

// The source is trimmed, then " copy", " copy 2", " copy 3" and so on are tried until one is free.
// With "Login copy" and "Login copy 2" taken the result is "Login copy 3"; "login copy 3" does not
// block it, as case counts here. A blank source trims to nothing and gives " copy".
TEST(CopyName, FirstFreeCandidate) {
  struct Case {
    const char* source;
    std::vector<KvItem> list;
    std::string expected;
  };
  std::vector<KvItem> many = named({"A"});
  many.push_back(new_kv_item("A copy", ""));
  // Together with "A copy" this uses up the suffixes 2 to 9999, after which the numbering gives
  // way to the clock.
  for (int n = 2; n <= 9999; ++n) many.push_back(new_kv_item("A copy " + std::to_string(n), ""));
  const Case cases[] = {
      {"Login", named({"Login", "Login copy"}), "Login copy 2"},
      {"  Login \t", named({"  Login \t"}), "Login copy"},
      {"   ", named({"   "}), " copy"},
      {"Login copy", named({"Login", "Login copy"}), "Login copy copy"},
      {"Login", named({"Login", "Login copy", "Login copy 2", "login copy 3"}), "Login copy 3"},
      {"\xC2\xA0Name\xE3\x80\x80", named({}), "Name copy"},  // no-break and ideographic spaces
  };
  for (const Case& c : cases) EXPECT_EQ(copy_name_in(c.source, c.list), c.expected) << c.source;
  // Every numbered name taken: the current Unix time follows.
  const std::string last = copy_name_in("A", many);
  // Has to stop on a mismatch: "A copy " is 7 characters long, and std::stoull throws when the
  // text after it does not start with a number.
  ASSERT_EQ(last.rfind("A copy ", 0), 0u);
  EXPECT_GT(std::stoull(last.substr(7)), 1'600'000'000ull);
}

TEST(CloneFolder, FiftyRequestsGetDistinctIdsAndSelectionFollows) {
  FolderItem src = new_folder_item("Big");
  for (int i = 0; i < 50; ++i) {
    RequestItem r = new_request_item("r" + std::to_string(i));
    r.headers = {new_kv_item("h", "v")};
    r.headers[0].created = 7;
    r.query = {new_kv_item("q", "1")};
    r.multipart_fields = {new_multipart_field("m", "x")};
    src.requests.push_back(r);
  }
  // Index 37 rather than 0, because a stale selection falls back to the first request and would
  // hide a failed lookup.
  src.selected_request = src.requests[37].id;
  src.locals = named({"a", "b"});
  src.locals[1].enabled = false;
  src.selected_local = src.locals[1].id;

  FolderItem copy = clone_folder_with_new_ids(src, "Big copy");
  ASSERT_EQ(copy.requests.size(), 50u);
  // An id shared by source and copy, or by two rows, is already in this set when inserted again,
  // so the insert reports false.
  std::set<std::string> ids{src.id, copy.id};
  for (std::size_t i = 0; i < 50; ++i) {
    const RequestItem& a = src.requests[i];
    const RequestItem& b = copy.requests[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.url, a.url);
    EXPECT_EQ(b.headers[0].created, 7u);  // rows keep their own time
    for (const auto& id : {a.id, b.id, a.headers[0].id, b.headers[0].id, a.query[0].id, b.query[0].id,
                           a.multipart_fields[0].id, b.multipart_fields[0].id})
      EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
  }
  EXPECT_EQ(copy.selected_request, copy.requests[37].id);
  EXPECT_EQ(copy.name, "Big copy");
  ASSERT_EQ(copy.locals.size(), 2u);
  EXPECT_NE(copy.locals[1].id, src.locals[1].id);
  EXPECT_FALSE(copy.locals[1].enabled);
  EXPECT_EQ(copy.selected_local, copy.locals[1].id);
  EXPECT_EQ(copy.id.rfind("fold_", 0), 0u);
  EXPECT_EQ(copy.id.find_first_not_of("0123456789", 5), std::string::npos);
}

// An id that matches no request selects the first copy, an empty list leaves nothing selected, and
// a source without a selection stays without one even when it has requests.
TEST(CloneFolder, StaleOrMissingSelection) {
  FolderItem src = new_folder_item("F");
  src.requests = {new_request_item("a"), new_request_item("b")};
  src.selected_request = "req_gone";
  FolderItem c = clone_folder_with_new_ids(src, "x");
  EXPECT_EQ(c.selected_request, c.requests[0].id);
  src.requests.clear();
  EXPECT_FALSE(clone_folder_with_new_ids(src, "x").selected_request);
  src.selected_request.reset();
  src.requests = {new_request_item("a")};
  EXPECT_FALSE(clone_folder_with_new_ids(src, "x").selected_request);
}

// The selection is translated by position: the old id of row 2 becomes the new id of row 2. An
// unknown id selects the first row, or nothing when there are no rows.
TEST(RenumberKvList, SelectionRules) {
  const auto items = named({"a", "b", "c"});
  auto [same, none] = renumber_kv_list(items, std::nullopt);
  EXPECT_FALSE(none);
  ASSERT_EQ(same.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(same[i].name, items[i].name);
    EXPECT_NE(same[i].id, items[i].id);
  }
  auto [found, sel] = renumber_kv_list(items, items[2].id);
  EXPECT_EQ(sel, found[2].id);
  auto [stale, first] = renumber_kv_list(items, std::string("kv_0"));
  EXPECT_EQ(first, stale[0].id);
  EXPECT_FALSE(renumber_kv_list({}, std::string("kv_0")).second);
}

TEST(UniqueAlgorithmName, CloneNeverRepeatsAName) {
  std::vector<AlgorithmItem> algs;
  ensure_builtin_algorithms(algs);
  algs.push_back(new_custom_algorithm("Signer", "/bin/sign"));
  EXPECT_EQ(unique_algorithm_name("Signer", algs), "Signer copy");
  EXPECT_EQ(unique_algorithm_name(" signer ", algs), "signer copy");  // clash ignores ASCII case
  EXPECT_EQ(unique_algorithm_name("  Fresh ", algs), "Fresh");
  EXPECT_EQ(unique_algorithm_name("", algs), "custom copy");
  EXPECT_EQ(unique_algorithm_name("AES-GCM", algs), "AES-GCM copy");
  AlgorithmItem c = clone_algorithm_with_new_id(algs.back(), algs);
  EXPECT_EQ(c.name, "Signer copy");
  EXPECT_NE(c.id, algs.back().id);
  EXPECT_EQ(c.program_path, "/bin/sign");
  algs.push_back(c);
  // Index 3 is "Signer" only while ensure_builtin_algorithms puts exactly three entries before it;
  // another built-in would shift it.
  EXPECT_EQ(clone_algorithm_with_new_id(algs[3], algs).name, "Signer copy 2");
}

// Ages round down, with a month of 30 days and a year of 365: 31535999 s is 12.2 months and reads
// "12mo ago", one second more reads "1y ago". Minutes start early, at 45 s.
TEST(FormatTimeAgo, Boundaries) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "just now"},        {44, "just now"},        {45, "1m ago"},         {90, "1m ago"},
      {119, "1m ago"},        {120, "2m ago"},         {3599, "59m ago"},      {3600, "1h ago"},
      {7199, "1h ago"},       {7200, "2h ago"},        {86399, "23h ago"},     {86400, "yesterday"},
      {172799, "yesterday"},  {172800, "2d ago"},      {604800, "1w ago"},     {1209599, "1w ago"},
      {1209600, "2w ago"},    {2592000, "1mo ago"},    {5184000, "2mo ago"},   {31535999, "12mo ago"},
      {31536000, "1y ago"},   {63072000, "2y ago"},
  };
  const std::int64_t now = 1'800'000'000;
  for (auto [s, text] : cases) EXPECT_EQ(format_time_ago(now - s, now), text) << s;
  EXPECT_EQ(format_time_ago(now + 60, now), "just now");
}

TEST(OriginNames, RefererAndBaseUrlRules) {
  for (const char* yes : {" Referrer ", "PAGE_REFERER", "myReferer"}) EXPECT_TRUE(looks_like_referer_name(yes)) << yes;
  EXPECT_FALSE(looks_like_referer_name("ref"));
  for (const char* yes : {"baseUrl", "apiBaseURL", "BaseUri"}) EXPECT_TRUE(looks_like_base_url_name(yes)) << yes;
  for (const char* no : {"baseUrl2", "apiBaseUri"}) EXPECT_FALSE(looks_like_base_url_name(no)) << no;
  EXPECT_EQ(default_var_name("  ", false), "baseUrl");
  EXPECT_EQ(default_var_name("", true), "referer");
  // A name that fits the other kind is replaced by the default, while "apiHost" fits neither and
  // is only trimmed.
  EXPECT_EQ(default_var_name("referer", false), "baseUrl");
  EXPECT_EQ(default_var_name("baseUrl", true), "referer");
  EXPECT_EQ(default_var_name(" apiHost ", true), "apiHost");
  EXPECT_EQ(default_var_name(" apiHost ", false), "apiHost");
}

// Names are trimmed but values keep their blanks, and an empty value is no reason to drop a row.
TEST(RowsToKvItems, DropsDisabledAndBlankNames) {
  const std::vector<NameValueRow> rows = {
      {" Accept ", " text/html", true}, {"  ", "x", true}, {"X-Off", "1", false}, {"X-On", "", true}};
  const auto items = rows_to_kv_items(rows);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Accept");
  EXPECT_EQ(items[0].value, " text/html");
  EXPECT_EQ(items[1].name, "X-On");
  EXPECT_TRUE(items[1].enabled);
  EXPECT_NE(items[0].id, items[1].id);
  EXPECT_EQ(items[0].id.rfind("kv_", 0), 0u);
}

}  // namespace
}  // namespace wd::api_bench
