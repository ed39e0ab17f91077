/*
 * Describes small structs as JSON records and checks the exact text they write, the values they
 * read back and the wording of each refusal. A description lists the fields in order, and that one
 * order serves both the written keys and the positions of the list form. `write_record` and
 * `try_write_record` turn a struct into Json, `read_record` fills an existing struct, and
 * `read_new_record` makes one. A field can carry a spelling of its own, such as an enum table, a
 * reversed string, a short float or a sealed secret. The descriptions are shared constants, so a
 * change to one affects several tests.
 */
#include "common/json_record.hpp"
#include "common/json_sealed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/seal.hpp"

namespace wd::json {
namespace {

enum class Shade { Light, Dark };
// Used for writing and reading alike. The refusal of an unknown name lists the spellings in this
// order.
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
  // "abc" in memory is "cba" in the file, which shows that the spelling is applied in both
  // directions.
  std::string secret;  // stored reversed, through a hand-written spelling
};

constexpr auto kLeafFields = record<Leaf>("Leaf", required("name", &Leaf::name), field("weight", &Leaf::weight));
// Ties Leaf to its description by type alone; the pointer only selects the overload. The fields
// that hold lists of Leaf name no description themselves.
const auto& stored_record(const Leaf*) { return kLeafFields; }

// The order here is the order of the written keys. `id` is the only key that must be present; the
// others keep the member's value when missing.
const auto kTreeFields = record<Tree>(
    "Tree", required("id", &Tree::id), field("port", &Tree::port), field("ratio", &Tree::ratio),
    field("open", &Tree::open), field("shade", &Tree::shade, spelt_by(kShades)),
    field("last_shade", &Tree::last_shade, spelt_by(kShades)), field("note", &Tree::note),
    field("leaves", &Tree::leaves), field("counts", &Tree::counts),
    field("secret", &Tree::secret,
          spelling([](const Json& j, std::string& out) -> std::string {
                     // A reader answers with an error text, and an empty one means success. The
                     // text leaves out the place, since the caller puts `Tree.secret: ` in front.
                     if (!j.is_string()) return std::string("expected a string, found ") + j.type_name();
                     // `get_ref` gives a reference to the string inside `j`, so both iterators
                     // belong to the same string. Two calls that returned copies would give
                     // iterators of two different strings.
                     out.assign(j.get_ref<const std::string&>().rbegin(), j.get_ref<const std::string&>().rend());
                     return {};
                   },
                   [](const std::string& s) { return Json(std::string(s.rbegin(), s.rend())); })));

// Each member differs from its default, so a field that is lost in writing or reading shows up in
// the comparison.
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
  // Tree has no equality operator, so the round trip is compared through the written text.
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
  // Starts with both optionals filled, so the test shows that null clears a value and is not
  // merely skipped like a missing key.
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
  // This and the next values are the member initialisers of Tree: reading touches only the fields
  // whose keys are present.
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
  // The texts show how a place is built up: `Tree:` for the record as a whole, `Tree.port:` for a
  // field, then a zero-based index or map key for what lies inside. In the `leaves` case the first
  // leaf is accepted, as only its optional weight is missing, so the refusal names [1]. The port
  // 70000 fails because a 16-bit unsigned field ends at 65535.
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
    // Adds the input to any failure in this round, since the same checks run for each case.
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text, 16);
    ASSERT_TRUE(parsed);
    Tree t;
    auto st = read_record(kTreeFields, *parsed, t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.error);
  }
}

// A record of the typed words, which may also come as a list of its values.
struct Step {
  std::string id;
  Shade shade = Shade::Light;
  std::array<float, 2> at{};
  std::vector<std::string> tags;
  std::uint32_t ms = 0;
  std::optional<std::string> note;
};

// TypedWords selects another wording of the refusals, which names the expected type and carries no
// record or field path. The list form takes its positions from this order: id, shade, at, tags,
// ms, note. Moving a field therefore changes how existing lists are read.
const auto kStepFields = record<Step, TypedWords>("Step", required("id", &Step::id),
                                                  required("shade", &Step::shade, spelt_by(kShades)),
                                                  required("at", &Step::at), field("tags", &Step::tags),
                                                  field("ms", &Step::ms), field("note", &Step::note))
                             .also_as_list();

TEST(JsonRecord, TypedWordsAndTheListForm) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // A list may stop early once the required fields are filled: three values leave tags, ms and
  // note at their defaults, while two stop before `at` and are refused by length. Seven exceed the
  // six fields. For ms, 4294967296 is one more than 32 bits can hold, and 2.0 is refused although
  // its value is whole, whereas `at` accepts the integer 1 for a float.
  const Case cases[] = {
      {R"({"id":"a","shade":"Dark","at":[1,2.5]})", ""},
      {R"(["a","Dark",[1,2],["x"],7,null])", ""},
      {R"(["a","Dark",[1,2]])", ""},
      {R"(["a","Dark"])", "invalid length 2, expected struct Step with 6 elements"},
      {R"(["a","Dark",[1,2],[],1,null,0])", "invalid length 7, expected struct Step with 6 elements"},
      {R"({"id":"a","shade":"Dark"})", "missing field `at`"},
      {R"("a")", "invalid type: string \"a\", expected struct Step"},
      {R"({"id":1,"shade":"Dark","at":[1,2]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","shade":"Grey","at":[1,2]})", "unknown variant `Grey`, expected `Light` or `Dark`"},
      {R"({"id":"a","shade":{"Dark":null},"at":[1,2]})", "invalid type: map, expected variant identifier"},
      {R"({"id":"a","shade":"Dark","at":[1,2,3]})", "invalid length 3, expected a tuple of size 2"},
      {R"({"id":"a","shade":"Dark","at":[1,"2"]})", "invalid type: string \"2\", expected f32"},
      {R"({"id":"a","shade":"Dark","at":[1,2],"tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"id":"a","shade":"Dark","at":[1,2],"tags":[true]})", "invalid type: boolean `true`, expected a string"},
      {R"({"id":"a","shade":"Dark","at":[1,2],"ms":-1})", "invalid type: integer `-1`, expected u32"},
      {R"({"id":"a","shade":"Dark","at":[1,2],"ms":4294967296})", "invalid type: integer `4294967296`, expected u32"},
      {R"({"id":"a","shade":"Dark","at":[1,2],"ms":2.0})", "invalid type: floating point `2.0`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text, 16);
    ASSERT_TRUE(parsed);
    auto step = read_new_record(kStepFields, *parsed);
    // Tests the first character: an empty text begins with its terminator, which is zero.
    if (*c.error) {
      ASSERT_FALSE(step);
      EXPECT_EQ(step.error(), c.error);
    } else {
      ASSERT_TRUE(step) << step.error();
      // Dark is not the default, so this can only come from the input.
      EXPECT_EQ(step->shade, Shade::Dark);
      // The accepted inputs give 2.5 or 2 here, so one bound serves them all.
      EXPECT_GE(step->at[1], 2.0f);
    }
  }
  // Written as an object, the array member as a list.
  Step st;
  st.id = "s";
  st.at = {0.5f, 3};
  // Empty tags and an unset note are still written, because no field of Step is left out while
  // empty. The float 3 is written as 3.0, which keeps it recognisable as a fraction type.
  EXPECT_EQ(to_compact(write_record(kStepFields, st)),
            R"({"id":"s","shade":"Light","at":[0.5,3.0],"tags":[],"ms":0,"note":null})");
}

TEST(JsonRecord, ThePlainListFormNamesWhatIsMissingOrTooMuch) {
  // Gives a changed copy and leaves kLeafFields as it was; the last check of this test relies on
  // that.
  const auto desc = kLeafFields.also_as_list();
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "Leaf: missing field `name`"},
      {R"(["a",1,2])", "Leaf: more than 2 values"},
      {R"(["a",true])", "Leaf.weight: expected an integer, found boolean"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto leaf = read_new_record(desc, *parse_strict(text, 4));
    ASSERT_FALSE(leaf);
    EXPECT_EQ(leaf.error(), error);
  }
  auto leaf = read_new_record(desc, *parse_strict(R"(["a"])", 4));
  ASSERT_TRUE(leaf);
  // The list ended after the name, so the weight keeps its default.
  EXPECT_EQ(leaf->weight, 1);
  // Without also_as_list a list is not a record.
  EXPECT_FALSE(read_new_record(kLeafFields, *parse_strict(R"(["a"])", 4)));
}

struct Gauge {
  float level = 0;
  float spare = 4;
  std::string old_name;  // older files only
  std::string name;
};

// Each field shows a different rule: `level` is written with the fewest digits that give the same
// float, `spare` does so too but puts 4.0 in place of a value JSON can't express, and `old_name`
// is read from files but not written to them.
const auto kGaugeFields = record<Gauge>("Gauge", field("level", &Gauge::level, shortest_float),
                                        field("spare", &Gauge::spare, shortest_float_or(4.0f)),
                                        read_only("old_name", &Gauge::old_name), field("name", &Gauge::name));

TEST(JsonRecord, ShortestFloatsAndReadOnlyFields) {
  Gauge g;
  g.level = 0.1f;
  // JSON has no number for infinity, so the fallback given to `spare` is written instead.
  g.spare = std::numeric_limits<float>::infinity();
  g.old_name = "kept in memory only";
  g.name = "n";
  EXPECT_EQ(to_compact(write_record(kGaugeFields, g)), R"({"level":0.1,"spare":4.0,"name":"n"})");
  g.level = 8.0f;
  g.spare = 1e-7f;
  EXPECT_EQ(to_compact(write_record(kGaugeFields, g)), R"({"level":8.0,"spare":1e-07,"name":"n"})");
  // A plain float keeps the double's digits.
  EXPECT_EQ(to_compact(write_plain(0.1f)), "0.10000000149011612");
  auto back = read_new_record(kGaugeFields, *parse_strict(R"({"level":0.1,"old_name":"was","name":"n"})", 4));
  ASSERT_TRUE(back);
  // Exact equality holds: 0.1 read as a double and narrowed gives the same float as the literal
  // 0.1f.
  EXPECT_EQ(back->level, 0.1f);
  EXPECT_EQ(back->old_name, "was");
  // A field that is only read is still checked for its type when the key is present.
  auto bad = read_new_record(kGaugeFields, *parse_strict(R"({"old_name":3})", 4));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Gauge.old_name: expected a string, found number");
}

struct Dial {
  int turns = 0;
  // Differs from the -1 that Panel gives its dial, so the tests can tell which of the two defaults
  // a value came from.
  int stops = 5;
};
struct Panel {
  Dial dial{-1, -1};  // what a file without a dial holds
};
const auto kDialFields = record<Dial>("Dial", field("turns", &Dial::turns), field("stops", &Dial::stops));
// The function supplies the Dial that reading starts from when the key is present. Without it,
// keys left out of the inner object would keep what the Panel member held.
const auto kPanelFields = record<Panel>("Panel", field("dial", &Panel::dial, fresh_record(kDialFields, [] {
                                                  return Dial{};
                                                })));

TEST(JsonRecord, AFreshRecordStartsFromItsOwnDefaultsNotTheMembers) {
  auto missing = read_new_record(kPanelFields, *parse_strict(R"({})", 4));
  ASSERT_TRUE(missing);
  // With no `dial` key the function is not used and the member's own -1 stays.
  EXPECT_EQ(missing->dial.stops, -1);
  auto present = read_new_record(kPanelFields, *parse_strict(R"({"dial":{"turns":2}})", 4));
  ASSERT_TRUE(present);
  EXPECT_EQ(present->dial.turns, 2);
  // The input sets only turns. The 5 comes from Dial{}; starting from the member would have left
  // -1.
  EXPECT_EQ(present->dial.stops, 5);
  EXPECT_EQ(to_compact(write_record(kPanelFields, *present)), R"({"dial":{"turns":2,"stops":5}})");
  auto bad = read_new_record(kPanelFields, *parse_strict(R"({"dial":{"stops":"x"}})", 4));
  ASSERT_FALSE(bad);
  // The inner record puts its own name into the text, so the place reads as the outer field
  // followed by the inner one.
  EXPECT_EQ(bad.error(), "Panel.dial: Dial.stops: expected an integer, found string");
}

// A row as some stores keep it: a key renamed once, keys that appear only when set, a value kept
// as it was received, and a secret.
struct Row {
  std::string name;
  std::string host;
  // Left out when unset, not when zero: a value of 0 is written.
  std::optional<int> took;
  std::vector<std::string> tags;
  Json extra;
  std::string token;
  // Has no key of its own. It holds the stored text of a token that could not be opened, so that
  // writing can put it back.
  std::string token_unopened;
};

// `key` is accepted when reading, while writing uses `name`. Leaving out empty fields concerns
// only the object form's keys, so in a list `host`, `took` and `tags` still have their fixed
// positions. `extra` and `token` are written even when empty.
const auto kRowFields = record<Row>("Row", required("name", &Row::name).also_read_as("key"),
                                    field("host", &Row::host, omitted_when_empty),
                                    field("took", &Row::took, omitted_when_empty),
                                    field("tags", &Row::tags, omitted_when_empty), field("extra", &Row::extra),
                                    field("token", &Row::token, sealed(&Row::token_unopened)))
                            .also_as_list();

// Without `error` the text must be readable, and a refusal fails the test. With it the refusal is
// handed to the caller, as an empty string when the reading succeeded.
Row read_row(const char* text, std::string* error = nullptr) {
  auto parsed = parse_strict(text, 16);
  EXPECT_TRUE(parsed) << text;
  Row r;
  auto st = read_record(kRowFields, *parsed, r);
  if (error) *error = st ? "" : st.error();
  else EXPECT_TRUE(st) << text << ": " << st.error();
  return r;
}

TEST(JsonRecord, KeysLeftOutWhileEmptyAndRawValuesKept) {
  Row r;
  r.name = "a";
  // A raw Json member counts as present even when it is null, so `"extra":null` appears in the
  // text.
  r.extra = nullptr;
  EXPECT_EQ(to_compact(write_record(kRowFields, r)), R"({"name":"a","extra":null,"token":""})");
  r.host = "h";
  // Zero is chosen to show that an optional is empty only when it has no value: `"took":0` must
  // appear and be read back as 0, not as unset.
  r.took = 0;
  r.tags = {"x"};
  r.extra = Json::parse(R"({"deep":[1,{"b":true}]})");
  EXPECT_EQ(to_compact(write_record(kRowFields, r)),
            R"({"name":"a","host":"h","took":0,"tags":["x"],"extra":{"deep":[1,{"b":true}]},"token":""})");
  const Row back = read_row(R"({"name":"a","host":"h","took":0,"tags":["x"],"extra":{"deep":[1,{"b":true}]}})");
  EXPECT_EQ(back.took, std::optional<int>(0));
  EXPECT_EQ(to_compact(back.extra), R"({"deep":[1,{"b":true}]})");
}

TEST(JsonRecord, OlderKeyAndValuesInOrder) {
  EXPECT_EQ(read_row(R"({"key":"old"})").name, "old");
  // Values go to fields by position: "n" to name, "h" to host, 5 to took. The remaining three keep
  // their defaults.
  const Row listed = read_row(R"(["n","h",5])");
  EXPECT_EQ(listed.name, "n");
  EXPECT_EQ(listed.host, "h");
  EXPECT_EQ(listed.took, std::optional<int>(5));
  EXPECT_TRUE(listed.tags.empty());
  struct Case {
    const char* text;
    const char* error;
  };
  // Refusals of a value name the key that the input used, so a bad older key is reported as
  // `Row.key`, while an absent one is reported under the current name. Giving both keys is
  // refused, since neither value could be preferred. In a list the position is translated back to
  // the field, as in `Row.host`.
  const Case cases[] = {
      {R"({"name":"a","key":"b"})", "Row: `name` given twice (as `name` and `key`)"},
      {R"({"key":7})", "Row.key: expected a string, found number"},
      {R"({"host":"h"})", "Row: missing field `name`"},
      {R"(["a","h",1,[],null,"",7])", "Row: more than 6 values"},
      {R"([])", "Row: missing field `name`"},
      {R"("a")", "Row: expected an object, found string"},
      {R"(["a",1])", "Row.host: expected a string, found number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    read_row(c.text, &error);
    EXPECT_EQ(error, c.error);
  }
}

TEST(JsonRecord, SecretsAreSealedInTheFileAndAnUnopenedOneIsKept) {
  Row r;
  r.name = "a";
  r.token = "s3cret";
  // Sealing belongs to the spellings whose write can fail, so the result has to be checked before
  // it is used.
  auto written = try_write_record(kRowFields, r);
  ASSERT_TRUE(written) << written.error();
  const std::string stored = written->at("token").get<std::string>();
  EXPECT_NE(stored, "s3cret");
  EXPECT_TRUE(seal::has_sealed_form(stored));
  Row back;
  ASSERT_TRUE(read_record(kRowFields, *written, back));
  EXPECT_EQ(back.token, "s3cret");
  // The text was opened, so nothing is held back for writing it again unchanged.
  EXPECT_EQ(back.token_unopened, "");

  // Sealed elsewhere: kept as read and written back unchanged; a text in clear is taken as it is.
  const std::string elsewhere = "QWxhZGRpbjpvcGVuIHNlc2FtZUFsYWRkaW46b3BlbiBzZXNhbWU=";
  const Row kept = read_row((R"({"name":"a","token":")" + elsewhere + R"("})").c_str());
  EXPECT_EQ(kept.token, "");
  // The caller sees an empty token, and the stored text is held here. Without it, saving the row
  // would replace a secret that can't be opened now with an empty one.
  EXPECT_EQ(kept.token_unopened, elsewhere);
  // The text has to come back exactly; sealing it a second time would change it.
  EXPECT_EQ(try_write_record(kRowFields, kept)->at("token"), elsewhere);
  EXPECT_EQ(read_row(R"({"name":"a","token":"plain"})").token, "plain");
}

// A spelling whose write fails: the record is not given, and the failure names the field.
TEST(JsonRecord, AFailedWriteIsToldAndNothingIsWritten) {
  struct Box {
    std::string value;
  };
  // The writer here returns a Result, while the one for Tree's secret returns plain Json;
  // `spelling` accepts both forms. The reader passes its work on to the ordinary string reading.
  const auto fields = record<Box>(
      "Box", field("value", &Box::value,
                   spelling([](const Json& j, std::string& out) { return read_value(j, out); },
                            [](const std::string& v) -> Result<Json> {
                              if (v == "bad") return fail("cannot write `bad`");
                              return Json(v);
                            })));
  EXPECT_EQ(to_compact(*try_write_record(fields, Box{"good"})), R"({"value":"good"})");
  auto failed = try_write_record(fields, Box{"bad"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot write `bad`");
  // `write_record` has no way to return the failure and leaves null in the field. A caller that
  // must not store such a record needs `try_write_record`.
  EXPECT_TRUE(write_record(fields, Box{"bad"}).at("value").is_null());
}

TEST(JsonRecord, AQueueIsAList) {
  struct Line {
    std::deque<Leaf> waiting;
  };
  // No spelling is given: a deque is written and read in the same form as a vector, in order, with
  // the elements described as in Tree's leaves.
  const auto fields = record<Line>("Line", field("waiting", &Line::waiting));
  Line line;
  line.waiting = {{"a", 1}, {"b", 2}};
  const Json j = write_record(fields, line);
  EXPECT_EQ(to_compact(j), R"({"waiting":[{"name":"a","weight":1},{"name":"b","weight":2}]})");
  Line back;
  ASSERT_TRUE(read_record(fields, j, back));
  ASSERT_EQ(back.waiting.size(), 2u);
  EXPECT_EQ(back.waiting[1].name, "b");
  auto bad = read_record(fields, Json::parse(R"({"waiting":[{"weight":1}]})"), back);
  ASSERT_FALSE(bad);
  // The element fails inside the list, so the place carries its index before the element's own
  // refusal.
  EXPECT_EQ(bad.error(), "Line.waiting: [0]: Leaf: missing field `name`");
}

}  // namespace
}  // namespace wd::json
