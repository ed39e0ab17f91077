#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wd::json {
namespace {

enum class Shade { Light, Dark };
constexpr EnumName<Shade> kShades[] = {{Shade::Light, "Light"}, {Shade::Dark, "Dark"}};

struct Leaf {
  std::string name;
  int weight = 1;
};

struct Tree {
  std::string id;
  std::uint16_t port = 80;
  double ratio = 0.5;
  bool open = false;
  Shade shade = Shade::Light;
  std::optional<Shade> last_shade;
  std::optional<std::string> note;
  std::vector<Leaf> leaves;
  std::map<std::string, int> counts;
  std::string secret;  // stored reversed, through a hand-written spelling
};

constexpr auto kLeafFields = record<Leaf>("Leaf", required("name", &Leaf::name), field("weight", &Leaf::weight));
const auto& stored_record(const Leaf*) { return kLeafFields; }

const auto kTreeFields = record<Tree>(
    "Tree", required("id", &Tree::id), field("port", &Tree::port), field("ratio", &Tree::ratio),
    field("open", &Tree::open), field("shade", &Tree::shade, spelt_by(kShades)),
    field("last_shade", &Tree::last_shade, spelt_by(kShades)), field("note", &Tree::note),
    field("leaves", &Tree::leaves), field("counts", &Tree::counts),
    field("secret", &Tree::secret,
          spelling([](const Json& j, std::string& out) -> std::string {
                     if (!j.is_string()) return std::string("expected a string, found ") + j.type_name();
                     out.assign(j.get_ref<const std::string&>().rbegin(), j.get_ref<const std::string&>().rend());
                     return {};
                   },
                   [](const std::string& s) { return Json(std::string(s.rbegin(), s.rend())); })));

Tree sample() {
  Tree t;
  t.id = "t1";
  t.port = 5432;
  t.ratio = 0.25;
  t.open = true;
  t.shade = Shade::Dark;
  t.last_shade = Shade::Light;
  t.note = "hello";
  t.leaves = {{"a", 2}, {"b", 3}};
  t.counts = {{"x", 1}, {"y", 2}};
  t.secret = "abc";
  return t;
}

TEST(JsonRecord, WritesKeysInDescribedOrderAndReadsBackTheSameRecord) {
  const Tree t = sample();
  const Json j = write_record(kTreeFields, t);
  EXPECT_EQ(to_compact(j),
            R"({"id":"t1","port":5432,"ratio":0.25,"open":true,"shade":"Dark","last_shade":"Light","note":"hello",)"
            R"("leaves":[{"name":"a","weight":2},{"name":"b","weight":3}],"counts":{"x":1,"y":2},"secret":"cba"})");
  Tree back;
  ASSERT_TRUE(read_record(kTreeFields, j, back));
  EXPECT_EQ(to_compact(write_record(kTreeFields, back)), to_compact(j));
  EXPECT_EQ(back.secret, "abc");
  ASSERT_EQ(back.leaves.size(), 2u);
  EXPECT_EQ(back.leaves[1].weight, 3);
}

TEST(JsonRecord, EmptyOptionalsAreWrittenAsNullAndReadBackEmpty) {
  Tree t = sample();
  t.note.reset();
  t.last_shade.reset();
  const Json j = write_record(kTreeFields, t);
  EXPECT_TRUE(j.at("note").is_null());
  EXPECT_TRUE(j.at("last_shade").is_null());
  Tree back = sample();
  ASSERT_TRUE(read_record(kTreeFields, j, back));
  EXPECT_FALSE(back.note);
  EXPECT_FALSE(back.last_shade);
}

TEST(JsonRecord, MissingKeysKeepDefaultsAndUnknownKeysAreIgnored) {
  auto parsed = parse_strict(R"({"id":"only","extra":[1,2,3]})", 16);
  ASSERT_TRUE(parsed);
  Tree t;
  ASSERT_TRUE(read_record(kTreeFields, *parsed, t));
  EXPECT_EQ(t.id, "only");
  EXPECT_EQ(t.port, 80);
  EXPECT_EQ(t.ratio, 0.5);
  EXPECT_EQ(t.shade, Shade::Light);
  EXPECT_TRUE(t.leaves.empty());
}

TEST(JsonRecord, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"port":1})", "Tree: missing field `id`"},
      {R"([])", "Tree: expected an object, found array"},
      {R"({"id":"a","port":70000})", "Tree.port: integer out of range"},
      {R"({"id":"a","port":1.5})", "Tree.port: expected an integer, found a fraction"},
      {R"({"id":"a","port":-1})", "Tree.port: negative value for an unsigned field"},
      {R"({"id":"a","open":"yes"})", "Tree.open: expected a boolean, found string"},
      {R"({"id":"a","shade":"Grey"})", "Tree.shade: unknown variant `Grey`, expected one of `Light`, `Dark`"},
      {R"({"id":"a","leaves":[{"name":"x"},{"weight":2}]})", "Tree.leaves: [1]: Leaf: missing field `name`"},
      {R"({"id":"a","counts":{"x":"one"}})", "Tree.counts: x: expected an integer, found string"},
      {R"({"id":"a","secret":7})", "Tree.secret: expected a string, found number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text, 16);
    ASSERT_TRUE(parsed);
    Tree t;
    auto st = read_record(kTreeFields, *parsed, t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.error);
  }
}

}  // namespace
}  // namespace wd::json
