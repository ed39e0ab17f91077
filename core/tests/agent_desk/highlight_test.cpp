#include "agent_desk/highlight.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_desk/settings.hpp"

namespace wd::agent_desk::highlight {
namespace {

// Each test runs in a process of its own, so the set-once highlighter data starts empty.
void load_now() { preload_highlighter({}); }

std::string section_text(const HighlightedCode& job, const CodeSection& s) {
  return job.text.substr(s.begin, s.end - s.begin);
}

const CodeSection* section_at(const HighlightedCode& job, std::size_t byte) {
  for (const auto& s : job.sections)
    if (s.begin <= byte && byte < s.end) return &s;
  return nullptr;
}

TEST(CodeToken, TagTableAndAliases) {
  const std::vector<LangAlias> none;
  struct Case {
    std::string tag;
    std::string token;
  };
  const Case cases[] = {
      {" ```Python``` ", "py"}, {"PY3", "py"},   {"python3", "py"},       {"", "txt"},
      {" `` ` ", "txt"},        {"h", "c"},      {"C++", "cpp"},          {"hpp", "cpp"},
      {"jsx", "tsx"},           {"Markdown", "md"}, {"console", "txt"},   {"zsh", "sh"},
      {"yml", "yaml"},          {"Jenkinsfile", "groovy"}, {"docker", "dockerfile"},
      {"rust\r", "rust"},       {"kotlin", "kotlin"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_token(c.tag, none), c.token) << "tag [" << c.tag << "]";

  EXPECT_EQ(code_token("kotlin", default_lang_aliases()), "kt");
  // The stored tag is compared as written: blanks around it never match, capitals do.
  EXPECT_EQ(code_token("rs", {LangAlias{" rs ", "rust"}}), "rs");
  EXPECT_EQ(code_token("rs", {LangAlias{"RS", "  Rust "}}), "rust");
  // A blank alias is skipped, the first matching one wins, and an alias beats the built-in table.
  EXPECT_EQ(code_token("py", {LangAlias{"  ", "x"}, LangAlias{"py", "python"}, LangAlias{"py", "other"}}), "python");
}

TEST(CodeWidth, FromLongestLineInCharacters) {
  EXPECT_FLOAT_EQ(code_desired_width(std::string(100, 'x'), 13), 13 * 100 * 0.62f + 36);
  EXPECT_FLOAT_EQ(code_desired_width("", 13), 84);
  EXPECT_FLOAT_EQ(code_desired_width("ab", 13), 84);  // 16.12 is below the 48 floor
  // Carriage returns belong to the break; a character is a Unicode scalar, not a byte.
  EXPECT_FLOAT_EQ(code_desired_width("short\r\n" + std::string(10, 'y') + "\r\nz", 10), 10 * 10 * 0.62f + 36);
  EXPECT_FLOAT_EQ(code_desired_width("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 10),
                  10 * 10 * 0.62f + 36);
}

TEST(Highlighter, PlainUntilThePreloadJobEndsThenHighlighted) {
  if (highlighter_ready()) GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  const std::string code = "int main() { return 0; }\n";
  auto before = highlight_code(code, "cpp", {}, 13);
  EXPECT_FALSE(before.highlighted);
  ASSERT_EQ(before.sections.size(), 1u);
  EXPECT_EQ(before.sections[0].end, code.size());
  EXPECT_EQ(before.sections[0].colour, kPlainColour);
  EXPECT_EQ(code_theme_swatches("Solarized (dark)"), builtin_theme_swatches("Solarized (dark)"));
  EXPECT_TRUE(loaded_theme_names().empty());

  int wakes = 0;
  {
    jobs::JobRunner runner([&] { ++wakes; });
    auto job = spawn_highlight_preload(runner, {});
    ASSERT_TRUE(job.valid());
    EXPECT_FALSE(spawn_highlight_preload(runner, {}).valid()) << "a second preload must start nothing";
    ASSERT_TRUE(job.wait_for(std::chrono::seconds(30)));
  }
  EXPECT_GT(wakes, 0);
  ASSERT_TRUE(highlighter_ready());
  auto after = highlight_code(code, "cpp", {}, 13);
  EXPECT_TRUE(after.highlighted);
  EXPECT_GT(after.sections.size(), 3u);
  EXPECT_EQ(after.desired_width, before.desired_width);
}

TEST(Highlighter, SectionsCoverTheTextWithThemeColours) {
  load_now();
  const std::string code =
      "#include <vector>\r\n"
      "/* a comment\n"
      "   over two lines */\n"
      "int f(int x) { return x + 42; } // done\n"
      "const char* s = \"text\";";
  auto job = highlight_code(code, "c++", {.code_theme = "base16-ocean.dark", .lang_aliases = {}}, 13);
  ASSERT_TRUE(job.highlighted);
  // In order, not overlapping, every byte inside the text; line breaks may be left out.
  std::size_t last = 0;
  for (const auto& s : job.sections) {
    EXPECT_LE(last, s.begin);
    EXPECT_LT(s.begin, s.end);
    EXPECT_LE(s.end, code.size());
    last = s.end;
  }
  const auto swatch = builtin_theme_swatches("base16-ocean.dark");
  const auto* kw = section_at(job, code.find("return"));
  ASSERT_NE(kw, nullptr);
  EXPECT_EQ(section_text(job, *kw).substr(0, 6), "return");
  EXPECT_EQ(kw->colour, swatch[2]);  // keywords take the first accent of the swatch
  // The comment's second line is still a comment: the parse state crosses lines.
  const auto* c1 = section_at(job, code.find("a comment"));
  const auto* c2 = section_at(job, code.find("over two"));
  ASSERT_TRUE(c1 && c2);
  EXPECT_TRUE(c1->italic);
  EXPECT_TRUE(c2->italic);
  EXPECT_EQ(c1->colour, c2->colour);
  EXPECT_NE(section_at(job, code.find("text"))->colour, kw->colour);
  // No section covers a carriage return of a CR LF break.
  EXPECT_EQ(section_at(job, code.find('\r')), nullptr);

  // Another theme gives other colours for the same keyword.
  auto light = highlight_code(code, "cpp", {.code_theme = "InspiredGitHub", .lang_aliases = {}}, 13);
  EXPECT_EQ(section_at(light, code.find("return"))->colour, builtin_theme_swatches("InspiredGitHub")[2]);
}

TEST(Highlighter, ThemeFallbacksAndPlainCases) {
  load_now();
  const std::string code = "def f():\n    return 1\n";
  const auto mocha = builtin_theme_swatches("base16-mocha.dark");
  for (const char* theme : {"", "No Such Theme", "base16-mocha.dark"}) {
    auto job = highlight_code(code, "python", {.code_theme = theme, .lang_aliases = {}}, 13);
    ASSERT_TRUE(job.highlighted) << theme;
    EXPECT_EQ(section_at(job, code.find("return"))->colour, mocha[2]) << theme;
  }
  // A token no definition answers to, and an alias to one, stay plain; an alias can also rescue.
  EXPECT_FALSE(highlight_code(code, "kotlin", {}, 13).highlighted);
  EXPECT_FALSE(highlight_code(code, "python", {.code_theme = {}, .lang_aliases = {{"python", "nosuch"}}}, 13).highlighted);
  EXPECT_TRUE(highlight_code(code, "snake", {.code_theme = {}, .lang_aliases = {{"snake", "py"}}}, 13).highlighted);
  EXPECT_FALSE(highlight_code("", "cpp", {}, 13).highlighted);
}

TEST(Highlighter, SwatchesAfterLoadingComeFromTheThemes) {
  load_now();
  const auto names = loaded_theme_names();
  ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& name : picker_theme_names()) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Our palettes are built around the picker's swatch table.
    EXPECT_EQ(code_theme_swatches(name), builtin_theme_swatches(name)) << name;
  }
  EXPECT_EQ(code_theme_swatches("unknown"), builtin_theme_swatches("base16-mocha.dark"));
  EXPECT_EQ(builtin_theme_swatches("unknown")[0], (Rgb{24, 27, 33}));
  EXPECT_EQ(code_theme_background("Solarized (light)"), (Rgb{253, 246, 227}));
}

TEST(Highlighter, ExtraFolderAddsDefinitionsAndSkipsBrokenOnes) {
  if (highlighter_ready()) GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  auto dir = std::filesystem::temp_directory_path() / ("wd_hl_extra_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "nested");
  std::ofstream(dir / "nested" / "tinylang.lang") << "keyword = \"frob|blat\"\ncomment start \"#\"\n";
  std::ofstream(dir / "broken.lang") << "keyword = \"unterminated\n(((\n";
  testing::internal::CaptureStderr();
  preload_highlighter(dir);
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::remove_all(dir);

  EXPECT_NE(err.find("agentdesk: skip syntax " + (dir / "broken.lang").string() + ": "), std::string::npos) << err;
  const std::string code = "frob x # note\n";
  auto job = highlight_code(code, "TinyLang", {}, 13);
  ASSERT_TRUE(job.highlighted);
  EXPECT_EQ(section_text(job, *section_at(job, 0)), "frob");
  EXPECT_EQ(section_at(job, 0)->colour, builtin_theme_swatches("base16-mocha.dark")[2]);
  EXPECT_TRUE(section_at(job, code.find("note"))->italic);
  EXPECT_FALSE(highlight_code(code, "broken", {}, 13).highlighted);
}

// Without the colouring library code is drawn plain, and the reason is there to be told (the
// panel says it once in the status); with it, there is nothing to tell.
TEST(Highlighter, AMissingColouringLibraryIsToldNotOnlyOnStandardError) {
  set_highlighter_unavailable_for_test("libworkdeck_syntax_engine.so: cannot open shared object file");
  load_now();
  ASSERT_TRUE(highlighter_ready());
  EXPECT_EQ(highlighter_problem().value_or(""), "libworkdeck_syntax_engine.so: cannot open shared object file");
  const auto job = highlight_code("int main() { return 0; }\n", "cpp", {}, 13);
  EXPECT_FALSE(job.highlighted);
}

TEST(Highlighter, NothingToTellWhenColoursWork) {
  load_now();
  ASSERT_TRUE(highlighter_ready());
  EXPECT_FALSE(highlighter_problem()) << *highlighter_problem();
}

}  // namespace
}  // namespace wd::agent_desk::highlight
