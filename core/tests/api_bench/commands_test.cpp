// curl and wscat commands: the tokenizer, import and export as tables, and the real curl as a
// peer: an exported command reaches the server as our sender does, and a browser's copied
// command imports to the request that curl itself sends.
#include <gtest/gtest.h>

#include <algorithm>

#include "api_bench/commands.hpp"
#include "api_bench/http_send.hpp"
#include "api_bench/preview.hpp"
#include "api_bench/text_forms.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"

namespace wd::api_bench {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenizer, Table) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  std::vector<Case> cases = {
      {"curl -H 'Accept: text/plain' \\\n -s", {"curl", "-H", "Accept: text/plain", "-s"}},
      {"curl -H 'Accept: text/plain' ^\r\n -s", {"curl", "-H", "Accept: text/plain", "-s"}},
      {"a \"x\\ny\"", {"a", "xny"}},
      {"'a\\'", {"a\\"}},
      {"C:\\temp\\x.json", {"C:\\temp\\x.json"}},
      {"a '' b", {"a", "b"}},
      {"a 'open\nrest", {"a", "open\nrest"}},
      {"ab\"c d\"'e f'g", {"abc de fg"}},
      {"a\\ b", {"a", "b"}},
      {"x\\\"y z\"", {"x\\y z"}},
      {"end\\", {"end"}},
      {"\"tail\\", {"tail\\"}},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", {"a", "b", "c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, OptionValuesAndFlags) {
  Tokens args{"curl", "-X", "-d", "--compressed", "-d", "-{{body}}", "-d", "-x://y", "-H"};
  std::size_t i = 1;
  EXPECT_FALSE(take_option_value(args, i, std::nullopt));
  i = 2;
  EXPECT_FALSE(take_option_value(args, i, std::nullopt));
  i = 4;
  EXPECT_FALSE(take_option_value(args, i, std::nullopt));
  i = 6;
  EXPECT_EQ(take_option_value(args, i, std::nullopt), "-x://y");
  EXPECT_EQ(i, 7u);
  i = 8;
  EXPECT_FALSE(take_option_value(args, i, std::nullopt));
  EXPECT_EQ(take_option_value(args, i, std::string()), "");
  EXPECT_TRUE(looks_like_url_arg(" {{base}}/x"));
  EXPECT_TRUE(is_flag_option("--silent"));
  EXPECT_TRUE(is_flag_option("-s"));
  EXPECT_FALSE(is_flag_option("-sS"));
  EXPECT_FALSE(is_flag_option("--SILENT"));
  std::vector<NameValueRow> rows;
  push_header_line(rows, "X-Token: a:b");
  push_header_line(rows, ":nope");
  push_header_line(rows, "  Accept  ");
  push_header_line(rows, "   ");
  EXPECT_EQ(rows, (std::vector<NameValueRow>{{"X-Token", "a:b", true}, {"Accept", "", true}}));
  EXPECT_EQ(parse_form_pairs("a=1&&b=&=c&d"),
            (std::vector<NameValueRow>{{"a", "1", true}, {"b", "", true}, {"", "c", true}, {"d", "", true}}));
  EXPECT_EQ(parse_form_pairs("q=a+b%20c%ZZ").at(0).value, "a b c%ZZ");
}

TEST(CommandImport, Detection) {
  for (const char* yes : {"curl x://y", "$ curl x://y", "sudo curl x://y", "npx -y wscat -c ws://h", "pnpm dlx wscat",
                          "curl.exe x://y", "CURL x://y", "wscat.cmd -c ws://h", "$curl x://y"})
    EXPECT_TRUE(looks_like_command(yes)) << yes;
  for (const char* no : {"echo curl", "time curl x", "/usr/bin/curl x", "", "http://h/"})
    EXPECT_FALSE(looks_like_command(no)) << no;
}

TEST(CommandImport, CurlTable) {
  struct Case {
    const char* what;
    std::string command;
    std::function<void(const ResolvedRequest&)> check;
  };
  std::vector<Case> cases = {
      {"multi-line equals one line", "curl \\\n  -X PUT \\\n  http://h/x", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "PUT");
         EXPECT_EQ(r.url, "http://h/x");
       }},
      {"later URL wins", "curl --url http://a/ http://b/", [](const ResolvedRequest& r) { EXPECT_EQ(r.url, "http://b/"); }},
      {"form data", "curl http://h -d a=1 -d b=2", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.body_kind, BodyKind::Form);
         EXPECT_EQ(r.form_fields, (std::vector<NameValueRow>{{"a", "1", true}, {"b", "2", true}}));
       }},
      {"raw data", "curl http://h -d 'hello world'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.body_kind, BodyKind::Raw);
         EXPECT_EQ(r.body_raw, "hello world");
       }},
      {"json data keeps -X", "curl -X PUT http://h -d '{\"b\":1,\"a\":[2]}'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "PUT");
         EXPECT_EQ(r.body_kind, BodyKind::Json);
         EXPECT_EQ(r.body_json, "{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}");
       }},
      {"--json adds the type", "curl --json '{}' http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"Content-Type", "application/json", true}}));
       }},
      {"--json with a type", "curl --json '{}' -H 'content-TYPE: x/y' http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.headers.size(), 1u);
         EXPECT_EQ(r.body_kind, BodyKind::Json);
       }},
      {"-G moves data to the query", "curl -G -d a=1 'http://h/p?b=2'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.body_kind, BodyKind::None);
         EXPECT_EQ(r.url, "http://h/p");
         EXPECT_EQ(r.query, (std::vector<NameValueRow>{{"a", "1", true}, {"b", "2", true}}));
       }},
      {"-F wins over -d", "curl http://h -F 'f=@/tmp/a b.txt' -F t=v -d x=1", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.body_kind, BodyKind::Multipart);
         ASSERT_EQ(r.multipart_fields.size(), 2u);
         EXPECT_TRUE(r.multipart_fields[0].is_file);
         EXPECT_EQ(r.multipart_fields[0].file_path, "/tmp/a b.txt");
         EXPECT_EQ(r.multipart_fields[1].value, "v");
         EXPECT_TRUE(r.form_fields.empty());
       }},
      {"cookies", "curl http://h -b @jar.txt -b a=1", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"Cookie", "a=1", true}}));
       }},
      {"bearer header moves to auth", "curl http://h -H 'Authorization: Bearer abc'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_kind, AuthKind::Bearer);
         EXPECT_EQ(r.auth_token, "abc");
         EXPECT_TRUE(r.headers.empty());
       }},
      {"basic header moves to auth", "curl http://h -H 'authorization: Basic dTpwOnE='", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_kind, AuthKind::Basic);
         EXPECT_EQ(r.auth_username, "u");
         EXPECT_EQ(r.auth_password, "p:q");
       }},
      {"bad basic stays a header", "curl http://h -H 'Authorization: Basic !!!'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_kind, AuthKind::None);
         EXPECT_EQ(r.headers.size(), 1u);
       }},
      {"-u without colon", "curl -u user http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_username, "user");
         EXPECT_EQ(r.auth_password, "");
       }},
      {"-XPOST", "curl -XPOST http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "POST"); }},
      {"-XPU ignored", "curl -XPU http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "GET"); }},
      {"-d -1 is no value", "curl http://h -d -1", [](const ResolvedRequest& r) { EXPECT_EQ(r.body_kind, BodyKind::None); }},
      {"unknown option's URL value", "curl --data-urlencode http://x/y", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.url, "http://x/y");
       }},
      {"unclosed variable keeps the query", "curl '{{base/x?q=1'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.url, "{{base/x?q=1");
         EXPECT_TRUE(r.query.empty());
       }},
      {"ws URL", "curl ws://h/s", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "WS"); }},
      {"value options skipped", "curl -o out.txt --max-time 5 -A agent -e ref http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"User-Agent", "agent", true}, {"Referer", "ref", true}}));
       }},
      {"head", "curl -I http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "HEAD"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_curl_command(c.command);
    ASSERT_TRUE(r);
    c.check(*r);
  }
  EXPECT_FALSE(parse_curl_command("curl -s example.com"));
  EXPECT_FALSE(parse_curl_command("echo http://h"));
}

TEST(CommandImport, Wscat) {
  auto r = parse_curl_command("wscat -c 'wss://host/path?token=x' -s chat -o https://o --auth u:p -n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "WS");
  EXPECT_EQ(r->url, "wss://host/path");
  EXPECT_EQ(r->query, (std::vector<NameValueRow>{{"token", "x", true}}));
  EXPECT_EQ(r->headers, (std::vector<NameValueRow>{{"Sec-WebSocket-Protocol", "chat", true}, {"Origin", "https://o", true}}));
  EXPECT_EQ(r->auth_kind, AuthKind::Basic);
  EXPECT_FALSE(parse_curl_command("wscat -n"));
}

TEST(CommandExport, CurlTable) {
  ResolvedRequest get;
  get.url = "http://h/p";
  EXPECT_EQ(build_curl_command(get), "curl --request 'GET' \\\n  --url 'http://h/p'");
  ResolvedRequest r;
  r.method = " post ";
  r.url = "http://h/it's";
  r.headers = {{"X-A", " v ", true}, {"cookie", "b=3", true}, {"off", "1", false}, {"CONTENT-type", "a/b", true}};
  r.cookie_header = "a=1; b=2";
  r.auth_kind = AuthKind::Basic;
  r.body_kind = BodyKind::Json;
  r.body_json = "{\"q\":\"$(rm -rf ~)\"}";
  EXPECT_EQ(build_curl_command(r),
            "curl --request 'POST' \\\n"
            "  --url 'http://h/it'\\''s' \\\n"
            "  --header 'X-A:  v ' \\\n"
            "  --header 'CONTENT-type: a/b' \\\n"
            "  --header 'Authorization: Basic Og==' \\\n"
            "  --header 'Cookie: a=1; b=3' \\\n"
            "  --data '{\"q\":\"$(rm -rf ~)\"}'");
  ResolvedRequest form;
  form.method = "POST";
  form.url = "http://h";
  form.body_kind = BodyKind::Form;
  form.form_fields = {{"a", "1", false}};
  form.auth_kind = AuthKind::Bearer;
  EXPECT_EQ(build_curl_command(form),
            "curl --request 'POST' \\\n  --url 'http://h' \\\n  --header 'Content-Type: application/x-www-form-urlencoded'");
  ResolvedRequest mp;
  mp.method = "POST";
  mp.url = "http://h";
  mp.body_kind = BodyKind::Multipart;
  mp.multipart_fields = {{"f", "", "/tmp/{{x}}", true, true}, {"t", "v", "", false, true}};
  EXPECT_EQ(build_curl_command(mp),
            "curl --request 'POST' \\\n  --url 'http://h' \\\n  --form 'f=@/tmp/{{x}}' \\\n  --form 't=v'");
  // The method is quoted as well: it cannot add a command of its own.
  ResolvedRequest evil;
  evil.method = "GET;touch x";
  evil.url = "http://h";
  EXPECT_EQ(build_curl_command(evil).substr(0, 31), "curl --request 'GET;TOUCH X' \\\n");
}

TEST(CommandExport, Wscat) {
  ResolvedRequest r;
  r.method = "WS";
  r.url = "wss://h/s";
  r.query = {{"channel", "main", true}};
  r.headers = {{"Origin", "  ", true},           {"Origin", "https://o", true}, {"Sec-WebSocket-Protocol", "graphql-ws", true},
               {"sec-websocket-protocol", "a, b", true}, {"X-V", "$HOME`id`", true}, {"Cookie", "c=1", true}};
  r.auth_kind = AuthKind::Bearer;
  r.auth_token = "t\"k";
  EXPECT_EQ(build_wscat_command(r),
            "wscat \\\n"
            "  -c \"wss://h/s?channel=main\" \\\n"
            "  -H \"X-V: \\$HOME\\`id\\`\" \\\n"
            "  -H \"Authorization: Bearer t\\\"k\" \\\n"
            "  -H \"Cookie: c=1\" \\\n"
            "  -o \"https://o\" \\\n"
            "  -s \"graphql-ws\" \\\n"
            "  -s \"a\" \\\n"
            "  -s \"b\"");
  EXPECT_EQ(single_quote_arg("it's"), "'it'\\''s'");
  EXPECT_EQ(single_quote_arg(""), "''");
  EXPECT_EQ(double_quote_arg("a$b!\n"), "\"a\\$b!\n\"");
}

// ---- the real curl as a peer ----

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;

struct Seen {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, sorted
};

Seen normalise(const RecordedRequest& q, std::initializer_list<const char*> ignore) {
  Seen s{q.method, q.target, q.body, {}};
  std::string boundary;
  for (const auto& [n, v] : q.headers) {
    auto name = ascii_lower(n);
    if (std::any_of(ignore.begin(), ignore.end(), [&](const char* i) { return name == i; })) continue;
    std::string value = v;
    auto b = value.find("boundary=");
    if (name == "content-type" && b != std::string::npos) {
      boundary = value.substr(b + 9);
      value = value.substr(0, b + 9) + "B";
    }
    s.headers.emplace_back(name, value);
  }
  if (!boundary.empty()) {
    for (auto pos = s.body.find(boundary); pos != std::string::npos; pos = s.body.find(boundary, pos + 1))
      s.body.replace(pos, boundary.size(), "B");
  }
  std::sort(s.headers.begin(), s.headers.end());
  return s;
}

std::string run_shell(const std::string& command) {
  platform::ProcessSpec spec;
  spec.argv = {"bash", "-c", command + " --silent --output /dev/null"};
  spec.timeout = std::chrono::seconds(20);
  auto result = platform::run_process(spec);
  if (!result) return result.error();
  return result->exit_code == 0 ? std::string() : "exit " + std::to_string(result->exit_code) + ": " + result->err;
}

TEST(CurlPeer, AnExportedCommandReachesTheServerAsOurSenderDoes) {
  ASSERT_TRUE(platform::find_program("curl"));
  LoopbackServer server;
  server.route("/api", [](const RecordedRequest&) { return testsupport::reply(200, "ok"); });
  std::vector<ResolvedRequest> requests;
  {
    ResolvedRequest r;
    r.method = "get";
    r.url = server.url("/api?x=1");
    r.query = {{"q", "a b/c", true}, {"off", "1", false}};
    r.headers = {{"X-Quote", "it's \"$HOME\" `id`", true}, {"Cookie", "s=2", true}};
    r.cookie_header = "p=1";
    r.auth_kind = AuthKind::Bearer;
    r.auth_token = "tok";
    requests.push_back(r);
  }
  {
    ResolvedRequest r;
    r.method = "PUT";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Json;
    r.body_json = "{\n  \"message\": \"it's $(x)\"\n}\n";
    r.auth_kind = AuthKind::Basic;
    r.auth_username = "u";
    r.auth_password = "p";
    requests.push_back(r);
  }
  {
    ResolvedRequest r;
    r.method = "POST";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Form;
    r.form_fields = {{"name", "a b&c=d", true}, {"x", "\xC3\xA9", true}};
    requests.push_back(r);
  }
  {
    ResolvedRequest r;
    r.method = "PATCH";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Raw;
    r.body_raw = "line one\nline 'two'\n";
    requests.push_back(r);
  }
  {
    ResolvedRequest r;
    r.method = "DELETE";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Multipart;
    r.multipart_fields = {{"title", "hello", "", false, true}};
    requests.push_back(r);
  }
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method);
    auto before = server.requests().size();
    auto resp = send_http_request(r);
    ASSERT_FALSE(resp.error) << *resp.error;
    auto command = build_curl_command(r);
    ASSERT_EQ(run_shell(command), "") << command;
    ASSERT_TRUE(server.wait_for_requests(before + 2));
    auto ours = normalise(server.requests().at(before), {"user-agent"});
    auto theirs = normalise(server.requests().at(before + 1), {"user-agent"});
    EXPECT_EQ(ours.method, theirs.method);
    EXPECT_EQ(ours.target, theirs.target);
    EXPECT_EQ(ours.body, theirs.body);
    EXPECT_EQ(ours.headers, theirs.headers) << command;
  }
}

TEST(CurlPeer, ABrowsersCopiedCommandImportsToWhatCurlSends) {
  LoopbackServer server;
  server.route("/api/items", [](const RecordedRequest&) { return testsupport::reply(201, "{}"); });
  auto base = server.url("/api/items");
  std::vector<std::string> commands = {
      // Chrome's "Copy as cURL (bash)".
      "curl '" + base + "?page=2&sort=name' \\\n"
      "  -H 'accept: application/json, text/plain, */*' \\\n"
      "  -H 'accept-language: en-US,en;q=0.9' \\\n"
      "  -H 'content-type: application/json' \\\n"
      "  -H 'cookie: session=abc123; theme=dark' \\\n"
      "  -H 'origin: http://127.0.0.1' \\\n"
      "  -H 'authorization: Bearer eyJhbGciOi.J9' \\\n"
      "  --data-raw '{\"name\":\"Widget\",\"tags\":[\"a\",\"b\"]}' \\\n"
      "  --compressed",
      // Firefox's.
      "curl '" + base + "' -X PATCH -H 'Accept: */*' -H 'Content-Type: application/x-www-form-urlencoded; charset=UTF-8' "
      "-H 'X-Requested-With: XMLHttpRequest' --data-raw 'name=Widget+Two&qty=3'",
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    auto imported = parse_curl_command(command);
    ASSERT_TRUE(imported);
    auto before = server.requests().size();
    ASSERT_EQ(run_shell(command), "");
    auto resp = send_http_request(*imported);
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_TRUE(server.wait_for_requests(before + 2));
    // The import lays a JSON body out for editing: the same value, in other blanks (and length).
    auto theirs = normalise(server.requests().at(before), {"user-agent", "accept-encoding", "content-length"});
    auto ours = normalise(server.requests().at(before + 1), {"user-agent", "accept-encoding", "content-length"});
    EXPECT_EQ(ours.method, theirs.method);
    EXPECT_EQ(ours.target, theirs.target);
    auto as_json = [](const std::string& body) { return parse_json_value(body).value_or(body); };
    EXPECT_EQ(as_json(ours.body), as_json(theirs.body));
    EXPECT_EQ(ours.headers, theirs.headers);
  }
}

}  // namespace
}  // namespace wd::api_bench
