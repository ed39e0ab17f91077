/*
 * Routes a document to the reader or writer of its format, with one Markdown string as the common
 * form between them. Reading takes the format from the path, loads Markdown files itself and hands
 * the other formats to their own readers. Writing makes the parent folder first and then goes the
 * same way in reverse. A separate check compares the text that an Excel file would drop before and
 * after an edit, to tell whether the edit would survive the writing.
 */
#include "paper_turn/convert.hpp"

#include <fstream>
#include <sstream>

#include "common/text.hpp"
#include "paper_turn/docx.hpp"
#include "paper_turn/markdown_blocks.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pptx.hpp"
#include "paper_turn/xlsx.hpp"

namespace wd::paper_turn {

ConvResult<std::string> read_as_markdown(const fs::path& path) {
  const auto format = doc_format_of(path);
  if (!format) return conv_message("unsupported source: " + path_text(path));
  switch (*format) {
    case DocFormat::Markdown: {
      std::ifstream f(path, std::ios::binary);
      if (!f) return conv_errno();
      std::ostringstream ss;
      ss << f.rdbuf();
      if (f.bad()) return conv_errno();
      std::string text = std::move(ss).str();
      if (!utf8_valid(text))
        return conv_fail(ConversionError::io_text(std::make_error_code(std::errc::illegal_byte_sequence),
                                                  "stream did not contain valid UTF-8"));
      return text;
    }
    // Markdown has returned by now, so an empty Markdown file reads as an empty text, while an
    // empty file of another format stops at the check below.
    default: break;
  }
  // An error from either call leaves this test false, so a path that cannot be examined goes on to
  // the reader, which reports its own error.
  if (std::error_code ec; fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec)
    return conv_message("the file is empty");
  switch (*format) {
    case DocFormat::Markdown: break;
    case DocFormat::Docx: return read_docx_text(path);
    case DocFormat::Xlsx: return read_xlsx_as_markdown(path);
    case DocFormat::Pptx: return read_pptx_text(path);
    case DocFormat::Pdf: return read_pdf_text(path);
  }
  return conv_message("unsupported source: " + path_text(path));
}

namespace {

// The lines as a reader shows their characters, as the Word, Excel and PowerPoint writers put them
// in a document: "AT\\&T" and "a &lt; b" print as "AT&T" and "a < b". Fenced code stays as written.
std::string shown_lines(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::string fence;
  for (std::size_t start = 0; start < markdown.size();) {
    const auto nl = markdown.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? markdown.size() : nl + 1;
    const std::string_view line = markdown.substr(start, end - start);
    // The last line may be blanks with no line feed; the minimum then gives an empty body, where
    // substr with npos would throw.
    const std::string_view body = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (body.starts_with("```") || body.starts_with("~~~")) {
      const std::size_t n = std::min(body.find_first_not_of(body[0]), body.size());
      // The opening run is kept whole, since only a run of the same character at least as long
      // ends the block: after "````" a line "```" is still code.
      if (fence.empty()) fence.assign(n, body[0]);
      else if (body[0] == fence[0] && n >= fence.size()) fence.clear();
      out += line;
    } else if (!fence.empty()) {
      out += line;
    } else {
      out += markdown_text(line);
    }
    start = end;
  }
  return out;
}

}  // namespace

ConvStatus write_from_markdown(std::string_view markdown, DocFormat format, const fs::path& target) {
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return conv_io(ec);
  }
  switch (format) {
    case DocFormat::Markdown: {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      if (!f) return conv_errno();
      f.write(markdown.data(), static_cast<std::streamsize>(markdown.size()));
      f.flush();
      if (!f) return conv_errno();
      return {};
    }
    case DocFormat::Docx: return write_docx(markdown, target);
    case DocFormat::Xlsx: return write_xlsx_from_markdown(markdown, target);
    case DocFormat::Pptx: return write_pptx(markdown, target);
    // The PDF writer gets text already turned into shown characters; the writers above take the
    // Markdown as it is.
    case DocFormat::Pdf: return write_minimal_pdf(shown_lines(markdown), target);
  }
  return {};
}

namespace {

// The headings and paragraphs the Excel writer leaves out of `markdown`: all of them once the text
// holds a table, none otherwise.
std::vector<std::string> left_out_of_sheets(std::string_view markdown) {
  const auto blocks = markdown_blocks(markdown);
  std::vector<std::string> out;
  bool any_table = false;
  for (const auto& b : blocks) {
    if (std::holds_alternative<TableBlock>(b)) any_table = true;
    else if (const auto* h = std::get_if<HeadingBlock>(&b)) out.emplace_back(h->text);
    else out.push_back(std::get<ParagraphBlock>(b).text);
  }
  // Clearing waits until the loop is over because a table may come after the paragraphs.
  if (!any_table) out.clear();
  return out;
}

}  // namespace

bool format_holds_edit(std::string_view source, std::string_view edited, DocFormat format) {
  if (format != DocFormat::Xlsx) return true;
  const auto dropped = left_out_of_sheets(edited);
  // With "Intro" beside a table in the source and "Intro 2" in the edit the lists differ, so the
  // answer is false; a change inside the table leaves them equal. A source without a table has an
  // empty list, so an edit that adds a table next to text is refused too.
  return dropped.empty() || dropped == left_out_of_sheets(source);
}

}  // namespace wd::paper_turn
