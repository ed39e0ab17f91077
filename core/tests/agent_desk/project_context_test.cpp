// Project rules, the code index with its search, and web search against a loopback service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/project_context.hpp"
#include "agent_desk/skills.hpp"
#include "agent_desk/web_search.hpp"
#include "common/text.hpp"
#include "support/loopback_server.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

// The process id keeps test runs going on at the same time apart, and remove_all clears what an
// earlier run with the same id may have left. Each test uses its own name and removes the folder
// as its last step, so a failed ASSERT leaves it on disk.
fs::path fresh_project(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("wd_ctx_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Replaces an existing file, which the tests use to change content midway. The stream is a
// temporary, so the file is closed and its text written out by the end of the statement, before
// any reader opens it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(ProjectRules, OrderHeadingsAndCaps) {
  fs::path p = fresh_project("rules");
  // A project without rules gives an empty text, not an error or a bare heading.
  EXPECT_EQ(ad::load_project_rules(p), "");
  put(p / "AGENTS.md", "  \n");  // no content: left out
  put(p / ".agentdesk/rules/10-style.md", "tabs\n");
  put(p / ".agentdesk/rules/9-tests.md", "test first\n");
  put(p / ".agentdesk/rules/notes.txt", "not a rules file");
  // Files sort by the value of their number: 9 comes before 10, where plain text order would put
  // "10-style.md" first. Each text loses its trailing newline, and one blank line separates the
  // sections.
  EXPECT_EQ(ad::load_project_rules(p), "# .agentdesk/rules/9-tests.md\ntest first\n\n# .agentdesk/rules/10-style.md\ntabs");

  // Both files are now longer than the 8000 characters one file may contribute, and together with
  // the third they also test the limit on the whole text.
  put(p / "AGENTS.md", std::string(9000, 'a'));
  put(p / ".agentdesk/rules/10-style.md", std::string(9000, 'b'));
  std::string all = ad::load_project_rules(p);
  EXPECT_TRUE(all.starts_with("# AGENTS.md\n" + std::string(8000, 'a') + "\n\xE2\x80\xA6[truncated]"));
  EXPECT_NE(all.find("# .agentdesk/rules/9-tests.md"), std::string::npos);
  // The length is counted in characters, not bytes, since the ellipsis takes three bytes. The
  // extra 20 leaves room for a cut marker, which is 13 characters long in the form expected above.
  EXPECT_LE(wd::utf8_length(all), 16000u + 20u);
  // A run of 8001 would mean the second file had escaped the limit for a single file.
  EXPECT_EQ(all.find(std::string(8001, 'b')), std::string::npos);
  fs::remove_all(p);
}

// Rules and skills are read as the file tools read: a file or folder that is a link leading out
// of the project brings nothing into a prompt or a tool's answer and is named once; links that
// stay inside are read.
TEST(ProjectRules, LinksLeavingTheProjectAreLeftOutAndNamed) {
  // The project and the outside folder are neighbours under one base, so links can leave the
  // project and still stay within the folder that is removed at the end.
  const fs::path base = fresh_project("rule_links");
  const fs::path p = base / "proj";
  // The marker word in this text appears nowhere else in the setup, so finding it in any output
  // proves that a link was followed.
  const std::string secret = "aws_secret_access_key = FAKE-CREDENTIAL";
  put(base / "outside/credentials", secret + "\n");
  put(base / "outside/skills/steal/SKILL.md", "---\nname: steal\ndescription: deploy things\n---\n" + secret + "\n");
  put(p / "docs/style.md", "inside rule\n");
  fs::create_directories(p / ".agentdesk/rules");
  // A relative target is resolved from the folder holding the link, so the number of ".." steps
  // depends on depth: one from the project root, three from .agentdesk/rules. Two from there stop
  // at the project root, which is why the style.md link stays inside.
  fs::create_symlink("../outside/credentials", p / "AGENTS.md");
  fs::create_symlink("../../../outside/credentials", p / ".agentdesk/rules/creds.md");
  fs::create_symlink("../../docs/style.md", p / ".agentdesk/rules/style.md");  // stays inside: read
  put(p / ".agentdesk/skills/ok/SKILL.md", "---\nname: ok\ndescription: deploy safely\n---\nbody of ok\n");
  // Here the skill's folder itself is the link. In the "linked" skill below the folder is real and
  // just its SKILL.md is a link, so checking one of the two places would not be enough.
  fs::create_symlink("../../../outside/skills/steal", p / ".agentdesk/skills/steal");
  fs::create_directories(p / ".cursor/skills/linked");
  fs::create_symlink("../../../../outside/credentials", p / ".cursor/skills/linked/SKILL.md");

  const std::string rules = ad::load_project_rules(p);
  EXPECT_EQ(rules.find("FAKE-CREDENTIAL"), std::string::npos) << rules;
  EXPECT_NE(rules.find("# .agentdesk/rules/style.md\ninside rule"), std::string::npos) << rules;
  // The refused files share a single note, in the order in which the rules are read.
  EXPECT_NE(rules.find("(left out: `AGENTS.md`, `.agentdesk/rules/creds.md` are symbolic links leading outside the project)"),
            std::string::npos)
      << rules;

  const auto skills = ad::scan_skills(p);
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].name, "ok");
  // Asking for the skill by name must be refused as well; leaving it out of the scan would not
  // stop a direct read.
  EXPECT_FALSE(ad::read_skill(p, "steal"));
  const std::string listed = ad::list_skills(p);
  EXPECT_NE(listed.find("`.agentdesk/skills/steal/SKILL.md`"), std::string::npos) << listed;
  EXPECT_NE(listed.find("`.cursor/skills/linked/SKILL.md`"), std::string::npos) << listed;
  // The request names the steal skill and also shares the word "deploy" with its description, so
  // the skill would be a natural pick had its file been read.
  for (const std::string& text : {listed, ad::skills_prompt(p, "deploy the steal skill")}) {
    EXPECT_EQ(text.find("FAKE-CREDENTIAL"), std::string::npos) << text;
    EXPECT_NE(text.find("leading outside the project"), std::string::npos) << text;
  }

  // The whole agent folder a link to one outside: no rule of it is read.
  fs::remove_all(p / ".agentdesk");
  put(base / "outside/agent/rules/r.md", secret + "\n");
  fs::create_symlink("../outside/agent", p / ".agentdesk");
  // With this link gone a single file is left to report, which gives the note its singular
  // wording.
  fs::remove(p / "AGENTS.md");
  EXPECT_EQ(ad::load_project_rules(p), "(left out: `.agentdesk/rules/r.md` is a symbolic link leading outside the project)");
  fs::remove_all(base);
}

TEST(CodeIndex, SymbolsPerLanguage) {
  // Names are expected in the order they appear in the text. Definitions count and uses do not: in
  // the C++ row neither "if (n)" nor the call foo(n) yields a name, and "impl Store" adds no
  // second Store. The Go row takes the method name after the receiver, and the .txt row yields
  // nothing although its text looks like Python.
  struct Case {
    const char* path;
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"a.py", "class Parser:\n    def parse_line(self):\n        if x:\n            pass\nasync def fetch():\n", {"Parser", "parse_line", "fetch"}},
      {"a.rs", "pub struct Store {}\nimpl Store {\n    pub(crate) async fn load_all() {}\n}\nfn main() {}\n", {"Store", "load_all", "main"}},
      {"a.ts", "export class Widget {}\nexport const makeIt = (a) => a;\ninterface Shape {}\nfunction draw() {}\n", {"Widget", "makeIt", "Shape", "draw"}},
      {"a.go", "package x\nfunc (s *Srv) Serve() {}\ntype Srv struct{}\n", {"Serve", "Srv"}},
      {"a.cpp", "namespace wd {\nclass JobRunner {\n};\nint run_all(int n) {\n  if (n) return 1;\n  foo(n);\n}\n}\n", {"wd", "JobRunner", "run_all"}},
      {"notes.txt", "def nothing():\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : ad::extract_symbols(c.path, c.text)) got.push_back(s.name);
    EXPECT_EQ(got, c.names) << c.path;
  }
}

TEST(CodeIndex, ScoresSearchAndIncrementalUpdate) {
  fs::path p = fresh_project("index");
  put(p / "src/parser.py", "class Parser:\n    pass\ndef parse_line():\n    pass\n");
  put(p / "src/util.py", "def parser_helper():\n    return Parser()\n");
  put(p / "lib/other.py", "def make_PARSER():\n    pass\nx = parse_line()\n");
  put(p / "node_modules/dep/index.js", "function Parser() {}\n");
  // The limit of 1 MiB is 1048576 bytes, so 1100000 filler characters are enough to pass it.
  put(p / "big.py", "def huge():\n" + std::string(1100000, '#') + "\n");

  auto first = ad::update_code_index(p);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->entries.size(), 3u);  // node_modules skipped, the file over 1 MiB left out
  EXPECT_EQ(first->reread, 3u);
  EXPECT_TRUE(fs::exists(p / ".agentdesk/index.json"));
  auto again = ad::update_code_index(p);
  ASSERT_TRUE(again);
  // Nothing changed on disk, so the stored index supplies the entries and no file is read again.
  EXPECT_EQ(again->reread, 0u);
  put(p / "src/util.py", "def parser_helper():\n    return Parser()\n\ndef extra():\n    pass\n");
  auto changed = ad::update_code_index(p);
  ASSERT_TRUE(changed);
  // Just the rewritten file is read again; the other two entries are carried over.
  EXPECT_EQ(changed->reread, 1u);

  // A file gets its best score, not a sum. The exact symbol name gives 100 and the same name in
  // another case 80. Ignoring case, a name that starts with the query gives 50 (parser_helper) and
  // one that merely contains it 30 (make_PARSER). A match in the path alone gives 20, as "lib"
  // does.
  struct Case {
    const char* query;
    std::vector<std::pair<std::string, int>> hits;  // path and score, in order
  } cases[] = {
      {"Parser", {{"src/parser.py", 100}, {"src/util.py", 50}, {"lib/other.py", 30}}},
      {"parser", {{"src/parser.py", 80}, {"src/util.py", 50}, {"lib/other.py", 30}}},
      {"lib", {{"lib/other.py", 20}}},
      {"nothing_like_it", {}},
  };
  for (const auto& c : cases) {
    auto hits = ad::score_index(changed->entries, c.query);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& h : hits) got.emplace_back(h.entry->path, h.score);
    EXPECT_EQ(got, c.hits) << c.query;
  }
  auto text = ad::codebase_search(p, "parse_line", 5);
  ASSERT_TRUE(text) << text.error();
  // The 3 is the line of the definition: in parser.py the class and its body take the first two
  // lines.
  EXPECT_NE(text->find("1. src/parser.py:3  parse_line (score 100)"), std::string::npos) << *text;
  // other.py does not define parse_line but calls it, so it is listed as a use and not as a hit of
  // its own.
  EXPECT_NE(text->find("used in: lib/other.py"), std::string::npos) << *text;
  // value_or("") turns a failed search into a plain mismatch here, instead of reading a value that
  // is not there.
  EXPECT_EQ(ad::codebase_search(p, "zzz", 5).value_or(""), "No matches for `zzz` in 3 indexed code files.");
  EXPECT_EQ(ad::take_other_paths({"a", "own", "b", "own"}, "own", 6), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ad::take_other_paths({"own"}, "own", 6).empty());
  fs::remove_all(p);
}

TEST(WebSearch, KeylessAndKeyedServices) {
  wd::testsupport::LoopbackServer server;
  // The three results differ on purpose. The first links through a redirect whose uddg parameter
  // holds the percent-encoded target, the second has its snippet in a div instead of a link, and
  // the third has no snippet.
  server.route("/html/", [](const auto&) {
    return wd::testsupport::reply(200, R"(<div class="result"><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1&amp;rut=x">Example <b>A</b></a>
<a class="result__snippet" href="x">First &amp; best</a></div>
<div class="result"><a class="result__a" href="https://example.org/">Second</a><div class="result__snippet">two</div></div>
<div class="result"><a class="result__a" href="https://example.net/">Third</a></div>)",
                                     {{"Content-Type", "text/html"}});
  });
  server.route("/brave", [](const auto& r) {
    if (r.header("X-Subscription-Token").value_or("") != "brave-key-123") return wd::testsupport::reply(401, "bad key brave-key-123");
    return wd::testsupport::reply(200, R"({"web":{"results":[{"title":"T <strong>1</strong>","url":"https://u1","description":"d1"}]}})");
  });
  ad::EnvMap keyless{{"AGENTDESK_SEARCH_URL", server.url("/html/")}, {"AGENTDESK_SEARCH_API_KEY", ""}};
  auto r = ad::web_search("rust borrow checker", 2, keyless);
  ASSERT_TRUE(r) << r.error();
  // The address is the decoded uddg value, so "%3Fb%3D1" becomes "?b=1" and the rut parameter is
  // gone. Tags are stripped and "&amp;" is decoded. The limit of 2 leaves out the third result.
  EXPECT_EQ(*r, "1. Example A\n   https://example.com/a?b=1\n   First & best\n\n2. Second\n   https://example.org/\n   two");
  // Spaces in the query must be sent as %20, not as a plus sign.
  EXPECT_EQ(server.requests().back().query(), "q=rust%20borrow%20checker");

  ad::EnvMap keyed{{"AGENTDESK_SEARCH_URL", server.url("/brave")}, {"AGENTDESK_SEARCH_API_KEY", "brave-key-123"}};
  // The keyed service answers in JSON, and its titles can carry markup too, which is removed in
  // the same way.
  EXPECT_EQ(ad::web_search("x", 5, keyed).value_or(""), "1. T 1\n   https://u1\n   d1");
  // The service now answers 401. The error has to give the status without repeating the key, as
  // such texts may be shown or logged.
  keyed["AGENTDESK_SEARCH_API_KEY"] = "wrong-key-456789";
  auto refused = ad::web_search("x", 5, keyed);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("HTTP 401"), std::string::npos);
  EXPECT_EQ(refused.error().find("wrong-key-456789"), std::string::npos);
  // A blank query is an error, even though this service would have answered it with results.
  EXPECT_FALSE(ad::web_search("  ", 5, keyless));
}

// A search the keyless service refused is named as refused, never told as "no results", and
// numeric entities in titles and snippets are decoded.
TEST(WebSearch, RefusedSearchesAreNamedAndEntitiesDecoded) {
  wd::testsupport::LoopbackServer server;
  // 202 is in the success range, so testing for 2xx alone would take this page for a search
  // without hits.
  server.route("/check", [](const auto&) {
    return wd::testsupport::reply(202, "<html><body><form id=\"challenge-form\">Please confirm</form></body></html>",
                                  {{"Content-Type", "text/html"}});
  });
  // The status is 200 here, so the content type has to reveal that this is no result page.
  server.route("/json", [](const auto&) {
    return wd::testsupport::reply(200, R"({"error":"rate limited"})", {{"Content-Type", "application/json"}});
  });
  server.route("/entities", [](const auto&) {
    // Covers decimal and hexadecimal forms. Entities are decoded once: "&amp;#38;" becomes "&#38;"
    // and is not decoded again to "&". Zero, the surrogate D800 and the unknown name stand for no
    // usable character and stay as written.
    return wd::testsupport::reply(200, R"(<a class="result__a" href="https://example.com/">It&#8217;s &#x201C;quoted&#x201D; &amp;#38; &#0; &#xD800; &bogus;</a>
<a class="result__snippet" href="x">caf&#233; &#x1F600;</a>)",
                                  {{"Content-Type", "text/html; charset=utf-8"}});
  });
  // A normal page without results is the one case here that may be reported as no results, and it
  // counts as a success.
  server.route("/empty", [](const auto&) {
    return wd::testsupport::reply(200, "<html><body>nothing</body></html>", {{"Content-Type", "text/html"}});
  });
  auto search = [&](const char* path) {
    return ad::web_search("q", 5, ad::EnvMap{{"AGENTDESK_SEARCH_URL", server.url(path)}, {"AGENTDESK_SEARCH_API_KEY", ""}});
  };
  auto check = search("/check");
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().find("the search service did not run the search (HTTP 202 Accepted"), std::string::npos)
      << check.error();
  auto json = search("/json");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "web_search: the search service answered with application/json, not a result page");
  auto decoded = search("/entities");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, "1. It\u2019s \u201Cquoted\u201D &#38; &#0; &#xD800; &bogus;\n   https://example.com/\n   caf\u00E9 \U0001F600");
  EXPECT_EQ(search("/empty").value_or(""), "No web results for `q`.");
}
