// qpdf: the current pointer API, without the old holder type.
#define POINTERHOLDER_TRANSITION 4
#include "agent_desk/pdf_translate.hpp"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <exception>
#include <set>

#include "agent_desk/office_text.hpp"
#include "agent_desk/tool_text.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;
using Token = QPDFTokenizer::Token;

namespace {

bool has_bom(std::string_view b) {
  return b.size() >= 2 && ((b[0] == '\xFE' && b[1] == '\xFF') || (b[0] == '\xFF' && b[1] == '\xFE'));
}

bool translatable(std::string_view text) {
  std::string_view t = tt::trim(text);
  std::size_t i = 0;
  while (i < t.size())
    if (is_alphabetic(tt::next_char(t, i))) return true;
  return false;
}

std::string hex_of(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out + ">";
}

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
  TextFilter(QPDFObjectHandle fonts, std::vector<std::string>* collected, const TranslationMap* map)
      : fonts_(fonts), collected_(collected), map_(map) {}
  bool changed = false;
  bool bad = false;
  std::size_t glyph_coded = 0;  // strings drawn through codes that are not characters

  void handleToken(Token const& token) override {
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_bad) bad = true;
    if (type == QPDFTokenizer::tt_word && depth_ == 0) {
      finish_operation(token);
      return;
    }
    if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth_;
    if ((type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) && depth_ > 0) --depth_;
    pending_.push_back(token);
  }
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

  void visit_string(std::size_t index) {
    Token& token = pending_[index];
    if (token.getType() != QPDFTokenizer::tt_string) return;
    const std::string bytes = token.getValue();
    if (composite_) {
      if (!bytes.empty()) ++glyph_coded;
      return;
    }
    const std::string text = decode_pdf_text(bytes);
    if (collected_) {
      if (control_coded(text)) ++glyph_coded;
      else if (translatable(text)) collected_->push_back(text);
      return;
    }
    auto it = map_->find(text);
    if (it == map_->end() || it->second == text) return;
    auto enc = encode_pdf_translation(bytes, it->second);
    const bool was_hex = !token.getRawValue().empty() && token.getRawValue()[0] == '<';
    const std::string raw = (enc.hex || was_hex) ? hex_of(enc.bytes) : literal_of(enc.bytes);
    token = Token(QPDFTokenizer::tt_string, enc.bytes, raw, "");
    changed = true;
  }

  void finish_operation(Token const& op) {
    const std::string name = op.getValue();
    auto ops = operands();
    if (name == "q") {
      font_stack_.push_back(composite_);
    } else if (name == "Q") {
      if (!font_stack_.empty()) {
        composite_ = font_stack_.back();
        font_stack_.pop_back();
      }
    } else if (name == "Tf" && !ops.empty()) {
      const Token& f = pending_[ops.front().first];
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

  QPDFObjectHandle fonts_;
  std::vector<std::string>* collected_;
  const TranslationMap* map_;
  std::vector<Token> pending_;
  int depth_ = 0;
  bool composite_ = false;
  std::vector<bool> font_stack_;
};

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
  try {
    Pl_String sink("page content", nullptr, out);
    page.filterContents(&filter, &sink);
    return !filter.bad;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string decode_pdf_text(std::string_view b) {
  std::string out;
  if (b.size() >= 2 && has_bom(b)) {
    const bool big = b[0] == '\xFE';
    std::vector<char16_t> units;
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      const unsigned char x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
      units.push_back(static_cast<char16_t>(big ? (x << 8 | y) : (y << 8 | x)));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        u = 0xFFFD;
      }
      utf8_append(out, u);
    }
    return out;
  }
  for (unsigned char c : b) utf8_append(out, c);
  return out;
}

PdfStringBytes encode_pdf_translation(std::string_view old_bytes, std::string_view translation) {
  const bool ascii = std::all_of(translation.begin(), translation.end(), [](char c) { return (c & 0x80) == 0; });
  PdfStringBytes out;
  if (!has_bom(old_bytes) && ascii) {
    out.bytes = std::string(translation);
    return out;
  }
  out.bytes = "\xFE\xFF";
  std::size_t i = 0;
  auto unit = [&](char16_t u) {
    out.bytes += static_cast<char>(u >> 8);
    out.bytes += static_cast<char>(u & 0xFF);
  };
  while (i < translation.size()) {
    char32_t c = tt::next_char(translation, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  out.hex = !ascii;
  return out;
}

Result<std::vector<std::string>> collect_pdf_fragments(const std::string& bytes, std::size_t* glyph_coded) {
  QPDF pdf;
  if (auto s = load(pdf, bytes); !s) return fail(s.error());
  std::vector<std::string> out;
  try {
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      std::vector<std::string> found;
      TextFilter filter(page_fonts(page), &found, nullptr);
      std::string content;
      if (!run_page(page, filter, content)) continue;
      for (auto& f : found) out.push_back(std::move(f));
      if (glyph_coded) *glyph_coded += filter.glyph_coded;
    }
  } catch (const std::exception& e) {
    return fail(std::string("pdf: ") + e.what());
  }
  if (auto s = serialize(pdf); !s) return fail(s.error());
  return out;
}

Result<std::string> write_pdf_translations(const std::string& bytes, const TranslationMap& map) {
  QPDF pdf;
  if (auto s = load(pdf, bytes); !s) return fail(s.error());
  try {
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      TextFilter filter(page_fonts(page), nullptr, &map);
      std::string content;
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

}  // namespace wd::agent_desk
