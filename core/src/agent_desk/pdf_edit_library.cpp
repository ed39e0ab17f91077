// The library side of pdf_edit.hpp: qpdf behind the interface. Built into a loadable library of
// its own; only its entry function is visible outside it.
// qpdf: the current pointer API, without the old holder type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

#include "agent_desk/pdf_edit.hpp"

namespace wd::agent_desk::pdf_edit {

using Token = QPDFTokenizer::Token;

namespace {


// Writes two digits per byte, high half first, so every byte value survives: FE FF 4E 2D becomes
// "<FEFF4E2D>". The unsigned loop variable keeps the index within 0 to 15 for bytes from 0x80 up.
std::string hex_of(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out + ">";
}

// A backslash or parenthesis gets a backslash before it, so an unbalanced one cannot end the
// string early: a(b becomes (a\(b). A raw carriage return would be read back as a line feed, hence
// its escape.
std::string literal_of(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  return out + ")";
}

// Text made of control codes (other than blanks and line breaks): a font's glyph numbers, not
// characters.
bool control_coded(std::string_view text) {
  // One character from 0x20 up is enough to make it text, and so is any byte of a non-ASCII UTF-8
  // character. Empty or blank text gives false, since no control code was seen.
  bool any = false;
  for (unsigned char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c >= 0x20) return false;
    any = true;
  }
  return any;
}

// Walks the content tokens of one page. Operands are buffered until their operator; the strings
// that text-showing operators draw are handed to the visitor, which may give a replacement.
class TextFilter : public QPDFObjectHandle::TokenFilter {
 public:
  // With `collected` the filter gathers strings; without it, it replaces them from `map`, which
  // must then not be null. Rules, list and map are only referred to and must outlive the filter.
  TextFilter(const TextRules& rules, QPDFObjectHandle fonts, std::vector<std::string>* collected,
             const TranslationMap* map)
      : rules_(rules), fonts_(fonts), collected_(collected), map_(map) {}
  bool changed = false;
  // Stays set once a bad token is seen; run_page then returns false and the callers skip the page.
  bool bad = false;
  std::size_t glyph_coded = 0;  // strings drawn through codes that are not characters

  void handleToken(Token const& token) override {
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_bad) bad = true;
    // Only a word outside brackets is an operator. One inside an array or dictionary stays
    // buffered with the operands.
    if (type == QPDFTokenizer::tt_word && depth_ == 0) {
      finish_operation(token);
      return;
    }
    if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth_;
    // A stray closing bracket must not take the depth below zero, or no later word would count as
    // an operator until it was balanced again.
    if ((type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) && depth_ > 0) --depth_;
    pending_.push_back(token);
  }
  // Tokens after the last operator, such as closing blanks, are still buffered here and would
  // otherwise be lost from the output.
  void handleEOF() override { flush(); }

 private:
  struct Operand {
    std::size_t first = 0, last = 0;  // token range [first, last]
  };

  void flush() {
    for (const auto& t : pending_) writeToken(t);
    pending_.clear();
    depth_ = 0;
  }

  // Groups the buffered tokens into operands, skipping blanks and comments. "/F1 12 " holds four
  // tokens and gives {0,0} and {2,2}; an array or dictionary is one operand from its opening to
  // its closing bracket. The indexes point into `pending_` and end with the next flush.
  std::vector<Operand> operands() const {
    std::vector<Operand> out;
    int depth = 0;
    std::size_t start = 0;
    bool open = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const auto type = pending_[i].getType();
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) continue;
      if (!open) {
        start = i;
        open = true;
      }
      if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
      if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) --depth;
      if (depth <= 0) {
        out.push_back({start, i});
        open = false;
        depth = 0;
      }
    }
    return out;
  }

  // Handles one drawn string: counts, collects or replaces it. A replacement goes into `pending_`
  // itself, so the flush that follows writes it in the old token's place.
  void visit_string(std::size_t index) {
    Token& token = pending_[index];
    if (token.getType() != QPDFTokenizer::tt_string) return;
    const std::string bytes = token.getValue();
    // Strings in a composite font are codes for glyphs, so they are neither collected nor
    // replaced, whichever mode the filter runs in.
    if (composite_) {
      if (!bytes.empty()) ++glyph_coded;
      return;
    }
    const std::string text = rules_.decode(bytes);
    if (collected_) {
      if (control_coded(text)) ++glyph_coded;
      else if (rules_.translatable(text)) collected_->push_back(text);
      return;
    }
    // The key is the whole decoded text, blanks included, just as collecting returned it. With no
    // entry, or one equal to the text, the token keeps its original bytes.
    auto it = map_->find(text);
    if (it == map_->end() || it->second == text) return;
    auto enc = rules_.encode(bytes, it->second);
    // A string that was in hex form stays so, even when the encoder does not ask for it.
    const bool was_hex = !token.getRawValue().empty() && token.getRawValue()[0] == '<';
    const std::string raw = (enc.hex || was_hex) ? hex_of(enc.bytes) : literal_of(enc.bytes);
    // writeToken puts out the raw form, so the token needs the delimited, escaped text as well as
    // its value.
    token = Token(QPDFTokenizer::tt_string, enc.bytes, raw, "");
    changed = true;
  }

  // Runs when an operator arrives, with its operands still in `pending_`: follows the font state
  // or visits the strings drawn, then writes the operands and the operator.
  void finish_operation(Token const& op) {
    const std::string name = op.getValue();
    auto ops = operands();
    // The font is part of the graphics state that q saves and Q restores, so text after Q is
    // judged by the font set before q. A Q without its q changes nothing.
    if (name == "q") {
      font_stack_.push_back(composite_);
    } else if (name == "Q") {
      if (!font_stack_.empty()) {
        composite_ = font_stack_.back();
        font_stack_.pop_back();
      }
    } else if (name == "Tf" && !ops.empty()) {
      const Token& f = pending_[ops.front().first];
      // A font that cannot be looked up counts as simple, so the flag is cleared before the
      // lookup.
      composite_ = false;
      if (f.getType() == QPDFTokenizer::tt_name && fonts_.isDictionary()) {
        QPDFObjectHandle font = fonts_.getKey(f.getValue());
        composite_ = font.isDictionary() && font.getKey("/Subtype").isName() &&
                     font.getKey("/Subtype").getName() == "/Type0";
      }
    } else if ((name == "Tj" || name == "'") && !ops.empty()) {
      visit_string(ops[0].first);
    } else if (name == "\"" && ops.size() > 2) {
      visit_string(ops[2].first);
    } else if (name == "TJ" && !ops.empty() && pending_[ops[0].first].getType() == QPDFTokenizer::tt_array_open) {
      // Visits the strings directly inside the array and passes over the spacing numbers. Each
      // piece is a fragment of its own: [(Hel) -20 (lo)] gives "Hel" and "lo".
      int depth = 0;
      for (std::size_t i = ops[0].first + 1; i < ops[0].last; ++i) {
        const auto type = pending_[i].getType();
        if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
        if (type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) --depth;
        if (depth == 0) visit_string(i);
      }
    }
    flush();
    writeToken(op);
  }

  const TextRules& rules_;
  QPDFObjectHandle fonts_;
  std::vector<std::string>* collected_;
  const TranslationMap* map_;
  std::vector<Token> pending_;
  // Brackets open among the tokens in `pending_`.
  int depth_ = 0;
  bool composite_ = false;
  // The `composite_` value saved by each q still open.
  std::vector<bool> font_stack_;
};

// getAttribute also finds resources inherited from the page tree. Without a resource dictionary
// the result is null, and the filter then treats every font as simple.
QPDFObjectHandle page_fonts(QPDFPageObjectHelper& page) {
  QPDFObjectHandle res = page.getAttribute("/Resources", false);
  if (!res.isDictionary()) return QPDFObjectHandle::newNull();
  return res.getKey("/Font");
}

Result<std::string> serialize(QPDF& pdf) {
  try {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    return fail(std::string("pdf save: ") + e.what());
  }
}

// qpdf reads `bytes` in place, without a copy, so they must outlive `pdf`.
Status load(QPDF& pdf, const std::string& bytes) {
  try {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document.pdf", bytes.data(), bytes.size());
    return {};
  } catch (const std::exception& e) {
    return fail(std::string("pdf: ") + e.what());
  }
}

// Runs the filter over one page's content; false when the content could not be read or decoded.
bool run_page(QPDFPageObjectHelper& page, TextFilter& filter, std::string& out) {
  // On failure `out` may hold part of the page, so it is usable only when the result is true.
  try {
    Pl_String sink("page content", nullptr, out);
    page.filterContents(&filter, &sink);
    return !filter.bad;
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::vector<std::string>> collect(const TextRules& rules, const std::string& bytes, std::size_t* glyph_coded,
                                         std::vector<std::size_t>* glyph_pages) {
  QPDF pdf;
  if (auto s = load(pdf, bytes); !s) return fail(s.error());
  std::vector<std::string> out;
  try {
    std::size_t number = 0;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      ++number;
      std::vector<std::string> found;
      TextFilter filter(rules, page_fonts(page), &found, nullptr);
      std::string content;
      // An unreadable page is left out with its fragments and counts instead of failing the
      // document. It has already been numbered, so later pages keep their true numbers.
      if (!run_page(page, filter, content)) continue;
      for (auto& f : found) out.push_back(std::move(f));
      if (glyph_coded) *glyph_coded += filter.glyph_coded;
      if (glyph_pages && filter.glyph_coded > 0) glyph_pages->push_back(number);
    }
  } catch (const std::exception& e) {
    return fail(std::string("pdf: ") + e.what());
  }
  // A trial save whose result is dropped: a document that cannot be written back fails here,
  // before its fragments are handed out.
  if (auto s = serialize(pdf); !s) return fail(s.error());
  return out;
}

Result<std::string> write(const TextRules& rules, const std::string& bytes, const TranslationMap& map) {
  QPDF pdf;
  if (auto s = load(pdf, bytes); !s) return fail(s.error());
  try {
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      TextFilter filter(rules, page_fonts(page), nullptr, &map);
      std::string content;
      // Pages that could not be read, or where no string was replaced, keep their original
      // content.
      if (!run_page(page, filter, content) || !filter.changed) continue;
      try {
        page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
      } catch (const std::exception& e) {
        return fail(std::string("pdf write page: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("pdf: ") + e.what());
  }
  return serialize(pdf);
}

const Library kLibrary{kVersion, &collect, &write};

}  // namespace

}  // namespace wd::agent_desk::pdf_edit

// C linkage keeps the name unmangled; it must stay equal to kEntry, by which the program looks it
// up. The table is static, so the caller does not free it.
extern "C" __attribute__((visibility("default"))) const wd::agent_desk::pdf_edit::Library* workdeck_pdf_edit_library() {
  return &wd::agent_desk::pdf_edit::kLibrary;
}
