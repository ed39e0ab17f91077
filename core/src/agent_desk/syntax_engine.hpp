#pragma once
// The code colouring engine (GNU Source-highlight and the regular expression library it needs)
// behind a small interface of our own. Its side lives in a library of its own
// (syntax_engine_library.cpp, built as workdeck_syntax_engine) that the highlight preload opens,
// so starting the program loads neither it nor its libraries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk::highlight::syntax_engine {

// The definitions the engine built: the language map's and the extra folder's. Lives for the
// rest of the process once built.
struct Syntaxes;

// Where the engine tells the pieces of a coloured code text: each line's start (a byte offset
// in the code text), then the pieces of that line in order, each an element name and a length.
struct PieceSink {
  void* user;
  void (*line)(void* user, std::size_t offset);
  void (*piece)(void* user, const char* element, std::size_t length);
};

// A definition file of the user's own, known by `name` (lower-cased).
struct ExtraSyntax {
  std::string folder, file, name;
};

struct Library {
  int version;  // kVersion of the build that made it
  // Builds the definitions under `lang_dir` (its "lang.map"), then the extra ones; definitions
  // that fail are told on stderr and left out.
  const Syntaxes* (*build)(const char* lang_dir, const std::vector<ExtraSyntax>& extras);
  // Whether `token` (lower-cased) names a definition.
  bool (*knows)(const Syntaxes* syntaxes, const std::string& token);
  // Colours `code` with the definition `token` names; false when none does. A line the engine
  // cannot colour gets no pieces.
  bool (*colour)(const Syntaxes* syntaxes, const std::string& token, std::string_view code, const PieceSink& sink);
};

inline constexpr int kVersion = 1;
inline constexpr const char* kEntry = "workdeck_syntax_engine_library";

// The loaded library, loaded on the first call; the reason when it cannot be loaded.
Result<const Library*> library();

}  // namespace wd::agent_desk::highlight::syntax_engine
