// Office files (ZIP packages of XML) as people open them in PaperTurn and TableForge. Built once
// per kind, OFFICE_KIND being ".docx", ".xlsx" or ".pptx": the bytes are written to a file of
// that kind, which every reader of the kind then opens — conversion to Markdown, the page or
// slide preview, and for workbooks TableForge's sheet import with its table detection. Each reader
// must give a result or an error, whatever the archive or its XML holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "paper_turn/convert.hpp"
#include "paper_turn/doc_preview.hpp"
#include "paper_turn/docx.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/pptx.hpp"
#include "paper_turn/xlsx.hpp"
#include "table_forge/import.hpp"

#ifndef OFFICE_KIND
#error "OFFICE_KIND names the file kind, e.g. \".docx\""
#endif

namespace fs = std::filesystem;
namespace pt = wd::paper_turn;

namespace {

const fs::path& input_path() {
  static const fs::path path =
      fs::temp_directory_path() / ("workdeck-fuzz-" + std::to_string(::getpid()) + OFFICE_KIND);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& path = input_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)pt::read_as_markdown(path);
  (void)pt::load_doc_preview(path);
  constexpr std::string_view kind = OFFICE_KIND;
  if (kind == ".docx") {
    (void)pt::read_docx_text(path);
    (void)pt::docx_fallback_text(path);
    if (auto pages = pt::layout_docx_pages(path)) (void)pt::pages_to_markdown(*pages);
  } else if (kind == ".xlsx") {
    if (auto view = pt::load_xlsx_view(path)) (void)pt::pages_to_markdown(*view);
    if (auto book = wd::table_forge::Workbook::open(path)) {
      for (std::size_t i = 0; i < book->sheet_names().size(); ++i)
        if (auto grid = book->sheet_grid(i)) (void)wd::table_forge::detect_table_grid(*grid);
    }
  } else if (kind == ".pptx") {
    (void)pt::read_pptx_text(path);
  }
  return 0;
}
