// The DOCX-to-Markdown converter behind read_docx_text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "paper_turn/docx.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/package.hpp"

namespace wd::paper_turn {

namespace {

bool eq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }


// Appends to what `out` already holds, so image() can start the string with its own markup and
// escape the alternative text behind it.
void escape_inline(std::string_view text, std::string& out) { escape_markdown_inline(text, out); }

// Encodes the characters that could end or split a Markdown link target: "a b(1).png" becomes
// "a%20b%281%29.png". A percent sign is left as it is, so a target that is already encoded is not
// encoded twice.
std::string url_text(std::string_view url) {
  std::string out;
  for (const char c : url) {
    if (c == ' ') out += "%20";
    else if (c == '(') out += "%28";
    else if (c == ')') out += "%29";
    else if (c == '<') out += "%3C";
    else if (c == '>') out += "%3E";
    else out += c;
  }
  return out;
}

// Inline text with bold and italic runs; neighbouring runs of one format are merged before the
// markers are placed, and white space is kept outside the markers.
class InlineText {
 public:
  // Text collects in `pending_` until the format changes. Bold "Hel" and bold "lo " followed by
  // plain "x" give one bold "Hello", then the space, then "x"; without the merge, closing and
  // opening markers would meet inside the word.
  void text(std::string_view t, bool bold, bool italic) {
    if (t.empty()) return;
    if (bold != bold_ || italic != italic_) flush();
    bold_ = bold, italic_ = italic;
    escape_inline(t, pending_);
  }
  // Takes finished Markdown, which is not escaped again. The flush comes first so that earlier
  // text stays in front of it and its markers are closed.
  void raw(std::string_view s) {
    flush();
    out_ += s;
  }
  // Must come last: it closes the pending run and moves the collected text out of the object.
  std::string take() {
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    const char* marker = bold_ && italic_ ? "***" : bold_ ? "**" : italic_ ? "*" : "";
    if (!*marker) {
      out_ += pending_;
    } else {
      // A marker next to white space on its inner side does not count as emphasis in Markdown, so
      // leading and trailing blanks are written outside. A run of blanks alone gets no markers.
      const auto first = pending_.find_first_not_of(" \t");
      if (first == std::string::npos) {
        out_ += pending_;
      } else {
        const auto last = pending_.find_last_not_of(" \t");
        out_.append(pending_, 0, first);
        out_ += marker;
        out_.append(pending_, first, last - first + 1);
        out_ += marker;
        out_.append(pending_, last + 1);
      }
    }
    pending_.clear();
  }
  std::string out_, pending_;
  bool bold_ = false, italic_ = false;
};

// A missing property is off, a property without a value is on, and a value such as "0" or "false"
// switches it off again.
bool on_off(const pugi::xml_node& prop) {
  if (!prop) return false;
  const auto v = attr_local(prop, "val");
  if (!v) return true;
  const std::string_view s = v.value();
  return !(s == "0" || s == "false" || s == "off" || s == "none");
}

struct NumberingLevel {
  bool bullet = true;
  bool none = false;
  std::int64_t start = 1;  // within 0 .. 2147483647, whatever the file says
};

// Holds the state of one conversion. The load functions fill the lookup maps first, then blocks()
// walks the body and appends to `out`. `counters` and `last_was_list` carry over from paragraph to
// paragraph, so a second document needs a new object.
struct Converter {
  std::unordered_map<std::string, std::string> rels;
  std::unordered_map<std::string, int> heading_styles;  // style id -> heading level
  std::unordered_map<std::string, std::string> num_to_abstract;
  std::unordered_map<std::string, std::map<int, NumberingLevel>> abstract_levels;
  std::map<std::pair<std::string, int>, std::int64_t> counters;  // 64 bits: never wraps

  std::string out;
  bool last_was_list = false;

  // Without a readable relationships part the map stays empty: pictures are then left out, and
  // links keep their label but lose an external target.
  void load_rels(const ZipReader& zr) {
    const auto text = zr.part("word/_rels/document.xml.rels");
    if (!text) return;
    const auto doc = parse_xml(*text);
    if (!doc) return;
    for (auto r : doc->document_element().children()) {
      if (!is_local(r, "Relationship")) continue;
      rels[r.attribute("Id").value()] = r.attribute("Target").value();
    }
  }

  void load_styles(const ZipReader& zr) {
    const auto text = zr.part("word/styles.xml");
    if (!text) return;
    const auto doc = parse_xml(*text);
    if (!doc) return;
    for (auto s : doc->document_element().children()) {
      if (!is_local(s, "style")) continue;
      const std::string id = attr_local(s, "styleId").value();
      std::string name = attr_local(child_local(s, "name"), "val").value();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      int level = 0;
      // Accepts exactly one digit after the space: "heading 3" has nine characters and gives 3,
      // while "heading 10" has ten and does not match.
      if (name.starts_with("heading ") && name.size() == 9 && name[8] >= '1' && name[8] <= '9') level = name[8] - '0';
      else if (name == "title") level = 1;
      else if (const auto ol = attr_local(child_local(child_local(s, "pPr"), "outlineLvl"), "val")) {
        // Outline levels count from zero, so 0 becomes heading 1. The value 9 stands for body text
        // and gives no heading.
        const int v = ol.as_int(9);
        if (v >= 0 && v < 9) level = v + 1;
      }
      // Markdown has six heading levels, so 7 to 9 are written as 6.
      if (level > 0) heading_styles[id] = std::min(level, 6);
    }
  }

  void load_numbering(const ZipReader& zr) {
    const auto text = zr.part("word/numbering.xml");
    if (!text) return;
    const auto doc = parse_xml(*text);
    if (!doc) return;
    for (auto n : doc->document_element().children()) {
      if (is_local(n, "abstractNum")) {
        // Numbering takes two steps: a paragraph names a num, which names an abstractNum, which
        // holds the levels. Both maps are filled here and joined in paragraph(), so the order of
        // the elements in the part does not matter.
        auto& levels = abstract_levels[attr_local(n, "abstractNumId").value()];
        for (auto lvl : n.children()) {
          if (!is_local(lvl, "lvl")) continue;
          NumberingLevel l;
          const std::string_view fmt = attr_local(child_local(lvl, "numFmt"), "val").value();
          l.bullet = fmt.empty() || fmt == "bullet";
          l.none = fmt == "none";
          // The clamp keeps a negative or huge start value out of the list marker. The explicit
          // long long is needed because the value and the limits have different types.
          l.start = std::clamp<long long>(attr_local(child_local(lvl, "start"), "val").as_llong(1), 0, INT32_MAX);
          levels[attr_local(lvl, "ilvl").as_int(0)] = l;
        }
      } else if (is_local(n, "num")) {
        num_to_abstract[attr_local(n, "numId").value()] = attr_local(child_local(n, "abstractNumId"), "val").value();
      }
    }
  }

  // --- inline content -------------------------------------------------------------------

  void run(const pugi::xml_node& r, InlineText& text, bool in_cell) {
    const auto rpr = child_local(r, "rPr");
    const bool bold = on_off(child_local(rpr, "b"));
    const bool italic = on_off(child_local(rpr, "i"));
    for (auto c : r.children()) {
      if (c.type() != pugi::node_element) continue;
      const char* n = local_name(c.name());
      if (eq(n, "t")) {
        text.text(c.text().get(), bold, italic);
      } else if (eq(n, "tab")) {
        // A tab is passed on as plain text, so it ends a bold or italic run; bold text on both
        // sides of it gets two separate pairs of markers.
        text.text("\t", false, false);
      } else if (eq(n, "br") || eq(n, "cr")) {
        const std::string_view type = attr_local(c, "type").value();
        if (type == "page" || type == "column") continue;
        // A line end would cut a table row in two, so a cell gets a space. Elsewhere a backslash
        // before the line end is Markdown's hard line break.
        text.raw(in_cell ? " " : "\\\n");
      } else if (eq(n, "noBreakHyphen")) {
        text.text("-", bold, italic);
      } else if (eq(n, "drawing") || eq(n, "pict") || eq(n, "object")) {
        image(c, text);
      } else if (eq(n, "AlternateContent")) {
        // The fallback branch repeats the choice; read only the first.
        if (auto choice = child_local(c, "Choice")) image(choice, text);
      }
    }
  }

  // Searches the whole subtree because the relationship id and the alternative text sit in
  // different branches. The first non-empty value of each wins. The link carries the
  // relationship's target as written, such as media/image1.png; no picture data is read.
  void image(const pugi::xml_node& node, InlineText& text) {
    std::string rid, alt;
    for (auto d : node.select_nodes(".//*")) {
      const auto e = d.node();
      const char* n = local_name(e.name());
      if ((eq(n, "blip") || eq(n, "imagedata")) && rid.empty()) {
        // DrawingML names the picture in the `embed` attribute of blip, the older VML in the `id`
        // of imagedata.
        rid = attr_local(e, eq(n, "blip") ? "embed" : "id").value();
      } else if (eq(n, "docPr") && alt.empty()) {
        alt = attr_local(e, "descr").value();
        if (alt.empty()) alt = attr_local(e, "name").value();
      }
    }
    if (rid.empty()) return;
    const auto it = rels.find(rid);
    if (it == rels.end()) return;
    std::string s = "![";
    escape_inline(alt, s);
    s += "](" + url_text(it->second) + ")";
    text.raw(s);
  }

  void inline_children(const pugi::xml_node& parent, InlineText& text, bool in_cell) {
    for (auto c : parent.children()) {
      if (c.type() != pugi::node_element) continue;
      const char* n = local_name(c.name());
      if (eq(n, "r")) {
        run(c, text, in_cell);
      } else if (eq(n, "hyperlink")) {
        // The label is collected in an object of its own, so that its bold and italic markers open
        // and close inside the square brackets.
        InlineText inner;
        inline_children(c, inner, in_cell);
        std::string label = inner.take();
        std::string target;
        if (const auto id = attr_local(c, "id")) {
          if (const auto it = rels.find(id.value()); it != rels.end()) target = it->second;
        }
        // A bookmark inside the document is used when the relationship gave no target; otherwise
        // the anchor is ignored.
        if (const auto anchor = attr_local(c, "anchor"); anchor && target.empty()) target = std::string("#") + anchor.value();
        if (target.empty() || label.empty()) {
          text.raw(label);
        } else {
          text.raw("[" + label + "](" + url_text(target) + ")");
        }
      } else if (eq(n, "del") || eq(n, "moveFrom") || eq(n, "pPr") || eq(n, "rPr") || eq(n, "instrText")) {
        // Deleted and moved-away text is dropped, while inserted text falls through to the branch
        // below, so the result reads as if tracked changes were accepted.
        continue;
      } else {
        // ins, smartTag, sdt, sdtContent, fldSimple, customXml and the like wrap runs.
        inline_children(c, text, in_cell);
      }
    }
  }

  std::string paragraph_text(const pugi::xml_node& p, bool in_cell) {
    InlineText text;
    inline_children(p, text, in_cell);
    std::string s = text.take();
    const auto t = trim_unicode(s);
    return std::string(t);
  }

  // --- blocks -----------------------------------------------------------------------------

  void begin_block(bool list_item) {
    // The separator is written before a block, not after it, because it depends on both
    // neighbours: two list items in a row are one line end apart, any other pair has an empty line
    // between. The first block gets none.
    if (!out.empty()) out += (list_item && last_was_list) ? "\n" : "\n\n";
    last_was_list = list_item;
  }

  void paragraph(const pugi::xml_node& p) {
    const auto ppr = child_local(p, "pPr");
    std::string text = paragraph_text(p, false);
    // Leaving here, before any state changes, means an empty numbered paragraph uses up no number
    // and an empty paragraph between two items does not split the list.
    if (text.empty()) return;

    int level = 0;
    if (const auto style = attr_local(child_local(ppr, "pStyle"), "val")) {
      if (const auto it = heading_styles.find(style.value()); it != heading_styles.end()) {
        level = it->second;
      } else {
        // A package without a styles part: the built-in style ids name the level.
        std::string id = style.value();
        for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Reached for any style id that is not in `heading_styles`. "Heading2" is lowered to
        // "heading2", whose eighth character gives level 2.
        if (id.size() == 8 && id.starts_with("heading") && id[7] >= '1' && id[7] <= '6') level = id[7] - '0';
        else if (id == "title") level = 1;
      }
    }
    // The paragraph's own outline level wins over its style: a level 2 style with an own value of
    // 0 gives heading 1.
    if (const auto ol = attr_local(child_local(ppr, "outlineLvl"), "val")) {
      const int v = ol.as_int(9);
      if (v >= 0 && v < 6) level = v + 1;
    }
    // Headings are handled before lists, so a numbered heading is written without its number and
    // does not advance a counter.
    if (level > 0) {
      begin_block(false);
      out.append(static_cast<std::size_t>(level), '#');
      out += ' ';
      out += text;
      return;
    }

    const auto numpr = child_local(ppr, "numPr");
    const std::string num_id = attr_local(child_local(numpr, "numId"), "val").value();
    // The numId 0 takes numbering away from a paragraph, so it is treated as plain text.
    if (numpr && !num_id.empty() && num_id != "0") {
      const int ilvl = std::clamp(attr_local(child_local(numpr, "ilvl"), "val").as_int(0), 0, 8);
      // Stays at the defaults, a bullet, when the num, its abstractNum or the level is not found.
      NumberingLevel lvl;
      if (const auto a = num_to_abstract.find(num_id); a != num_to_abstract.end()) {
        if (const auto l = abstract_levels.find(a->second); l != abstract_levels.end()) {
          if (const auto it = l->second.find(ilvl); it != l->second.end()) lvl = it->second;
        }
      }
      if (!lvl.none) {
        // A shallower item restarts the numbering of the levels below it.
        for (auto it = counters.lower_bound({num_id, ilvl + 1}); it != counters.end() && it->first.first == num_id;)
          it = counters.erase(it);
        begin_block(true);
        out.append(static_cast<std::size_t>(ilvl) * 4, ' ');
        if (lvl.bullet) {
          out += "- ";
        } else {
          auto [it, fresh] = counters.try_emplace({num_id, ilvl}, lvl.start);
          // The first item takes the start value, later ones add one. Levels 0, 0, 1, 1, 0, 1, all
          // starting at 1, are numbered 1, 2, 1, 2, 3, 1, because the second return to level 0
          // erased the counter of level 1.
          if (!fresh) ++it->second;
          out += std::to_string(it->second) + ". ";
        }
        out += text;
        return;
      }
    }
    begin_block(false);
    // Here the text begins a line, unlike in headings and list items, so characters that Markdown
    // would read as block markup there need escaping.
    escape_markdown_line_start(text);
    out += text;
  }

  // Flattens a cell to one line, since a Markdown table cell cannot hold blocks. Paragraphs are
  // joined by a space, and a nested table is read row by row: cells a, b over c, d give "a b c d".
  std::string cell_text(const pugi::xml_node& tc) {
    std::string s;
    for (auto c : tc.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string part;
      if (is_local(c, "p")) {
        part = paragraph_text(c, true);
      } else if (is_local(c, "tbl")) {
        for (auto tr : c.children()) {
          if (!is_local(tr, "tr")) continue;
          for (auto inner : tr.children()) {
            if (!is_local(inner, "tc")) continue;
            const auto t = cell_text(inner);
            if (!t.empty()) part += (part.empty() ? "" : " ") + t;
          }
        }
      } else if (is_local(c, "sdt")) {
        part = cell_text(child_local(c, "sdtContent"));
      }
      if (!part.empty()) s += (s.empty() ? "" : " ") + part;
    }
    return s;
  }

  void table(const pugi::xml_node& tbl) {
    std::vector<std::vector<std::string>> rows;
    for (auto tr : tbl.children()) {
      if (!is_local(tr, "tr")) continue;
      std::vector<std::string> row;
      for (auto tc : tr.children()) {
        if (!is_local(tc, "tc")) continue;
        const auto tcpr = child_local(tc, "tcPr");
        const auto vmerge = child_local(tcpr, "vMerge");
        // A vMerge without a value continues the cell above. Its text is left empty, but the cell
        // is still added so that later columns keep their place.
        const bool continued = vmerge && std::string_view(attr_local(vmerge, "val").value()) != "restart";
        std::string text = continued ? std::string() : cell_text(tc);
        std::string cell;
        for (const char c : text) {
          if (c == '|') cell += "\\|";
          else cell += c;
        }
        row.push_back(std::move(cell));
        const int span = attr_local(child_local(tcpr, "gridSpan"), "val").as_int(1);
        // A cell spanning three columns is followed by two empty ones. The limit of 64 stops a
        // huge span in the file from filling memory.
        for (int k = 1; k < std::min(span, 64); ++k) row.emplace_back();
      }
      rows.push_back(std::move(row));
    }
    if (rows.empty()) return;
    std::size_t width = 1;
    for (const auto& r : rows) width = std::max(width, r.size());
    begin_block(false);
    auto write_row = [&](const std::vector<std::string>& r) {
      out += '|';
      for (std::size_t i = 0; i < width; ++i) {
        out += ' ';
        if (i < r.size()) out += r[i];
        out += " |";
      }
      out += '\n';
    };
    // A Markdown table needs a header row, so the first row becomes one whatever its role in the
    // document.
    write_row(rows[0]);
    out += '|';
    for (std::size_t i = 0; i < width; ++i) out += " --- |";
    out += '\n';
    for (std::size_t i = 1; i < rows.size(); ++i) write_row(rows[i]);
    out.pop_back();  // the block separator adds the line end
  }

  // Goes through content controls, customXml and insertions to the paragraphs and tables inside
  // them; other elements, such as section properties, are skipped.
  void blocks(const pugi::xml_node& parent) {
    for (auto c : parent.children()) {
      if (c.type() != pugi::node_element) continue;
      const char* n = local_name(c.name());
      if (eq(n, "p")) paragraph(c);
      else if (eq(n, "tbl")) table(c);
      else if (eq(n, "sdt")) blocks(child_local(c, "sdtContent"));
      else if (eq(n, "customXml") || eq(n, "ins")) blocks(c);
    }
  }
};

}  // namespace

// Only the main document part is required; relationships, styles and numbering may be absent. They
// must be loaded before blocks(), which looks them up while it writes.
ConvResult<std::string> docx_to_markdown(const fs::path& path) {
  auto zr = ZipReader::open(path);
  if (!zr) return conv_fail(zr.error());
  const auto text = zr->part("word/document.xml");
  if (!text) return conv_message("word/document.xml is missing");
  const auto doc = parse_xml(*text);
  if (!doc) return conv_message("word/document.xml is not well-formed");
  const auto body = child_local(doc->document_element(), "body");
  if (!is_local(doc->document_element(), "document") || !body) return conv_message("word/document.xml has no body");

  Converter c;
  c.load_rels(*zr);
  c.load_styles(*zr);
  c.load_numbering(*zr);
  c.blocks(body);
  // A document without any text stays an empty string instead of becoming a lone line end.
  if (!c.out.empty()) c.out += '\n';
  return std::move(c.out);
}

}  // namespace wd::paper_turn
