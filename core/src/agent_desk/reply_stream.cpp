/*
 * Turns the pieces of a streamed model reply into text, reasoning and tool calls. The bytes given
 * to feed are cut into lines for on_line, which hands a local line straight to handle_local but
 * gathers "data:" lines in event_ until a blank line sends them to dispatch. Both paths fill
 * content_, thinking_ and calls_, and leave the reason for a failure in error_. Call feed until it
 * returns false or the stream ends, then finish, then take_reply once, since it moves the gathered
 * parts out. sse_json_messages stands apart: it reads a complete body and shares no state with the
 * reader.
 */
#include "agent_desk/reply_stream.hpp"

#include "common/text.hpp"

namespace wd::agent_desk {

using json::Json;

namespace {

// The kind matters later: finish rewrites a json error in the leftover piece as a cut stream,
// while an http error, such as the provider's own message, is kept.
ChatError http_error(std::string m) { return ChatError{ChatErrorKind::http, std::move(m)}; }
ChatError json_error(std::string m) { return ChatError{ChatErrorKind::json, std::move(m)}; }

}  // namespace

// A null or a number under `key` gives empty text, so a message with "content": null adds nothing
// and does not fail.
std::string json_text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Tries the plain string, then the object's "message"; anything else is shown as compact JSON, so
// {"code":5} still reaches the reader.
std::string provider_error_text(const Json& e) {
  if (e.is_string()) return e.get<std::string>();
  if (e.is_object()) {
    auto m = json_text_of(e, "message");
    if (!m.empty()) return m;
  }
  return json::to_compact(e);
}

bool ReplyStreamReader::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(buffer_.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!on_line(line)) {
      buffer_.clear();
      return false;
    }
  }
  // Keeps only the unfinished last line for the next call: "data: {}\nda" leaves "da". The erase
  // waits until the loop is over because each `line` is a view into buffer_.
  buffer_.erase(0, start);
  return true;
}

bool ReplyStreamReader::finish() {
  // What is left after the last line end is a piece the server sent before it closed: when it
  // does not read as a whole message, the reply was cut, whatever the reader says of the piece.
  auto cut = [this] {
    if (error_ && error_->kind == ChatErrorKind::json) error_ = http_error(std::string(kStreamCutText));
    return false;
  };
  if (!buffer_.empty()) {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    if (!on_line(rest)) return cut();
  }
  // The last event may lack its closing blank line, and the leftover line above may just have
  // added to it, so it is dispatched here.
  if (!local_ && !event_.empty() && !dispatch()) return cut();
  // A stream that closed between messages without saying the reply was complete was cut too.
  if (!done_ && !finish_reason_) {
    error_ = http_error(std::string(kStreamCutText));
    return false;
  }
  return true;
}

ChatReply ReplyStreamReader::take_reply() {
  ChatReply r;
  r.content = std::move(content_);
  if (!thinking_.empty()) r.thinking = std::move(thinking_);
  // The map yields the calls in index order. A call at index 2 without an id becomes "call_2", and
  // empty arguments become an empty JSON object.
  for (auto& [index, call] : calls_) {
    if (call.id.empty()) call.id = "call_" + std::to_string(index);
    if (call.args.empty()) call.args = "{}";
    r.tool_calls.push_back(std::move(call));
  }
  return r;
}

bool ReplyStreamReader::on_line(std::string_view line) {
  if (done_) return true;
  if (local_) {
    if (trim(line).empty()) return true;
    return handle_local(line);
  }
  if (line.empty()) return event_.empty() ? true : dispatch();
  if (line.starts_with(":")) return true;  // a comment
  if (line.starts_with("data:")) {
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Several data lines of one event are joined by a line break: "a" then "b" gives "a\nb".
    if (!event_.empty()) event_ += '\n';
    event_.append(line);
  }
  return true;
}

bool ReplyStreamReader::dispatch() {
  // Emptied before parsing, so the next event starts fresh whichever way this one returns.
  std::string data = std::move(event_);
  event_.clear();
  // Tested before the parse, because this end mark is not valid JSON.
  if (trim(data) == "[DONE]") {
    done_ = true;
    return true;
  }
  auto doc = json::parse_strict(data, json::kPeerDepth);
  if (!doc) return fail_json(doc.error());
  const Json& j = *doc;
  if (!j.is_object()) return fail_json(std::string(kStreamNotObjectText));
  if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
    error_ = http_error(provider_error_text(*e));
    return false;
  }
  auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty()) return true;
  const Json& choice = (*choices)[0];
  if (!choice.is_object()) return true;
  // Read before the delta, since a closing message without one returns early below. A null or
  // empty reason does not count as an ending.
  if (auto why = choice.find("finish_reason"); why != choice.end() && why->is_string() && !why->get_ref<const std::string&>().empty())
    finish_reason_ = true;
  auto delta = choice.find("delta");
  if (delta == choice.end()) delta = choice.find("message");
  if (delta == choice.end() || !delta->is_object()) return true;
  add_text(json_text_of(*delta, "content"));
  std::string reasoning = json_text_of(*delta, "reasoning_content");
  if (reasoning.empty()) reasoning = json_text_of(*delta, "reasoning");
  add_thinking(reasoning);
  if (auto tc = delta->find("tool_calls"); tc != delta->end() && tc->is_array()) {
    for (std::size_t k = 0; k < tc->size(); ++k) {
      const Json& piece = (*tc)[k];
      if (!piece.is_object()) continue;
      long long index = static_cast<long long>(k);
      if (auto ix = piece.find("index"); ix != piece.end() && ix->is_number_integer()) index = ix->get<long long>();
      // Pieces with the same index build one call: arguments {"a" then :1} become {"a":1}. A piece
      // without an index uses its position in this array.
      ChatToolCall& call = calls_[index];
      auto id = json_text_of(piece, "id");
      if (!id.empty()) call.id = id;
      if (auto fn = piece.find("function"); fn != piece.end() && fn->is_object()) {
        call.name += json_text_of(*fn, "name");
        if (auto a = fn->find("arguments"); a != fn->end()) {
          if (a->is_string()) call.args += a->get<std::string>();
          else if (a->is_object()) call.args = json::to_compact(*a);
        }
      }
    }
  }
  return true;
}

bool ReplyStreamReader::handle_local(std::string_view line) {
  auto doc = json::parse_strict(line, json::kPeerDepth);
  if (!doc) return fail_json(doc.error());
  const Json& j = *doc;
  if (!j.is_object()) return fail_json(std::string(kStreamNotObjectText));
  if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
    error_ = http_error(provider_error_text(*e));
    return false;
  }
  if (auto m = j.find("message"); m != j.end() && m->is_object()) {
    add_text(json_text_of(*m, "content"));
    add_thinking(json_text_of(*m, "thinking"));
    if (auto tc = m->find("tool_calls"); tc != m->end() && tc->is_array()) {
      for (const auto& c : *tc) {
        if (!c.is_object()) continue;
        auto fn = c.find("function");
        if (fn == c.end() || !fn->is_object()) continue;
        ChatToolCall call;
        call.id = json_text_of(c, "id");
        call.name = json_text_of(*fn, "name");
        if (auto a = fn->find("arguments"); a != fn->end())
          call.args = a->is_string() ? a->get<std::string>() : json::to_compact(*a);
        // Each call arrives whole here, so it takes the next free number: the third gets key 2.
        calls_[static_cast<long long>(calls_.size())] = std::move(call);
      }
    }
  }
  // Checked after the message, so text on the closing line is kept; on_line ignores what follows.
  if (auto d = j.find("done"); d != j.end() && d->is_boolean() && d->get<bool>()) done_ = true;
  return true;
}

void ReplyStreamReader::add_text(const std::string& t) {
  if (t.empty()) return;
  content_ += t;
  if (req_.on_text) req_.on_text(t);
}
void ReplyStreamReader::add_thinking(const std::string& t) {
  if (t.empty()) return;
  thinking_ += t;
  if (req_.on_thinking) req_.on_thinking(t);
}
bool ReplyStreamReader::fail_json(std::string m) {
  // The parser's own text ("[json.exception.parse_error.101] …") says nothing a user can act on.
  if (!json::is_too_deep(m) && m != kStreamNotObjectText) m = std::string(kStreamMalformedText);
  // Only the too-deep and not-an-object texts reach this point unchanged.
  error_ = json_error(std::move(m));
  return false;
}

std::vector<Json> sse_json_messages(const std::string& body) {
  std::vector<Json> out;
  std::string data;
  auto flush = [&] {
    if (data.empty()) return;
    if (auto j = json::parse_strict(data, json::kPeerDepth)) out.push_back(std::move(*j));
    data.clear();
  };
  std::size_t start = 0;
  // A body ending in a line break gives one last empty line at start == size, which flushes; the
  // break below ends the loop.
  while (start <= body.size()) {
    auto nl = body.find('\n', start);
    std::string_view line(body.data() + start, (nl == std::string::npos ? body.size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      flush();
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (!data.empty()) data += '\n';
      data.append(line);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  flush();
  return out;
}

}  // namespace wd::agent_desk
