// The library side of syntax_engine.hpp: GNU Source-highlight behind the interface. Built into a
// loadable library of its own; only its entry function is visible outside it.
#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/sourcehighlighter.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

#include "agent_desk/syntax_engine.hpp"
#include "common/text_compare.hpp"

namespace wd::agent_desk::highlight::syntax_engine {

// Builds highlight states from a language map plus extra definitions, then colours text line by
// line and reports the pieces through the caller's callbacks. The builder fills two maps here: a
// name leads to a key, and the key leads to a state, so several names can share one state. Lookups
// and colouring both resolve a token through those two steps and only read the set. The caller
// reaches it all through one exported function returning a constant table of function pointers,
// and must build a set before it can look up or colour with it.
struct Syntaxes {
  // The manager is given a raw pointer to this factory. Members are destroyed in reverse order, so
  // declaring the factory first keeps it alive until the manager is gone.
  std::unique_ptr<srchilite::RegexRuleFactory> factory;
  std::unique_ptr<srchilite::LangDefManager> manager;
  std::map<std::string, std::string> names;                    // lower-cased extension or name -> definition key
  std::map<std::string, srchilite::HighlightStatePtr> states;  // definition key -> built state
};

namespace {

const Syntaxes* build(const char* lang_dir, const std::vector<ExtraSyntax>& extras) {
  auto set = std::make_unique<Syntaxes>();
  set->factory = std::make_unique<srchilite::RegexRuleFactory>();
  set->manager = std::make_unique<srchilite::LangDefManager>(set->factory.get());
  try {
    srchilite::LangMap map(lang_dir, "lang.map");
    map.open();
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string& file = it->second;
      if (!set->states.contains(file)) {
        try {
          // The right side of the assignment runs first, so a throw leaves no entry for the file
          // and `contains` never reports a state that was not built.
          set->states[file] = set->manager->getHighlightState(lang_dir, file);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "agentdesk: skip syntax %s: %s\n", file.c_str(), e.what());
          continue;
        }
      }
      set->names[ascii_lower(it->first)] = file;
      // The definition's own name (python.lang answers to "python") after the map's names.
      std::string stem = file.substr(0, file.rfind('.'));
      // `emplace` leaves an existing name alone, unlike the assignment above. For "python.lang"
      // the dot is at index 6, so the stem is "python"; a file name without a dot is used whole.
      set->names.emplace(ascii_lower(stem), file);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agentdesk: no built-in syntaxes: %s\n", e.what());
  }
  for (const ExtraSyntax& extra : extras) {
    try {
      // The "extra:" prefix keeps these keys apart from the map's file names. The assignment to
      // `names` below then replaces a built-in definition of the same name.
      const std::string key = "extra:" + extra.folder + "/" + extra.file;
      set->states[key] = set->manager->getHighlightState(extra.folder, extra.file);
      set->names[extra.name] = key;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "agentdesk: skip syntax %s/%s: %s\n", extra.folder.c_str(), extra.file.c_str(), e.what());
    }
  }
  // Ownership passes to the caller. The set is returned even when nothing could be built, and then
  // no token is found in it.
  return set.release();
}

const srchilite::HighlightStatePtr* state_of(const Syntaxes* syntaxes, const std::string& token) {
  if (!syntaxes) return nullptr;
  auto name = syntaxes->names.find(token);
  if (name == syntaxes->names.end()) return nullptr;
  auto state = syntaxes->states.find(name->second);
  return state == syntaxes->states.end() ? nullptr : &state->second;
}

bool knows(const Syntaxes* syntaxes, const std::string& token) { return state_of(syntaxes, token) != nullptr; }

class ElementFormatter : public srchilite::Formatter {
 public:
  ElementFormatter(const PieceSink& sink, std::string element) : sink_(sink), element_(std::move(element)) {}
  // Only the length is passed on, so the receiver finds a piece's position by adding up lengths
  // from the last line offset.
  void format(const std::string& s, const srchilite::FormatterParams*) override {
    sink_.piece(sink_.user, element_.c_str(), s.size());
  }

 private:
  const PieceSink& sink_;
  std::string element_;
};

bool colour(const Syntaxes* syntaxes, const std::string& token, std::string_view code, const PieceSink& sink) {
  const srchilite::HighlightStatePtr* state = state_of(syntaxes, token);
  if (!state) return false;
  // One formatter per element name; anything else falls back to "normal".
  srchilite::FormatterManager formatters(srchilite::FormatterPtr(new ElementFormatter(sink, "normal")));
  static const char* const kElements[] = {
      "keyword",   "type",     "usertype", "string",   "regexp",      "specialchar", "comment", "number",
      "preproc",   "symbol",   "function", "cbracket", "todo",        "label",       "classname",
      "variable",  "predef_var", "predef_func", "property", "value", "selector", "attribute", "difflines",
      "oldfile",   "newfile",  "section",  "url",      "bullet",      "fixed",       "argument",
      "optionalargument"};
  for (const char* e : kElements) formatters.addFormatter(e, srchilite::FormatterPtr(new ElementFormatter(sink, e)));

  // One highlighter serves all lines, because a construct such as a block comment carries its
  // state into the next line.
  srchilite::SourceHighlighter highlighter(*state);
  highlighter.setFormatterManager(&formatters);
  highlighter.setOptimize(true);
  srchilite::FormatterParams params;
  highlighter.setFormatterParams(&params);

  std::size_t start = 0;
  std::string line;
  while (start < code.size()) {
    std::size_t nl = code.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? code.size() : nl;
    std::size_t content_end = stop;
    // For "a\r\nb" the newline is at 2 and the content ends at 1, so the engine sees "a" and the
    // next line starts at 3. Offsets still count the dropped "\r".
    if (nl != std::string_view::npos && content_end > start && code[content_end - 1] == '\r') --content_end;
    line.assign(code.substr(start, content_end - start));
    sink.line(sink.user, start);
    try {
      highlighter.highlightParagraph(line);
    } catch (const std::exception&) {
      // A line the engine cannot colour keeps no piece; the next lines go on as usual.
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return true;
}

const Library kLibrary{kVersion, &build, &knows, &colour};

}  // namespace

}  // namespace wd::agent_desk::highlight::syntax_engine

// C linkage keeps the symbol name unmangled, so it must stay equal to the text in `kEntry`.
extern "C" __attribute__((visibility("default"))) const wd::agent_desk::highlight::syntax_engine::Library*
workdeck_syntax_engine_library() {
  return &wd::agent_desk::highlight::syntax_engine::kLibrary;
}
