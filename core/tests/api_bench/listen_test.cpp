// Listen rules: lenient body reading, the path language, value extraction with its fallback
// search, and the writing of variables.
#include <gtest/gtest.h>

#include "api_bench/listen.hpp"
#include "common/json.hpp"

namespace wd::api_bench {
namespace {

// Each row pairs a path text with the segments it must parse into, and nullopt marks a text that
// is refused. A bracketed number becomes an index while a dotted one stays a text key, so
// "data[0]" and "items.0" give different segment kinds. Blanks around a key are trimmed, quotes
// let a key hold "]", and a key may follow a bracket without a dot.
TEST(JsonPath, Grammar) {
  using S = JsonPathSegment;
  struct Case {
    const char* text;
    std::optional<JsonPath> want;
  };
  const Case cases[] = {
      {"data.token", JsonPath{S{"data"}, S{"token"}}},
      {"data[0].id", JsonPath{S{"data"}, S{std::size_t{0}}, S{"id"}}},
      {"items.0", JsonPath{S{"items"}, S{"0"}}},
      {"headers[\"content-type\"]", JsonPath{S{"headers"}, S{"content-type"}}},
      {"headers['content-type']", JsonPath{S{"headers"}, S{"content-type"}}},
      {"a['x]y']", JsonPath{S{"a"}, S{"x]y"}}},
      {"  a . b ", JsonPath{S{"a"}, S{"b"}}},
      {"数据.名前", JsonPath{S{"数据"}, S{"名前"}}},
      {"a*", std::nullopt},
      {"f(x)", std::nullopt},
      {"a[", std::nullopt},
      {"a[1", std::nullopt},
      {"a['x'", std::nullopt},
      {"a['x']b", JsonPath{S{"a"}, S{"x"}, S{"b"}}},
      {"a[x]", std::nullopt},
      {"a[99999999999999999999999]", std::nullopt},
      {" . ", std::nullopt},
  };
  // The path is streamed into the message because all rows share this one line, so a failure would
  // otherwise not tell which text broke.
  for (const auto& c : cases) EXPECT_EQ(parse_json_path(c.text), c.want) << c.text;
}

TEST(JsonLenient, ReadsWrappedAndDoubleEncodedBodies) {
  struct Case {
    std::string body;
    std::optional<std::string> compact;
  };
  // Leading byte order marks and blanks are skipped, even two marks in a row, and text before the
  // first brace is dropped if the remainder parses. A JSON string that itself holds an object is
  // decoded once more, while "plain" holds no document and stays a string.
  const Case cases[] = {
      {"\xEF\xBB\xBF {\"a\":1}", R"({"a":1})"},
      {" \xEF\xBB\xBF\xEF\xBB\xBF [1] ", "[1]"},
      {"callback = {\"a\":1}", R"({"a":1})"},
      {"cb({\"a\":1})", std::nullopt},  // the text from the brace ends with ")"
      {R"("{\"a\":{\"b\":2}}")", R"({"a":{"b":2}})"},
      {R"("plain")", R"("plain")"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {std::string(600, '[') + std::string(600, ']'), std::nullopt},  // nested beyond any real body
  };
  for (const auto& c : cases) {
    auto v = parse_json_lenient(c.body);
    // This has to be an assertion that stops the test: once both sides agree on having a value,
    // the check on v below also guards the dereference of c.compact.
    ASSERT_EQ(v.has_value(), c.compact.has_value()) << c.body.substr(0, 40);
    if (v) {
      EXPECT_EQ(json::to_compact(*v), *c.compact);
    }
  }
}

TEST(JsonExtract, PathsFallbackAndValueTexts) {
  const std::string obj = R"({"data":{"token":"tk1","n":0,"f":false,"x":null,"e":"","r":1.50,"d":2.0,
      "list":[1,{"a":"b"}]},"other":{"deep":{"name":"found"}}})";
  const std::string arr = R"([{"id":7},{"id":8}])";
  struct Case {
    // The rows point at the two bodies above instead of copying them, so those strings must
    // outlive the table.
    const std::string* body;
    const char* path;
    std::optional<std::string> want;
  };
  // Null and the empty string count as no match, but 0 and false are real values. "1.id" shows the
  // fallback: "1" is a text key that an array does not have, so "id" is searched for and the first
  // one, 7, is found, whereas "[1].id" walks by index to 8. A path that does not parse, such as
  // "data*", gets no fallback, and an empty path yields the whole body.
  const Case cases[] = {
      {&obj, "data.token", "tk1"},
      {&obj, "$.data.token", "tk1"},
      {&obj, "$data.token", "tk1"},
      {&obj, ".data.token", "tk1"},
      {&obj, "data.n", "0"},
      {&obj, "data.f", "false"},
      {&obj, "data.x", std::nullopt},
      {&obj, "data.e", std::nullopt},
      {&obj, "data.r", "1.50"},  // numbers as the body wrote them
      {&obj, "data.d", "2.0"},
      {&obj, "data.list", R"([1,{"a":"b"}])"},
      {&obj, "data.user.name", "found"},  // walk fails: the last key is searched everywhere
      {&obj, "data.list[5]", R"([1,{"a":"b"}])"},  // trailing indexes are passed over
      {&obj, "data*", std::nullopt},
      {&arr, "[1].id", "8"},
      {&arr, "1.id", "7"},
      {&arr, "", R"([{"id":7},{"id":8}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_value(*c.body, c.path), c.want) << c.path;
}

// A value other than a string is copied as the body wrote it: large and exponent numbers are not
// rewritten, and neither are the numbers inside an object or array.
TEST(JsonExtract, NumbersAreCopiedAsReceived) {
  // The leading mark and blank shift the document inside the body, so text copied from a wrong
  // offset would show. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a value passed
  // through one would come back changed.
  const std::string body = "\xEF\xBB\xBF {\"id\": 12345678901234567890123, \"e\": 1e2, \"z\": -0, \"m\": 1E-7,"
                           " \"big\": 9007199254740993, \"o\": {\"p\": 1.0e+3, \"q\": [2.50, 1e300]},"
                           " \"id\": 77777777777777777777777, \"s\": \"1e2\"}";
  struct Case {
    const char* path;
    std::string want;
  };
  const Case cases[] = {
      {"id", "77777777777777777777777"},  // the last of two equal keys, as the document keeps it
      {"e", "1e2"},
      {"z", "-0"},
      {"m", "1E-7"},
      {"big", "9007199254740993"},
      {"o.p", "1.0e+3"},
      {"o.q", "[2.50, 1e300]"},
      {"o", "{\"p\": 1.0e+3, \"q\": [2.50, 1e300]}"},
      {"x.q[1]", "[2.50, 1e300]"},  // the walk fails: the last key is searched everywhere
      {"s", "1e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_value(body, c.path), c.want) << c.path;
  // A body that is a JSON string holding the document: the document's own form.
  EXPECT_EQ(extract_json_value(R"("{\"a\":{\"b\":2}}")", "a"), R"({"b":2})");
}

// The ids are fixed so that tests can name them in calls. The store starts with no variables, so
// whatever a test finds there was written by the rules. The folder is added before the project is
// pushed because push_back copies the project.
ProjectsStore store_with_folder() {
  ProjectsStore s;
  ProjectItem p;
  p.id = "p1";
  FolderItem f;
  f.id = "f1";
  p.folders.push_back(f);
  s.items.push_back(p);
  return s;
}

// A number past the range of a double leaves the rest of the body readable, and is itself given
// as the body wrote it.
TEST(JsonExtract, ANumberPastTheRangeOfADoubleBlindsNoOtherPath) {
  // The string "s" contains number-like text and escaped quotes: it must come back unescaped and
  // otherwise untouched, not be taken for an oversized number.
  const std::string body = R"({"huge": 1e400, "neg": -2E+999, "tiny": 1e-400, "s": "1e400 \"quoted\"",)"
                           R"( "data": {"token": "abc", "n": [1, 1e400]}})";
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"data.token", "abc"}, {"token", "abc"},       {"huge", "1e400"},  {"neg", "-2E+999"},
      {"tiny", "1e-400"},    {"data.n", "[1, 1e400]"}, {"s", "1e400 \"quoted\""}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_value(body, c.path), c.want) << c.path;
  // The same body then goes through the rules, to show that "huge" does not stop a variable from
  // being set either.
  ProjectsStore store = store_with_folder();
  const auto outcome = apply_listen_rules(store, "p1", "f1", ListenTarget::Globals, {{"token", "data.token"}}, body);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"token"}) << outcome.message.value_or("");
  // Stops here if nothing was written, since indexing an empty vector on the next line would be
  // undefined.
  ASSERT_FALSE(store.items[0].globals.empty());
  EXPECT_EQ(store.items[0].globals[0].value, "abc");
}

TEST(ListenRules, GlobalTokenIsSetAndSelected) {
  auto store = store_with_folder();
  auto out = apply_listen_rules(store, "p1", "f1", ListenTarget::Globals, {{"token", "data.token"}},
                                R"({"data":{"token":"abc"}})");
  EXPECT_EQ(out.applied, std::vector<std::string>{"token"});
  EXPECT_FALSE(out.message);
  EXPECT_TRUE(out.changed);
  // A reference into the store, so the edits below reach the store and the later checks see what
  // the second call left there.
  auto& g = store.items[0].globals;
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].value, "abc");
  EXPECT_EQ(store.items[0].selected_global, g[0].id);

  // An existing, disabled variable (name stored with blanks) is updated in place and enabled.
  g[0].name = " token ";
  g[0].enabled = false;
  auto again = apply_listen_rules(store, "p1", "f1", ListenTarget::Globals, {{"token", "data.token"}},
                                  R"({"data":{"token":"xyz"}})");
  // Still one entry: " token " was matched by its trimmed name, otherwise a second variable would
  // have been appended.
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].value, "xyz");
  EXPECT_TRUE(g[0].enabled);
  EXPECT_EQ(again.applied.size(), 1u);
}

// Each row that expects an early refusal breaks a single condition, so the order in which the
// conditions are tested is not pinned here. The "no match" text lists paths, not variable names,
// and appears when no rule matched; one match, as with "w" next to the missing "zz", is enough for
// no message.
TEST(ListenRules, MessagesAndPartialSuccess) {
  const std::vector<std::pair<std::string, std::string>> one{{"v", "a"}};
  struct Case {
    const char* project;
    const char* folder;
    ListenTarget target;
    // Each pair is the variable name followed by the path that supplies its value.
    std::vector<std::pair<std::string, std::string>> rules;
    const char* body;
    std::optional<std::string> message;
    std::vector<std::string> applied;
  };
  const Case cases[] = {
      {"p1", "f1", ListenTarget::Locals, {}, "{}", std::nullopt, {}},
      {"", "f1", ListenTarget::Locals, one, R"({"a":1})", "Listen: no project selected", {}},
      {"p1", "f1", ListenTarget::Locals, one, "<html>", "Listen: response body is not JSON", {}},
      {"p9", "f1", ListenTarget::Locals, one, R"({"a":1})", "Listen: project not found", {}},
      {"p1", "", ListenTarget::Locals, one, R"({"a":1})", "Listen: Locals needs a folder", {}},
      {"p1", "gone", ListenTarget::Locals, one, R"({"a":1})", "Listen: Locals needs a folder", {}},
      {"p1", "f1", ListenTarget::Locals, {{"v", "x.y"}, {"w", "q*"}}, R"({"a":1})", "Listen: no match for x.y, q*",
       {}},
      {"p1", "f1", ListenTarget::Locals, {{"v", "zz"}, {"w", "a"}}, R"({"a":1})", std::nullopt, {"w"}},
  };
  for (const auto& c : cases) {
    // A fresh store per row keeps a variable written by one row from being counted in the next.
    auto store = store_with_folder();
    auto out = apply_listen_rules(store, c.project, c.folder, c.target, c.rules, c.body);
    EXPECT_EQ(out.message, c.message) << c.body;
    EXPECT_EQ(out.applied, c.applied) << c.body;
    // Looked up by position, not by c.folder, so rows naming a missing folder also prove that
    // nothing was written to the real one.
    const auto& locals = store.items[0].folders[0].locals;
    EXPECT_EQ(locals.size(), c.applied.size());
    // Without an applied rule there is no locals[0] to compare with.
    if (!c.applied.empty()) {
      EXPECT_EQ(store.items[0].folders[0].selected_local, locals[0].id);
    }
  }
}

// Applied names are joined after the word "Listen", while a message already begins with that word
// and is appended as it is. An outcome with neither gives an empty suffix, without the separator.
TEST(ListenRules, StatusSuffix) {
  ListenOutcome ok;
  ok.applied = {"a", "b"};
  EXPECT_EQ(listen_status_suffix(ok), " \xC2\xB7 Listen a, b");
  ListenOutcome bad;
  bad.message = "Listen: project not found";
  EXPECT_EQ(listen_status_suffix(bad), " \xC2\xB7 Listen: project not found");
  EXPECT_EQ(listen_status_suffix(ListenOutcome{}), "");
}

}  // namespace
}  // namespace wd::api_bench
