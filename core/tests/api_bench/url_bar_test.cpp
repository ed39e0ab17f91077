// The URL bar's logic: commands pasted from browsers imported into a request, and a copied curl
// command (encrypt rules applied) run by the real curl against the loopback server.
#include <gtest/gtest.h>

#include "api_bench/text_forms.hpp"
#include "api_bench/url_bar.hpp"
#include "common/text.hpp"
#include "common/json.hpp"
#include "support/loopback_server.hpp"
#include "platform/platform.hpp"

namespace wd::api_bench {
namespace {

// Fills the fields that the imports below leave alone (name, listen and encrypt rows) plus a raw
// body, so a test can tell what a pasted command replaces from what it keeps.
RequestItem stored_request() {
  RequestItem r = new_request_item("Login");
  r.listen.push_back(new_kv_item("token", "data.token"));
  r.encrypt.push_back(new_kv_item("password", "rsa-oaep"));
  r.body_raw = "kept raw";
  return r;
}

// Only the row's name is lowered, so `name` must be passed in lower case or nothing matches. The
// first match wins. The result points into `rows` and is null when no row fits, so callers assert
// it before reading `value`.
const KvItem* row(const std::vector<KvItem>& rows, std::string_view name) {
  for (const auto& r : rows)
    if (ascii_lower(r.name) == name) return &r;
  return nullptr;
}

TEST(PastedCommand, ChromeBashCopyIsImported) {
  auto r = stored_request();
  const char* chrome =
      "curl 'https://api.example.com/v1/items?page=2' \\\n"
      "  -H 'accept: application/json' \\\n"
      "  -H 'authorization: Bearer tok123' \\\n"
      "  -H 'cookie: sid=abc; theme=dark' \\\n"
      "  -H 'content-type: application/json' \\\n"
      "  --data-raw '{\"name\":\"x\"}'";
  // The command has no -X: POST follows from --data-raw. The authorization header is split into a
  // kind and a token, `Bearer tok123` giving `tok123`, and the JSON content type sends the data to
  // `body_json` rather than `body_raw`.
  ASSERT_EQ(apply_pasted_command(r, chrome), CommandKind::Curl);
  EXPECT_EQ(r.name, "Login");
  EXPECT_EQ(r.listen.size(), 1u);
  EXPECT_EQ(r.encrypt.size(), 1u);
  EXPECT_EQ(r.method, "POST");
  EXPECT_NE(r.url.find("api.example.com/v1/items"), std::string::npos);
  ASSERT_TRUE(row(r.headers, "accept"));
  EXPECT_EQ(row(r.headers, "accept")->value, "application/json");
  ASSERT_TRUE(row(r.headers, "cookie")) << "cookies stay a header until a send merges them";
  EXPECT_EQ(r.auth_kind, AuthKind::Bearer);
  EXPECT_EQ(r.auth_token, "tok123");
  EXPECT_EQ(r.body_kind, BodyKind::Json);
  EXPECT_NE(r.body_json.find("\"name\""), std::string::npos);
  EXPECT_EQ(r.body_raw, "kept raw") << "a body text the command does not give stays";
  for (const auto& h : r.headers) EXPECT_TRUE(h.enabled);
}

TEST(PastedCommand, WindowsCmdFirefoxAndWscat) {
  struct Case {
    const char* text;
    std::optional<CommandKind> kind;
    const char* method;
    const char* url_part;
  };
  // The first row uses cmd's quoting, where ^ escapes the quotes and continues the line; with
  // neither -X nor data it stays a GET. The bare URL is no command, so it gives nullopt.
  const Case cases[] = {
      {"curl ^\"https://x.test/p^\" ^\n  -H ^\"accept: */*^\"", CommandKind::Curl, "GET", "x.test/p"},
      {"curl 'https://x.test/a' -X POST -H 'User-Agent: Mozilla/5.0' --data-raw 'a=1&b=2'", CommandKind::Curl,
       "POST", "x.test/a"},
      {"wscat -c ws://127.0.0.1:9/echo -H 'X-A: 1'", CommandKind::Wscat, "ws", "127.0.0.1:9/echo"},
      {"https://plain.url/only", std::nullopt, "GET", ""},
  };
  for (const auto& c : cases) {
    // A fresh request for each case, so a method or URL set by one row cannot satisfy the checks
    // of the next.
    auto r = stored_request();
    EXPECT_EQ(apply_pasted_command(r, c.text), c.kind) << c.text;
    EXPECT_TRUE(ascii_iequals(r.method, c.method)) << c.text << ": " << r.method;
    EXPECT_NE(r.url.find(c.url_part), std::string::npos) << c.text;
  }
}

// The copied command, run by the real curl, delivers the encrypted field and the rest.
TEST(CopyCommand, CurlDeliversWhatTheRulesMade) {
  testsupport::LoopbackServer server;
  server.route("/sign", [](const auto&) { return testsupport::reply(200, "ok", {}); });
  ProjectItem project = new_project_item("P");
  RequestItem r = new_request_item("R");
  r.method = "POST";
  r.url = server.url("/sign") + "?q={{q}}";
  // The single quote here and the `$1`, backticks and double quotes in the body are all special to
  // bash. They arrive unchanged only if build_copy_command quotes every argument correctly.
  r.headers = {new_kv_item("X-Sign", "plain {{q}}"), new_kv_item("X-Other", "it's")};
  // The rule says `x-sign` while the header is `X-Sign`: rules find their header without regard to
  // case.
  r.encrypt = {new_kv_item("x-sign", "hmac-sha256")};
  r.encrypt_target = EncryptTarget::Headers;
  r.body_kind = BodyKind::Json;
  r.body_json = "{\"a\": \"$1 `x`\"}";
  // `q` fills the placeholders in the URL and the header, and `hmacKey` supplies the key of the
  // hmac-sha256 rule. Substitution comes before the rule: the server must see the HMAC of `plain
  // v1`, not of `plain {{q}}`.
  const VarMap vars{{"q", "v1"}, {"hmacKey", "secret"}};
  auto snap = snapshot_request(r, project, vars, std::string("sid=1"));
  auto command = build_copy_command(snap);
  ASSERT_TRUE(command) << command.error();

  platform::ProcessSpec spec;
  // The whole command is one argument of `bash -c`, so bash parses its quoting as it would for a
  // line typed in a terminal. The appended flags only keep curl's output out of the way.
  spec.argv = {"bash", "-c", *command + " --silent --output /dev/null"};
  spec.timeout = std::chrono::seconds(20);
  auto run = platform::run_process(spec);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->exit_code, 0) << *command << "\n" << run->err;
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path(), "/sign");
  EXPECT_EQ(got[0].query(), "q=v1");
  EXPECT_EQ(got[0].header("X-Sign"), hmac_sha256_base64("secret", "plain v1"));
  EXPECT_EQ(got[0].header("X-Other"), "it's");
  EXPECT_EQ(got[0].header("Cookie"), "sid=1");
  EXPECT_EQ(got[0].body, "{\"a\": \"$1 `x`\"}");

  // A failing rule gives its message and no command; a WebSocket request skips the rules.
  snap.encrypt_rules = {{"X-Missing", "hmac-sha256"}};
  auto failed = build_copy_command(snap);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Encrypt: header `X-Missing` not found.");
  // The failing rule is still set, so getting a command here shows that the rules were not
  // applied.
  snap.websocket = true;
  auto ws = build_copy_command(snap);
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->starts_with("wscat")) << *ws;
}

}  // namespace
}  // namespace wd::api_bench

namespace wd::api_bench {
namespace {

// A send that picked its cookies by the URL's host goes on from that URL: the snapshot is the one
// made from the request alone, for plain and substituted URLs, sealed variables in the URL and
// elsewhere, one that did not open, and a cookie text with a variable.
TEST(SendSnapshot, FromTheResolvedUrlItIsTheSame) {
  ProjectItem project = new_project_item("P");
  const VarMap vars{{"host", "h.test"}, {"key", "K3Y"}, {"sid", "S1D"}, {"closed", ""}};
  struct Case {
    const char* name;
    const char* url;
    SealedVars sealed;
    std::optional<std::string> cookie;
  };
  // `{{missing}}` has no entry in `vars`, so an unknown name is covered as well. The bool beside a
  // sealed name is true only for the variable that did not open.
  const Case cases[] = {
      {"plain", "http://h.test/x", {}, std::nullopt},
      {"url var", "http://{{host}}/{{missing}}", {}, std::nullopt},
      {"sealed in url", "http://{{host}}/?k={{key}}", {{"key", false}, {"sid", false}}, std::nullopt},
      {"sealed in cookie", "http://{{host}}/", {{"sid", false}}, std::string("s={{sid}}")},
      {"not opened", "http://{{closed}}{{host}}/", {{"closed", true}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestItem r = new_request_item("R");
    r.url = c.url;
    // The header uses `sid` outside the URL, and the rule below needs that header, so both must
    // come out alike even when only the URL was resolved beforehand.
    r.headers = {new_kv_item("X-Sid", "{{sid}}")};
    r.encrypt = {new_kv_item("x-sid", "hmac-sha256")};
    r.listen = {new_kv_item("tok", "$.token")};
    const RequestSnapshot whole = snapshot_request(r, project, vars, c.cookie, c.sealed);
    // The two calls differ only in the resolved URL being handed in, so any difference below comes
    // from that step. The fields are compared one by one, which makes a failure name the field; a
    // field added to the snapshot needs its own line here.
    const RequestSnapshot stepped = snapshot_request(r, project, vars, resolve_url(r, vars), c.cookie, c.sealed);
    EXPECT_EQ(stepped.request, whole.request);
    EXPECT_EQ(stepped.vars, whole.vars);
    EXPECT_EQ(stepped.encrypt_rules, whole.encrypt_rules);
    EXPECT_EQ(stepped.listen_rules, whole.listen_rules);
    EXPECT_EQ(stepped.algorithms, whole.algorithms);
    EXPECT_EQ(stepped.websocket, whole.websocket);
  }
}

}  // namespace
}  // namespace wd::api_bench
