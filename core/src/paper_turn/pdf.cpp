#include "paper_turn/pdf.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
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
constexpr const char* kHelvetica = "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>";
// The text column: 512 points of a 612-point page at 11 points, in thousandths of the font size.
constexpr int kLineWidth = 512 * 1000 / 11;

// Helvetica's advances for the characters 32 to 126 (WinAnsi), in thousandths of the font size.
constexpr short kHelveticaWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
    722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
    278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};

// One character as printed: from Helvetica (font 0, the byte in `glyph`) or from the embedded
// font of that number (1 on), with its advance.
struct Glyph {
  std::size_t font = 0;
  std::uint16_t glyph = 0;
  char32_t c = 0;
  int width = 0;
  CharDirection dir = CharDirection::Neutral;
};

// The fonts a document draws from beyond Helvetica, numbered from 1 in the order first used.
struct UsedFonts {
  std::vector<const FallbackFont*> fonts;
  std::vector<std::map<std::uint16_t, char32_t>> glyphs;  // per font: glyph id -> character
  // The number of an embedded copy of `f` whose text map reads `glyph` as `c`. A font that draws
  // two characters with one glyph (U+F900 and U+8C48) is embedded once more for the second, since
  // one text map can name only one character for a glyph.
  std::size_t number(const FallbackFont* f, std::uint16_t glyph, char32_t c) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i] == f)
        if (const auto [at, fresh] = glyphs[i].emplace(glyph, c); fresh || at->second == c) return i + 1;
    fonts.push_back(f);
    glyphs.push_back({{glyph, c}});
    return fonts.size();
  }
};

// Characters that only steer how text is laid out or joined, left out when no font draws them.
bool invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x00AD || (c >= 0xE0100 && c <= 0xE01EF);
}

// The characters of a line as glyphs; those no font has are added to `missing`.
std::vector<Glyph> line_glyphs(std::string_view line, UsedFonts& used, std::set<char32_t>& missing) {
  std::vector<Glyph> out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    char32_t c = utf8_next(line, pos);
    if (c == '\t') {
      for (int i = 0; i < 4; ++i) out.push_back({0, ' ', ' ', kHelveticaWidths[0], CharDirection::Neutral});
      continue;
    }
    if (c < 32 || c == 127) c = ' ';
    if (c < 127) {
      out.push_back({0, static_cast<std::uint16_t>(c), c, kHelveticaWidths[c - 32], char_direction(c)});
      continue;
    }
    const auto pick = FallbackFont::for_char(c);
    if (!pick) {
      if (!invisible_format(c)) missing.insert(c);
      continue;
    }
    const std::size_t font = used.number(pick->font, pick->glyph, c);
    out.push_back({font, pick->glyph, c, pick->font->advance(pick->glyph), char_direction(c)});
  }
  return out;
}

// A line longer than the text column goes on over as many lines as it needs, broken after the
// last blank that fits (or, in a word longer than the line, where the line is full).
std::vector<std::vector<Glyph>> wrap(std::vector<Glyph> line) {
  std::vector<std::vector<Glyph>> out;
  while (true) {
    int width = 0;
    std::size_t cut = line.size(), last_blank = SIZE_MAX;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (width + line[i].width > kLineWidth && i > 0) {
        cut = last_blank != SIZE_MAX ? last_blank + 1 : i;
        // A mark stays with its letter.
        while (cut > 1 && cut < line.size() && line[cut].dir == CharDirection::Mark) --cut;
        break;
      }
      width += line[i].width;
      if (line[i].c == ' ') last_blank = i;
    }
    if (cut >= line.size()) {
      out.push_back(std::move(line));
      return out;
    }
    out.emplace_back(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(cut));
    line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(cut));
  }
}

// The glyphs of a line in the order they are drawn from left to right: right-to-left text (Hebrew,
// Arabic …) reversed, each letter keeping the marks that follow it; numbers and left-to-right
// words inside it keep their own order. The line's direction is that of its first letter.
std::vector<Glyph> visual_order(const std::vector<Glyph>& line,
                                const std::function<std::optional<Glyph>(char32_t drawn, char32_t written)>& mirror) {
  bool any_right = false;
  for (const auto& g : line) any_right |= g.dir == CharDirection::Right;
  if (!any_right) return line;
  // Clusters: a letter with the marks after it.
  struct Cluster {
    std::size_t begin, end;
    CharDirection dir;
    int level = 0;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i].dir == CharDirection::Mark && !clusters.empty()) {
      clusters.back().end = i + 1;
      continue;
    }
    clusters.push_back({i, i + 1, line[i].dir == CharDirection::Mark ? CharDirection::Neutral : line[i].dir});
  }
  CharDirection base = CharDirection::Left;
  for (const auto& c : clusters)
    if (c.dir != CharDirection::Neutral) {
      base = c.dir;
      break;
    }
  const int para = base == CharDirection::Right ? 1 : 0;
  // Neutrals between letters of one direction take it, others the line's.
  for (std::size_t i = 0; i < clusters.size();) {
    if (clusters[i].dir != CharDirection::Neutral) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < clusters.size() && clusters[j].dir == CharDirection::Neutral) ++j;
    const CharDirection before = i > 0 ? clusters[i - 1].dir : base;
    const CharDirection after = j < clusters.size() ? clusters[j].dir : base;
    const CharDirection d = before == after ? before : base;
    for (std::size_t k = i; k < j; ++k) clusters[k].dir = d;
    i = j;
  }
  int max_level = 0;
  for (auto& c : clusters) {
    c.level = c.dir == CharDirection::Right ? 1 : (para == 1 ? 2 : 0);
    max_level = std::max(max_level, c.level);
  }
  for (int level = max_level; level >= 1; --level) {
    for (std::size_t i = 0; i < clusters.size();) {
      if (clusters[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < clusters.size() && clusters[j].level >= level) ++j;
      std::reverse(clusters.begin() + static_cast<std::ptrdiff_t>(i), clusters.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  std::vector<Glyph> out;
  out.reserve(line.size());
  for (const auto& c : clusters)
    for (std::size_t k = c.begin; k < c.end; ++k) {
      out.push_back(line[k]);
      // A bracket in right-to-left text is drawn mirrored, as it reads there, from the embedded
      // font whose text map still names the bracket written.
      if (c.level % 2 == 1 && out.back().font == 0 && mirror) {
        static constexpr std::string_view kPairs = "()[]{}<>";
        if (const auto at = kPairs.find(static_cast<char>(out.back().glyph)); at != std::string_view::npos)
          if (const auto g = mirror(static_cast<char32_t>(kPairs[at ^ 1]), out.back().c)) out.back() = *g;
      }
    }
  return out;
}

std::string content_bytes(const std::vector<std::vector<Glyph>>& lines) {
  std::string s = kContentStart;
  std::size_t current = 0;
  static const char* hex = "0123456789ABCDEF";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) s += "T*\n";
    const auto& line = lines[i];
    if (line.empty()) {
      if (current != 0) {
        s += "/F1 11 Tf ";
        current = 0;
      }
      s += "() Tj\n";
      continue;
    }
    for (std::size_t a = 0; a < line.size();) {
      std::size_t b = a;
      while (b < line.size() && line[b].font == line[a].font) ++b;
      if (line[a].font != current) {
        current = line[a].font;
        s += "/F" + std::to_string(current + 1) + " 11 Tf ";
      }
      if (current == 0) {
        s += '(';
        for (std::size_t k = a; k < b; ++k) {
          const char c = static_cast<char>(line[k].glyph);
          if (c == '(' || c == ')' || c == '\\') s += '\\';
          s += c;
        }
        s += ") Tj\n";
      } else {
        s += '<';
        for (std::size_t k = a; k < b; ++k) {
          const auto g = line[k].glyph;
          s += hex[g >> 12];
          s += hex[(g >> 8) & 15];
          s += hex[(g >> 4) & 15];
          s += hex[g & 15];
        }
        s += "> Tj\n";
      }
      a = b;
    }
  }
  s += "ET";
  return s;
}

std::string page_dict(std::uint32_t pages_id, std::uint32_t contents_id, const std::string& font_entries) {
  return "<</Type /Page /Parent " + std::to_string(pages_id) + " 0 R /MediaBox [0 0 612 792] /Contents " +
         std::to_string(contents_id) + " 0 R /Resources <</Font <<" + font_entries + ">>>>>>";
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

// An embedded font's objects under the five ids from `type0` on: the Type0 font, its CID font,
// descriptor, font program and ToUnicode map (so that text is read back as it was written).
void add_embedded_font(PdfDocument& doc, std::uint32_t type0, const FallbackFont& font,
                       const std::map<std::uint16_t, char32_t>& used, const std::string& program) {
  std::set<std::uint16_t> glyphs;
  for (const auto& [g, c] : used) glyphs.insert(g);
  // A subset's name starts with a tag of six capitals that differs between subsets.
  std::uint32_t h = 2166136261u;
  for (const auto g : glyphs) h = (h ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  const std::string name = tag + "+" + font.postscript_name();

  const auto cid_font = type0 + 1, descriptor = type0 + 2, file = type0 + 3, to_unicode = type0 + 4;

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
  const std::string cid_kind = font.cff() ? "/CIDFontType0" : "/CIDFontType2 /CIDToGIDMap /Identity";
  doc.insert(cid_font, "<</Type /Font /Subtype " + cid_kind + " /BaseFont /" + name +
                           " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor " +
                           std::to_string(descriptor) + " 0 R /DW 1000 /W " + widths + ">>");
  doc.insert(descriptor, "<</Type /FontDescriptor /FontName /" + name +
                             " /Flags 4 /FontBBox [-1002 -1048 2928 1808] /ItalicAngle 0 /Ascent 880 /Descent -120"
                             " /CapHeight 733 /StemV 80 " + (font.cff() ? "/FontFile3 " : "/FontFile2 ") +
                             std::to_string(file) + " 0 R>>");
  const std::string packed = deflate(program);
  std::string dict = font.cff() ? "/Subtype /CIDFontType0C" : "/Length1 " + std::to_string(program.size());
  if (!packed.empty()) dict += " /Filter /FlateDecode";
  doc.insert(file, PdfDocument::stream(dict, packed.empty() ? program : packed));
  doc.insert(to_unicode, PdfDocument::stream("", cmap));
}

std::string char_label(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string out = "\"";
  utf8_append(out, c);
  return out + "\" (" + code + ")";
}

// The printed lines of a text, and the characters no font here can draw.
struct Printed {
  std::vector<std::vector<Glyph>> lines;
  UsedFonts used;
  std::set<char32_t> missing;
};

Printed print_lines(std::string_view text) {
  Printed out;
  for (const auto line : wd::split_lines_owned(text))
    for (auto& piece : wrap(line_glyphs(line, out.used, out.missing)))
      out.lines.push_back(visual_order(piece, [&](char32_t drawn, char32_t written) -> std::optional<Glyph> {
        const auto pick = FallbackFont::for_char(drawn);
        if (!pick) return std::nullopt;
        const std::size_t font = out.used.number(pick->font, pick->glyph, written);
        return Glyph{font, pick->glyph, written, pick->font->advance(pick->glyph), CharDirection::Neutral};
      }));
  return out;
}

}  // namespace

ConvStatus write_minimal_pdf(std::string_view text, const fs::path& path) {
  Printed printed = print_lines(text);
  if (!printed.missing.empty()) {
    // A PDF that printed "?" for them would not hold the text it was given.
    std::string names;
    std::size_t n = 0;
    for (const char32_t c : printed.missing) {
      if (n++ == 10) {
        names += ", …";
        break;
      }
      names += (names.empty() ? "" : ", ") + char_label(c);
    }
    return conv_message("no font installed here can draw " + names + " in a PDF");
  }
  // Each embedded font's program, subset to the glyphs used.
  std::vector<std::string> programs;
  for (std::size_t i = 0; i < printed.used.fonts.size(); ++i) {
    std::set<std::uint16_t> glyphs;
    for (const auto& [g, c] : printed.used.glyphs[i]) glyphs.insert(g);
    auto program = printed.used.fonts[i]->subset(glyphs);
    if (!program) return conv_message("the font " + printed.used.fonts[i]->postscript_name() + " could not be embedded");
    programs.push_back(std::move(*program));
  }

  PdfDocument doc("1.5");
  const auto pages_id = doc.reserve();
  const auto font_id = doc.add(kHelvetica);
  const auto& lines = printed.lines;
  const std::size_t page_count = std::max<std::size_t>(1, (lines.size() + kPdfLinesPerPage - 1) / kPdfLinesPerPage);
  // Pages take ids 3 .. 2n+2 and the catalog 2n+3; the embedded fonts follow the catalog, five ids each.
  const std::uint32_t first_font = static_cast<std::uint32_t>(2 * page_count + 4);
  std::string fonts = "/F1 " + std::to_string(font_id) + " 0 R";
  for (std::size_t i = 0; i < programs.size(); ++i)
    fonts += " /F" + std::to_string(i + 2) + " " + std::to_string(first_font + 5 * i) + " 0 R";

  std::vector<std::uint32_t> kids;
  for (std::size_t p = 0; p < page_count; ++p) {
    const std::size_t from = p * kPdfLinesPerPage, to = std::min(lines.size(), from + kPdfLinesPerPage);
    const std::vector<std::vector<Glyph>> page(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                               lines.begin() + static_cast<std::ptrdiff_t>(to));
    const auto contents = doc.add(PdfDocument::stream("", content_bytes(page)));
    kids.push_back(doc.add(page_dict(pages_id, contents, fonts)));
  }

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
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::uint32_t type0 = first_font + static_cast<std::uint32_t>(5 * i);
    for (int k = 0; k < 5; ++k) doc.reserve();
    add_embedded_font(doc, type0, *printed.used.fonts[i], printed.used.glyphs[i], programs[i]);
  }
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
