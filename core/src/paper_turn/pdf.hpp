#pragma once
// The PDF side of the conversion road: Markdown lines printed as plain text pages, and the text
// of a PDF's pages read back as Markdown sections.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

// A PDF being built: objects by id, written in ascending id order with a cross-reference table.
class PdfDocument {
 public:
  explicit PdfDocument(std::string version) : version_(std::move(version)) {}
  std::uint32_t reserve() { return next_++; }
  // Adds an object under the next id; `body` is the object's text without "n 0 obj".
  std::uint32_t add(std::string body);
  void insert(std::uint32_t id, std::string body) { objects_[id] = std::move(body); }
  // A stream object body: the dictionary entries (without << >>) and the bytes; Length is added.
  static std::string stream(std::string_view dict_entries, std::string_view bytes);
  void set_root(std::uint32_t id) { root_ = id; }
  std::uint32_t next_id() const { return next_; }
  std::string serialize() const;
  ConvStatus save(const fs::path& path) const;

 private:
  std::string version_;
  std::uint32_t next_ = 1;
  std::uint32_t root_ = 0;
  std::map<std::uint32_t, std::string> objects_;
};

inline constexpr int kPdfLinesPerPage = 48;

// Prints every line of the text, as written, in 11-point Helvetica on US Letter pages of 48
// lines; a line wider than the page goes on over the next lines. Characters beyond ASCII are drawn
// from embedded subsets of the system's Noto (and DejaVu) fonts, right-to-left text in its reading
// order. Text with a character no installed font has is refused, naming it, so that no road
// (Export, Convert, the close question) says "Saved" for a PDF that lost it.
ConvStatus write_minimal_pdf(std::string_view text, const fs::path& path);

// Why the PDF library could not open these bytes: "the file is empty" for none, else its own
// reason as it logged it ("Couldn't find trailer dictionary"), passing over complaints about one spot.
std::string pdf_open_failure(std::string_view bytes, const std::vector<std::string>& messages);

// "# Page k" sections with each page's text run together into one paragraph.
ConvResult<std::string> read_pdf_text(const fs::path& path);
// The same sections for the pages from `first_page` (0-based) on; empty when there are none.
ConvResult<std::string> read_pdf_text_from(const fs::path& path, std::size_t first_page);

}  // namespace wd::paper_turn
