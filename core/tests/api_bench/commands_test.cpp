// curl and wscat commands: the tokenizer, import and export as tables, and the real curl as a
// peer: an exported command reaches the server as our sender does, and a browser's copied
// command imports to the request that curl itself sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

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
  // A backslash outside quotes stays when an ordinary character follows, which keeps
  // C:\temp\x.json whole, and is dropped before a blank or at the end of the text. An unclosed
  // quote runs to the end, line breaks included. Quoted and bare pieces that touch join into one
  // token. The no-break space and the ideographic space separate tokens just as an ASCII blank
  // does.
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

// Read as the shell the command was written for: bash's $'...' and '\'', and the Windows command
// interpreter's ^"...^" with caret escapes, backslash-escaped quotes and caret line ends.
TEST(Tokenizer, ShellQuotingOfBrowserCopies) {
  struct Case {
    std::string text;
    Tokens tokens;
  };
  std::vector<Case> cases = {
      {"curl --data-raw $'it\\'s \\u0021\\n\\r\\t\\\\ \\\"q\\\"'",
       {"curl", "--data-raw", "it's !\n\r\t\\ \"q\""}},
      {"x $'\\x41\\101\\u00e9\\U0001F600\\e\\q'", {"x", "AA\xC3\xA9\xF0\x9F\x98\x80\x1B\\q"}},
      {"x a$'b'c $", {"x", "abc", "$"}},
      {"x 'it'\\''s'", {"x", "it's"}},
      {"x \"a\\\nb\"", {"x", "ab"}},
      {"curl ^\"http://h/a?x=1^&y=2^\" ^\n  -H ^\"x-q: ^\\^\"q^\\^\" ^%^PATH^% ^^ ^| ^<b^>^\" ^\r\n  --data-raw ^\"a^\n\nb^\"",
       {"curl", "http://h/a?x=1&y=2", "-H", "x-q: \"q\" %PATH% ^ | <b>", "--data-raw", "a\nb"}},
      // The interpreter's own quotes switch caret escapes off and on at every double quote.
      {"curl -X POST \"http://h\" ^\n -d \"{\\\"a\\\":\\\"x^y\\\"}\" -H 'A: b'",
       {"curl", "-X", "POST", "http://h", "-d", "{\"a\":\"xy\"}", "-H", "A: b"}},
      // Backslashes stay unless they stand before a double quote: a run before one is halved.
      {"curl ^\"C:\\\\dir\\\\^\" x\\\\\\\"y", {"curl", "C:\\\\dir\\", "x\\\"y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.tokens) << c.text;
}

TEST(Tokenizer, OptionValuesAndFlags) {
  // Indexes matter below: i points at the option itself, and the candidate value is the token
  // after it. Position 1 is followed by -d, 2 by --compressed and 4 by -{{body}}; all three are
  // refused because they begin with a dash.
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
  // The last token has no successor, so there is no value. The third parameter hands over a value
  // directly, and an empty string there still counts as one: the result is "" and not an absent
  // value.
  i = 8;
  EXPECT_FALSE(take_option_value(args, i, std::nullopt));
  EXPECT_EQ(take_option_value(args, i, std::string()), "");
  EXPECT_TRUE(looks_like_url_arg(" {{base}}/x"));
  EXPECT_TRUE(is_flag_option("--silent"));
  EXPECT_TRUE(is_flag_option("-s"));
  // Flags are matched as whole, case-sensitive words, so the bundle -sS is not taken as -s plus
  // -S.
  EXPECT_FALSE(is_flag_option("-sS"));
  EXPECT_FALSE(is_flag_option("--SILENT"));
  // The four calls append to the same list and leave two rows. The split is at the first colon, so
  // a:b survives as a value; a line with an empty name or only blanks adds nothing; a line without
  // a colon becomes a trimmed name with an empty value.
  std::vector<NameValueRow> rows;
  push_header_line(rows, "X-Token: a:b");
  push_header_line(rows, ":nope");
  push_header_line(rows, "  Accept  ");
  push_header_line(rows, "   ");
  EXPECT_EQ(rows, (std::vector<NameValueRow>{{"X-Token", "a:b", true}, {"Accept", "", true}}));
  // The empty piece between the two ampersands is dropped, but =c is kept with an empty name, and
  // both b= and d give an empty value.
  EXPECT_EQ(parse_form_pairs("a=1&&b=&=c&d"),
            (std::vector<NameValueRow>{{"a", "1", true}, {"b", "", true}, {"", "c", true}, {"d", "", true}}));
  // Both + and %20 decode to a blank, while %ZZ is no valid escape and stays as written instead of
  // failing the whole parse.
  EXPECT_EQ(parse_form_pairs("q=a+b%20c%ZZ").at(0).value, "a b c%ZZ");
}

// A prompt sign, sudo and package runners may stand before the program name, which is matched
// without regard to case and with a Windows suffix. Other leading words, and curl given by its
// path, are not recognised.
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
    // Receives the imported request, and runs only after the loop has asserted that the import
    // succeeded, so the checks may read it without testing for an empty result.
    std::function<void(const ResolvedRequest&)> check;
  };
  std::vector<Case> cases = {
      {"multi-line equals one line", "curl \\\n  -X PUT \\\n  http://h/x", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "PUT");
         EXPECT_EQ(r.url, "http://h/x");
       }},
      {"later URL wins", "curl --url http://a/ http://b/", [](const ResolvedRequest& r) { EXPECT_EQ(r.url, "http://b/"); }},
      {"form data", "curl http://h -d a=1 -d b=2", [](const ResolvedRequest& r) {
         // No -X is given, so the presence of data turns the method into POST. Each -d adds to the
         // same body, and since the joined text reads as name=value pairs it becomes form rows.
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
         // The body is laid out again with two blanks per level, but the keys stay in the order
         // they were written: b before a, not sorted.
         EXPECT_EQ(r.body_json, "{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}");
       }},
      {"--json adds the type", "curl --json '{}' http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"Content-Type", "application/json", true}}));
       }},
      {"--json with a type", "curl --json '{}' -H 'content-TYPE: x/y' http://h", [](const ResolvedRequest& r) {
         // Header names are compared without regard to case, so the command's own content-TYPE
         // stops --json from adding a second one.
         EXPECT_EQ(r.headers.size(), 1u);
         EXPECT_EQ(r.body_kind, BodyKind::Json);
       }},
      {"-G moves data to the query", "curl -G -d a=1 'http://h/p?b=2'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.body_kind, BodyKind::None);
         EXPECT_EQ(r.url, "http://h/p");
         // The data pairs come before the pairs already in the URL, hence a ahead of b, and the
         // URL itself is left without its query.
         EXPECT_EQ(r.query, (std::vector<NameValueRow>{{"a", "1", true}, {"b", "2", true}}));
       }},
      {"-F wins over -d", "curl http://h -F 'f=@/tmp/a b.txt' -F t=v -d x=1", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.body_kind, BodyKind::Multipart);
         // The count is asserted, not merely expected, because the next lines index into the list.
         // The -d x=1 leaves no trace: form_fields ends up empty.
         ASSERT_EQ(r.multipart_fields.size(), 2u);
         EXPECT_TRUE(r.multipart_fields[0].is_file);
         EXPECT_EQ(r.multipart_fields[0].file_path, "/tmp/a b.txt");
         EXPECT_EQ(r.multipart_fields[1].value, "v");
         EXPECT_TRUE(r.form_fields.empty());
       }},
      {"cookies", "curl http://h -b @jar.txt -b a=1", [](const ResolvedRequest& r) {
         // The value beginning with @ contributes no cookie, so the header holds a=1 alone.
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"Cookie", "a=1", true}}));
       }},
      {"bearer header moves to auth", "curl http://h -H 'Authorization: Bearer abc'", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_kind, AuthKind::Bearer);
         EXPECT_EQ(r.auth_token, "abc");
         // The value is moved, not copied: the header list must no longer hold it once the auth
         // fields carry it.
         EXPECT_TRUE(r.headers.empty());
       }},
      {"basic header moves to auth", "curl http://h -H 'authorization: Basic dTpwOnE='", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_kind, AuthKind::Basic);
         EXPECT_EQ(r.auth_username, "u");
         // The decoded text is u:p:q. It is split at the first colon only, since a password may
         // contain colons but a user name may not.
         EXPECT_EQ(r.auth_password, "p:q");
       }},
      {"bad basic stays a header", "curl http://h -H 'Authorization: Basic !!!'", [](const ResolvedRequest& r) {
         // Text that is not Base64 cannot be split into a name and a password, so the header stays
         // in the list and no auth kind is set, which keeps what the user wrote.
         EXPECT_EQ(r.auth_kind, AuthKind::None);
         EXPECT_EQ(r.headers.size(), 1u);
       }},
      {"-u without colon", "curl -u user http://h", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.auth_username, "user");
         EXPECT_EQ(r.auth_password, "");
       }},
      {"-XPOST", "curl -XPOST http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "POST"); }},
      {"-XPU ignored", "curl -XPU http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "GET"); }},
      {"-d takes -1 as its value, as curl does", "curl http://h -d -1 -H -x:1", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.body_kind, BodyKind::Raw);
         EXPECT_EQ(r.body_raw, "-1");
         // The header value -x:1 also begins with a dash; it is taken as the value of -H and then
         // split at its colon into the name -x and the value 1.
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"-x", "1", true}}));
       }},
      {"an option at the end has no value", "curl http://h -d", [](const ResolvedRequest& r) {
         // Without a value the -d counts for nothing, so it must not switch the method to POST
         // either.
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.body_kind, BodyKind::None);
       }},
      {"unknown option's URL value", "curl --data-urlencode http://x/y", [](const ResolvedRequest& r) {
         EXPECT_EQ(r.url, "http://x/y");
       }},
      {"unclosed variable keeps the query", "curl '{{base/x?q=1'", [](const ResolvedRequest& r) {
         // The question mark stands after an opening {{ that is never closed, so it may belong to
         // the variable. Cutting there would tear the text apart, and the URL is kept whole.
         EXPECT_EQ(r.url, "{{base/x?q=1");
         EXPECT_TRUE(r.query.empty());
       }},
      {"ws URL", "curl ws://h/s", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "WS"); }},
      {"value options skipped", "curl -o out.txt --max-time 5 -A agent -e ref http://h", [](const ResolvedRequest& r) {
         // The values of -o and --max-time must be consumed along with their options, or out.txt
         // and 5 would be left over as loose arguments. -A and -e turn into the headers they stand
         // for.
         EXPECT_EQ(r.headers, (std::vector<NameValueRow>{{"User-Agent", "agent", true}, {"Referer", "ref", true}}));
       }},
      {"head", "curl -I http://h", [](const ResolvedRequest& r) { EXPECT_EQ(r.method, "HEAD"); }},
      {"json numbers and repeated keys kept as written",
       "curl http://h -H 'Content-Type: application/json' -d '{\"n\":12345678901234567890123,\"f\":1.50,\"e\":1E+2,"
       "\"k\":1,\"k\":2,\"s\":\"\\u00e9\\/\",\"o\":{},\"a\":[ ],\"z\":[{\"x\":null}]}'",
       [](const ResolvedRequest& r) {
         EXPECT_EQ(r.body_kind, BodyKind::Json);
         EXPECT_EQ(r.body_json,
                   "{\n  \"n\": 12345678901234567890123,\n  \"f\": 1.50,\n  \"e\": 1E+2,\n  \"k\": 1,\n  \"k\": 2,\n"
                   "  \"s\": \"\\u00e9\\/\",\n  \"o\": {},\n  \"a\": [],\n  \"z\": [\n    {\n      \"x\": null\n    }\n  ]\n}");
       }},
      {"json text that does not parse stays", "curl http://h --json '{\"a\": 1,}'", [](const ResolvedRequest& r) {
         // The trailing comma makes this invalid JSON. The text is then passed on untouched, so a
         // half-finished body is not lost.
         EXPECT_EQ(r.body_json, "{\"a\": 1,}");
       }},
      {"--form-string keeps a leading @ as text", "curl http://h --form-string 'a=@x' -F 'b=<y'", [](const ResolvedRequest& r) {
         ASSERT_EQ(r.multipart_fields.size(), 2u);
         EXPECT_FALSE(r.multipart_fields[0].is_file);
         EXPECT_EQ(r.multipart_fields[0].value, "@x");
         EXPECT_TRUE(r.multipart_fields[0].file_path.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_curl_command(c.command);
    // ASSERT leaves the whole test at the first command that fails to import, because the check
    // below dereferences the result; the trace line names the row.
    ASSERT_TRUE(r);
    c.check(*r);
  }
  // A bare host without a scheme is not accepted as a URL, so there is nothing to send and the
  // import fails.
  EXPECT_FALSE(parse_curl_command("curl -s example.com"));
  EXPECT_FALSE(parse_curl_command("echo http://h"));
}

TEST(CommandImport, Wscat) {
  // The same entry point serves wscat. The method becomes WS, -s and -o become the headers they
  // stand for, --auth becomes Basic auth, and the query is split off the URL as it is for curl.
  auto r = parse_curl_command("wscat -c 'wss://host/path?token=x' -s chat -o https://o --auth u:p -n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "WS");
  EXPECT_EQ(r->url, "wss://host/path");
  EXPECT_EQ(r->query, (std::vector<NameValueRow>{{"token", "x", true}}));
  EXPECT_EQ(r->headers, (std::vector<NameValueRow>{{"Sec-WebSocket-Protocol", "chat", true}, {"Origin", "https://o", true}}));
  EXPECT_EQ(r->auth_kind, AuthKind::Basic);
  // An import without a URL is refused even when the program name is recognised.
  EXPECT_FALSE(parse_curl_command("wscat -n"));
}

TEST(CommandExport, CurlTable) {
  ResolvedRequest get;
  get.url = "http://h/p";
  // A request with nothing but a URL shows the fixed frame: the method, the URL and --location,
  // each option on its own line and joined by a backslash at the line end.
  EXPECT_EQ(build_curl_command(get), "curl --request 'GET' \\\n  --url 'http://h/p' \\\n  --location");
  ResolvedRequest r;
  r.method = " post ";
  r.url = "http://h/it's";
  // The disabled row is left out. The cookie row does not become a header of its own but merges
  // with cookie_header by name: b=3 replaces b=2 and a=1 stays, giving one Cookie line.
  r.headers = {{"X-A", " v ", true}, {"cookie", "b=3", true}, {"off", "1", false}, {"CONTENT-type", "a/b", true}};
  r.cookie_header = "a=1; b=2";
  // Both the name and the password are empty here, and the header is still written: Og== is the
  // Base64 form of a single colon.
  r.auth_kind = AuthKind::Basic;
  r.body_kind = BodyKind::Json;
  // Inside single quotes the shell does not expand $(...), so the body reaches curl as plain text.
  r.body_json = "{\"q\":\"$(rm -rf ~)\"}";
  EXPECT_EQ(build_curl_command(r),
            "curl --request 'POST' \\\n"
            "  --url 'http://h/it'\\''s' \\\n"
            "  --location \\\n"
            "  --header 'X-A:  v ' \\\n"
            "  --header 'CONTENT-type: a/b' \\\n"
            "  --header 'Authorization: Basic Og==' \\\n"
            "  --header 'Cookie: a=1; b=3' \\\n"
            "  --data '{\"q\":\"$(rm -rf ~)\"}'");
  ResolvedRequest form;
  form.method = "POST";
  form.url = "http://h";
  form.body_kind = BodyKind::Form;
  // The only row is disabled, so there is no --data option, yet the body kind still brings its
  // Content-Type.
  form.form_fields = {{"a", "1", false}};
  // Unlike Basic with empty fields, Bearer with an empty token writes no Authorization header.
  form.auth_kind = AuthKind::Bearer;
  EXPECT_EQ(build_curl_command(form),
            "curl --request 'POST' \\\n  --url 'http://h' \\\n  --location \\\n  --header 'Content-Type: application/x-www-form-urlencoded'");
  ResolvedRequest mp;
  mp.method = "POST";
  mp.url = "http://h";
  mp.body_kind = BodyKind::Multipart;
  // The file row uses --form, where @ means "read this path", and the {{x}} in it is left in
  // place. The text row uses --form-string, which gives a leading @ or < no meaning.
  mp.multipart_fields = {{"f", "", "/tmp/{{x}}", true, true}, {"t", "v", "", false, true}};
  EXPECT_EQ(build_curl_command(mp),
            "curl --request 'POST' \\\n  --url 'http://h' \\\n  --location \\\n  --form 'f=@/tmp/{{x}}' \\\n  --form-string 't=v'");
  // HEAD as --head (curl would wait for a body after --request HEAD); a body beginning with @
  // through --data-raw (--data would read the file it names).
  ResolvedRequest head;
  head.method = "head";
  head.url = "http://h";
  EXPECT_EQ(build_curl_command(head), "curl --head \\\n  --url 'http://h' \\\n  --location");
  ResolvedRequest at;
  at.method = "POST";
  at.url = "http://h";
  // No type is set on this raw body. The exported header with an empty value tells curl to drop
  // the form type that it would otherwise add to data by itself.
  at.body_kind = BodyKind::Raw;
  at.body_raw = "@/etc/passwd";
  EXPECT_EQ(build_curl_command(at),
            "curl --request 'POST' \\\n  --url 'http://h' \\\n  --location \\\n  --header 'Content-Type:' \\\n"
            "  --data-raw '@/etc/passwd'");
  // The method is quoted as well: it cannot add a command of its own.
  ResolvedRequest evil;
  evil.method = "GET;touch x";
  evil.url = "http://h";
  // The first 31 characters are exactly the first line with its line break. Upper-casing covers
  // the whole method text, so touch becomes TOUCH inside the quotes.
  EXPECT_EQ(build_curl_command(evil).substr(0, 31), "curl --request 'GET;TOUCH X' \\\n");
}

TEST(CommandExport, Wscat) {
  ResolvedRequest r;
  r.method = "WS";
  r.url = "wss://h/s";
  r.query = {{"channel", "main", true}};
  // The blank Origin is skipped and the second one goes to -o. Sub-protocols are gathered from
  // both rows, whatever the case of the name, and a list is cut at its commas, so "a, b" gives two
  // -s options.
  r.headers = {{"Origin", "  ", true},           {"Origin", "https://o", true}, {"Sec-WebSocket-Protocol", "graphql-ws", true},
               {"sec-websocket-protocol", "a, b", true}, {"X-V", "$HOME`id`", true}, {"Cookie", "c=1", true}};
  r.auth_kind = AuthKind::Bearer;
  r.auth_token = "t\"k";
  // The wscat form quotes with double quotes, in which the shell still expands, so $, the backtick
  // and the double quote each need a backslash.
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
  // An empty argument must still be written as a pair of quotes, or the shell would drop it and
  // the next word would take its place.
  EXPECT_EQ(single_quote_arg(""), "''");
  EXPECT_EQ(double_quote_arg("a$b!\n"), "\"a\\$b!\n\"");
}

// ---- the real curl as a peer ----

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;

// A request reduced to what two senders must agree on, so that the tests can compare it field by
// field.
struct Seen {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, sorted
};

// The names in ignore must be given in lower case, because they are compared with the lowered
// header name.
Seen normalise(const RecordedRequest& q, std::initializer_list<const char*> ignore) {
  Seen s{q.method, q.target, q.body, {}};
  std::string boundary;
  for (const auto& [n, v] : q.headers) {
    auto name = ascii_lower(n);
    if (std::any_of(ignore.begin(), ignore.end(), [&](const char* i) { return name == i; })) continue;
    std::string value = v;
    auto b = value.find("boundary=");
    if (name == "content-type" && b != std::string::npos) {
      // The 9 is the length of "boundary=". Each sender makes up its own boundary, so the header
      // value is cut after the equals sign and ends in B; the original is kept for the replacement
      // in the body.
      boundary = value.substr(b + 9);
      value = value.substr(0, b + 9) + "B";
    }
    s.headers.emplace_back(name, value);
  }
  if (!boundary.empty()) {
    // Each delimiter in the body shrinks the same way, so --XyZ-- becomes --B--. The
    // content-length header is not adjusted: a comparison that does not ignore it also needs
    // boundaries of equal length.
    for (auto pos = s.body.find(boundary); pos != std::string::npos; pos = s.body.find(boundary, pos + 1))
      s.body.replace(pos, boundary.size(), "B");
  }
  // Sorted by name and then by value, so the order in which a sender writes its headers does not
  // count.
  std::sort(s.headers.begin(), s.headers.end());
  return s;
}

// Returns an empty string on success and otherwise the reason, so a caller that compares with ""
// prints the reason on failure. The extra options are appended as text, so the command must end
// where further curl arguments can follow.
std::string run_shell(const std::string& command) {
  platform::ProcessSpec spec;
  spec.argv = {"bash", "-c", command + " --silent --output /dev/null"};
  spec.timeout = std::chrono::seconds(20);
  auto result = platform::run_process(spec);
  if (!result) return result.error();
  // Without --fail curl also exits with 0 on an HTTP error status; a non-zero code therefore means
  // that the exchange itself or the command line failed.
  return result->exit_code == 0 ? std::string() : "exit " + std::to_string(result->exit_code) + ": " + result->err;
}

TEST(CurlPeer, AnExportedCommandReachesTheServerAsOurSenderDoes) {
  // A missing curl fails the test instead of skipping it.
  ASSERT_TRUE(platform::find_program("curl"));
  LoopbackServer server;
  server.route("/api", [](const RecordedRequest&) { return testsupport::reply(200, "ok"); });
  std::vector<ResolvedRequest> requests;
  {
    ResolvedRequest r;
    r.method = "get";
    r.url = server.url("/api?x=1");
    // The URL already has a query, so the enabled row has to be joined to x=1, with its blank and
    // slash encoded alike on both sides, while the disabled row must not appear.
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
    // The apostrophe, the $(x) and the final line feed all have to pass through bash unchanged.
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
    // The value contains & and =, which must be percent-encoded or the server would see a further
    // pair.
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
    // A multipart body on a method other than POST, so the exported --request has to override the
    // POST that curl picks for a form.
    r.body_kind = BodyKind::Multipart;
    r.multipart_fields = {{"title", "hello", "", false, true}};
    requests.push_back(r);
  }
  {
    ResolvedRequest r;
    r.method = "HEAD";
    r.url = server.url("/api");
    requests.push_back(r);
  }
  {
    // Would read the file with --data.
    ResolvedRequest r;
    r.method = "POST";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Raw;
    r.body_raw = "@/etc/hostname";
    r.headers = {{"Content-Type", "text/plain", true}};
    requests.push_back(r);
  }
  {
    // With --form these would read files or set a type.
    ResolvedRequest r;
    r.method = "POST";
    r.url = server.url("/api");
    r.body_kind = BodyKind::Multipart;
    r.multipart_fields = {{"a", "@/etc/hostname", "", false, true},
                          {"b", "</etc/hostname", "", false, true},
                          {"c", "x;type=text/html", "", false, true}};
    requests.push_back(r);
  }
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method);
    // The server's log keeps growing over the loop. Our sender goes first, so its request is at
    // index before and curl's is at before + 1; changing the order of the two calls would swap the
    // names below.
    auto before = server.requests().size();
    auto resp = send_http_request(r);
    ASSERT_FALSE(resp.error) << *resp.error;
    auto command = build_curl_command(r);
    ASSERT_EQ(run_shell(command), "") << command;
    ASSERT_TRUE(server.wait_for_requests(before + 2));
    // Only the user agent is ignored here, so accept and content-length have to match as well.
    auto ours = normalise(server.requests().at(before), {"user-agent"});
    auto theirs = normalise(server.requests().at(before + 1), {"user-agent"});
    EXPECT_EQ(ours.method, theirs.method);
    EXPECT_EQ(ours.target, theirs.target);
    EXPECT_EQ(ours.body, theirs.body);
    EXPECT_EQ(ours.headers, theirs.headers) << command;
  }
}

TEST(CurlPeer, AnExportedCommandFollowsRedirectsAsOurSenderDoes) {
  LoopbackServer server;
  server.route("/moved", [](const RecordedRequest&) { return testsupport::reply(302, "", {{"Location", "/api?to=1"}}); });
  server.route("/api", [](const RecordedRequest&) { return testsupport::reply(200, "ok"); });
  ResolvedRequest r;
  r.url = server.url("/moved");
  auto resp = send_http_request(r);
  ASSERT_FALSE(resp.error) << *resp.error;
  auto command = build_curl_command(r);
  ASSERT_EQ(run_shell(command), "") << command;
  // Four requests in order: our /moved, our /api, curl's /moved, curl's /api. Indexes 1 and 3 are
  // therefore the followed ones, and the fourth arrives only because the exported command carries
  // --location.
  ASSERT_TRUE(server.wait_for_requests(4));
  auto requests = server.requests();
  EXPECT_EQ(requests.at(1).target, "/api?to=1");
  EXPECT_EQ(requests.at(3).target, requests.at(1).target);
}

// Browser copies written here as the browsers write them, from an argument list: bash quoting
// (single quotes, $'...' when the text holds a quote, ! or a control character) and the Windows
// command interpreter's (^"...^" with ^ before every unsure character, \ and \" for the
// program's own parser, a doubled line break after a caret for a line feed).
std::string browser_bash_quote(const std::string& s) {
  bool ansi = std::any_of(s.begin(), s.end(), [](char c) {
    // The conversion matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
    // pass for a control character.
    auto u = static_cast<unsigned char>(c);
    return c == '\'' || c == '!' || u < 0x20 || u == 0x7F;
  });
  if (!ansi) return "'" + s + "'";
  std::string out = "$'";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7F || c == '!') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string browser_cmd_quote(const std::string& s) {
  // The passes must run in this order: first the escapes for the program's parser, then carets,
  // which also cover the backslashes and quotes just added. The text a"b becomes a\"b and then
  // a^\^"b.
  std::string step;
  for (char c : s) {
    if (c == '\\') step += "\\\\";
    else if (c == '"') step += "\\\"";
    else step += c;
  }
  static const std::string safe = "_-:=+~'/.,?;()*`";
  std::string careted;
  for (std::size_t i = 0; i < step.size(); ++i) {
    auto u = static_cast<unsigned char>(step[i]);
    bool cont = (u & 0xC0) == 0x80;  // one caret per character, not per byte
    // White space gets no caret here, so line breaks reach the last pass bare and are treated
    // there.
    bool ok = std::isalnum(u) || std::isspace(u) || safe.find(step[i]) != std::string::npos || cont;
    if (!ok) careted += '^';
    careted += step[i];
  }
  // A second caret goes between a percent sign and a following name character, so the interpreter
  // finds no variable name to expand: %PATH% is ^%PATH^% after the caret pass and ^%^PATH^% after
  // this one.
  std::string percent;
  for (std::size_t i = 0; i < careted.size(); ++i) {
    percent += careted[i];
    if (careted[i] == '%' && i + 1 < careted.size() &&
        (std::isalnum(static_cast<unsigned char>(careted[i + 1])) || careted[i + 1] == '_'))
      percent += '^';
  }
  std::string out = "^\"";
  for (std::size_t i = 0; i < percent.size(); ++i) {
    // A CR directly before an LF is skipped, so the pair counts as one line break; a lone CR is
    // written as a line break too.
    if (percent[i] == '\r' && i + 1 < percent.size() && percent[i + 1] == '\n') continue;
    if (percent[i] == '\n' || percent[i] == '\r') out += "^\n\n";
    else out += percent[i];
  }
  return out + "^\"";
}

// "curl" + the arguments, options bare and values quoted, one option per line.
std::string browser_command(const std::vector<std::string>& args, bool cmd) {
  std::string out = "curl";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    // Whatever begins with a dash is written bare as an option, so a value in the list must not
    // begin with one.
    bool option = a.rfind("-", 0) == 0;
    if (option && i > 0) out += cmd ? " ^\n  " : " \\\n  ";
    else out += ' ';
    out += option ? a : (cmd ? browser_cmd_quote(a) : browser_bash_quote(a));
  }
  return out;
}

// JSON text without the blanks between its tokens (strings kept as they are).
std::string json_tokens(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string and blanks after it are kept.
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

// Starts curl without a shell, so the arguments arrive exactly as listed. The result follows the
// same convention as run_shell: empty means success.
std::string run_curl(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.argv = {"curl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  for (const char* a : {"--silent", "--output", "/dev/null"}) spec.argv.emplace_back(a);
  spec.timeout = std::chrono::seconds(20);
  auto result = platform::run_process(spec);
  if (!result) return result.error();
  return result->exit_code == 0 ? std::string() : "exit " + std::to_string(result->exit_code) + ": " + result->err;
}

// Each command runs in the real curl (through bash, or, for the Windows forms, with the argument
// list the command interpreter hands curl) and is imported and sent by us: the server sees the
// same request, JSON bodies compared token by token (the import lays them out for editing).
TEST(CurlPeer, BrowserAndHandWrittenCommandsImportToWhatCurlSends) {
  ASSERT_TRUE(platform::find_program("curl"));
  LoopbackServer server;
  server.route("/api/items", [](const RecordedRequest&) { return testsupport::reply(201, "{}"); });
  auto base = server.url("/api/items");
  // Argument lists as a browser copies a request.
  std::vector<std::vector<std::string>> browser = {
      {base + "?page=2&sort=name", "-H", "accept: application/json", "-H", "content-type: application/json",
       "-H", "x-note: it's 100% \"quoted\" & <b> | ^ ! %PATH% \xC3\xA9",
       "--data-raw", "{\"msg\":\"it's done! \\\"q\\\"\",\n\"n\":12345678901234567890123,\"k\":1,\"k\":2,\"u\":\"\xC3\xA9\"}",
       "--compressed"},
      {base, "-X", "PATCH", "-H", "content-type: application/x-www-form-urlencoded; charset=UTF-8",
       "--data-raw", "name=Widget+Two&note=100%25+sure&x=a%21b"},
      {base, "-X", "PUT", "-H", "content-type: text/plain", "-H", "cookie: a=1; b=it's",
       "--data-raw", "line 1\nline 'two' ^ & | <x> %HOME% \"q\"!\nlast \xC3\xA9"},
      {base + "?q=%22a%22", "-H", "authorization: Bearer eyJ.a-b_c"},
  };
  struct Case {
    std::string text;
    std::vector<std::string> cmd_args;  // for a Windows form: what the interpreter hands curl
  };
  std::vector<Case> cases;
  for (const auto& args : browser) {
    cases.push_back({browser_command(args, false), {}});
    // Bash cannot read the caret form, so this case carries the original list and curl gets that
    // directly; only our import reads the quoted text.
    cases.push_back({browser_command(args, true), args});
  }
  // Written by hand.
  cases.push_back({"curl -X POST \"" + base + "\" -H \"Content-Type: application/json\" \\\n"
                   "  -d \"{\\\"home\\\":\\\"\\$HOME\\\",\\\"n\\\":1.0e400,\\\"p\\\":\\\"C:\\\\\\\\x\\\"}\"",
                   {}});
  cases.push_back({"curl -u 'user:p@ss w' '" + base + "'", {}});
  cases.push_back({"curl -I " + base, {}});
  cases.push_back({"curl '" + base + "' --data-raw 'a=1&b=x+y' -H 'X-Q: it'\\''s'", {}});
  // The list spells out by hand what the quoted text stands for, so the two must be changed
  // together.
  cases.push_back({"curl -X PUT \"" + base + "\" ^\r\n  -H \"Content-Type: application/json\" ^\r\n  -d \"{\\\"a\\\":[1,2.50]}\"",
                   {"-X", "PUT", base, "-H", "Content-Type: application/json", "-d", "{\"a\":[1,2.50]}"}});
  // --compressed makes curl announce encodings, and the new layout of a JSON body changes its
  // length; neither is a difference in the request that the user meant.
  const std::initializer_list<const char*> ignore = {"user-agent", "accept-encoding", "content-length"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto imported = parse_curl_command(c.text);
    ASSERT_TRUE(imported);
    auto before = server.requests().size();
    // Here curl runs first, so its request is at index before and ours follows, the reverse of the
    // export test. Waiting for it to be recorded before sending ours keeps the two indexes apart.
    ASSERT_EQ(c.cmd_args.empty() ? run_shell(c.text) : run_curl(c.cmd_args), "");
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    auto resp = send_http_request(*imported);
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_TRUE(server.wait_for_requests(before + 2));
    auto theirs = normalise(server.requests().at(before), ignore);
    auto ours = normalise(server.requests().at(before + 1), ignore);
    EXPECT_EQ(ours.method, theirs.method);
    EXPECT_EQ(ours.target, theirs.target);
    if (imported->body_kind == BodyKind::Json) EXPECT_EQ(json_tokens(ours.body), json_tokens(theirs.body));
    else EXPECT_EQ(ours.body, theirs.body);
    EXPECT_EQ(ours.headers, theirs.headers);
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
      // Chrome's copy of a multipart form: the body begins with the boundary's dashes.
      "curl '" + base + "' \\\n"
      "  -H 'content-type: multipart/form-data; boundary=----WebKitFormBoundaryX3bY6PBMcxB1vCan' \\\n"
      "  --data-raw $'------WebKitFormBoundaryX3bY6PBMcxB1vCan\\r\\nContent-Disposition: form-data; "
      "name=\"title\"\\r\\n\\r\\nhello\\r\\n------WebKitFormBoundaryX3bY6PBMcxB1vCan--\\r\\n'",
      // Values of known options are taken whatever they begin with.
      "curl '" + base + "' -H 'content-type: text/plain' -d '--not-an-option' -H '-x: 1'",
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    auto imported = parse_curl_command(command);
    ASSERT_TRUE(imported);
    // Each of these commands carries data, so an import that lost the body is caught here, before
    // anything is sent.
    EXPECT_NE(imported->body_kind, BodyKind::None);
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
    // JSON bodies are compared as parsed values, so blanks do not count. A body that does not
    // parse, such as the form or multipart one, falls back to its own text and has to match
    // exactly.
    auto as_json = [](const std::string& body) { return parse_json_value(body).value_or(body); };
    EXPECT_EQ(as_json(ours.body), as_json(theirs.body));
    EXPECT_EQ(ours.headers, theirs.headers);
  }
}

}  // namespace
}  // namespace wd::api_bench
