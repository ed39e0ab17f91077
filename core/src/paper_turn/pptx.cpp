/*
 * Converts between Markdown and PowerPoint decks. Writing cuts the Markdown into title and body
 * pairs, renders each pair as slide XML with two fixed text boxes, and stores the parts through
 * ZipWriter. The one-based slide number k ties the content type, the relationship, the slide list
 * entry and the part name of a slide together, so the loops over it must agree. Reading takes the
 * other road: the deck is loaded as the slide view, and each slide's outline becomes a Markdown
 * section.
 */
#include "paper_turn/pptx.hpp"

#include <vector>

#include "common/text.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"
#include "paper_turn/pptx_view.hpp"

namespace wd::paper_turn {

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kPrefixes =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
// A prefix: the kind of relationship, such as "slide" or "officeDocument", is appended where it is
// used.
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Slide {
  std::string title;
  std::string body;
};

// A level-1 or level-2 heading closes the open slide and starts the next; deeper headings,
// paragraphs and table rows become body lines. "# A", "text", "## B" gives {A, "text"} and {B,
// ""}.
std::vector<Slide> slides_of(std::string_view markdown) {
  std::vector<Slide> slides;
  std::optional<Slide> current;
  auto add_line = [&](std::string_view line) {
    // Text that comes before the first slide heading still needs a slide, so one with a stock
    // title is opened for it.
    if (!current) current = Slide{"Slide", {}};
    if (!current->body.empty()) current->body += '\n';
    current->body += markdown_text(line);
  };
  for (const auto& block : markdown_blocks(markdown)) {
    if (const auto* h = std::get_if<HeadingBlock>(&block)) {
      if (h->level <= 2) {
        // The moved-from slide stays in the optional until the next line replaces it whole.
        if (current) slides.push_back(std::move(*current));
        current = Slide{markdown_text(h->text), {}};
      } else {
        add_line(h->text);
      }
    } else if (const auto* p = std::get_if<ParagraphBlock>(&block)) {
      add_line(p->text);
    } else {
      // std::get throws for another alternative, so a new block type needs its own branch above
      // this one.
      for (const auto& row : std::get<TableBlock>(block).rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i) line += " | ";
          line += row[i];
        }
        // A row becomes one body line: cells "a" and "b" give "a | b".
        add_line(line);
      }
    }
  }
  if (current) slides.push_back(std::move(*current));
  // Guarantees at least one slide, so empty Markdown still yields a deck with a filled slide list.
  if (slides.empty()) slides.push_back({"Slide", {}});
  return slides;
}

// The off, ext and rpr arguments are ready-made attribute text and go in as they stand; of the
// arguments, text alone passes through xml_text.
std::string text_shape(int id, const char* name, const char* off, const char* ext, const char* rpr,
                       std::string_view text) {
  std::string s;
  s += "      <p:sp>\n        <p:nvSpPr>\n          <p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
       "\"/>\n          <p:cNvSpPr txBox=\"1\"/>\n          <p:nvPr/>\n        </p:nvSpPr>\n";
  s += "        <p:spPr>\n          <a:xfrm>\n            <a:off " + std::string(off) + "/>\n            <a:ext " + ext +
       "/>\n          </a:xfrm>\n          <a:prstGeom prst=\"rect\">\n            <a:avLst/>\n          </a:prstGeom>\n"
       "        </p:spPr>\n";
  s += "        <p:txBody>\n          <a:bodyPr/>\n          <a:lstStyle/>\n          <a:p>\n            <a:r>\n"
       "              <a:rPr " + std::string(rpr) + "/>\n              <a:t>";
  s += xml_text(text);
  s += "</a:t>\n            </a:r>\n          </a:p>\n        </p:txBody>\n      </p:sp>\n";
  return s;
}

}  // namespace

// Shape ids must differ within a slide: the root group takes 1, the title 2 and the body 3.
std::string slide_xml(std::string_view title, std::string_view body) {
  std::string s = kDecl;
  s += "<p:sld " + std::string(kPrefixes) + ">\n  <p:cSld>\n    <p:spTree>\n";
  s += "      <p:nvGrpSpPr>\n        <p:cNvPr id=\"1\" name=\"\"/>\n        <p:cNvGrpSpPr/>\n        <p:nvPr/>\n"
       "      </p:nvGrpSpPr>\n";
  s += "      <p:grpSpPr>\n        <a:xfrm>\n          <a:off x=\"0\" y=\"0\"/>\n          <a:ext cx=\"0\" cy=\"0\"/>\n"
       "          <a:chOff x=\"0\" y=\"0\"/>\n          <a:chExt cx=\"0\" cy=\"0\"/>\n        </a:xfrm>\n      </p:grpSpPr>\n";
  // Positions are in EMU, 914400 to the inch, so the left edge is half an inch in; 457200 +
  // 11287200 stays inside the slide width of 12192000. Font sizes are hundredths of a point: 3200
  // is 32 pt.
  s += text_shape(2, "Title", "x=\"457200\" y=\"274638\"", "cx=\"11287200\" cy=\"1143000\"",
                  "lang=\"en-US\" sz=\"3200\" b=\"1\"", title);
  s += text_shape(3, "Body", "x=\"457200\" y=\"1600200\"", "cx=\"11287200\" cy=\"4525963\"", "lang=\"en-US\" sz=\"1800\"",
                  body);
  s += "    </p:spTree>\n  </p:cSld>\n  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sld>";
  return s;
}

// All the fixed parts are built as strings before the archive is created; slide parts are rendered
// one at a time while they are added.
ConvStatus write_pptx(std::string_view markdown, const fs::path& path) {
  const auto slides = slides_of(markdown);
  const std::size_t n = slides.size();

  std::string types = std::string(kDecl) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                      "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                      "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                      "  <Override PartName=\"/ppt/presentation.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>\n  ";
  // Without its own override a slide would fall under the "xml" default and be typed as plain
  // application/xml.
  for (std::size_t k = 1; k <= n; ++k) {
    types += "<Override PartName=\"/ppt/slides/slide" + std::to_string(k) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
  }
  types += "\n</Types>";

  const std::string root_rels = std::string(kDecl) +
                                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                                "  <Relationship Id=\"rId1\" Type=\"" + kRelTypes +
                                "officeDocument\" Target=\"ppt/presentation.xml\"/>\n</Relationships>";

  std::string pres_rels = std::string(kDecl) +
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  std::string ids;
  for (std::size_t k = 1; k <= n; ++k) {
    // The same id must stand in the relationship and in the slide list, since that is how the
    // presentation finds the slide part. Slide 1 gets rId2.
    const std::string rid = "rId" + std::to_string(k + 1);
    pres_rels += "<Relationship Id=\"" + rid + "\" Type=\"" + kRelTypes + "slide\" Target=\"slides/slide" +
                 std::to_string(k) + ".xml\"/>";
    // Slide ids may not be below 256 in this format; slide 1 gets 257.
    ids += "<p:sldId id=\"" + std::to_string(256 + k) + "\" r:id=\"" + rid + "\"/>";
  }
  pres_rels += "\n</Relationships>";

  const std::string presentation = std::string(kDecl) + "<p:presentation " + kPrefixes + ">\n  <p:sldIdLst>" + ids +
                                   "</p:sldIdLst>\n  <p:sldSz cx=\"12192000\" cy=\"6858000\"/>\n"
                                   "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n</p:presentation>";

  auto zw = ZipWriter::create(path);
  if (!zw) return conv_fail(zw.error());
  // The first failing add ends the write with its status, and finish() is then not reached.
  if (auto st = zw->add("[Content_Types].xml", types); !st) return st;
  if (auto st = zw->add("_rels/.rels", root_rels); !st) return st;
  if (auto st = zw->add("ppt/_rels/presentation.xml.rels", pres_rels); !st) return st;
  if (auto st = zw->add("ppt/presentation.xml", presentation); !st) return st;
  for (std::size_t k = 1; k <= n; ++k) {
    if (auto st = zw->add("ppt/slides/slide" + std::to_string(k) + ".xml", slide_xml(slides[k - 1].title, slides[k - 1].body));
        !st)
      return st;
  }
  return zw->finish();
}

// The slides in the deck's order, each from the slide model: titled from its title placeholder
// (else its first text), one paragraph a text with its runs joined, and master prompts left out.
ConvResult<std::string> read_pptx_text(const fs::path& path) {
  auto deck = load_pptx_view(path, /*text_only=*/true);
  if (!deck) {
    // A deck without slides comes back as an error whose text is kNoSlidesMessage. Here that
    // counts as an empty document, while other errors go on to the caller.
    if (deck.error().kind == ConversionError::Kind::Message && deck.error().text == kNoSlidesMessage) return std::string();
    return tl::unexpected(deck.error());
  }
  std::string out;
  for (std::size_t k = 0; k < deck->slides.size(); ++k) {
    if (k) out += "\n\n";
    const auto outline = slide_outline(deck->slides[k]);
    // A slide without an outline keeps its place under its one-based number, such as "# Slide 3",
    // so the count of sections still equals the count of slides.
    if (!outline) {
      out += "# Slide " + std::to_string(k + 1) + "\n";
      continue;
    }
    out += "# " + slide_markdown_text(outline->title, true) + "\n\n";
    for (const auto& t : outline->texts) out += slide_markdown_text(t) + "\n\n";
  }
  return out;
}

}  // namespace wd::paper_turn
