// Loads the PDF reader library on first use: the build's own copy, else the one beside the
// running program.
#include "paper_turn/pdf_reader.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/platform.hpp"

namespace wd::paper_turn::pdf_reader {

namespace {

constexpr const char* kFileName = "libworkdeck_pdf_reader.so";

Result<const Library*> load() {
  std::vector<std::string> candidates;
#ifdef WORKDECK_PDF_READER_PATH
  candidates.emplace_back(WORKDECK_PDF_READER_PATH);
#endif
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::string program(self, static_cast<std::size_t>(n));
    candidates.push_back(program.substr(0, program.rfind('/') + 1) + kFileName);
  }
  std::string why = "the PDF reader library (" + std::string(kFileName) + ") is missing";
  for (const std::string& file : candidates) {
    if (::access(file.c_str(), R_OK) != 0) continue;
    auto handle = platform::load_library(file);
    if (!handle) {
      why = handle.error();
      continue;
    }
    using Entry = const Library* (*)();
    auto entry = reinterpret_cast<Entry>(platform::library_symbol(*handle, kEntry));
    const Library* lib = entry ? entry() : nullptr;
    if (!lib || lib->version != kVersion) return fail(file + ": not the PDF reader library of this build");
    return lib;
  }
  return fail(why);
}

}  // namespace

Result<const Library*> library() {
  static std::once_flag once;
  static Result<const Library*> loaded = fail("");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace wd::paper_turn::pdf_reader
