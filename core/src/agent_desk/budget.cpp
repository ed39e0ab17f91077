/*
 * Estimates the size of a model's message list and shortens it to a token budget.
 * build_chat_messages makes the first list with each content cut by characters.
 * trim_history_to_budget then works on the caller's list in place, re-estimating after each
 * change, and shrink_history_for_retry runs it again with a smaller budget. No state is kept, so
 * the caller must carry the returned budget into the next retry.
 */
#include "agent_desk/budget.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace wd::agent_desk {

namespace {

constexpr std::string_view kTruncated = "\xE2\x80\xA6[truncated to fit context]";
constexpr std::size_t kHistoryChars = 8000;
// Halving stops at contents this short; what is left is made to fit by dropping messages.
constexpr std::size_t kShortestHalved = 256;

// Cuts at half the bytes, moving back over continuation bytes so that no character is split. 1,000
// ASCII bytes become 500 plus the 29-byte marker.
std::string halve(std::string_view text) {
  std::size_t keep = text.size() / 2;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += kTruncated;
  return out;
}

std::optional<std::size_t> newest_user(const std::vector<ChatMessage>& list) {
  // The test comes before the decrement, so the unsigned index does not wrap at zero.
  for (std::size_t i = list.size(); i-- > 0;)
    if (list[i].role == MessageRole::user) return i;
  return std::nullopt;
}

}  // namespace

std::size_t estimate_tokens(const ChatMessage& m) {
  // 400 bytes of content and no calls give 100 + 8 = 108. Call names and arguments count too, ids
  // do not.
  std::size_t bytes = m.content.size();
  for (const auto& c : m.tool_calls) bytes += c.name.size() + c.args.size();
  return bytes / 4 + 8;
}

std::size_t estimate_tokens(const std::vector<ChatMessage>& list) {
  std::size_t n = 0;
  for (const auto& m : list) n += estimate_tokens(m);
  return n;
}

// The marker comes on top of `n`: a text cut to 8,000 characters ends up 8,027 long.
std::string truncate_to_fit(std::string_view text, std::size_t n) {
  if (utf8_length(text) <= n) return std::string(text);
  std::string out(utf8_prefix(text, n));
  out += kTruncated;
  return out;
}

std::vector<ChatMessage> build_chat_messages(std::string_view system_prompt, const std::vector<HistoryMessage>& history,
                                             std::string_view user_message) {
  std::vector<ChatMessage> out;
  out.reserve(history.size() + 2);
  ChatMessage sys;
  sys.role = MessageRole::system;
  sys.content = truncate_to_fit(system_prompt, kHistoryChars);
  out.push_back(std::move(sys));
  for (const auto& h : history) {
    ChatMessage m;
    // A tool result becomes a user message because HistoryMessage has no call id to tie it to a
    // call.
    m.role = h.role == MessageRole::system ? MessageRole::system
             : h.role == MessageRole::assistant ? MessageRole::assistant
                                                 : MessageRole::user;
    m.content = truncate_to_fit(h.content, kHistoryChars);
    out.push_back(std::move(m));
  }
  ChatMessage user;
  user.role = MessageRole::user;
  user.content = truncate_to_fit(user_message, kHistoryChars);
  out.push_back(std::move(user));
  return out;
}

// The result can still be over budget when only the system message and the newest user message are
// left.
void trim_history_to_budget(std::vector<ChatMessage>& list, std::size_t budget) {
  // First the longest contents are halved, one at a time.
  while (estimate_tokens(list) > budget) {
    // The system message and the newest user message can be halved too. Of equally long contents
    // the earliest is taken.
    auto longest = std::max_element(list.begin(), list.end(), [](const ChatMessage& a, const ChatMessage& b) {
      return a.content.size() < b.content.size();
    });
    // Above 256 bytes, half plus the marker is shorter than before, so each pass makes progress.
    if (longest == list.end() || longest->content.size() <= kShortestHalved) break;
    longest->content = halve(longest->content);
  }
  // Then the oldest messages after the system message go, a call with its results together.
  std::size_t first = !list.empty() && list.front().role == MessageRole::system ? 1 : 0;
  while (estimate_tokens(list) > budget) {
    // Looked up anew each pass because erasing shifts the indexes. With system, user, call,
    // result, user the first pass drops the old user message, the second the call and its result,
    // and the third finds nothing left to drop.
    auto keep = newest_user(list);
    std::size_t at = first;
    if (keep && at == *keep) ++at;
    if (at >= list.size()) break;
    std::size_t end = at + 1;
    if (list[at].role == MessageRole::assistant && !list[at].tool_calls.empty())
      while (end < list.size() && list[end].role == MessageRole::tool) ++end;
    while (list[at].role == MessageRole::tool && end < list.size() && list[end].role == MessageRole::tool) ++end;
    if (keep && *keep >= at && *keep < end) end = *keep;  // never the newest user message
    if (end <= at) break;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at), list.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

std::size_t shrink_history_for_retry(std::vector<ChatMessage>& list, std::size_t budget, std::string_view) {
  // 8,000 becomes 6,000, but 2,400 becomes 2,048 rather than 1,800. At 2,048 the budget stops
  // changing. The error text has no influence.
  std::size_t next = std::max(kMinRetryBudget, budget - budget / 4);
  trim_history_to_budget(list, next);
  return next;
}

bool is_context_overflow(std::string_view error) {
  std::string lower(error);
  // Folds ASCII letters only, so the phrases below must be written in lower case.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* m : {"prompt too long", "exceeded max context", "context length", "context_length", "maximum context",
                        "too many tokens", "token limit"})
    if (lower.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace wd::agent_desk
