// Loads the PDF reader library on first use: the build's own copy, else the one beside the
// running program.
#include "paper_turn/pdf_reader.hpp"

#include <mutex>

#include "platform/platform.hpp"

namespace wd::paper_turn::pdf_reader {

namespace {

constexpr const char* kFileName = "libworkdeck_pdf_reader.so";

Result<const Library*> load() {
#ifdef WORKDECK_PDF_READER_PATH
  const std::string build_copy = WORKDECK_PDF_READER_PATH;
#else
  const std::string build_copy;
#endif
  auto lib = platform::own_library_table<Library>(kFileName, build_copy, kEntry, kVersion);
  if (!lib) return fail("the PDF reader library: " + lib.error());
  return lib;
}

}  // namespace

Result<const Library*> library() {
  static std::once_flag once;
  static Result<const Library*> loaded = fail("");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace wd::paper_turn::pdf_reader
