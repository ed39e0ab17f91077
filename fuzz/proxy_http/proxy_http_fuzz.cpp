// HTTP as the capture proxy meets it: the bytes are a browser's request, and whatever follows the
// request is the server's answer. Both are read by the HTTP parser with the proxy's limits, then
// taken through what the proxy does with them without a socket: the CONNECT authority or the
// target URL, the capture script's hook posts, the header rules, body decoding (gzip, brotli,
// zstd, with the proxy's bound), the script put into HTML pages, Set-Cookie rows, and the
// recorded row written out as HAR and read back.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "page_lens/body_rules.hpp"
#include "page_lens/capture_hooks.hpp"
#include "page_lens/run_files.hpp"
#include "page_lens/url_parts.hpp"

namespace http = boost::beast::http;
namespace pl = wd::page_lens;

namespace {

// A body read into a string that grows with the bytes that arrive. The proxy streams bodies
// through in pieces, so a declared length costs it nothing; here too nothing is reserved from a
// declared length, which a peer may set to any number.
struct arrived_body {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Feeds `bytes` to `parser` as the proxy's reads would; returns the bytes it took, and whether it
// read a whole message.
template <class Parser>
std::size_t read_message(Parser& parser, std::string_view bytes, bool& whole) {
  parser.header_limit(65536);
  // No body can be longer than the input, so a larger declared length is refused at the header.
  parser.body_limit(bytes.size());
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done() && used < bytes.size()) {
    std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return used;
    if (n == 0) break;
    used += n;
  }
  // The peer closing the connection, as a read that ends the stream tells the parser.
  if (!parser.is_done() && !ec && parser.got_some()) parser.put_eof(ec);
  whole = !ec && parser.is_done();
  return used;
}

template <bool isRequest, class Fields>
pl::HeaderPairs pairs_of(const http::header<isRequest, Fields>& h) {
  pl::HeaderPairs out;
  for (const auto& f : h)
    out.emplace_back(pl::ascii_lower(std::string(f.name_string())),
                     pl::header_value_text(std::string_view(f.value().data(), f.value().size())));
  return out;
}

std::string capped(std::string_view body, std::size_t cap) { return std::string(body.substr(0, cap)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  http::request_parser<arrived_body> rp;
  bool whole = false;
  const std::size_t used = read_message(rp, bytes, whole);
  if (!whole) return 0;
  auto& req = rp.get();
  const std::string target(req.target());
  if (req.method() == http::verb::connect) {
    if (auto where = pl::connect_authority_of(target)) (void)pl::proxy_target_of("https://" + where->host + target);
    return 0;
  }
  static pl::CaptureStores stores;
  std::string url = target;
  if (!target.empty() && target.front() == '/') url = "https://example.test" + target;  // inside a tunnel
  if (auto ep = pl::hook_endpoint_of(url)) {
    const std::string body = capped(req.body(), *ep == pl::HookEndpoint::Elements ? pl::kHtmlBodyCap : pl::kBodyCap);
    switch (*ep) {
      case pl::HookEndpoint::Console: pl::handle_console_post(stores, body); break;
      case pl::HookEndpoint::Storage: pl::handle_storage_post(stores, body); break;
      case pl::HookEndpoint::Elements: pl::handle_elements_post(stores, body); break;
      case pl::HookEndpoint::Dynamic: pl::handle_dynamic_post(stores, body); break;
      case pl::HookEndpoint::Highlight: pl::handle_pick_post(stores, body); break;
    }
    return 0;
  }
  auto t = pl::proxy_target_of(url);
  if (!t) return 0;
  if (t->origin_form.empty() || t->origin_form.front() != '/') __builtin_trap();

  pl::TrafficRow row;
  row.started = "2026-01-02T03:04:05.678Z";
  row.method = std::string(req.method_string());
  row.url = url;
  row.req_headers = pairs_of(req.base());
  const std::string req_type = pl::content_type_of(row.req_headers).value_or("");
  if (!pl::is_passthrough_body(req_type, row.req_headers, url) && !req.body().empty())
    row.req_body = pl::capture_body_text(
        pl::decode_body(capped(req.body(), pl::kBodyCap), row.req_headers, pl::kBodyCap * pl::kDecodeFactor), req_type);

  // The upstream answer: the bytes after the request.
  http::response_parser<arrived_body> sp;
  if (req.method() == http::verb::head) sp.skip(true);
  (void)read_message(sp, bytes.substr(used), whole);
  if (!whole) return 0;
  auto& res = sp.get();
  row.status = static_cast<std::uint16_t>(res.result_int());
  row.resp_headers = pairs_of(res.base());
  row.mime = pl::content_type_of(row.resp_headers).value_or("");
  (void)pl::content_length_of(row.resp_headers);
  if (!pl::is_passthrough_body(row.mime, row.resp_headers, url)) {
    const std::size_t cap = pl::is_html_type(row.mime) ? pl::kHtmlBodyCap : pl::kBodyCap;
    const std::string decoded = pl::decode_body(capped(res.body(), cap), row.resp_headers, cap * pl::kDecodeFactor);
    if (decoded.size() > cap * pl::kDecodeFactor) __builtin_trap();  // the decoder's bound holds
    if (pl::is_html_type(row.mime))
      if (auto page = pl::inject_hook_script(decoded)) (void)pl::capture_body_text(*page, row.mime);
    row.resp_body = pl::capture_body_text(decoded, row.mime);
  }
  pl::record_set_cookies(stores, url, row.resp_headers);
  if (auto har = pl::build_har({row}, "fuzz"))
    if (pl::read_har_text(*har).size() != 1) __builtin_trap();  // the recorded row is kept
  return 0;
}
