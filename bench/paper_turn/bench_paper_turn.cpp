// DOCX -> Markdown and Markdown -> DOCX of a generated 300-page document, ours against pandoc.
// Run: bench_paper_turn [runs]. Prints the median time of each side and the two ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "paper_turn/convert.hpp"
#include "paper_turn/docx.hpp"
#include "paper_turn/pages.hpp"
#include "paper_turn/pdf.hpp"
#include "paper_turn/pdf_pages.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace pt = wd::paper_turn;

namespace {

// About a page of text each: a heading, four paragraphs, a short list, and a table every third page.
std::string generate_markdown(int pages) {
  static const char* words[] = {"quarterly", "revenue", "growth", "market", "region", "customer", "product",
                                "service", "delivery", "forecast", "budget", "analysis", "report", "team",
                                "project", "schedule", "quality", "review", "support", "result"};
  std::string md;
  unsigned seed = 12345;
  auto word = [&] {
    seed = seed * 1103515245u + 12345u;
    return words[(seed >> 16) % 20];
  };
  for (int p = 1; p <= pages; ++p) {
    md += (p % 10 == 1 ? "# Chapter " : "## Section ") + std::to_string(p) + "\n\n";
    for (int para = 0; para < 4; ++para) {
      for (int w = 0; w < 80; ++w) {
        md += word();
        md += w == 79 ? ".\n\n" : " ";
      }
    }
    for (int i = 0; i < 3; ++i) md += std::string("- ") + word() + " " + word() + "\n";
    md += "\n";
    if (p % 3 == 0) {
      md += "| Region | Q1 | Q2 | Q3 |\n|---|---|---|---|\n";
      for (int r = 0; r < 6; ++r) md += std::string("| ") + word() + " | " + std::to_string(r * 17 + p) + " | 42 | 7 |\n";
      md += "\n";
    }
  }
  return md;
}

double median_seconds(int runs, const std::function<bool()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!fn()) return -1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool pandoc(const std::vector<std::string>& args) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"pandoc"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = wd::platform::run_process(spec);
  if (!r || r->exit_code != 0) std::fprintf(stderr, "pandoc failed: %s\n", r ? r->err.c_str() : r.error().c_str());
  return r && r->exit_code == 0;
}

// The viewers: the 300-page DOCX laid out into pages, and a 100-page PDF rendered at 1x with its
// text layer, against pdftoppm rendering the same pages at 72 dpi.
bool bench_views(const fs::path& dir, const fs::path& docx, int runs) {
  std::size_t pages = 0;
  const double layout = median_seconds(runs, [&] {
    auto doc = pt::layout_docx_pages(docx);
    if (doc) pages = doc->pages.size();
    return doc.has_value();
  });
  std::printf("ours   DOCX -> pages (%zu pages): %8.3f s\n", pages, layout);

  std::string text;
  for (int i = 0; i < 100 * pt::kPdfLinesPerPage; ++i) {
    text += "Line " + std::to_string(i) + " of the rendering benchmark: quarterly revenue grew in every region.\n";
  }
  const auto pdf = dir / "hundred.pdf";
  if (!pt::write_minimal_pdf(text, pdf)) return false;
  std::size_t rendered = 0;
  const double ours = median_seconds(runs, [&] {
    auto doc = pt::render_pdf_pages(pdf, pt::PdfRenderOptions{100, 1.0f});
    if (doc) rendered = doc->pages.size();
    return doc.has_value();
  });
  std::printf("ours   PDF -> %zu pages at 1x (PNG + text layer): %8.3f s\n", rendered, ours);
  if (!wd::platform::find_program("pdftoppm")) {
    std::printf("pdftoppm not found: no comparison\n");
    return true;
  }
  const double peer = median_seconds(runs, [&] {
    wd::platform::ProcessSpec spec;
    spec.argv = {"pdftoppm", "-r", "72", "-png", pdf.string(), (dir / "ppm").string()};
    auto r = wd::platform::run_process(spec);
    return r && r->exit_code == 0;
  });
  std::printf("pdftoppm PDF -> 100 PNG pages at 72 dpi: %8.3f s\n", peer);
  std::printf("ratio PDF rendering (pdftoppm / ours): %.2fx\n", peer / ours);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / "bench_paper_turn";
  fs::create_directories(dir);
  const auto md_path = dir / "doc.md";
  const std::string md = generate_markdown(300);
  std::ofstream(md_path, std::ios::binary) << md;
  std::printf("generated document: 300 pages, %zu bytes of Markdown, %d runs each (median)\n", md.size(), runs);

  const bool have_pandoc = wd::platform::find_program("pandoc").has_value();
  // Both readers read the same DOCX: pandoc's (styles, numbering, the lot) when pandoc is here.
  const auto source_docx = dir / "source.docx";
  if (have_pandoc) {
    if (!pandoc({"-f", "markdown", "-t", "docx", "-o", source_docx.string(), md_path.string()})) return 1;
  } else if (!pt::write_docx(md, source_docx)) {
    return 1;
  }

  if (!bench_views(dir, source_docx, runs)) return 1;

  const double ours_write = median_seconds(runs, [&] {
    return pt::write_from_markdown(md, pt::DocFormat::Docx, dir / "ours.docx").has_value();
  });
  const double ours_read = median_seconds(runs, [&] { return pt::read_as_markdown(source_docx).has_value(); });
  std::printf("ours   Markdown -> DOCX: %8.3f s\n", ours_write);
  std::printf("ours   DOCX -> Markdown: %8.3f s\n", ours_read);
  if (!have_pandoc) {
    std::printf("pandoc not found: no comparison\n");
    return 0;
  }
  const double pandoc_write = median_seconds(runs, [&] {
    return pandoc({"-f", "markdown", "-t", "docx", "-o", (dir / "pandoc.docx").string(), md_path.string()});
  });
  const double pandoc_read = median_seconds(runs, [&] {
    return pandoc({"-f", "docx", "-t", "markdown", "-o", (dir / "pandoc.md").string(), source_docx.string()});
  });
  std::printf("pandoc Markdown -> DOCX: %8.3f s\n", pandoc_write);
  std::printf("pandoc DOCX -> Markdown: %8.3f s\n", pandoc_read);
  std::printf("ratio Markdown -> DOCX (pandoc / ours): %.1fx\n", pandoc_write / ours_write);
  std::printf("ratio DOCX -> Markdown (pandoc / ours): %.1fx\n", pandoc_read / ours_read);
  fs::remove_all(dir);
  return 0;
}
