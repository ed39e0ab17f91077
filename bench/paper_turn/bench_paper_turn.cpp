// DOCX -> Markdown and Markdown -> DOCX of a generated 300-page document, ours against pandoc, and
// a 100-page PDF rendered to PPM and PNG files, ours against pdftoppm doing the same.
// Run: bench_paper_turn [runs]. Prints the median time of each side and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

#include "bench_temp.hpp"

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
  // The modulus in the word lambda is this list's length, 20. Adding or removing a word means
  // changing both.
  static const char* words[] = {"quarterly", "revenue", "growth", "market", "region", "customer", "product",
                                "service", "delivery", "forecast", "budget", "analysis", "report", "team",
                                "project", "schedule", "quality", "review", "support", "result"};
  std::string md;
  // The fixed seed makes the generated text the same on every start, so the figures of two runs of
  // the bench are for the same document.
  unsigned seed = 12345;
  auto word = [&] {
    // A linear congruential step: the unsigned arithmetic wraps by definition. The word is picked
    // from bit 16 upwards because the low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return words[(seed >> 16) % 20];
  };
  for (int p = 1; p <= pages; ++p) {
    // Pages 1, 11, 21 and so on open a chapter, the others a section, so 300 pages give 30
    // chapters and 270 sections.
    md += (p % 10 == 1 ? "# Chapter " : "## Section ") + std::to_string(p) + "\n\n";
    for (int para = 0; para < 4; ++para) {
      for (int w = 0; w < 80; ++w) {
        md += word();
        // The 80th word (index 79) ends the paragraph: the blank line after it keeps Markdown from
        // joining it to the next one.
        md += w == 79 ? ".\n\n" : " ";
      }
    }
    // word() returns a plain character pointer, so the line has to start from a std::string for +
    // to mean concatenation.
    for (int i = 0; i < 3; ++i) md += std::string("- ") + word() + " " + word() + "\n";
    md += "\n";
    if (p % 3 == 0) {
      md += "| Region | Q1 | Q2 | Q3 |\n|---|---|---|---|\n";
      // The first figure varies with row and page: page 3 gets 3, 20, 37, 54, 71 and 88.
      for (int r = 0; r < 6; ++r) md += std::string("| ") + word() + " | " + std::to_string(r * 17 + p) + " | 42 | 7 |\n";
      md += "\n";
    }
  }
  return md;
}

// Times fn the given number of times and returns the median, or -1 as soon as one call returns
// false, dropping the times taken so far. It needs at least one run, since the median is read from
// the list without a check for an empty one; main raises its argument to 1 for that.
double median_seconds(int runs, const std::function<bool()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!fn()) return -1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values: 4 runs give index 2, the third
  // smallest, and 5 runs give index 2, the true middle.
  return times[times.size() / 2];
}

bool pandoc(const std::vector<std::string>& args) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"pandoc"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = wd::platform::run_process(spec);
  // There are two ways to fail: run_process gives an error of its own, printed from r.error(), or
  // pandoc ran and exited non-zero, in which case its own error output is printed.
  if (!r || r->exit_code != 0) std::fprintf(stderr, "pandoc failed: %s\n", r ? r->err.c_str() : r.error().c_str());
  return r && r->exit_code == 0;
}

// One page as a binary PPM (P6), as pdftoppm -ppm writes it.
bool write_ppm(const fs::path& path, int w, int h, const std::uint8_t* rgba) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  const std::size_t header = out.size();
  // The product is computed in std::size_t, so that a large page does not overflow int. The write
  // pointer is taken after this resize, which may move the buffer.
  out.resize(header + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  char* dst = out.data() + header;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Four source bytes become three: the alpha byte is dropped without blending, so pixel 2 is read
  // from bytes 8 to 10 and written to bytes 6 to 8 after the header.
  for (std::size_t i = 0; i < n; ++i) {
    *dst++ = static_cast<char>(rgba[4 * i]);
    *dst++ = static_cast<char>(rgba[4 * i + 1]);
    *dst++ = static_cast<char>(rgba[4 * i + 2]);
  }
  std::ofstream f(path, std::ios::binary);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

// One page as pdftoppm -png writes it: 8-bit RGB, zlib level 9, libpng's adaptive row filters,
// and the resolution in a pHYs chunk.
bool write_png_like_pdftoppm(const fs::path& path, int w, int h, const std::uint8_t* rgba, double dpi) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero and enters
  // the branch. png, info and f get their values before it and are not reassigned later, so they
  // can still be used for the clean-up here. Destroying also copes with a null png or info, so a
  // failed creation takes the same path.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // pHYs counts pixels per metre and an inch is 0.0254 m: 72 dpi gives 2834.6, cut to 2834.
  const auto per_meter = static_cast<png_uint_32>(dpi / 0.0254);
  png_set_pHYs(png, info, per_meter, per_meter, PNG_RESOLUTION_METER);
  // Writes the chunks that precede the image data, so the compression level, IHDR and pHYs have to
  // be set before it.
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    // The source rows are tightly packed, four bytes a pixel with no padding: for a width of 612,
    // row 2 starts at byte 4896.
    const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      row[3 * x] = src[4 * x];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a write error that shows up only now also counts
  // as a failure.
  return std::fclose(f) == 0;
}

// Unlike pandoc() above it prints nothing on failure; the caller just gets false, which
// median_seconds turns into -1.
bool run_pdftoppm(const std::vector<std::string>& args) {
  wd::platform::ProcessSpec spec;
  spec.argv = {"pdftoppm"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = wd::platform::run_process(spec);
  return r && r->exit_code == 0;
}

// A file that cannot be opened gives an empty string and no error; in the pixel comparison all
// bytes of its counterpart then count as differing.
std::string slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The viewers: the 300-page DOCX laid out into pages, and a 100-page PDF rendered at 72 dpi. The
// PDF is compared with pdftoppm on the same work: the same pages, resolution and smoothing
// (pdftoppm smooths shapes and text by default, as the viewer does), written as PPM files and as
// PNG files with pdftoppm's PNG settings. The viewer's own pipeline (an RGBA picture kept in
// memory, plus the text layer) is timed on its own.
bool bench_views(const fs::path& dir, const fs::path& docx, int runs) {
  std::size_t pages = 0;
  const double layout = median_seconds(runs, [&] {
    auto doc = pt::layout_docx_pages(docx);
    if (doc) pages = doc->pages.size();
    return doc.has_value();
  });
  std::printf("ours   DOCX -> pages (%zu pages): %8.3f s\n", pages, layout);

  std::string text;
  // The line count follows kPdfLinesPerPage to reach 100 pages. The same 100 is written out again
  // in the render calls, the printed pdftoppm lines and the comparison loops, so they have to
  // change together.
  for (int i = 0; i < 100 * pt::kPdfLinesPerPage; ++i) {
    text += "Line " + std::to_string(i) + " of the rendering benchmark: quarterly revenue grew in every region.\n";
  }
  const auto pdf = dir / "hundred.pdf";
  if (!pt::write_minimal_pdf(text, pdf)) return false;
  // Both sides use the same file names, so each needs its own folder; in one folder the second
  // would overwrite the first and the comparison would read one file twice.
  const auto ours_dir = dir / "ours_pages";
  const auto peer_dir = dir / "pdftoppm_pages";
  fs::create_directories(ours_dir);
  fs::create_directories(peer_dir);
  // Turns a zero-based page index into the name pdftoppm gives that page: index 0 becomes
  // p-001.ppm and index 99 p-100.ppm. pdftoppm pads to the digits of the document's page count, so
  // the three digits hold for 100 to 999 pages.
  auto page_name = [](const fs::path& d, std::size_t i, const char* ext) {
    char name[32];
    std::snprintf(name, sizeof name, "p-%03zu.%s", i + 1, ext);
    return d / name;
  };

  std::size_t rendered = 0;
  const double viewer = median_seconds(runs, [&] {
    // A PDF unit is 1/72 inch, so a scale of 1.0 gives one pixel a unit, the 72 dpi asked of
    // pdftoppm below.
    auto doc = pt::render_pdf_pages(pdf, pt::PdfRenderOptions{100, 1.0f, {}});
    if (doc) rendered = doc->pages.size();
    return doc.has_value();
  });
  std::printf("ours   PDF -> %zu viewer pages at 72 dpi (RGBA PNG in memory + text layer): %8.3f s\n", rendered, viewer);

  std::size_t ppm_pages = 0;
  const double ours_ppm = median_seconds(runs, [&] {
    // Reset in each run, so that the printed count is that of the last run and not the sum over
    // all of them.
    ppm_pages = 0;
    return pt::render_pdf_rgba(pdf, 1.0f, 100, [&](std::size_t i, int w, int h, const std::uint8_t* rgba) {
             ++ppm_pages;
             return write_ppm(page_name(ours_dir, i, "ppm"), w, h, rgba);
           }).has_value();
  });
  std::size_t png_pages = 0;
  const double ours_png = median_seconds(runs, [&] {
    png_pages = 0;
    return pt::render_pdf_rgba(pdf, 1.0f, 100, [&](std::size_t i, int w, int h, const std::uint8_t* rgba) {
             ++png_pages;
             // The 72 goes only into the pHYs chunk; the picture's size is already settled by the
             // 1.0f scale.
             return write_png_like_pdftoppm(page_name(ours_dir, i, "png"), w, h, rgba, 72);
           }).has_value();
  });
  std::printf("ours   PDF -> %zu PPM files at 72 dpi: %8.3f s\n", ppm_pages, ours_ppm);
  std::printf("ours   PDF -> %zu PNG files at 72 dpi (pdftoppm's PNG settings): %8.3f s\n", png_pages, ours_png);
  // Without pdftoppm our own figures still stand, so this counts as success and main goes on to
  // the conversions.
  if (!wd::platform::find_program("pdftoppm")) {
    std::printf("pdftoppm not found: no comparison\n");
    return true;
  }
  const auto prefix = (peer_dir / "p").string();
  // PPM is pdftoppm's default format, so only the PNG call names one. The two can share a prefix
  // because the extensions differ. Their times include starting the process.
  const double peer_ppm = median_seconds(runs, [&] { return run_pdftoppm({"-r", "72", pdf.string(), prefix}); });
  const double peer_png = median_seconds(runs, [&] { return run_pdftoppm({"-r", "72", "-png", pdf.string(), prefix}); });
  std::printf("pdftoppm PDF -> 100 PPM files at 72 dpi: %8.3f s\n", peer_ppm);
  std::printf("pdftoppm PDF -> 100 PNG files at 72 dpi: %8.3f s\n", peer_png);
  // Above 1 means ours was faster: 3 s against 1.5 s prints 2.00x.
  std::printf("ratio PDF -> PPM (pdftoppm / ours): %.2fx\n", peer_ppm / ours_ppm);
  std::printf("ratio PDF -> PNG (pdftoppm / ours): %.2fx\n", peer_png / ours_png);

  // The same work: the pixels match.
  std::size_t same_files = 0, differing_bytes = 0, total_bytes = 0;
  // Reads the files left by the last timed runs, outside any timing.
  for (std::size_t i = 0; i < 100; ++i) {
    const auto a = slurp(page_name(ours_dir, i, "ppm"));
    const auto b = slurp(page_name(peer_dir, i, "ppm"));
    if (a == b) ++same_files;
    total_bytes += std::max(a.size(), b.size());
    // Each mismatch adds 1 over the common length, and the surplus of the longer file is added
    // after the loop: 100 against 103 bytes with 2 mismatches gives 5 differing of 103.
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) differing_bytes += a[k] != b[k];
    differing_bytes += std::max(a.size(), b.size()) - std::min(a.size(), b.size());
  }
  std::printf("PPM pages identical to pdftoppm's: %zu of 100 (%zu of %zu bytes differ)\n", same_files, differing_bytes,
              total_bytes);
  std::uintmax_t ours_png_bytes = 0, peer_png_bytes = 0;
  for (std::size_t i = 0; i < 100; ++i) {
    std::error_code ec;
    ours_png_bytes += fs::file_size(page_name(ours_dir, i, "png"), ec);
    peer_png_bytes += fs::file_size(page_name(peer_dir, i, "png"), ec);
  }
  std::printf("PNG bytes written: ours %ju, pdftoppm %ju\n", ours_png_bytes, peer_png_bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which is raised to 1, as are negative counts; without
  // an argument there are 5 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const wd::bench::RunFolder run("bench_paper_turn");
  const fs::path& dir = run.path();
  const auto md_path = dir / "doc.md";
  const std::string md = generate_markdown(300);
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before pandoc opens it.
  std::ofstream(md_path, std::ios::binary) << md;
  std::printf("generated document: 300 pages, %zu bytes of Markdown, %d runs each (median)\n", md.size(), runs);

  const bool have_pandoc = wd::platform::find_program("pandoc").has_value();
  // Both readers read the same DOCX: pandoc's (styles, numbering, the lot) when pandoc is here.
  const auto source_docx = dir / "source.docx";
  // Made once and not timed. The timed conversions write to other names (ours.docx, pandoc.docx),
  // so this input stays the same for every read.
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
  // pandoc's time covers starting the process and reading doc.md, while ours converts the string
  // already in memory; the ratio compares the two as used here.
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
  return 0;
}
