// Model server replies as the network hands them over: a streamed chat reply as NDJSON lines
// (the local server) or server-sent events (the other providers), and an MCP server's
// event-stream body. The first byte picks the family and the size of the pieces the bytes arrive
// in; the reply read piece by piece must equal the reply read in one go.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent_desk/reply_stream.hpp"

namespace ad = wd::agent_desk;

namespace {

struct Outcome {
  ad::ChatReply reply;
  std::string streamed;  // what the text sink saw
  bool ok = true;
  bool done = false;
};

Outcome read(bool local, std::string_view bytes, std::size_t piece) {
  Outcome out;
  ad::ChatStreamRequest request;
  request.on_text = [&](std::string_view t) { out.streamed.append(t); };
  ad::ReplyStreamReader reader(local, request);
  for (std::size_t at = 0; at < bytes.size() && out.ok; at += piece)
    out.ok = reader.feed(bytes.substr(at, std::min(piece, bytes.size() - at)));
  if (out.ok) out.ok = reader.finish();
  if (out.ok != !reader.error().has_value()) __builtin_trap();  // a stop always says why
  out.done = reader.done();
  out.reply = reader.take_reply();
  return out;
}

bool same(const ad::ChatReply& a, const ad::ChatReply& b) {
  return a.content == b.content && a.thinking == b.thinking && a.tool_calls == b.tool_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool local = data[0] & 1;
  const std::size_t piece = 1 + (data[0] >> 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  Outcome whole = read(local, bytes, bytes.size() + 1);
  Outcome pieces = read(local, bytes, piece);
  if (whole.ok != pieces.ok || whole.done != pieces.done) __builtin_trap();
  if (whole.ok && (!same(whole.reply, pieces.reply) || whole.streamed != pieces.streamed)) __builtin_trap();
  if (whole.ok && whole.streamed != whole.reply.content) __builtin_trap();  // the sink saw the whole text

  (void)ad::sse_json_messages(std::string(bytes));
  return 0;
}
