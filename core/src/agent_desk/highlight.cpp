/*
 * Turns code text into coloured byte ranges by combining two process-wide sets: the syntax
 * engine's definitions and a table of palettes. The preload builds both and publishes them through
 * atomic pointers; readers load a pointer and, while it is null, fall back to plain text or fixed
 * colours. A highlight request resolves its tag to a token, asks the engine whether it knows the
 * token, picks a theme, and then lets the engine stream pieces into a sink that maps element names
 * to colours. The theme queries share one lookup with the highlighter, so once loaded they fall
 * back to the same palette.
 */
#include "agent_desk/highlight.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "agent_desk/syntax_engine.hpp"
#include "common/text.hpp"
#include "platform/on_demand_library.hpp"

namespace wd::agent_desk::highlight {
namespace {

constexpr const char* kLangDataDir = "/usr/share/source-highlight";

// Touches ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument, so it must not outlive the text it was taken from.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// ---- themes ---------------------------------------------------------------------------------

struct Rule {
  std::string element;  // Source-highlight element name
  Rgb colour;
  bool italic = false;
};

struct Theme {
  std::optional<Rgb> background;
  std::optional<Rgb> foreground;
  std::vector<Rule> rules;

  // Linear search in which the first rule with the name wins. The pointer goes into `rules`, so it
  // holds only while the theme stays unchanged.
  const Rule* rule(std::string_view element) const {
    for (const Rule& r : rules)
      if (r.element == element) return &r;
    return nullptr;
  }
};

// A palette: background, foreground, the two accents of the picker's swatch, then the rest.
Theme make_theme(Rgb bg, Rgb fg, Rgb keyword, Rgb type, Rgb string, Rgb comment, Rgb number, Rgb preproc,
                 Rgb function, Rgb special) {
  Theme t;
  t.background = bg;
  t.foreground = fg;
  // The order matters: code_theme_swatches walks the rules from the front, so keyword and type
  // must stay first to supply the third and fourth preview colours.
  t.rules = {{"keyword", keyword},  {"type", type},         {"string", string},
             {"comment", comment, true}, {"number", number}, {"preproc", preproc},
             {"function", function}, {"specialchar", special}};
  return t;
}

using ThemeSet = std::map<std::string, Theme>;  // name order

// The keys are the theme ids that settings and the picker use. The map sorts them by byte value,
// so "InspiredGitHub" is the first entry and the "base16" names follow the "Solarized" ones.
ThemeSet make_theme_set() {
  ThemeSet s;
  s["InspiredGitHub"] = make_theme({255, 255, 255}, {51, 51, 51}, {183, 28, 28}, {0, 92, 197}, {24, 54, 145},
                                   {150, 152, 150}, {0, 134, 179}, {167, 29, 93}, {121, 93, 163}, {223, 80, 0});
  s["Solarized (dark)"] = make_theme({0, 43, 54}, {131, 148, 150}, {181, 137, 0}, {38, 139, 210}, {42, 161, 152},
                                     {88, 110, 117}, {211, 54, 130}, {203, 75, 22}, {108, 113, 196}, {220, 50, 47});
  s["Solarized (light)"] = make_theme({253, 246, 227}, {101, 123, 131}, {181, 137, 0}, {38, 139, 210},
                                      {42, 161, 152}, {147, 161, 161}, {211, 54, 130}, {203, 75, 22},
                                      {108, 113, 196}, {220, 50, 47});
  s["base16-mocha.dark"] = make_theme({60, 56, 54}, {223, 206, 168}, {210, 123, 83}, {138, 190, 183},
                                      {190, 181, 91}, {126, 112, 90}, {210, 139, 113}, {244, 188, 135},
                                      {138, 179, 181}, {123, 189, 164});
  s["base16-ocean.dark"] = make_theme({43, 48, 59}, {192, 197, 206}, {191, 97, 106}, {143, 161, 179},
                                      {163, 190, 140}, {101, 115, 126}, {208, 135, 112}, {235, 203, 139},
                                      {150, 181, 180}, {180, 142, 173});
  s["base16-ocean.light"] = make_theme({239, 241, 245}, {75, 83, 94}, {191, 97, 106}, {143, 161, 179},
                                       {163, 190, 140}, {167, 173, 186}, {208, 135, 112}, {235, 203, 139},
                                       {150, 181, 180}, {180, 142, 173});
  s["base16-eighties.dark"] = make_theme({45, 45, 45}, {211, 208, 200}, {242, 119, 122}, {102, 204, 204},
                                         {153, 204, 153}, {116, 115, 105}, {249, 145, 87}, {255, 204, 102},
                                         {102, 153, 204}, {204, 153, 204});
  return s;
}

// Source-highlight elements that take the colour of a broader one in our palettes.
std::string_view element_family(std::string_view element) {
  // Consulted only when a theme has no rule for the element itself. The mapping is a single step,
  // and "normal" has no rule in the palettes above, so italics, bold and underline end in the
  // theme's foreground colour.
  static const std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"usertype", "type"},        {"classname", "type"},   {"regexp", "string"},
      {"todo", "comment"},         {"label", "preproc"},    {"predef_var", "keyword"},
      {"predef_func", "function"}, {"variable", "type"},    {"property", "function"},
      {"value", "string"},         {"selector", "keyword"}, {"attribute", "type"},
      {"difflines", "comment"},    {"oldfile", "keyword"},  {"newfile", "type"},
      {"section", "keyword"},      {"url", "string"},       {"bullet", "preproc"},
      {"italics", "normal"},       {"bold", "normal"},      {"underline", "normal"},
      {"fixed", "string"},         {"argument", "type"},    {"optionalargument", "type"},
  };
  for (const auto& [from, to] : kFamilies)
    if (from == element) return to;
  return element;
}

// ---- syntaxes -------------------------------------------------------------------------------

// The engine's definitions, once the preload built them.
struct SyntaxSet {
  const syntax_engine::Library* engine = nullptr;  // null: the engine could not be loaded
  // Filled in together with `engine` and handed back to it on later calls; null whenever `engine`
  // is null.
  const syntax_engine::Syntaxes* syntaxes = nullptr;
  std::string problem;  // why the engine could not be loaded
};

// Both pointers go from null to a finished set once. The release on publishing pairs with the
// readers' acquire loads, so a reader that sees the pointer also sees the complete set behind it.
std::atomic<const SyntaxSet*> g_syntaxes{nullptr};
std::atomic<const ThemeSet*> g_themes{nullptr};
// Limits only spawn_highlight_preload; a direct call to preload_highlighter neither reads nor sets
// it.
std::atomic<bool> g_preload_started{false};

// The ".lang" files under the user's folder; the file's stem names it (lower-cased).
std::vector<syntax_engine::ExtraSyntax> extra_syntaxes(const std::filesystem::path& folder) {
  std::vector<syntax_engine::ExtraSyntax> out;
  std::error_code ec;
  // The error-code overloads keep a missing or unreadable folder from throwing; it simply yields
  // no extra syntaxes.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return out;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  if (ec) return out;
  // increment(ec) is used instead of ++ because ++ would throw on a directory error. A failed step
  // ends the walk, and the files collected so far are still returned.
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return out;
    const auto& entry = *it;
    // A separate error code, so an entry whose status can't be read is skipped without ending the
    // walk.
    std::error_code fec;
    if (!entry.is_regular_file(fec) || entry.path().extension() != ".lang") continue;
    std::string stem = entry.path().stem().string();
    // A stem that is not valid UTF-8 gets a fixed name, so what reaches the engine as a name is
    // valid UTF-8.
    if (stem.empty() || !wd::utf8_valid(stem)) stem = "syntax";
    // For example, /a/b/Foo.lang becomes {"/a/b", "Foo.lang", "foo"}: the file name keeps its case
    // because it is needed to open the file, while the name is lowered to match the lower-cased
    // tokens of code_token.
    out.push_back({entry.path().parent_path().string(), entry.path().filename().string(), lower_ascii(stem)});
  }
  return out;
}

// Never returns null. When the engine can't be loaded, the set carries a null engine and the
// reason, and it is published all the same, so readers can tell a failed load from one still
// running.
std::unique_ptr<SyntaxSet> build_syntax_set(const std::filesystem::path& extra_folder) {
  auto set = std::make_unique<SyntaxSet>();
  auto engine = syntax_engine::library();
  if (!engine) {
    std::fprintf(stderr, "agentdesk: no syntax colours: %s\n", engine.error().c_str());
    set->problem = engine.error();
    return set;
  }
  set->engine = *engine;
  set->syntaxes = set->engine->build(kLangDataDir, extra_syntaxes(extra_folder));
  return set;
}

// ---- formatting -----------------------------------------------------------------------------

// Receives the pieces of one line in order; `offset` is where the line starts in the code text.
class SectionSink {
 public:
  // Keeps references to both arguments, so the theme and the section list must outlive the sink.
  SectionSink(const Theme& theme, std::vector<CodeSection>& out) : theme_(theme), out_(out) {}
  void start_line(std::size_t offset) { pos_ = offset; }
  // Turns a piece's length into a byte range starting at the running position, then advances that
  // position. Pieces must therefore arrive in order and cover their line without gaps, or later
  // ranges would be shifted.
  void add(std::string_view element, std::size_t length) {
    // Empty pieces leave no section, so a list that is still empty at the end means nothing was
    // coloured.
    if (length == 0) return;
    CodeSection s;
    s.begin = pos_;
    s.end = pos_ + length;
    pos_ += length;
    const Rule* rule = theme_.rule(element);
    // The exact element name goes first, so a theme that has its own rule for "usertype" would
    // override the one for "type".
    if (!rule) rule = theme_.rule(element_family(element));
    if (rule) {
      s.colour = rule->colour;
      s.italic = rule->italic;
    } else {
      s.colour = theme_.foreground.value_or(kPlainColour);
    }
    // Joins a piece to the previous section when they touch and look the same. A "keyword" of 3
    // bytes at offset 0 followed by a "predef_var" of 2 gives one section [0, 5). If the next line
    // starts at 6, the skipped newline byte at 5 keeps the sections apart.
    if (!out_.empty() && out_.back().end == s.begin && out_.back().colour == s.colour &&
        out_.back().italic == s.italic && out_.back().underline == s.underline) {
      out_.back().end = s.end;
    } else {
      out_.push_back(s);
    }
  }

 private:
  const Theme& theme_;
  std::vector<CodeSection>& out_;
  std::size_t pos_ = 0;
};

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. "é" is the
// bytes C3 A9 and counts as 1.
std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// One section spans the whole text, even when it is empty, where the section is [0, 0).
HighlightedCode plain_job(std::string_view code, float width) {
  HighlightedCode job;
  job.text = std::string(code);
  job.sections.push_back(CodeSection{0, code.size(), kPlainColour, false, false});
  job.desired_width = width;
  return job;
}

// Expects a lower-cased tag, since the keys are lower case and compared exactly. A tag that isn't
// listed, such as "cpp", comes back as a view into the argument.
std::string_view tag_table(std::string_view tag) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"h", "c"},           {"cc", "cpp"},           {"c++", "cpp"},         {"cxx", "cpp"},
      {"hpp", "cpp"},       {"rb", "rb"},            {"erb", "rb"},          {"ruby", "rb"},
      {"rake", "rb"},       {"gemspec", "rb"},       {"ts", "ts"},           {"typescript", "ts"},
      {"tsx", "tsx"},       {"jsx", "tsx"},          {"react", "tsx"},       {"mjs", "js"},
      {"javascript", "js"}, {"py3", "py"},           {"python", "py"},       {"python3", "py"},
      {"md", "md"},         {"markdown", "md"},      {"txt", "txt"},         {"log", "txt"},
      {"text", "txt"},      {"plain", "txt"},        {"output", "txt"},      {"console", "txt"},
      {"plaintext", "txt"}, {"zsh", "sh"},           {"fish", "sh"},         {"bash", "sh"},
      {"shell", "sh"},      {"csx", "cs"},           {"csharp", "cs"},       {"yml", "yaml"},
      {"htm", "html"},      {"vue", "vue"},          {"svelte", "svelte"},   {"gradle", "groovy"},
      {"jenkinsfile", "groovy"}, {"docker", "dockerfile"}, {"dockerfile", "dockerfile"},
  };
  for (const auto& [from, to] : kTable)
    if (from == tag) return to;
  return tag;
}

// Returns null only for an empty set. The pointer goes into the map itself, which lets
// set_code_theme find the theme's name by comparing addresses.
const Theme* pick_theme(const ThemeSet& themes, std::string_view name) {
  if (themes.empty()) return nullptr;
  if (name.empty()) name = kDefaultTheme;
  if (auto it = themes.find(std::string(name)); it != themes.end()) return &it->second;
  if (auto it = themes.find(std::string(kDefaultTheme)); it != themes.end()) return &it->second;
  return &themes.begin()->second;
}

}  // namespace

// With a font size of 10, a longest line of 20 characters gives 124 + 36 = 160, while one of 5
// characters gives 31, is raised to 48 and ends at 84.
float code_desired_width(std::string_view code, float font_size) {
  std::size_t longest = 0;
  std::size_t start = 0;
  // `<=` lets the loop visit the empty line of an empty text or after a final newline; substr
  // accepts a start equal to the size.
  while (start <= code.size()) {
    std::size_t nl = code.find('\n', start);
    std::string_view line = code.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Drops the carriage return of a CRLF line end so it doesn't count as a character. One at the
    // very end of the text, with no newline after it, is still counted.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    longest = std::max(longest, count_scalars(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::max(font_size * static_cast<float>(longest) * 0.62f, 48.0f) + 36.0f;
}

std::string normalise_tag(std::string_view tag) {
  std::string_view t = trim_blanks(tag);
  while (!t.empty() && t.front() == '`') t.remove_prefix(1);
  while (!t.empty() && t.back() == '`') t.remove_suffix(1);
  // Removing the backquotes can expose blanks that were inside them: "` C++ `" becomes " C++ " and
  // then "C++". The case is kept; code_token lowers it.
  t = trim_blanks(t);
  while (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  return std::string(t);
}

std::string code_token(std::string_view tag, const std::vector<LangAlias>& aliases) {
  std::string cleaned = normalise_tag(tag);
  if (cleaned.empty()) return "txt";
  std::string lowered = lower_ascii(cleaned);
  // Aliases are tried before the built-in table, so a user can override an entry. Without an alias
  // "C++" becomes "c++" and then "cpp". An alias token is only trimmed and lowered, not sent
  // through the table, so "ruby" given there stays "ruby".
  for (const LangAlias& alias : aliases) {
    if (trim_blanks(alias.tag).empty()) continue;
    if (equals_ignore_case(alias.tag, lowered)) return lower_ascii(trim_blanks(alias.token));
  }
  return std::string(tag_table(lowered));
}

std::optional<std::string> highlighter_problem() {
  const SyntaxSet* set = g_syntaxes.load(std::memory_order_acquire);
  if (!set || set->engine) return std::nullopt;
  // An empty reason still yields a text, so a failed load is never mistaken for the no-problem
  // case.
  return set->problem.empty() ? std::string("the colouring library could not be loaded") : set->problem;
}

// Takes effect only while no syntax set is published; otherwise the exchange fails and the new set
// is freed. A later preload keeps this set and just adds the themes.
void set_highlighter_unavailable_for_test(std::string reason) {
  auto set = std::make_unique<SyntaxSet>();
  set->problem = std::move(reason);
  const SyntaxSet* expected = nullptr;
  if (g_syntaxes.compare_exchange_strong(expected, set.get(), std::memory_order_acq_rel)) set.release();
}

// Also true when the engine failed to load, because that outcome is published as a set too;
// highlighter_problem tells the two apart.
bool highlighter_ready() {
  return g_syntaxes.load(std::memory_order_acquire) != nullptr && g_themes.load(std::memory_order_acquire) != nullptr;
}

void preload_highlighter(const std::filesystem::path& extra_folder) {
  // The cells are set once and then live for the rest of the process (readers hold plain
  // pointers into them without any lock). Source-highlight's definition parser keeps global
  // state, so two callers must not build at the same time.
  static std::mutex building;
  std::lock_guard lock(building);
  if (!g_syntaxes.load(std::memory_order_acquire)) {
    auto set = build_syntax_set(extra_folder);
    const SyntaxSet* expected = nullptr;
    // The exchange is needed despite the mutex, since set_highlighter_unavailable_for_test
    // publishes without taking it. On success release() gives the set up to the global pointer; on
    // failure the unique_ptr frees it.
    if (g_syntaxes.compare_exchange_strong(expected, set.get(), std::memory_order_acq_rel)) set.release();
  }
  // Checked separately from the syntaxes, so a syntax set that was already there doesn't stop the
  // themes from being built. Between the two steps a reader can see one without the other and must
  // test both.
  if (!g_themes.load(std::memory_order_acquire)) {
    auto themes = std::make_unique<ThemeSet>(make_theme_set());
    const ThemeSet* expected = nullptr;
    if (g_themes.compare_exchange_strong(expected, themes.get(), std::memory_order_acq_rel)) themes.release();
  }
}

jobs::Job<void> spawn_highlight_preload(jobs::JobRunner& runner, std::filesystem::path extra_folder) {
  // The exchange lets exactly one caller through, even when several arrive at once.
  if (g_preload_started.exchange(true)) return {};
  return runner.start("highlight preload", [folder = std::move(extra_folder)](jobs::JobContext& ctx) {
    preload_highlighter(folder);
    // Comes after both sets are published, so a redraw it causes finds them loaded.
    ctx.wake();
  });
}

HighlightedCode highlight_code(std::string_view code, std::string_view tag, const CodeHighlightPrefs& prefs,
                               float font_size) {
  const float width = code_desired_width(code, font_size);
  const SyntaxSet* syntaxes = g_syntaxes.load(std::memory_order_acquire);
  const ThemeSet* themes = g_themes.load(std::memory_order_acquire);
  if (!syntaxes || !themes) return plain_job(code, width);

  const std::string token = code_token(tag, prefs.lang_aliases);
  // The null test comes first because a set from a failed load has no engine to ask.
  if (!syntaxes->engine || !syntaxes->engine->knows(syntaxes->syntaxes, token)) return plain_job(code, width);

  const Theme* theme = pick_theme(*themes, prefs.code_theme);
  if (!theme) return plain_job(code, width);

  HighlightedCode job;
  job.text = std::string(code);
  job.desired_width = width;
  // The sink writes straight into job.sections, so `job` has to stay in place until the engine is
  // done.
  SectionSink sink(*theme, job.sections);
  // The lambdas capture nothing and reach the sink through `user`. That sink is a local variable,
  // so the callbacks may run only during the colour call below.
  const syntax_engine::PieceSink pieces{
      &sink, [](void* user, std::size_t offset) { static_cast<SectionSink*>(user)->start_line(offset); },
      [](void* user, const char* element, std::size_t length) {
        static_cast<SectionSink*>(user)->add(element, length);
      }};
  // A failure halfway may leave some sections in `job`; returning a fresh plain job discards them.
  if (!syntaxes->engine->colour(syntaxes->syntaxes, token, code, pieces)) return plain_job(code, width);
  // Empty code ends here as well, so a caller gets at least one section on each path.
  if (job.sections.empty()) return plain_job(code, width);
  job.highlighted = true;
  return job;
}

const std::vector<std::string>& picker_theme_names() {
  // Each id has to be a key of make_theme_set; pick_theme would quietly use the default for one
  // that isn't.
  static const std::vector<std::string> kNames = {"base16-mocha.dark", "base16-eighties.dark", "base16-ocean.dark",
                                                  "Solarized (dark)",  "InspiredGitHub",       "base16-ocean.light",
                                                  "Solarized (light)"};
  return kNames;
}

// For an unlisted id the result is the argument's own view and lives only as long as that text.
std::string_view picker_theme_label(std::string_view theme) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"base16-mocha.dark", "Base16 Mocha Dark"}, {"base16-eighties.dark", "Base16 Eighties Dark"},
      {"base16-ocean.dark", "Base16 Ocean Dark"}, {"Solarized (dark)", "Solarized Dark"},
      {"InspiredGitHub", "Inspired GitHub"},      {"base16-ocean.light", "Base16 Ocean Light"},
      {"Solarized (light)", "Solarized Light"}};
  for (const auto& [id, label] : kLabels)
    if (id == theme) return label;
  return theme;
}

std::vector<std::string> loaded_theme_names() {
  std::vector<std::string> names;
  if (const ThemeSet* themes = g_themes.load(std::memory_order_acquire))
    for (const auto& [name, theme] : *themes) names.push_back(name);
  return names;
}

// Changes no state; it only resolves a name. Once loaded, an empty or unknown name gives
// "base16-mocha.dark".
std::string set_code_theme(std::string_view code_theme) {
  const ThemeSet* themes = g_themes.load(std::memory_order_acquire);
  if (!themes) return std::string(code_theme.empty() ? kDefaultTheme : code_theme);
  const Theme* picked = pick_theme(*themes, code_theme);
  for (const auto& [name, theme] : *themes)
    if (&theme == picked) return name;
  return std::string(kDefaultTheme);
}

// Each row repeats the first four colours of the matching make_theme call, so a preview doesn't
// change when loading finishes. Change both together.
std::array<Rgb, 4> builtin_theme_swatches(std::string_view theme) {
  if (theme == "InspiredGitHub") return {{{255, 255, 255}, {51, 51, 51}, {183, 28, 28}, {0, 92, 197}}};
  if (theme == "Solarized (dark)") return {{{0, 43, 54}, {131, 148, 150}, {181, 137, 0}, {38, 139, 210}}};
  if (theme == "Solarized (light)") return {{{253, 246, 227}, {101, 123, 131}, {181, 137, 0}, {38, 139, 210}}};
  if (theme == "base16-mocha.dark") return {{{60, 56, 54}, {223, 206, 168}, {210, 123, 83}, {138, 190, 183}}};
  if (theme == "base16-ocean.dark") return {{{43, 48, 59}, {192, 197, 206}, {191, 97, 106}, {143, 161, 179}}};
  if (theme == "base16-ocean.light") return {{{239, 241, 245}, {75, 83, 94}, {191, 97, 106}, {143, 161, 179}}};
  if (theme == "base16-eighties.dark") return {{{45, 45, 45}, {211, 208, 200}, {242, 119, 122}, {102, 204, 204}}};
  return {{{24, 27, 33}, {224, 228, 234}, {224, 175, 104}, {72, 186, 154}}};
}

std::array<Rgb, 4> code_theme_swatches(std::string_view theme) {
  const ThemeSet* themes = g_themes.load(std::memory_order_acquire);
  // Ruling out an empty set here is what makes the unchecked use of the pick_theme result below
  // valid.
  if (!themes || themes->empty()) return builtin_theme_swatches(theme);
  const Theme* t = pick_theme(*themes, theme);
  std::vector<Rgb> colours;
  auto collect = [&](Rgb c) {
    // The limit of four keeps the copy below within the array. A repeated colour is skipped and
    // the next one moves up: if keyword equalled the foreground, type would take the third place.
    if (colours.size() < 4 && std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  };
  if (t->background) collect(*t->background);
  if (t->foreground) collect(*t->foreground);
  for (const Rule& r : t->rules) collect(r.colour);
  std::array<Rgb, 4> out{kSwatchFill, kSwatchFill, kSwatchFill, kSwatchFill};
  std::copy(colours.begin(), colours.end(), out.begin());
  return out;
}

Rgb code_theme_background(std::string_view theme) {
  const ThemeSet* themes = g_themes.load(std::memory_order_acquire);
  if (themes) {
    if (const Theme* t = pick_theme(*themes, theme); t && t->background) return *t->background;
  }
  // An empty name is replaced here because the fixed table, unlike pick_theme, doesn't treat it as
  // the default.
  return builtin_theme_swatches(theme.empty() ? kDefaultTheme : theme)[0];
}

namespace syntax_engine {

// A load failure comes back as the Result's error, which build_syntax_set prints and stores as the
// set's problem.
Result<const Library*> library() {
#ifdef WORKDECK_SYNTAX_ENGINE_PATH
  const std::string build_copy = WORKDECK_SYNTAX_ENGINE_PATH;
#else
  const std::string build_copy;
#endif
  return platform::own_library_table_once<Library>("libworkdeck_syntax_engine.so", build_copy, kEntry, kVersion,
                                                  "the code colouring library");
}

}  // namespace syntax_engine

}  // namespace wd::agent_desk::highlight
