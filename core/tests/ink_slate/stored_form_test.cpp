// The stored form of shapes and the design tree: exact written text, both read forms, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../stored_fixture.hpp"
#include "common/json.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/stored_form.hpp"

using namespace wd::ink_slate;

namespace {

std::string replace_id(std::string text, const std::string& id) {
  auto at = text.find(id);
  if (at != std::string::npos) text.replace(at, id.size(), "{id}");
  return text;
}

// Walks the text once and tracks whether it is inside a string, since blanks in names are data and
// blanks between tokens are layout.
bool has_whitespace_outside_strings(const std::string& text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character along with the backslash. In "a\" b" the inner quote is passed
      // over, so the blank after it still counts as inside the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      return true;
    }
  }
  return false;
}

// The seven keys a shape cannot do without. The framing tests further down cut off the final brace
// to append more keys.
const char* kMinimalShape = R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4})";

}  // namespace

// Fields are written even when they hold their default, and absent optionals become null. Floats
// carry a decimal point (1.5, 10.0) while colour parts are plain integers, a difference the reader
// insists on for colours.
TEST(InkStoredForm, RectangleIsWrittenExactlyWithEveryKeyInOrder) {
  ShapeItem s = new_shape("Rect", 10, 20, 100, 50);
  EXPECT_EQ(
      replace_id(shape_to_json_text(s), s.id),
      R"({"id":"{id}","name":"Rect","kind":"rect","x":10.0,"y":20.0,"w":100.0,"h":50.0,"points":[],"holes":[],"path_rings":[],"fill_rgba":[72,186,154,90],"stroke_rgba":[72,186,154,255],"stroke_width":1.5,"stroke_join":"round","stroke_cap":"round","fill_pattern":"solid","fill_paint":"solid","fill_stops":[],"fill_from":[0.0,0.5],"fill_to":[1.0,0.5],"fill_image_path":null,"show_dims":false,"show_geometry":false,"visible":true,"locked":false,"image_path":null,"arrow_kind":"quadratic","label_text":"","label_size":14.0,"rotation":0.0,"fill_rotation":0.0,"fill_map":null})");
}

TEST(InkStoredForm, NewArtboardIsWrittenExactly) {
  ArtboardItem a = new_artboard_item("Artboard 1");
  std::string text = artboard_to_json_text(a);
  text = replace_id(text, a.id);
  auto created = std::to_string(a.created);
  // The id is replaced before this search, so digits inside it cannot be mistaken for the creation
  // time.
  text.replace(text.find(created), created.size(), "{created}");
  EXPECT_EQ(
      text,
      R"({"id":"{id}","name":"Artboard 1","created":{created},"unit_w":800.0,"unit_h":600.0,"cols":1,"rows":1,"width":800.0,"height":600.0,"shapes":[],"selected_shape":null,"selected_ids":[],"image_path":null,"bg_rgba":[18,22,28,255],"guides":[]})");
}

// Widened to a double, 0.1f would be written as 0.10000000149011612. The text may be shorter than
// that as long as it reads back to the identical float, which is why the comparisons below are
// exact and allow no tolerance.
TEST(InkStoredForm, FloatsUseTheShortestTextThatReadsBack) {
  ShapeItem s = new_shape("F", 0.1f, 1.0f / 3.0f, 1, 123456.789f);
  s.rotation = 1e-3f;
  auto text = shape_to_json_text(s);
  EXPECT_NE(text.find(R"("x":0.1,)"), std::string::npos) << text;
  auto back = parse_shape_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->x, 0.1f);
  EXPECT_EQ(back->y, 1.0f / 3.0f);
  EXPECT_EQ(back->rotation, 1e-3f);
  EXPECT_EQ(back->h, 123456.789f);
}

TEST(InkStoredForm, MinimalShapeTakesEveryDefault) {
  auto s = parse_shape_text(kMinimalShape);
  ASSERT_TRUE(s) << s.error();
  // Starting from a default record ties the reader's defaults to those of the struct.
  ShapeItem expected;
  expected.id = "s1";
  expected.name = "A";
  expected.x = 1;
  expected.y = 2;
  expected.w = 3;
  expected.h = 4;
  EXPECT_EQ(*s, expected);
  // Fixed values, because the comparison above would still pass if a default changed in both
  // places at once. Older files that leave a key out would then look different.
  EXPECT_TRUE(s->visible);
  EXPECT_EQ(s->stroke_width, 1.5f);
  EXPECT_EQ(s->fill_rgba, (Rgba{72, 186, 154, 90}));
  EXPECT_EQ(s->label_size, 14);
}

// The accepted variations are a kind given as an object with a null value, unknown keys with
// nested content, an array in field order that may stop after the seventh value, keys in any order
// with blanks between them, and null for an optional field.
TEST(InkStoredForm, AcceptedShapeForms) {
  const char* accepted[] = {
      R"({"id":"s1","name":"A","kind":{"rect":null},"x":1,"y":2,"w":3,"h":4})",
      R"({"opacity":{"deep":[1,2,{"x":null}]},"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4})",
      R"(["s1","A","rect",1,2,3,4])",
      R"( { "h":4 , "w":3, "y":2, "x":1.0, "kind":"rect", "name":"A", "id":"s1" } )",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"fill_map":null,"image_path":null})",
  };
  for (const char* text : accepted) {
    auto s = parse_shape_text(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    EXPECT_EQ(s->kind, ShapeKind::Rect) << text;
    EXPECT_EQ(s->x, 1.0f) << text;
    // Covers a missing fill_map as well as one given as null; both mean that there is none.
    EXPECT_FALSE(s->fill_map) << text;
  }
}

// Null is accepted for optional fields but not for label_text or x. Colour parts must be integers
// from 0 to 255, so 256 and even 255.0 are refused. The array form fails at both ends: six values
// leave out a required one, and the long row has 33 values for a record of 32 fields.
TEST(InkStoredForm, RefusedShapeForms) {
  const char* refused[] = {
      R"({"id":"s1","name":"A","kind":"rect","y":2,"w":3,"h":4})",                      // no x
      R"({"id":"s1","name":"A","kind":"rect","x":1,"x":1,"y":2,"w":3,"h":4})",          // x twice
      R"({"id":"s1","name":"A","kind":"Rect","x":1,"y":2,"w":3,"h":4})",                // case counts
      R"({"id":"s1","name":"A","kind":"square","x":1,"y":2,"w":3,"h":4})",              // unknown
      R"({"id":"s1","name":"A","kind":{"rect":1},"x":1,"y":2,"w":3,"h":4})",            // value not null
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"fill_map":[1,2,3]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"label_text":null})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"fill_rgba":[0,0,0,256]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"fill_rgba":[0,0,0,255.0]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"visible":1})",
      R"({"id":"s1","name":"A","kind":"rect","x":null,"y":2,"w":3,"h":4})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"opacity":[1,})",  // malformed
      R"(["s1","A","rect",1,2,3])",
      R"(["s1","A","rect",1,2,3,4,[],[],[],[1,1,1,1],[1,1,1,1],1,"round","round","solid","solid",[],[0,0],[1,1],null,false,false,true,false,null,"quadratic","",14,0,0,null,0])",
      R"("rect")",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_shape_text(text)) << text;
}

// The same split applies inside nested records. A node needs just its position, and a ring is
// closed unless it says otherwise, but a ring without nodes or a gradient stop without its offset
// makes the whole shape unreadable.
TEST(InkStoredForm, SmallRecordsDefaultsAndRefusals) {
  auto s = parse_shape_text(
      R"({"id":"s","name":"P","kind":"polygon","x":0,"y":0,"w":1,"h":1,"path_rings":[{"nodes":[{"pos":[1,2]}]}],"fill_stops":[{"t":0.5,"rgba":[1,2,3,4]}]})");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->path_rings.size(), 1u);
  EXPECT_TRUE(s->path_rings[0].closed);
  EXPECT_EQ(s->path_rings[0].nodes[0], (PathNode{{1, 2}, PathNodeKind::Corner, {}, {}, 0}));
  EXPECT_EQ(s->fill_stops[0], (GradientStop{0.5f, {1, 2, 3, 4}}));
  EXPECT_FALSE(parse_shape_text(R"({"id":"s","name":"P","kind":"polygon","x":0,"y":0,"w":1,"h":1,"path_rings":[{"closed":true}]})"));
  EXPECT_FALSE(parse_shape_text(R"({"id":"s","name":"P","kind":"polygon","x":0,"y":0,"w":1,"h":1,"fill_stops":[{"rgba":[1,2,3,4]}]})"));
}

// A NaN or infinity would be written as null and make the whole file unreadable: each is written
// as its field's default instead.
TEST(InkStoredForm, NonFiniteFloatsAreWrittenAsDefaults) {
  ShapeItem s = new_shape("N", 5, 5, 10, 10);
  s.rotation = NAN;
  s.x = INFINITY;
  s.w = -INFINITY;
  // Replacement works on single numbers: the NaN becomes 0 and the 3 beside it survives.
  s.points = {{NAN, 3}};
  s.fill_map = Box{1, 2, NAN, 4};
  auto text = shape_to_json_text(s);
  // fill_rotation follows rotation in the written order, so this pattern would appear if the NaN
  // rotation had been written as null.
  EXPECT_EQ(text.find("null,\"fill_rotation\""), std::string::npos);
  EXPECT_NE(text.find(R"("rotation":0.0)"), std::string::npos) << text;
  auto back = parse_shape_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rotation, 0);
  EXPECT_EQ(back->x, 0);
  // The default of a side is 1, not 0, so a shape that lost its width still has an extent.
  EXPECT_EQ(back->w, 1);
  EXPECT_EQ(back->points[0], (Vec2{0, 3}));
  EXPECT_EQ(back->fill_map->w, 1);
  // A number beyond the float range reads as the largest float, not as an infinity.
  auto huge = parse_shape_text(R"({"id":"s1","name":"A","kind":"rect","x":1e300,"y":-1e300,"w":3,"h":4})");
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->x, std::numeric_limits<float>::max());
  EXPECT_EQ(huge->y, -std::numeric_limits<float>::max());
}

// Each row differs from a readable design in one point. The creation time is an unsigned 64-bit
// integer: -1 and 1.5 are refused, while 18446744073709551615, the largest such value, is
// accepted. Guide axes are spelled with a capital letter, unlike shape kinds, so "vertical" is
// refused.
TEST(InkStoredForm, DesignTreeReading) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"layers":[]})", true},
      {R"({"selected_layer":null})", false},
      {R"([[]])", false},  // the array form needs both values
      {R"([[],null])", true},
      {R"({"layers":[{"id":"l","name":"L","created":5}]})", true},
      {R"({"layers":[{"id":"l","name":"L"}]})", false},
      {R"({"layers":[{"id":"l","name":"L","created":-1}]})", false},
      {R"({"layers":[{"id":"l","name":"L","created":null}]})", false},
      {R"({"layers":[{"id":"l","name":"L","created":1.5}]})", false},
      {R"({"layers":[{"id":"l","name":"L","created":18446744073709551615}]})", true},
      {R"({"layers":[["l","L",1,[["p","P",1,[["a","A",1]]]]]]})", true},
      {R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A","created":1,"cols":-1}]]]]]})", false},
      {R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A","created":1,"cols":1.5}]]]]]})", false},
      {R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A"}]]]]]})", false},
      {R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A","created":1,"guides":[{"axis":"vertical","pos":1}]}]]]]]})", false},
      {R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A","created":1,"guides":[{"axis":{"Vertical":null},"pos":1}]}]]]]]})", true},
      {R"({"layers":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_design_text(c.text).has_value(), c.ok) << c.text;

  // Uses the array form for layer and page and the object form for the artboard, which shows that
  // the two can be mixed within one file.
  auto d = parse_design_text(
      R"({"layers":[["l","L",1,[["p","P",1,[{"id":"a","name":"A","created":1,"cols":0,"unit_w":-5,"width":123,"guides":[{"axis":{"Vertical":null},"pos":7}]}]]]]]})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->selected_layer);
  const ArtboardItem& a = d->layers[0].pages[0].artboards[0];
  EXPECT_EQ(a.cols, 0u);  // kept as read; normalised later
  EXPECT_EQ(a.unit_w, -5);
  // Kept although it does not fit the grid values beside it. Reading reports what the file says;
  // repairs are left to normalize_design_store.
  EXPECT_EQ(a.width, 123);
  EXPECT_EQ(a.bg_rgba, kArtboardBackground);
  EXPECT_EQ(a.guides[0], (ArtboardGuide{GuideAxis::Vertical, 7}));
}

// Compares twice: the design read back must equal the one in memory, and writing it again must
// give the same bytes. The second check catches drift that would otherwise change a file a little
// with each load and save.
TEST(InkStoredForm, DesignRoundTripIsExactAndStable) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem& a = d.layers[0].pages[0].artboards[0];
  a.guides.push_back({GuideAxis::Horizontal, 120});
  // The name gathers what a string writer can get wrong: quotes, a backslash, a newline, a control
  // character and a letter of two bytes.
  ShapeItem p = new_polygon_shape("Poly \"quoted\" \\ \n\x01 \xC3\xA9", {{0, 0}, {10, 0}, {5, 8.5f}});
  // The values from here on differ from the defaults, because a field the writer dropped would
  // come back as its default and go unnoticed if it held that value.
  p.path_rings[0].nodes[1].kind = PathNodeKind::Symmetric;
  p.path_rings[0].nodes[1].hin = {-2.25f, 0.5f};
  p.path_rings[0].nodes[1].corner_radius = 3;
  p.holes.push_back({{1, 1}, {2, 1}, {1, 2}});
  p.fill_paint = FillPaint::Radial;
  p.fill_stops = {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}};
  p.fill_map = Box{1, 2, 3, 4};
  p.image_path = "/tmp/x.png";
  a.shapes.push_back(p);
  a.shapes.push_back(new_curve_arrow_shape("Arrow", ArrowKind::Cubic, {0, 0}, {100, 40}));
  std::string text = design_to_json_text(d);
  // Holds despite the blanks and the newline in the polygon's name: blanks inside strings are not
  // layout, and the newline is written as an escape.
  EXPECT_FALSE(has_whitespace_outside_strings(text));
  EXPECT_NE(text.find(R"("axis":"Horizontal","pos":120.0)"), std::string::npos);
  EXPECT_NE(text.find(R"(\u0001)"), std::string::npos);  // control character escaped, lower-case hex
  auto back = parse_design_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(design_to_json_text(*back), text);
}

// A design holds tens of thousands of shape records; each byte of one is 20 KB of a
// 20,000-shape design (which should hold at most twice its 18 MB file once shown). The record
// took 376 bytes with its optional file paths as std::optional<std::string> and gaps between
// members.
TEST(InkStoredForm, ShapeRecordStaysSmall) { EXPECT_LE(sizeof(ShapeItem), 296u); }

// The optional file paths: absent, empty and set stay three different values through a copy,
// an assignment and the stored text, and a copy owns its own text.
TEST(InkStoredForm, OptionalPathsKeepAbsentEmptyAndSetApart) {
  // The shapes below are copies of this one, so they share its id and differ in their paths alone.
  // Otherwise the pairwise comparison could succeed for the wrong reason.
  ShapeItem base = new_polygon_shape("P", {{0, 0}, {10, 0}, {5, 8}});
  std::vector<ShapeItem> shapes;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/pics/a b.png")}) {
    ShapeItem s = base;
    s.image_path = path;
    // An empty image path gives a fill path of "-fill", so the second shape holds one empty and
    // one non-empty text at once.
    s.fill_image_path = path ? std::optional<std::string>(*path + "-fill") : std::nullopt;
    EXPECT_EQ(std::optional<std::string>(s.image_path), path);
    shapes.push_back(s);
  }
  for (std::size_t i = 0; i < shapes.size(); ++i)
    for (std::size_t j = 0; j < shapes.size(); ++j) EXPECT_EQ(shapes[i] == shapes[j], i == j) << i << " " << j;

  // Appending to the copy's path would show up in the original if the two shared their text.
  ShapeItem copy = shapes[2];
  *copy.image_path += "x";
  EXPECT_EQ(*shapes[2].image_path, "/pics/a b.png") << "the copy's text is its own";
  // Assigning an absent path over a set one has to clear it, not leave the old text behind.
  copy = shapes[0];
  EXPECT_FALSE(copy.image_path);
  EXPECT_EQ(copy, shapes[0]);

  DesignStore d;
  build_sample_design(d);
  ArtboardItem& a = d.layers[0].pages[0].artboards[0];
  for (const ShapeItem& s : shapes) a.shapes.push_back(s);
  const std::string text = design_to_json_text(d);
  EXPECT_NE(text.find(R"("fill_image_path":"-fill",)"), std::string::npos);
  EXPECT_NE(text.find(R"("image_path":"/pics/a b.png",)"), std::string::npos);
  auto back = parse_design_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  const ShapeList& read = back->layers[0].pages[0].artboards[0].shapes;
  // The sample's own shape comes first in the list, so the three added ones are counted from the
  // end. The size is unsigned and would wrap around in size() - 3 on a shorter list, hence the
  // stop here.
  ASSERT_GE(read.size(), 3u);
  EXPECT_FALSE(read[read.size() - 3].image_path);
  // This one must come back empty but set, and the one before it absent. They differ in the file
  // as "" and null.
  EXPECT_EQ(read[read.size() - 2].image_path, "");
  EXPECT_EQ(read[read.size() - 1].fill_image_path, "/pics/a b.png-fill");
}

TEST(InkStoredForm, SmallRecordWritersAndReaders) {
  PathNode n{{1, 2}, PathNodeKind::Smooth, {-1, 0}, {1, 0.5f}, 3};
  // The small records are also written and read on their own, without a shape around them, so an
  // error here points to the record at fault.
  EXPECT_EQ(wd::json::to_compact(serialize_path_node(n)),
            R"({"pos":[1.0,2.0],"kind":"smooth","hin":[-1.0,0.0],"hout":[1.0,0.5],"corner_radius":3.0})");
  EXPECT_EQ(*deserialize_path_node(serialize_path_node(n)), n);
  // The ring is open because closed is the default: a writer that left the key out would not pass
  // the comparison below.
  PathRing r{{n}, false};
  // Ten characters are enough to show that the nodes come first, as the node's own text has been
  // compared in full above.
  EXPECT_EQ(wd::json::to_compact(serialize_path_ring(r)).substr(0, 10), R"({"nodes":[)");
  EXPECT_EQ(*deserialize_path_ring(serialize_path_ring(r)), r);
  GradientStop st{0.0f, {1, 2, 3, 4}};
  EXPECT_EQ(wd::json::to_compact(serialize_gradient_stop(st)), R"({"t":0.0,"rgba":[1,2,3,4]})");
  // In array form a gradient stop needs both its offset and its colour, so one value is refused.
  EXPECT_FALSE(deserialize_gradient_stop(wd::json::Json::array({0.5})));
  ShapeItem s = new_shape("S", 1, 2, 3, 4);
  EXPECT_EQ(*deserialize_shape_item(serialize_shape_item(s)), s);
}

// Puts a NaN or an infinity at several depths of the tree. One null in the place of a required
// number would cost the user the complete design, so each has to be written as a value that reads
// back.
TEST(InkStoredForm, DesignWithNonFiniteValuesStaysReadable) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem& a = d.layers[0].pages[0].artboards[0];
  a.width = NAN;
  a.unit_h = INFINITY;
  a.guides.push_back({GuideAxis::Vertical, NAN});
  // Spoils single components and leaves their neighbours valid: the position {NaN, 1} comes back
  // as {0, 1}.
  a.shapes[0].path_rings.push_back({{PathNode{{NAN, 1}, PathNodeKind::Corner, {INFINITY, 0}, {}, NAN}}, true});
  a.shapes[0].fill_stops.push_back({NAN, {1, 2, 3, 4}});
  auto back = parse_design_text(design_to_json_text(d));
  ASSERT_TRUE(back) << back.error();
  const ArtboardItem& b = back->layers[0].pages[0].artboards[0];
  // The artboard defaults are 800 by 600, so the broken width and cell height return to those and
  // not to 0.
  EXPECT_EQ(b.width, 800);
  EXPECT_EQ(b.unit_h, 600);
  EXPECT_EQ(b.guides[0].pos, 0);
  EXPECT_EQ(b.shapes[0].path_rings[0].nodes[0].pos, (Vec2{0, 1}));
  EXPECT_EQ(b.shapes[0].fill_stops[0].t, 0);
}

// A design file as the program writes it reads and writes back byte for byte.
TEST(InkStoredForm, DesignFixtureReadsAndWritesBackByteForByte) {
  auto d = wd::testing_stores::expect_text_store_round_trip("ink_slate_design.json", parse_design_text,
                                                            design_to_json_text);
  ASSERT_TRUE(d);
  // Spot checks on the content, since the round trip alone would not notice a reader and a writer
  // that make the same mistake. at() throws if the fixture has fewer entries than expected.
  const ArtboardItem& ab = d->layers.at(0).pages.at(0).artboards.at(0);
  EXPECT_EQ(ab.shapes.at(0).path_rings.at(0).nodes.at(1).kind, PathNodeKind::Smooth);
  EXPECT_EQ(ab.shapes.at(1).fill_map->h, 0.75f);
  EXPECT_EQ(ab.guides.at(1).axis, GuideAxis::Horizontal);
  EXPECT_FALSE(d->layers.at(1).selected_page);
}

// The reader lexes the text itself: of values the record takes (a string, a number) and of the
// text around them, it takes what the JSON library takes, reads the same string and number, and
// refuses what the library refuses.
TEST(InkStoredForm, ReaderTakesExactlyTheJsonLibrarysText) {
  // Starts with valid texts and goes on to broken ones: lone or mismatched surrogates, cut or
  // unknown escapes, raw control characters, and UTF-8 that is truncated, overlong, a surrogate or
  // beyond U+10FFFF. The text with a zero byte is built with its length of 5, because a plain C
  // string would end at that byte.
  const std::string strings[] = {
      R"("plain")", R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u00C9\u0000x")", R"("\ud83d\ude00")",
      "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\u12")", R"("\u12g4")", R"("\x")",
      "\"\x01\"", "\"a\tb\"", "\"\x7f\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xc3\"", "\"\xe0\x80\xaf\"",
      "\"\xed\xa0\x80\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"",
      "\"\x80\"", std::string("\"a\0b\"", 5), R"("open)", R"("open\)", "'single'", "nul"};
  // Includes values around the ends of the 64-bit integer ranges, where the library changes from
  // integers to doubles, and exponents beyond what a double can hold. The rest are near misses
  // that other number parsers accept, such as "01", ".5", "+1" and "0x10".
  const std::string numbers[] = {
      "0", "-0", "7", "-7", "0.5", "-0.25", "1e3", "1E+3", "2e-1", "1.5E-2", "1e300", "-1e300", "1e400", "-1e400",
      "1e-400", "-1e-400", "0.0000001e-400", "123456789012345678901234567890", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "01", "-01", "1.", ".5", "-", "+1",
      "1e", "1e+", "0x10", "1.5.2", "Infinity", "NaN", "--1", "1 2", "tru", "nul"};
  // Compares the two verdicts and returns the library's value when both accept the text, so the
  // callers can compare the values too. If both refuse, it returns nothing and the caller moves
  // on. accept comes first because parse throws on bad text.
  auto check = [](const std::string& text, const std::string& what) {
    const bool library = wd::json::Json::accept(text);
    auto ours = parse_shape_text(text);
    EXPECT_EQ(bool(ours), library) << what << " in " << text << (ours ? "" : ": " + ours.error());
    std::optional<wd::json::Json> read;
    if (library && ours) read = wd::json::Json::parse(text);
    return read;
  };
  for (const auto& v : strings) {
    // The value under test goes into an otherwise valid shape, so a refusal can be due to that
    // value alone.
    const std::string text = R"({"id":"s1","name":"A","kind":"text_box","x":1,"y":2,"w":3,"h":4,"label_text":)" + v + "}";
    if (auto j = check(text, v)) {
      EXPECT_EQ(parse_shape_text(text)->label_text, (*j)["label_text"].get<std::string>()) << v;
    }
  }
  for (const auto& v : numbers) {
    const std::string text = R"({"id":"s1","name":"A","kind":"rect","x":)" + v + R"(,"y":2,"w":3,"h":4})";
    if (auto j = check(text, v)) {
      const double d = (*j)["x"].get<double>();
      // The number is limited before it is converted, because converting a double outside the
      // float range is undefined. So 1e300 is expected as the largest float, and 0.5 simply as
      // 0.5.
      const float want = d > std::numeric_limits<float>::max()    ? std::numeric_limits<float>::max()
                         : d < -std::numeric_limits<float>::max() ? -std::numeric_limits<float>::max()
                                                                  : float(d);
      EXPECT_EQ(parse_shape_text(text)->x, want) << v;
    }
  }
  // The text around and between the values.
  const std::string shape = kMinimalShape;
  // Covers a whole and a cut byte order mark, a form feed and a no-break space, which JSON does
  // not count as blanks, trailing text, a missing brace, stray commas and a comment. Several
  // errors sit inside an unknown key, because content that is skipped must still be checked.
  const std::string framings[] = {
      " \t\r\n" + shape + " \n", "\xef\xbb\xbf" + shape, "\xef\xbb" + shape, "\f" + shape, shape + "x", shape + shape,
      shape + ",", "\xc2\xa0" + shape, shape.substr(0, shape.size() - 1), shape.substr(0, shape.size() - 1) + ",}",
      R"({"id" : "s1" , "name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4 })",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":[1,[],{},{"a":[true,false,null]}]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":[1,]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":{"a"}})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":{"a":1,}})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":[1 2]})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":{1:2}})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4 /* note */})",
      R"({"id":"s1","name":"A","kind":"rect","x":1,"y":2,"w":3,"h":4,"extra":[)", "", " ", "{"};
  // The shape is the same in the accepted texts, so just the verdicts are compared and the
  // returned value is ignored.
  for (const auto& text : framings) check(text, "framing");
  // Nesting is followed to a bound well past anything the design writes, and refused beyond it.
  const auto nested = [&](int depth) {
    return shape.substr(0, shape.size() - 1) + R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_shape_text(nested(500)));
  // Far beyond the limit the reader has to answer with an error. Following every level by
  // recursion could exhaust the stack and end the program.
  auto deep = parse_shape_text(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nesting too deep"), std::string::npos) << deep.error();
  // A refusal says where.
  auto bad = parse_shape_text("{\"id\":\"s1\",\n \"name\":tru}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 2"), std::string::npos) << bad.error();
}
