#pragma once
// The model clients: the local model server's own protocol (POST /api/chat, one JSON object a
// line) and the chat-completions protocol of the other providers (POST /chat/completions,
// server-sent events up to "[DONE]"). Both stream the reply's text to a sink as it arrives and
// stop within 100 ms of their cancel flag. Blocking: call them from a job.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/records.hpp"

namespace wd::agent_desk {

struct ChatToolCall {
  std::string id;    // the provider's call id; made up ("call_<n>") where the provider has none
  std::string name;
  std::string args;  // a JSON object as text
  bool operator==(const ChatToolCall&) const = default;
};

// One message of the list sent to a model.
struct ChatMessage {
  MessageRole role = MessageRole::user;
  std::string content;
  std::vector<ChatToolCall> tool_calls;  // assistant
  std::string tool_name;             // tool
  std::string tool_call_id;          // tool: the call it answers (empty: the next unanswered one)
  bool operator==(const ChatMessage&) const = default;
};

struct ChatReply {
  std::string content;
  std::optional<std::string> thinking;
  std::vector<ChatToolCall> tool_calls;
};

enum class ChatErrorKind { http, json };
struct ChatError {
  ChatErrorKind kind = ChatErrorKind::http;
  std::string message;
  // "http: <message>" or "json: <message>".
  std::string display() const;
};
using ChatResult = tl::expected<ChatReply, ChatError>;

struct ChatLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::seconds idle{300};               // no stream data this long fails
  std::uint64_t max_reply_bytes = 16u << 20;   // 16 MiB
};

struct ChatStreamRequest {
  std::vector<ChatMessage> messages;
  // JPEG bytes, attached to the newest user message whose text equals `image_message`.
  std::vector<std::string> images;
  std::string image_message;
  // The tool schemas (a JSON array of {"type":"function","function":{...}}) as text; none: the
  // model gets no tools.
  std::optional<std::string> tools_json;
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::string_view)> on_text;      // each streamed piece of the reply text
  std::function<void(std::string_view)> on_thinking;  // each streamed piece of reasoning
  ChatLimits limits;
};

ChatResult chat_stream(const ChatEndpoint& endpoint, const ChatStreamRequest& request);

// One request without tools or streaming: the system and the user message. The trimmed reply,
// or its trimmed reasoning when the reply is empty; errors read "http: …" or "json: …".
Result<std::string> chat_once(const EnvMap& env, std::string_view system, std::string_view user,
                              const std::atomic<bool>* cancel = nullptr, ChatLimits limits = {});
// Same, to a given endpoint (the chat's own provider, address, model and key).
Result<std::string> chat_once(const ChatEndpoint& endpoint, std::string_view system, std::string_view user,
                              const std::atomic<bool>* cancel = nullptr, ChatLimits limits = {});

// The provider's model names in its order (GET /api/tags or /models), 20 s at most.
Result<std::vector<std::string>> list_models(const EnvMap& env, const std::atomic<bool>* cancel = nullptr);

// The request body each family sends (exposed for tests).
std::string chat_request_body(const ChatEndpoint& endpoint, const ChatStreamRequest& request, bool stream);

}  // namespace wd::agent_desk
