#include "paper_turn/pptx.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/text.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kPrefixes =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Slide {
  std::string title;
  std::string body;
};

std::vector<Slide> slides_of(std::string_view markdown) {
  std::vector<Slide> slides;
  std::optional<Slide> current;
  auto add_line = [&](std::string_view line) {
    if (!current) current = Slide{"Slide", {}};
    if (!current->body.empty()) current->body += '\n';
    current->body += line;
  };
  for (const auto& block : markdown_blocks(markdown)) {
    if (const auto* h = std::get_if<HeadingBlock>(&block)) {
      if (h->level <= 2) {
        if (current) slides.push_back(std::move(*current));
        current = Slide{std::string(h->text), {}};
      } else {
        add_line(h->text);
      }
    } else if (const auto* p = std::get_if<ParagraphBlock>(&block)) {
      add_line(p->text);
    } else {
      for (const auto& row : std::get<TableBlock>(block).rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i) line += " | ";
          line += row[i];
        }
        add_line(line);
      }
    }
  }
  if (current) slides.push_back(std::move(*current));
  if (slides.empty()) slides.push_back({"Slide", {}});
  return slides;
}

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

// Replaces every `from` by `to`, front to back.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t p = 0;
  for (auto q = s.find(from); q != std::string::npos; q = s.find(from, p)) {
    out.append(s, p, q - p);
    out += to;
    p = q + from.size();
  }
  if (p == 0) return;
  out.append(s, p);
  s = std::move(out);
}

// "ppt/slides/slide12.xml" (after normalising) -> 12.
std::optional<std::uint64_t> slide_number(std::string name) {
  std::size_t lead = 0;
  while (lead < name.size() && (name[lead] == '/' || name[lead] == '\\')) ++lead;
  name.erase(0, lead);
  for (char& c : name) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view prefix = "ppt/slides/slide", suffix = ".xml";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return std::nullopt;
  const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc()) return std::nullopt;
  return n;
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text of a slide from its runs: the first run is the heading.
std::string slide_text(std::string_view xml) {
  std::vector<std::string> runs;
  std::size_t pos = 0;
  while (true) {
    auto open = xml.find("<a:t", pos);
    if (open == std::string_view::npos) break;
    const auto after = open + 4;
    if (after >= xml.size()) break;
    const char c = xml[after];
    if (!(is_space_byte(c) || c == '/' || c == '>')) {
      pos = after;
      continue;
    }
    const auto gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    if (xml[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const auto close = xml.find("</a:t>", gt + 1);
    if (close == std::string_view::npos) break;
    std::string run(xml.substr(gt + 1, close - gt - 1));
    if (!run.empty()) {
      replace_all(run, "&lt;", "<");
      replace_all(run, "&gt;", ">");
      replace_all(run, "&amp;", "&");
      replace_all(run, "&quot;", "\"");
      replace_all(run, "&apos;", "'");
      runs.push_back(std::move(run));
    }
    pos = close + 6;
  }
  std::string out;
  if (runs.empty()) return out;
  out = "# " + std::string(trim_unicode(runs[0])) + "\n\n";
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const auto t = trim_unicode(runs[i]);
    if (!t.empty()) out += std::string(t) + "\n\n";
  }
  return out;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  if (utf8_valid(bytes)) return bytes;
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0xC0 && c < 0xE0) len = 2;
    else if (c >= 0xE0 && c < 0xF0) len = 3;
    else if (c >= 0xF0) len = 4;
    if (c < 0x80) {
      out += bytes[i++];
    } else if (i + len <= bytes.size() && utf8_valid(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string slide_xml(std::string_view title, std::string_view body) {
  std::string s = kDecl;
  s += "<p:sld " + std::string(kPrefixes) + ">\n  <p:cSld>\n    <p:spTree>\n";
  s += "      <p:nvGrpSpPr>\n        <p:cNvPr id=\"1\" name=\"\"/>\n        <p:cNvGrpSpPr/>\n        <p:nvPr/>\n"
       "      </p:nvGrpSpPr>\n";
  s += "      <p:grpSpPr>\n        <a:xfrm>\n          <a:off x=\"0\" y=\"0\"/>\n          <a:ext cx=\"0\" cy=\"0\"/>\n"
       "          <a:chOff x=\"0\" y=\"0\"/>\n          <a:chExt cx=\"0\" cy=\"0\"/>\n        </a:xfrm>\n      </p:grpSpPr>\n";
  s += text_shape(2, "Title", "x=\"457200\" y=\"274638\"", "cx=\"11287200\" cy=\"1143000\"",
                  "lang=\"en-US\" sz=\"3200\" b=\"1\"", title);
  s += text_shape(3, "Body", "x=\"457200\" y=\"1600200\"", "cx=\"11287200\" cy=\"4525963\"", "lang=\"en-US\" sz=\"1800\"",
                  body);
  s += "    </p:spTree>\n  </p:cSld>\n  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sld>";
  return s;
}

ConvStatus write_pptx(std::string_view markdown, const fs::path& path) {
  const auto slides = slides_of(markdown);
  const std::size_t n = slides.size();

  std::string types = std::string(kDecl) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                      "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                      "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                      "  <Override PartName=\"/ppt/presentation.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>\n  ";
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
    const std::string rid = "rId" + std::to_string(k + 1);
    pres_rels += "<Relationship Id=\"" + rid + "\" Type=\"" + kRelTypes + "slide\" Target=\"slides/slide" +
                 std::to_string(k) + ".xml\"/>";
    ids += "<p:sldId id=\"" + std::to_string(256 + k) + "\" r:id=\"" + rid + "\"/>";
  }
  pres_rels += "\n</Relationships>";

  const std::string presentation = std::string(kDecl) + "<p:presentation " + kPrefixes + ">\n  <p:sldIdLst>" + ids +
                                   "</p:sldIdLst>\n  <p:sldSz cx=\"12192000\" cy=\"6858000\"/>\n"
                                   "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n</p:presentation>";

  auto zw = ZipWriter::create(path);
  if (!zw) return conv_fail(zw.error());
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

ConvResult<std::string> read_pptx_text(const fs::path& path) {
  auto zr = ZipReader::open(path);
  if (!zr) return conv_fail(zr.error());
  struct Found {
    std::uint64_t number;
    std::string text;
  };
  std::vector<Found> slides;
  for (std::uint64_t i = 0; i < zr->count(); ++i) {
    const auto number = slide_number(zr->info(i).name);
    if (!number) continue;
    auto r = zr->read(i, kMaxPartBytes, /*truncate=*/true);
    if (r.status != ZipReader::ReadStatus::Ok) return conv_message(r.error);
    slides.push_back({*number, slide_text(lossy_utf8(r.data))});
  }
  std::stable_sort(slides.begin(), slides.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
  std::string out;
  for (std::size_t k = 0; k < slides.size(); ++k) {
    if (k) out += "\n\n";
    if (trim_unicode(slides[k].text).empty()) out += "# Slide " + std::to_string(k + 1) + "\n";
    else out += slides[k].text;
  }
  return out;
}

}  // namespace wd::paper_turn
