/*
 * Converts between Markdown and Word packages. Writing renders the blocks of the text into one
 * document part and zips it with three fixed parts. Reading prefers the full converter and turns
 * to a scan of the raw XML, which needs no parser, when that fails. Only the converter's result is
 * stripped of angle runs; the scan skips the tags itself and keeps any "<" that the text really
 * holds.
 */
#include "paper_turn/docx.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/text.hpp"
#include "common/text_lines.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

namespace {

constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string content_types_part() {
  return std::string(kXmlDecl) +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
         "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
         "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
         "  <Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
         "</Types>";
}

std::string root_rels_part() {
  return std::string(kXmlDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
         "  <Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/>\n"
         "</Relationships>";
}

std::string document_rels_part() {
  return std::string(kXmlDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";
}

// Escaping for XML comes last because markdown_text decodes entities: "a &lt; b" becomes "a < b"
// and must be escaped again before it enters the part. The preserve attribute keeps blanks at
// either end of the text.
void append_run_paragraph(std::string& out, std::string_view text) {
  out += "<w:p><w:r><w:t xml:space=\"preserve\">";
  out += xml_text(markdown_text(text));
  out += "</w:t></w:r></w:p>";
}

}  // namespace

std::string write_docx_body(std::string_view markdown) {
  std::string body;
  body.reserve(markdown.size() + markdown.size() / 2 + 256);
  for (const auto& block : markdown_blocks(markdown)) {
    if (const auto* h = std::get_if<HeadingBlock>(&block)) {
      body += "<w:p><w:pPr><w:pStyle w:val=\"Heading";
      // The level becomes a single digit, so 2 gives "Heading2"; this holds only for levels of one
      // digit.
      body += static_cast<char>('0' + h->level);
      body += "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">";
      body += xml_text(markdown_text(h->text));
      body += "</w:t></w:r></w:p>";
    } else if (const auto* p = std::get_if<ParagraphBlock>(&block)) {
      append_run_paragraph(body, p->text);
    } else if (const auto* t = std::get_if<TableBlock>(&block)) {
      body += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
      // The column grid is required by the format: readers such as pandoc drop a table without it.
      std::size_t columns = 1;
      for (const auto& row : t->rows) columns = std::max(columns, row.size());
      // Starting the count at 1 keeps this division from dividing by zero. The width is shared
      // evenly: four columns get 2250 each.
      const std::string col_width = std::to_string(9000 / columns);
      body += "<w:tblGrid>";
      for (std::size_t c = 0; c < columns; ++c) body += "<w:gridCol w:w=\"" + col_width + "\"/>";
      body += "</w:tblGrid>";
      for (const auto& row : t->rows) {
        body += "<w:tr>";
        for (const auto cell : row) {
          body += "<w:tc>";
          append_run_paragraph(body, cell);
          body += "</w:tc>";
        }
        body += "</w:tr>";
      }
      // The empty paragraph after the table keeps it apart from a table that follows directly,
      // which Word would otherwise join to it.
      body += "</w:tbl><w:p><w:r><w:t></w:t></w:r></w:p>";
    }
  }
  // A text without blocks still gets one empty paragraph.
  if (body.empty()) body = "<w:p><w:r><w:t></w:t></w:r></w:p>";
  std::string doc(kXmlDecl);
  doc += "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n  <w:body>";
  doc += body;
  doc += "<w:sectPr/></w:body>\n</w:document>";
  return doc;
}

ConvStatus write_docx(std::string_view markdown, const fs::path& path) {
  auto zw = ZipWriter::create(path);
  if (!zw) return conv_fail(zw.error());
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml", content_types_part()},
      {"_rels/.rels", root_rels_part()},
      {"word/_rels/document.xml.rels", document_rels_part()},
      {"word/document.xml", write_docx_body(markdown)},
  };
  for (const auto& [name, bytes] : parts) {
    // The first part that cannot be added ends the writing with its error, without finishing the
    // package.
    if (auto st = zw->add(name, bytes); !st) return st;
  }
  // The outcome of finishing is the outcome of the whole write, so a failure at this last step
  // reaches the caller.
  return zw->finish();
}

// One pass with a single flag: "x<b>y</b>" gives "xy". A "<" with no ">" after it opens a run that
// lasts to the end of the text.
std::string strip_angle_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (const char c : text) {
    if (in_run) {
      if (c == '>') in_run = false;
    } else if (c == '<') {
      in_run = true;
    } else if (c != '>') {
      out += c;
    }
  }
  return out;
}

ConvResult<std::string> docx_fallback_text(const fs::path& path) {
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return conv_message("open docx: " + zr.error().text);
    return conv_message("docx zip: " + zr.error().text);
  }
  const auto idx = zr->locate("word/document.xml");
  if (!idx) return conv_message("docx missing word/document.xml: specified file not found in archive");
  auto r = zr->read(*idx, UINT64_MAX);
  if (r.status != ZipReader::ReadStatus::Ok) return conv_message("docx missing word/document.xml: " + r.error);
  if (!utf8_valid(r.data)) return conv_message("read document.xml: stream did not contain valid UTF-8");
  const std::string_view xml = r.data;

  std::string t;
  auto end_line = [&] {
    // No second line feed is added after one already there, so a break right before the end of a
    // paragraph counts once.
    if (t.empty() || t.back() != '\n') t += '\n';
  };
  std::size_t i = 0;
  while (i < xml.size()) {
    // The character after "<w:t" is checked so that "<w:tbl>", "<w:tc>" and "<w:tab/>" are not
    // taken for text.
    if (xml.compare(i, 4, "<w:t") == 0 && i + 4 < xml.size() &&
        (xml[i + 4] == '>' || xml[i + 4] == '/' || xml[i + 4] == ' ' || xml[i + 4] == '\t' || xml[i + 4] == '\n' ||
         xml[i + 4] == '\r')) {
      const auto gt = xml.find('>', i);
      if (gt == std::string_view::npos) break;
      // A self-closed element has no closing tag; searching for one would run into the next text
      // element.
      if (xml[gt - 1] == '/') {
        i = gt + 1;
        continue;
      }
      auto close = xml.find("</w:t>", gt + 1);
      // Without a closing tag the rest of the part is taken as text, and the loop ends below.
      if (close == std::string_view::npos) close = xml.size();
      std::string content(xml.substr(gt + 1, close - gt - 1));
      auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string res;
        std::size_t p = 0;
        for (auto q = content.find(from); q != std::string::npos; q = content.find(from, p)) {
          res.append(content, p, q - p);
          res += to;
          p = q + from.size();
        }
        res.append(content, p);
        content = std::move(res);
      };
      replace_all("&lt;", "<");
      replace_all("&gt;", ">");
      // The ampersand comes last, so "&amp;lt;" ends as the written "&lt;" and is not decoded
      // twice into "<".
      replace_all("&amp;", "&");
      t += content;
      i = close;
      if (i >= xml.size()) break;
      // Steps over the six characters of "</w:t>".
      i += 6;
      continue;
    }
    if (xml.compare(i, 6, "</w:p>") == 0 || xml.compare(i, 5, "<w:br") == 0) end_line();
    ++i;
  }
  std::string out;
  for (const auto line : wd::nonblank_trimmed_lines(t)) {
    if (!out.empty()) out += "\n\n";
    out += line;
  }
  return out;
}

ConvResult<std::string> read_docx_text(const fs::path& path) {
  // The converter's own error is dropped here; when both ways fail, the caller sees the error of
  // the scan.
  if (auto md = docx_to_markdown(path)) return strip_angle_runs(*md);
  return docx_fallback_text(path);
}

}  // namespace wd::paper_turn
