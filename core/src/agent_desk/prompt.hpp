#pragma once
// What the agent turn works out before its first model call: the Files selection and the folder
// the question is about, the system prompt, the history cut to the configured length (what falls
// out summarised into the chat summary), the deletion targets and the hints after the message.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/budget.hpp"
#include "agent_desk/records.hpp"
#include "agent_desk/turn_text.hpp"

namespace wd::agent_desk {

struct TurnContext {
  std::string q;  // the user's words
  std::optional<SelectionView> selection;
  std::string scope = ".";
  bool root_only = false;
};

// The "[Files selection]" block's path (none for no block, no backtick pair or ".").
std::optional<SelectionView> selection_from_message(std::string_view message);
// The user's words, the selection, and the scope worked out from them and the newest user message.
TurnContext turn_context(std::string_view message, const std::vector<HistoryMessage>& history);

// The line on checks after edits ("         - …\n").
std::string verify_hint(std::string_view verify_command, const std::filesystem::path& folder);
// The whole system prompt of a turn in `project` (chat plan and summary looked up in `store`).
std::string build_system_prompt(const AgentDeskStore& store, const AgentDeskProject& project,
                                const std::optional<std::string>& chat_id, std::string_view q);

struct HistoryCut {
  std::vector<HistoryMessage> kept;
  std::size_t dropped = 0;
};
// The newest max(max_context_messages, 4 when below 5) messages.
HistoryCut cut_history(const std::vector<HistoryMessage>& history, std::uint64_t max_context_messages);
// Adds "[earlier N msgs] …" for the dropped messages to the chat's summary in `store` (when the
// settings ask for it); a line already there is not added twice; a summary past 8,000 bytes keeps
// its last 6,000 characters.
void summarize_into_chat(AgentDeskStore& store, std::string_view project_id, const std::optional<std::string>& chat_id,
                         const std::vector<HistoryMessage>& history, std::size_t dropped);

struct FirstDecisions {
  std::optional<std::string> pending_delete;
  std::optional<SelectionView> delete_selection;
  bool auto_pending = false;
  std::vector<std::string> hints;  // user messages after the user's message
};
FirstDecisions first_decisions(const TurnContext& context, const std::vector<HistoryMessage>& history);

}  // namespace wd::agent_desk
