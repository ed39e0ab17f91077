// Pure text operations: substitution, name-value forms, body previews, byte sizes.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "api_bench/preview.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/response.hpp"
#include "api_bench/text_forms.hpp"

namespace wd::api_bench {
namespace {

// The repair one sequence at a time, as it was before the valid runs were copied whole: each
// maximal invalid subpart becomes one U+FFFD.
std::string reference_lossy(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
      const unsigned char x = b(i + k);
      if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80) break;
    }
    if (n != 0 && k == n) out.append(s.substr(i, n));
    else out += "\xEF\xBF\xBD";
    i += n == 0 ? 1 : k;
  }
  return out;
}

// Every kind of input gives the same text as the repair one sequence at a time: ASCII runs of
// every length around the eight-byte steps, every sequence length, each kind of invalid byte at
// the start, middle and end, and random bytes.
TEST(Utf8Lossy, SameAsOneSequenceAtATime) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"abcdefgh\xFF", "abcdefgh" + r},
      {"\xFE\xFF" "abc", r + r + "abc"},
      {"\xC3", r},
      {"\xE2\x82", r},
      {"\xF0\x9F\x98", r},
      {"\xE0\x80\x80", r + r + r},      // overlong
      {"\xED\xA0\x80", r + r + r},      // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xC0\xAF", r + r},
      {"a\x80" "b", "a" + r + "b"},
      {"1234567\xC3\xA9" "89abcdef", "1234567\xC3\xA9" "89abcdef"},  // a sequence across the step
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(reference_lossy(c.in), c.out) << c.in;
  }
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
  const std::string pieces[] = {"a", "abcdefgh", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xE2\x82", "\xF4\x90"};
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    const int n = static_cast<int>(next() % 24);
    for (int k = 0; k < n; ++k) {
      if (next() % 3 == 0) in += static_cast<char>(next());
      else in += pieces[next() % std::size(pieces)];
    }
    ASSERT_EQ(utf8_lossy(in), reference_lossy(in)) << round;
  }
}

TEST(Substitution, Table) {
  VarMap vars{{"a", "x"}, {"baseUrl", "http://h:1"}, {"empty", ""}, {"self", "{{self}}"}};
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"{{baseUrl}}/health", "http://h:1/health"}, Case{"{{a}}{{a}}", "xx"},
                 Case{"{{{a}}}", "{x}"}, Case{"{{A}} {{ a }}", "{{A}} {{ a }}"}, Case{"{{missing}}", "{{missing}}"},
                 Case{"p{{empty}}q", "pq"}, Case{"{{self}}", "{{self}}"}, Case{"no refs", "no refs"}, Case{"", ""},
                 Case{"{{baseUrl}}", "http://h:1"}, Case{"{{a}}{{baseUrl}}{{a}}/x", "xhttp://h:1x/x"},
                 Case{"{{a", "{{a"}, Case{"a}}", "a}}"}, Case{"{{}}", "{{}}"}, Case{"{{a}}}}", "x}}"},
                 Case{"{{{{a}}", "{{x"}, Case{"{{a}}{{", "x{{"}, Case{"{", "{"}}) {
    EXPECT_EQ(substitute_vars(c.in, vars), c.out) << c.in;
  }
  EXPECT_EQ(substitute_vars("{{a}}", {}), "{{a}}");
}

// A value holding a reference is inserted as it stands, whatever the order of the variables: a
// value a server put into a variable cannot make a request carry another variable's value.
TEST(Substitution, ValuesAreInsertedAsTheyStand) {
  VarMap vars{{"a", "{{b}}"}, {"b", "B"}, {"c", "{{a}}"}, {"comment", "{{zz_secret}}"}, {"zz_secret", "S3CRET"},
              {"open", "{{"}, {"close", "b}}"}};
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"{{a}}|{{c}}", "{{b}}|{{a}}"}, Case{"?text={{comment}}", "?text={{zz_secret}}"},
                 Case{"{{open}}{{close}}", "{{b}}"}, Case{"{{zz_secret}}", "S3CRET"}}) {
    EXPECT_EQ(substitute_vars(c.in, vars), c.out) << c.in;
  }
  std::vector<std::string> used;
  substitute_vars("{{comment}} {{b}} {{none}} {{b}}", vars, &used);
  EXPECT_EQ(used, (std::vector<std::string>{"comment", "b", "b"}));
  substitute_vars("plain", vars, &used);
  EXPECT_EQ(used.size(), 3u);
}

TEST(Substitution, ScopesAndResolve) {
  ProjectsStore store;
  auto p = new_project_item("P");
  auto f = new_folder_item("F");
  f.locals = {new_kv_item(" host ", "folder"), new_kv_item("only_local", "L"), new_kv_item("", "blank")};
  auto off = new_kv_item("off", "1");
  off.enabled = false;
  f.locals.push_back(off);
  p.globals = {new_kv_item("host", "global"), new_kv_item("g", "G")};
  p.stages[0].vars = {new_kv_item("g", "stage")};
  p.selected_folder = f.id;
  p.folders.push_back(f);
  store.selected = p.id;
  store.items.push_back(p);
  auto vars = collect_request_vars(store);
  EXPECT_EQ(vars, (VarMap{{"g", "stage"}, {"host", "global"}, {"only_local", "L"}}));

  auto r = new_request_item("R");
  r.method = "{{g}}";
  r.url = "http://{{host}}/{{only_local}}";
  r.headers = {new_kv_item("X-{{g}}", "{{host}}")};
  r.multipart_fields = {new_multipart_field("{{g}}", "{{g}}")};
  r.multipart_fields[0].file_path = "/tmp/{{g}}";
  r.auth_token = "{{g}}";
  r.auth_username = "{{only_local}}";
  r.auth_password = "p{{g}}";
  r.query = {new_kv_item("{{g}}", "{{only_local}}")};
  r.body_json = "{\"h\":\"{{host}}\"}";
  r.body_raw = "{{g}}{{g}}";
  r.form_fields = {new_kv_item("f{{g}}", "{{missing}}")};
  auto resolved = resolve_request(r, vars, std::string("sid={{g}}"));
  EXPECT_EQ(resolved.query[0], (NameValueRow{"stage", "L", true}));
  EXPECT_EQ(resolved.body_json, "{\"h\":\"global\"}");
  EXPECT_EQ(resolved.body_raw, "stagestage");
  EXPECT_EQ(resolved.form_fields[0], (NameValueRow{"fstage", "{{missing}}", true}));
  EXPECT_EQ(resolved.auth_username, "L");
  EXPECT_EQ(resolved.auth_password, "pstage");
  EXPECT_EQ(resolved.multipart_fields[0].value, "stage");
  EXPECT_EQ(resolved.method, "{{g}}");
  EXPECT_EQ(resolved.url, "http://global/L");
  EXPECT_EQ(resolved.headers[0], (NameValueRow{"X-stage", "global", true}));
  EXPECT_EQ(resolved.multipart_fields[0].name, "stage");
  EXPECT_EQ(resolved.multipart_fields[0].file_path, "/tmp/{{g}}");
  EXPECT_EQ(resolved.auth_token, "stage");
  EXPECT_EQ(resolved.cookie_header, "sid=stage");
}

KvItem disabled_row(const char* name, const char* value) {
  KvItem k = new_kv_item(name, value);
  k.enabled = false;
  return k;
}

// The variables a send uses, for every shape of selection and row: the selected folder's, then
// the project's, then the selected stage's, a later scope (and a later row of one scope) winning;
// names trimmed, values as they stand; disabled rows and blank names left out wherever they are.
// The map owns what it holds: it reads the same after the store is gone, copied or moved.
TEST(Substitution, CollectedVariablesOfEveryScope) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::function<void(ProjectsStore&, ProjectItem&)> set;
    Vars vars;
  };
  const Case cases[] = {
      {"every scope", [](ProjectsStore&, ProjectItem&) {},
       {{"both", "stage"}, {"g", "G"}, {"local", "L"}, {"s", "S"}}},
      {"no project selected", [](ProjectsStore& s, ProjectItem&) { s.selected.reset(); }, {}},
      {"the selected project is gone", [](ProjectsStore& s, ProjectItem&) { s.selected = "proj_none"; }, {}},
      {"no folder selected", [](ProjectsStore&, ProjectItem& p) { p.selected_folder.reset(); },
       {{"both", "stage"}, {"g", "G"}, {"s", "S"}}},
      {"the selected folder is gone", [](ProjectsStore&, ProjectItem& p) { p.selected_folder = "fold_none"; },
       {{"both", "stage"}, {"g", "G"}, {"s", "S"}}},
      {"no stage selected", [](ProjectsStore&, ProjectItem& p) { p.selected_stage.reset(); },
       {{"both", "global"}, {"g", "G"}, {"local", "L"}}},
      {"the second stage", [](ProjectsStore&, ProjectItem& p) { p.selected_stage = p.stages[1].id; },
       {{"both", "global"}, {"g", "G"}, {"local", "L"}, {"uat", "U"}}},
      {"the selected stage is gone", [](ProjectsStore&, ProjectItem& p) { p.selected_stage = "stage_none"; },
       {{"both", "global"}, {"g", "G"}, {"local", "L"}}},
      {"names trimmed, values not",
       [](ProjectsStore&, ProjectItem& p) {
         p.folders[0].locals = {new_kv_item(" \thost\n", " v "), new_kv_item("a b", "x")};
         p.globals = {new_kv_item("host ", "later")};
         p.stages[0].vars.clear();
       },
       {{"a b", "x"}, {"host", "later"}}},
      {"disabled rows and blank names, in every scope",
       [](ProjectsStore&, ProjectItem& p) {
         p.folders[0].locals = {new_kv_item("k", "folder"), disabled_row("gone", "1"), new_kv_item("", "blank")};
         p.globals = {disabled_row("k", "global"), new_kv_item(" \t ", "blank")};
         p.stages[0].vars = {disabled_row("k", "stage"), new_kv_item("\r\n", "blank")};
       },
       {{"k", "folder"}}},
      {"a later row of one scope wins",
       [](ProjectsStore&, ProjectItem& p) {
         p.globals = {new_kv_item("k", "1"), new_kv_item(" k", "2"), disabled_row("k", "3")};
         p.stages[0].vars.clear();
         p.folders[0].locals.clear();
       },
       {{"k", "2"}}},
      {"an empty value wins too",
       [](ProjectsStore&, ProjectItem& p) {
         p.folders[0].locals = {new_kv_item("k", "folder")};
         p.globals = {new_kv_item("k", "")};
         p.stages[0].vars.clear();
       },
       {{"k", ""}}},
      {"names in byte order, letter case kept",
       [](ProjectsStore&, ProjectItem& p) {
         p.folders[0].locals = {new_kv_item("b", "1"), new_kv_item("B", "2"), new_kv_item("a", "3"),
                                new_kv_item("ab", "4"), new_kv_item("A", "5"), new_kv_item("\xC3\x84", "6")};
         p.globals.clear();
         p.stages[0].vars.clear();
       },
       {{"A", "5"}, {"B", "2"}, {"a", "3"}, {"ab", "4"}, {"b", "1"}, {"\xC3\x84", "6"}}},
      {"long names and values",
       [](ProjectsStore&, ProjectItem& p) {
         p.folders[0].locals = {new_kv_item(std::string(40, 'n'), std::string(300, 'v'))};
         p.globals = {new_kv_item(std::string(39, 'n'), "short")};
         p.stages[0].vars = {new_kv_item(std::string(40, 'n'), std::string(100, 'w'))};
       },
       {{std::string(39, 'n'), "short"}, {std::string(40, 'n'), std::string(100, 'w')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectsStore store;
    auto p = new_project_item("P");
    auto f = new_folder_item("F");
    f.locals = {new_kv_item("local", "L"), new_kv_item("both", "folder")};
    p.globals = {new_kv_item("both", "global"), new_kv_item("g", "G")};
    p.stages[0].vars = {new_kv_item("both", "stage"), new_kv_item("s", "S")};
    p.stages[1].vars = {new_kv_item("uat", "U")};
    p.selected_folder = f.id;
    p.folders.push_back(f);
    store.selected = p.id;
    c.set(store, p);
    store.items.push_back(p);
    const auto read = [](const VarMap& vars) {
      Vars out;
      for (const auto& [name, value] : vars) out.emplace_back(std::string(name), std::string(value));
      return out;
    };
    VarMap vars = collect_request_vars(store);
    EXPECT_EQ(read(vars), c.vars);
    EXPECT_EQ(vars.empty(), c.vars.empty());
    for (const auto& [name, value] : c.vars) {
      auto it = vars.find(name);
      ASSERT_NE(it, vars.end()) << name;
      EXPECT_EQ(it->second, value) << name;
      EXPECT_EQ(substitute_vars("<{{" + name + "}}>", vars), "<" + value + ">") << name;
    }
    EXPECT_EQ(vars.find("none"), vars.end());
    // What the send takes along after the store changed or went.
    store = ProjectsStore{};
    const VarMap copy = vars;
    EXPECT_EQ(read(copy), c.vars);
    EXPECT_EQ(copy, vars);
    const VarMap moved = std::move(vars);
    EXPECT_EQ(read(moved), c.vars);
  }
}

// A reference to each of many variables whose names share beginnings, differ in letter case or
// length by one, finds its own value and no other.
TEST(Substitution, EachOfManyVariablesIsFound) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const char* stem : {"a", "ab", "abc", "abd", "b", "B", "base", "baseUrl", "baseUrl2", "z", "_", "0"})
    for (const char* tail : {"", "x", "X", "_1"}) rows.emplace_back(std::string(stem) + tail, "");
  ProjectsStore store;
  auto p = new_project_item("P");
  p.stages[0].vars.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].second = "v" + std::to_string(i) + std::string(i % 3 == 0 ? 20 : 0, '.');
    // Spread over the two scopes, in an order that is not the names'.
    auto& into = i % 2 ? p.globals : p.stages[0].vars;
    into.insert(into.begin(), new_kv_item(rows[i].first, rows[i].second));
  }
  store.selected = p.id;
  store.items.push_back(p);
  const VarMap vars = collect_request_vars(store);
  std::size_t n = 0;
  for (auto it = vars.begin(); it != vars.end(); ++it) ++n;
  EXPECT_EQ(n, rows.size());
  std::string text, want;
  for (const auto& [name, value] : rows) {
    text += "{{" + name + "}}|{{" + name + "?}}|";
    want += value + "|{{" + name + "?}}|";
  }
  EXPECT_EQ(substitute_vars(text, vars), want);
}

// Which variables are sealed, scope by scope as a later one wins: read sealed, held only
// sealed (not opened: true), or named by an algorithm's key; a later plain row of the same name
// makes it plain again. Disabled rows and blank names do not count; names are trimmed.
TEST(Substitution, SealedVariablesOfEveryScope) {
  ProjectsStore store;
  EXPECT_TRUE(collect_sealed_vars(store).empty());
  auto p = new_project_item("P");
  auto f = new_folder_item("F");
  auto sealed = [](const char* name, const char* value, const char* unopened = "") {
    KvItem k = new_kv_item(name, value);
    k.sealed = true;
    k.value_unopened = unopened;
    return k;
  };
  AlgorithmItem hmac, aes, again;
  hmac.key_var = " hmacKey ";
  aes.key_var = "aesKey";
  again.key_var = "hmacKey";
  p.algorithms = {hmac, aes, again};
  KvItem off = sealed("off", "1");
  off.enabled = false;
  KvItem unread = new_kv_item("unread", "");
  unread.value_unopened = "sealed-elsewhere";
  f.locals = {sealed(" tok ", "T"), new_kv_item(" hmacKey ", "k"), new_kv_item("plain", "p"), sealed("gone", "", "x"),
              off, sealed("  ", "blank"), unread};
  p.globals = {sealed("plain", "P"), new_kv_item("tok", "t")};
  p.stages[0].vars = {new_kv_item("aesKey", "v"), new_kv_item("gone", "clear"), sealed("late", "", "y")};
  p.selected_stage = p.stages[0].id;
  p.selected_folder = f.id;
  p.folders.push_back(f);
  store.selected = p.id;
  store.items.push_back(p);
  EXPECT_EQ(collect_sealed_vars(store),
            (SealedVars{{"aesKey", false}, {"hmacKey", false}, {"late", true}, {"plain", false}, {"unread", true}}));
  // Without the folder selected only the project's and the stage's rows count.
  store.items[0].selected_folder.reset();
  EXPECT_EQ(collect_sealed_vars(store), (SealedVars{{"aesKey", false}, {"late", true}, {"plain", false}}));
}

// The URL resolved first (as the send does, to pick the cookies by its host) gives the request
// resolving it whole gives: the same texts, the same secrets in the same order, the same marks.
TEST(Substitution, UrlResolvedFirstGivesTheSameRequest) {
  const VarMap vars{{"host", "h.test"}, {"tok", "T0K"}, {"pw", "PW"}, {"key", "K3Y"}, {"sid", "S1D"}, {"closed", ""}};
  struct Case {
    const char* name;
    const char* url;
    AuthKind auth;
    SealedVars sealed;
    std::optional<std::string> cookie;
  };
  const Case cases[] = {
      {"plain", "http://h/x", AuthKind::None, {}, std::nullopt},
      {"url var", "http://{{host}}/{{missing}}", AuthKind::None, {}, std::nullopt},
      {"sealed in url and header", "http://{{host}}/?k={{key}}", AuthKind::Bearer, {{"key", false}, {"tok", false}},
       std::nullopt},
      {"sealed in cookie", "http://{{host}}/", AuthKind::Basic, {{"sid", false}, {"pw", false}}, std::string("s={{sid}}")},
      {"sealed not opened in url", "http://{{closed}}{{host}}/", AuthKind::None, {{"closed", true}}, std::nullopt},
      {"other kind's secret", "http://{{host}}/{{tok}}", AuthKind::None, {{"tok", false}, {"pw", false}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = new_request_item("R");
    r.url = c.url;
    r.auth_kind = c.auth;
    r.auth_token = "{{tok}}";
    r.auth_username = "u";
    r.auth_password = "{{pw}}";
    r.headers = {new_kv_item("X-Key", "{{key}}"), new_kv_item("X-Host", "{{host}}")};
    r.query = {new_kv_item("q", "{{sid}}")};
    const ResolvedRequest whole = resolve_request(r, vars, c.cookie, c.sealed);
    ResolvedUrl url = resolve_url(r, vars);
    EXPECT_EQ(url.text, whole.url) << c.name;
    const ResolvedRequest stepped = resolve_request(r, vars, std::move(url), c.cookie, c.sealed);
    EXPECT_EQ(stepped.url, whole.url) << c.name;
    EXPECT_EQ(stepped.headers, whole.headers) << c.name;
    EXPECT_EQ(stepped.query, whole.query) << c.name;
    EXPECT_EQ(stepped.cookie_header, whole.cookie_header) << c.name;
    EXPECT_EQ(stepped.auth_kind, whole.auth_kind) << c.name;
    EXPECT_EQ(stepped.auth_token, whole.auth_token) << c.name;
    EXPECT_EQ(stepped.auth_password, whole.auth_password) << c.name;
    EXPECT_EQ(stepped.secrets, whole.secrets) << c.name;
    EXPECT_EQ(stepped.credentials_unopened, whole.credentials_unopened) << c.name;
  }
  // The URL's sealed variables are among the secrets, before the later ones.
  auto r = new_request_item("R");
  r.url = "http://{{host}}/?k={{key}}";
  r.headers = {new_kv_item("X-Sid", "{{sid}}")};
  const ResolvedRequest stepped =
      resolve_request(r, vars, resolve_url(r, vars), std::nullopt, SealedVars{{"key", false}, {"sid", false}});
  EXPECT_EQ(stepped.secrets, (std::vector<std::string>{"K3Y", "S1D"}));
  const SealedVars closed{{"closed", true}};
  auto c = new_request_item("C");
  c.url = "http://{{closed}}h/";
  EXPECT_TRUE(resolve_request(c, vars, resolve_url(c, vars), std::nullopt, closed).credentials_unopened);
}

// What the sender and the exports read from a URL, and why one does not parse: each read twice,
// as a send reads the URL the bar has just read.
TEST(Urls, EveryPartOfEveryKindOfUrl) {
  struct Case {
    const char* url;
    const char* serialized;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    bool explicit_port;
    const char* path;
    std::optional<std::string> query;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/health", "http://127.0.0.1:8080/health", "http", "127.0.0.1", 8080, true, "/health",
       std::nullopt, "", ""},
      {"HTTPS://Api.Example.COM/a/b?x=1&y=%20", "https://Api.Example.COM/a/b?x=1&y=%20", "https", "Api.Example.COM", 443,
       false, "/a/b", std::string("x=1&y=%20"), "", ""},
      {"http://u%40x:p%3Aw@h.test:81/", "http://u%40x:p%3Aw@h.test:81/", "http", "h.test", 81, true, "/", std::nullopt,
       "u@x", "p:w"},
      {"http://[::1]:9/x#frag", "http://[::1]:9/x#frag", "http", "[::1]", 9, true, "/x", std::nullopt, "", ""},
      {"ws://h.test", "ws://h.test/", "ws", "h.test", 80, false, "/", std::nullopt, "", ""},
      {"wss://h.test/s?", "wss://h.test/s", "wss", "h.test", 443, false, "/s", std::string(""), "", ""},
      {"ftp://h.test/f", "ftp://h.test/f", "ftp", "h.test", 21, false, "/f", std::nullopt, "", ""},
      {"gopher://h.test/x", "gopher://h.test/x", "gopher", "h.test", 0, false, "/x", std::nullopt, "", ""},
      {"http://h.test/a b?q=\"<é>\"", "http://h.test/a%20b?q=%22%3C%C3%A9%3E%22", "http", "h.test", 80, false,
       "/a%20b", std::string("q=%22%3C%C3%A9%3E%22"), "", ""},
      {"http://h.test/{x}?'`", "http://h.test/%7Bx%7D?%27`", "http", "h.test", 80, false, "/%7Bx%7D",
       std::string("%27`"), "", ""},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.url) + (round ? " (again)" : ""));
      auto p = parse_url(c.url);
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(p->serialized, c.serialized);
      EXPECT_EQ(p->scheme, c.scheme);
      EXPECT_EQ(p->host, c.host);
      EXPECT_EQ(p->port, c.port);
      EXPECT_EQ(p->explicit_port, c.explicit_port);
      EXPECT_EQ(p->path, c.path);
      EXPECT_EQ(p->query, c.query);
      EXPECT_EQ(p->user, c.user);
      EXPECT_EQ(p->password, c.password);
    }
  }
  const struct {
    const char* url;
    const char* error;
  } bad[] = {
      {"", "Bad scheme"},
      {"h.test/x", "Bad scheme"},
      {"http://", "No host part in the URL"},
      {"http://h.test:99999/", "Port number was not a decimal number between 0 and 65535"},
      {"{{baseUrl}}/health", "Bad scheme"},
  };
  for (const auto& b : bad) {
    for (int round = 0; round < 2; ++round) {
      auto p = parse_url(b.url);
      ASSERT_FALSE(p) << b.url;
      EXPECT_EQ(p.error(), b.error) << b.url;
    }
  }
}

// Which clear texts a request's sealed values give, in which order, and when its credentials are
// taken as unopened: a sealed variable in each field, repeated, in the credentials of another kind,
// not opened; the stored token and password. Resolved whole and URL first alike.
TEST(Substitution, SecretsFromEveryField) {
  const VarMap vars{{"host", "h.test"}, {"tok", "T0K"}, {"pw", "PW"}, {"key", "K3Y"},
                    {"sid", "S1D"},     {"closed", ""},   {"plain", "P"}};
  const SealedVars sealed{{"key", false}, {"sid", false}, {"tok", false}, {"pw", false}, {"closed", true}};
  struct Case {
    const char* name;
    std::function<void(RequestItem&)> set;
    std::vector<std::string> secrets;
    bool unopened;
    AuthKind auth;
  };
  const Case cases[] = {
      {"none", [](RequestItem&) {}, {}, false, AuthKind::None},
      {"header", [](RequestItem& r) { r.headers = {new_kv_item("X-Key", "{{key}}")}; }, {"K3Y"}, false, AuthKind::None},
      {"header then query",
       [](RequestItem& r) {
         r.query = {new_kv_item("k", "{{key}}")};
         r.headers = {new_kv_item("{{sid}}", "v")};
       },
       {"S1D", "K3Y"}, false, AuthKind::None},
      {"bodies", [](RequestItem& r) { r.body_json = "{{key}}", r.body_raw = "{{sid}}"; }, {"K3Y", "S1D"}, false,
       AuthKind::None},
      {"form and multipart",
       [](RequestItem& r) {
         r.form_fields = {new_kv_item("f", "{{key}}")};
         r.multipart_fields = {new_multipart_field("{{sid}}", "v")};
       },
       {"K3Y", "S1D"}, false, AuthKind::None},
      {"file path and method are not substituted",
       [](RequestItem& r) {
         r.method = "{{key}}";
         r.multipart_fields = {new_multipart_field("m", "v")};
         r.multipart_fields[0].file_path = "{{sid}}";
       },
       {}, false, AuthKind::None},
      {"cookie", [](RequestItem&) {}, {"S1D"}, false, AuthKind::None},
      {"bearer from a variable", [](RequestItem& r) { r.auth_kind = AuthKind::Bearer, r.auth_token = "{{tok}}"; },
       {"T0K"}, false, AuthKind::Bearer},
      {"basic password, then the url's",
       [](RequestItem& r) {
         r.auth_kind = AuthKind::Basic, r.auth_username = "u", r.auth_password = "{{pw}}";
         r.url = "http://{{host}}/?k={{key}}";
       },
       {"PW", "K3Y"}, false, AuthKind::Basic},
      {"stored token", [](RequestItem& r) { r.auth_kind = AuthKind::Bearer, r.auth_token = "abc"; }, {"abc"}, false,
       AuthKind::Bearer},
      {"another kind's credentials",
       [](RequestItem& r) { r.auth_token = "{{tok}}", r.auth_username = "{{sid}}", r.auth_password = "{{pw}}"; }, {},
       false, AuthKind::None},
      {"repeated", [](RequestItem& r) { r.url = "http://{{key}}/{{key}}", r.body_raw = "{{key}}"; }, {"K3Y"}, false,
       AuthKind::None},
      {"not a sealed variable", [](RequestItem& r) { r.url = "http://{{plain}}/", r.body_raw = "{{host}}"; }, {},
       false, AuthKind::None},
      {"sealed variable not opened", [](RequestItem& r) { r.url = "http://{{closed}}h/"; }, {}, true, AuthKind::None},
      {"sealed variable not opened in a body", [](RequestItem& r) { r.body_json = "{{closed}}"; }, {}, true,
       AuthKind::None},
      {"stored token not opened",
       [](RequestItem& r) { r.auth_kind = AuthKind::Bearer, r.auth_token_unopened = "sealed"; }, {}, true,
       AuthKind::None},
      {"stored password not opened",
       [](RequestItem& r) { r.auth_kind = AuthKind::Basic, r.auth_username = "{{key}}", r.auth_password_unopened = "x"; },
       {"K3Y"}, true, AuthKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = new_request_item("R");
    r.url = "http://h.test/";
    c.set(r);
    const std::optional<std::string> cookie =
        std::string_view(c.name) == "cookie" ? std::optional<std::string>("s={{sid}}") : std::nullopt;
    const ResolvedRequest whole = resolve_request(r, vars, cookie, sealed);
    const ResolvedRequest stepped = resolve_request(r, vars, resolve_url(r, vars), cookie, sealed);
    for (const ResolvedRequest* out : {&whole, &stepped}) {
      EXPECT_EQ(out->secrets, c.secrets);
      EXPECT_EQ(out->credentials_unopened, c.unopened);
      EXPECT_EQ(out->auth_kind, c.auth);
    }
    EXPECT_EQ(stepped, whole);
    // Without sealed variables only the stored credentials are secrets, and nothing is unopened
    // but a stored one.
    const ResolvedRequest open = resolve_request(r, vars, resolve_url(r, vars), cookie);
    EXPECT_EQ(open.url, whole.url);
    EXPECT_EQ(open.body_raw, whole.body_raw);
    EXPECT_EQ(open.credentials_unopened, r.auth_token_unopened.size() + r.auth_password_unopened.size() > 0);
    EXPECT_EQ(open.secrets.size(), (c.auth == AuthKind::Bearer && !open.auth_token.empty()) ||
                                           (c.auth == AuthKind::Basic && !open.auth_password.empty())
                                       ? 1u
                                       : 0u);
  }
}

// White space at either end goes, ASCII or not; a byte that is not UTF-8 stays, as does what
// lies between.
TEST(TrimWhiteSpace, EveryKindOfEnd) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\x1F" "a" "\x1F", "\x1F" "a" "\x1F"},        // unit separators are not white space
      {"\xC2\xA0" "x" "\xE2\x80\x83", "x"},         // no-break space, em space
      {"\xE3\x80\x80 \xC2\x85" "x \xE2\x80\xA9", "x"},  // ideographic space, next line, paragraph separator
      {" \xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},     // a zero-width space is not white space
      {" \xFF ", "\xFF"},
      {"\xE2\x80 ", "\xE2\x80"},                       // a cut sequence stays
      {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
      {"a\t", "a"},
      {"\ta", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ws(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(CookieText, ParseAndFormat) {
  using P = std::vector<CookiePair>;
  EXPECT_EQ(parse_kv_lines("Cookie: a=1; Path=/; b=2"), (P{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_kv_lines("Set-Cookie: sid=abc; HttpOnly; Max-Age=60"), (P{{"sid", "abc"}}));
  EXPECT_EQ(parse_kv_lines("A=1\na=2"), (P{{"A", "2"}}));
  EXPECT_EQ(parse_kv_lines("x; =3; SameSite=Lax; ok=1"), (P{{"ok", "1"}}));
  std::string netscape =
      "# Netscape HTTP Cookie File\n"
      ".h.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n"
      "#HttpOnly_.h.com\tTRUE\t/\tFALSE\t0\ttok\txyz\n"
      "short\tline\tonly\tfour\ttabs\n";
  EXPECT_EQ(parse_kv_lines(netscape), (P{{"sid", "abc"}, {"tok", "xyz"}}));
  EXPECT_EQ(parse_kv_lines("a=1\tb=2;c=3"), (P{{"a", "1\tb=2"}, {"c", "3"}}));
  EXPECT_EQ(format_kv_lines({}), "");
  EXPECT_EQ(format_kv_lines({{" sid ", "1"}, {"  ", "x"}, {"v", "  lead"}}), "sid=1\nv=  lead");
}

TEST(CookieText, HeaderParseAndMerge) {
  using P = std::vector<CookiePair>;
  EXPECT_EQ(parse_cookie_header("a=1;; b=2; c"), (P{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_cookie_header("a=1; A=2"), (P{{"a", "1"}, {"A", "2"}}));
  EXPECT_EQ(merge_cookie_headers(std::string("a=1; b=2"), {"B=3; c=4"}), "a=1; b=3; c=4");
  EXPECT_EQ(merge_cookie_headers(std::nullopt, {"", " ; "}), std::nullopt);
  EXPECT_EQ(merge_cookie_headers(std::nullopt, {}), std::nullopt);
}

TEST(FormEncoding, DecodeAndEncode) {
  EXPECT_EQ(percent_decode_form("a%20b+c"), "a b c");
  EXPECT_EQ(percent_decode_form("x%"), "x%");
  EXPECT_EQ(percent_decode_form("x%2"), "x%2");
  EXPECT_EQ(percent_decode_form("%zz"), "%zz");
  EXPECT_EQ(percent_decode_form("%e4%B8%AD"), "\xE4\xB8\xAD");
  EXPECT_EQ(percent_decode_form("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(form_encode_component("a b~*\xC3\xA9"), "a+b~%2A%C3%A9");
  EXPECT_EQ(www_form_serialize("a b~*"), "a+b%7E*");
}

TEST(QueryStrings, SplitAndBuild) {
  auto [url, rows] = split_url_query("http://h/p?a=1&&b&c=%2F");
  EXPECT_EQ(url, "http://h/p");
  EXPECT_EQ(rows, (std::vector<NameValueRow>{{"a", "1", true}, {"b", "", true}, {"c", "/", true}}));
  EXPECT_EQ(split_url_query("{{base}}/x?q=1").first, "{{base}}/x");
  EXPECT_EQ(split_url_query("{{base/x?q=1").first, "{{base/x?q=1");
  EXPECT_TRUE(split_url_query("{{base/x?q=1").second.empty());

  ResolvedRequest r;
  r.url = "http://h/p?x=1";
  r.query = {{"off", "1", false}, {"  ", "2", true}};
  EXPECT_EQ(build_url_with_query(r), "http://h/p?x=1");
  r.query.push_back({"y", "a b", true});
  EXPECT_EQ(build_url_with_query(r), "http://h/p?x=1&y=a+b");
  r.url = "{{base}}/p";
  r.query = {{"q", "a b*", true}};
  EXPECT_EQ(build_url_with_query(r), "{{base}}/p?q=a+b%2A");
}

// The pairs go on with upper-case hex, behind the URL's own query and before its fragment; the
// URL's scheme and host come out in lower case and its own escapes keep their case.
TEST(QueryStrings, AppendedPairsUseUpperCaseHex) {
  struct Case {
    std::string url;
    std::vector<NameValueRow> rows;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://h/p", {{"path", "/a b", true}, {"name", "caf\xC3\xA9", true}}, "http://h/p?path=%2Fa+b&name=caf%C3%A9"},
      {"http://h/p", {{"k", "~*-._!'()", true}}, "http://h/p?k=%7E*-._%21%27%28%29"},
      {"HTTP://Example.COM/p?x=%2F", {{"y", "%", true}}, "http://example.com/p?x=%2F&y=%25"},
      {"http://h/p?", {{"a", "1", true}}, "http://h/p?a=1"},
      {"http://h/p#top", {{"a", "&=", true}}, "http://h/p?a=%26%3D#top"},
      {"http://h/p?q=it's", {{"a", "1", true}}, "http://h/p?q=it%27s&a=1"},
  };
  for (const auto& c : cases) {
    ResolvedRequest r;
    r.url = c.url;
    r.query = c.rows;
    EXPECT_EQ(build_url_with_query(r), c.expected) << c.url;
  }
}

TEST(HeaderNames, Canonical) {
  EXPECT_EQ(canonical_header_name("content-type"), "Content-Type");
  EXPECT_EQ(canonical_header_name("x-API-key"), "X-API-Key");
  EXPECT_EQ(canonical_header_name("-x"), "-X");
}

TEST(ByteSizes, Table) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  for (auto c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1 KB"}, Case{1025, "1.0 KB"},
                 Case{1280, "1.2 KB"}, Case{1536, "1.5 KB"}, Case{1792, "1.8 KB"}, Case{1048575, "1024.0 KB"},
                 Case{1048576, "1 MB"}, Case{1048577, "1.0 MB"}, Case{5242880, "5 MB"},
                 Case{1073741823, "1024.0 MB"}, Case{1610612736, "1.5 GB"}, Case{1ull << 40, "1024 GB"},
                 Case{(1ull << 40) + 1, "1024.0 GB"}}) {
    EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
  }
}

TEST(BodyPreview, JsonPrettyAndReindent) {
  EXPECT_EQ(*make_body_preview(PreviewKind::Json, "  {\"b\": [1, 2], \"a\": 1.50}  "),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": 1.5\n}");
  EXPECT_EQ(*make_body_preview(PreviewKind::Json, " \n "), "");
  EXPECT_EQ(*make_body_preview(PreviewKind::Text, " \n "), " \n ");
  EXPECT_EQ(*make_body_preview(PreviewKind::Image, "\x89PNG"), "");
  EXPECT_EQ(*make_body_preview(PreviewKind::Text, "a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(parse_json_value("1e3"), "1000.0");
  EXPECT_EQ(parse_json_value("{\"a\":1,\"a\":2,\"b\":\"/\\u0001\"}"), "{\n  \"a\": 2,\n  \"b\": \"/\\u0001\"\n}");
  EXPECT_FALSE(parse_json_value("[1] x"));

  std::string deep127(127, '['), deep128(128, '[');
  deep127 += std::string(127, ']');
  deep128 += std::string(128, ']');
  EXPECT_TRUE(parse_json_value(deep127));
  EXPECT_FALSE(parse_json_value(deep128));

  EXPECT_EQ(reindent_json_text("{}"), "{\n}");
  EXPECT_EQ(reindent_json_text("[1,2]"), "[\n  1,\n  2\n]");
  EXPECT_EQ(reindent_json_text("two words"), "twowords");
  EXPECT_EQ(reindent_json_text("{\"k\":\"a, b: c\"}"), "{\n  \"k\": \"a, b: c\"\n}");
  EXPECT_EQ(reindent_json_text("]]x"), "\n]\n]x");
  // Strings are copied as they stand, escapes and brackets inside them included, to their end.
  const std::pair<std::string, std::string> strings[] = {
      {R"({"a\"b":"c\\","d":[1,"x"]})", "{\n  \"a\\\"b\": \"c\\\\\",\n  \"d\": [\n    1,\n    \"x\"\n  ]\n}"},
      {R"(["un)", "[\n  \"un"},
      {"\"ends with \\", "\"ends with \\"},
      {R"({ "k" : "v w" , "n" : [ true , null ] })", "{\n  \"k\": \"v w\",\n  \"n\": [\n    true,\n    null\n  ]\n}"},
      {R"([1,"a]b",{"c":"}"}])", "[\n  1,\n  \"a]b\",\n  {\n    \"c\": \"}\"\n  }\n]"},
      {R"("\\\"",x)", "\"\\\\\\\"\",\nx"},
  };
  for (const auto& [text, reindented] : strings) {
    EXPECT_EQ(reindent_json_text(text), reindented) << text;
  }
}

// A JSON preview reads as the parsed document printed, whichever way it is made.
TEST(BodyPreview, JsonPreviewIsThePrintedDocument) {
  for (const char* text : {
           R"({"status":"ok","n":-12,"list":[true,false,null,{"k":"v"}],"deep":{"a":{"b":[1,[2,3]]}}})",
           " [ 1 ,\n 2 ]\t", R"("just a string")", "42", "-7", R"({"cafÃ©":"â¬ 5"})",
           R"({"a":{"x":1},"b":{"x":2}})", R"([{"id":1},{"id":1}])", R"({"k":"a, b: {c} [d]"})",
           // Forms the printer writes its own way.
           R"({"a":1,"a":2})", R"({"e":"é\/"})", R"([1.50,1e3,2E-2])", "[-0]", "[12345678901234567890]",
           R"({"o":{},"l":[ ]})", "[[]]"}) {
    auto printed = parse_json_value(text);
    ASSERT_TRUE(printed) << text;
    EXPECT_EQ(make_preview_text(text), *printed) << text;
  }
  // Answers keyed and nested past what the check holds in place: a key twice in an inner object
  // after 140 keys in all, and in an outer object after 40 nested ones closed.
  auto keys = [](char prefix, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\"" + std::string(1, prefix) + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return out;
  };
  std::string many = "{" + keys('a', 60) + "\"o\":{" + keys('b', 60) + "\"o\":{" + keys('c', 20) + "\"c3\":7}}}";
  std::string deep = "{\"k\":1,\"d\":";
  for (int i = 0; i < 40; ++i) deep += "{\"x\":" + std::to_string(i) + ",\"d\":";
  deep += "0" + std::string(40, '}') + ",\"k\":2}";
  for (const std::string& text : {many, deep}) {
    auto printed = parse_json_value(text);
    ASSERT_TRUE(printed) << text;
    EXPECT_EQ(make_preview_text(text), *printed) << text;
  }
}

TEST(BodyPreview, SizeLimits) {
  // 3 MiB of numbers: cut just past the limit, with the marker.
  std::string numbers = "[";
  while (numbers.size() < (3u << 20)) numbers += "1,";
  numbers += "1]";
  auto cut = reindent_json_text(numbers);
  std::string marker = kPreviewCutMarker;
  ASSERT_GT(cut.size(), kPreviewLimit);
  EXPECT_LT(cut.size(), kPreviewLimit + 64);
  EXPECT_EQ(cut.substr(cut.size() - marker.size()), marker);
  EXPECT_EQ(marker.size(), 24u);
  // A string that crosses the limit is kept whole; the cut comes after it.
  const std::string crossing = "[\"" + std::string(kPreviewLimit, 'x') + "\",\"tail\"]";
  EXPECT_EQ(reindent_json_text(crossing), "[\n  \"" + std::string(kPreviewLimit, 'x') + "\"," + marker);
  // One long string is copied whole: the limit is not checked inside strings.
  std::string str = "\"" + std::string(3u << 20, 'x') + "\"";
  EXPECT_EQ(reindent_json_text(str), str);
  // Exactly 2 MiB of valid JSON is pretty-printed; one byte more goes to the re-indenter.
  std::string exact = "[\"" + std::string(kPreviewLimit - 4, 'y') + "\"]";
  ASSERT_EQ(exact.size(), kPreviewLimit);
  std::string pretty = "[\n  \"" + std::string(kPreviewLimit - 4, 'y') + "\"\n]";
  EXPECT_TRUE(make_preview_text(exact) == pretty);
  // One byte more goes to the re-indenter, which stops at the limit with its marker.
  std::string over = "[ \"" + std::string(kPreviewLimit - 4, 'y') + "\"]";
  auto reindented = make_preview_text(over);
  EXPECT_FALSE(reindented == pretty);
  EXPECT_TRUE(reindented.size() >= marker.size() && reindented.substr(reindented.size() - marker.size()) == marker);
}

TEST(BodyPreview, ByteTests) {
  EXPECT_TRUE(is_image_data(std::string_view("\xFF\xD8\xFF", 3)));
  EXPECT_FALSE(is_image_data("GIF89"));
  EXPECT_TRUE(is_image_data("GIF87a"));
  EXPECT_TRUE(is_image_data("RIFF\x01\x02\x03\x04WEBPVP8 "));
  EXPECT_TRUE(looks_like_text(""));
  EXPECT_FALSE(looks_like_text(std::string("ab\0c", 4)));
  // A character cut by the 4096-byte window still counts as text; a broken one does not.
  std::string cut(4095, 'a');
  cut += "\xE4\xB8\xAD";
  EXPECT_TRUE(looks_like_text(cut));
  std::string broken(4095, 'a');
  broken += "\xE4\x41\x41";
  EXPECT_FALSE(looks_like_text(broken));
  EXPECT_EQ(content_disposition_filename("attachment; FILENAME=\"my file.txt\""), "my file.txt");
  EXPECT_EQ(content_disposition_filename("attachment; filename=a.bin; size=3"), "a.bin");
  EXPECT_EQ(content_disposition_filename("inline"), std::nullopt);
  EXPECT_EQ(content_disposition_filename("attachment; filename*=UTF-8''x.txt"), std::nullopt);
}

TEST(ResponseFingerprint, ChangesWithTheShownParts) {
  HttpResponseView a;
  a.status = 200;
  a.body_bytes = 3;
  a.content_type = "text/plain";
  a.body_raw = std::make_shared<const Bytes>(Bytes{'a', 'b', 'c'});
  auto b = a;
  EXPECT_EQ(response_fingerprint(a), response_fingerprint(b));
  b.body_raw = std::make_shared<const Bytes>(Bytes{'a', 'x', 'c'});
  EXPECT_EQ(response_fingerprint(a), response_fingerprint(b));  // only the ends count
  b.body_raw = std::make_shared<const Bytes>(Bytes{'a', 'b', 'd'});
  EXPECT_NE(response_fingerprint(a), response_fingerprint(b));
  b = a;
  b.status = 201;
  EXPECT_NE(response_fingerprint(a), response_fingerprint(b));
}

}  // namespace
}  // namespace wd::api_bench
