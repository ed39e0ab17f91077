// Real sends to the loopback server: what goes out, the response record and the timeline.
#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include <unistd.h>

#include <fstream>

#include "api_bench/http_send.hpp"
#include "api_bench/preview.hpp"
#include "common/curl_setup.hpp"
#include "api_bench/text_forms.hpp"
#include "common/http_client.hpp"
#include "common/jobs.hpp"
#include "platform/platform.hpp"
#include "raw_server.hpp"
#include "support/loopback_server.hpp"

namespace wd::api_bench {
namespace {

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::reply;

ResolvedRequest get(std::string url) {
  ResolvedRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

std::vector<std::string> lines_of(const HttpResponseView& r, TimelineKind kind) {
  std::vector<std::string> out;
  for (const auto& e : r.lines())
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

bool timeline_has(const HttpResponseView& r, std::string_view text) {
  for (const auto& e : r.lines())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

class HttpSend : public ::testing::Test {
 protected:
  LoopbackServer server;
  void SetUp() override {
    server.route("/echo", [](const RecordedRequest&) {
      return reply(200, "{\"got\": 1}", {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"X-B", "1"}, {"Set-Cookie", "b=2"}});
    });
  }
};

TEST_F(HttpSend, GetWithQueryHeadersAuthAndCookies) {
  auto r = get(server.url("/echo?x=1"));
  r.method = "get";
  r.query = {{"y", "a b", true}, {" ", "blank", true}, {"off", "1", false}, {"z", "/\xC3\xA9", true}};
  r.headers = {{"X-A", "1", true}, {"x-a", "2", true}, {"Bad Name", "v", true}, {"X-Ctl", "a\nb", true},
               {"Cookie", "a=1", true}, {"Authorization", "Token zzz", true}};
  r.cookie_header = "a=0; b=2";
  r.auth_kind = AuthKind::Bearer;
  r.auth_token = "s3cret";
  auto resp = send_http_request(r);
  ASSERT_FALSE(resp.error) << *resp.error;
  ASSERT_TRUE(server.wait_for_requests(1));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/echo?x=1&y=a+b&z=%2F%C3%A9");
  EXPECT_EQ(got.header_all("x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(got.header("bad name"));
  EXPECT_FALSE(got.header("x-ctl"));
  EXPECT_EQ(got.header_all("authorization"), std::vector<std::string>{"Bearer s3cret"});
  EXPECT_EQ(got.header_all("cookie"), std::vector<std::string>{"a=1; b=2"});
  EXPECT_EQ(got.header("user-agent"), "workdeck-gui/0.1");
  EXPECT_EQ(got.header("accept"), "*/*");

  EXPECT_TRUE(resp.ok);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.status_text, "OK");
  EXPECT_EQ(resp.preview_kind, PreviewKind::Json);
  EXPECT_EQ(resp.body_text(), "{\n  \"got\": 1\n}");
  EXPECT_EQ(resp.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(resp.content_type, "application/json");
  // Each header name once, with all its values together.
  std::vector<std::string> names;
  for (const auto& [n, v] : resp.headers) names.push_back(n);
  auto first_b = std::find(names.begin(), names.end(), "set-cookie");
  ASSERT_NE(first_b, names.end());
  EXPECT_EQ(*(first_b + 1), "set-cookie");
  ASSERT_TRUE(resp.body_full);
  EXPECT_EQ(resp.body_raw, *resp.body_full);

  // The credential never reaches the timeline; both Authorization lines show the mask.
  auto req_lines = lines_of(resp, TimelineKind::Request);
  EXPECT_EQ(req_lines.at(0), "GET /echo?x=1&y=a+b&z=%2F%C3%A9 HTTP/1.1");
  EXPECT_EQ(req_lines.at(1), "Host: 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(timeline_has(resp, "s3cret"));
  EXPECT_FALSE(timeline_has(resp, "zzz"));
  int auth_lines = 0;
  for (const auto& l : req_lines)
    if (l.rfind("Authorization: ", 0) == 0) ++auth_lines;
  EXPECT_EQ(auth_lines, 2);
  EXPECT_NE(std::find(req_lines.begin(), req_lines.end(), "Authorization: Bearer " + std::string(kMask)), req_lines.end());
  EXPECT_NE(std::find(req_lines.begin(), req_lines.end(), "Cookie: a=1; b=2"), req_lines.end());
  EXPECT_EQ(req_lines.back(), "Accept: */*");
  auto info = lines_of(resp, TimelineKind::Info);
  EXPECT_EQ(info.at(0), "Preparing request to " + r.url);
  EXPECT_TRUE(std::regex_match(info.at(1), std::regex(R"(Current time is 2\d{3}-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\d\.\d{3}Z)")))
      << info.at(1);
  EXPECT_EQ(info.at(7), "Enable cookie sending with jar of 3 cookies");
  EXPECT_EQ(info.at(8), "Connected to 127.0.0.1 (127.0.0.1) port " + std::to_string(server.port()));
  EXPECT_EQ(lines_of(resp, TimelineKind::Response).at(0), "HTTP/1.1 200 OK");
  EXPECT_TRUE(timeline_has(resp, "Received 10 B chunk"));
  EXPECT_EQ(info.back().rfind("Request completed in ", 0), 0u);
}

// The header lines in the order they go out and are shown: the rows, the authorization, the
// cookie, the client's user agent (unless a row names one), then what the body implies.
TEST_F(HttpSend, HeaderLinesGoOutAndAreShownInTheirOrder) {
  struct Case {
    const char* what;
    ResolvedRequest request;
    std::vector<std::string> sent;   // header names as received, Host and Accept left out
    std::vector<std::string> shown;  // the timeline's request lines after the request line and Host
  };
  auto plain = get(server.url("/echo"));
  auto rows = get(server.url("/echo"));
  rows.headers = {{"X-One", "1", true}, {"Cookie", "c=1", true}, {"x-two", "2", true}};
  rows.auth_kind = AuthKind::Basic;
  rows.auth_username = "u";
  rows.auth_password = "p";
  auto agent = get(server.url("/echo"));
  agent.headers = {{"User-Agent", "mine/2", true}, {"X-After", "a", true}};
  auto json = get(server.url("/echo"));
  json.method = "POST";
  json.body_kind = BodyKind::Json;
  json.body_json = "{\"a\":1}";
  json.headers = {{"X-Row", "r", true}};
  auto form = get(server.url("/echo"));
  form.method = "PUT";
  form.body_kind = BodyKind::Form;
  form.form_fields = {{"k", "v", true}};
  auto raw = get(server.url("/echo"));
  raw.method = "PATCH";
  raw.body_kind = BodyKind::Raw;
  raw.body_raw = "abc";
  raw.headers = {{"Content-Type", "text/plain", true}};
  const std::string basic = "Authorization: Basic " + std::string(kMask);
  std::vector<Case> cases = {
      {"no rows", plain, {"user-agent"}, {"User-Agent: workdeck-gui/0.1", "Accept: */*"}},
      {"rows, basic and cookie", rows, {"x-one", "x-two", "authorization", "cookie", "user-agent"},
       {"X-One: 1", "X-Two: 2", basic, "Cookie: c=1", "User-Agent: workdeck-gui/0.1", "Accept: */*"}},
      {"a user agent row", agent, {"user-agent", "x-after"}, {"User-Agent: mine/2", "X-After: a", "Accept: */*"}},
      {"json", json, {"x-row", "user-agent", "content-type", "content-length"},
       {"X-Row: r", "User-Agent: workdeck-gui/0.1", "Content-Type: application/json", "Content-Length: 7", "Accept: */*"}},
      {"form", form, {"user-agent", "content-type", "content-length"},
       {"User-Agent: workdeck-gui/0.1", "Content-Type: application/x-www-form-urlencoded", "Content-Length: 3",
        "Accept: */*"}},
      {"raw with a content type row", raw, {"content-type", "user-agent", "content-length"},
       {"Content-Type: text/plain", "User-Agent: workdeck-gui/0.1", "Content-Length: 3", "Accept: */*"}},
  };
  for (int round = 0; round < 2; ++round)  // on a fresh handle, then on a kept one
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round ? " (kept handle)" : ""));
      const std::size_t before = server.requests().size();
      auto resp = send_http_request(c.request);
      ASSERT_FALSE(resp.error) << *resp.error;
      ASSERT_TRUE(server.wait_for_requests(before + 1));
      std::vector<std::string> sent;
      const RecordedRequest got = server.requests().at(before);
      for (const auto& [name, value] : got.headers) {
        std::string lower = ascii_lower(name);
        if (lower != "host" && lower != "accept") sent.push_back(lower);
      }
      EXPECT_EQ(sent, c.sent);
      auto shown = lines_of(resp, TimelineKind::Request);
      ASSERT_GE(shown.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.end()), c.shown);
    }
}

TEST_F(HttpSend, BodyKindsGoOutAsTheyShould) {
  struct Case {
    const char* what;
    BodyKind kind;
    std::string method;
    std::vector<NameValueRow> headers;
    std::string expect_body;
    std::optional<std::string> expect_type;  // none: no Content-Type at all
  };
  std::vector<Case> cases = {
      {"json", BodyKind::Json, "POST", {}, "{\"a\":1}", "application/json"},
      {"json with own type", BodyKind::Json, "PUT", {{"Content-Type", "text/plain", true}}, "{\"a\":1}", "text/plain"},
      {"form", BodyKind::Form, "POST", {}, "a+b=1%2B1&t=%7E*", "application/x-www-form-urlencoded"},
      {"raw", BodyKind::Raw, "PATCH", {}, "raw\r\ntext\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = get(server.url("/echo"));
    r.method = c.method;
    r.body_kind = c.kind;
    r.headers = c.headers;
    r.body_json = "{\"a\":1}";
    r.body_raw = "raw\r\ntext\n";
    r.form_fields = {{"a b", "1+1", true}, {"t", "~*", true}, {"", "skip", true}, {"off", "x", false}};
    auto before = server.requests().size();
    auto resp = send_http_request(r);
    ASSERT_FALSE(resp.error) << *resp.error;
    auto got = server.requests().at(before);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.expect_body);
    EXPECT_EQ(got.header("content-type"), c.expect_type);
    EXPECT_FALSE(got.header("expect"));
    if (c.kind == BodyKind::Raw) {
      // a, CR LF, b, LF: three body lines, the last one empty.
      EXPECT_EQ(lines_of(resp, TimelineKind::Body), (std::vector<std::string>{"raw", "text", ""}));
    }
    if (c.kind == BodyKind::Form) {
      // The timeline shows the display encoding of the same pairs.
      EXPECT_EQ(lines_of(resp, TimelineKind::Body), std::vector<std::string>{"a+b=1%2B1&t=~%2A"});
      EXPECT_TRUE(timeline_has(resp, "upload completely sent off: 16 out of 16 bytes"));
    }
  }
}

TEST_F(HttpSend, MultipartSendsTextAndFileParts) {
  auto path = std::filesystem::temp_directory_path() / "wd_api_upload.txt";
  std::ofstream(path) << "file body";
  auto r = get(server.url("/echo"));
  r.method = "POST";
  r.body_kind = BodyKind::Multipart;
  r.multipart_fields = {{"title", "hello", "", false, true}, {"doc", "", path.string(), true, true}};
  auto resp = send_http_request(r);
  ASSERT_FALSE(resp.error) << *resp.error;
  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("content-type")->rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(got.body.find("name=\"title\"\r\n\r\nhello"), std::string::npos);
  EXPECT_NE(got.body.find("filename=\"wd_api_upload.txt\""), std::string::npos);
  EXPECT_NE(got.body.find("file body"), std::string::npos);
  EXPECT_EQ(lines_of(resp, TimelineKind::Body),
            (std::vector<std::string>{"(multipart/form-data)", "title=hello", "doc=<file:" + path.string() + ">"}));

  r.multipart_fields = {{"doc", "", "/nonexistent/file.bin", true, true}};
  resp = send_http_request(r);
  EXPECT_EQ(resp.error, "Multipart file `/nonexistent/file.bin`: No such file or directory");
  EXPECT_EQ(resp.lines().size(), 11u);
  std::filesystem::remove(path);
}

TEST_F(HttpSend, FailuresEndInTheRecord) {
  struct Case {
    const char* what;
    ResolvedRequest request;
    std::string prefix;
    std::size_t timeline_lines;  // 0: not checked
  };
  auto trace = get(server.url("/echo"));
  trace.method = "trace";
  auto empty = get(server.url("/echo"));
  empty.method = "";
  std::vector<Case> cases = {
      {"unsupported method", trace, "Unsupported HTTP method: TRACE", 1},
      {"empty method", empty, "Unsupported HTTP method: ", 1},
      {"no scheme", get("127.0.0.1/x"), "Invalid URL: ", 9},
      // libcurl's own text for the failure, not only the name of its code; the timeline shows
      // the opening lines and the failure, no connection and no request that never happened.
      {"refused", get("http://127.0.0.1:1/"), "Request failed: Failed to connect to 127.0.0.1 port 1", 9},
      {"other scheme", get("file:///etc/passwd"), "Request failed: Protocol \"file\" not supported", 9},
      {"refused again", get("http://127.0.0.1:1/"), "Request failed: Failed to connect to 127.0.0.1 port 1", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto resp = send_http_request(c.request);
    ASSERT_TRUE(resp.error);
    EXPECT_EQ(resp.error->rfind(c.prefix, 0), 0u) << *resp.error;
    EXPECT_EQ(resp.lines().back().text, *resp.error);
    EXPECT_FALSE(resp.ok);
    EXPECT_EQ(resp.status, 0);
    if (c.timeline_lines) {
      EXPECT_EQ(resp.lines().size(), c.timeline_lines);
      EXPECT_TRUE(lines_of(resp, TimelineKind::Request).empty());
      EXPECT_FALSE(timeline_has(resp, "Connected to"));
    }
  }
}

TEST_F(HttpSend, StatusCodesAreNoFailure) {
  server.route("/missing", [](const RecordedRequest&) { return reply(404, "nope"); });
  server.route("/odd", [](const RecordedRequest&) { return reply(599, ""); });
  auto resp = send_http_request(get(server.url("/missing")));
  EXPECT_FALSE(resp.error);
  EXPECT_FALSE(resp.ok);
  EXPECT_EQ(resp.status_text, "Not Found");
  resp = send_http_request(get(server.url("/odd")));
  EXPECT_EQ(resp.status, 599);
  EXPECT_EQ(resp.status_text, "");
  EXPECT_EQ(lines_of(resp, TimelineKind::Response).at(0), "HTTP/1.1 599");
}

// The status is read from the status line as received, whatever its version and reason.
TEST_F(HttpSend, TheStatusIsReadFromEveryKindOfStatusLine) {
  const struct {
    const char* line;
    int status;
    const char* shown;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200, "HTTP/1.1 200 OK"},
      {"HTTP/1.0 404 Not Found", 404, "HTTP/1.0 404 Not Found"},
      {"HTTP/1.1 599", 599, "HTTP/1.1 599"},
      {"HTTP/1.1 201 Made it", 201, "HTTP/1.1 201 Created"},
      {"HTTP/1.1 500 ", 500, "HTTP/1.1 500 Internal Server Error"},
      {"HTTP/1.1 999 Far", 999, "HTTP/1.1 999"},
  };
  for (const auto& c : cases) {
    server.route("/status", [&c](const RecordedRequest&) {
      testsupport::Reply r;
      r.raw = std::string(c.line) + "\r\nContent-Length: 2\r\n\r\nok";
      return r;
    });
    auto resp = send_http_request(get(server.url("/status")));
    ASSERT_FALSE(resp.error) << c.line << ": " << *resp.error;
    EXPECT_EQ(resp.status, c.status) << c.line;
    EXPECT_EQ(lines_of(resp, TimelineKind::Response).at(0), c.shown) << c.line;
  }
}

TEST_F(HttpSend, TimeOutAndBrokenBody) {
  server.route("/slow", [](const RecordedRequest&) {
    auto r = reply(200, "late");
    r.delay = std::chrono::milliseconds(3000);
    return r;
  });
  server.route("/short", [](const RecordedRequest&) {
    testsupport::Reply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-A: 1\r\n\r\nonly ten b";
    return r;
  });
  SendOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  auto resp = send_http_request(get(server.url("/slow")), quick);
  ASSERT_TRUE(resp.error);
  EXPECT_EQ(resp.error->rfind("Request failed: ", 0), 0u) << *resp.error;
  EXPECT_GE(resp.elapsed_ms, 250u);
  EXPECT_LT(resp.elapsed_ms, 2500u);

  resp = send_http_request(get(server.url("/short")));
  ASSERT_TRUE(resp.error);
  EXPECT_EQ(resp.error->rfind("Read body failed: ", 0), 0u) << *resp.error;
  EXPECT_EQ(resp.status, 200);
  EXPECT_FALSE(resp.ok);
  EXPECT_EQ(resp.headers.at(0).first, "content-length");
  EXPECT_EQ(resp.body_bytes, 0u);
}

TEST_F(HttpSend, BodyLargerThanTheLimitEndsTheSend) {
  server.route("/huge", [](const RecordedRequest&) {
    testsupport::Reply r;
    r.stream_zeros = 3u << 20;
    return r;
  });
  SendOptions small;
  small.max_body_bytes = 1u << 20;
  auto resp = send_http_request(get(server.url("/huge")), small);
  ASSERT_TRUE(resp.error);
  EXPECT_EQ(*resp.error, "Read body failed: the response body is larger than 1 MB");
  EXPECT_FALSE(resp.body_full);
  EXPECT_EQ(kMaxResponseBody, 268435456u);
}

TEST_F(HttpSend, LargeBodiesKeepBoundedParts) {
  std::string big(5242881, 'a');
  big[0] = '[';
  server.route("/big", [&](const RecordedRequest&) { return reply(200, big, {{"Content-Type", "application/json"}}); });
  server.route("/edge", [&](const RecordedRequest&) {
    return reply(200, std::string(5242880, 'a'), {{"Content-Type", "text/plain"}});
  });
  auto resp = send_http_request(get(server.url("/big")));
  ASSERT_FALSE(resp.error);
  EXPECT_TRUE(resp.body_truncated);
  EXPECT_EQ(resp.preview_kind, PreviewKind::Json);
  EXPECT_TRUE(resp.body_text().empty());
  EXPECT_EQ(resp.raw().size(), 2097152u);
  EXPECT_EQ(resp.body_bytes, 5242881u);
  EXPECT_EQ((*resp.body_full)->size(), 5242881u);
  resp = send_http_request(get(server.url("/edge")));
  EXPECT_FALSE(resp.body_truncated);
  EXPECT_EQ(resp.body_text().size(), 5242880u);
}

// A large body's buffer let go is taken by the next large body, whose record holds its own bytes
// only: a shorter body in it, and a body of unknown length that grows into it piece by piece.
TEST_F(HttpSend, ALargeBodyArrivesInTheBufferOfTheLastOneLetGo) {
  constexpr std::size_t kMiB = 1u << 20;
  SpareBodyBuffer& spare = SpareBodyBuffer::shared();
  spare.clear();
  server.route("/a", [&](const RecordedRequest&) { return reply(200, std::string(6 * kMiB, 'a')); });
  server.route("/b", [&](const RecordedRequest&) { return reply(200, std::string(5 * kMiB, 'b')); });
  server.route("/c", [&](const RecordedRequest&) {
    std::vector<testsupport::Reply::Piece> pieces;
    for (char c = '0'; c < '5'; ++c) pieces.push_back({std::chrono::milliseconds(0), std::string(kMiB, c)});
    return testsupport::streamed(200, {}, std::move(pieces));
  });
  auto body_of = [](const HttpResponseView& r) {
    return std::string(reinterpret_cast<const char*>((*r.body_full)->data()), (*r.body_full)->size());
  };
  auto first = send_http_request(get(server.url("/a")));
  ASSERT_FALSE(first.error);
  const unsigned char* buffer = (*first.body_full)->data();
  EXPECT_EQ(spare.kept_room(), 0u);
  first = {};
  EXPECT_GE(spare.kept_room(), 6 * kMiB);

  auto second = send_http_request(get(server.url("/b")));
  ASSERT_FALSE(second.error);
  EXPECT_EQ((*second.body_full)->data(), buffer);
  EXPECT_EQ(spare.kept_room(), 0u);
  EXPECT_EQ(body_of(second), std::string(5 * kMiB, 'b'));
  EXPECT_EQ(second.body_bytes, 5 * kMiB);
  second = {};

  auto third = send_http_request(get(server.url("/c")));
  ASSERT_FALSE(third.error);
  EXPECT_EQ((*third.body_full)->data(), buffer);
  std::string want;
  for (char c = '0'; c < '5'; ++c) want += std::string(kMiB, c);
  EXPECT_EQ(body_of(third), want);
  EXPECT_TRUE(third.body_full_utf8);
}

// One buffer is kept, the last let go: a small one is not kept, and a kept one is handed out only
// for a body it holds that takes at least half of it.
TEST(SpareBodyBuffers, OnlyALargeBufferIsKeptAndOnlyForABodyOfItsSize) {
  constexpr std::size_t kMiB = 1u << 20;
  SpareBodyBuffer spare;
  auto buffer = [](std::size_t room) { return Bytes(room, 'x'); };
  spare.keep(buffer(kMiB));
  EXPECT_EQ(spare.kept_room(), 0u);
  spare.keep(buffer(10 * kMiB));
  EXPECT_GE(spare.kept_room(), 10 * kMiB);
  EXPECT_EQ(spare.take(4 * kMiB).capacity(), 0u);   // far larger than asked: kept for a larger body
  EXPECT_EQ(spare.take(11 * kMiB).capacity(), 0u);  // too small
  Bytes taken = spare.take(6 * kMiB);
  EXPECT_GE(taken.capacity(), 10 * kMiB);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(spare.kept_room(), 0u);
  spare.keep(std::move(taken));
  spare.keep(buffer(8 * kMiB));
  EXPECT_EQ(spare.kept_room(), 8 * kMiB);  // the last one let go
}

// The record of a finished send, field by field, for each kind of body: its preview text is the
// one made from the body alone, the raw body is the whole body up to its limit (the same block
// when whole), and every shared part stays readable on its own after the record is gone.
TEST_F(HttpSend, TheRecordOfEachKindOfBodyHoldsItsOwnParts) {
  using K = PreviewKind;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const std::string deep = "{\"a\":[" + std::string(20000, '[') + std::string(20000, ']') + "]}";
  std::string many = "[";
  for (int i = 0; i < 40000; ++i) many += "{\"k\":" + std::to_string(i) + ",\"v\":\"abcdefgh\"},";
  many += "1]";
  const struct {
    const char* what;
    unsigned status;
    std::string body;
    Fields headers;  // sent; the record has them lowered and grouped
    K kind;
    bool utf8;
    bool truncated;
    const char* content_type;
    const char* disposition;
  } cases[] = {
      {"small JSON", 200, R"({"status":"ok"})", {{"Content-Type", "application/json"}}, K::Json, true, false,
       "application/json", ""},
      {"JSON with a charset", 201, R"([1,{"a":"b"}])", {{"Content-Type", "application/json; charset=utf-8"}}, K::Json,
       true, false, "application/json; charset=utf-8", ""},
      {"JSON the printer writes its own way", 200, R"({"a":1.50,"o":{}})", {{"Content-Type", "application/json"}},
       K::Json, true, false, "application/json", ""},
      {"broken JSON", 200, R"({"a":[1,)", {{"Content-Type", "application/json"}}, K::Json, true, false,
       "application/json", ""},
      {"JSON not UTF-8", 200, "{\"k\":\"h\xFF\"}", {{"Content-Type", "application/json"}}, K::Json, false, false,
       "application/json", ""},
      {"deep JSON", 200, deep, {{"Content-Type", "application/json"}}, K::Json, true, false, "application/json", ""},
      {"JSON larger than the history keeps", 200, many, {{"Content-Type", "application/json"}}, K::Json, true, false,
       "application/json", ""},
      {"plain text not UTF-8 past its first bytes, two types and two dispositions", 404,
       std::string(5000, 'a') + "\xFF" "b",
       {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"a.txt\""},
        {"Content-Type", "text/html"}, {"Content-Disposition", "inline"}},
       K::Text, false, false, "text/plain", "attachment; filename=\"a.txt\""},
      {"HTML", 200, "<!DOCTYPE html><p>h\xC3\xA9</p>", {{"Content-Type", "text/html"}}, K::Html, true, false,
       "text/html", ""},
      {"HTML not UTF-8", 200, "<p>h\xFF</p>", {{"Content-Type", "text/html"}}, K::Html, false, false, "text/html", ""},
      {"sniffed XML", 200, "<?xml version='1.0'?><a/>", {}, K::Xml, true, false, "", ""},
      {"an image", 200, std::string("\x89PNG\r\n\x1A\n\0\0", 10), {{"Content-Type", "image/png"}}, K::Image, false,
       false, "image/png", ""},
      {"binary", 500, std::string("%PDF\0\xFF", 6), {{"Content-Type", "application/pdf"}}, K::Binary, false, false,
       "application/pdf", ""},
      {"empty", 200, "", {{"Content-Type", "application/json"}}, K::Json, true, false, "application/json", ""},
      {"text past the raw limit", 200, std::string(kRawBodyLimit + 10, 't'), {{"Content-Type", "text/plain"}},
       K::Text, true, false, "text/plain", ""},
      {"JSON past the large body size", 200, "[" + std::string(kLargeBody, '1') + "]",
       {{"Content-Type", "application/json"}}, K::Json, true, true, "application/json", ""},
      {"binary past the large body size", 200, std::string(kLargeBody + 1, '\0'), {{"Content-Type", "application/zip"}},
       K::Binary, true, true, "application/zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.route("/kind", [&c](const RecordedRequest&) { return reply(c.status, c.body, c.headers); });
    auto resp = send_http_request(get(server.url("/kind")));
    ASSERT_FALSE(resp.error) << *resp.error;
    EXPECT_EQ(resp.ok, c.status < 400);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.status_text, status_reason(c.status));
    EXPECT_EQ(resp.preview_kind, c.kind);
    EXPECT_EQ(resp.content_type, c.content_type);
    EXPECT_EQ(resp.content_disposition, c.disposition);
    EXPECT_EQ(resp.body_bytes, c.body.size());
    EXPECT_EQ(resp.body_truncated, c.truncated);
    EXPECT_EQ(resp.body_full_utf8, c.utf8);
    EXPECT_TRUE(resp.set_cookies.empty());
    ASSERT_TRUE(resp.body && resp.body_raw && resp.body_full && *resp.body_full);
    const std::string preview = c.truncated && is_textual(c.kind) ? "" : *make_body_preview(c.kind, c.body);
    EXPECT_TRUE(*resp.body == preview) << resp.body->size() << " " << preview.size();
    const Bytes whole(c.body.begin(), c.body.end());
    const Bytes raw(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(whole.size(), kRawBodyLimit)));
    EXPECT_TRUE(**resp.body_full == whole);
    EXPECT_TRUE(*resp.body_raw == raw);
    EXPECT_EQ(resp.body_raw == *resp.body_full, whole.size() <= kRawBodyLimit);
    // The record's lines end with the response and its end.
    const auto& lines = resp.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2].text, "Connection to host 127.0.0.1 left intact");
    EXPECT_EQ(lines.back().text, "Request completed in " + std::to_string(resp.elapsed_ms) + " ms");
    EXPECT_EQ(lines_of(resp, TimelineKind::Response).at(0),
              "HTTP/1.1 " + std::to_string(c.status) + (status_reason(c.status).empty() ? "" : " ") +
                  std::string(status_reason(c.status)));
    // Each part kept alone outlives the record and the other parts.
    const std::vector<TimelineEntry> lines_before = lines;
    SharedText body = resp.body;
    SharedBytes body_raw = resp.body_raw;
    SharedBytes body_full = *resp.body_full;
    SharedTimeline timeline = resp.timeline;
    resp = HttpResponseView();
    body_raw.reset();
    timeline.reset();
    EXPECT_TRUE(*body == preview);
    body.reset();
    EXPECT_TRUE(*body_full == whole);
    auto again = send_http_request(get(server.url("/kind")));
    timeline = again.timeline;
    body_raw = again.body_raw;
    again = HttpResponseView();
    ASSERT_TRUE(timeline && body_raw);
    EXPECT_EQ(timeline->lines().size(), lines_before.size());
    EXPECT_TRUE(*body_raw == raw);
  }
}

// A send that fails once the head has arrived keeps the head in its record and no body at all.
TEST_F(HttpSend, AFailureAfterTheHeadKeepsTheHeadAndNoBody) {
  server.route("/short", [](const RecordedRequest&) {
    testsupport::Reply r;
    r.raw = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nSet-Cookie: a=1\r\nContent-Length: 100\r\n\r\n{\"a\"";
    return r;
  });
  server.route("/big", [](const RecordedRequest&) {
    return reply(200, std::string(5000, 'x'), {{"Content-Type", "text/plain"}, {"Set-Cookie", "b=2"}});
  });
  const struct {
    const char* path;
    std::uint64_t limit;
    unsigned status;
    std::string error;
    std::vector<std::string> cookies;
  } cases[] = {
      {"/short", kMaxResponseBody, 404, "Read body failed: transfer closed with 96 bytes remaining", {"a=1"}},
      {"/big", 1000, 200, "Read body failed: the response body is larger than 1000 B", {"b=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SendOptions options;
    options.max_body_bytes = c.limit;
    auto resp = send_http_request(get(server.url(c.path)), options);
    ASSERT_TRUE(resp.error);
    EXPECT_EQ(resp.error->rfind(c.error, 0), 0u) << *resp.error;
    EXPECT_FALSE(resp.ok);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.status_text, status_reason(c.status));
    EXPECT_EQ(resp.set_cookies, c.cookies);
    EXPECT_FALSE(resp.headers.empty());
    EXPECT_FALSE(resp.body);
    EXPECT_FALSE(resp.body_raw);
    EXPECT_FALSE(resp.body_full);
    EXPECT_FALSE(resp.body_full_utf8);
    EXPECT_EQ(resp.body_bytes, 0u);
    EXPECT_FALSE(resp.body_truncated);
    EXPECT_EQ(resp.content_type, "");
    EXPECT_EQ(resp.preview_kind, PreviewKind::Text);
    EXPECT_EQ(resp.lines().back().text, *resp.error);
    EXPECT_TRUE(timeline_has(resp, "HTTP/1.1 " + std::to_string(c.status)));
  }
}

TEST_F(HttpSend, RedirectsKeepCredentialsOnTheirHost) {
  LoopbackServer other;
  other.route("/landing", [](const RecordedRequest&) { return reply(200, "landed"); });
  server.route("/away", [&](const RecordedRequest&) { return reply(302, "", {{"Location", other.url("/landing")}}); });
  server.route("/here", [&](const RecordedRequest&) { return reply(302, "", {{"Location", "/echo"}}); });
  auto r = get(server.url("/away"));
  r.auth_kind = AuthKind::Basic;
  r.auth_username = "u";
  r.auth_password = "p";
  r.cookie_header = "sid=1";
  auto resp = send_http_request(r);
  ASSERT_FALSE(resp.error) << *resp.error;
  EXPECT_EQ(resp.body_text(), "landed");
  auto landed = other.requests().at(0);
  EXPECT_FALSE(landed.header("authorization"));
  EXPECT_FALSE(landed.header("cookie"));
  // On the same host they are kept, and the redirect leaves no timeline lines.
  r.url = server.url("/here");
  resp = send_http_request(r);
  ASSERT_FALSE(resp.error);
  auto same = server.requests().back();
  EXPECT_EQ(same.path(), "/echo");
  EXPECT_TRUE(same.header("authorization"));
  EXPECT_EQ(same.header("cookie"), "sid=1");
  EXPECT_EQ(lines_of(resp, TimelineKind::Response).size(), 1u + 5u);
}

TEST_F(HttpSend, UrlCredentialsAreSentButNeverShown) {
  auto url = server.url("/echo");
  url.insert(7, "alice:pa%20ss@");
  auto resp = send_http_request(get(url));
  ASSERT_FALSE(resp.error) << *resp.error;
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Basic YWxpY2U6cGEgc3M=");
  EXPECT_FALSE(timeline_has(resp, "alice"));
  EXPECT_FALSE(timeline_has(resp, "pa%20ss"));
  EXPECT_EQ(mask_url_credentials("http://u:p@h:1/x?y=@"), std::string("http://") + kMask + "@h:1/x?y=@");
}

// A server sending a body of `count` one-byte chunks (chunked encoding).
testing_raw::RawServer tiny_chunk_server(std::size_t count) {
  return testing_raw::RawServer([count](testing_raw::RawConnection& c) {
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    std::string batch;
    for (std::size_t i = 0; i < count; ++i) {
      batch += "1\r\nx\r\n";
      if (batch.size() >= 60000) {
        if (!c.write(batch)) return;
        batch.clear();
      }
    }
    batch += "0\r\n\r\n";
    c.write(batch);
  });
}

TEST(HttpSendChunks, EndlessTinyChunksKeepTheTimelineSmall) {
  struct Case {
    const char* what;
    std::uint64_t cap;
    bool over_cap;
  };
  constexpr std::size_t kChunks = 300000;
  for (auto c : {Case{"under the cap", kMaxResponseBody, false}, Case{"over the cap", 100000, true}}) {
    SCOPED_TRACE(c.what);
    auto server = tiny_chunk_server(kChunks);
    SendOptions options;
    options.max_body_bytes = c.cap;
    auto resp = send_http_request(get(server.url("/tiny")), options);
    std::size_t chunk_lines = 0;
    std::size_t summary_lines = 0;
    for (const auto& e : resp.lines()) {
      if (e.text.rfind("Received ", 0) != 0) continue;
      if (e.text.find(" more chunks (") != std::string::npos) ++summary_lines;
      else ++chunk_lines;
    }
    EXPECT_LT(resp.lines().size(), 64u);
    EXPECT_EQ(chunk_lines, 16u);
    EXPECT_EQ(summary_lines, 1u);
    if (c.over_cap) {
      ASSERT_TRUE(resp.error);
      EXPECT_EQ(*resp.error, "Read body failed: the response body is larger than 97.7 KB");
      EXPECT_FALSE(resp.body_full);
      EXPECT_TRUE(timeline_has(resp, "Received 99984 more chunks (97.6 KB)"));
    } else {
      ASSERT_FALSE(resp.error) << *resp.error;
      EXPECT_EQ(resp.body_bytes, kChunks);
      EXPECT_TRUE(timeline_has(resp, "Received " + std::to_string(kChunks - 16) + " more chunks ("));
    }
  }
}

// The body is checked to be UTF-8 as its pieces arrive: a piece of one byte cuts every sequence,
// and the answer is the one for the whole body. The preview made from that answer is the one made
// from the body alone.
TEST(HttpSendChunks, TheBodyIsCheckedToBeUtf8AsItArrives) {
  const struct {
    std::string body;
    std::size_t piece;
    bool utf8;
    const char* type = "text/plain";
  } cases[] = {
      {"h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", 1, true},
      {"h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", 3, true},
      {std::string(70000, 'a') + "\xC3\xA9" + std::string(70000, 'b'), 70001, true},
      {"h\xC3\xA9llo \xFF", 1, false},
      {"ab\xE4\xB8", 1, false},                 // cut short at the end
      {"\xED\xA0\x80 a surrogate", 2, false},
      {std::string(70000, 'a') + "\xC3(", 70001, false},
      {" {\"k\":\"h\xC3\xA9\",\"n\":[1,2]} ", 2, true, "application/json"},
      {"{\"k\":\"h\xC3\"}", 1, false, "application/json"},
      {"<p>h\xC3\xA9</p>", 4, true, "text/html"},
      {"<p>h\xFF</p>", 4, false, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body.substr(0, 24)) + " in pieces of " + std::to_string(c.piece));
    testing_raw::RawServer server([&c](testing_raw::RawConnection& conn) {
      std::string out = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.type +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < c.body.size(); at += c.piece) {
        const std::string piece = c.body.substr(at, c.piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
      }
      out += "0\r\n\r\n";
      conn.write(out);
    });
    auto resp = send_http_request(get(server.url("/text")));
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_TRUE(resp.body_full && *resp.body_full);
    EXPECT_EQ(std::string((*resp.body_full)->begin(), (*resp.body_full)->end()), c.body);
    EXPECT_EQ(resp.body_full_utf8, c.utf8);
    ASSERT_TRUE(resp.body);
    EXPECT_EQ(*resp.body, *make_body_preview(resp.preview_kind, c.body));
  }
}

// The record's headers are those of the final response head, each name once (lower case) with
// all its values in the order received; the timeline shows the same fields.
TEST(HttpSendHeads, TheRecordKeepsTheFinalHeadsFieldsGroupedByName) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    std::vector<std::string> answers;  // one per connection
    Fields fields;
  } cases[] = {
      {"names of every case, blanks, a repeated name between others, a value not ASCII",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A:  1\t\r\nSet-Cookie: a=1\r\nx-a: 2\r\n"
        "X-Bin: h\xC3\xA9\r\nSET-COOKIE: b=2\r\nX-Empty:\r\nX-Tab: abcdefgh\tijklmnop\r\nX-Del: abcdefgh\x7Fijklmnop\r\n"
        "X-Long-Name-Of-Mixed-CASE-0123456789: 0123456789 abcdefghij ~!\r\nContent-Length: 2\r\n\r\nok"},
       {{"content-type", "text/plain"}, {"x-a", "1"}, {"x-a", "2"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"},
        {"x-bin", ""}, {"x-empty", ""}, {"x-tab", "abcdefgh\tijklmnop"}, {"x-del", ""},
        {"x-long-name-of-mixed-case-0123456789", "0123456789 abcdefghij ~!"}, {"content-length", "2"}}},
      {"an interim answer first",
       {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 0\r\n\r\n"},
       {{"x-final", "1"}, {"content-length", "0"}}},
      {"a redirect first",
       {"HTTP/1.1 302 Found\r\nLocation: /b\r\nX-First: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Second: 2\r\nContent-Length: 0\r\n\r\n"},
       {{"x-second", "2"}, {"content-length", "0"}}},
      {"a chunked body with a trailer",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 9\r\n\r\n"},
       {{"transfer-encoding", "chunked"}, {"trailer", "X-Sum"}, {"x-sum", "9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::size_t> next{0};
    testing_raw::RawServer server([&](testing_raw::RawConnection& conn) {
      const std::size_t i = next++;
      if (i < c.answers.size()) conn.write(c.answers[i]);
    });
    for (int round = 0; round < 2; ++round) {  // on a fresh handle, then on a kept one
      next = 0;
      auto resp = send_http_request(get(server.url("/a")));
      ASSERT_FALSE(resp.error) << *resp.error;
      EXPECT_EQ(resp.headers, c.fields);
      auto shown = lines_of(resp, TimelineKind::Response);
      std::vector<std::string> expected = {shown.empty() ? std::string() : shown.front()};
      for (const auto& [name, value] : c.fields) expected.push_back(canonical_header_name(name) + ": " + value);
      EXPECT_EQ(shown, expected);
    }
  }
}

// With a proxy in the environment, a loopback host is reached directly and any other host
// through the proxy, in whatever order they come on one kept handle.
// The timeline's request line and Host line are what the server received, for URL forms whose
// text differs from what goes out: an empty query, a name with letters past ASCII, query rows.
TEST_F(HttpSend, TheTimelineShowsTheRequestLineAndHostThatWentOut) {
  // libcurl reads a host name past ASCII in the character set of the locale, which the window
  // sets from the environment (the toolkit does, for input methods); a test starts in "C".
  struct Utf8Ctype {
    std::string old = std::setlocale(LC_CTYPE, nullptr);
    Utf8Ctype() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Ctype() { std::setlocale(LC_CTYPE, old.c_str()); }
  } utf8;
  server.route("/a", [](const RecordedRequest&) { return reply(200, "a"); });
  const std::string port = std::to_string(server.port());
  auto rows = get("http://127.0.0.1:" + port + "/a?");
  rows.query = {{"q", "1 2", true}};
  const std::vector<ResolvedRequest> requests = {
      get("http://127.0.0.1:" + port + "/a"),          get("http://127.0.0.1:" + port + "/a?"),
      get("http://127.0.0.1:" + port + "/a?x=1&y"),    get("http://b\xC3\xBC" "cher.localhost:" + port + "/a?"),
      get("http://B\xC3\x9C" "CHER.localhost:" + port + "/a"), rows,
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.url);
    const std::size_t before = server.requests().size();
    auto resp = send_http_request(request);
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    const RecordedRequest got = server.requests().at(before);
    const auto shown = lines_of(resp, TimelineKind::Request);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], "GET " + got.target + " HTTP/1.1");
    EXPECT_EQ(shown[1], "Host: " + got.header("Host").value_or("?"));
  }
}

TEST(HttpSendProxy, LoopbackGoesDirectAndOtherHostsThroughTheEnvironmentsProxy) {
  LoopbackServer direct, proxy;
  direct.route("/echo", [](const RecordedRequest&) { return reply(200, "direct"); });
  struct ProxyEnv {
    explicit ProxyEnv(const std::string& url) { ::setenv("http_proxy", url.c_str(), 1); }
    ~ProxyEnv() { ::unsetenv("http_proxy"); }
  } env(proxy.url());
  const std::string port = std::to_string(direct.port());
  const struct {
    std::string url;
    bool through_proxy;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/echo", false},   {"http://elsewhere.invalid/a", true},
      {"http://localhost:" + port + "/echo", false},   {"http://LOCALHOST:" + port + "/echo", false},
      {"http://elsewhere.invalid/b", true},            {"http://127.0.0.1:" + port + "/echo", false},
  };
  std::size_t direct_seen = 0, proxy_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = send_http_request(get(c.url));
    ASSERT_FALSE(resp.error) << *resp.error;
    (c.through_proxy ? proxy_seen : direct_seen) += 1;
    ASSERT_TRUE(direct.wait_for_requests(direct_seen));
    ASSERT_TRUE(proxy.wait_for_requests(proxy_seen));
    EXPECT_EQ(direct.requests().size(), direct_seen);
    EXPECT_EQ(proxy.requests().size(), proxy_seen);
    if (c.through_proxy) {
      EXPECT_EQ(proxy.requests().back().target, c.url);
    }
  }
}

// A loopback host that redirects to another host: the proxy is chosen for each host the send
// reaches, so the host redirected to goes through the environment's proxy like any other, and a
// loopback send after it goes direct again.
TEST(HttpSendProxy, ARedirectFromLoopbackToAnotherHostGoesThroughTheProxy) {
  LoopbackServer direct, proxy;
  // 127.0.0.2 is no loopback name the program knows: reached directly it would refuse.
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(direct.port()) + "/landing";
  direct.route("/away", [&](const RecordedRequest&) { return testsupport::redirect(elsewhere); });
  direct.route("/echo", [](const RecordedRequest&) { return reply(200, "direct"); });
  proxy.route("/landing", [](const RecordedRequest&) { return reply(200, "via the proxy"); });
  struct ProxyEnv {
    explicit ProxyEnv(const std::string& url) { ::setenv("http_proxy", url.c_str(), 1); }
    ~ProxyEnv() { ::unsetenv("http_proxy"); }
  } env(proxy.url());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto resp = send_http_request(get(direct.url("/away")));
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_TRUE(proxy.wait_for_requests(std::size_t(round + 1)));
    EXPECT_EQ(proxy.requests().back().target, elsewhere);
    resp = send_http_request(get(direct.url("/echo")));
    ASSERT_FALSE(resp.error) << *resp.error;
    EXPECT_EQ(resp.body_text(), "direct");
    EXPECT_EQ(proxy.requests().size(), std::size_t(round + 1));
  }
}

// A handle given its URL parsed (Handle::set_url) sends what libcurl sends for the URL as text:
// for every form of URL, one after the other on one kept handle (each twice in a row, and the
// whole table twice, from the parsed URLs kept), the server gets the same target, Host and credentials, the
// transfer ends the same way and at the same URL, redirects included.
TEST(CurlHandleUrl, AParsedUrlGoesOutAsTheUrlText) {
  LoopbackServer server;
  server.route("/to-relative", [](const RecordedRequest&) { return reply(302, "", {{"Location", "../landed?x=1#f"}}); });
  server.route("/a/to-relative", [](const RecordedRequest&) { return reply(302, "", {{"Location", "landed?x=1"}}); });
  server.route("/to-absolute", [&](const RecordedRequest&) { return reply(301, "", {{"Location", server.url("/abs/landed")}}); });
  const std::string base = server.url();
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> urls = {
      base + "/a/b?c=d&e=%20f",
      base,
      base + "?only=query",
      base + "/a/../b/./c",
      base + "/p#fragment",
      base + "//double//slash/",
      base + "/%7Etilde/%41",
      base + "/caf\xC3\xA9?q=\xC3\xA9",
      base + "/sp ace",
      base + "/a?b c",
      base + "/?",
      "HTTP://127.0.0.1:" + port + "/upper-scheme",
      "http://LOCALHOST:" + port + "/named-host",
      "http://127.0.0.1.:" + port + "/trailing-dot",
      "http://user:p%40ss@127.0.0.1:" + port + "/credentials",
      "http://user@127.0.0.1:" + port + "/user-only",
      "http://127.0.0.1:" + port + "/to-relative",
      "http://127.0.0.1:" + port + "/a/to-relative",
      "http://127.0.0.1:" + port + "/to-absolute",
      "ftp://127.0.0.1:" + port + "/not-allowed",
      "127.0.0.1:" + port + "/no-scheme",
      "http://127.0.0.1:99999/bad-port",
      "http://[::1:" + port + "/broken-v6",
      "",
  };
  struct Outcome {
    CURLcode rc = CURLE_OK;
    std::string effective;
    std::vector<std::string> seen;  // target, Host and Authorization of each request received
    bool operator==(const Outcome&) const = default;
  };
  auto discard = +[](char*, size_t size, size_t n, void*) { return size * n; };
  auto outcome_of = [&](CURL* easy, auto perform) {
    const std::size_t before = server.requests().size();
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    Outcome o;
    o.rc = perform();
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) o.effective = effective;
    const auto got = server.requests();
    for (std::size_t i = before; i < got.size(); ++i)
      o.seen.push_back(got[i].target + " | " + got[i].header("host").value_or("-") + " | " +
                       got[i].header("authorization").value_or("-"));
    return o;
  };
  curl::HandlePool pool;
  for (int round = 0; round < 2; ++round) {
    for (const auto& url : urls) {
      SCOPED_TRACE(url + (round ? " (again)" : ""));
      CURL* plain = curl_easy_init();
      ASSERT_TRUE(plain);
      curl::set_common_options(plain);
      curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
      const Outcome as_text = outcome_of(plain, [&] { return curl_easy_perform(plain); });
      curl_easy_cleanup(plain);

      // Set on the kept handle, then set again as it is (after a redirect, a failure or none).
      for (int same = 0; same < 2; ++same) {
        auto handle = pool.take("url test");
        ASSERT_TRUE(handle);
        handle.set_url(url);
        const Outcome parsed = outcome_of(handle.get(), [&] { return handle.perform(); });
        EXPECT_EQ(parsed.rc, as_text.rc) << same;
        EXPECT_EQ(parsed.effective, as_text.effective) << same;
        EXPECT_EQ(parsed.seen, as_text.seen) << same;
      }
    }
  }
  // The forms that reach the server do (the table is not all failures).
  EXPECT_GE(server.requests().size(), 2u * 3u * 15u);
}

TEST_F(HttpSend, RepeatedSendsReuseOneConnection) {
  for (int i = 0; i < 40; ++i) {
    auto resp = send_http_request(get(server.url("/echo")));
    ASSERT_FALSE(resp.error) << *resp.error;
  }
  EXPECT_EQ(server.requests().size(), 40u);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// Sends of every kind in turn (each kind twice, on a handle its last send set up): nothing of one
// send goes out with the next, a send that failed before it went out spoils none, and a cancel
// flag that was set after its send stops none of the later ones.
TEST_F(HttpSend, SendsOfEachKindInTurnGoOutAsTheirOwn) {
  struct Case {
    const char* what;
    std::string method;
    BodyKind body;
    std::string url_path;  // "" for a URL that cannot be sent
    std::string expect_body;
    std::optional<std::string> expect_type;
  };
  const std::vector<Case> cases = {
      {"get", "GET", BodyKind::None, "/echo", "", std::nullopt},
      {"get again", "GET", BodyKind::None, "/echo?2", "", std::nullopt},
      {"json post", "POST", BodyKind::Json, "/echo", "{\"a\":1}", "application/json"},
      {"json post again", "POST", BodyKind::Json, "/echo", "{\"a\":1}", "application/json"},
      {"get after post", "GET", BodyKind::None, "/echo", "", std::nullopt},
      {"head", "HEAD", BodyKind::None, "/echo", "", std::nullopt},
      {"bad url after head", "GET", BodyKind::None, "", "", std::nullopt},
      {"get after head and a failure", "GET", BodyKind::None, "/echo?3", "", std::nullopt},
      {"bad url after get", "GET", BodyKind::None, "", "", std::nullopt},
      {"get after get and a failure", "GET", BodyKind::None, "/echo?4", "", std::nullopt},
      {"delete", "DELETE", BodyKind::None, "/echo", "", std::nullopt},
      {"delete again", "DELETE", BodyKind::None, "/echo", "", std::nullopt},
      {"raw put", "PUT", BodyKind::Raw, "/echo", "raw body", std::nullopt},
      {"raw put again", "PUT", BodyKind::Raw, "/echo", "raw body", std::nullopt},
      {"head", "HEAD", BodyKind::None, "/echo", "", std::nullopt},
      {"head again", "HEAD", BodyKind::None, "/echo", "", std::nullopt},
      {"get last", "GET", BodyKind::None, "/echo", "", std::nullopt},
  };

  std::atomic<bool> stop_first{false};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    auto r = get(c.url_path.empty() ? "127.0.0.1/no-scheme" : server.url(c.url_path));
    r.method = c.method;
    r.body_kind = c.body;
    r.body_json = "{\"a\":1}";
    r.body_raw = "raw body";
    SendOptions options;
    if (i == 0) options.cancel = &stop_first;
    const auto before = server.requests().size();
    auto resp = send_http_request(r, options);
    if (i == 0) stop_first = true;  // the first send is over: its flag must reach no other send
    if (c.url_path.empty()) {
      ASSERT_TRUE(resp.error);
      EXPECT_EQ(server.requests().size(), before);
      continue;
    }
    ASSERT_FALSE(resp.error) << *resp.error;
    EXPECT_EQ(resp.status, 200);
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.url_path);
    EXPECT_EQ(got.body, c.expect_body);
    EXPECT_EQ(got.header("content-type"), c.expect_type);
    EXPECT_EQ(resp.body_text(), c.method == "HEAD" ? "" : "{\n  \"got\": 1\n}");
    EXPECT_EQ(lines_of(resp, TimelineKind::Request).at(0), c.method + " " + c.url_path + " HTTP/1.1");
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
}

// Every method with every body kind, each sent twice in a row on one connection (the second on
// the handle the first one left): the server gets the method, target, headers and body as
// written, and the timeline's request line names the method that went out.
TEST_F(HttpSend, EveryMethodWithEveryBodyGoesOutAsWritten) {
  auto path = std::filesystem::temp_directory_path() / "wd_api_every_method.bin";
  std::ofstream(path, std::ios::binary) << std::string("\x00\xFF bin", 6);
  struct Body {
    const char* what;
    BodyKind kind;
    bool file = false;
    std::string expect;  // the body as received; multipart: a piece of it
    std::optional<std::string> type;  // start of the Content-Type; none: no Content-Type
  };
  const std::vector<Body> bodies = {
      {"none", BodyKind::None, false, "", std::nullopt},
      {"json", BodyKind::Json, false, "{\"a\":1}", "application/json"},
      {"raw", BodyKind::Raw, false, "raw body", std::nullopt},
      {"form", BodyKind::Form, false, "k=v+1", "application/x-www-form-urlencoded"},
      {"multipart", BodyKind::Multipart, false, "name=\"t\"\r\n\r\nhello", "multipart/form-data; boundary="},
      {"binary file", BodyKind::Multipart, true, std::string("\x00\xFF bin", 6), "multipart/form-data; boundary="},
  };
  const char* methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"};
  for (const char* method : methods)
    for (const auto& b : bodies)
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(method) + " " + b.what + " #" + std::to_string(round));
        auto r = get(server.url("/echo?m=" + std::string(method)));
        r.method = method;
        r.body_kind = b.kind;
        r.headers = {{"X-Round", std::to_string(round), true}};
        r.body_json = "{\"a\":1}";
        r.body_raw = "raw body";
        r.form_fields = {{"k", "v 1", true}};
        if (b.file) r.multipart_fields = {{"doc", "", path.string(), true, true}};
        else r.multipart_fields = {{"t", "hello", "", false, true}};
        const auto before = server.requests().size();
        const auto connections = server.connections_accepted();
        auto resp = send_http_request(r);
        ASSERT_FALSE(resp.error) << *resp.error;
        EXPECT_EQ(resp.status, 200);
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto got = server.requests().back();
        EXPECT_EQ(got.method, method);
        EXPECT_EQ(got.target, "/echo?m=" + std::string(method));
        EXPECT_EQ(got.header("x-round"), std::to_string(round));
        const bool head = std::string_view(method) == "HEAD";
        // A HEAD request goes without its body.
        if (head) {
          EXPECT_EQ(got.body, "");
        } else if (b.kind == BodyKind::Multipart) {
          EXPECT_NE(got.body.find(b.expect), std::string::npos) << got.body;
        } else {
          EXPECT_EQ(got.body, b.expect);
        }
        if (!head) {
          auto type = got.header("content-type");
          EXPECT_EQ(type.has_value(), b.type.has_value()) << type.value_or("");
          if (type && b.type) {
            EXPECT_EQ(type->rfind(*b.type, 0), 0u) << *type;
          }
        }
        if (std::string_view(method) == "POST" && b.kind == BodyKind::None) {
          EXPECT_EQ(got.header("content-length"), "0");
        }
        EXPECT_FALSE(got.header("expect"));
        EXPECT_EQ(lines_of(resp, TimelineKind::Request).at(0),
                  std::string(method) + " /echo?m=" + method + " HTTP/1.1");
        // The second send of a pair goes over the connection the first one opened.
        if (round == 1) {
          EXPECT_EQ(server.connections_accepted(), connections);
        }
      }
  std::filesystem::remove(path);
}

// The timeline's request line names the method that went out last: a redirect libcurl follows
// may turn a POST into GET (a custom method stays as it is), also when the host redirected to
// cannot be reached. Each case is sent twice, the second time on the handle the first one left.
TEST_F(HttpSend, TheRequestLineNamesTheMethodAfterRedirects) {
  struct Case {
    const char* method;
    int status;           // 0: no redirect
    bool reachable;       // the place redirected to answers
    const char* shown;    // the method of the timeline's request line
  };
  const Case cases[] = {
      {"POST", 303, true, "GET"},  {"POST", 302, true, "GET"},   {"POST", 301, true, "GET"},
      {"POST", 307, true, "POST"}, {"PUT", 303, true, "PUT"},    {"GET", 302, true, "GET"},
      {"POST", 303, false, "GET"}, {"POST", 307, false, "POST"}, {"DELETE", 303, false, "DELETE"},
      {"POST", 0, true, "POST"},   {"PATCH", 0, true, "PATCH"},  {"HEAD", 0, true, "HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + (c.reachable ? "" : " unreachable"));
    const std::string path = "/r" + std::to_string(c.status) + (c.reachable ? "a" : "b");
    const std::string to = c.reachable ? server.url("/echo") : std::string("http://127.0.0.1:1/gone");
    const int status = c.status;
    server.route(path, [status, to](const RecordedRequest&) { return reply(status, "", {{"Location", to}}); });
    for (int round = 0; round < 2; ++round) {
      auto r = get(server.url(c.status == 0 ? "/echo" : path));
      r.method = c.method;
      r.body_kind = std::string_view(c.method) == "GET" || std::string_view(c.method) == "HEAD" ? BodyKind::None : BodyKind::Raw;
      r.body_raw = "x";
      const auto resp = send_http_request(r);
      EXPECT_EQ(resp.error.has_value(), !c.reachable);
      const auto lines = lines_of(resp, TimelineKind::Request);
      ASSERT_FALSE(lines.empty());
      const std::string target = c.status == 0 ? "/echo" : path;
      EXPECT_EQ(lines.at(0), std::string(c.shown) + " " + target + " HTTP/1.1");
    }
  }
}

// With libcurl unloadable the send's message names the library and the loader's reason. Run in a
// program of its own (this one again), whose loader finds a broken libcurl first.
TEST(HttpSendNoLibrary, TheMessageNamesTheLibrary) {
  if (std::getenv("WD_TEST_BROKEN_LIBCURL")) {
    auto resp = send_http_request(get("http://127.0.0.1:9/"));
    ASSERT_TRUE(resp.error);
    std::printf("send error: %s\n", resp.error->c_str());
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("wd_no_libcurl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) std::ofstream(dir / name) << "not a library";
  platform::ProcessSpec spec;
  spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=HttpSendNoLibrary.*"};
  spec.env = {{"LD_LIBRARY_PATH", dir.string()}, {"WD_TEST_BROKEN_LIBCURL", "1"}};
  spec.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("send error: HTTP client error: the HTTP library (libcurl) cannot be loaded: "),
            std::string::npos)
      << run->out;
  EXPECT_NE(run->out.find("libcurl.so"), std::string::npos) << "the loader's reason names the file";
}

TEST_F(HttpSend, APostAfterAnotherClientsTransfersGoesOutAsPost) {
  for (int k = 0; k < 3; ++k) {
    auto h = curl::shared_pool().take(k == 0 ? "" : "other key");
    curl_easy_setopt(h.get(), CURLOPT_URL, server.url("/echo").c_str());
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
    h.perform(nullptr);
  }
  auto r = get(server.url("/echo"));
  r.method = "POST";
  for (int k = 0; k < 3; ++k) {
    auto resp = send_http_request(r);
    ASSERT_FALSE(resp.error) << *resp.error;
    EXPECT_EQ(server.requests().back().method, "POST") << k;
  }
}

// Failures and successes in turn on the one kept handle of plain GETs: each send ends with its
// own outcome, whatever the one before left (its error text, its time-out).
TEST_F(HttpSend, EachSendOnAKeptHandleEndsWithItsOwnOutcome) {
  server.route("/slow", [](const RecordedRequest&) {
    auto r = reply(200, "late");
    r.delay = std::chrono::milliseconds(1200);
    return r;
  });
  server.route("/short", [](const RecordedRequest&) {
    testsupport::Reply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
    return r;
  });
  server.route("/big", [](const RecordedRequest&) { return reply(200, std::string(5000, 'x')); });
  const std::string refused = "Request failed: Failed to connect to 127.0.0.1 port 1";
  const std::string timed_out = "Request failed: Operation timed out";
  const std::string cut = "Read body failed: transfer closed with 90 bytes remaining";
  const struct {
    const char* what;
    std::string url;
    long timeout_ms;
    std::uint64_t limit;
    std::string error;  // the start of the error; empty: none
  } cases[] = {
      {"refused", "http://127.0.0.1:1/", 60000, kMaxResponseBody, refused},
      {"answered", server.url("/echo"), 60000, kMaxResponseBody, ""},
      {"timed out", server.url("/slow"), 300, kMaxResponseBody, timed_out},
      {"slow within a longer time", server.url("/slow"), 10000, kMaxResponseBody, ""},
      {"timed out again", server.url("/slow"), 300, kMaxResponseBody, timed_out},
      {"the same time-out once more", server.url("/slow"), 300, kMaxResponseBody, timed_out},
      {"slow within the default time", server.url("/slow"), 60000, kMaxResponseBody, ""},
      {"closed mid-body", server.url("/short"), 60000, kMaxResponseBody, cut},
      {"answered after the cut", server.url("/echo"), 60000, kMaxResponseBody, ""},
      {"past the limit", server.url("/big"), 60000, 1000, "Read body failed: the response body is larger than 1000 B"},
      {"within the default limit", server.url("/big"), 60000, kMaxResponseBody, ""},
      {"refused again", "http://127.0.0.1:1/", 60000, kMaxResponseBody, refused},
      {"closed mid-body after a refusal", server.url("/short"), 60000, kMaxResponseBody, cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendOptions options;
    options.timeout = std::chrono::milliseconds(c.timeout_ms);
    options.max_body_bytes = c.limit;
    auto resp = send_http_request(get(c.url), options);
    if (c.error.empty()) {
      EXPECT_FALSE(resp.error) << *resp.error;
      EXPECT_EQ(resp.status, 200);
    } else {
      ASSERT_TRUE(resp.error);
      EXPECT_EQ(resp.error->rfind(c.error, 0), 0u) << *resp.error;
      EXPECT_EQ(resp.lines().back().text, *resp.error);
    }
  }
}

// The header lines of each send on a kept handle are its own: rows added, changed and dropped,
// a user-agent row and none, a cookie of 600 KB and then a small one, each body kind's type.
TEST(HttpSendHeaders, EachSendOnAKeptHandleGoesWithItsOwnHeaderLines) {
  testing_raw::RawServer raw([](testing_raw::RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  const std::string big = "k=" + std::string(600000, 'c');
  const struct {
    const char* what;
    const char* method;
    BodyKind body;
    std::vector<NameValueRow> headers;
    std::optional<std::string> cookie;
    std::vector<std::string> expect;  // the lines after Host and Accept, as received
  } cases[] = {
      {"two rows", "GET", BodyKind::None, {{"X-A", "1", true}, {"X-S", "a", true}}, std::nullopt,
       {"x-a: 1", "x-s: a", "user-agent: workdeck-gui/0.1"}},
      {"another row", "GET", BodyKind::None, {{"X-B", "2", true}}, std::nullopt, {"x-b: 2", "user-agent: workdeck-gui/0.1"}},
      {"no rows", "GET", BodyKind::None, {}, std::nullopt, {"user-agent: workdeck-gui/0.1"}},
      {"a user-agent row", "GET", BodyKind::None, {{"User-Agent", "mine", true}, {"X-C", "3", true}}, std::nullopt,
       {"user-agent: mine", "x-c: 3"}},
      {"the agent row off", "GET", BodyKind::None, {{"User-Agent", "mine", false}, {"X-C", "3", true}}, std::nullopt,
       {"x-c: 3", "user-agent: workdeck-gui/0.1"}},
      {"a large cookie", "GET", BodyKind::None, {{"X-D", "4", true}}, big,
       {"x-d: 4", "cookie: " + big, "user-agent: workdeck-gui/0.1"}},
      {"a small cookie", "GET", BodyKind::None, {{"X-D", "4", true}}, "k=small",
       {"x-d: 4", "cookie: k=small", "user-agent: workdeck-gui/0.1"}},
      {"json with a type row", "POST", BodyKind::Json, {{"Content-Type", "text/x", true}}, std::nullopt,
       {"content-type: text/x", "user-agent: workdeck-gui/0.1", "Content-Length: 2"}},
      {"json", "POST", BodyKind::Json, {}, std::nullopt,
       {"user-agent: workdeck-gui/0.1", "content-type: application/json", "Content-Length: 2"}},
      {"raw", "POST", BodyKind::Raw, {}, std::nullopt, {"user-agent: workdeck-gui/0.1", "Content-Length: 3"}},
      {"raw with a type row", "POST", BodyKind::Raw, {{"content-type", "a/b", true}}, std::nullopt,
       {"content-type: a/b", "user-agent: workdeck-gui/0.1", "Content-Length: 3"}},
      {"form", "POST", BodyKind::Form, {}, std::nullopt,
       {"user-agent: workdeck-gui/0.1", "content-type: application/x-www-form-urlencoded", "Content-Length: 3"}},
      {"no rows again", "GET", BodyKind::None, {}, std::nullopt, {"user-agent: workdeck-gui/0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = get(raw.url("/h"));
    r.method = c.method;
    r.headers = c.headers;
    r.cookie_header = c.cookie;
    r.body_kind = c.body;
    r.body_json = "{}";
    r.body_raw = "raw";
    r.form_fields = {{"k", "v", true}};
    auto resp = send_http_request(r);
    ASSERT_FALSE(resp.error) << *resp.error;
    const std::string head = raw.received_heads().back();
    std::vector<std::string> lines;
    for (std::size_t from = 0; from <= head.size();) {
      const auto end = std::min(head.find("\r\n", from), head.size());
      lines.push_back(head.substr(from, end - from));
      from = end + 2;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(c.method) + " /h HTTP/1.1");
    EXPECT_EQ(lines[2], "Accept: */*");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.expect);
  }
}

// ApiBench's sends and the shared HTTP client's run side by side on the one pool: each request
// goes out as its own sender set it up, with none of the other's options.
TEST_F(HttpSend, SendsAndOtherClientsSideBySideKeepTheirOwnOptions) {
  server.route("/who", [](const RecordedRequest& q) {
    auto r = reply(200, q.method + ":" + q.body);
    r.delay = std::chrono::milliseconds(10);
    return r;
  });
  std::atomic<int> wrong{0};
  std::atomic<int> finished{0};
  {
    jobs::JobRunner runner;
    for (int j = 0; j < 3; ++j) {
      runner.start("api bench sends", [&, j](jobs::JobContext&) {
        for (int i = 0; i < 20; ++i) {
          auto r = get(server.url("/who"));
          const bool post = i % 2 == 1;
          r.method = post ? "POST" : "GET";
          r.body_kind = post ? BodyKind::Raw : BodyKind::None;
          r.body_raw = "a" + std::to_string(j) + "-" + std::to_string(i);
          r.headers = {{"X-Sender", "bench", true}};
          auto resp = send_http_request(r);
          if (resp.error || resp.body_text() != r.method + ":" + (post ? r.body_raw : "")) ++wrong;
        }
        ++finished;
      });
      runner.start("client sends", [&, j](jobs::JobContext&) {
        for (int i = 0; i < 20; ++i) {
          http::Request q;
          q.url = server.url("/who");
          q.method = i % 2 == 1 ? "PUT" : "GET";
          q.body = i % 2 == 1 ? "c" + std::to_string(j) : "";
          auto got = http::send(q);
          if (!got || got->body != q.method + ":" + q.body) ++wrong;
        }
        ++finished;
      });
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return finished.load() == 6; }, std::chrono::minutes(2)));
  }
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(server.requests().size(), 120u);
  for (const auto& q : server.requests()) {
    const bool bench = q.header("x-sender").has_value();
    EXPECT_EQ(q.header("user-agent") == "workdeck-gui/0.1", bench) << q.method << " " << q.body;
    EXPECT_EQ(q.header("accept").has_value(), bench) << q.method << " " << q.body;
  }
}

TEST(HttpSendTls, CertificatesAreValidated) {
  LoopbackServer tls({.tls = true});
  tls.route("/secure", [](const RecordedRequest&) { return reply(200, "secret"); });
  auto resp = send_http_request(get(tls.url("/secure")));
  ASSERT_TRUE(resp.error);
  EXPECT_EQ(resp.error->rfind("Request failed: ", 0), 0u);
  EXPECT_NE(resp.error->find("certificate"), std::string::npos) << *resp.error;
  SendOptions trust;
  trust.extra_ca_file = tls.certificate_file();
  resp = send_http_request(get(tls.url("/secure")), trust);
  ASSERT_FALSE(resp.error) << *resp.error;
  EXPECT_EQ(resp.body_text(), "secret");
}

TEST(PreviewKindChoice, ContentTypeAndSniffing) {
  struct Case {
    const char* type;
    std::string body;
    PreviewKind kind;
  };
  std::vector<Case> cases = {
      {"application/problem+json", "x", PreviewKind::Json},
      {"image/svg+xml", "<svg/>", PreviewKind::Image},
      {"text/plain; charset=utf-8", " \n[1]", PreviewKind::Json},
      {"application/octet-stream", "plain words", PreviewKind::Text},
      {"application/pdf", std::string("%PDF\0", 5), PreviewKind::Binary},
      {"", "", PreviewKind::Text},
      {"", "<!DOCTYPE html><p>", PreviewKind::Html},
      {"", "<?xml version='1.0'?>", PreviewKind::Xml},
      {"", "<SVG>", PreviewKind::Xml},
      {"application/x-thing", "\x89PNG....", PreviewKind::Image},
      {"text/html", "{}", PreviewKind::Html},
      {"Application/Vnd.Api+JSON; Charset=UTF-8", "x", PreviewKind::Json},
      {"TEXT/XML", "x", PreviewKind::Xml},
      {"Text/Plain", " {", PreviewKind::Json},
  };
  // Media types longer than usual are compared as well.
  const std::string long_json = "application/vnd." + std::string(150, 'x') + "+Json";
  const std::string long_other = "application/vnd." + std::string(150, 'x');
  cases.push_back({long_json.c_str(), "x", PreviewKind::Json});
  cases.push_back({long_other.c_str(), "{}", PreviewKind::Json});
  cases.push_back({long_other.c_str(), "plain", PreviewKind::Text});
  for (const auto& c : cases) EXPECT_EQ(choose_preview_kind(c.type, c.body), c.kind) << c.type << " " << c.body;
}

}  // namespace
}  // namespace wd::api_bench
