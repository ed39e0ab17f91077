/*
 * Pins down the JSON layer: the strict and lenient parsers, the pretty and compact writers, the
 * field-by-field Reader and the enum helpers. Both parsers give a result that tests false on
 * failure, and the strict one's error text is checked as well. The Reader's value tests go through
 * `read`, which parses strictly, fills a `Rec` and folds a parse failure or a field failure into
 * one string, empty on success. The tests share no mutable state, so they can run in any order.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace wd::json {
namespace {

TEST(ParseStrict, RefusesDuplicateKeysAtAnyDepth) {
  // Keys are compared within one object only: the inner `a` does not clash with the outer one.
  EXPECT_TRUE(parse_strict(R"({"a":1,"b":{"a":2}})", kStoreDepth));
  auto top = parse_strict(R"({"a":1,"a":2})", kStoreDepth);
  ASSERT_FALSE(top);
  EXPECT_NE(top.error().find("duplicate field `a`"), std::string::npos);
  auto nested = parse_strict(R"({"x":[{"k":1,"k":1}]})", kStoreDepth);
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().find("`k`"), std::string::npos);
  EXPECT_FALSE(parse_strict("{", kStoreDepth));
  EXPECT_FALSE(parse_strict("", kStoreDepth));
}

TEST(ParseBounds, EachBoundKeepsItsLevelAndRefusesTheNext) {
  // `levels` objects and arrays, one inside the other.
  auto nested = [](int levels) {
    // Even levels open an object and odd ones an array, and the second loop counts down so that
    // the closers mirror the openers: nested(3) gives {"k":[{"k":0}]}.
    std::string s;
    for (int i = 0; i < levels; ++i) s += i % 2 ? "[" : "{\"k\":";
    s += "0";
    for (int i = levels - 1; i >= 0; --i) s += i % 2 ? "]" : "}";
    return s;
  };
  // The plain 3 shows that the limit is the argument passed in, not one of the named constants.
  for (int bound : {kStoreDepth, kPeerDepth, kTypedDepth, 3}) {
    SCOPED_TRACE(bound);
    EXPECT_TRUE(parse_strict(nested(bound), bound));
    EXPECT_TRUE(parse_lenient(nested(bound), bound));
    // One level too many tests the exact edge. The 100000 levels must end in the same ordinary
    // error, so the depth has to be checked on the way down, before deep recursion could exhaust
    // the stack.
    for (const std::string& text : {nested(bound + 1), nested(100000)}) {
      auto strict = parse_strict(text, bound);
      ASSERT_FALSE(strict);
      EXPECT_EQ(strict.error(), "nesting too deep");
      EXPECT_FALSE(parse_lenient(text, bound));
    }
  }
  // The lenient reading keeps the library's rule for a repeated key: the later one holds.
  auto twice = parse_lenient(R"({"a":1,"a":2})", kPeerDepth);
  ASSERT_TRUE(twice);
  EXPECT_EQ((*twice)["a"], 2);
  EXPECT_FALSE(parse_lenient("{", kPeerDepth));
}

// The readers' other rules: a byte-order mark refused when asked, a repeated key kept (the later
// one) in the map member only, values and their order as written, and what is not JSON refused.
TEST(ParseStrict, OptionsValuesAndRefusals) {
  StrictOptions opts;
  opts.refuse_bom = true;
  opts.map_member = "vars";
  // Three mark bytes before an otherwise valid empty object; the last hex escape ends at `{`,
  // which is not a hex digit. Without the option the mark is accepted.
  const std::string bom = "\xEF\xBB\xBF{}";
  EXPECT_TRUE(parse_strict(bom, kStoreDepth));
  auto refused = parse_strict(bom, kStoreDepth, opts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the file starts with a byte-order mark");
  auto map = parse_strict(R"({"vars":{"a":1,"b":2,"a":3},"z":[true,null,-1,2.5,"s"]})", kStoreDepth, opts);
  ASSERT_TRUE(map) << map.error();
  // The repeated `a` takes its last value, 3, but stays ahead of `b`, where it first appeared.
  EXPECT_EQ(map->dump(), R"({"vars":{"a":3,"b":2},"z":[true,null,-1,2.5,"s"]})");
  EXPECT_FALSE(parse_strict(R"({"z":{"a":1,"a":2}})", kStoreDepth, opts));  // a map only under its member
  EXPECT_FALSE(parse_strict(R"({"vars":{"x":{"a":1,"a":2}}})", kStoreDepth, opts));  // and only at its own level
  // In turn: cut short, a trailing comma, a missing colon, a second value after the first, and an
  // unfinished literal.
  for (const char* bad : {"{", "[1,]", "{\"a\" 1}", "1 2", "nul"}) {
    SCOPED_TRACE(bad);
    auto r = parse_strict(bad, kStoreDepth);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    EXPECT_FALSE(parse_lenient(bad, kPeerDepth));
  }
}

// A long list of records reads in time that grows with its length, not with its square (the
// parse with a callback went through the whole list again at the end of every record): reading
// four times as many records takes far less than sixteen times as long. Medians of alternated
// rounds, so a busy machine slows both sides alike.
TEST(ParseStrict, LongListsReadInLinearTime) {
  auto list = [](int n) {
    std::string s = "{\"files\":[";
    // The comma goes before each record but the first. One operand must be a std::string, because
    // two character pointers cannot be added.
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("{\"rel\":\"build/f") + std::to_string(i) + ".o\",\"size\":2000}";
    return s + "]}";
  };
  const std::string small = list(4000), large = list(16000);
  std::vector<double> a, b;
  auto time = [](const std::string& text) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = parse_strict(text, kStoreDepth);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a lambda that returns a double.
    EXPECT_TRUE(r);
    auto l = parse_lenient(text, kPeerDepth);
    EXPECT_TRUE(l);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int round = 0; round < 5; ++round) {
    // The order swaps each round, so neither size always gains from running second.
    if (round % 2) {
      a.push_back(time(small));
      b.push_back(time(large));
    } else {
      b.push_back(time(large));
      a.push_back(time(small));
    }
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // With five rounds, index 2 of the sorted times is the median. Linear reading gives a ratio near
  // 4 and quadratic reading one near 16, so 9 leaves room for noise on both sides.
  EXPECT_LT(b[2] / a[2], 9.0) << "4000 records: " << a[2] << " s, 16000: " << b[2] << " s";
}

TEST(Pretty, MatchesTheStoreLayout) {
  Json j = Json::object();
  j["active"] = "ink_slate";
  j["sidebar_visible"] = true;
  j["nav_modules"] = Json::array({"ink_slate", "flow_yard"});
  j["empty"] = Json::array();
  // Two spaces per level, keys in the order they were added (`sidebar_visible` before
  // `nav_modules`), an empty array kept on one line, and no newline at the end.
  EXPECT_EQ(to_pretty(j),
            "{\n  \"active\": \"ink_slate\",\n  \"sidebar_visible\": true,\n  \"nav_modules\": [\n"
            "    \"ink_slate\",\n    \"flow_yard\"\n  ],\n  \"empty\": []\n}");
  EXPECT_EQ(to_compact(j), R"({"active":"ink_slate","sidebar_visible":true,"nav_modules":["ink_slate","flow_yard"],"empty":[]})");
}

// The scalar defaults are not zero or empty, so a field that was left alone can be told from one
// that was reset.
struct Rec {
  std::string name = "default";
  std::uint8_t small = 7;
  std::int32_t signed_value = -1;
  double ratio = 0.5;
  std::optional<std::string> note;
  std::vector<std::uint16_t> ports;
};

std::string read(const char* text, Rec& r) {
  auto j = parse_strict(text, kStoreDepth);
  if (!j) return j.error();
  // The name given here starts the path in messages, as in `Rec.small: integer out of range`.
  Reader rd(*j, "Rec");
  rd.field("name", r.name)
      .field("small", r.small)
      .field("signed_value", r.signed_value)
      .field("ratio", r.ratio)
      .field("note", r.note)
      .field("ports", r.ports);
  return rd.ok() ? "" : rd.error();
}

TEST(Reader, MissingFieldsKeepDefaultsAndUnknownKeysAreIgnored) {
  Rec r;
  EXPECT_EQ(read(R"({"name":"x","extra":[1,2]})", r), "");
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.small, 7);
  EXPECT_EQ(r.ratio, 0.5);
  EXPECT_FALSE(r.note);
}

TEST(Reader, ValueFormsAndTheirErrors) {
  struct Case {
    const char* text;
    bool ok;
    const char* fragment;
  };
  // The number rows sit on the edges: 255 and 256 for eight unsigned bits, -2147483648 and
  // 2147483648 for 32 signed ones, and 70000 above the 65535 of a port, reported by its index, 2.
  // A double accepts the integer 3, but an integer refuses 1.0 although its value is whole. Null
  // suits the optional `note` and not the plain string `name`.
  const Case cases[] = {
      {R"({"small":255})", true, ""},
      {R"({"small":256})", false, "Rec.small: integer out of range"},
      {R"({"small":-1})", false, "negative"},
      {R"({"small":1.0})", false, "fraction"},
      {R"({"small":"1"})", false, "expected an integer"},
      {R"({"signed_value":-2147483648})", true, ""},
      {R"({"signed_value":2147483648})", false, "out of range"},
      {R"({"ratio":3})", true, ""},
      {R"({"ratio":"3"})", false, "expected a number"},
      {R"({"name":null})", false, "expected a string"},
      {R"({"note":null})", true, ""},
      {R"({"note":5})", false, "Rec.note"},
      {R"({"ports":[1,2,70000]})", false, "[2]: integer out of range"},
      {R"([1])", false, "expected an object"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto err = read(c.text, r);
    EXPECT_EQ(err.empty(), c.ok) << c.text << " -> " << err;
    if (!c.ok) {
      EXPECT_NE(err.find(c.fragment), std::string::npos) << c.text << " -> " << err;
    }
  }
}

TEST(Reader, RequiredFieldMustBePresent) {
  Json j = Json::object();
  std::string name;
  Reader r(j, "Item");
  // Unlike `field`, which keeps the default when a key is absent, `required` records an error.
  r.required("name", name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Item: missing field `name`");
}

enum class Color { Red, Green };
// The table's order is also the order in which the unknown-variant message lists the names.
constexpr EnumName<Color> kColors[] = {{Color::Red, "red"}, {Color::Green, "green"}};

TEST(Enums, ByVariantName) {
  Color c = Color::Red;
  EXPECT_EQ(enum_from_json(Json("green"), c, kColors), "");
  EXPECT_EQ(c, Color::Green);
  EXPECT_STREQ(enum_to_name(Color::Red, kColors), "red");
  // A variant may also be written as an object whose key is its name, provided the value is null;
  // the 1 in the next case is refused.
  EXPECT_EQ(enum_from_json(Json::parse(R"({"red":null})"), c, kColors), "");
  EXPECT_EQ(c, Color::Red);
  EXPECT_NE(enum_from_json(Json::parse(R"({"red":1})"), c, kColors), "");
  // Set to something other than the first variant, so the last check shows that a failed lookup
  // leaves the target as it was.
  c = Color::Green;
  auto err = enum_from_json(Json("blue"), c, kColors);
  EXPECT_EQ(err, "unknown variant `blue`, expected one of `red`, `green`");
  EXPECT_EQ(c, Color::Green);
}

}  // namespace
}  // namespace wd::json
