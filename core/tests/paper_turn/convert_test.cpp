/*
 * Checks the two halves of a conversion: read_as_markdown turns a file into Markdown text, and
 * write_from_markdown turns such text into a file of the format it is given. The failure tests pin
 * the message or the error kind, and the others check what lands on disk or what a second read
 * brings back. Tests that need files put them in a TempDir of their own.
 */
#include <gtest/gtest.h>

#include "paper_turn/convert.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;
using pt::DocFormat;

TEST(ConversionRoad, UnsupportedSources) {
  // Neither file is created here, so the refusal has to come from the name, which the message
  // repeats unchanged.
  for (const char* name : {"old.doc", "data.csv"}) {
    auto r = pt::read_as_markdown(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, std::string("unsupported source: ") + name);
  }
}

TEST(ConversionRoad, MarkdownCopyIsByteIdenticalWithBom) {
  TempDir dir;
  // A byte order mark, CRLF line ends, trailing blanks and a doubled last newline are all things a
  // normalising reader or writer would alter.
  const std::string text = "\xEF\xBB\xBF# Title\r\n\r\ntrailing  \n\n";
  write_file(dir / "x.md", text);
  auto md = pt::read_as_markdown(dir / "x.md");
  ASSERT_TRUE(md);
  EXPECT_EQ(*md, text);
  ASSERT_TRUE(pt::write_from_markdown(*md, DocFormat::Markdown, dir / "y.md"));
  EXPECT_EQ(read_file(dir / "y.md"), text);
}

TEST(ConversionRoad, MarkdownSourceErrorsAreIo) {
  TempDir dir;
  // A lone E9 byte is é in Latin-1 but an unfinished sequence in UTF-8, so a file that exists and
  // can't be decoded gives the same kind of error as a missing one.
  write_file(dir / "bad.md", "caf\xE9");
  for (const auto& p : {dir / "bad.md", dir / "missing.md"}) {
    auto r = pt::read_as_markdown(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, pt::ConversionError::Kind::Io) << p;
  }
}

TEST(ConversionRoad, WriterCreatesFoldersAndEmptyFile) {
  TempDir dir;
  ASSERT_TRUE(pt::write_from_markdown("", DocFormat::Markdown, dir / "empty.md"));
  EXPECT_TRUE(fs::exists(dir / "empty.md"));
  EXPECT_EQ(fs::file_size(dir / "empty.md"), 0u);
  // None of a, a/b and a/b/c exists yet, so the writer has to make the whole chain.
  ASSERT_TRUE(pt::write_from_markdown("# T", DocFormat::Docx, dir / "a/b/c/out.docx"));
  EXPECT_TRUE(fs::is_regular_file(dir / "a/b/c/out.docx"));
  // The format is an argument: a .txt target gets Markdown text.
  ASSERT_TRUE(pt::write_from_markdown("text", DocFormat::Markdown, dir / "note.txt"));
  EXPECT_EQ(read_file(dir / "note.txt"), "text");
}

TEST(ConversionRoad, FolderThatCannotBeCreatedIsIo) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, which makes creating the folder fail
  // whatever rights the user has.
  write_file(dir / "file", "x");
  auto st = pt::write_from_markdown("x", DocFormat::Pdf, dir / "file/sub/out.pdf");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, pt::ConversionError::Kind::Io);
}

// Every format written from one text and read back keeps the words.
TEST(ConversionRoad, EveryFormatRoundTrips) {
  TempDir dir;
  const std::string md = "# Report\n\nAlpha beta.\n\n| Key | Value |\n|---|---|\n| k1 | v1 |\n";
  const std::pair<DocFormat, const char*> targets[] = {
      {DocFormat::Markdown, "r.md"}, {DocFormat::Docx, "r.docx"}, {DocFormat::Xlsx, "r.xlsx"},
      {DocFormat::Pptx, "r.pptx"},   {DocFormat::Pdf, "r.pdf"},
  };
  for (const auto& [format, name] : targets) {
    ASSERT_TRUE(pt::write_from_markdown(md, format, dir / name)) << name;
    auto back = pt::read_as_markdown(dir / name);
    ASSERT_TRUE(back) << name << ": " << back.error().text;
    for (const char* word : {"k1", "v1", "Value"}) EXPECT_NE(back->find(word), std::string::npos) << name << " " << word;
    // From the workbook only the table's words are required back, not the paragraph.
    if (format != DocFormat::Xlsx) {
      EXPECT_NE(back->find("Alpha beta."), std::string::npos) << name;
    }
  }
}
