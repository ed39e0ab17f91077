/*
 * Talks to chat model servers over HTTP in two wire forms, one for the local server family and one
 * in the OpenAI style. chat_request_body turns the messages into JSON, perform sends it through
 * libcurl, and on_data receives the answer into a Transfer. chat_stream has a ReplyStreamReader
 * parse the bytes as they arrive, while chat_once and list_models collect the whole body and parse
 * it afterwards. Failures come back as values, and server text is scrubbed of the key before it
 * goes into them.
 */
#include "agent_desk/chat.hpp"

#include "agent_desk/reply_stream.hpp"
#include "agent_desk/store.hpp"
#include "common/base64.hpp"
#include "common/curl_setup.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

using json::Json;

namespace {

// Limits both the bytes kept in on_data and the text shown by perform.
constexpr std::size_t kErrorBodyBytes = 2000;

ChatError http_error(std::string m) { return ChatError{ChatErrorKind::http, std::move(m)}; }

// A key never reaches an error text, even when a server echoes it back.
std::string scrub(std::string text, const std::string& key) {
  // The length test also makes the loop end: "***" is shorter than any key of four bytes or more,
  // so each replacement shortens the text, whereas an empty key would match forever.
  if (key.size() < 4) return text;
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "***");
  return text;
}

// The limit is in bytes, and the cut moves back to the start of a character. "abcé" has five
// bytes, so a limit of 4 gives "abc".
std::string utf8_cut(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// Index of the message the images go with: the newest user message with the given text.
std::optional<std::size_t> image_target(const ChatStreamRequest& r) {
  if (r.images.empty()) return std::nullopt;
  // Searches from the end, so of two messages with the same text the later one gets the images.
  // The text must match exactly; without a match the images are left out of the request.
  for (std::size_t i = r.messages.size(); i-- > 0;)
    if (r.messages[i].role == MessageRole::user && r.messages[i].content == r.image_message) return i;
  return std::nullopt;
}

// The local form carries arguments as a JSON object, not as text. Text that does not parse, or
// parses to something else such as an array, becomes an empty object so that the call itself is
// still sent.
Json args_object(const std::string& text) {
  if (text.empty()) return Json::object();
  auto parsed = json::parse_strict(text, json::kPeerDepth);
  if (parsed && parsed->is_object()) return *parsed;
  return Json::object();
}

// Images sit in a list of their own beside the content here, and a tool result names its tool
// instead of a call id.
Json local_messages(const ChatStreamRequest& r) {
  Json out = Json::array();
  auto target = image_target(r);
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    const auto& m = r.messages[i];
    Json j;
    j["role"] = message_role_name(m.role);
    j["content"] = m.content;
    if (target && *target == i) {
      Json imgs = Json::array();
      for (const auto& img : r.images) imgs.push_back(base64_encode(img));
      j["images"] = std::move(imgs);
    }
    if (m.role == MessageRole::assistant && !m.tool_calls.empty()) {
      Json calls = Json::array();
      for (const auto& c : m.tool_calls) calls.push_back(Json{{"function", Json{{"name", c.name}, {"arguments", args_object(c.args)}}}});
      j["tool_calls"] = std::move(calls);
    }
    if (m.role == MessageRole::tool && !m.tool_name.empty()) j["tool_name"] = m.tool_name;
    out.push_back(std::move(j));
  }
  return out;
}

// Each tool result must carry the id of the call it answers. Results without an id get one from
// `pending`, which holds the open calls in the order they were made.
Json openai_messages(const ChatStreamRequest& r) {
  Json out = Json::array();
  auto target = image_target(r);
  std::vector<ChatToolCall> pending;  // calls of the last assistant message not yet answered
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    const auto& m = r.messages[i];
    Json j;
    if (m.role == MessageRole::tool) {
      std::string id = m.tool_call_id;
      auto it = pending.end();
      if (!id.empty()) {
        // An id that matches no open call is still sent as it is.
        it = std::find_if(pending.begin(), pending.end(), [&](const ChatToolCall& c) { return c.id == id; });
      } else {
        // The first open call with the tool's name is taken, or else the oldest open call.
        it = std::find_if(pending.begin(), pending.end(), [&](const ChatToolCall& c) { return c.name == m.tool_name; });
        if (it == pending.end() && !pending.empty()) it = pending.begin();
        if (it != pending.end()) id = it->id;
      }
      // An answered call is removed so that it is not matched twice: for two calls of one tool
      // with ids c1 and c2, two results without ids get c1, then c2. The id was copied above
      // because erasing ends the iterator's use.
      if (it != pending.end()) pending.erase(it);
      // Also reached when the matched call had no id itself.
      if (id.empty()) {
        // No call to answer: the result goes to the model as plain text.
        j["role"] = "user";
        j["content"] = "[" + m.tool_name + " result]\n" + m.content;
      } else {
        j["role"] = "tool";
        j["tool_call_id"] = id;
        j["content"] = m.content;
      }
      out.push_back(std::move(j));
      continue;
    }
    j["role"] = message_role_name(m.role);
    // With images the content changes from a string to an array of parts, the text first.
    if (target && *target == i) {
      Json parts = Json::array();
      parts.push_back(Json{{"type", "text"}, {"text", m.content}});
      for (const auto& img : r.images)
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/jpeg;base64," + base64_encode(img)}}}});
      j["content"] = std::move(parts);
    } else {
      j["content"] = m.content;
    }
    if (m.role == MessageRole::assistant) {
      // A new assistant message closes the previous round, so a later result without an id cannot
      // be tied to one of its calls.
      pending.clear();
      if (!m.tool_calls.empty()) {
        Json calls = Json::array();
        for (const auto& c : m.tool_calls) {
          // Arguments travel as a string of JSON in this form, so empty ones must become "{}".
          calls.push_back(Json{{"id", c.id},
                               {"type", "function"},
                               {"function", Json{{"name", c.name}, {"arguments", c.args.empty() ? "{}" : c.args}}}});
          pending.push_back(c);
        }
        j["tool_calls"] = std::move(calls);
      }
    }
    out.push_back(std::move(j));
  }
  return out;
}

// State shared by perform and on_data during one request. Use a fresh one for each call, since the
// counters, flags and buffers are not reset.
struct Transfer {
  CURL* easy = nullptr;
  bool status_checked = false;
  long status = 0;
  std::string error_body;      // the first bytes of a non-2xx answer
  std::string body;            // the whole answer when not streamed
  std::uint64_t received = 0;
  std::uint64_t cap = 0;
  bool over_cap = false;
  // Not owned, and must outlive the transfer. Null means the answer is collected in `body`.
  ReplyStreamReader* parser = nullptr;
  bool parser_stopped = false;
};

// libcurl's write callback: returning anything but the length received aborts the transfer. The
// two deliberate aborts set a flag first, so that perform can tell them apart.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t->status_checked) {
    // The status line comes before the body, so the code is known by the first call.
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    t->status_checked = true;
  }
  if (t->status < 200 || t->status > 299) {
    if (t->error_body.size() < kErrorBodyBytes)
      t->error_body.append(data, std::min(len, kErrorBodyBytes - t->error_body.size()));
    // Reports the bytes as taken even when they were dropped, so that the transfer ends normally
    // and perform can report the HTTP status.
    return len;
  }
  t->received += len;
  // A reply of exactly `cap` bytes still passes.
  if (t->received > t->cap) {
    t->over_cap = true;
    return 0;
  }
  if (t->parser) {
    if (!t->parser->feed(std::string_view(data, len))) {
      t->parser_stopped = true;
      return 0;
    }
  } else {
    t->body.append(data, len);
  }
  return len;
}

// One request as perform needs it. It must stay unchanged until perform returns, because libcurl
// reads `body` in place.
struct HttpCall {
  std::string url;
  std::string body;  // empty: GET
  std::string key;
  ChatProvider provider = ChatProvider::ollama;
  bool event_stream = false;
  ChatLimits limits;
  // Time limit for the whole request; unset for chats, which may run as long as data keeps coming.
  std::optional<std::chrono::milliseconds> total;
  const std::atomic<bool>* cancel = nullptr;
};

// Runs one request; the answer's bytes go to `t`. An error for transport failures, cancellation
// and statuses outside 2xx.
std::optional<ChatError> perform(const HttpCall& call, Transfer& t) {
  curl::global_init();
  auto handle = curl::shared_pool().take();
  if (!handle) return http_error("cannot start a transfer");
  CURL* h = handle.get();
  // on_data needs the handle to ask for the status.
  t.easy = h;
  t.cap = call.limits.max_reply_bytes;
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, call.event_stream ? "Accept: text/event-stream" : "Accept: application/json");
  std::string auth;
  if (!call.key.empty()) {
    auth = "Authorization: Bearer " + call.key;
    headers = curl_slist_append(headers, auth.c_str());
  }
  std::string azure;
  // Azure gets the key in its own header in addition to the bearer header.
  if (call.provider == ChatProvider::azure_open_ai && !call.key.empty()) {
    azure = "api-key: " + call.key;
    headers = curl_slist_append(headers, azure.c_str());
  }
  if (!call.body.empty()) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    // The explicit size spares libcurl from looking for a terminating NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.limits.connect.count()));
  // Together these form the idle limit: a transfer that stays below one byte per second for `idle`
  // seconds is aborted.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.limits.idle.count()));
  if (call.total) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.total->count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = handle.perform(call.cancel);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  // The buffer is local to this function, so the handle must not keep pointing to it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // An answer without a body never reaches on_data, so its status is read here. status_checked
  // stays false, which below means that no body data arrived.
  if (!t.status_checked) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);

  // The checks from here on go from the specific to the general. Cancellation, the size limit and
  // a parser stop also make libcurl return an error, so they must be tested before `rc`, or a
  // generic transfer message would hide the cause.
  if (call.cancel && call.cancel->load()) return http_error("cancelled");
  // The size is rounded down to whole MiB: 8,388,608 gives "8 MiB", 1,500 gives "1500 bytes".
  if (t.over_cap)
    return http_error("the reply is larger than " +
                      (t.cap >= (1u << 20) ? std::to_string(t.cap >> 20) + " MiB" : std::to_string(t.cap) + " bytes"));
  if (t.parser_stopped) return std::nullopt;  // the parser holds the error
  // Zero means that no status arrived, which is left to the transfer errors below. A bad status
  // wins over a transfer error because it says more.
  if (t.status != 0 && (t.status < 200 || t.status > 299)) {
    std::string reason = http::canonical_reason(t.status);
    return http_error(scrub("HTTP " + std::to_string(t.status) + " " + reason + ": " + utf8_cut(t.error_body, kErrorBodyBytes),
                            call.key));
  }
  // A connection lost after body data began counts as a cut reply; one lost earlier is reported
  // with libcurl's own text.
  if (rc == CURLE_PARTIAL_FILE || (rc == CURLE_RECV_ERROR && t.status_checked)) return http_error(std::string(kStreamCutText));
  if (rc != CURLE_OK) {
    std::string what = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT && t.status_checked)
      what = "no data from the server for " + std::to_string(call.limits.idle.count()) + " s";
    return http_error(scrub(what, call.key));
  }
  return std::nullopt;
}

// The path brings its own slash, so a base ending in "/v1/" and "/models" join to "/v1/models".
std::string join_url(const std::string& base, std::string_view path) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + std::string(path);
}

}  // namespace

std::string ChatError::display() const { return (kind == ChatErrorKind::json ? "json: " : "http: ") + message; }

std::string chat_request_body(const ChatEndpoint& ep, const ChatStreamRequest& r, bool stream) {
  bool local = is_local_server_family(ep.provider);
  Json j;
  j["model"] = ep.model;
  j["messages"] = local ? local_messages(r) : openai_messages(r);
  j["stream"] = stream;
  if (r.tools_json) {
    auto tools = json::parse_strict(*r.tools_json, json::kPeerDepth);
    // Tools that do not parse, are not an array or are an empty array are left out, and the
    // request goes ahead without them.
    if (tools && tools->is_array() && !tools->empty()) j["tools"] = std::move(*tools);
  }
  return json::to_compact(j);
}

// The parser is fed during perform, so there are three places to fail: the transfer, an error met
// while parsing, and finish at the end of the data.
ChatResult chat_stream(const ChatEndpoint& ep, const ChatStreamRequest& r) {
  bool local = is_local_server_family(ep.provider);
  if (ep.base_url.empty()) return tl::unexpected(http_error("no base address for the provider"));
  HttpCall call;
  call.url = join_url(ep.base_url, local ? "/api/chat" : "/chat/completions");
  call.body = chat_request_body(ep, r, true);
  call.key = ep.key;
  call.provider = ep.provider;
  call.event_stream = !local;
  call.limits = r.limits;
  call.cancel = r.cancel;
  ReplyStreamReader parser(local, r);
  Transfer t;
  t.parser = &parser;
  if (auto err = perform(call, t)) return tl::unexpected(std::move(*err));
  // perform also reports success when the parser stopped the transfer, so this must be looked at
  // before finish.
  if (parser.error()) {
    parser.error()->message = scrub(parser.error()->message, ep.key);
    return tl::unexpected(std::move(*parser.error()));
  }
  // A false result comes with an error set in the parser, which is read without a further test.
  if (!parser.finish()) {
    parser.error()->message = scrub(parser.error()->message, ep.key);
    return tl::unexpected(std::move(*parser.error()));
  }
  return parser.take_reply();
}

Result<std::string> chat_once(const EnvMap& env, std::string_view system, std::string_view user,
                              const std::atomic<bool>* cancel, ChatLimits limits) {
  return chat_once(endpoint_from_env(env), system, user, cancel, limits);
}

// Without a parser in the Transfer the whole answer lands in `t.body`. Errors become one string
// with an "http: " or "json: " prefix.
Result<std::string> chat_once(const ChatEndpoint& ep, std::string_view system, std::string_view user,
                              const std::atomic<bool>* cancel, ChatLimits limits) {
  bool local = is_local_server_family(ep.provider);
  ChatStreamRequest r;
  r.messages.push_back(ChatMessage{MessageRole::system, std::string(system), {}, {}, {}});
  r.messages.push_back(ChatMessage{MessageRole::user, std::string(user), {}, {}, {}});
  r.cancel = cancel;
  r.limits = limits;
  if (ep.base_url.empty()) return fail("http: no base address for the provider");
  HttpCall call;
  call.url = join_url(ep.base_url, local ? "/api/chat" : "/chat/completions");
  call.body = chat_request_body(ep, r, false);
  call.key = ep.key;
  call.provider = ep.provider;
  call.limits = limits;
  call.cancel = cancel;
  Transfer t;
  if (auto err = perform(call, t)) return fail(err->display());
  auto doc = json::parse_strict(t.body, json::kPeerDepth);
  if (!doc) return fail("json: " + doc.error());
  if (!doc->is_object()) return fail("json: expected an object");
  // A server can send an error object with a 2xx status, which perform lets through.
  if (auto e = doc->find("error"); e != doc->end() && !e->is_null()) return fail(scrub("http: " + provider_error_text(*e), ep.key));
  // Points into `doc`, so it must not outlive it. The local form has the message at the top level,
  // the other in the first choice.
  const Json* msg = nullptr;
  if (local) {
    if (auto m = doc->find("message"); m != doc->end() && m->is_object()) msg = &*m;
  } else if (auto c = doc->find("choices"); c != doc->end() && c->is_array() && !c->empty() && (*c)[0].is_object()) {
    if (auto m = (*c)[0].find("message"); m != (*c)[0].end() && m->is_object()) msg = &*m;
  }
  if (!msg) return fail("json: the reply has no message");
  std::string content(trim(json_text_of(*msg, "content")));
  // A model may put all its text in the reasoning field, so that is used when the content is
  // blank. If both are blank, the result is an empty string and not an error.
  if (!content.empty()) return content;
  std::string thinking = json_text_of(*msg, local ? "thinking" : "reasoning_content");
  if (thinking.empty() && !local) thinking = json_text_of(*msg, "reasoning");
  return std::string(trim(thinking));
}

Result<std::vector<std::string>> list_models(const EnvMap& env, const std::atomic<bool>* cancel) {
  ChatEndpoint ep = endpoint_from_env(env);
  bool local = is_local_server_family(ep.provider);
  if (ep.base_url.empty()) return fail("No base address is set for " + provider_chip_label(ep.provider));
  HttpCall call;
  call.url = join_url(ep.base_url, local ? "/api/tags" : "/models");
  call.key = ep.key;
  call.provider = ep.provider;
  // No body is set, so perform sends a GET. Unlike a chat, this request has a limit on its total
  // time.
  call.total = std::chrono::seconds(20);
  call.limits.idle = std::chrono::seconds(20);
  call.cancel = cancel;
  Transfer t;
  if (auto err = perform(call, t)) return fail(err->message);
  auto doc = json::parse_strict(t.body, json::kPeerDepth);
  if (!doc || !doc->is_object()) return fail("The model list is not JSON: " + (doc ? std::string("not an object") : doc.error()));
  std::vector<std::string> out;
  auto list = doc->find(local ? "models" : "data");
  if (list == doc->end() || !list->is_array()) return fail(std::string("The model list has no `") + (local ? "models" : "data") + "` array");
  for (const auto& m : *list) {
    // Entries that are not objects or have no name are skipped, so an empty list is a valid
    // result.
    if (!m.is_object()) continue;
    std::string name = json_text_of(m, local ? "name" : "id");
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace wd::agent_desk
