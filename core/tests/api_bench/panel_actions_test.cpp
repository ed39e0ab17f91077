// The projects side of ApiBench's windows and sends: origins as variables, globals into stages,
// stage names, cookies per host, the unauthorized guard, sealed cookies and key variables, and
// the history file's body cap.
#include "api_bench/panel_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "api_bench/constructors.hpp"
#include "api_bench/credentials.hpp"
#include "api_bench/store.hpp"
#include "common/json.hpp"
#include "temp_data_dir.hpp"

namespace wd::api_bench {
namespace {

// A project with one folder of requests, the first selected.
ProjectsStore store_with(std::vector<RequestItem> requests, std::vector<KvItem> globals = {}) {
  ProjectsStore s;
  ProjectItem p = new_project_item("P");
  FolderItem f = new_folder_item("F");
  f.requests = std::move(requests);
  if (!f.requests.empty()) f.selected_request = f.requests[0].id;
  p.selected_folder = f.id;
  p.folders.push_back(std::move(f));
  p.globals = std::move(globals);
  s.selected = p.id;
  s.items.push_back(std::move(p));
  return s;
}

RequestItem request(const std::string& url, std::vector<KvItem> headers = {}) {
  RequestItem r = new_request_item("r");
  r.url = url;
  r.headers = std::move(headers);
  return r;
}

TEST(Origins, SplitAndReplace) {
  auto a = split_url_origin("https://api.example.com:8443/v1/x?q=1#f");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->origin, "https://api.example.com:8443");
  EXPECT_EQ(a->rest, "/v1/x?q=1#f");
  auto b = split_url_origin("{{ host }}/api");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->var, std::optional<std::string>("host"));
  EXPECT_EQ(b->rest, "/api");
  EXPECT_FALSE(split_url_origin("/just/a/path"));
  EXPECT_FALSE(split_url_origin("{{  }}/x"));
  std::string url = "http://h:1/p";
  EXPECT_TRUE(replace_origin_with_var(url, " baseUrl "));
  EXPECT_EQ(url, "{{baseUrl}}/p");
  EXPECT_FALSE(replace_origin_with_var(url, "baseUrl"));  // already that
}

TEST(Origins, PrepareTakesTheVariableOrTheOrigin) {
  auto s = store_with({request("{{host}}/api")}, {new_kv_item("host", "https://h.example")});
  ApplyVarWindowState w;
  ASSERT_EQ(prepare_apply_variable(s, false, w), PrepareError::None);
  EXPECT_EQ(w.value, "https://h.example");
  EXPECT_EQ(w.rest, "/api");
  EXPECT_EQ(w.name, "host");
  EXPECT_TRUE(w.open);
  // A URL starting with {{referer}} does not get "referer" proposed for its domain.
  s = store_with({request("{{referer}}/x")});
  ASSERT_EQ(prepare_apply_variable(s, false, w), PrepareError::None);
  EXPECT_EQ(w.name, "baseUrl");
  // A blank Referer: empty value and rest.
  s = store_with({request("http://a/b", {new_kv_item("Referer", "  ")})});
  ASSERT_EQ(prepare_apply_variable(s, true, w), PrepareError::None);
  EXPECT_EQ(w.value, "");
  EXPECT_EQ(w.rest, "");
  EXPECT_EQ(w.name, "referer");
  ProjectsStore empty;
  EXPECT_EQ(prepare_apply_variable(empty, true, w), PrepareError::SelectRequestFirst);
}

TEST(Origins, ApplyScopesAndExtract) {
  auto s = store_with({request("http://a:1/x"), request("{{baseUrl}}/y"), request("nope")});
  EXPECT_EQ(apply_origin_variable(s, "baseUrl", false, 0), 1u);
  EXPECT_EQ(apply_origin_variable(s, "baseUrl", false, 2), 0u);  // all already use it
  EXPECT_EQ(apply_origin_status(false, "baseUrl", 0), "No URLs with a replaceable domain.");
  EXPECT_EQ(apply_origin_status(true, "r", 3), "Applied Referer {{r}} to 3 requests");
  // A Referer holding only a path gets the bare reference.
  s = store_with({request("x", {new_kv_item("referer", "/only/path")})});
  EXPECT_EQ(apply_origin_variable(s, "ref", true, 1), 1u);
  EXPECT_EQ(s.items[0].folders[0].requests[0].headers[0].value, "{{ref}}");
  // Extract overwrites and enables an existing global.
  KvItem g = new_kv_item("baseUrl", "old");
  g.enabled = false;
  s = store_with({request("https://h/p?q")}, {g});
  ApplyVarWindowState w{"baseUrl", "https://h", "/p?q", true, false, 0};
  EXPECT_EQ(extract_origin_variable(s, w), std::optional<std::string>("baseUrl"));
  const ProjectItem& p = s.items[0];
  ASSERT_EQ(p.globals.size(), 1u);
  EXPECT_EQ(p.globals[0].value, "https://h");
  EXPECT_TRUE(p.globals[0].enabled);
  EXPECT_EQ(p.folders[0].requests[0].url, "{{baseUrl}}/p?q");
}

TEST(Origins, ApplyCandidates) {
  const std::set<std::string> url_vars = {"myReferer"}, ref_vars = {"pageRef"};
  EXPECT_TRUE(is_apply_candidate(new_kv_item("token", ""), false, url_vars, ref_vars));
  EXPECT_FALSE(is_apply_candidate(new_kv_item("referer", ""), false, url_vars, ref_vars));
  EXPECT_TRUE(is_apply_candidate(new_kv_item("myReferer", ""), false, url_vars, ref_vars));
  EXPECT_FALSE(is_apply_candidate(new_kv_item("pageRef", ""), false, url_vars, ref_vars));
  EXPECT_TRUE(is_apply_candidate(new_kv_item("pageRef", ""), true, url_vars, ref_vars));
}

TEST(Stages, ApplyGlobalsInListOrderAndCount) {
  auto s = store_with({}, {new_kv_item("b", "2"), new_kv_item("a", "1"), new_kv_item(" ", "x")});
  s.items[0].globals.push_back(new_kv_item("off", "0"));
  s.items[0].globals.back().enabled = false;
  bool dirty = false;
  ApplyStageWindowState w;
  ASSERT_EQ(prepare_apply_stage(s, dirty, w), PrepareError::None);
  EXPECT_EQ(w.selected, (std::set<std::string>{"a", "b"}));
  ProjectItem& p = s.items[0];
  auto c = apply_globals_to_stage(p, {"a", "b"}, dirty);
  EXPECT_EQ(c.added, 2u);
  ASSERT_EQ(p.stages[0].vars.size(), 2u);
  EXPECT_EQ(p.stages[0].vars[0].name, "b");  // list order, not set order
  EXPECT_TRUE(dirty);
  c = apply_globals_to_stage(p, {"a"}, dirty);
  EXPECT_EQ(apply_stage_status(c, "DEV"), "All 1 already in DEV");
  ASSERT_EQ(prepare_apply_stage(s, dirty, w), PrepareError::None);
  EXPECT_TRUE(w.selected.empty());
  p.globals.clear();
  EXPECT_EQ(prepare_apply_stage(s, dirty, w), PrepareError::NoGlobalsYet);
}

TEST(Stages, UniqueNamesAndDuplicates) {
  std::vector<StageItem> stages = {new_stage_item("DEV"), new_stage_item("UAT")};
  EXPECT_EQ(unique_stage_name("dev", stages, std::nullopt), "dev copy");
  EXPECT_EQ(unique_stage_name("DEV", stages, 0), "DEV");
  EXPECT_EQ(unique_stage_name("  ", stages, std::nullopt), "stage copy");
  stages[1].vars = {new_kv_item("x", "1")};
  stages[1].selected_var = stages[1].vars[0].id;
  StageItem d = duplicate_stage(stages[1]);
  EXPECT_NE(d.id, stages[1].id);
  EXPECT_EQ(d.name, "UAT");
  EXPECT_EQ(d.selected_var, d.vars[0].id);
  EXPECT_NE(d.vars[0].id, stages[1].vars[0].id);
}

// The host that picks a send's cookies, from every shape of URL text the bar may hold: ports,
// user information, IPv6 literals, upper case, no scheme, a path, query or fragment holding
// what looks like another part.
TEST(Cookies, TheHostOfEveryKindOfUrl) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:8080/health", "127.0.0.1"},
      {"https://user:pw@Api.Example.com:8443/x?y", "api.example.com"},
      {"http://a@b@Host.Test/p", "host.test"},
      {"http://user@[::1]:80/", "[::1]"},
      {"http://[::1]:80/", "[::1]"},
      {"http://[FE80::1%25eth0]/", "[fe80::1%25eth0]"},
      {"http://[::1", "[::1"},
      {"http://Host.test?q=/a", "host.test"},
      {"http://host.test#/frag", "host.test"},
      {"host.test/path@x", "host.test"},
      {"HOST.TEST:81", "host.test"},
      {"ftp://h:21", "h"},
      {"http://", ""},
      {"", ""},
      {"http:///path", ""},
      {"http://:80/", ""},
      {"http://h:/", "h"},
      {"mailto:x@y.test", "y.test"},
      {"http://ÄPI.test/", "Äpi.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

// The host read one byte at a time, as the rule says: past the first "://", the authority up to
// the first '/', '?' or '#', after its last '@'; a bracketed literal to its ']', else up to a ':';
// A to Z lowered.
std::string host_byte_by_byte(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  std::size_t start = 0, end = 0;
  for (; end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#'; ++end)
    if (url[end] == '@') start = end + 1;
  std::string_view host = url.substr(start, end - start);
  if (!host.empty() && host.front() == '[') {
    if (const auto close = host.find(']'); close != std::string_view::npos) host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Every mark of an authority at every place around the eight-byte steps, in URLs of every length
// up to forty, gives the host read byte by byte.
TEST(Cookies, TheHostAtEveryPlaceInTheUrl) {
  const char marks[] = {'/', '?', '#', '@', ':', '[', ']', 'A', 'z', '.', '\x80', '\xC3', '\0', '.' + 1, '@' + 1, '@' - 1};
  std::uint32_t seed = 11;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (const char* scheme : {"", "http://", "HTTPS://", "x:/", ":///"}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (int round = 0; round < 40; ++round) {
        std::string url = scheme;
        for (std::size_t i = 0; i < length; ++i)
          url += next() % 3 == 0 ? marks[next() % std::size(marks)] : static_cast<char>('a' + next() % 26 - (next() % 2) * 32);
        ASSERT_EQ(url_host(url), host_byte_by_byte(url)) << ::testing::PrintToString(url);
      }
    }
  }
}

TEST(Cookies, SetCookieKeepsItsHostAndGoesBackOnlyThere) {
  ProjectItem p = new_project_item("P");
  EXPECT_EQ(import_set_cookies(p, {" sid = abc ; Path=/; HttpOnly", "novalue; Path=/", "=x"}, "127.0.0.1"), 1u);
  ASSERT_EQ(p.cookies.size(), 1u);
  EXPECT_EQ(p.cookies[0].name, "sid");
  EXPECT_EQ(p.cookies[0].value, "abc");
  EXPECT_EQ(p.cookies[0].host, "127.0.0.1");
  import_set_cookies(p, {"sid=other"}, "localhost");
  EXPECT_EQ(cookie_header_for_host(p, "127.0.0.1", false), std::optional<std::string>("sid=abc"));
  EXPECT_EQ(cookie_header_for_host(p, "localhost", false), std::optional<std::string>("sid=other"));
  EXPECT_EQ(cookie_header_for_host(p, "example.org", false), std::nullopt);
  EXPECT_EQ(url_host("https://user:pw@Api.Example.com:8443/x?y"), "api.example.com");
  EXPECT_EQ(url_host("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(url_host("http://Host.test?q=/a"), "host.test");
  EXPECT_EQ(url_host("http://host.test#/frag"), "host.test");
  EXPECT_EQ(url_host("host.test/path@x"), "host.test");
  RequestItem r = request("http://localhost/", {new_kv_item("Cookie", "a=1; b=2")});
  EXPECT_TRUE(merge_request_cookie_headers(p, r, "localhost"));
  EXPECT_EQ(cookie_header_for_host(p, "localhost", false), std::optional<std::string>("sid=other; a=1; b=2"));
}

// A cookie typed by hand in an older store has no host: it goes to no host at all (before, every
// host got it, so one peer got a cookie meant for another), it does not refuse a send when it did
// not open, and it is named until it is given a host through the Value text.
TEST(Cookies, ACookieWithNoHostGoesNowhereUntilItHasOne) {
  ProjectItem p = new_project_item("P");
  import_set_cookies(p, {"sid=bank"}, "bank.test");
  p.cookies.push_back(new_kv_item("token", "t"));
  p.cookies.push_back(new_kv_item("lang", "en"));
  p.cookies.push_back(new_kv_item("off", "1"));
  p.cookies.back().enabled = false;
  p.cookies.push_back(new_kv_item("  ", "blank"));
  KvItem unopened = new_kv_item("old", "");
  unopened.value_unopened = "sealed-elsewhere";
  p.cookies.push_back(unopened);
  for (const char* host : {"bank.test", "tracker.test", ""}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(cookie_header_for_host(p, host, true),
              std::string_view(host) == "bank.test" ? std::optional<std::string>("sid=bank") : std::nullopt);
    EXPECT_FALSE(cookies_unopened_for_host(p, host, true));
  }
  EXPECT_EQ(hostless_cookie_names(p), (std::vector<std::string>{"token", "lang", "old"}));

  // Moved below a host's line, a cookie goes to that host only and is no longer named.
  EXPECT_EQ(cookies_value_text(p), "token=t\nlang=en\nold=\n[bank.test]\nsid=bank");
  EXPECT_TRUE(replace_project_cookies(p, "lang=en\nold=\n[bank.test]\nsid=bank\ntoken=t").empty());
  EXPECT_EQ(cookie_header_for_host(p, "bank.test", true), std::optional<std::string>("sid=bank; token=t"));
  EXPECT_EQ(cookie_header_for_host(p, "tracker.test", true), std::nullopt);
  EXPECT_EQ(hostless_cookie_names(p), (std::vector<std::string>{"lang", "old"}));
}

// A host line of the Value text is taken as a send's URL gives its host, so the cookie below it
// reaches that host: with a port, a scheme and path, upper case, a leading dot, or a bare IPv6
// address (before, such a cookie was kept for a host no send has and silently never sent).
TEST(Cookies, AHostLineReachesTheHostItNames) {
  struct Case {
    const char* line;
    const char* url;
  };
  const Case cases[] = {
      {"[api.test]", "http://api.test/x"},
      {"[api.test:8443]", "https://api.test:8443/x"},
      {"[https://API.Test/login]", "http://api.test:8080/"},
      {"[.api.test]", "http://api.test/"},
      {"[127.0.0.1:8080]", "http://127.0.0.1:8080/"},
      {"[::1]", "http://[::1]:8080/"},
      {"[[::1]:8080]", "http://[::1]/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProjectItem p = new_project_item("P");
    EXPECT_TRUE(replace_project_cookies(p, std::string(c.line) + "\nsid=1").empty());
    EXPECT_EQ(cookie_header_for_host(p, url_host(c.url), true), std::optional<std::string>("sid=1"));
    EXPECT_EQ(cookie_header_for_host(p, "other.test", true), std::nullopt);
    // The text shows the host as it is kept, and reads back the same.
    const std::string shown = cookies_value_text(p);
    EXPECT_TRUE(replace_project_cookies(p, shown).empty());
    EXPECT_EQ(cookies_value_text(p), shown);
  }
}

// A cookie whose sealed value could not be opened shows empty in the Value text: an edit of the
// text keeps it sealed, also when it is moved below a host's line (the road the notice of a
// cookie with no host gives); a value typed for it replaces it.
TEST(Cookies, AnEditOfTheValueTextKeepsSealedCookiesSealed) {
  ProjectItem p = new_project_item("P");
  import_set_cookies(p, {"sid=bank; Secure"}, "bank.test");
  KvItem sealed = new_kv_item("session", "");
  sealed.value_unopened = "sealed-elsewhere";
  sealed.host = "bank.test";
  p.cookies.push_back(sealed);
  KvItem hostless = new_kv_item("legacy", "");
  hostless.value_unopened = "sealed-too";
  p.cookies.push_back(hostless);
  const std::string text = cookies_value_text(p);
  EXPECT_EQ(text, "legacy=\n[bank.test]\nsid=bank\nsession=");

  // Adding one cookie and moving the hostless one below the bank's line.
  EXPECT_TRUE(replace_project_cookies(p, "[bank.test]\nsid=bank\nsession=\nlang=en\nlegacy=").empty());
  auto find = [&](const char* name) {
    auto it = std::find_if(p.cookies.begin(), p.cookies.end(), [&](const KvItem& k) { return k.name == name; });
    return it == p.cookies.end() ? nullptr : &*it;
  };
  ASSERT_TRUE(find("session") && find("legacy") && find("sid"));
  EXPECT_EQ(find("session")->value_unopened, "sealed-elsewhere");
  EXPECT_EQ(find("legacy")->value_unopened, "sealed-too");
  EXPECT_EQ(find("legacy")->id, hostless.id);
  EXPECT_EQ(find("legacy")->host, "bank.test");
  EXPECT_TRUE(find("sid")->secure);
  EXPECT_TRUE(cookies_unopened_for_host(p, "bank.test", true)) << "a send would go out without the sealed cookies";
  EXPECT_EQ(hostless_cookie_names(p), std::vector<std::string>{});

  // A value typed for a sealed cookie replaces the sealed one.
  EXPECT_TRUE(replace_project_cookies(p, "[bank.test]\nsid=bank\nsession=fresh\nlang=en\nlegacy=").empty());
  EXPECT_EQ(find("session")->value, "fresh");
  EXPECT_EQ(find("session")->value_unopened, "");
  EXPECT_EQ(find("legacy")->value_unopened, "sealed-too");
}

TEST(Cookies, ValueTextKeepsHostsAndDisabledCookies) {
  ProjectItem p = new_project_item("P");
  import_set_cookies(p, {"sid=1"}, "h1");
  p.cookies.push_back(new_kv_item("typed", "t"));  // an older cookie for every host
  p.cookies.push_back(new_kv_item("off", "9"));
  p.cookies.back().enabled = false;
  EXPECT_EQ(cookies_value_text(p), "typed=t\n[h1]\nsid=1");
  const std::string sid_id = p.cookies[0].id;
  EXPECT_TRUE(replace_project_cookies(p, "typed=u\n[h1]\nsid=2").empty());
  ASSERT_EQ(p.cookies.size(), 3u);
  EXPECT_EQ(p.cookies[0].name, "typed");
  EXPECT_EQ(p.cookies[0].host, "");
  EXPECT_EQ(p.cookies[0].value, "u");
  EXPECT_EQ(p.cookies[1].host, "h1");
  EXPECT_EQ(p.cookies[1].value, "2");
  EXPECT_EQ(p.cookies[1].id, sid_id);
  EXPECT_EQ(p.cookies[2].name, "off");
  EXPECT_FALSE(p.cookies[2].enabled);
}

// A response over plain http cannot set a Secure cookie, nor replace or delete one a https answer
// of the same host set; its other cookies are taken as usual.
TEST(Cookies, APlainHttpAnswerCannotSetOrReplaceASecureCookie) {
  ProjectItem p = new_project_item("P");
  EXPECT_EQ(import_set_cookies(p, {"planted=1; Secure", "plain=1"}, "bank.test", false), 1u);
  EXPECT_EQ(cookie_header_for_host(p, "bank.test", true), std::optional<std::string>("plain=1"));
  import_set_cookies(p, {"session=good; Secure"}, "bank.test", true);
  struct Case {
    const char* what;
    const char* set_cookie;
  };
  for (const Case& c : {Case{"replace", "session=evil"}, Case{"replace as Secure", "session=evil; Secure"},
                        Case{"delete", "session=; Max-Age=0"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_set_cookies(p, {c.set_cookie}, "bank.test", false), 0u);
    EXPECT_EQ(cookie_header_for_host(p, "bank.test", true), std::optional<std::string>("plain=1; session=good"));
  }
  // Another host's plain answer may use the name; a https answer replaces it as before.
  EXPECT_EQ(import_set_cookies(p, {"session=mine"}, "other.test", false), 1u);
  EXPECT_EQ(import_set_cookies(p, {"session=next; Secure"}, "bank.test", true), 1u);
  EXPECT_EQ(cookie_header_for_host(p, "bank.test", true), std::optional<std::string>("plain=1; session=next"));
}

// One edit of the Value text: every cookie keeps its host, two hosts' cookies of one name stay
// apart, a new cookie below a host's line goes to that host only, and one that names no host is
// refused.
TEST(Cookies, AnEditOfTheValueTextKeepsEachCookieOnItsHost) {
  ProjectItem p = new_project_item("P");
  import_set_cookies(p, {"session=track-1", "uid=9"}, "tracker.test");
  import_set_cookies(p, {"session=bank-1; Secure"}, "bank.test");
  const std::string text = cookies_value_text(p);
  EXPECT_EQ(text, "[tracker.test]\nsession=track-1\nuid=9\n[bank.test]\nsession=bank-1");
  // The user adds lang=en to the bank's cookies, and one with no host at the top.
  auto refused = replace_project_cookies(p, "stray=1\n" + text + "\nlang=en");
  EXPECT_EQ(refused, std::vector<std::string>{"stray"});
  EXPECT_EQ(cookie_header_for_host(p, "bank.test", true), std::optional<std::string>("session=bank-1; lang=en"));
  EXPECT_EQ(cookie_header_for_host(p, "tracker.test", true), std::optional<std::string>("session=track-1; uid=9"));
  EXPECT_EQ(cookie_header_for_host(p, "other.test", true), std::nullopt);
  // The bank's session keeps its Secure flag through the edit.
  EXPECT_EQ(cookie_header_for_host(p, "bank.test", false), std::optional<std::string>("lang=en"));
}

// Set-Cookie attributes: Max-Age=0 and a past Expires delete the cookie of that host (Max-Age
// wins over Expires), and a Secure cookie goes only over https.
TEST(Cookies, SetCookieAttributesDeleteAndSecure) {
  struct Case {
    const char* set_cookie;
    std::optional<std::string> https, plain;  // the Cookie header of h afterwards
  };
  const std::vector<Case> cases = {
      {"sid=new", "sid=new; keep=1", "sid=new; keep=1"},
      {"sid=x; Max-Age=0", "keep=1", "keep=1"},
      {"sid=x; max-age=-5; Path=/", "keep=1", "keep=1"},
      {"sid=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "keep=1", "keep=1"},
      {"sid=x; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "sid=x; keep=1", "sid=x; keep=1"},
      {"sid=x; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "sid=x; keep=1", "sid=x; keep=1"},
      {"sid=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=60", "sid=x; keep=1", "sid=x; keep=1"},
      {"sid=x; Max-Age=soon", "sid=x; keep=1", "sid=x; keep=1"},
      {"sid=s; Secure; HttpOnly", "sid=s; keep=1", "keep=1"},
      {"sid=s; secure", "sid=s; keep=1", "keep=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_cookie);
    ProjectItem p = new_project_item("P");
    import_set_cookies(p, {"sid=old", "keep=1"}, "h");
    import_set_cookies(p, {"sid=other"}, "elsewhere");
    EXPECT_EQ(import_set_cookies(p, {c.set_cookie}, "h"), 1u);
    EXPECT_EQ(cookie_header_for_host(p, "h", true), c.https);
    EXPECT_EQ(cookie_header_for_host(p, "h", false), c.plain);
    EXPECT_EQ(cookie_header_for_host(p, "elsewhere", false), std::optional<std::string>("sid=other"));
  }
  // Deleting a cookie that is not there takes nothing.
  ProjectItem p = new_project_item("P");
  EXPECT_EQ(import_set_cookies(p, {"sid=x; Max-Age=0"}, "h"), 0u);
  EXPECT_TRUE(p.cookies.empty());
  EXPECT_TRUE(url_is_https("HTTPS://h/"));
  EXPECT_FALSE(url_is_https("http://h/"));
}

TEST(Cookies, UnauthorizedGuard) {
  struct Case {
    const char* body;
    const char* type;
    bool unauthorized;
  };
  const Case cases[] = {
      {"Please Log In to continue", "application/json", true},
      {"{\"msg\":\"\xE7\x94\xA8\xE6\x88\xB7\xE6\x9C\xAA\xE8\xAE\xA4\xE8\xAF\x81\"}", "application/json", true},
      {"<a>Sign In</a>", "Text/HTML; charset=utf-8", true},
      {"<a>Sign In</a>", "application/json", false},
      {"{\"ok\":true}", "text/html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_unauthorized(c.body, c.type), c.unauthorized) << c.body;
}

class SealedFiles : public ::testing::Test {
 protected:
  testing::TempDataDir dir;
};

TEST_F(SealedFiles, CookiesAndKeyVariablesAreSealedAndReadBack) {
  ProjectsStore s = store_with({request("http://h/")}, {new_kv_item("aesKey", "k-secret-1"), new_kv_item("plain", "p-1")});
  ProjectItem& p = s.items[0];
  import_set_cookies(p, {"sid=cookie-secret"}, "h");
  p.stages[0].vars = {new_kv_item("hmacKey", "stage-secret")};
  p.folders[0].locals = {new_kv_item("rsaPublicKey", "local-secret")};
  auto text = serialize_projects_store(s);
  ASSERT_TRUE(text);
  for (const char* secret : {"k-secret-1", "cookie-secret", "stage-secret", "local-secret"})
    EXPECT_EQ(text->find(secret), std::string::npos) << secret;
  EXPECT_NE(text->find("p-1"), std::string::npos);  // not a key variable
  auto back = parse_projects_store(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // Written by the store: owner-only file.
  ASSERT_TRUE(save_projects_store(s));
  struct stat st{};
  ASSERT_EQ(::stat(dir.file(kProjectsFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An older file with a clear cookie still loads.
  auto old = json::parse_strict(*text, json::kStoreDepth);
  ASSERT_TRUE(old);
  (*old)["items"][0]["cookies"][0]["value"] = "clear";
  (*old)["items"][0]["cookies"][0].erase("host");
  auto reread = parse_projects_store(json::to_pretty(*old));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->items[0].cookies[0].value, "clear");
  EXPECT_EQ(reread->items[0].cookies[0].host, "");
}

// A key variable's value stays sealed after its algorithm is pointed at another variable: in the
// run that sealed it, and after a restart.
TEST_F(SealedFiles, AValueOnceSealedStaysSealed) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "read back first" : "same run");
    ProjectsStore s = store_with({request("http://h/")}, {new_kv_item("hmacKey", "secret-k"), new_kv_item("other", "o-1")});
    ensure_builtin_algorithms(s.items[0].algorithms);
    mark_sealed_values(s);
    auto first = serialize_projects_store(s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->find("secret-k"), std::string::npos);
    if (restart) {
      auto back = parse_projects_store(*first);
      ASSERT_TRUE(back);
      s = std::move(*back);
    }
    for (AlgorithmItem& a : s.items[0].algorithms)
      if (a.key_var == "hmacKey") a.key_var = "other";
    mark_sealed_values(s);
    auto second = serialize_projects_store(s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->find("secret-k"), std::string::npos) << "written back in clear";
    EXPECT_EQ(second->find("o-1"), std::string::npos) << "the newly named key is sealed too";
    auto again = parse_projects_store(*second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items[0].globals[0].value, "secret-k");
    EXPECT_EQ(again->items[0].globals[1].value, "o-1");
  }
}

TEST_F(SealedFiles, HistoryKeepsAtMostTheCapOfEachBody) {
  HttpResponseView big;
  big.status = 200;
  std::string body(3 * 1024 * 1024, 'a');
  body[kHistoryBodyCap - 1] = '\xC3';  // a two-byte character across the cap
  body[kHistoryBodyCap] = '\xA9';
  big.body = std::make_shared<const std::string>(body);
  big.body_raw = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_bytes = body.size();
  std::vector<SendHistoryEntry> entries = {make_history_entry("GET", "http://h/", big)};
  ASSERT_TRUE(save_send_history(entries));
  auto loaded = load_send_history();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0].response.body_truncated);
  EXPECT_EQ(loaded[0].response.body_text().size(), kHistoryBodyCap - 1);
  EXPECT_EQ(loaded[0].response.raw().size(), kHistoryBodyCap);
  EXPECT_EQ(loaded[0].body_bytes, body.size());
  // The run's entry stays whole.
  EXPECT_EQ(entries[0].response.body_text().size(), body.size());
  struct stat st{};
  ASSERT_EQ(::stat(dir.file(kSendHistoryFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace wd::api_bench
