/*
 * Checks how a path's name alone decides whether a source is a document, an archive or neither; no
 * test creates a file. Two tables run names through the lookups, and the other tests cover the
 * combined check and the text of conversion errors.
 */
#include <gtest/gtest.h>

#include "paper_turn/formats.hpp"

namespace pt = wd::paper_turn;
using pt::ArchiveKind;
using pt::DocFormat;

TEST(DocFormatOf, ExtensionsTable) {
  // Letter case is ignored and the last extension decides, so "report.docx.bak" has no format. A
  // bare ".md" counts as a name without an extension, and the blank in "a. md" is not trimmed
  // away.
  const std::pair<const char*, std::optional<DocFormat>> cases[] = {
      {"REPORT.MD", DocFormat::Markdown}, {"dir/Notes.Markdown", DocFormat::Markdown}, {"a.mdown", DocFormat::Markdown},
      {"book.XLSM", DocFormat::Xlsx},     {"b.xlsx", DocFormat::Xlsx},                {"deck.PPTX", DocFormat::Pptx},
      {"x.docx", DocFormat::Docx},        {"y.Pdf", DocFormat::Pdf},                  {"old.doc", std::nullopt},
      {"old.xls", std::nullopt},          {"old.ppt", std::nullopt},                  {"data.csv", std::nullopt},
      {"readme", std::nullopt},           {".md", std::nullopt},                      {"name.", std::nullopt},
      {"report.docx.bak", std::nullopt},  {"a.docm", std::nullopt},                   {"a. md", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(pt::doc_format_of(path), want) << path;
}

TEST(ArchiveKindOf, NamesTable) {
  // Unlike the document table, a bare ".tgz" counts here. "pack.gz" has no ".tar" before its
  // ending and is refused, while "a.tar.xz" falls under plain Tar.
  const std::pair<const char*, std::optional<ArchiveKind>> cases[] = {
      {"Pack.TAR.GZ", ArchiveKind::TarGz}, {"pack.tgz", ArchiveKind::TarGz},   {".tgz", ArchiveKind::TarGz},
      {"pack.gz", std::nullopt},           {"pack.7Z", ArchiveKind::SevenZ},   {"a.zip", ArchiveKind::Zip},
      {"a.RAR", ArchiveKind::Rar},         {"a.tar", ArchiveKind::Tar},        {"a.tar.xz", ArchiveKind::Tar},
      {"a.tar.bz2", ArchiveKind::Tar},     {"a.tar.zst", ArchiveKind::Tar},    {"a.cab", std::nullopt},
      {"a.iso", std::nullopt},             {"zip", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(pt::archive_kind_of(path), want) << path;
  // Pins the enumerator's number too, so reordering ArchiveKind fails here.
  EXPECT_EQ(static_cast<int>(ArchiveKind::TarGz), 4);
}

TEST(SupportedSource, DocumentsAndArchivesOnly) {
  EXPECT_TRUE(pt::is_supported_source("a.zip"));
  EXPECT_TRUE(pt::is_supported_source("b.docx"));
  EXPECT_FALSE(pt::is_supported_source("c.txt"));
}

TEST(ConversionErrorText, IsThePayloadUnchanged) {
  EXPECT_EQ(pt::format_conversion_error(pt::ConversionError::message("x")), "x");
  const auto io = pt::ConversionError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(pt::format_conversion_error(io), std::make_error_code(std::errc::no_such_file_or_directory).message());
}
