// Markdown parsed into a flat list of events. md4c parses CommonMark with tables, strikethrough
// and task lists; footnotes in the older syntax ([^label] and "[^label]: text"), GitHub alert
// markers in block quotes and definition lists ("Term" then ": definition") are added here:
// a line pass marks them with private-use characters that the parser passes through as text,
// and a pass over the events turns the marks into events of their own.
#include <md4c.h>

#include <cstring>

#include "common/text.hpp"
#include "paper_turn/markdown_view.hpp"

namespace wd::paper_turn {

namespace {

// Marks put into the text by the line pass; private-use code points never typed by users.
constexpr std::string_view kFootDef = "\xEE\x80\x80";   // U+E000, before a footnote label
constexpr std::string_view kFootRef = "\xEE\x80\x81";   // U+E001, before a reference label
constexpr std::string_view kLabelEnd = "\xEE\x80\x82";  // U+E002, after a label
// kTerm and kDefine have no closing mark: each sits at the start of a line and speaks for the
// whole paragraph, while the footnote marks enclose a label that kLabelEnd closes.
constexpr std::string_view kTerm = "\xEE\x80\x83";      // U+E003, a definition-list term
constexpr std::string_view kDefine = "\xEE\x80\x84";    // U+E004, a definition

// Leading blanks are ignored. On a line of blanks alone the search gives npos, and std::min turns
// that into the line's size, since substr with npos as its start would throw.
bool is_fence(std::string_view line) {
  const auto t = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  return t.starts_with("```") || t.starts_with("~~~");
}

bool blank_line(std::string_view line) { return trim(line).empty(); }

// "[^label]:" at the start of a line (up to three blanks before it): the label's end offset.
std::optional<std::pair<std::size_t, std::size_t>> footnote_def(std::string_view line) {
  // The result is a pair: where the label starts and where its "]" stands. "[^a]: x" gives (2, 3),
  // so the label is one character long and the caller reads the text from 3 + 2 = 5, just past the
  // colon.
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (line.substr(i, 2) != "[^") return std::nullopt;
  const auto close = line.find(']', i + 2);
  // An empty label "[^]:" is refused. The size test comes before line[close + 1] is read, and it
  // also guarantees that the caller's offset close + 2 is at most the line's size, which substr
  // accepts.
  if (close == std::string_view::npos || close == i + 2 || close + 1 >= line.size() || line[close + 1] != ':') {
    return std::nullopt;
  }
  const auto label = line.substr(i + 2, close - i - 2);
  // The same characters are barred in mark_references, so a label that can be defined can also be
  // referenced.
  if (label.find_first_of(" \t[") != std::string_view::npos) return std::nullopt;
  return std::make_pair(i + 2, close);
}

// ": text" (up to three blanks before the colon): where the definition text starts.
std::optional<std::size_t> definition_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  // A blank must follow the colon, so ":smile:" or a lone ":" stays ordinary text. "  : x" has i =
  // 2 and returns 4, the offset of "x".
  if (i + 1 < line.size() && line[i] == ':' && (line[i + 1] == ' ' || line[i + 1] == '\t')) return i + 2;
  return std::nullopt;
}

// Footnote references "[^label]" outside code spans become marked labels.
std::string mark_references(std::string_view line) {
  // A left-to-right scan of one line: code spans are copied whole, references are rewritten, and
  // other bytes are copied singly. "see [^a]." becomes "see ", kFootRef, "a", kLabelEnd, ".".
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '`') {
      std::size_t run = 0;
      while (i + run < line.size() && line[i + run] == '`') ++run;
      const std::string ticks(run, '`');
      const auto close = line.find(ticks, i + run);
      // Without a closing run only the backticks themselves are copied, and the scan goes on right
      // after them, so a reference behind a stray backtick is still marked.
      const std::size_t end = close == std::string_view::npos ? i + run : close + run;
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    if (line.substr(i, 2) == "[^") {
      const auto close = line.find(']', i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        const auto label = line.substr(i + 2, close - i - 2);
        if (label.find_first_of(" \t[") == std::string_view::npos) {
          out += kFootRef;
          out += label;
          out += kLabelEnd;
          i = close + 1;
          continue;
        }
      }
    }
    // Copying byte by byte keeps UTF-8 intact, because the bytes of a multi-byte character never
    // equal the ASCII "`" or "[" tested above.
    out += line[i++];
  }
  return out;
}

// Rewrites the text line by line before md4c sees it. Blank lines are added around marked lines so
// that each becomes a paragraph of its own; extend_events relies on this, as it looks for a mark
// only at the start of a paragraph's first text.
std::string mark_extensions(std::string_view text) {
  std::vector<std::string_view> lines;
  // The views point into `text` and leave out the line feed. A final line feed adds no empty line:
  // "a\n" yields the single line "a".
  for (std::size_t start = 0; start < text.size();) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool fence = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto line = lines[k];
    if (is_fence(line)) {
      // The fence lines and what lies between them are copied unchanged, so code that looks like a
      // footnote or a definition gets no marks.
      fence = !fence;
      out.emplace_back(line);
      continue;
    }
    if (fence) {
      out.emplace_back(line);
      continue;
    }
    if (const auto def = footnote_def(line)) {
      out.emplace_back();  // a definition always starts a block of its own
      std::string marked(kFootDef);
      // Produces kFootDef, label, kLabelEnd, text. The label is closed even when no text follows,
      // and the text may itself hold references.
      marked += line.substr(def->first, def->second - def->first);
      marked += kLabelEnd;
      marked += mark_references(trim(line.substr(def->second + 2)));
      out.push_back(std::move(marked));
      continue;
    }
    if (const auto at = definition_line(line)) {
      // The term is the line above (already written), unless that is a definition itself.
      if (!out.empty() && !blank_line(out.back()) && !out.back().starts_with(kDefine)) {
        // The line above already went through mark_references, so only the prefix is missing. It
        // is replaced by an empty line and written again, which parts the term from any paragraph
        // text before it. "T" then ": d" leaves "", kTerm + "T", "", kDefine + "d", "".
        std::string term = std::string(kTerm) + out.back();
        out.back() = "";
        out.push_back(std::move(term));
        out.emplace_back();
      } else if (out.empty() || (blank_line(out.back()) && (out.size() < 2 || !out[out.size() - 2].starts_with(kDefine)))) {
        // No term stands above: the colon line opens the text or follows a blank line that does
        // not belong to a definition. It stays ordinary text.
        out.emplace_back(mark_references(line));
        continue;
      }
      // Also reached for a second ": text" directly below a definition: the last output line is
      // then the blank written after that definition, with the kDefine line before it, so neither
      // branch above applies and the term gains another definition.
      out.push_back(std::string(kDefine) + mark_references(line.substr(*at)));
      out.emplace_back();
      continue;
    }
    out.push_back(mark_references(line));
  }
  std::string joined;
  for (const auto& l : out) {
    joined += l;
    joined += '\n';
  }
  return joined;
}

// md4c strings carry a size and no terminating zero. A null pointer gives an empty string.
std::string attr_text(const MD_ATTRIBUTE& a) { return a.text ? std::string(a.text, a.size) : std::string(); }

// Looks in the short table of names first, then tries the numeric forms. Any other reference comes
// back as written, so it shows up literally in the text.
std::string decode_entity(std::string_view e) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"},
      {"&copy;", "\xC2\xA9"}, {"&reg;", "\xC2\xAE"}, {"&mdash;", "\xE2\x80\x94"}, {"&ndash;", "\xE2\x80\x93"},
      {"&hellip;", "\xE2\x80\xA6"}};
  for (const auto& [name, value] : kNamed) {
    if (e == name) return value;
  }
  if (e.size() > 3 && e[1] == '#' && e.back() == ';') {
    const bool hex = e[2] == 'x' || e[2] == 'X';
    // Cuts away "&#" or "&#x" and the final ";". "&#65;" has size 5 and gives substr(2, 2) = "65";
    // "&#x41;" has size 6 and gives substr(3, 2) = "41". Both are the letter A.
    const auto digits = std::string(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3)));
    char* end = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // Requires that strtoul consumed all the digits; "&#x;" has none and falls through to the
    // unchanged reference.
    if (end && *end == 0 && !digits.empty()) {
      std::string out;
      // Zero, surrogates and values above U+10FFFF become the replacement character U+FFFD. A
      // number too large for strtoul comes back as ULONG_MAX and ends up here as well.
      utf8_append(out, (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0xFFFD : static_cast<char32_t>(cp));
      return out;
    }
  }
  return std::string(e);
}

// State shared by the md4c callbacks, which receive it as their user pointer. The vectors other
// than `events` are stacks: the enter callback pushes and the matching leave callback pops, so
// both sides must be changed together.
struct Collector {
  std::vector<MdEvent> events;
  std::vector<MD_BLOCKTYPE> blocks;
  std::vector<bool> tight;      // per open list
  std::vector<bool> skipped_p;  // per open paragraph: suppressed (tight list item)
  // Above zero while inside an inline code span; on_text then sends text to the open Code event
  // instead of making Text events.
  int code_span = 0;
  bool in_html_block = false;
  // Raw HTML of the open block, held back until the block closes and can be cut into lines.
  std::string html_block;

  void push(MdEvent e) { events.push_back(std::move(e)); }
  void start(MdTag t) { push(MdEvent{MdEvent::Kind::Start, t}); }
  void end(MdTag t) { push(MdEvent{MdEvent::Kind::End, t}); }
  // Adjacent Text events are joined, since md4c may deliver one run of text in several calls: "a
  // &amp; b" arrives in pieces and ends as the single text "a & b". The later searches for marks
  // and alert markers look inside one event and depend on this.
  void text(MdEvent::Kind k, std::string s) {
    if (k == MdEvent::Kind::Text && !events.empty() && events.back().kind == MdEvent::Kind::Text) {
      events.back().text += s;
      return;
    }
    MdEvent e{k};
    e.text = std::move(s);
    push(std::move(e));
  }
};

int on_enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& c = *static_cast<Collector*>(user);
  // Must be worked out before the push below, while blocks.back() is still the parent. If that
  // parent is a list item, tight.back() belongs to its own list, the innermost one open.
  const bool parent_tight_li = !c.blocks.empty() && c.blocks.back() == MD_BLOCK_LI && !c.tight.empty() && c.tight.back();
  c.blocks.push_back(type);
  switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: c.start(MdTag::BlockQuote); break;
    case MD_BLOCK_UL: {
      c.tight.push_back(static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0);
      c.start(MdTag::List);
      break;
    }
    case MD_BLOCK_OL: {
      const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
      c.tight.push_back(d->is_tight != 0);
      MdEvent e{MdEvent::Kind::Start, MdTag::List};
      // Set for ordered lists only; an unordered list leaves `first` empty, which is how the two
      // are told apart.
      e.first = d->start;
      c.push(std::move(e));
      break;
    }
    case MD_BLOCK_LI: {
      c.start(MdTag::Item);
      const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      // The marker directly follows the item's Start event, ahead of the item's content.
      if (d->is_task) {
        MdEvent e{MdEvent::Kind::TaskMarker};
        e.checked = d->task_mark == 'x' || d->task_mark == 'X';
        c.push(std::move(e));
      }
      break;
    }
    case MD_BLOCK_HR: c.push(MdEvent{MdEvent::Kind::Rule}); break;
    case MD_BLOCK_H: {
      MdEvent e{MdEvent::Kind::Start, MdTag::Heading};
      e.level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
      c.push(std::move(e));
      break;
    }
    case MD_BLOCK_CODE: {
      const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
      MdEvent e{MdEvent::Kind::Start, MdTag::CodeBlock};
      if (d->fence_char != 0) e.text = attr_text(d->info);
      // `checked` is reused here to tell a fenced block from an indented one, which an empty info
      // string alone could not do.
      e.checked = d->fence_char != 0;  // fenced
      c.push(std::move(e));
      break;
    }
    case MD_BLOCK_HTML:
      c.in_html_block = true;
      c.html_block.clear();
      c.start(MdTag::HtmlBlock);
      break;
    case MD_BLOCK_P:
      // An entry is pushed for suppressed paragraphs too, so that on_leave_block can pop one per
      // paragraph and drop exactly the End whose Start was left out.
      c.skipped_p.push_back(parent_tight_li);
      if (!parent_tight_li) c.start(MdTag::Paragraph);
      break;
    case MD_BLOCK_TABLE: c.start(MdTag::Table); break;
    case MD_BLOCK_THEAD: c.start(MdTag::TableHead); break;
    // The table body has no event: its rows follow the End of TableHead directly.
    case MD_BLOCK_TBODY: break;
    case MD_BLOCK_TR: c.start(MdTag::TableRow); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
      MdEvent e{MdEvent::Kind::Start, MdTag::TableCell};
      const auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
      // The alignment travels in `level`, with the same codes as `aligns`; extend_events gathers
      // it from the first row into the table's Start event.
      e.level = align == MD_ALIGN_CENTER ? 1 : align == MD_ALIGN_RIGHT ? 2 : 0;
      c.push(std::move(e));
      break;
    }
  }
  // A non-zero return would make md4c stop parsing.
  return 0;
}

int on_leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& c = *static_cast<Collector*>(user);
  c.blocks.pop_back();
  switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_HR:
    case MD_BLOCK_TBODY: break;
    case MD_BLOCK_QUOTE: c.end(MdTag::BlockQuote); break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      if (!c.tight.empty()) c.tight.pop_back();
      c.end(MdTag::List);
      break;
    case MD_BLOCK_LI: c.end(MdTag::Item); break;
    case MD_BLOCK_H: c.end(MdTag::Heading); break;
    case MD_BLOCK_CODE: c.end(MdTag::CodeBlock); break;
    case MD_BLOCK_HTML: {
      // One fragment per line, each with its line feed, as a block's lines arrive.
      c.in_html_block = false;
      std::string_view all = c.html_block;
      for (std::size_t start = 0; start < all.size();) {
        const auto nl = all.find('\n', start);
        const auto stop = nl == std::string_view::npos ? all.size() : nl + 1;
        MdEvent e{MdEvent::Kind::Html};
        e.text = std::string(all.substr(start, stop - start));
        // The last line may lack its line feed, so one is added: "<b>\nx" gives the fragments
        // "<b>\n" and "x\n".
        if (!e.text.ends_with('\n')) e.text += '\n';
        c.push(std::move(e));
        start = stop;
      }
      c.end(MdTag::HtmlBlock);
      break;
    }
    case MD_BLOCK_P: {
      const bool skipped = !c.skipped_p.empty() && c.skipped_p.back();
      if (!c.skipped_p.empty()) c.skipped_p.pop_back();
      if (!skipped) c.end(MdTag::Paragraph);
      break;
    }
    case MD_BLOCK_TABLE: c.end(MdTag::Table); break;
    case MD_BLOCK_THEAD: c.end(MdTag::TableHead); break;
    case MD_BLOCK_TR: c.end(MdTag::TableRow); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: c.end(MdTag::TableCell); break;
  }
  return 0;
}

// Link and image events carry their destination in `text`; the link's words or the image's
// alternative text arrive as separate events before the matching End.
int on_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& c = *static_cast<Collector*>(user);
  switch (type) {
    case MD_SPAN_EM: c.start(MdTag::Emphasis); break;
    case MD_SPAN_STRONG: c.start(MdTag::Strong); break;
    case MD_SPAN_DEL: c.start(MdTag::Strikethrough); break;
    case MD_SPAN_A: {
      MdEvent e{MdEvent::Kind::Start, MdTag::Link};
      e.text = attr_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
      c.push(std::move(e));
      break;
    }
    case MD_SPAN_IMG: {
      MdEvent e{MdEvent::Kind::Start, MdTag::Image};
      e.text = attr_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
      c.push(std::move(e));
      break;
    }
    case MD_SPAN_CODE:
      ++c.code_span;
      // Inline code is one event without an End. It starts empty, and on_text fills it until
      // on_leave_span lowers the counter.
      c.push(MdEvent{MdEvent::Kind::Code});
      break;
    default: break;
  }
  return 0;
}

int on_leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& c = *static_cast<Collector*>(user);
  switch (type) {
    case MD_SPAN_EM: c.end(MdTag::Emphasis); break;
    case MD_SPAN_STRONG: c.end(MdTag::Strong); break;
    case MD_SPAN_DEL: c.end(MdTag::Strikethrough); break;
    case MD_SPAN_A: c.end(MdTag::Link); break;
    case MD_SPAN_IMG: c.end(MdTag::Image); break;
    case MD_SPAN_CODE: --c.code_span; break;
    default: break;
  }
  return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& c = *static_cast<Collector*>(user);
  std::string s(text, size);
  if (c.code_span > 0) {
    // The open inline code event gathers its text; line ends inside it read as blanks.
    for (auto it = c.events.rbegin(); it != c.events.rend(); ++it) {
      // Searching from the back finds the span opened last.
      if (it->kind == MdEvent::Kind::Code) {
        it->text += (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) ? std::string(" ") : s;
        break;
      }
    }
    return 0;
  }
  switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
    // Lines of a code block come through here as well and are joined by Collector::text, line
    // feeds included.
    case MD_TEXT_LATEXMATH: c.text(MdEvent::Kind::Text, std::move(s)); break;
    case MD_TEXT_NULLCHAR: c.text(MdEvent::Kind::Text, "\xEF\xBF\xBD"); break;
    case MD_TEXT_ENTITY: c.text(MdEvent::Kind::Text, decode_entity(s)); break;
    case MD_TEXT_BR: c.push(MdEvent{MdEvent::Kind::HardBreak}); break;
    case MD_TEXT_SOFTBR: c.push(MdEvent{MdEvent::Kind::SoftBreak}); break;
    case MD_TEXT_HTML:
      // Block HTML is buffered for on_leave_block, whereas inline HTML becomes an event at once,
      // in its place within the text.
      if (c.in_html_block) c.html_block += s;
      else c.text(MdEvent::Kind::Html, std::move(s));
      break;
  }
  return 0;
}

bool is_start(const MdEvent& e, MdTag t) { return e.kind == MdEvent::Kind::Start && e.tag == t; }
bool is_end(const MdEvent& e, MdTag t) { return e.kind == MdEvent::Kind::End && e.tag == t; }

// The index of the End matching the Start at `i`.
std::size_t matching_end(const std::vector<MdEvent>& ev, std::size_t i) {
  // `i` must be the index of a Start event, which raises the depth to 1 at once. Nested blocks of
  // the same tag are counted, so their Ends are passed over. Without a match the result is
  // ev.size(), an index the callers' loop never reaches.
  int depth = 0;
  for (std::size_t k = i; k < ev.size(); ++k) {
    if (is_start(ev[k], ev[i].tag)) ++depth;
    if (is_end(ev[k], ev[i].tag) && --depth == 0) return k;
  }
  return ev.size();
}

// Compares without regard to case and accepts only blanks after the marker: "[!note] " matches,
// "[!NOTE] text" does not. On a match the text is cleared.
bool alert_marker(std::string& text) {
  static const char* kKinds[] = {"[!NOTE]", "[!TIP]", "[!IMPORTANT]", "[!WARNING]", "[!CAUTION]"};
  for (const char* k : kKinds) {
    const std::size_t n = std::strlen(k);
    if (text.size() < n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(text[i])) == k[i];
    }
    if (same && trim(std::string_view(text).substr(n)).empty()) {
      text.clear();
      return true;
    }
  }
  return false;
}

// Splits marked footnote references out of a text into events of their own.
void split_references(const MdEvent& e, std::vector<MdEvent>& out) {
  // "see ", kFootRef, "a", kLabelEnd, "." becomes Text "see ", FootnoteRef "a", Text ".". Empty
  // pieces give no event, and a mark without its kLabelEnd stays in the remaining text.
  std::string_view t = e.text;
  while (true) {
    const auto at = t.find(kFootRef);
    const auto close = at == std::string_view::npos ? at : t.find(kLabelEnd, at);
    if (close == std::string_view::npos) break;
    if (at > 0) {
      MdEvent text{MdEvent::Kind::Text};
      text.text = std::string(t.substr(0, at));
      out.push_back(std::move(text));
    }
    MdEvent ref{MdEvent::Kind::FootnoteRef};
    ref.text = std::string(t.substr(at + kFootRef.size(), close - at - kFootRef.size()));
    out.push_back(std::move(ref));
    t.remove_prefix(close + kLabelEnd.size());
  }
  if (!t.empty()) {
    MdEvent text{MdEvent::Kind::Text};
    text.text = std::string(t);
    out.push_back(std::move(text));
  }
}

// Turns marks into events in one pass. For "T" then ": d" the result is Start DefinitionList,
// Start Term, "T", End Term, Start Definition, Start Paragraph, "d", End Paragraph, End
// Definition, End DefinitionList.
std::vector<MdEvent> extend_events(std::vector<MdEvent> ev) {
  // Table alignments come from the cells of the first row.
  for (std::size_t i = 0; i < ev.size(); ++i) {
    if (!is_start(ev[i], MdTag::Table)) continue;
    for (std::size_t k = i + 1; k < ev.size() && !is_end(ev[k], MdTag::TableRow); ++k) {
      if (is_start(ev[k], MdTag::TableCell)) ev[i].aligns.push_back(static_cast<std::uint8_t>(ev[k].level));
    }
  }
  std::vector<MdEvent> out;
  out.reserve(ev.size() + 8);
  std::vector<MdTag> closers;  // extension blocks closing with the paragraph at the same index
  std::vector<std::size_t> closer_at;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    MdEvent e = ev[i];
    if (is_start(e, MdTag::Paragraph) && i + 1 < ev.size() && ev[i + 1].kind == MdEvent::Kind::Text) {
      // A reference into `ev`, not a copy: the erasures below take the mark off the text before
      // the next round copies that event to the output. `ev` must not grow while this is held.
      std::string& first = ev[i + 1].text;
      if (first.starts_with(kFootDef)) {
        const auto close = first.find(kLabelEnd);
        MdEvent def{MdEvent::Kind::Start, MdTag::FootnoteDefinition};
        def.text = first.substr(kFootDef.size(), close - kFootDef.size());
        first.erase(0, close + kLabelEnd.size());
        out.push_back(std::move(def));
        closers.push_back(MdTag::FootnoteDefinition);
        // There is no `continue` here, so the paragraph's own Start is still written below and
        // ends up nested inside the footnote definition.
        closer_at.push_back(matching_end(ev, i));
      } else if (first.starts_with(kTerm)) {
        first.erase(0, kTerm.size());
        // A term directly after a definition joins the open list. This must agree with `more`
        // below, which leaves the list open in just that case; otherwise list Starts and Ends
        // would no longer pair up.
        const bool open_list = out.empty() || !is_end(out.back(), MdTag::Definition);
        if (open_list) out.push_back(MdEvent{MdEvent::Kind::Start, MdTag::DefinitionList});
        out.push_back(MdEvent{MdEvent::Kind::Start, MdTag::Term});
        closers.push_back(MdTag::Term);
        closer_at.push_back(matching_end(ev, i));
        continue;  // the term replaces the paragraph
      } else if (first.starts_with(kDefine)) {
        first.erase(0, kDefine.size());
        out.push_back(MdEvent{MdEvent::Kind::Start, MdTag::Definition});
        closers.push_back(MdTag::Definition);
        closer_at.push_back(matching_end(ev, i));
      }
    }
    if (is_end(e, MdTag::Paragraph) && !closers.empty() && closer_at.back() == i) {
      const MdTag t = closers.back();
      closers.pop_back();
      closer_at.pop_back();
      // The term's paragraph Start was dropped, so its End is dropped too. Footnotes and
      // definitions keep theirs, and it has to come before the End of the enclosing block.
      if (t == MdTag::Term) {
        out.push_back(MdEvent{MdEvent::Kind::End, MdTag::Term});
        continue;
      }
      out.push_back(std::move(e));
      out.push_back(MdEvent{MdEvent::Kind::End, t});
      if (t == MdTag::Definition) {
        // The list ends unless another term or definition follows.
        const bool more = i + 2 < ev.size() && is_start(ev[i + 1], MdTag::Paragraph) &&
                          ev[i + 2].kind == MdEvent::Kind::Text &&
                          (ev[i + 2].text.starts_with(kTerm) || ev[i + 2].text.starts_with(kDefine));
        if (!more) out.push_back(MdEvent{MdEvent::Kind::End, MdTag::DefinitionList});
      }
      continue;
    }
    // An alert marker opening a block quote is consumed with the line break after it.
    if (e.kind == MdEvent::Kind::Text && i >= 2 && is_start(ev[i - 1], MdTag::Paragraph) &&
        is_start(ev[i - 2], MdTag::BlockQuote) && alert_marker(e.text)) {
      // Skipping the break keeps the quote from opening with an empty line. The quote and
      // paragraph events remain, and the kind of alert is not passed on.
      if (i + 1 < ev.size() && ev[i + 1].kind == MdEvent::Kind::SoftBreak) ++i;
      continue;
    }
    if (e.kind == MdEvent::Kind::Text && e.text.find(kFootRef) != std::string::npos) {
      split_references(e, out);
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string decode_markdown_entity(std::string_view reference) { return decode_entity(reference); }

std::vector<MdEvent> parse_markdown_events(std::string_view text) {
  // md4c reads this string in place, so it has to live until md_parse returns; the events hold
  // their own copies of the text.
  const std::string marked = mark_extensions(text);
  Collector c;
  MD_PARSER parser{};
  // md4c requires zero here.
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  parser.enter_block = on_enter_block;
  parser.leave_block = on_leave_block;
  parser.enter_span = on_enter_span;
  parser.leave_span = on_leave_span;
  parser.text = on_text;
  md_parse(marked.data(), static_cast<MD_SIZE>(marked.size()), &parser, &c);
  return extend_events(std::move(c.events));
}

}  // namespace wd::paper_turn
