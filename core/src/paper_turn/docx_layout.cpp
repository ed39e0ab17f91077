// Word documents laid out as pages: paragraphs with their heading styles and alignment, tables
// as grids and pictures at their stated size, on the page size of the first section.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.hpp"
#include "paper_turn/convert.hpp"
#include "paper_turn/package.hpp"
#include "paper_turn/pages.hpp"

namespace wd::paper_turn {

namespace {

// A picture found in a paragraph: the relationship id that leads to its package part, and its
// stated size in the format's own unit, of which 12700 make a point.
struct ImageRef {
  std::string rel_id;
  std::int64_t cx = 0, cy = 0;
};

// The whole text must be a number, so "12px" gives none. The leading plus is taken off by hand
// because from_chars does not accept one, and a second plus is refused.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number as Word writes sizes in twentieths of a point; none when it is no number.
std::optional<double> parse_number(const char* text) {
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", which must not become a page size, hence the test for a
  // finite value.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Searches depth first, testing each child before its own descendants, so the match is the first
// in document order. The node itself is not tested, and an empty node, which counts as false,
// means no match.
pugi::xml_node first_descendant(const pugi::xml_node& node, std::string_view name) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (is_local(c, name)) return c;
    if (auto d = first_descendant(c, name)) return d;
  }
  return {};
}

// Adds at most one picture for each call, and none unless the id and both sizes were found.
void find_image(const pugi::xml_node& node, std::vector<ImageRef>& images) {
  std::optional<std::string> rel;
  std::optional<std::int64_t> cx, cy;
  bool extent_seen = false;
  // The first blip that carries an embed attribute, and the first extent, in document order.
  auto walk = [&](auto&& self, const pugi::xml_node& n) -> void {
    for (auto c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (!rel && is_local(c, "blip")) {
        if (auto a = attr_local(c, "embed")) rel = a.value();
      }
      if (!extent_seen && is_local(c, "extent")) {
        // Set even when the sizes do not parse, so that a later extent cannot supply them in place
        // of the first.
        extent_seen = true;
        if (auto a = attr_local(c, "cx")) cx = parse_i64(a.value());
        if (auto a = attr_local(c, "cy")) cy = parse_i64(a.value());
      }
      self(self, c);
    }
  };
  // A lambda cannot name itself, so it is handed to itself as an argument to recurse.
  walk(walk, node);
  if (rel && cx && cy) images.push_back(ImageRef{*rel, *cx, *cy});
}

// Appends the text below a node in document order and gathers its pictures. Elements it does not
// know are searched in turn, so text inside wrappers such as hyperlinks is found as well.
void collect_runs(const pugi::xml_node& node, std::string& text, std::vector<ImageRef>& images) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (is_local(c, "t")) {
      for (auto t = c.first_child(); t; t = t.next_sibling()) {
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
          text += t.value();
          break;
        }
      }
    } else if (is_local(c, "br") || is_local(c, "cr")) {
      text += '\n';
    } else if (is_local(c, "tab")) {
      text += '\t';
    } else if (is_local(c, "drawing") || is_local(c, "pict")) {
      find_image(c, images);
    } else {
      collect_runs(c, text, images);
    }
  }
}

std::optional<std::string> read_zip_entry(const ZipReader& zip, std::string_view name) {
  return zip.part(name);  // exact name, 32 MiB cap, unreadable entries are missing
}

struct Style {
  float size;
  PageColor color;
};

// A style other than these four, or none at all, gets the body size and colour.
Style paragraph_style(const std::string& style) {
  constexpr PageColor kHeading = rgb(20, 24, 32);
  if (style == "Title") return {26, kHeading};
  if (style == "Heading1") return {22, kHeading};
  if (style == "Heading2") return {16, kHeading};
  if (style == "Heading3") return {13, kHeading};
  return {11, rgb(32, 36, 44)};
}

// Puts paragraphs, pictures and tables on the builder's pages in the order of the calls, and
// records for each text block which page element shows which range of its characters. The archive,
// the builder and the block list are held by reference and must outlive this object.
class DocxLayout {
 public:
  DocxLayout(const ZipReader& zip, std::vector<std::pair<std::string, std::string>> rels, PageBuilder& b,
             std::vector<SourceBlock>& blocks)
      : zip_(zip), rels_(std::move(rels)), b_(b), blocks_(blocks) {}

  void paragraph(const pugi::xml_node& p) {
    const auto ppr = child_local(p, "pPr");
    std::string style;
    std::string jc = "left";
    if (ppr) {
      if (auto s = first_descendant(ppr, "pStyle")) style = attr_local(s, "val").value();
      if (auto j = first_descendant(ppr, "jc")) jc = attr_local(j, "val").value();
    }
    const Style st = paragraph_style(style);
    // Values other than "center" and "right", such as "both", fall back to the left.
    const TextAlign align = jc == "center" ? TextAlign::Center : jc == "right" ? TextAlign::Right : TextAlign::Left;
    std::string text;
    std::vector<ImageRef> images;
    collect_runs(p, text, images);
    // A paragraph of blanks alone adds neither lines nor space, but its pictures are still placed.
    const std::string_view trimmed = trim(text);
    if (!trimmed.empty()) {
      const bool heading = style == "Title" || style == "Heading1" || style == "Heading2" || style == "Heading3";
      // The extra space above a heading is left out at the top of a page.
      if (heading && b_.cursor_y > b_.margin) b_.cursor_y += 4;
      b_.inline_open = false;
      const float width = b_.content_width();
      const float lh = 1.35f * st.size;
      SourceBlock block;
      block.kind = heading ? SourceBlock::Kind::Heading : SourceBlock::Kind::Paragraph;
      // Title, Heading1 and ordinary paragraphs all carry level 1; the kind tells headings from
      // the rest.
      block.level = style == "Heading2" ? 2 : style == "Heading3" ? 3 : 1;
      block.text = std::string(trimmed);
      std::vector<std::string> lines;
      std::vector<std::size_t> offsets;  // where each line starts in the trimmed text
      std::size_t start = 0;
      while (true) {
        const auto nl = trimmed.find('\n', start);
        // The text is cut at its line feeds, with start counted in the trimmed text: "a\nb" gives
        // pieces at 0 and 2.
        const std::string_view piece = trimmed.substr(start, nl == std::string_view::npos ? nl : nl - start);
        // An empty piece keeps its place as an empty line, which takes up height but is not
        // recorded in the block.
        if (piece.empty()) {
          lines.emplace_back();
          offsets.push_back(start);
        } else {
          // Wrapping keeps every character but line feeds, so the lines run through the piece.
          std::size_t at = start;
          for (auto& l : wrap_spans({InlineSpan{std::string(piece), std::nullopt, {}}}, width, st.size)) {
            // Each line starts where the one before it ended: "Hello big " and "world" from one
            // piece at 0 get the offsets 0 and 10.
            offsets.push_back(at);
            at += l.text.size();
            lines.push_back(std::move(l.text));
          }
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
      for (std::size_t n = 0; n < lines.size(); ++n) {
        auto& line = lines[n];
        // The page must be turned before the line is recorded, or the record would point to the
        // page before.
        if (!b_.fits(lh)) b_.new_page();
        if (!line.empty()) {
          // The element count is the index that the text added below will get, so nothing may be
          // added to the page in between.
          block.lines.push_back(SourceBlock::Line{b_.page_index(), b_.page().elements.size(),
                                                  static_cast<std::uint32_t>(offsets[n]),
                                                  static_cast<std::uint32_t>(offsets[n] + line.size())});
        }
        PageText t;
        // The line is moved only now, after its length has gone into the record above.
        t.text = std::move(line);
        t.x = b_.content_left();
        t.y = b_.cursor_y;
        t.width = width;
        t.line_height = lh;
        t.size = st.size;
        t.color = st.color;
        t.align = align;
        b_.page().elements.emplace_back(std::move(t));
        b_.cursor_y += lh;
      }
      blocks_.push_back(std::move(block));
      // Title and headings, all larger than 12, get the smaller gap; body text at 11 gets 8.
      b_.block_gap(st.size > 12 ? 6.f : 8.f);
    }
    // Pictures follow the whole text of their paragraph, wherever they stood inside it.
    for (const auto& img : images) picture(img);
  }

  // A picture whose relationship or part is not found is passed over, and the layout goes on
  // without it.
  void picture(const ImageRef& img) {
    const auto rel = std::find_if(rels_.begin(), rels_.end(), [&](const auto& r) { return r.first == img.rel_id; });
    if (rel == rels_.end()) return;
    std::string name;
    // A target with a leading slash counts from the package root, others from the word folder:
    // "/word/media/a.png" and "media/a.png" both name "word/media/a.png".
    if (rel->second.starts_with('/')) {
      name = rel->second.substr(rel->second.find_first_not_of('/') == std::string::npos
                                    ? rel->second.size()
                                    : rel->second.find_first_not_of('/'));
    } else {
      name = "word/" + rel->second;
    }
    auto bytes = read_zip_entry(zip_, name);
    if (!bytes) return;
    // Converts to points, so 914400 becomes 72, and keeps each side at 1 or more.
    float w = std::max(static_cast<float>(img.cx) / 12700.f, 1.f);
    float h = std::max(static_cast<float>(img.cy) / 12700.f, 1.f);
    if (!bytes->empty()) {
      // Both limits shrink the two sides by one factor, the height check working on the result of
      // the width check. With 400 of width and 600 of height available, 800 by 1600 becomes 400 by
      // 800 and then 300 by 600.
      if (w > b_.content_width()) {
        const float k = b_.content_width() / w;
        w *= k;
        h *= k;
      }
      const float room = b_.page_height - 2 * b_.margin;
      if (h > room) {
        const float k = room / h;
        w *= k;
        h *= k;
      }
      // The height is at most that of an empty page's content by now, so one new page is enough.
      if (!b_.fits(h)) b_.new_page();
      b_.page().elements.emplace_back(PageImage{std::move(*bytes), b_.content_left(), b_.cursor_y, w, h});
      b_.cursor_y += h;
    }
    b_.block_gap(8);
  }

  // Reads the rows into plain cell texts first, lets the builder place them as a grid, and then
  // records one block for each cell from the positions the builder reports. Pictures inside cells
  // are gathered but not placed.
  void table(const pugi::xml_node& tbl) {
    std::vector<std::vector<std::string>> rows;
    for (auto tr = tbl.first_child(); tr; tr = tr.next_sibling()) {
      if (tr.type() != pugi::node_element || !is_local(tr, "tr")) continue;
      std::vector<std::string> row;
      for (auto tc = tr.first_child(); tc; tc = tc.next_sibling()) {
        if (tc.type() != pugi::node_element || !is_local(tc, "tc")) continue;
        // The paragraphs of a cell are separated by a blank, so their words stay apart.
        std::string text;
        std::vector<ImageRef> ignored;
        for (auto part = tc.first_child(); part; part = part.next_sibling()) {
          if (part.type() != pugi::node_element) continue;
          text += '\n';
          collect_runs(part, text, ignored);
        }
        std::string cell;
        bool pending_blank = false;
        for (const char c : text) {
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // Blanks are held back until a further character arrives, which drops those at both
            // ends and joins runs into one: "\n a \t b " becomes "a b".
            pending_blank = !cell.empty();
          } else {
            if (pending_blank) cell += ' ';
            pending_blank = false;
            cell += c;
          }
        }
        row.push_back(std::move(cell));
      }
      // Rows without cells are dropped before anything is placed, so the row numbers in the blocks
      // count only the rows that are kept.
      if (!row.empty()) rows.push_back(std::move(row));
    }
    if (rows.empty()) return;
    std::vector<std::vector<PageBuilder::CellLines>> placed;
    b_.add_table(rows_to_cells(rows), {}, std::nullopt, &placed);
    // The number is taken after the check for an empty table, so only placed tables are counted,
    // starting at 0.
    const std::size_t table = tables_++;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t j = 0; j < rows[r].size(); ++j) {
        SourceBlock cell;
        cell.kind = SourceBlock::Kind::Cell;
        cell.table = table;
        cell.row = r;
        cell.text = rows[r][j];
        std::size_t at = 0;
        // Offsets are summed from the lengths of the placed lines. This relies on wrapping keeping
        // every character, which holds because the loop above left no line feed in the cell text.
        for (const auto& [page, element] : placed[r][j]) {
          const auto& t = std::get<PageText>(b_.pages[page].elements[element]);
          cell.lines.push_back(SourceBlock::Line{page, element, static_cast<std::uint32_t>(at),
                                                 static_cast<std::uint32_t>(at + t.text.size())});
          at += t.text.size();
        }
        blocks_.push_back(std::move(cell));
      }
    }
    b_.block_gap(10);
  }

 private:
  const ZipReader& zip_;
  std::vector<std::pair<std::string, std::string>> rels_;
  PageBuilder& b_;
  std::vector<SourceBlock>& blocks_;
  std::size_t tables_ = 0;
};

}  // namespace

// Each cell becomes a single span of plain text.
std::vector<TableRow> rows_to_cells(const std::vector<std::vector<std::string>>& rows) {
  std::vector<TableRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TableRow r;
    for (const auto& cell : row) r.push_back({InlineSpan{cell, std::nullopt, {}}});
    out.push_back(std::move(r));
  }
  return out;
}

// Reads the parts it needs, takes the page size, lays out the body in order and attaches the
// recorded blocks. An unreadable archive, document part or body is an error; other gaps are
// bridged with defaults.
ConvResult<PagedDoc> layout_docx_pages(const fs::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return tl::unexpected(zip.error());
  const auto document = zip->part("word/document.xml");
  if (!document) return conv_message("missing word/document.xml");
  std::string error;
  // Bytes that are not valid UTF-8 are replaced before parsing, so they do not fail the layout by
  // themselves.
  const auto doc = parse_xml_or_error(utf8_lossy(*document), error);
  if (!doc) return conv_message(error);

  std::vector<std::pair<std::string, std::string>> rels;
  // The relationships serve only to find pictures, so without this part the text and tables are
  // still laid out.
  if (const auto rels_text = zip->part("word/_rels/document.xml.rels")) {
    if (const auto rdoc = parse_xml(utf8_lossy(*rels_text))) {
      for (const auto& x : rdoc->select_nodes("//*[local-name()='Relationship']")) {
        const auto id = attr_local(x.node(), "Id");
        const auto target = attr_local(x.node(), "Target");
        if (id && target) rels.emplace_back(id.value(), target.value());
      }
    }
  }
  const auto body = first_descendant(*doc, "body");
  if (!body) return conv_message("docx has no body");

  float width = kA4Width, height = kA4Height, margin = kDefaultMargin;
  // The first match in document order decides: a section ended inside a paragraph comes before the
  // one at the end of the body. Its size is used for all pages.
  if (const auto sect = first_descendant(body, "sectPr")) {
    if (const auto sz = first_descendant(sect, "pgSz")) {
      // Sizes are in twentieths of a point, so 11906 gives 595.3. Width and height are read
      // separately, and one that is no number keeps its A4 value.
      if (auto v = parse_number(attr_local(sz, "w").value())) width = static_cast<float>(*v / 20);
      if (auto v = parse_number(attr_local(sz, "h").value())) height = static_cast<float>(*v / 20);
    }
    if (const auto mar = first_descendant(sect, "pgMar")) {
      if (auto v = parse_number(attr_local(mar, "top").value())) {
        // The top margin alone stands for the page's margin, held between 28 and 96: 1440 gives
        // 72, while 2880 would give 144 and is cut to 96.
        margin = std::clamp(static_cast<float>(*v / 20), 28.f, 96.f);
      }
    }
    width = std::isnan(width) ? 200.f : std::max(width, 200.f);
    height = std::isnan(height) ? 200.f : std::max(height, 200.f);
  }
  PageBuilder builder(width, height, margin);
  std::vector<SourceBlock> blocks;
  DocxLayout layout(*zip, std::move(rels), builder, blocks);
  // Only paragraphs and tables directly below the body are laid out, in their order in the
  // document.
  for (auto c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (is_local(c, "p")) layout.paragraph(c);
    else if (is_local(c, "tbl")) layout.table(c);
  }
  // Finishing consumes the builder, which the layout object still refers to, so nothing may be
  // laid out from here on.
  PagedDoc laid = std::move(builder).finish();
  laid.blocks = std::move(blocks);
  // An edit is written into the document's plain conversion, which keeps its marks.
  if (auto md = read_as_markdown(path)) laid.source_markdown = std::make_shared<const std::string>(std::move(*md));
  // When the plain conversion fails, the pages are still returned, with source_markdown left
  // unset.
  return laid;
}

}  // namespace wd::paper_turn
