#include "paper_turn/pdf.hpp"

#include <algorithm>
#include <cmath>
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
  const FallbackFont* face = nullptr;  // the embedded font's face (none: Helvetica)
};

// A glyph as drawn on its line: from Helvetica (font 0) or an embedded font (1 on), at `x` from
// the line's start and `dy` above its baseline (thousandths of the font size). A glyph that starts
// a span of `span` glyphs carries the text they stand for together (a letter with its marks, or
// glyphs out of the order of their characters).
struct Shown {
  std::size_t font = 0;
  std::uint16_t glyph = 0;
  double x = 0, dy = 0;
  std::size_t span = 0;
  std::u32string actual;
};

// The fonts a document draws from beyond Helvetica, numbered from 1 in the order first used.
struct UsedFonts {
  std::vector<const FallbackFont*> fonts;
  std::vector<std::map<std::uint16_t, std::u32string>> glyphs;  // per font: glyph id -> the text it reads as
  std::vector<std::set<std::uint16_t>> spanned;  // per font: glyphs drawn only inside a span with its text
  // The number of an embedded copy of `f` whose text map reads `glyph` as `text`. A font that
  // draws two texts with one glyph (U+F900 and U+8C48) is embedded once more for the second,
  // since one text map can name only one text for a glyph.
  std::size_t number(const FallbackFont* f, std::uint16_t glyph, const std::u32string& text) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i] == f)
        if (const auto [at, fresh] = glyphs[i].emplace(glyph, text); fresh || at->second == text) return i + 1;
    fonts.push_back(f);
    glyphs.push_back({{glyph, text}});
    spanned.emplace_back();
    return fonts.size();
  }
  std::size_t number(const FallbackFont* f, std::uint16_t glyph, char32_t c) {
    return number(f, glyph, std::u32string(1, c));
  }
  // A copy of `f` that holds `glyph` for a span, whose text the span gives.
  std::size_t spanned_number(const FallbackFont* f, std::uint16_t glyph) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i] == f) {
        if (!glyphs[i].contains(glyph)) spanned[i].insert(glyph);
        return i + 1;
      }
    fonts.push_back(f);
    glyphs.emplace_back();
    spanned.push_back({glyph});
    return fonts.size();
  }
  std::set<std::uint16_t> all_glyphs(std::size_t i) const {
    std::set<std::uint16_t> out = spanned[i];
    for (const auto& [g, t] : glyphs[i]) out.insert(g);
    return out;
  }
};

// Characters that only steer how text is laid out or joined, left out when no font draws them.
bool invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x00AD || (c >= 0xE0100 && c <= 0xE01EF);
}

// The characters of a line as glyphs; those no font has are added to `missing`.
std::vector<Glyph> line_glyphs(std::string_view line, std::set<char32_t>& missing) {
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
    out.push_back({0, pick->glyph, c, pick->font->advance(pick->glyph), char_direction(c), pick->font});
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

// The embedding level of each character of a line: 0 left to right, 1 right to left, 2 left to
// right inside a right-to-left line. The line's direction is that of its first letter; marks go
// with the letter before them; neutrals between letters of one direction take it, others the
// line's.
std::vector<int> char_levels(const std::vector<Glyph>& line) {
  std::vector<int> levels(line.size(), 0);
  bool any_right = false;
  for (const auto& g : line) any_right |= g.dir == CharDirection::Right;
  if (!any_right) return levels;
  struct Cluster {
    std::size_t begin, end;
    CharDirection dir;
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
  const bool right_line = base == CharDirection::Right;
  for (const auto& c : clusters)
    for (std::size_t k = c.begin; k < c.end; ++k)
      levels[k] = c.dir == CharDirection::Right ? 1 : (right_line ? 2 : 0);
  return levels;
}

// The glyphs of one run of characters of one font and level, drawn from the pen `pen` on (which
// moves past them). An embedded font's run is shaped (joined forms, conjuncts, marks on their
// letters); each glyph reads as the characters it stands for, and a letter with the marks on it,
// or glyphs out of the order of their characters (a vowel sign drawn before its consonant), are
// one span that reads as those characters. The content lists a letter before its marks, in
// right-to-left text too, as readers expect them; right-to-left text reads as poppler and other
// readers take it, as drawn, each span's characters reversed, which they turn back.
void shape_run(const std::vector<Glyph>& line, std::size_t from, std::size_t to, bool rtl, UsedFonts& used,
               double& pen, std::vector<Shown>& out) {
  const FallbackFont* face = line[from].face;
  if (!face) {  // Helvetica: one glyph a character
    std::vector<std::size_t> order;
    for (std::size_t k = from; k < to; ++k) order.push_back(k);
    if (rtl) std::reverse(order.begin(), order.end());
    for (const std::size_t k : order) {
      Shown g;
      g.glyph = line[k].glyph;
      g.x = pen;
      double width = line[k].width;
      // A bracket in right-to-left text is drawn mirrored, as it reads there, from the embedded
      // font whose text map still names the bracket written.
      static constexpr std::string_view kPairs = "()[]{}<>";
      if (const auto at = kPairs.find(static_cast<char>(line[k].glyph)); rtl && at != std::string_view::npos)
        if (const auto pick = FallbackFont::for_char(static_cast<char32_t>(kPairs[at ^ 1]))) {
          g.font = used.number(pick->font, pick->glyph, line[k].c);
          g.glyph = pick->glyph;
          width = pick->font->advance(pick->glyph);
        }
      out.push_back(g);
      pen += width;
    }
    return;
  }
  std::u32string text;
  for (std::size_t k = from; k < to; ++k) text += line[k].c;
  std::vector<FallbackFont::Shaped> shaped = face->shape(text, rtl);
  if (shaped.empty()) return;
  // Where each glyph is drawn, from left to right as shaped.
  std::vector<double> at(shaped.size());
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    at[i] = pen + shaped[i].x_offset;
    pen += shaped[i].x_advance;
  }
  // In the order of the text: the clusters then rise from the first glyph on.
  std::vector<std::size_t> order(shaped.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = rtl ? order.size() - 1 - i : i;
  const std::size_t n = order.size();
  auto cluster = [&](std::size_t i) { return shaped[order[i]].cluster; };
  // The smallest cluster from each glyph on, to cut the glyphs where all before come first.
  std::vector<std::uint32_t> least_after(n + 1, static_cast<std::uint32_t>(text.size()));
  for (std::size_t i = n; i-- > 0;) least_after[i] = std::min(least_after[i + 1], cluster(i));
  auto is_mark = [&](std::size_t i) {
    return line[from + std::min<std::size_t>(cluster(i), to - from - 1)].dir == CharDirection::Mark;
  };
  auto reading = [&](std::uint32_t a, std::uint32_t b) {
    std::u32string t = text.substr(a, b > a ? b - a : 0);
    if (rtl) std::reverse(t.begin(), t.end());
    return t;
  };
  // Groups of glyphs in the order of the text: a letter with the marks drawn on it, and glyphs out
  // of the order of their characters (a vowel sign drawn before its consonant) with each other.
  struct Group {
    std::size_t i, j;  // glyphs in `order`
  };
  std::vector<Group> groups;
  bool any_together = false;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    std::uint32_t most = cluster(i);
    while (j < n && (least_after[j] <= most || is_mark(j))) most = std::max(most, cluster(j++));
    groups.push_back({i, j});
    any_together |= j > i + 1;
    i = j;
  }
  auto shown = [&](std::size_t k, std::size_t font) {
    const auto& g = shaped[order[k]];
    Shown s;
    s.font = font;
    s.glyph = g.glyph;
    s.x = at[order[k]];
    s.dy = g.y_offset;
    return s;
  };
  if (!any_together) {  // one glyph a group: each reads as the characters up to the next one's
    std::vector<Shown> run;
    for (std::size_t k = 0; k < n; ++k)
      run.push_back(shown(k, used.number(face, shaped[order[k]].glyph, reading(cluster(k), least_after[k + 1]))));
    if (rtl) std::reverse(run.begin(), run.end());
    out.insert(out.end(), run.begin(), run.end());
    return;
  }
  // Otherwise the run is one span that reads as its text. Readers spread a span's characters from
  // where its first glyph starts to where its last ends: the leftmost letter comes first and the
  // rightmost last, each other letter before its marks.
  if (rtl) std::reverse(groups.begin(), groups.end());
  std::vector<Shown> run;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const std::size_t at_start = run.size();
    for (std::size_t k = g.i; k < g.j; ++k) run.push_back(shown(k, used.spanned_number(face, shaped[order[k]].glyph)));
    if (gi + 1 == groups.size())
      std::rotate(run.begin() + static_cast<std::ptrdiff_t>(at_start), run.begin() + static_cast<std::ptrdiff_t>(at_start) + 1,
                  run.end());
  }
  run.front().span = run.size();
  run.front().actual = reading(0, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), run.begin(), run.end());
}

// A line's glyphs in the order they are drawn from left to right: its characters cut into runs of
// one level and font, each shaped, and the runs of right-to-left text in reverse order (numbers
// and left-to-right words inside it keep their own order).
std::vector<Shown> lay_out(const std::vector<Glyph>& line, UsedFonts& used) {
  const std::vector<int> levels = char_levels(line);
  struct Run {
    std::size_t from, to;
    int level;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t j = i + 1;
    while (j < line.size() && levels[j] == levels[i] && line[j].face == line[i].face) ++j;
    runs.push_back({i, j, levels[i]});
    i = j;
  }
  int max_level = 0;
  for (const auto& r : runs) max_level = std::max(max_level, r.level);
  for (int level = max_level; level >= 1; --level)
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  std::vector<Shown> out;
  double pen = 0;
  for (const auto& r : runs) shape_run(line, r.from, r.to, r.level % 2 == 1, used, pen, out);
  return out;
}

std::string utf16be_hex(char32_t c);

// A length in thousandths of the font size as the content writes it: at most three decimals.
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// `rtl` per line: a line of a right-to-left paragraph, set against the right edge of the column.
std::string content_bytes(const std::vector<std::vector<Shown>>& lines, const std::vector<bool>& rtl,
                          const UsedFonts& used) {
  std::string s = kContentStart;
  // How far a glyph moves the pen as the file draws it: its width in its font.
  auto width_of = [&](const Shown& g) -> double {
    return g.font == 0 ? kHelveticaWidths[g.glyph - 32] : used.fonts[g.font - 1]->advance(g.glyph);
  };
  std::size_t current = 0;
  static const char* hex = "0123456789ABCDEF";
  auto glyph_hex = [&](std::uint16_t g) {
    std::string h = "<";
    h += hex[g >> 12];
    h += hex[(g >> 8) & 15];
    h += hex[(g >> 4) & 15];
    h += hex[g & 15];
    return h + ">";
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) s += "T*\n";
    const auto& line = lines[i];
    // A right-to-left line starts where its end meets the right edge; the move is taken back
    // after it, so that the next line starts at the left edge again.
    double shift = 0;
    if (i < rtl.size() && rtl[i] && !line.empty()) {
      const double width = line.back().x + width_of(line.back());
      shift = std::max(0.0, static_cast<double>(kLineWidth) - width) * 11 / 1000;
      if (shift > 0) s += number_text(shift) + " 0 Td\n";
    }
    struct TakeBack {
      std::string& s;
      double shift;
      ~TakeBack() {
        if (shift > 0) s += number_text(-shift) + " 0 Td\n";
      }
    } take_back{s, shift};
    if (line.empty()) {
      if (current != 0) {
        s += "/F1 11 Tf ";
        current = 0;
      }
      s += "() Tj\n";
      continue;
    }
    std::size_t span_left = 0;
    for (std::size_t a = 0; a < line.size();) {
      if (line[a].span > 1) {
        std::string t = "/Span <</ActualText <FEFF";
        for (const char32_t c : line[a].actual) t += utf16be_hex(c);
        s += t + ">>> BDC\n";
        span_left = line[a].span;
      }
      // A run of one font that ends where a span starts or ends.
      std::size_t b = a + 1;
      const std::size_t limit = span_left ? a + span_left : line.size();
      while (b < limit && line[b].font == line[a].font && line[b].span <= 1) ++b;
      if (line[a].font != current) {
        current = line[a].font;
        s += "/F" + std::to_string(current + 1) + " 11 Tf ";
      }
      if (current == 0) {
        // After shaped glyphs the file's pen may stand elsewhere than the shaping's: moved first.
        const double start = a == 0 ? 0 : line[a - 1].x + width_of(line[a - 1]);
        const bool move = std::abs(line[a].x - start) >= 0.0005;
        s += move ? "[" + number_text(start - line[a].x) + " (" : "(";
        for (std::size_t k = a; k < b; ++k) {
          const char c = static_cast<char>(line[k].glyph);
          if (c == '(' || c == ')' || c == '\\') s += '\\';
          s += c;
        }
        s += move ? ")] TJ\n" : ") Tj\n";
      } else {
        // Drawn where the shaping put each glyph: TJ's numbers move the pen back by thousandths
        // of the font size (from where the glyph before left it to where this one is drawn), a
        // glyph raised or lowered is drawn with the text rise.
        const FallbackFont& face = *used.fonts[current - 1];
        bool plain = true;
        for (std::size_t k = a; k < b; ++k)
          plain &= line[k].dy == 0 &&
                   (k == a || std::abs(line[k].x - line[k - 1].x - face.advance(line[k - 1].glyph)) < 0.0005);
        const double start = a == 0 ? 0 : line[a - 1].x + width_of(line[a - 1]);
        if (plain && std::abs(line[a].x - start) < 0.0005) {
          for (std::size_t k = a; k < b; ++k) {
            const std::string h = glyph_hex(line[k].glyph);
            s += (k == a ? h.substr(0, 5) : h.substr(1, 4));
          }
          s += "> Tj\n";
        } else {
          std::string tj;
          auto flush = [&] {
            if (!tj.empty()) s += "[" + tj + "] TJ\n";
            tj.clear();
          };
          double pen = start;  // where the glyph before left the pen
          for (std::size_t k = a; k < b; ++k) {
            const Shown& g = line[k];
            if (std::abs(g.x - pen) >= 0.0005) tj += number_text(pen - g.x) + " ";
            if (g.dy != 0) {
              flush();
              s += number_text(g.dy * 11 / 1000) + " Ts [" + glyph_hex(g.glyph) + "] TJ 0 Ts\n";
            } else {
              tj += glyph_hex(g.glyph) + " ";
            }
            pen = g.x + face.advance(g.glyph);
          }
          flush();
        }
      }
      if (span_left) {
        span_left -= b - a;
        if (span_left == 0) s += "EMC\n";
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
                       const std::map<std::uint16_t, std::u32string>& used, const std::set<std::uint16_t>& glyphs,
                       const std::string& program) {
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
  std::vector<std::pair<std::uint16_t, std::u32string>> pairs(used.begin(), used.end());
  for (std::size_t i = 0; i < pairs.size(); i += 100) {
    const auto n = std::min<std::size_t>(100, pairs.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      char g[8];
      std::snprintf(g, sizeof g, "%04X", pairs[k].first);
      cmap += '<';
      cmap += g;
      cmap += "> <";
      for (const char32_t c : pairs[k].second) cmap += utf16be_hex(c);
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
  std::vector<std::vector<Shown>> lines;
  std::vector<bool> rtl;  // per line: of a right-to-left paragraph
  UsedFonts used;
  std::set<char32_t> missing;
};

Printed print_lines(std::string_view text) {
  Printed out;
  for (const auto line : wd::split_lines_owned(text)) {
    auto glyphs = line_glyphs(line, out.missing);
    // A paragraph's direction is that of its first letter, for each line it wraps onto.
    bool rtl = false;
    for (const auto& g : glyphs)
      if (g.dir == CharDirection::Right || g.dir == CharDirection::Left) {
        rtl = g.dir == CharDirection::Right;
        break;
      }
    for (auto& piece : wrap(std::move(glyphs))) {
      out.lines.push_back(lay_out(piece, out.used));
      out.rtl.push_back(rtl);
    }
  }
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
    auto program = printed.used.fonts[i]->subset(printed.used.all_glyphs(i));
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
    const std::vector<std::vector<Shown>> page(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                               lines.begin() + static_cast<std::ptrdiff_t>(to));
    const std::vector<bool> page_rtl(printed.rtl.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                     printed.rtl.begin() + static_cast<std::ptrdiff_t>(to));
    const auto contents = doc.add(PdfDocument::stream("", content_bytes(page, page_rtl, printed.used)));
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
    add_embedded_font(doc, type0, *printed.used.fonts[i], printed.used.glyphs[i], printed.used.all_glyphs(i),
                      programs[i]);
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
