// Secrets at rest: stored credentials that do not open are kept and never sent, and the send
// history keeps authorization and cookie headers masked.
#include <gtest/gtest.h>

#include "api_bench/credentials.hpp"
#include "api_bench/http_send.hpp"
#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/store.hpp"
#include "api_bench/text_forms.hpp"
#include "common/seal.hpp"
#include "support/loopback_server.hpp"

namespace wd::api_bench {
namespace {

// A text sealed under a key other than the one in force: what a file from another machine or
// another keyring holds.
std::string sealed_elsewhere(std::string_view secret) {
  // Filled with one repeated byte, at the length a seal key must have; the value matters only in
  // that it differs from the key in force.
  std::vector<std::uint8_t> key(wd::seal::kKeyLength, 0x42);
  auto sealed = wd::seal::seal(secret, key);
  EXPECT_TRUE(sealed);
  // EXPECT_TRUE records a failure but carries on, and ASSERT_TRUE can't be used in a function that
  // returns a value, so this return keeps the dereferences below away from a failed seal.
  if (!sealed) return {};
  EXPECT_FALSE(wd::seal::open(*sealed));  // not under the key in force
  return *sealed;
}

// One item, one folder, one request, so tests reach it at items[0].folders[0].requests[0]. The
// arguments are spliced into the JSON unescaped and must hold no quote or backslash; base64 text
// meets that.
std::string store_text(const std::string& token, const std::string& password, const char* auth_kind) {
  return R"({"items":[{"id":"p","name":"P","created":1,"folders":[{"id":"f","name":"F","created":1,"requests":[
    {"id":"r","name":"R","created":1,"url":"http://h/","auth_kind":")" + std::string(auth_kind) +
         R"(","auth_token":")" + token + R"(","auth_username":"u","auth_password":")" + password + R"("}]}]}]})";
}

TEST(StoredCredentials, ReadAsPlainSealedOrUnopened) {
  auto ours = wd::seal::seal("clear-token");
  ASSERT_TRUE(ours);
  auto other = sealed_elsewhere("their-token");
  struct Case {
    std::string stored, clear, unopened;
  };
  // Only text that looks like a seal but does not open lands in `unopened`; what can't be a seal
  // counts as a plain value. Length alone does not decide: the 32-character base64 row would
  // decode to 24 bytes, too short, while the 40-digit hex token would give 30, so hex has to be
  // told apart by its characters.
  std::vector<Case> cases = {
      {"", "", ""},
      {*ours, "clear-token", ""},
      {other, "", other},
      {"ghp_plainTokenWith_underscores", "ghp_plainTokenWith_underscores", ""},
      {"eyJhbGciOiJIUzI1NiJ9.e30.abc", "eyJhbGciOiJIUzI1NiJ9.e30.abc", ""},
      {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", ""},  // base64, too short
      {other.substr(0, other.size() - 2), other.substr(0, other.size() - 2), ""},   // no longer base64
      // Hex tokens of seal length are valid base64 too, but plain values.
      {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567", ""},
      {"3F2A9C0D4E5B6A7F8E9D0C1B2A3F4E5D6C7B8A90DEADBEEF", "3F2A9C0D4E5B6A7F8E9D0C1B2A3F4E5D6C7B8A90DEADBEEF", ""},
  };
  for (const auto& c : cases) {
    auto read = read_credential(c.stored);
    EXPECT_EQ(read.clear, c.clear) << c.stored;
    EXPECT_EQ(read.unopened, c.unopened) << c.stored;
  }
  // With nothing typed, the unopened text is written back as it was, so saving does not lose a
  // secret that can't be read here.
  EXPECT_EQ(*write_credential("", other), other);
  auto resealed = write_credential("typed", other);
  ASSERT_TRUE(resealed);
  EXPECT_NE(*resealed, other);
  EXPECT_EQ(*wd::seal::open(*resealed), "typed");
}

TEST(StoredCredentials, AnUnopenedTokenIsKeptOnSaveAndNeverSent) {
  auto token = sealed_elsewhere("their-token");
  auto password = sealed_elsewhere("their-password");
  // Bearer takes the token and Basic the password, so each round leaves a different unopened field
  // to block the send, though both are stored every time.
  for (const char* kind : {"Bearer", "Basic"}) {
    SCOPED_TRACE(kind);
    auto store = parse_projects_store(store_text(token, password, kind));
    ASSERT_TRUE(store) << store.error();
    // A reference into the store, not a copy: the edits to `request` further down are what the
    // second serialization writes.
    auto& request = store->items[0].folders[0].requests[0];
    EXPECT_EQ(request.auth_token, "");
    EXPECT_EQ(request.auth_token_unopened, token);
    EXPECT_EQ(request.auth_password, "");
    EXPECT_EQ(request.auth_password_unopened, password);

    // Saved unchanged, byte for byte, and read the same way again.
    auto text = serialize_projects_store(*store);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("\"" + token + "\""), std::string::npos);
    EXPECT_NE(text->find("\"" + password + "\""), std::string::npos);
    auto again = parse_projects_store(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items[0].folders[0].requests[0], request);

    // Not sent at all: without its Authorization header it would reach the server as another
    // request. The refusal says why.
    testsupport::LoopbackServer server;
    // The route would answer 200, so an empty request list below means the send was refused and
    // did not merely fail.
    server.route("/", [](const testsupport::RecordedRequest&) { return testsupport::reply(200, "ok"); });
    request.url = server.url("/");
    auto resolved = resolve_request(request, {}, std::nullopt);
    EXPECT_TRUE(resolved.credentials_unopened);
    // None alone would look like a request that needs no authorization; the flag above is what
    // sets the two apart.
    EXPECT_EQ(resolved.auth_kind, AuthKind::None);
    auto response = send_http_request(resolved);
    EXPECT_EQ(response.error, unopened_credentials_error());
    EXPECT_NE(response.error->find("sealed under the desktop keyring, which is not available now"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());

    // A value typed over it is sealed and sent as usual.
    request.auth_token = "typed";
    request.auth_password = "typed";
    EXPECT_EQ(resolve_request(request, {}, std::nullopt).auth_kind, std::string_view(kind) == "Bearer" ? AuthKind::Bearer : AuthKind::Basic);
    EXPECT_FALSE(resolve_request(request, {}, std::nullopt).credentials_unopened);
    auto typed = serialize_projects_store(*store);
    ASSERT_TRUE(typed);
    // The test leaves both unopened fields set, so this holds only if a typed value takes
    // precedence over the kept text on save.
    EXPECT_EQ(typed->find(token), std::string::npos);
    EXPECT_EQ(typed->find(password), std::string::npos);
    EXPECT_EQ(parse_projects_store(*typed)->items[0].folders[0].requests[0].auth_token, "typed");
  }
}

TEST(HistoryMasking, HeaderValues) {
  struct Case {
    const char* name;
    const char* value;
    std::string masked;
  };
  const std::string m = kMask;
  // The scheme word and the cookie names stay readable and only values are masked; a cookie part
  // without "=", like "c", is masked whole. In Set-Cookie only the first pair is secret, so the
  // attributes stay. Header names match in any case.
  std::vector<Case> cases = {
      {"Authorization", "Bearer abc", "Bearer " + m},
      {"proxy-authorization", "Basic dTpw", "Basic " + m},
      {"Cookie", "a=1; b=two; c", "a=" + m + "; b=" + m + "; " + m},
      {"COOKIE", "sid=x", "sid=" + m},
      {"Set-Cookie", "sid=abc; Path=/; HttpOnly; Max-Age=60", "sid=" + m + "; Path=/; HttpOnly; Max-Age=60"},
      {"X-Other", "a=1", "a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_header_value(c.name, c.value), c.masked) << c.name;
  EXPECT_EQ(mask_header_line("Cookie: a=1; b=2"), "Cookie: a=" + m + "; b=" + m);
  // A status line has no name and colon to split at, so it passes through unchanged.
  EXPECT_EQ(mask_header_line("HTTP/1.1 200 OK"), "HTTP/1.1 200 OK");
}

TEST(HistoryMasking, TheStoredEntryHidesCookiesAndCredentials) {
  HttpResponseView r;
  r.status = 200;
  r.headers = {{"set-cookie", "sid=secret1; Path=/"}, {"x-a", "1"}};
  // The same cookie sits in the headers, here and in the timeline; masking that misses one of them
  // would leave secret1 in the text.
  r.set_cookies = {"sid=secret1; Path=/"};
  r.timeline = make_timeline({
      {TimelineKind::Request, "GET / HTTP/1.1"},
      {TimelineKind::Request, "Cookie: session=secret2; theme=dark"},
      {TimelineKind::Request, "Proxy-Authorization: Basic secret3"},
      {TimelineKind::Request, "Authorization: Bearer secret4"},
      {TimelineKind::Response, "Set-Cookie: sid=secret1; Path=/"},
      {TimelineKind::Body, "body text stays"},
  });
  // The URL carries a password too, so it has to be masked as well as the headers.
  auto entry = make_history_entry("GET", "http://u:secret5@h/", r);
  auto text = serialize_send_history({entry});
  for (const char* secret : {"secret1", "secret2", "secret3", "secret4", "secret5"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  // Guards against hiding too much: cookie names, attributes and body text must survive for the
  // history to be of use.
  EXPECT_NE(text.find("theme="), std::string::npos);
  EXPECT_NE(text.find("Path=/"), std::string::npos);
  EXPECT_NE(text.find("body text stays"), std::string::npos);
  // The live response keeps what was received.
  EXPECT_EQ(r.set_cookies[0], "sid=secret1; Path=/");
  // Index 1 is the request's Cookie line, the second entry given to make_timeline.
  EXPECT_EQ(r.lines()[1].text, "Cookie: session=secret2; theme=dark");
}

}  // namespace
}  // namespace wd::api_bench
