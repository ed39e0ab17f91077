#pragma once
// The readers of what model servers send back: a streamed chat reply in either family's form
// (the local server's one JSON object a line, or server-sent events up to "[DONE]"), and the JSON
// messages of a server-sent events body (MCP servers). They see bytes as the network gives them,
// so any bytes end in text, a reply or an error.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/chat.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

// The string member `key` of an object; empty when it is missing or not a string.
std::string json_text_of(const json::Json& obj, const char* key);
// The error text of a provider's {"error": …} value.
std::string provider_error_text(const json::Json& error);

// The error of a stream that stopped in the middle of a message, or between messages before the
// server said the reply was complete (a finish_reason, "[DONE]" or a "done": true line).
inline constexpr std::string_view kStreamCutText = "the connection closed before the reply ended";
// The errors of a piece of the stream that does not read as a message (kind json); the panel
// tells them in the interface language.
inline constexpr std::string_view kStreamMalformedText = "the server sent a piece of its reply that is not valid JSON";
inline constexpr std::string_view kStreamNotObjectText = "the server sent a piece of its reply that is not a JSON object";

// Reads the streamed reply of either family, line by line, handing each piece of text and
// reasoning to the request's sinks as it arrives.
class ReplyStreamReader {
 public:
  ReplyStreamReader(bool local, const ChatStreamRequest& req) : local_(local), req_(req) {}

  // False when the stream must stop (an error, or a provider error in the stream).
  bool feed(std::string_view bytes);
  // The stream ended: reads what is left. False on an error.
  bool finish();

  bool done() const { return done_; }
  std::optional<ChatError>& error() { return error_; }
  ChatReply take_reply();

 private:
  bool on_line(std::string_view line);
  bool dispatch();
  bool handle_local(std::string_view line);
  void add_text(const std::string& t);
  void add_thinking(const std::string& t);
  bool fail_json(std::string m);

  bool local_;
  const ChatStreamRequest& req_;
  std::string buffer_;
  std::string event_;
  std::string content_;
  std::string thinking_;
  std::map<long long, ChatToolCall> calls_;
  bool done_ = false;
  bool finish_reason_ = false;  // a choice said why the reply ended
  std::optional<ChatError> error_;
};

// The JSON messages of a server-sent events body; events whose data is no JSON are skipped.
std::vector<json::Json> sse_json_messages(const std::string& body);

}  // namespace wd::agent_desk
