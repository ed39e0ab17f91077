#pragma once
// The PDF library (text and page pictures) behind a small interface of our own. Its side lives in
// a library of its own (pdf_reader_library.cpp, built as workdeck_pdf_reader) that the program
// loads the first time it reads a PDF, so starting the program loads neither it nor the many
// libraries it needs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace wd::paper_turn::pdf_reader {

struct Box {
  double left = 0, top = 0, width = 0, height = 0;
};

// One word of a page as the library lays out its text: a box per UTF-16 unit of the text.
struct Word {
  std::string text;  // UTF-8
  double font_size = 0;
  std::vector<Box> units;
  Box box;
  bool space_after = false;
};

// A page drawn as B, G, R, A bytes, premultiplied, rows `stride` bytes apart.
struct Picture {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> bgra;
};

class Page {
 public:
  virtual ~Page() = default;
  // The crop box's size in points, and whether the page is turned a quarter (its width and
  // height swap when shown).
  virtual double width() const = 0;
  virtual double height() const = 0;
  virtual bool turned() const = 0;
  // The page's text in reading order as the library finds it, lines apart.
  virtual std::string raw_text() const = 0;
  virtual std::vector<Word> words() const = 0;
  // Drawn on white paper, smoothed, at `dpi`; false when the library draws nothing.
  virtual bool draw(double dpi, Picture& out) const = 0;
};

class Document {
 public:
  virtual ~Document() = default;
  virtual int pages() const = 0;
  // None for a page the library cannot read.
  virtual std::unique_ptr<Page> page(int index) const = 0;
};

// What the loaded library offers. The document reads from `data`, which must outlive it. When
// it cannot be opened, `messages` (if given) holds what the library logged while it tried.
struct Library {
  int version;  // kVersion of the build that made it
  std::unique_ptr<Document> (*open)(const char* data, std::size_t size, bool* locked,
                                    std::vector<std::string>* messages);
};

inline constexpr int kVersion = 2;
// The name of the function the library offers its Library through.
inline constexpr const char* kEntry = "workdeck_pdf_reader_library";

// The loaded library, loaded on the first call; the reason when it cannot be loaded.
Result<const Library*> library();

}  // namespace wd::paper_turn::pdf_reader
