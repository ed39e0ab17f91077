#pragma once
// AgentDesk's "Options" window: five categories in a list on the left (Agent, Always allow, Git,
// Sandbox, MCP) and the selected one's controls on the right. Every control edits the store in
// place and marks it dirty; the panel saves it at the end of the frame. Also the window of the
// code colour theme picker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_desk/store.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"
#include "panels/agent_desk/tool_servers.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;

enum class SettingsCategory : std::uint8_t { Agent = 0, AlwaysAllow = 1, Git = 2, Sandbox = 3, Mcp = 4 };
inline constexpr std::uint8_t kSettingsCategoryCount = 5;

// Lives while the program runs; never saved.
struct SettingsWindowState {
  bool open = false;
  std::uint8_t category = 0;  // a value above 4 is drawn as Agent
  ToolServerRows servers;
};

// The number rows' ranges; a value outside is clamped when its row is drawn.
inline constexpr int kMaxTurnsRange[2] = {1, 64};
inline constexpr int kRagTopKRange[2] = {1, 32};
inline constexpr int kHistoryRange[2] = {4, 80};
inline constexpr int kCommandTimeoutRange[2] = {5, 600};

// The denylist field's text turned into entries: one per line (LF or CRLF), trimmed, blank lines
// dropped.
std::vector<std::string> denylist_from_text(std::string_view text);

// The header and controls of one category for the store. True when the store changed.
bool show_settings_category(std::uint8_t category, ad::AgentDeskStore& store, ToolServerRows& servers,
                            jobs::JobRunner& runner, AppLocale lang);
// The window body: headings, the category list and the scrolling card with the category.
bool show_settings_body(SettingsWindowState& window, ad::AgentDeskStore& store, jobs::JobRunner& runner, AppLocale lang);
// The "Options" window while `window.open`; edits set `state.dirty`. Its close button clears
// `window.open`.
void show_settings_window(SettingsWindowState& window, ad::AgentDeskState& state, jobs::JobRunner& runner, AppLocale lang);

// The "Options" button of the tab strip (22 x 22, sliders icon): a click opens the window.
void show_options_button(SettingsWindowState& window, AppLocale lang);

// The theme picker's window while `open`: returns the theme the user picked in this frame.
std::optional<std::string> show_theme_picker_window(bool& open, std::string_view current, AppLocale lang);

}  // namespace wd::agent_desk_gui
