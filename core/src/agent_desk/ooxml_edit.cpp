/*
 * Finds translatable text in the raw XML of Office package parts and writes translations back into
 * the same byte ranges. Collecting and applying use the same outer and inner tags for each kind of
 * document and both go through collect_text_groups, because the joined text of a group is the key
 * looked up in the translation map: a change in how groups are cut must reach both passes.
 * Positions always refer to the text that was scanned, so replacements run from the last one to
 * the first. The apply pass loads the whole package, edits parts in memory and then writes a new
 * zip.
 */
#include "agent_desk/ooxml_edit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "common/text_compare.hpp"
#include "paper_turn/package.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;
namespace tt = tooltext;

namespace {

// Brings part names to one form for the substring tests: "XL\SharedStrings.xml" becomes
// "xl/sharedstrings.xml".
std::string normalized(std::string_view name) {
  std::string n = tt::lower_ascii(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  return n;
}


// The '>' ending the start tag at `p`, skipping quoted values.
std::optional<std::size_t> start_tag_end(std::string_view text, std::size_t p) {
  // Holds the quote character that opened the current value, 0 outside one. An apostrophe inside
  // double quotes is thus plain text, and the '>' in a value such as "1>0" does not end the tag.
  char quote = 0;
  for (std::size_t i = p; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::nullopt;
}

std::string error_of(const paper_turn::ConversionError& e) { return paper_turn::format_conversion_error(e); }

// Links: their text is translated on its own, so it stays inside the link. A Word link is an
// element around its runs; a slide's link is a run with a click target.
constexpr LinkElements kWordLink{"w:hyperlink"};
// The second string is matched as a plain substring of the whole run, so it ends before the
// attributes that follow the tag name.
constexpr LinkElements kSlideLink{"a:r", "<a:hlinkClick"};

}  // namespace

// Expects the extension in lower case without its dot; "DOCX" and ".docx" both give nullopt.
std::optional<OfficeKind> office_kind_from_ext(std::string_view ext) {
  if (ext == "docx") return OfficeKind::Docx;
  if (ext == "xlsx") return OfficeKind::Xlsx;
  if (ext == "pptx") return OfficeKind::Pptx;
  return std::nullopt;
}

// Leaves relationships, content types, properties and custom XML untouched. The root "_rels/"
// folder needs its own test because no slash precedes it, as in "_rels/.rels".
bool is_skipped_part(std::string_view name) {
  const std::string n = normalized(name);
  return n.find("/_rels/") != std::string::npos || n.rfind("_rels/", 0) == 0 || ends_with(n, "[content_types].xml") ||
         n.find("docprops/") != std::string::npos || n.find("customxml/") != std::string::npos;
}

// Demands a delimiter after the name, so a search for "w:p" passes over "w:pPr". A name cut off by
// the end of the text is no match either.
std::optional<std::size_t> find_tag_start(std::string_view text, std::size_t from, std::string_view tag) {
  const std::string needle = "<" + std::string(tag);
  std::size_t p = from;
  while (p < text.size()) {
    p = text.find(needle, p);
    if (p == std::string_view::npos) return std::nullopt;
    const std::size_t after = p + needle.size();
    if (after < text.size()) {
      const char c = text[after];
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>') return p;
    }
    p += 1;
  }
  return std::nullopt;
}

// Returns the half-open range from the '<' of the start tag to just past the matching close tag.
// Elements of the same name may nest: for a paragraph in a text box inside another paragraph,
// depth goes 1, 2, 1, 0 and the range covers both. An element that is never closed gives nullopt.
std::optional<std::pair<std::size_t, std::size_t>> find_element(std::string_view text, std::size_t from,
                                                                std::string_view tag) {
  auto p = find_tag_start(text, from, tag);
  if (!p) return std::nullopt;
  auto g = start_tag_end(text, *p);
  if (!g) return std::nullopt;
  // A self-closing element is its tag alone; looking for a close tag would run into a later
  // element.
  if (*g > *p && text[*g - 1] == '/') return std::make_pair(*p, *g + 1);
  const std::string close = "</" + std::string(tag) + ">";
  int depth = 1;
  std::size_t q = *g + 1;
  while (q < text.size()) {
    // compare clamps the length to what is left, so near the end of the text this is a mismatch
    // and not an out-of-range access.
    if (text.compare(q, close.size(), close) == 0) {
      --depth;
      q += close.size();
      if (depth == 0) return std::make_pair(*p, q);
      continue;
    }
    if (text[q] == '<') {
      // The search may find a tag further on; only one that starts exactly at q is nested here.
      auto nested = find_tag_start(text, q, tag);
      if (nested && *nested == q) {
        auto g2 = start_tag_end(text, q);
        if (!g2) return std::nullopt;
        // A self-closing tag has no close tag to bring the depth down again.
        if (text[*g2 - 1] != '/') ++depth;
        q = *g2 + 1;
        continue;
      }
    }
    ++q;
  }
  return std::nullopt;
}

// Decodes the five named entities in one pass, so "&amp;lt;" becomes "&lt;" and is not decoded
// twice. Anything else that begins with '&', such as a numeric reference, is copied unchanged.
std::string xml_unescape_text(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      bool hit = false;
      for (const auto& [name, ch] : kEntities)
        if (text.compare(i, name.size(), name) == 0) {
          out += ch;
          i += name.size();
          hit = true;
          break;
        }
      if (hit) continue;
    }
    out += text[i++];
  }
  return out;
}

// Apostrophes can stay as they are: the results go into element text or into attribute values in
// double quotes.
std::string xml_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A group's text is unescaped and joined, while its ranges point at the still escaped bytes in the
// full part text: inner elements "Hel" and "lo" give "Hello" with two ranges. An outer element
// nested in another is not visited separately; its texts join those of the enclosing one.
std::vector<TextGroup> collect_text_groups(std::string_view text, std::string_view outer, std::string_view inner,
                                           LinkElements links) {
  std::vector<TextGroup> out;
  const std::string close = "</" + std::string(inner) + ">";
  std::size_t pos = 0;
  while (auto el = find_element(text, pos, outer)) {
    const auto [e, d] = *el;
    const std::string_view S = text.substr(e, d - e);
    // The elements that must keep their own text (links): a text inside one is a group of its
    // own, and so is each stretch of text between them.
    std::vector<std::pair<std::size_t, std::size_t>> keep_apart;
    // An empty element name turns link handling off, and the loop does not run.
    for (std::size_t sp = 0; !links.element.empty();) {
      const auto link = find_element(S, sp, links.element);
      if (!link) break;
      if (links.holding.empty() || S.substr(link->first, link->second - link->first).find(links.holding) != std::string_view::npos)
        keep_apart.push_back(*link);
      sp = link->second;
    }
    // Index of the link that contains the offset, or -1 for text outside links.
    auto part_of = [&](std::size_t at) {
      for (std::size_t k = 0; k < keep_apart.size(); ++k)
        if (at >= keep_apart[k].first && at < keep_apart[k].second) return static_cast<long>(k);
      return -1L;
    };
    TextGroup group;
    // Equals no real part, so the first text counts as a change of part; the flush it causes finds
    // no ranges and adds nothing.
    long group_part = -2;
    auto flush = [&] {
      if (!group.ranges.empty()) out.push_back(std::move(group));
      group = TextGroup{};
    };
    std::size_t ip = 0;
    while (auto in = find_element(S, ip, inner)) {
      ip = in->second;
      auto g = start_tag_end(S, in->first);
      // A self-closing inner element has no content to replace, so it gets no range.
      if (!g || S[*g - 1] == '/') continue;
      const std::size_t cs = *g + 1;
      const std::size_t ce = S.find(close, cs);
      if (ce == std::string_view::npos) continue;
      const long part = part_of(in->first);
      // Text before, inside and after a link has the parts -1, 0, -1 and so makes three groups.
      if (part != group_part) flush();
      group_part = part;
      group.text += xml_unescape_text(S.substr(cs, ce - cs));
      // Offsets in S are relative to the outer element; adding e makes them offsets into the whole
      // text.
      group.ranges.emplace_back(e + cs, e + ce);
    }
    flush();
    pos = d;
  }
  return out;
}

// Puts the whole translation into the first range of a group and empties the others. The tags
// around them stay, so the translated text takes on the formatting of the group's first run.
std::string apply_group_translations(std::string_view text, std::string_view outer, std::string_view inner,
                                     const TranslationMap& map, LinkElements links) {
  auto groups = collect_text_groups(text, outer, inner, links);
  std::vector<std::pair<const TextGroup*, const std::string*>> keep;
  // Only an exact match of the full group text counts. The stored pointers refer to groups and
  // map, neither of which changes before the replacements are done.
  for (const auto& g : groups)
    if (auto it = map.find(g.text); it != map.end()) keep.emplace_back(&g, &it->second);
  std::sort(keep.begin(), keep.end(),
            [](const auto& a, const auto& b) { return a.first->ranges.front().first > b.first->ranges.front().first; });
  std::string out(text);
  for (const auto& [g, tr] : keep) {
    // Goes from the last range down to index 1. With ranges 10-13 and 30-32, emptying 30-32 first
    // leaves 10-13 valid for the translation.
    for (std::size_t r = g->ranges.size(); r-- > 1;)
      out.replace(g->ranges[r].first, g->ranges[r].second - g->ranges[r].first, "");
    out.replace(g->ranges[0].first, g->ranges[0].second - g->ranges[0].first, xml_escape_text(*tr));
  }
  return out;
}

// Reports double-quoted name values, unescaped, with the offsets of the value without its quotes.
// A start tag that never ends stops the scan.
std::vector<NameAttribute> collect_name_attributes(std::string_view text, std::string_view tag) {
  std::vector<NameAttribute> out;
  std::size_t pos = 0;
  while (auto p = find_tag_start(text, pos, tag)) {
    auto g = start_tag_end(text, *p);
    if (!g) break;
    const std::string_view head = text.substr(*p, *g - *p);
    std::size_t at = head.find("name=\"");
    if (at != std::string_view::npos) {
      // 6 is the length of the matched text including its opening quote.
      const std::size_t vs = at + 6;
      const std::size_t ve = head.find('"', vs);
      if (ve != std::string_view::npos)
        out.push_back({xml_unescape_text(head.substr(vs, ve - vs)), *p + vs, *p + ve});
    }
    pos = *g + 1;
  }
  return out;
}

std::string apply_name_attribute_translations(std::string_view text, std::string_view tag, const TranslationMap& map) {
  auto attrs = collect_name_attributes(text, tag);
  std::vector<std::pair<const NameAttribute*, const std::string*>> keep;
  for (const auto& a : attrs)
    if (auto it = map.find(a.value); it != map.end()) keep.emplace_back(&a, &it->second);
  std::sort(keep.begin(), keep.end(), [](const auto& a, const auto& b) { return a.first->start > b.first->start; });
  std::string out(text);
  // Escaping keeps a double quote in the translation from ending the attribute value.
  for (const auto& [a, tr] : keep) out.replace(a->start, a->end - a->start, xml_escape_text(*tr));
  return out;
}


// Keeps package order and repeated texts. One unreadable entry fails the whole call, so a partial
// list is never returned.
Result<std::vector<std::string>> collect_office_fragments(const std::string& package, OfficeKind kind) {
  auto zip = paper_turn::ZipReader::open_bytes(package);
  if (!zip) return fail("open zip: " + error_of(zip.error()));
  std::vector<std::string> out;
  const std::uint64_t n = zip->count();
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto info = zip->info(i);
    if (info.name.empty()) return fail("zip entry: " + paper_turn::zip_error_text(zip->handle()));
    if (info.directory) continue;
    if (!ends_with(tt::lower_ascii(info.name), ".xml")) continue;
    // The limit is 1 GiB for one entry; a failed read without an error text is reported as an
    // entry too large.
    auto r = zip->read(i, std::uint64_t(1) << 30);
    if (r.status != paper_turn::ZipReader::ReadStatus::Ok)
      return fail("read " + info.name + ": " + (r.error.empty() ? std::string("entry too large") : r.error));
    if (!utf8_valid(r.data) || is_skipped_part(info.name)) continue;
    const std::string& text = r.data;
    auto groups = [&](std::string_view outer, std::string_view inner, LinkElements links = {}) {
      for (auto& g : collect_text_groups(text, outer, inner, links)) push_if_translatable(out, std::move(g.text));
    };
    switch (kind) {
      case OfficeKind::Docx: groups("w:p", "w:t", kWordLink); break;
      case OfficeKind::Pptx: groups("a:p", "a:t", kSlideLink); break;
      // One part can pass several of these tests. They are cheap prefix searches: "<is" also hits
      // longer tag names, and the exact name is settled later by find_tag_start.
      case OfficeKind::Xlsx: {
        const std::string norm = normalized(info.name);
        // Sheet names and table column names stay as they are: formulas refer to them.
        if (norm.find("sharedstrings") != std::string::npos || text.find("<si") != std::string::npos) groups("si", "t");
        if (text.find("<is") != std::string::npos) groups("is", "t");
        if (text.find("<a:t") != std::string::npos) groups("a:p", "a:t");
        break;
      }
    }
  }
  return out;
}

// Entries keep their order, names and compression methods, and directories are carried over with
// empty data. The package is rebuilt even if nothing in the map matches.
Result<std::string> apply_office_translations(const std::string& package, OfficeKind kind, const TranslationMap& map) {
  auto zip = paper_turn::ZipReader::open_bytes(package);
  if (!zip) return fail("open zip: " + error_of(zip.error()));
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::string data;
  };
  std::vector<Entry> entries;
  const std::uint64_t n = zip->count();
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto info = zip->info(i);
    if (info.name.empty()) return fail("zip entry: " + paper_turn::zip_error_text(zip->handle()));
    Entry e{info.name, info.method, {}};
    if (!info.directory) {
      auto r = zip->read(i, std::uint64_t(1) << 30);
      if (r.status != paper_turn::ZipReader::ReadStatus::Ok)
        return fail("read " + info.name + ": " + (r.error.empty() ? std::string("entry too large") : r.error));
      e.data = std::move(r.data);
    }
    entries.push_back(std::move(e));
  }
  for (auto& e : entries) {
    if (!utf8_valid(e.data) || is_skipped_part(e.name)) continue;
    std::string t = e.data;
    switch (kind) {
      case OfficeKind::Docx: t = apply_group_translations(t, "w:p", "w:t", map, kWordLink); break;
      case OfficeKind::Pptx: t = apply_group_translations(t, "a:p", "a:t", map, kSlideLink); break;
      case OfficeKind::Xlsx: {
        const std::string norm = normalized(e.name);
        if (norm.find("sharedstrings") != std::string::npos || t.find("<si") != std::string::npos)
          t = apply_group_translations(t, "si", "t", map);
        // Each call scans the text the previous one left, so no offset outlives a replacement.
        if (t.find("<is") != std::string::npos) t = apply_group_translations(t, "is", "t", map);
        if (t.find("<a:t") != std::string::npos) t = apply_group_translations(t, "a:p", "a:t", map);
        break;
      }
    }
    if (t != e.data) e.data = std::move(t);
  }
  auto writer = paper_turn::ZipWriter::create_in_memory();
  if (!writer) return fail("zip start: " + error_of(writer.error()));
  for (auto& e : entries) {
    // Only the data is moved out; the name is still needed for the error text.
    if (auto s = writer->add(e.name, std::move(e.data), e.method); !s)
      return fail("zip start " + e.name + ": " + error_of(s.error()));
  }
  auto bytes = writer->finish_bytes();
  if (!bytes) return fail("zip finish: " + error_of(bytes.error()));
  return std::move(*bytes);
}

Status write_file_via_temp(const fs::path& target, std::string_view bytes) {
  // A new file renamed over the name: the old file is never truncated, so a hard link elsewhere
  // keeps its bytes and a failure leaves either the old or the new content in place.
  return write_project_file(target, bytes);
}

}  // namespace wd::agent_desk
