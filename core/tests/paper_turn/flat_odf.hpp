#pragma once
// Flat OpenDocument files (one XML file, as LibreOffice reads .fodt and .fodp) for fixtures that
// LibreOffice turns into Word, PowerPoint or PDF files, and LibreOffice runs that convert them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/office_run.hpp"

namespace pt_test {

// A text document ("text") or a presentation ("presentation") whose root holds `inner`: the
// styles and the <office:body>. Every namespace the fixtures use is declared.
inline std::string flat_odf(std::string_view kind, std::string_view inner) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.)";
  out += kind;
  out += "\">\n";
  out += inner;
  out += "\n</office:document>\n";
  return out;
}

// LibreOffice converts `source` to `format` ("pdf", "docx:MS Word 2007 XML" …) beside it, with a
// profile of its own under `scratch`. Answers the converted file's path (source with `ext`).
inline std::filesystem::path convert_with_office(const std::filesystem::path& scratch,
                                                 const std::filesystem::path& source, const std::string& format,
                                                 const std::string& ext) {
  const auto r = wd::test::run_office(scratch / ("lo-profile-" + ext.substr(1)),
                                      {"--convert-to", format, "--outdir", source.parent_path().string(), source.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::path out = source;
  out.replace_extension(ext);
  return out;
}

}  // namespace pt_test
