// The slide model: package parts, DrawingML colours and styles, text bodies, shape trees, tables,
// presentation loading on hand-made packages, and the Markdown outline.
#include <gtest/gtest.h>

#include "paper_turn/office_colors.hpp"
#include "paper_turn/pptx_view.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using pt::SlideColor;

namespace {

// Parses an XML snippet; the returned document owns the tree.
std::unique_ptr<pugi::xml_document> xml(const std::string& text) {
  // The document is on the heap so that nodes taken from it stay valid after the return. EXPECT is
  // used because ASSERT returns without a value and so works only in void functions. Prefixes such
  // as a: need no declaration here, since pugixml does not resolve namespaces.
  auto doc = std::make_unique<pugi::xml_document>();
  EXPECT_TRUE(doc->load_string(text.c_str())) << text;
  return doc;
}

// Parses one colour element, with its transforms as children. An empty result means that the
// element gives no usable colour, which is not the same as black.
std::optional<SlideColor> colour(const std::string& snippet, const pt::PptxTheme& theme = pt::default_pptx_theme()) {
  auto doc = xml(snippet);
  return pt::parse_pptx_color(doc->document_element(), theme);
}

// Takes a whole p:sp, because the style depends both on p:spPr and on the references in p:style.
pt::ShapeStyle style_of(const std::string& shape) {
  auto doc = xml(shape);
  return pt::resolve_shape_style(doc->document_element(), pt::default_pptx_theme());
}

}  // namespace

TEST(OfficeColors, TintShadeAndSlideNames) {
  // The factor says how much of the colour is kept: at 1 it is unchanged, at 0 tint ends in white
  // and shade in black.
  EXPECT_EQ(wd::paper_turn::tint_rgb(0xC47244, 1.0), 0xC47244u);
  EXPECT_EQ(wd::paper_turn::tint_rgb(0xC47244, 0.0), 0xFFFFFFu);
  EXPECT_EQ(wd::paper_turn::shade_rgb(0xC47244, 0.0), 0u);
  EXPECT_EQ(wd::paper_turn::shade_rgb(0x000101, 0.5), 0x000101u);  // 0.5 rounds away from zero
  EXPECT_EQ(wd::paper_turn::shade_rgb(0x808080, 7.0), 0x808080u);   // clamped to 1
  struct Case {
    const char* name;
    std::optional<std::uint64_t> number;
  };
  // The number may have a plus sign but needs at least one digit. A minus sign, a missing number
  // and one too large for 64 bits are refused, not wrapped or cut. Numbers in these names decide
  // the slide order when there is no list.
  for (const auto& c : {Case{"ppt/slides/slide3.xml", 3}, Case{"\\PPT\\Slides\\Slide12.XML", 12},
                        Case{"/ppt/slides/slide+7.xml", 7}, Case{"ppt/slides/slide+.xml", {}},
                        Case{"ppt/slides/slide-1.xml", {}}, Case{"ppt/slides/slide.xml", {}},
                        Case{"ppt/slides/slide99999999999999999999.xml", {}}, Case{"ppt/slides/_rels/slide1.xml.rels", {}}}) {
    const auto r = wd::paper_turn::slide_xml_path(c.name);
    ASSERT_EQ(r.has_value(), c.number.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->first, *c.number);
      // The path comes back exactly as given, with its case and slashes, so it can still be used
      // to find the archive entry.
      EXPECT_EQ(r->second, c.name);
    }
  }
}

TEST(PptxColors, HexAndSchemeAndSystemColours) {
  struct Case {
    std::string xml;
    std::optional<SlideColor> want;
  };
  const SlideColor navy{31, 78, 121, 255};
  // Spaces, a leading # and lower case are accepted, and digits after the sixth are ignored. Five
  // digits are too few. 1F4E79 is 31, 78, 121. The case with the two-byte letter has six bytes but
  // not six hex digits, so counting bytes is not enough; its literal is split to end the hex
  // escape before 79. A system colour without a readable lastClr falls back to the colour its name
  // stands for.
  const Case cases[] = {
      {R"(<a:srgbClr val="1F4E79"/>)", navy},
      {R"(<a:srgbClr val=" 1f4e79 "/>)", navy},
      {R"(<a:srgbClr val="#1F4E79"/>)", navy},
      {R"(<a:srgbClr val="1F4E7"/>)", std::nullopt},
      {R"(<a:srgbClr val="1F4E79AA"/>)", navy},
      {R"(<a:srgbClr val="GG0000"/>)", std::nullopt},
      {"<a:srgbClr val=\"1F\xC3\xA9" "79\"/>", std::nullopt},
      {R"(<a:schemeClr val="bg1"/>)", SlideColor{255, 255, 255, 255}},
      {R"(<a:schemeClr val="phClr"/>)", SlideColor{0, 0, 0, 255}},
      {R"(<a:schemeClr/>)", std::nullopt},
      {R"(<a:sysClr val="windowText" lastClr="000000"/>)", SlideColor{0, 0, 0, 255}},
      {R"(<a:sysClr val="window"/>)", SlideColor{255, 255, 255, 255}},
      {R"(<a:sysClr val="window" lastClr="zz"/>)", SlideColor{255, 255, 255, 255}},
      {R"(<a:prstClr val="red"/>)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colour(c.xml), c.want) << c.xml;
}

TEST(PptxColors, Transforms) {
  struct Case {
    std::string transforms;
    SlideColor want;
  };
  // The base is accent1, (68, 114, 196), and values are in thousandths of a percent. Tint 40000
  // keeps 40% and adds 60% white: 68 * 0.4 + 255 * 0.6 = 180.2, so 180. Shade 50000 halves each
  // channel. Luminance changes go through HSL: 60000 then an offset of 40000 takes the lightness
  // from about 0.518 to 0.711. Alpha 50000 is 127.5, rounded to 128, and more than 100000 is
  // clamped. An unreadable, missing or unsupported transform leaves the colour alone.
  const Case cases[] = {
      {R"(<a:lumMod val="75000"/>)", {47, 85, 151, 255}},
      {R"(<a:lumMod val="60000"/><a:lumOff val="40000"/>)", {143, 171, 219, 255}},
      {R"(<a:tint val="40000"/>)", {180, 199, 231, 255}},
      {R"(<a:shade val="50000"/>)", {34, 57, 98, 255}},
      {R"(<a:alpha val="50000"/>)", {68, 114, 196, 128}},
      {R"(<a:alpha val="150000"/>)", {68, 114, 196, 255}},
      {R"(<a:lumMod val="x"/>)", {68, 114, 196, 255}},
      {R"(<a:lumMod/>)", {68, 114, 196, 255}},
      {R"(<a:tint val="0"/>)", {255, 255, 255, 255}},
      {R"(<a:lumOff val="100000"/>)", {255, 255, 255, 255}},
      {R"(<a:satMod val="50000"/>)", {68, 114, 196, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour("<a:schemeClr val=\"accent1\">" + c.transforms + "</a:schemeClr>"), c.want) << c.transforms;
  }
  // Grey has no saturation, so halving the lightness must keep the channels equal: 128 becomes 64
  // with no colour cast.
  EXPECT_EQ(colour(R"(<a:srgbClr val="808080"><a:lumMod val="50000"/></a:srgbClr>)"), (SlideColor{64, 64, 64, 255}));
}

TEST(PptxColors, HslRoundTripsThroughGrey) {
  // Hue is a fraction of a full turn, so 2/3 is blue. Half lightness is 127.5 and rounds up to
  // 128.
  EXPECT_EQ(pt::hsl_to_rgb(0, 0, 0.5), (pt::Rgb{128, 128, 128}));
  EXPECT_EQ(pt::hsl_to_rgb(0, 1, 0.5), (pt::Rgb{255, 0, 0}));
  EXPECT_EQ(pt::hsl_to_rgb(2.0 / 3, 1, 0.5), (pt::Rgb{0, 0, 255}));
}

TEST(PptxStyles, FillOutlineAndShadow) {
  // A gradient is drawn as one flat colour, that of its first stop.
  auto s = style_of(R"(<p:sp><p:spPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="FF0000"/></a:gs>
      <a:gs pos="100000"><a:srgbClr val="0000FF"/></a:gs></a:gsLst></a:gradFill></p:spPr></p:sp>)");
  EXPECT_EQ(s.fill, (SlideColor{255, 0, 0, 255}));
  s = style_of(R"(<p:sp><p:spPr><a:gradFill/></p:spPr><p:style><a:fillRef idx="1"><a:srgbClr val="00FF00"/></a:fillRef></p:style></p:sp>)");
  EXPECT_FALSE(s.fill);  // no fall back to the style when the shape names a gradient
  // A solid fill with an unsupported colour kind gives no fill at all.
  s = style_of(R"(<p:sp><p:spPr><a:solidFill><a:prstClr val="red"/></a:solidFill></p:spPr></p:sp>)");
  EXPECT_FALSE(s.fill);
  // Index 0 in fillRef means no fill even though a colour stands inside it. The line reference
  // does count, and without an a:ln width the outline is 12700 EMU, one point.
  s = style_of(R"(<p:sp><p:style><a:fillRef idx="0"><a:srgbClr val="00FF00"/></a:fillRef>
      <a:lnRef idx="1"><a:schemeClr val="accent1"/></a:lnRef></p:style></p:sp>)");
  EXPECT_FALSE(s.fill);
  EXPECT_EQ(s.line, (SlideColor{68, 114, 196, 255}));
  EXPECT_EQ(s.line_width, 12700);
  EXPECT_EQ(s.text_color, (SlideColor{0, 0, 0, 255}));
  // A width of 0 still draws a line, at half a point (6350 EMU), so that the outline does not
  // vanish.
  s = style_of(R"(<p:sp><p:spPr><a:ln w="0"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln></p:spPr></p:sp>)");
  EXPECT_EQ(s.line_width, 6350);
  s = style_of(R"(<p:sp><p:spPr><a:ln w="25400"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln></p:spPr></p:sp>)");
  EXPECT_EQ(s.line_width, 25400);
  // Unlike a fill, an outline whose gradient gives no colour does fall back to the style's lnRef.
  s = style_of(R"(<p:sp><p:spPr><a:ln><a:gradFill/></a:ln></p:spPr><p:style><a:lnRef idx="2"><a:srgbClr val="112233"/></a:lnRef></p:style></p:sp>)");
  EXPECT_EQ(s.line, (SlideColor{0x11, 0x22, 0x33, 255}));
  // An effect list in the shape itself, even an empty one, overrides the effect reference of the
  // style. That is how a shape turns off an inherited shadow.
  s = style_of(R"(<p:sp><p:spPr><a:effectLst/></p:spPr><p:style><a:effectRef idx="1"/></p:style></p:sp>)");
  EXPECT_FALSE(s.shadow);
  // A shadow without a colour element is dropped, not drawn in a default colour.
  s = style_of(R"(<p:sp><p:spPr><a:effectLst><a:outerShdw blurRad="5"/></a:effectLst></p:spPr></p:sp>)");
  EXPECT_FALSE(s.shadow);
  struct Ref {
    const char* idx;
    std::optional<std::int64_t> dist;
  };
  // Usable indexes count from 1, with an optional plus sign. Zero, a negative index, a bare sign
  // and 4, which is past the end, give no shadow; the distance shows which of the theme's effects
  // was picked.
  for (const auto& r : {Ref{"0", {}}, Ref{"-1", {}}, Ref{"+", {}}, Ref{"4", {}}, Ref{"2", 23000}, Ref{"+1", 20000}}) {
    s = style_of(std::string("<p:sp><p:style><a:effectRef idx=\"") + r.idx + "\"/></p:style></p:sp>");
    ASSERT_EQ(s.shadow.has_value(), r.dist.has_value()) << r.idx;
    if (s.shadow) {
      EXPECT_EQ(s.shadow->dist, *r.dist);
    }
  }
}

TEST(PptxStyles, GeometryAndCorner) {
  struct Case {
    std::string geom;
    pt::ShapeGeometry g;
    float corner;
  };
  // The corner is the guide value over 100000, held between 0 and 0.5: 80000 would be 0.8 and
  // becomes 0.5, -5000 becomes 0. Only the guide named adj counts, so round2SameRect takes 20000
  // and not adj1's 10000. Without a plain "val" formula the default 0.16667 stays. Shapes other
  // than ellipses and round rectangles are treated as rectangles.
  const Case cases[] = {
      {R"(<a:prstGeom prst="ellipse"/>)", pt::ShapeGeometry::Ellipse, 0},
      {R"(<a:prstGeom prst="line"/>)", pt::ShapeGeometry::Rect, 0},
      {R"(<a:custGeom/>)", pt::ShapeGeometry::Rect, 0},
      {R"(<a:prstGeom prst="roundRect"/>)", pt::ShapeGeometry::RoundRect, 0.16667f},
      {R"(<a:prstGeom prst="roundRect"><a:avLst><a:gd name="adj" fmla="val 50000"/></a:avLst></a:prstGeom>)", pt::ShapeGeometry::RoundRect, 0.5f},
      {R"(<a:prstGeom prst="roundRect"><a:avLst><a:gd name="adj" fmla="val 80000"/></a:avLst></a:prstGeom>)", pt::ShapeGeometry::RoundRect, 0.5f},
      {R"(<a:prstGeom prst="roundRect"><a:avLst><a:gd name="adj" fmla="val -5000"/></a:avLst></a:prstGeom>)", pt::ShapeGeometry::RoundRect, 0},
      {R"(<a:prstGeom prst="round2SameRect"><a:avLst><a:gd name="adj1" fmla="val 10000"/><a:gd name="adj" fmla="val 20000"/></a:avLst></a:prstGeom>)", pt::ShapeGeometry::RoundRect, 0.2f},
      {R"(<a:prstGeom prst="roundRect"><a:avLst><a:gd name="adj" fmla="*/ 1 2 3"/></a:avLst></a:prstGeom>)", pt::ShapeGeometry::RoundRect, 0.16667f},
  };
  for (const auto& c : cases) {
    const auto s = style_of("<p:sp><p:spPr>" + c.geom + "</p:spPr></p:sp>");
    EXPECT_EQ(s.geometry, c.g) << c.geom;
    EXPECT_FLOAT_EQ(s.corner, c.corner) << c.geom;
  }
}

TEST(PptxStyles, Backgrounds) {
  const auto theme = pt::default_pptx_theme();
  // The parsed document is held in d for the length of the call, since the node passed on belongs
  // to it.
  auto bg = [&](const std::string& x) { auto d = xml(x); return pt::background_color(d->document_element(), theme); };
  // A picture background has no colour, so the result is empty and a caller can tell it from
  // white. A bgRef gives the colour it carries; bg2 is E7E6E6 in the default theme.
  EXPECT_FALSE(bg(R"(<p:sld><p:cSld><p:bg><p:bgPr><a:blipFill/></p:bgPr></p:bg></p:cSld></p:sld>)"));
  EXPECT_EQ(bg(R"(<p:sld><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg2"/></p:bgRef></p:bg></p:cSld></p:sld>)"),
            (SlideColor{0xE7, 0xE6, 0xE6, 255}));
  EXPECT_EQ(bg(R"(<p:sld><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val="102030"/></a:solidFill></p:bgPr></p:bg></p:cSld></p:sld>)"),
            (SlideColor{0x10, 0x20, 0x30, 255}));
  EXPECT_FALSE(bg(R"(<p:sld/>)"));
}

TEST(PptxText, BodyPropertiesAndParagraphs) {
  const auto theme = pt::default_pptx_theme();
  const SlideColor grey{9, 9, 9, 255};
  // The 18 points and the grey are what runs get when the text says nothing itself. The odd grey
  // of 9, 9, 9 makes it plain that the passed colour was used and not black.
  auto body = [&](const std::string& inner) {
    auto d = xml("<p:txBody>" + inner + "</p:txBody>");
    return pt::parse_text_body(d->document_element(), theme, 18, false, grey);
  };
  auto b = body("<a:p><a:r><a:t>x</a:t></a:r></a:p>");
  // Default insets are a tenth of an inch at the left and a twentieth at the top, with 914400 EMU
  // to the inch.
  EXPECT_EQ(b.inset_l, 91440);
  EXPECT_EQ(b.inset_t, 45720);
  EXPECT_EQ(b.anchor, pt::TextAnchor::Top);
  ASSERT_EQ(b.paragraphs.size(), 1u);
  EXPECT_EQ(b.paragraphs[0].runs[0].size_pt, 18.f);
  EXPECT_EQ(b.paragraphs[0].runs[0].color, grey);

  // An anchor the model does not know, such as "just", counts as top.
  for (const auto& [anchor, want] : std::vector<std::pair<std::string, pt::TextAnchor>>{
           {"ctr", pt::TextAnchor::Center}, {"b", pt::TextAnchor::Bottom}, {"t", pt::TextAnchor::Top}, {"just", pt::TextAnchor::Top}}) {
    EXPECT_EQ(body("<a:bodyPr anchor=\"" + anchor + "\"/>").anchor, want) << anchor;
  }
  // An unreadable inset falls back to its default, but 0 is a real value and must not be taken for
  // a missing one.
  b = body(R"(<a:bodyPr lIns="abc" tIns="0"/>)");
  EXPECT_EQ(b.inset_l, 91440);
  EXPECT_EQ(b.inset_t, 0);

  struct Indent {
    const char* ppr;
    std::int64_t indent;
  };
  // An explicit left margin wins over the level. Without a readable one, each level adds 228600
  // EMU, a quarter inch, so level 2 gives 457200.
  for (const auto& c : {Indent{R"(marL="342900" lvl="2")", 342900}, Indent{R"(lvl="2")", 457200}, Indent{R"(marL="x" lvl="1")", 228600}}) {
    b = body(std::string("<a:p><a:pPr ") + c.ppr + "/><a:r><a:t>x</a:t></a:r></a:p>");
    EXPECT_EQ(b.paragraphs[0].indent, c.indent) << c.ppr;
  }
  // buNone wins even with a bullet character beside it. Sizes are in hundredths of a point: the
  // paragraph default of 2400 gives the first run 24, and the second run's own 50 would be half a
  // point and is raised to 1.
  b = body(R"(<a:p><a:pPr algn="ctr"><a:buNone/><a:buChar char="*"/><a:defRPr sz="2400"/></a:pPr>
      <a:r><a:t>a</a:t></a:r><a:r><a:rPr sz="50"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:rPr><a:t>b</a:t></a:r></a:p>)");
  EXPECT_FALSE(b.paragraphs[0].bullet);
  EXPECT_EQ(b.paragraphs[0].align, pt::ParaAlign::Center);
  EXPECT_EQ(b.paragraphs[0].runs[0].size_pt, 24.f);
  EXPECT_EQ(b.paragraphs[0].runs[1].size_pt, 1.f);
  EXPECT_EQ(b.paragraphs[0].runs[1].color, (SlideColor{255, 0, 0, 255}));
  // In the last paragraph each break becomes a run of its own holding a newline, and a field gives
  // its stored text. So the four runs are x, newline, newline and 3, and two breaks in a row are
  // not merged.
  b = body(R"(<a:p><a:r><a:rPr sz="1800"/><a:t>   </a:t></a:r></a:p><a:p><a:br/></a:p>
      <a:p><a:pPr><a:buChar char="-"/></a:pPr><a:r><a:t>x</a:t></a:r><a:br/><a:br/><a:fld type="slidenum"><a:t>3</a:t></a:fld></a:p>)");
  ASSERT_EQ(b.paragraphs.size(), 1u);  // blank and break-only paragraphs leave no trace
  EXPECT_TRUE(b.paragraphs[0].bullet);
  ASSERT_EQ(b.paragraphs[0].runs.size(), 4u);
  EXPECT_EQ(b.paragraphs[0].runs[1].text, "\n");
  EXPECT_EQ(b.paragraphs[0].runs[3].text, "3");
}

TEST(PptxPackageParts, NamesTargetsAndRelationships) {
  // Backslashes become slashes and the leading one goes, so that a path has one spelling for
  // lookups.
  EXPECT_EQ(pt::normalize_part_path("\\ppt\\slides\\slide1.xml"), "ppt/slides/slide1.xml");
  // The relationships of a part lie in a _rels folder beside it; a part at the root has them in
  // _rels at the root.
  EXPECT_EQ(pt::rels_path_of("ppt/slides/slide3.xml"), "ppt/slides/_rels/slide3.xml.rels");
  EXPECT_EQ(pt::rels_path_of("root.xml"), "_rels/root.xml.rels");
  struct Case {
    const char* source;
    const char* target;
    const char* want;
  };
  // Targets are relative to the folder of the source part, unless they begin with a slash. Going
  // up stops at the root: three steps up from ppt/slides is one too many, and the extra one is
  // ignored, leaving x.png.
  for (const auto& c : {Case{"ppt/slides/slide3.xml", "../slideLayouts/slideLayout2.xml", "ppt/slideLayouts/slideLayout2.xml"},
                        Case{"ppt/presentation.xml", "slides/slide1.xml", "ppt/slides/slide1.xml"},
                        Case{"ppt/slides/slide1.xml", "/ppt/media/image1.png", "ppt/media/image1.png"},
                        Case{"ppt/slides/slide1.xml", "../../../x.png", "x.png"},
                        Case{"ppt/slides/slide1.xml", ".\\media\\.\\a.png", "ppt/slides/media/a.png"}}) {
    EXPECT_EQ(pt::resolve_part_target(c.source, c.target), c.want) << c.target;
  }
  // The kind is read from the last segment of the type, so different address prefixes give the
  // same result. External targets and entries without an id are left out, while an entry without a
  // target stays with an empty one. Of the seven elements, r1, r2, r4 and r5 remain, r4 being
  // given twice.
  const auto rels = pt::parse_rels(R"(<Relationships>
    <Relationship Id="r1" Type="http://x/officeDocument/2006/relationships/slideLayout" Target="a.xml"/>
    <Relationship Id="r2" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/image" Target="b.png"/>
    <Relationship Id="r3" Type="http://x/hyperlink" Target="https://e" TargetMode="External"/>
    <Relationship Id="r4" Type="/slide" Target="s.xml"/>
    <Relationship Type="/theme" Target="t.xml"/>
    <Relationship Id="r5" Type="x"/>
    <Relationship Id="r4" Type="http://x/theme" Target="t2.xml"/></Relationships>)");
  ASSERT_EQ(rels.size(), 4u);
  EXPECT_EQ(rels.at("r1").kind, pt::RelKind::SlideLayout);
  EXPECT_EQ(rels.at("r2").kind, pt::RelKind::Image);
  EXPECT_EQ(rels.at("r4").kind, pt::RelKind::Theme);  // the later one replaces
  EXPECT_EQ(rels.at("r4").target, "t2.xml");
  EXPECT_EQ(rels.at("r5").kind, pt::RelKind::Other);
  EXPECT_EQ(rels.at("r5").target, "");
  // Broken XML gives no relationships instead of an error, so a damaged part costs its links and
  // not the whole deck.
  EXPECT_TRUE(pt::parse_rels("<broken").empty());
}

TEST(PptxPackageParts, EntriesFoundByNormalisedAndCaseFoldedNames) {
  pt_test::TempDir dir;
  // The last two entries sit on either side of the size limit: a part of exactly kMaxPartBytes is
  // read, one byte more is refused. The refusal looks the same as a missing entry, an empty
  // optional.
  pt_test::write_zip(dir / "p.pptx", {{"\\ppt\\slides\\slide1.xml", "one"}, {"PPT/Slides/Slide2.XML", "two"},
                                      {"big.bin", std::string(pt::kMaxPartBytes, 'x')},
                                      {"bigger.bin", std::string(pt::kMaxPartBytes + 1, 'x')}});
  auto pkg = pt::PptxPackage::open(dir / "p.pptx");
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->read_text("ppt/slides/slide1.xml"), std::optional<std::string>("one"));
  // Both sides are normalised: the entry is stored in mixed case and asked for in lower case with
  // a leading slash.
  EXPECT_EQ(pkg->read_text("/ppt/slides/slide2.xml"), std::optional<std::string>("two"));
  EXPECT_EQ(pkg->read_bytes("big.bin")->size(), pt::kMaxPartBytes);
  EXPECT_FALSE(pkg->read_bytes("bigger.bin"));
  EXPECT_FALSE(pkg->read_bytes("missing.xml"));
}

namespace {

// Runs the shape walk over a snippet from an identity transform, so the results are in the
// snippet's own coordinates unless a group changes them. The skip flag is what master and layout
// walks use to leave out content placeholders.
std::vector<pt::SlideShape> walk(const std::string& tree, bool skip = false, const pt::ShapeTreeContext& ctx = {},
                                 const pt::ImageMap& images = {}) {
  auto d = xml(tree);
  std::vector<pt::SlideShape> out;
  pt::ShapeTreeContext c = ctx;
  // A context made only to carry placeholder boxes has no theme colours, and scheme colours such
  // as accent1 would not resolve. The copy lets the default theme be filled in without touching
  // the caller's context.
  if (c.theme.colors.empty()) c.theme = pt::default_pptx_theme();
  pt::walk_shape_tree(d->document_element(), pt::ShapeTransform{}, skip, c, images, out);
  return out;
}

std::string xfrm(int x, int y, int cx, int cy) {
  return "<a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></a:xfrm>";
}

// The red fill gives the shape something to draw; without fill, line, text or picture the walk
// would drop it, and a position test would find nothing.
std::string filled(const std::string& pos, const std::string& extra = "") {
  return "<p:sp>" + extra + "<p:spPr>" + pos + "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:spPr></p:sp>";
}

}  // namespace

TEST(PptxShapes, GroupsPlaceTheirChildren) {
  // The group maps its child space of 8000 x 4000 onto 4000 x 2000, a scale of one half: x = 1000
  // + 800 / 2 = 1400 and y = 2000 + 400 / 2 = 2200. The shadow's blur is scaled as well, from
  // 10000 to 5000.
  const auto shapes = walk(R"(<p:spTree><p:grpSp><p:grpSpPr><a:xfrm><a:off x="1000" y="2000"/><a:ext cx="4000" cy="2000"/>
      <a:chOff x="0" y="0"/><a:chExt cx="8000" cy="4000"/></a:xfrm></p:grpSpPr>
      <p:sp><p:spPr><a:xfrm><a:off x="800" y="400"/><a:ext cx="1600" cy="800"/></a:xfrm>
      <a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:effectLst><a:outerShdw blurRad="10000" dist="100">
      <a:srgbClr val="000000"/></a:outerShdw></a:effectLst></p:spPr></p:sp></p:grpSp></p:spTree>)");
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].x, 1400);
  EXPECT_EQ(shapes[0].y, 2200);
  EXPECT_EQ(shapes[0].cx, 800);
  EXPECT_EQ(shapes[0].cy, 400);
  ASSERT_TRUE(shapes[0].shadow);
  EXPECT_EQ(shapes[0].shadow->blur_rad, 5000);

  // A child extent of zero would divide by zero, so the scale is taken as 1. The offset still
  // counts: 100 + (50 - 40) = 110, and the width stays 20.
  const auto flat = walk("<p:spTree><p:grpSp><p:grpSpPr><a:xfrm><a:off x=\"100\" y=\"100\"/><a:ext cx=\"10\" cy=\"10\"/>"
                         "<a:chOff x=\"40\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>" +
                         filled(xfrm(50, 0, 20, 20)) + "</p:grpSp></p:spTree>");
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].x, 110);
  EXPECT_EQ(flat[0].cx, 20);
}

TEST(PptxShapes, AlternateContentAndDroppedItems) {
  const std::string shape = filled(xfrm(0, 0, 10, 10));
  const std::string pic = R"(<p:pic><p:blipFill><a:blip r:embed="rImg"/></p:blipFill><p:spPr>)" + xfrm(0, 0, 5, 5) + "</p:spPr></p:pic>";
  const pt::ImageMap images{{"rImg", "PNGDATA"}};
  // Choice and Fallback describe the same object twice, so taking both would draw it double.
  // Choice comes first, and the missing image shows that the fallback picture was not taken.
  auto both = walk("<p:spTree><mc:AlternateContent><mc:Choice>" + shape + "</mc:Choice><mc:Fallback>" + pic +
                   "</mc:Fallback></mc:AlternateContent></p:spTree>", false, {}, images);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_FALSE(both[0].image);
  // Without a Choice the Fallback is used. The picture's bytes are found in the image map under
  // the relationship id in r:embed.
  auto fallback = walk("<p:spTree><mc:AlternateContent><mc:Fallback>" + pic + "</mc:Fallback></mc:AlternateContent></p:spTree>",
                       false, {}, images);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].image, std::optional<std::string>("PNGDATA"));
  EXPECT_TRUE(walk("<p:spTree><mc:AlternateContent/></p:spTree>").empty());
  // Nothing to draw, a zero size, a chart frame: all dropped. A text box with text is kept.
  EXPECT_TRUE(walk("<p:spTree><p:sp><p:spPr>" + xfrm(0, 0, 10, 10) + "</p:spPr></p:sp>" + filled(xfrm(0, 0, 0, 10)) +
                   R"(<p:graphicFrame><p:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/></p:xfrm><a:graphic><c:chart/></a:graphic></p:graphicFrame></p:spTree>)")
                  .empty());
  // The text box has neither fill nor line and is kept for its text alone. The connector is kept
  // for its outline; its preset "line" is modelled as a rectangle, here only 1 EMU high.
  auto text = walk("<p:spTree><p:sp><p:spPr>" + xfrm(0, 0, 10, 10) + "</p:spPr><p:txBody><a:p><a:r><a:t>hi</a:t></a:r></a:p></p:txBody></p:sp>"
                   R"(<p:cxnSp><p:spPr>)" + xfrm(0, 0, 10, 1) + R"(<a:prstGeom prst="line"/><a:ln><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln></p:spPr></p:cxnSp></p:spTree>)");
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0].paragraphs[0].runs[0].text, "hi");
  EXPECT_EQ(text[1].geometry, pt::ShapeGeometry::Rect);
  EXPECT_TRUE(text[1].line);
}

TEST(PptxShapes, PlaceholdersTakeTheirPositionFromLayoutOrMaster) {
  pt::ShapeTreeContext ctx;
  // A box is found by the placeholder's type and index, and its four numbers are x, y, width and
  // height. The numbers differ between boxes, so a wrong match shows at once.
  ctx.layout_boxes = {{{"ctrTitle", std::nullopt}, {100, 200, 300, 400}}, {{"body", "2"}, {1, 2, 3, 4}}};
  ctx.master_boxes = {{{"dt", std::nullopt}, {7, 7, 7, 7}}};
  auto with_ph = [](const std::string& ph, const std::string& pos = "") {
    return "<p:sp><p:nvSpPr><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:spPr>" + pos +
           "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:spPr></p:sp>";
  };
  // A slide's "title" takes the box of the layout's "ctrTitle", since the two types count as the
  // same.
  auto title = walk("<p:spTree>" + with_ph(R"(<p:ph type="title"/>)") + "</p:spTree>", false, ctx);
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0].x, 100);
  EXPECT_EQ(title[0].cy, 400);
  // A placeholder without a type is a content placeholder and matches "body", with index 2 on both
  // sides. In the next check the index differs, no position is found, and the shape is dropped.
  EXPECT_EQ(walk("<p:spTree>" + with_ph(R"(<p:ph idx="2"/>)") + "</p:spTree>", false, ctx)[0].x, 1);
  EXPECT_TRUE(walk("<p:spTree>" + with_ph(R"(<p:ph type="body" idx="1"/>)") + "</p:spTree>", false,
                   pt::ShapeTreeContext{{}, {{{"body", "2"}, {1, 2, 3, 4}}}, {}})
                  .empty());
  // The layout has no date box, so the lookup goes on to the master's.
  EXPECT_EQ(walk("<p:spTree>" + with_ph(R"(<p:ph type="dt"/>)") + "</p:spTree>", false, ctx)[0].x, 7);
  EXPECT_TRUE(walk("<p:spTree>" + with_ph(R"(<p:ph type="pic"/>)") + "</p:spTree>", false, ctx).empty());
  // A position of its own with zero width is no use, so the layout's box replaces it instead of
  // the shape being lost.
  EXPECT_EQ(walk("<p:spTree>" + with_ph(R"(<p:ph type="title"/>)", xfrm(5, 5, 0, 9)) + "</p:spTree>", false, ctx)[0].x, 100);
  // Master and layout walks keep slide numbers and the like, and drop content placeholders and pictures.
  auto master = walk("<p:spTree>" + with_ph(R"(<p:ph type="sldNum"/>)", xfrm(0, 0, 9, 9)) + with_ph(R"(<p:ph/>)", xfrm(0, 0, 9, 9)) +
                     with_ph(R"(<p:ph type="title"/>)", xfrm(0, 0, 9, 9)) + "</p:spTree>", true, ctx);
  EXPECT_EQ(master.size(), 1u);
  // A missing type and "obj" both mean general content. A subtitle is not body text, and a picture
  // placeholder does not match one without a type.
  EXPECT_TRUE(pt::placeholder_types_match(std::nullopt, std::string("obj")));
  EXPECT_TRUE(pt::placeholder_types_match(std::string("title"), std::string("ctrTitle")));
  EXPECT_FALSE(pt::placeholder_types_match(std::string("subTitle"), std::string("body")));
  EXPECT_FALSE(pt::placeholder_types_match(std::string("pic"), std::nullopt));
}

TEST(PptxTables, CellsFillTheFrameInProportion) {
  // Column widths and row heights come from the callers and are only proportions; the frame's cx
  // and cy give the real size.
  auto frame = [](const std::string& grid, const std::string& rows, int cx = 3000000, int cy = 1000000) {
    return "<p:spTree><p:graphicFrame><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" +
           std::to_string(cy) + "\"/></p:xfrm><a:graphic><a:graphicData><a:tbl><a:tblGrid>" + grid +
           "</a:tblGrid>" + rows + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame></p:spTree>";
  };
  // Columns of 1000 and 2000 share a frame of 3000000 as 1000000 and 2000000, and two equal rows
  // get 500000 each. Cells come out row by row, so index 2 is the first cell of the second row. A
  // cell with no fill, or a gradient with no stops, is opaque white.
  auto cells = walk(frame(R"(<a:gridCol w="1000"/><a:gridCol w="2000"/>)",
                          R"(<a:tr h="100"><a:tc/><a:tc><a:tcPr><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:tcPr></a:tc></a:tr>
                             <a:tr h="100"><a:tc><a:txBody><a:p><a:r><a:t>t</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:tcPr><a:gradFill/></a:tcPr></a:tc></a:tr>)"));
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[1].x, 1000000);
  EXPECT_EQ(cells[1].cx, 2000000);
  EXPECT_EQ(cells[2].y, 500000);
  EXPECT_EQ(cells[0].fill, (SlideColor{255, 255, 255, 255}));
  EXPECT_EQ(cells[1].fill, (SlideColor{68, 114, 196, 255}));
  EXPECT_EQ(cells[3].fill, (SlideColor{255, 255, 255, 255}));
  EXPECT_EQ(cells[0].anchor, pt::TextAnchor::Center);
  // Table text starts from 14 points, not from the 18 that the text body test passes in.
  EXPECT_EQ(cells[2].paragraphs[0].runs[0].size_pt, 14.f);
  EXPECT_EQ(cells[0].line_width, 6350);
  EXPECT_EQ(cells[0].line, (SlideColor{220, 220, 220, 255}));

  // Columns and rows are 100 each. The first cell spans two columns, and the one marked hMerge is
  // only its covered half and is left out. The third covers both rows, so the vMerge cell below it
  // is left out too, and a fourth cell in a three-column row has no place. Four cells remain.
  auto spans = walk(frame(R"(<a:gridCol w="1"/><a:gridCol w="1"/><a:gridCol w="1"/>)",
                          R"(<a:tr h="1"><a:tc gridSpan="2"/><a:tc hMerge="1"/><a:tc rowSpan="2"/></a:tr>
                             <a:tr h="1"><a:tc gridSpan="0"/><a:tc/><a:tc vMerge="1"/><a:tc/></a:tr>)", 300, 200));
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].cx, 200);
  EXPECT_EQ(spans[1].x, 200);
  EXPECT_EQ(spans[1].cy, 200);
  EXPECT_EQ(spans[3].x, 100);  // gridSpan 0 counts as 1
  // Columns without a width share the frame equally. Spans that run past the table are cut at its
  // edge, so the last cell is one column wide and one row high, 100 by 100.
  auto clipped = walk(frame(R"(<a:gridCol/><a:gridCol/><a:gridCol/>)", R"(<a:tr h="1"><a:tc/><a:tc/><a:tc gridSpan="5" rowSpan="3"/></a:tr>)", 300, 100));
  ASSERT_EQ(clipped.size(), 3u);
  EXPECT_EQ(clipped[2].cx, 100);
  EXPECT_EQ(clipped[2].cy, 100);
  // With no columns, or with a frame of zero width, there is nothing to share out and no cell is
  // made.
  EXPECT_TRUE(walk(frame("", R"(<a:tr h="1"><a:tc/></a:tr>)")).empty());
  EXPECT_TRUE(walk(frame(R"(<a:gridCol w="1"/>)", R"(<a:tr h="1"><a:tc/></a:tr>)", 0, 100)).empty());
}

namespace {

// The r: prefix is declared here besides the other two, because slide lists and pictures refer to
// their targets with r:id and r:embed.
const char* kSlideNamespaces = R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// The attributes go on the root element, which is where showMasterSp belongs. The text is pasted
// in unescaped.
std::string slide_xml(const std::string& text, const std::string& attrs = "") {
  return std::string("<p:sld") + kSlideNamespaces + attrs + "><p:cSld><p:spTree>" +
         "<p:sp><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm></p:spPr><p:txBody><a:p><a:r><a:t>" +
         text + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Only the last segment of the type varies, and that is the part from which the loader tells the
// kind.
std::string rel(const std::string& id, const std::string& kind, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind +
         "\" Target=\"" + target + "\"/>";
}

// One string per slide, with its texts joined without a separator in drawing order. "Mone"
// therefore means the master's M was drawn before the slide's own "one", and a slide without text
// still gives an empty string.
std::vector<std::string> slide_texts(const pt::PptxView& v) {
  std::vector<std::string> out;
  for (const auto& s : v.slides) {
    std::string t;
    for (const auto& sh : s.shapes) {
      for (const auto& p : sh.paragraphs) {
        for (const auto& r : p.runs) t += r.text;
      }
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace

TEST(PptxLoad, SlideOrderSizeMasterAndTheme) {
  pt_test::TempDir dir;
  // The colour map swaps light and dark: bg1 is dk1 and tx1 is lt1. Text on a slide under this
  // master should therefore be white, which a loader that ignores the map would get wrong.
  const std::string master =
      std::string("<p:sldMaster") + kSlideNamespaces + "><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"123456\"/></a:solidFill></p:bgPr></p:bg>"
      "<p:spTree><p:sp><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"5\" cy=\"5\"/></a:xfrm></p:spPr><p:style><a:effectRef idx=\"1\"/>"
      "</p:style><p:txBody><a:p><a:r><a:t>M</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld>"
      "<p:clrMap bg1=\"dk1\" tx1=\"lt1\"/></p:sldMaster>";
  // The order comes from the slide list and not from the file names: rId3, rId1, rId9, rId2. The
  // part behind rId9 does not exist and is passed over, which leaves slides 3, 1 and 2. Slide 3
  // has no relationships part, and slide 2 turns the master's shapes off.
  pt_test::write_zip(dir / "deck.pptx", {
      {"ppt/presentation.xml", std::string("<p:presentation") + kSlideNamespaces + "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId3\"/>"
                               "<p:sldId id=\"257\" r:id=\"rId1\"/><p:sldId id=\"258\" r:id=\"rId9\"/><p:sldId id=\"259\" r:id=\"rId2\"/>"
                               "</p:sldIdLst><p:sldSz cx=\"500\"/></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels", "<Relationships>" + rel("rId1", "slide", "slides/slide1.xml") +
                                          rel("rId2", "slide", "slides/slide2.xml") + rel("rId3", "slide", "slides/slide3.xml") +
                                          rel("rId9", "slide", "slides/missing.xml") + "</Relationships>"},
      {"ppt/slides/slide1.xml", slide_xml("one")},
      {"ppt/slides/slide2.xml", slide_xml("two", " showMasterSp=\"0\"")},
      {"ppt/slides/slide3.xml", slide_xml("three")},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships>" + rel("r1", "slideLayout", "../slideLayouts/slideLayout1.xml") + "</Relationships>"},
      {"ppt/slides/_rels/slide2.xml.rels", "<Relationships>" + rel("r1", "slideLayout", "../slideLayouts/slideLayout1.xml") + "</Relationships>"},
      {"ppt/slideLayouts/slideLayout1.xml", std::string("<p:sldLayout") + kSlideNamespaces + "><p:cSld><p:spTree/></p:cSld></p:sldLayout>"},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", "<Relationships>" + rel("r1", "slideMaster", "../slideMasters/slideMaster1.xml") + "</Relationships>"},
      {"ppt/slideMasters/slideMaster1.xml", master},
  });
  auto view = pt::load_pptx_view(dir / "deck.pptx");
  ASSERT_TRUE(view) << view.error().text;
  // The given width of 500 EMU is far too small and is raised to 914400, one inch. The height,
  // which is not given, ends at the same value here.
  EXPECT_EQ(view->width_emu, 914400);
  EXPECT_EQ(view->height_emu, 914400);
  EXPECT_EQ(slide_texts(*view), (std::vector<std::string>{"three", "Mone", "two"}));
  // Slide 3 has no layout: no master, the default lt1 background, black text.
  EXPECT_EQ(view->slides[0].background, (SlideColor{255, 255, 255, 255}));
  EXPECT_EQ(view->slides[0].shapes[0].paragraphs[0].runs[0].color, (SlideColor{0, 0, 0, 255}));
  // Slide 1 takes the master's background, its decoration with the first default effect style,
  // and the master's colour map (tx1 now the light colour).
  EXPECT_EQ(view->slides[1].background, (SlideColor{0x12, 0x34, 0x56, 255}));
  ASSERT_EQ(view->slides[1].shapes.size(), 2u);
  ASSERT_TRUE(view->slides[1].shapes[0].shadow);
  // This is the effect with distance 20000 that index 1 picks in the style test. Its alpha of 97
  // is about 38% of 255.
  EXPECT_EQ(*view->slides[1].shapes[0].shadow, (pt::ShapeShadow{40000, 20000, 5400000, {0, 0, 0, 97}}));
  EXPECT_EQ(view->slides[1].shapes[1].paragraphs[0].runs[0].color, (SlideColor{255, 255, 255, 255}));
  EXPECT_EQ(view->slides[2].shapes.size(), 1u);  // showMasterSp="0"

  // No shape here is a title placeholder, so the first text drawn becomes the heading. On slide 1
  // that is the master's M, and the slide's own text follows as body.
  EXPECT_EQ(pt::slides_to_markdown(view->slides), "# three\n\n\n# M\n\none\n\n\n# two\n");
}

// A background picture of the master (or layout, or slide: the first that has a background) fills
// the slide behind its shapes; a slide with a background of its own keeps it instead.
TEST(PptxLoad, TheDecksBackgroundPictureFillsTheSlide) {
  pt_test::TempDir dir;
  // These bytes are no real image. The loader is expected to pass them on unchanged, without
  // decoding them.
  const std::string picture = "\x89PNG picture bytes";
  const std::string master =
      std::string("<p:sldMaster") + kSlideNamespaces + "><p:cSld><p:bg><p:bgPr><a:blipFill><a:blip r:embed=\"rImg\"/>"
      "<a:stretch><a:fillRect/></a:stretch></a:blipFill></p:bgPr></p:bg><p:spTree/></p:cSld></p:sldMaster>";
  // The id rImg is known only in the master's own relationships, so the picture has to be looked
  // up from the part that names it and not from the slide. Both slides reach the master through
  // the same empty layout.
  pt_test::write_zip(dir / "deck.pptx", {
      {"ppt/presentation.xml", std::string("<p:presentation") + kSlideNamespaces + "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/>"
                               "<p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels", "<Relationships>" + rel("rId1", "slide", "slides/slide1.xml") +
                                          rel("rId2", "slide", "slides/slide2.xml") + "</Relationships>"},
      {"ppt/slides/slide1.xml", slide_xml("one")},
      {"ppt/slides/slide2.xml", std::string("<p:sld") + kSlideNamespaces + "><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/>"
                                "</a:solidFill></p:bgPr></p:bg><p:spTree/></p:cSld></p:sld>"},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships>" + rel("r1", "slideLayout", "../slideLayouts/slideLayout1.xml") + "</Relationships>"},
      {"ppt/slides/_rels/slide2.xml.rels", "<Relationships>" + rel("r1", "slideLayout", "../slideLayouts/slideLayout1.xml") + "</Relationships>"},
      {"ppt/slideLayouts/slideLayout1.xml", std::string("<p:sldLayout") + kSlideNamespaces + "><p:cSld><p:spTree/></p:cSld></p:sldLayout>"},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", "<Relationships>" + rel("r1", "slideMaster", "../slideMasters/slideMaster1.xml") + "</Relationships>"},
      {"ppt/slideMasters/slideMaster1.xml", master},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels", "<Relationships>" + rel("rImg", "image", "../media/image1.png") + "</Relationships>"},
      {"ppt/media/image1.png", picture},
  });
  auto view = pt::load_pptx_view(dir / "deck.pptx");
  ASSERT_TRUE(view) << view.error().text;
  ASSERT_EQ(view->slides.size(), 2u);
  // Checked before front() is called, which is undefined on an empty vector. The picture has to be
  // the first shape, because shapes are drawn in order and a later one would cover the text.
  ASSERT_FALSE(view->slides[0].shapes.empty());
  const pt::SlideShape& back = view->slides[0].shapes.front();
  ASSERT_TRUE(back.image);
  EXPECT_EQ(*back.image, picture);
  EXPECT_EQ(back.x, 0);
  EXPECT_EQ(back.y, 0);
  // The picture takes the size of the slide as given in p:sldSz, since a background has no
  // position of its own.
  EXPECT_EQ(back.cx, 9144000);
  EXPECT_EQ(back.cy, 6858000);
  for (const auto& sh : view->slides[1].shapes) EXPECT_FALSE(sh.image) << "the slide's own background stands";
  EXPECT_EQ(view->slides[1].background, (SlideColor{255, 0, 0, 255}));
}

TEST(PptxLoad, FallbackSlideListAndFailures) {
  pt_test::TempDir dir;
  // Without ppt/presentation.xml the slides are found by their names and sorted by number, so 10
  // comes after 3. With no slide size given, the width is 12192000.
  pt_test::write_zip(dir / "loose.pptx", {{"ppt/slides/slide10.xml", slide_xml("ten")},
                                          {"ppt/slides/slide2.xml", slide_xml("two")},
                                          {"ppt/slides/slide1.xml", slide_xml("one")},
                                          {"ppt/slides/slide3.xml", "<not xml"}});
  auto view = pt::load_pptx_view(dir / "loose.pptx");
  ASSERT_TRUE(view);
  EXPECT_EQ(slide_texts(*view), (std::vector<std::string>{"one", "two", "", "ten"}));
  EXPECT_EQ(view->width_emu, 12192000);
  EXPECT_EQ(view->slides[2].shapes.size(), 0u);  // a broken slide stays, empty

  // A package that opens but has neither a slide list nor slide parts is an error, not a view with
  // zero slides.
  pt_test::write_zip(dir / "empty.pptx", {{"ppt/presentation.xml", "<p:presentation/>"}});
  auto empty = pt::load_pptx_view(dir / "empty.pptx");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "no slides in pptx");
  pt_test::write_file(dir / "text.pptx", "not a zip");
  // The same two kinds of error as in the text reader: Message for a file that is no zip, Io for
  // one that is not there.
  EXPECT_EQ(pt::load_pptx_view(dir / "text.pptx").error().kind, pt::ConversionError::Kind::Message);
  EXPECT_EQ(pt::load_pptx_view(dir / "none.pptx").error().kind, pt::ConversionError::Kind::Io);
}

TEST(SlidesToMarkdown, HeadingThenTexts) {
  pt::SlideView a, b, empty;
  pt::SlideShape s;
  // The second paragraph has three runs, with the break as a run of its own. They are joined
  // before trimming, so the outer spaces go and the inner newline stays: " B", newline and "x "
  // give "B", newline, "x".
  s.paragraphs = {pt::SlideParagraph{{pt::SlideRun{"A", 18, {}}}, 0, false, pt::ParaAlign::Left},
                  pt::SlideParagraph{{pt::SlideRun{" B", 18, {}}, pt::SlideRun{"\n", 18, {}}, pt::SlideRun{"x ", 18, {}}}, 0, false, pt::ParaAlign::Left},
                  pt::SlideParagraph{{pt::SlideRun{"C", 18, {}}}, 0, false, pt::ParaAlign::Left}};
  a.shapes = {s};
  s.paragraphs = {pt::SlideParagraph{{pt::SlideRun{"D", 18, {}}}, 0, false, pt::ParaAlign::Left}};
  b.shapes = {s};
  // The first paragraph is the heading and the others are set apart by blank lines. The empty
  // slide in the middle leaves nothing, not even extra blank lines.
  EXPECT_EQ(pt::slides_to_markdown({a, empty, b}), "# A\n\nB\nx\n\nC\n\n\n# D\n");
  EXPECT_EQ(pt::slides_to_markdown({empty}), "");
}

// The shapes of a slide as a deck's master and layout give them: date, footer and number
// placeholders drawn first, then the slide's own title and body.
TEST(SlidesToMarkdown, TitleFromItsPlaceholderAndMasterPromptsLeftOut) {
  // The flag inherited marks a shape that came from the master or the layout. The size, indent and
  // alignment are fixed because the outline does not depend on them here.
  const auto shape = [](std::vector<std::string> texts, std::optional<std::string> ph, bool inherited) {
    pt::SlideShape s;
    for (auto& t : texts) s.paragraphs.push_back(pt::SlideParagraph{{pt::SlideRun{std::move(t), 18, {}}}, 0, false, pt::ParaAlign::Left});
    s.placeholder = std::move(ph);
    s.inherited = inherited;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<pt::SlideShape> shapes;
    std::string markdown;
  };
  // Date, footer and number placeholders are left out whether they are inherited or the slide's
  // own, and whether they hold a prompt or real text. The test is the placeholder type and not the
  // flag: the inherited "Logo" has no type, so it counts as text and even becomes the heading. An
  // empty title gives way to the first text, and a slide with only prompts gives an empty string.
  const std::vector<Case> cases = {
      {"master prompts before the title",
       {shape({"<date/time>"}, "dt", true), shape({"<footer>"}, "ftr", true), shape({"<number>"}, "sldNum", true),
        shape({"Body line"}, "obj", false), shape({"Real title"}, "title", false)},
       "# Real title\n\nBody line\n"},
      {"a slide placeholder still holding the prompt",
       {shape({"<#>"}, "sldNum", true), shape({"Centre"}, "ctrTitle", false), shape({"<#>"}, "sldNum", false),
        shape({"3"}, "sldNum", false)},
       "# Centre\n"},
      {"an empty title placeholder and the slide's own date, footer and number",
       {shape({}, "title", false), shape({"19 December 2026"}, "dt", false), shape({"Acme confidential"}, "ftr", false),
        shape({"7"}, "sldNum", false), shape({"Sales grew", "in every region"}, "body", false)},
       "# Sales grew\n\nin every region\n"},
      {"no title placeholder: the first text",
       {shape({"Logo"}, std::nullopt, true), shape({"First", "Second"}, "obj", false)},
       "# Logo\n\nFirst\n\nSecond\n"},
      {"a title of two paragraphs",
       {shape({"Part one", "part two"}, "title", false)}, "# Part one part two\n"},
      {"only prompts", {shape({"<footer>"}, "ftr", true)}, ""},
  };
  for (const auto& c : cases) {
    pt::SlideView slide;
    slide.shapes = c.shapes;
    EXPECT_EQ(pt::slides_to_markdown({slide}), c.markdown) << c.name;
  }
}
