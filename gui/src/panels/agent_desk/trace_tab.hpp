#pragma once
// AgentDesk's Trace tab: the tool calls of the newest turn as coloured cards (the running turn's
// as they arrive, else the last traced assistant message of the chat, else the last turn's),
// each with its tool name, outcome, summary and a foldable output strip.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "agent_desk/panel_state.hpp"
#include "agent_desk/records.hpp"

namespace wd::agent_desk_gui {

// The tool a trace summary names: "auto:" (or "auto" and a full-width colon) dropped, the first
// word without trailing ":", "×" or "✗", mapped to its canonical name; empty when none.
std::string trace_tool_name(std::string_view summary);
// The name and state when the summary names one of the known tools, else none.
std::optional<std::pair<std::string, std::optional<bool>>> known_trace_tool(std::string_view summary,
                                                                            std::optional<bool> ok);

struct TraceCardColours {
  ImU32 fill;
  ImU32 accent;
  ImU32 border;
};
// The card colours of an entry at `position`: failed calls red, else the tool's colour group
// (unknown tools by position modulo 5).
TraceCardColours trace_card_colours(std::string_view name, std::optional<bool> ok, std::size_t position);

void show_trace_tab(const agent_desk::AgentUiState& ui, const agent_desk::AgentDeskStore& store);

}  // namespace wd::agent_desk_gui
