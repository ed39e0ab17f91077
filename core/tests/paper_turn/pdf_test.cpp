#include <gtest/gtest.h>

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <tuple>

#include "common/text.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_font.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;

namespace {

// The body of object `id` in a file we wrote (objects are never compressed).
std::string object(const std::string& pdf, int id) {
  const std::string head = "\n" + std::to_string(id) + " 0 obj\n";
  const auto start = pdf.find(head);
  if (start == std::string::npos) return {};
  const auto end = pdf.find("\nendobj", start);
  return pdf.substr(start + head.size(), end - start - head.size());
}

std::string stream_bytes(const std::string& obj) {
  const auto s = obj.find("stream\n");
  const auto e = obj.rfind("\nendstream");
  if (s == std::string::npos || e == std::string::npos) return {};
  return obj.substr(s + 7, e - s - 7);
}

std::string lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST(MinimalPdf, EmptyTextGivesOneBlankPage) {
  TempDir dir;
  ASSERT_TRUE(pt::write_minimal_pdf("", dir / "e.pdf"));
  const auto pdf = read_file(dir / "e.pdf");
  EXPECT_TRUE(pdf.starts_with("%PDF-1.5\n"));
  EXPECT_EQ(object(pdf, 1), "<</Type /Pages /Count 1 /Kids [4 0 R]>>");
  EXPECT_EQ(object(pdf, 2), "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
  EXPECT_EQ(stream_bytes(object(pdf, 3)), "BT /F1 11 Tf 50 780 Td 14 TL\nET");
  EXPECT_EQ(object(pdf, 4),
            "<</Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources <</Font <</F1 2 0 R>>>>>>");
  EXPECT_EQ(object(pdf, 5), "<</Type /Catalog /Pages 1 0 R>>");
  EXPECT_TRUE(object(pdf, 6).empty());
  EXPECT_NE(pdf.find("/Root 5 0 R"), std::string::npos);
}

TEST(MinimalPdf, FortyEightLinesAPage) {
  TempDir dir;
  ASSERT_TRUE(pt::write_minimal_pdf(lines(48), dir / "a.pdf"));
  EXPECT_NE(read_file(dir / "a.pdf").find("/Count 1 /Kids [4 0 R]"), std::string::npos);
  ASSERT_TRUE(pt::write_minimal_pdf(lines(49), dir / "b.pdf"));
  const auto pdf = read_file(dir / "b.pdf");
  EXPECT_EQ(object(pdf, 1), "<</Type /Pages /Count 2 /Kids [4 0 R 6 0 R]>>");
  EXPECT_EQ(stream_bytes(object(pdf, 5)), "BT /F1 11 Tf 50 780 Td 14 TL\n(line 49) Tj\nET");
  const auto first = stream_bytes(object(pdf, 3));
  EXPECT_TRUE(first.starts_with("BT /F1 11 Tf 50 780 Td 14 TL\n(line 1) Tj\nT*\n(line 2) Tj\n"));
  EXPECT_EQ(count_of(first, "T*\n"), 47u);
}

TEST(MinimalPdf, LineEncoding) {
  TempDir dir;
  // Parentheses and backslashes are escaped, a tab is four blanks, and a line wider than the page
  // goes on over the next line at its last blank that fits.
  std::string long_line;
  for (int i = 0; i < 30; ++i) long_line += "word" + std::to_string(i) + " ";
  ASSERT_TRUE(pt::write_minimal_pdf("# Head | a |\n(a\\b)\n\n" + long_line + "\nk\tt", dir / "l.pdf"));
  const auto content = stream_bytes(object(read_file(dir / "l.pdf"), 3));
  ASSERT_TRUE(content.starts_with("BT /F1 11 Tf 50 780 Td 14 TL\n(# Head | a |) Tj\nT*\n(\\(a\\\\b\\)) Tj\nT*\n() Tj\nT*\n("))
      << content;
  EXPECT_TRUE(content.ends_with(") Tj\nT*\n(k    t) Tj\nET")) << content;
  // The long line's pieces: each ends at a blank, and together they are the whole line.
  std::vector<std::string> pieces;
  for (std::size_t at = content.find("(word0"); at != std::string::npos && content.compare(at, 2, "(k") != 0;
       at = content.find('(', at + 1)) {
    pieces.push_back(content.substr(at + 1, content.find(") Tj", at) - at - 1));
    at = content.find(") Tj", at);
  }
  ASSERT_GE(pieces.size(), 2u) << content;
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_TRUE(p.ends_with(' ')) << p;
    joined += p;
  }
  EXPECT_EQ(joined, long_line);
  // A word longer than the line is split where the line is full, losing no letter.
  ASSERT_TRUE(pt::write_minimal_pdf(std::string(300, 'x'), dir / "x.pdf"));
  const auto xs = stream_bytes(object(read_file(dir / "x.pdf"), 3));
  EXPECT_EQ(count_of(xs, "x"), 300u);
  EXPECT_EQ(count_of(xs, "T*\n"), 3u);
}

TEST(MinimalPdf, LineEndsDoNotChangeTheFile) {
  TempDir dir;
  ASSERT_TRUE(pt::write_minimal_pdf("a\nb", dir / "1.pdf"));
  ASSERT_TRUE(pt::write_minimal_pdf("a\r\nb\n", dir / "2.pdf"));
  EXPECT_EQ(read_file(dir / "1.pdf"), read_file(dir / "2.pdf"));
}

TEST(MinimalPdf, CjkTextEmbedsAFontInsteadOfQuestionMarks) {
  const auto* font = pt::FallbackFont::system();
  if (!font) GTEST_SKIP() << "no CJK font installed";
  TempDir dir;
  ASSERT_TRUE(pt::write_minimal_pdf("# 标题\n中文 and ASCII\n", dir / "c.pdf"));
  const auto pdf = read_file(dir / "c.pdf");
  const auto content = stream_bytes(object(pdf, 3));
  EXPECT_EQ(content.find('?'), std::string::npos);
  EXPECT_NE(content.find("/F2 11 Tf <"), std::string::npos);
  EXPECT_NE(object(pdf, 4).find("/F2 6 0 R"), std::string::npos);
  EXPECT_NE(object(pdf, 6).find("/Subtype /Type0"), std::string::npos);
  EXPECT_NE(pdf.find("/FontFile3"), std::string::npos);
  auto back = pt::read_pdf_text(dir / "c.pdf");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, "# Page 1\n\n# 标题 中文 and ASCII\n");
}

// Right-to-left text is drawn in the order it reads on the page and read back in the order it was
// written; a character no installed font has is refused by name.
TEST(MinimalPdf, RightToLeftTextAndCharactersNoFontHas) {
  if (!pt::FallbackFont::for_char(U'\u05E9')) GTEST_SKIP() << "no Hebrew font installed";
  TempDir dir;
  const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42";  // "shalom olam 42"
  ASSERT_TRUE(pt::write_minimal_pdf(hebrew, dir / "he.pdf"));
  auto back = pt::read_pdf_text(dir / "he.pdf");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_NE(back->find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos) << *back;
  EXPECT_NE(back->find("\u05E2\u05D5\u05DC\u05DD"), std::string::npos) << *back;
  EXPECT_NE(back->find("42"), std::string::npos) << *back;

  // A bracket inside right-to-left text is drawn mirrored (from the embedded font, whose text map
  // names the bracket written), not as Helvetica's own.
  ASSERT_TRUE(pt::write_minimal_pdf("\u05E9\u05DC\u05D5\u05DD (\u05E2\u05D5\u05DC\u05DD) end", dir / "br.pdf"));
  const auto brackets = stream_bytes(object(read_file(dir / "br.pdf"), 3));
  EXPECT_EQ(brackets.find("\\("), std::string::npos) << brackets;
  EXPECT_EQ(brackets.find("\\)"), std::string::npos) << brackets;
  back = pt::read_pdf_text(dir / "br.pdf");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(std::count(back->begin(), back->end(), '('), 1) << *back;
  EXPECT_EQ(std::count(back->begin(), back->end(), ')'), 1) << *back;

  const std::string unknown = "tick \xF3\xB0\x80\x81 here";  // U+F0001, a private-use character
  const auto refused = pt::write_minimal_pdf(unknown, dir / "u.pdf");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("U+F0001"), std::string::npos) << refused.error().text;
  EXPECT_FALSE(std::filesystem::exists(dir / "u.pdf"));
}

// Scripts whose only Noto face is a Serif one are printed from it, not refused.
TEST(MinimalPdf, ScriptsWithOnlyASerifFontArePrinted) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoSerifTangut-Regular.ttf"))
      << "fonts-noto-core comes with scripts/install-deps.sh";
  TempDir dir;
  const std::string text = "Tangut \U00017000\U00017001 and Tibetan \u0F40\u0F41";
  const auto written = pt::write_minimal_pdf(text, dir / "serif.pdf");
  ASSERT_TRUE(written) << written.error().text;
  const auto back = pt::read_pdf_text(dir / "serif.pdf");
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_NE(back->find("\U00017000\U00017001"), std::string::npos) << *back;
  EXPECT_NE(back->find("\u0F40\u0F41"), std::string::npos) << *back;
}

namespace {

// A glyph of an embedded font as a content stream draws it: id, where it starts from the line's
// start and how far it is raised (thousandths of the font size), rounded to hundredths.
struct DrawnGlyph {
  std::uint16_t glyph;
  long x, dy;
  bool operator<(const DrawnGlyph& o) const { return std::tie(x, glyph, dy) < std::tie(o.x, o.glyph, o.dy); }
  bool operator==(const DrawnGlyph&) const = default;
};

long hundredths(double v) { return std::lround(v * 100); }

// The glyphs of one line of embedded text drawn by a content stream of ours: the pen moves by each
// glyph's width in its font (`width`) and back by TJ's numbers, and Ts raises what it draws.
std::vector<DrawnGlyph> drawn_glyphs(const std::string& content, const std::function<double(std::uint16_t)>& width) {
  std::vector<DrawnGlyph> out;
  double pen = 0, rise = 0;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < content.size();) {
    const char c = content[i];
    if (c == ' ' || c == '\n' || c == '[' || c == ']') {
      ++i;
      continue;
    }
    if (content.compare(i, 5, "/Span") == 0) {  // marked content: its dictionary up to BDC
      i = content.find("BDC", i) + 3;
      continue;
    }
    if (c == '<') {
      const std::size_t end = content.find('>', i);
      for (std::size_t k = i + 1; k + 4 <= end; k += 4) {
        const auto g = static_cast<std::uint16_t>(std::stoul(content.substr(k, 4), nullptr, 16));
        out.push_back({g, hundredths(pen), hundredths(rise * 1000 / 11)});
        pen += width(g);
      }
      i = end + 1;
      continue;
    }
    if (c == '(') {  // Helvetica text: not looked at here
      i = content.find(')', i) + 1;
      continue;
    }
    std::size_t end = content.find_first_of(" \n[]<(", i);
    if (end == std::string::npos) end = content.size();
    const std::string token = content.substr(i, end - i);
    i = end;
    if (token == "Ts") rise = std::stod(operands.back());
    if (token == "T*") pen = 0;
    if (!token.empty() && (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.')) {
      operands.push_back(token);
      // Inside TJ a number moves the pen back by thousandths of the font size; elsewhere it is an
      // operand that the operator after it takes (and TJ's numbers are never followed by Ts).
      const std::size_t next = content.find_first_not_of(' ', i);
      if (next != std::string::npos && content.compare(next, 2, "Ts") != 0 && content.compare(next, 2, "Tf") != 0 &&
          content.compare(next, 2, "Td") != 0 && content.compare(next, 2, "TL") != 0 &&
          !std::isdigit(static_cast<unsigned char>(content[next])))
        pen -= std::stod(token);
    }
  }
  return out;
}

}  // namespace

// Text of scripts whose letters change with their neighbours is drawn with the glyphs and at the
// places HarfBuzz's own shaping gives with the same font: Arabic joined forms and the lam-alef
// ligature, Devanagari conjuncts with a vowel sign drawn before its consonant, Hebrew points on
// their letters. The PDF reads back as written.
TEST(MinimalPdf, ShapedScriptsDrawHarfBuzzsGlyphsWhereItPlacesThem) {
  struct Case {
    const char* what;
    std::u32string text;
  };
  const Case cases[] = {
      {"Arabic", U"\u0645\u0631\u062d\u0628\u0627\u0644\u0627"},
      {"Devanagari", U"\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f"},
      {"pointed Hebrew", U"\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto pick = pt::FallbackFont::for_char(c.text[0]);
    if (!pick) {
      ADD_FAILURE() << "no font for " << c.what << " installed";
      continue;
    }
    const pt::FallbackFont& font = *pick->font;
    std::string utf8;
    for (const char32_t ch : c.text) wd::utf8_append(utf8, ch);
    ASSERT_TRUE(pt::write_minimal_pdf(utf8, dir / "s.pdf")) << c.what;
    const std::string pdf = read_file(dir / "s.pdf");
    std::vector<DrawnGlyph> ours =
        drawn_glyphs(stream_bytes(object(pdf, 3)), [&](std::uint16_t g) { return double(font.advance(g)); });

    // HarfBuzz on the same font file, by itself.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(font.path().c_str());
    ASSERT_NE(blob, nullptr) << font.path();
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hb = hb_font_create(face);
    const unsigned upem = hb_face_get_upem(face);
    hb_font_set_scale(hb, static_cast<int>(upem), static_cast<int>(upem));
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(c.text.data()), static_cast<int>(c.text.size()), 0,
                        static_cast<int>(c.text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hb, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    std::vector<DrawnGlyph> want;
    double pen = 0;
    const double k = 1000.0 / upem;
    for (unsigned i = 0; i < n; ++i) {
      want.push_back({static_cast<std::uint16_t>(info[i].codepoint), hundredths(pen + pos[i].x_offset * k),
                      hundredths(pos[i].y_offset * k)});
      pen += pos[i].x_advance * k;
    }
    // Shaping changed something: the glyphs are not one a character in the font's plain map.
    std::vector<std::uint16_t> nominal;
    for (const char32_t ch : c.text) nominal.push_back(font.glyph(ch).value_or(0));
    std::vector<std::uint16_t> shaped_ids;
    for (unsigned i = 0; i < n; ++i) shaped_ids.push_back(static_cast<std::uint16_t>(info[i].codepoint));
    EXPECT_NE(shaped_ids, nominal) << c.what;
    hb_buffer_destroy(buf);
    hb_font_destroy(hb);
    hb_face_destroy(face);
    hb_blob_destroy(blob);

    // The same glyphs at the same places (the file lists a letter before its marks).
    std::sort(ours.begin(), ours.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(ours.size(), want.size()) << c.what;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].glyph, want[i].glyph) << c.what << " glyph " << i;
      EXPECT_NEAR(ours[i].x, want[i].x, 2) << c.what << " glyph " << i;
      EXPECT_NEAR(ours[i].dy, want[i].dy, 2) << c.what << " glyph " << i;
    }
    auto back = pt::read_pdf_text(dir / "s.pdf");
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_NE(back->find(utf8), std::string::npos) << c.what << ": " << *back;
  }
}

TEST(PdfReader, ReadsWhatTheWriterPrinted) {
  TempDir dir;
  ASSERT_TRUE(pt::write_minimal_pdf("First line  \n\n| a | b |\nlast\n" + lines(46) + "next page", dir / "r.pdf"));
  auto md = pt::read_pdf_text(dir / "r.pdf");
  ASSERT_TRUE(md) << md.error().text;
  EXPECT_TRUE(md->starts_with("# Page 1\n\nFirst line | a | b | last line 1 line 2")) << *md;
  EXPECT_TRUE(md->ends_with("line 44\n\n# Page 2\n\nline 45 line 46 next page\n")) << *md;

  ASSERT_TRUE(pt::write_minimal_pdf("", dir / "blank.pdf"));
  EXPECT_EQ(*pt::read_pdf_text(dir / "blank.pdf"), "# Page 1\n");
}

TEST(PdfReader, Errors) {
  TempDir dir;
  write_file(dir / "x.pdf", "%PDF-1.4 but nothing else");
  EXPECT_FALSE(pt::read_pdf_text(dir / "x.pdf"));
  auto missing = pt::read_pdf_text(dir / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, pt::ConversionError::Kind::Message);
}

// A PDF poppler cannot open says poppler's own reason, not a bare "Invalid": the first complaint
// that is not about one byte position or a warning it went on after.
TEST(PdfReader, DamagedFilesGivePopplersReason) {
  struct Case {
    std::string bytes;
    std::vector<std::string> messages;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", {}, "the file is empty"},
      {"%PDF", {"error: Couldn't find trailer dictionary", "error: Couldn't read xref table"}, "Couldn't find trailer dictionary"},
      {"junk",
       {"error: May not be a PDF file (continuing anyway)", "error (12): Illegal character '>'",
        "error: Couldn't find trailer dictionary"},
       "Couldn't find trailer dictionary"},
      {"junk", {"error (12): Illegal character '>'"}, "Illegal character '>'"},
      {"junk", {}, "not a PDF document"},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::pdf_open_failure(c.bytes, c.messages), c.reason) << c.bytes;

  TempDir dir;
  write_file(dir / "damaged.pdf", "%PDF-1.4\ngarbage without a trailer\n");
  write_file(dir / "empty.pdf", "");
  for (const auto& [name, want] : {std::pair<const char*, const char*>{"damaged.pdf", "Couldn't find trailer dictionary"},
                                   {"empty.pdf", "the file is empty"}}) {
    const auto text = pt::read_pdf_text(dir / name);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().text, want) << name;
    const auto pages = pt::render_pdf_pages(dir / name);
    ASSERT_FALSE(pages) << name;
    EXPECT_EQ(pages.error().text, want) << name;
  }
}

// A font may draw two characters with one glyph (a compatibility ideograph and its unified form,
// the ohm sign and omega): each still reads back as the character written.
TEST(MinimalPdf, CharactersSharingAGlyphReadBackAsWritten) {
  const std::pair<char32_t, char32_t> pairs[] = {{U'\uF900', U'\u8C48'}, {U'\u2126', U'\u03A9'}, {U'\u212B', U'\u00C5'}};
  TempDir dir;
  std::size_t shared = 0;
  for (const auto& [a, b] : pairs) {
    const auto pa = pt::FallbackFont::for_char(a), pb = pt::FallbackFont::for_char(b);
    if (!pa || !pb || pa->font != pb->font || pa->glyph != pb->glyph) continue;
    ++shared;
    std::string text, first, second;
    wd::utf8_append(first, a);
    wd::utf8_append(second, b);
    text = first + " x " + second + " y " + first + "\n" + second;
    ASSERT_TRUE(pt::write_minimal_pdf(text, dir / "g.pdf"));
    const auto back = pt::read_pdf_text(dir / "g.pdf");
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, "# Page 1\n\n" + first + " x " + second + " y " + first + " " + second + "\n");
  }
  if (shared == 0) GTEST_SKIP() << "no installed font draws two of these characters with one glyph";
}
