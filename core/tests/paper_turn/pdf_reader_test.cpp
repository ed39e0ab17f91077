// A program of its own: the check needs a process that has not read a PDF yet.
#include "paper_turn/pdf_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "paper_turn/convert.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "support/mapped_library.hpp"

namespace wd::paper_turn {
namespace {

TEST(PdfReaderLibrary, JoinsTheProcessWithTheFirstPdfRead) {
  for (const char* stem : {"libpoppler-cpp", "libpoppler", "libworkdeck_pdf_reader"})
    EXPECT_FALSE(wd::test::library_mapped(stem)) << stem << " is loaded before any PDF is read";

  const std::string pdf = testing::TempDir() + "pdf_reader_library.pdf";
  ASSERT_TRUE(write_from_markdown("# Loaded\n\nWhen first read.\n", DocFormat::Pdf, pdf));
  auto text = read_pdf_text(pdf);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_NE(text->find("When first read."), std::string::npos) << *text;
  for (const char* stem : {"libpoppler-cpp", "libworkdeck_pdf_reader"})
    EXPECT_TRUE(wd::test::library_mapped(stem)) << stem << " is not loaded by the read";

  // The pages come through the same library: drawn, with their text laid over them.
  auto pages = render_pdf_pages(pdf);
  ASSERT_TRUE(pages) << pages.error().text;
  ASSERT_EQ(pages->pages.size(), 1u);
  EXPECT_TRUE(pages->pages[0].background && !pages->pages[0].background->empty());
  EXPECT_FALSE(pages->pages[0].elements.empty());

  // What is not a PDF is told as such, through the library too.
  std::ofstream(testing::TempDir() + "not_a.pdf") << "plain text";
  EXPECT_FALSE(read_pdf_text(testing::TempDir() + "not_a.pdf"));
}

}  // namespace
}  // namespace wd::paper_turn
