#pragma once
// Keeping a model's message list within its context: estimates, trimming and the retry after a
// context overflow.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/chat.hpp"

namespace wd::agent_desk {

inline constexpr std::size_t kMinRetryBudget = 2048;

// UTF-8 bytes / 4, plus 8 per message.
std::size_t estimate_tokens(const ChatMessage& m);
std::size_t estimate_tokens(const std::vector<ChatMessage>& list);

// The text cut to `n` characters with "…[truncated to fit context]" appended when longer.
std::string truncate_to_fit(std::string_view text, std::size_t n);

struct HistoryMessage {
  MessageRole role = MessageRole::user;
  std::string content;
};
// System prompt, history (assistant without tool calls, user and tool as user), then the user
// message; every content cut to 8,000 characters.
std::vector<ChatMessage> build_chat_messages(std::string_view system_prompt, const std::vector<HistoryMessage>& history,
                                             std::string_view user_message);

// Shortens the list until it fits `budget` tokens: first the longest contents are halved, then
// the oldest messages after the system message are dropped (an assistant call together with its
// tool results). The newest user message is never dropped.
void trim_history_to_budget(std::vector<ChatMessage>& list, std::size_t budget);

// After an overflow: a budget a quarter smaller (2,048 at least), the list trimmed to it.
std::size_t shrink_history_for_retry(std::vector<ChatMessage>& list, std::size_t budget, std::string_view error);

// Whether a provider's error says the context was too long.
bool is_context_overflow(std::string_view error);

}  // namespace wd::agent_desk
