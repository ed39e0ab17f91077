#include "paper_turn/pdf.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <zlib.h>


#include "common/text_lines.hpp"
#include "common/text.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/pdf_font.hpp"
#include "paper_turn/pdf_reader.hpp"

namespace wd::paper_turn {

// --- the object writer ------------------------------------------------------------------------

std::uint32_t PdfDocument::add(std::string body) {
  const auto id = next_++;
  objects_[id] = std::move(body);
  return id;
}

std::string PdfDocument::stream(std::string_view dict_entries, std::string_view bytes) {
  std::string s = "<<";
  s += dict_entries;
  if (!dict_entries.empty()) s += ' ';
  s += "/Length " + std::to_string(bytes.size()) + ">>\nstream\n";
  s += bytes;
  s += "\nendstream";
  return s;
}

std::string PdfDocument::serialize() const {
  std::string out = "%PDF-" + version_ + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(next_, 0);
  for (const auto& [id, body] : objects_) {
    offsets[id] = out.size();
    out += std::to_string(id) + " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  }
  const auto xref = out.size();
  out += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::uint32_t id = 1; id < next_; ++id) {
    if (objects_.count(id)) std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[id]);
    else std::snprintf(line, sizeof line, "0000000000 65535 f \n");
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(next_) + " /Root " + std::to_string(root_) + " 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

ConvStatus PdfDocument::save(const fs::path& path) const {
  const std::string bytes = serialize();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return conv_message(std::error_code(errno, std::generic_category()).message());
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.flush();
  if (!f) return conv_message(std::error_code(errno, std::generic_category()).message());
  return {};
}

// --- the minimal PDF writer ---------------------------------------------------------------------

namespace {

constexpr const char* kContentStart = "BT /F1 11 Tf 50 780 Td 14 TL\n";

// A piece of a printed line: bytes for a literal string under /F1, or glyph ids under /F2.
struct Run {
  bool cid = false;
  std::string ascii;
  std::vector<std::uint16_t> glyphs;
};

// The runs of one line: at most 95 characters; parentheses and backslashes become blanks.
std::vector<Run> encode_line(std::string_view line, const FallbackFont* font) {
  std::vector<Run> runs;
  auto ascii_run = [&]() -> std::string& {
    if (runs.empty() || runs.back().cid) runs.push_back({});
    return runs.back().ascii;
  };
  std::size_t pos = 0, count = 0;
  while (pos < line.size() && count < kPdfLineChars) {
    const char32_t c = utf8_next(line, pos);
    ++count;
    if (c < 128) {
      ascii_run() += (c == '(' || c == ')' || c == '\\') ? ' ' : static_cast<char>(c);
      continue;
    }
    const auto g = font ? font->glyph(c) : std::nullopt;
    if (!g) {
      ascii_run() += '?';
      continue;
    }
    if (runs.empty() || !runs.back().cid) runs.push_back({true, {}, {}});
    runs.back().glyphs.push_back(*g);
  }
  if (runs.empty()) runs.push_back({});
  return runs;
}

std::string content_bytes(const std::vector<std::string_view>& lines, const FallbackFont* font) {
  std::string s = kContentStart;
  bool f2 = false;
  static const char* hex = "0123456789ABCDEF";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) s += "T*\n";
    for (const auto& run : encode_line(lines[i], font)) {
      if (run.cid != f2) {
        s += run.cid ? "/F2 11 Tf " : "/F1 11 Tf ";
        f2 = run.cid;
      }
      if (run.cid) {
        s += '<';
        for (const auto g : run.glyphs) {
          s += hex[g >> 12];
          s += hex[(g >> 8) & 15];
          s += hex[(g >> 4) & 15];
          s += hex[g & 15];
        }
        s += "> Tj\n";
      } else {
        s += "(" + run.ascii + ") Tj\n";
      }
    }
  }
  s += "ET";
  return s;
}

std::string page_dict(std::uint32_t pages_id, std::uint32_t contents_id, const std::string& font_entries) {
  return "<</Type /Page /Parent " + std::to_string(pages_id) + " 0 R /MediaBox [0 0 612 792] /Contents " +
         std::to_string(contents_id) + " 0 R /Resources <</Font <<" + font_entries + ">>>>>>";
}

std::string font_entries(std::uint32_t font_id, std::uint32_t cjk_id) {
  std::string s = "/F1 " + std::to_string(font_id) + " 0 R";
  if (cjk_id) s += " /F2 " + std::to_string(cjk_id) + " 0 R";
  return s;
}

std::uint32_t add_page(PdfDocument& doc, std::uint32_t pages_id, std::uint32_t font_id, std::uint32_t cjk_id,
                       const std::vector<std::string_view>& lines, const FallbackFont* font) {
  const auto contents = doc.add(PdfDocument::stream("", content_bytes(lines, font)));
  return doc.add(page_dict(pages_id, contents, font_entries(font_id, cjk_id)));
}

std::string deflate(std::string_view bytes) {
  uLongf len = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 6) != Z_OK)
    return {};
  out.resize(len);
  return out;
}

std::string utf16be_hex(char32_t c) {
  char buf[16];
  if (c < 0x10000) {
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
  } else {
    const char32_t v = c - 0x10000;
    std::snprintf(buf, sizeof buf, "%04X%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                  static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  }
  return buf;
}

// The embedded font objects, added after the catalog. Returns the id of the Type0 font.
std::uint32_t add_cjk_font(PdfDocument& doc, const FallbackFont& font, const std::map<std::uint16_t, char32_t>& used,
                           const std::string& cff) {
  std::set<std::uint16_t> glyphs;
  for (const auto& [g, c] : used) glyphs.insert(g);
  // A subset's name starts with a tag of six capitals that differs between subsets.
  std::uint32_t h = 2166136261u;
  for (const auto g : glyphs) h = (h ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  const std::string name = tag + "+" + font.postscript_name();

  const auto type0 = doc.reserve();
  const auto cid_font = doc.reserve();
  const auto descriptor = doc.reserve();
  const auto file = doc.reserve();
  const auto to_unicode = doc.reserve();

  std::string widths = "[";
  for (const auto g : glyphs) widths += std::to_string(g) + " [" + std::to_string(font.advance(g)) + "] ";
  widths += "]";

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint16_t, char32_t>> pairs(used.begin(), used.end());
  for (std::size_t i = 0; i < pairs.size(); i += 100) {
    const auto n = std::min<std::size_t>(100, pairs.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      char g[8];
      std::snprintf(g, sizeof g, "%04X", pairs[k].first);
      cmap += '<';
      cmap += g;
      cmap += "> <";
      cmap += utf16be_hex(pairs[k].second);
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";

  doc.insert(type0, "<</Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" +
                        std::to_string(cid_font) + " 0 R] /ToUnicode " + std::to_string(to_unicode) + " 0 R>>");
  doc.insert(cid_font, "<</Type /Font /Subtype /CIDFontType0 /BaseFont /" + name +
                           " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor " +
                           std::to_string(descriptor) + " 0 R /DW 1000 /W " + widths + ">>");
  doc.insert(descriptor, "<</Type /FontDescriptor /FontName /" + name +
                             " /Flags 4 /FontBBox [-1002 -1048 2928 1808] /ItalicAngle 0 /Ascent 880 /Descent -120"
                             " /CapHeight 733 /StemV 80 /FontFile3 " + std::to_string(file) + " 0 R>>");
  const std::string packed = deflate(cff);
  doc.insert(file, packed.empty() ? PdfDocument::stream("/Subtype /CIDFontType0C", cff)
                                  : PdfDocument::stream("/Subtype /CIDFontType0C /Filter /FlateDecode", packed));
  doc.insert(to_unicode, PdfDocument::stream("", cmap));
  return type0;
}

}  // namespace

std::uint32_t write_pdf_page(PdfDocument& doc, std::uint32_t pages_id, std::uint32_t font_id,
                             const std::vector<std::string_view>& lines) {
  return add_page(doc, pages_id, font_id, 0, lines, nullptr);
}

ConvStatus write_minimal_pdf(std::string_view text, const fs::path& path) {
  const auto lines = wd::split_lines_owned(text);

  // Characters beyond ASCII that the fallback font can draw decide whether it is embedded.
  const FallbackFont* font = nullptr;
  std::map<std::uint16_t, char32_t> used;
  if (const FallbackFont* system = FallbackFont::system()) {
    for (const auto line : lines) {
      std::size_t pos = 0, count = 0;
      while (pos < line.size() && count++ < kPdfLineChars) {
        const char32_t c = utf8_next(line, pos);
        if (c < 128) continue;
        if (const auto g = system->glyph(c)) used.emplace(*g, c);
      }
    }
    if (!used.empty()) font = system;
  }
  std::optional<std::string> cff;
  if (font) {
    std::set<std::uint16_t> glyphs;
    for (const auto& [g, c] : used) glyphs.insert(g);
    cff = font->subset_cff(glyphs);
    if (!cff) font = nullptr;  // no subset: those characters print as "?"
  }

  PdfDocument doc("1.5");
  const auto pages_id = doc.reserve();
  const auto font_id = doc.add("<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  const std::size_t page_count = std::max<std::size_t>(1, (lines.size() + kPdfLinesPerPage - 1) / kPdfLinesPerPage);
  // Pages take ids 3 .. 2n+2 and the catalog 2n+3; the embedded font follows the catalog.
  const std::uint32_t cjk_id = font ? static_cast<std::uint32_t>(2 * page_count + 4) : 0;

  std::vector<std::uint32_t> kids;
  std::vector<std::string_view> buffer;
  for (const auto line : lines) {
    buffer.push_back(line);
    if (buffer.size() == kPdfLinesPerPage) {
      kids.push_back(add_page(doc, pages_id, font_id, cjk_id, buffer, font));
      buffer.clear();
    }
  }
  if (!buffer.empty() || kids.empty()) kids.push_back(add_page(doc, pages_id, font_id, cjk_id, buffer, font));

  std::string tree = "<</Type /Pages /Count " + std::to_string(kids.size()) + " /Kids [";
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (i) tree += ' ';
    tree += std::to_string(kids[i]);
    tree += " 0 R";
  }
  tree += "]>>";
  doc.insert(pages_id, tree);
  std::string catalog_dict = "<</Type /Catalog /Pages ";
  catalog_dict += std::to_string(pages_id);
  catalog_dict += " 0 R>>";
  const auto catalog = doc.add(std::move(catalog_dict));
  doc.set_root(catalog);
  if (font) add_cjk_font(doc, *font, used, *cff);
  return doc.save(path);
}

// --- the PDF text reader ------------------------------------------------------------------------

std::string pdf_open_failure(std::string_view bytes, const std::vector<std::string>& messages) {
  if (bytes.empty()) return "the file is empty";
  std::optional<std::string> first;
  for (const std::string& raw : messages) {
    // "error: text", or "error (12): text" for a complaint about one byte position.
    std::string_view m = raw;
    bool at_position = false;
    if (const auto colon = m.find(": "); colon != std::string_view::npos && colon < 24) {
      at_position = m.substr(0, colon).find('(') != std::string_view::npos;
      m = m.substr(colon + 2);
    }
    m = trim(m);
    if (m.empty()) continue;
    if (!first) first = std::string(m);
    if (at_position || m.find("continuing anyway") != std::string_view::npos) continue;
    return std::string(m);
  }
  return first.value_or("not a PDF document");
}

ConvResult<std::string> read_pdf_text(const fs::path& path) { return read_pdf_text_from(path, 0); }

ConvResult<std::string> read_pdf_text_from(const fs::path& path, std::size_t first_page) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return conv_message(std::error_code(errno, std::generic_category()).message());
  const auto size = f.tellg();
  if (size < 0) return conv_message("cannot read the file size");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  f.seekg(0);
  if (!f.read(bytes.data(), size)) return conv_message(std::error_code(errno, std::generic_category()).message());
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return conv_message("PDF file too large");

  auto reader = pdf_reader::library();
  if (!reader) return conv_message(reader.error());
  bool locked = false;
  std::vector<std::string> messages;
  std::unique_ptr<pdf_reader::Document> doc = (*reader)->open(bytes.data(), bytes.size(), &locked, &messages);
  if (locked) return conv_message("the PDF document is encrypted");
  if (!doc) return conv_message(pdf_open_failure(bytes, messages));

  std::string out;
  const int pages = doc->pages();
  for (int k = static_cast<int>(std::min<std::size_t>(first_page, static_cast<std::size_t>(std::max(pages, 0))));
       k < pages; ++k) {
    std::string text;
    if (std::unique_ptr<pdf_reader::Page> page = doc->page(k)) {
      const std::string utf8 = page->raw_text();
      const std::string_view all(utf8);
      // Each line of the page is one piece; pieces run together with single blanks.
      std::size_t start = 0;
      while (start <= all.size()) {
        auto end = all.find_first_of("\n\r\f", start);
        if (end == std::string_view::npos) end = all.size();
        const auto piece = all.substr(start, end - start);
        if (!piece.empty()) {
          if (!text.empty() && trim_unicode_end(text).size() == text.size()) text += ' ';
          text += piece;
        }
        start = end + 1;
      }
    }
    if (!out.empty()) out += '\n';
    const auto trimmed = trim_unicode(text);
    out += "# Page " + std::to_string(k + 1) + "\n";
    if (!trimmed.empty()) {
      out += '\n';
      out += trimmed;
      out += '\n';
    }
  }
  return out;
}

}  // namespace wd::paper_turn
