#pragma once
// The Document tab's previews of the file selected in Files: text and code with a line-number
// gutter and syntax colours (only the visible lines are drawn), and documents (Word, Excel,
// PowerPoint, PDF, rendered Markdown) as pages or slides built by a job, built again when the
// file's write time or length changes.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent_desk/highlight.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::agent_desk_gui {

// The gutter of a text of `lines` lines: the digits of the largest number (at least 1), and line
// n right-aligned in that many characters.
int gutter_digits(std::size_t lines);
std::string gutter_number(std::size_t n, int digits);

// `text` with line numbers in a scroll area that scrolls both ways; `language` empty: plain
// text. The layout is cached for (text, language, theme); passing the same shared text again
// skips even the hash of its bytes.
void show_text_preview(const std::shared_ptr<const std::string>& text, std::string_view language,
                       const agent_desk::highlight::CodeHighlightPrefs& prefs);

// The document at `path` as pages or slides; a spinner while its job runs, the error in red.
void show_doc_preview(shell::ModulePanelArgs& args, const std::filesystem::path& path);

}  // namespace wd::agent_desk_gui
