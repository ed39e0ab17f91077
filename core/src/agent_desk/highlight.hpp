#pragma once
// Syntax colours for code in AgentDesk (message code blocks, review diffs, file previews).
//
// The language definitions are GNU Source-highlight's `.lang` files (its language map finds a
// definition by extension or name); the colour themes are palettes of ours keyed by the
// Source-highlight element names. Both are loaded once, off the GUI thread, by the preload job;
// until it has finished every call returns the plain text in one colour, and callers must not
// keep that result. Once loaded the sets never change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/records.hpp"
#include "common/jobs.hpp"

namespace wd::agent_desk::highlight {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr std::string_view kDefaultTheme = "base16-mocha.dark";
inline constexpr Rgb kPlainColour{224, 228, 234};
inline constexpr Rgb kSwatchFill{130, 140, 155};

// The theme name and aliases of the AgentDesk settings, as a code view reads them.
struct CodeHighlightPrefs {
  std::string code_theme;
  std::vector<LangAlias> lang_aliases;
};

// One coloured byte range of the code text.
struct CodeSection {
  std::size_t begin = 0;
  std::size_t end = 0;
  Rgb colour = kPlainColour;
  bool italic = false;
  bool underline = false;
};

struct HighlightedCode {
  std::string text;
  std::vector<CodeSection> sections;  // in text order, never overlapping
  float desired_width = 0;
  bool highlighted = false;  // false: the plain job (one section in the plain colour)
};

// Width a code view wants: max(font_size * longest line in characters * 0.62, 48) + 36.
float code_desired_width(std::string_view code, float font_size);

// The tag of a code fence cleaned of blanks, backquotes and trailing carriage returns.
std::string normalise_tag(std::string_view tag);
// The token a tag stands for: "txt" for an empty tag, else the first alias whose stored tag
// equals the tag (ASCII case ignored), else the built-in tag table, else the lower-cased tag.
std::string code_token(std::string_view tag, const std::vector<LangAlias>& aliases);

// True once the preload has set both the syntax and the theme set.
bool highlighter_ready();
// Once the preload has run: why code is drawn without colours (the colouring library could not
// be loaded); none while loading or when colours work.
std::optional<std::string> highlighter_problem();
// For tests: the syntax set taken as one whose library could not be loaded (before any preload).
void set_highlighter_unavailable_for_test(std::string reason);
// Builds the syntax set (the built-in definitions plus the `.lang` files found recursively in
// `extra_folder` when it is a folder) and the theme set, each unless already set. A `.lang` file
// that does not parse is skipped with a line on standard error.
void preload_highlighter(const std::filesystem::path& extra_folder);
// Starts the preload as a job of the runner once per process; later calls start nothing and
// return an empty job. The job wakes the window when it ends.
jobs::Job<void> spawn_highlight_preload(jobs::JobRunner& runner, std::filesystem::path extra_folder);

// Colours `code` for the language `tag`. Plain job while not loaded, for a language without a
// definition, or when nothing was coloured.
HighlightedCode highlight_code(std::string_view code, std::string_view tag, const CodeHighlightPrefs& prefs,
                               float font_size);

// The seven themes the theme picker offers, in its order.
const std::vector<std::string>& picker_theme_names();
// The label a picker tile shows for a theme id (the id itself for other names).
std::string_view picker_theme_label(std::string_view theme);
// Names of the loaded themes in name order (empty before loading).
std::vector<std::string> loaded_theme_names();
// The theme that colours code for the settings' `code_theme`: that theme when loaded, else the
// default theme, else the first loaded one. Before loading: the name itself (the default for an
// empty name).
std::string set_code_theme(std::string_view code_theme);
// Four preview colours of a theme: from the loaded theme (background, foreground, then its
// rule colours, distinct, padded with kSwatchFill), or the fixed table while not loaded.
std::array<Rgb, 4> code_theme_swatches(std::string_view theme);
std::array<Rgb, 4> builtin_theme_swatches(std::string_view theme);
// Background of the theme the view would use (the default when unknown).
Rgb code_theme_background(std::string_view theme);

}  // namespace wd::agent_desk::highlight
