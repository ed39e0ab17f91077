// Document text, skills and their text operations, scaffolds, the document search and lookup_ip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/ip_lookup.hpp"
#include "agent_desk/office_text.hpp"
#include "agent_desk/rag_search.hpp"
#include "agent_desk/skills.hpp"
#include "mmdb_writer.hpp"
#include "office_fixture.hpp"
#include "platform/platform.hpp"

namespace {

using namespace office_fixture;
using ojson = nlohmann::ordered_json;

// The body goes in unchanged, so callers pass XML that is already escaped.
std::string docx_of(const std::string& body) {
  return zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", body}});
}

TEST(DocumentText, WordBodyAndStrictText) {
  EXPECT_EQ(ad::word_xml_to_text("<w:body><w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p></w:body>"), "A\nB");
  // The tab stop defined in the paragraph properties leaves no trace, while the tab inside the run
  // separates x and y with a line break.
  EXPECT_EQ(ad::word_xml_to_text("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t></w:r></w:p>"),
            "x\ny");
  // Line breaks and blanks between the tags shrink to at most one empty line, and both ends are
  // trimmed.
  EXPECT_EQ(ad::word_xml_to_text("<w:p>\n   \n  <w:r>\n\n\n <w:t>a</w:t></w:r>\n\n  \n</w:p>\n\n<w:p>\n<w:t>b</w:t></w:p>\n  "),
            "a\n\nb");
  // Entities are decoded in one pass: &amp;lt; becomes &lt; and is not decoded again. Numeric
  // references such as &#65; stay as written.
  EXPECT_EQ(ad::word_xml_to_text("<w:p><w:t>&lt;&amp;lt;&gt; &#65; &quot;&apos;</w:t></w:p>"), "<&lt;> &#65; \"'");
  EXPECT_EQ(ad::word_xml_to_text("<w:body><w:p/></w:body>"), "");

  const fs::path dir = fresh_dir("doctext");
  const std::string docx = docx_of("<w:document><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>");
  // The extension counts from the last dot and its case does not matter.
  put_file(dir / "a.b.DOCX", docx);
  // A name that consists of a leading dot and "docx" has no extension, and neither has plain
  // "docx", so both are read as text and not opened as archives.
  put_file(dir / ".docx", "plain");
  put_file(dir / "docx", "plain too");
  // Plain text comes back byte for byte, with the byte order mark and the CRLF kept.
  put_file(dir / "bom.txt", "\xEF\xBB\xBFtext\r\n");
  // The byte 0xFF cannot occur in UTF-8, so the read must fail and not replace it.
  put_file(dir / "bad.txt", "ok\xFFno");
  put_file(dir / "notzip.docx", "not a zip");
  // A valid archive without the body part must give a different error from a file that is no
  // archive at all.
  put_file(dir / "nobody.docx", zip_of({{"word/other.xml", "<x/>"}}));
  fs::create_directories(dir / "folder");
  struct Case {
    std::string name;
    bool ok;
    std::string text;  // the text, or the error's beginning
  };
  const Case cases[] = {
      {"a.b.DOCX", true, "Hello"},
      {".docx", true, "plain"},
      {"docx", true, "plain too"},
      {"bom.txt", true, "\xEF\xBB\xBFtext\r\n"},
      {"bad.txt", false, "stream did not contain valid UTF-8"},
      {"notzip.docx", false, "docx zip: "},
      {"nobody.docx", false, "docx missing word/document.xml: specified file not found in archive"},
      {"missing.txt", false, "No such file or directory"},
      {"folder", false, "Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = ad::read_document_text(dir / c.name);
    // This has to stop the test on a mismatch, because the next lines read either the text or the
    // error and the other one does not exist.
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok)
      EXPECT_EQ(*r, c.text) << c.name;
    else
      EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << c.name << ": " << r.error();
  }

  // read_file and the built-in grep read Word documents by their text.
  Turn t(dir);
  auto read = t.call("read_file", {{"path", "a.b.DOCX"}});
  EXPECT_TRUE(read.ok);
  EXPECT_NE(read.text.find("Hello"), std::string::npos) << read.text;
  // The folder also holds undecodable text and broken packages; they neither fail the search nor
  // add to the hit count.
  auto found = ad::grep_project(dir, "Hel+o", std::nullopt, false, 10, false);
  EXPECT_EQ(*found, "(1 hits)\na.b.DOCX:1:Hello");
  // Line anchors hold per line, also with CRLF line ends.
  const fs::path g = fresh_dir("grep_lines");
  // The $ must match before the carriage return, and the hit is printed without it.
  put_file(g / "crlf.txt", "one\r\ntwo end\r\n");
  put_file(g / "lf.md", "alpha\nbeta\n");
  EXPECT_EQ(*ad::grep_project(g, "end$", std::nullopt, false, 10, false), "(1 hits)\ncrlf.txt:2:two end");
  EXPECT_EQ(*ad::grep_project(g, "^beta$", std::nullopt, false, 10, false), "(1 hits)\nlf.md:2:beta");
  // A dot does not reach across a line break, so alpha and beta on neighbouring lines give no
  // match.
  EXPECT_EQ(*ad::grep_project(g, "alpha.beta", std::nullopt, false, 10, false), "no matches");
}

TEST(Fragments, OnlyTextsWithLettersAreKept) {
  std::vector<std::string> list;
  // What counts is a Unicode letter: ª is one, while ½ is a number. Digits alone are dropped, but
  // "12 kg" stays because of its unit. Kept texts go in untrimmed, as " Hello " shows.
  for (std::string s : {"", "  ", "2024", "12 kg", " -- ", "日本", "½", "ª", " Hello "}) ad::push_if_translatable(list, s);
  EXPECT_EQ(list, (std::vector<std::string>{"12 kg", "日本", "ª", " Hello "}));
}

TEST(SkillText, TokensAndTruncation) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ad::match_tokens("Build the Docker image"), (V{"build", "the", "docker", "image"}));
  // Single Latin letters are too short to be tokens.
  EXPECT_EQ(ad::match_tokens("a b c"), V{});
  EXPECT_EQ(ad::match_tokens("snake_case and kebab-case"), (V{"snake_case", "and", "kebab-case"}));
  // Lower-casing touches ASCII letters only, so É keeps its case while COLE becomes cole.
  EXPECT_EQ(ad::match_tokens("ÉCOLE"), V{"École"});
  // A run of Chinese characters is cut into overlapping pairs, so five characters give four
  // tokens. A run of one character stays as it is.
  EXPECT_EQ(ad::match_tokens("部署服务器 上"), (V{"部署", "署服", "服务", "务器", "上"}));
  // A change between Chinese and Latin characters ends a token even without a blank.
  EXPECT_EQ(ad::match_tokens("部署api"), (V{"部署", "api"}));
  EXPECT_EQ(ad::match_tokens("api部署"), (V{"api", "部署"}));
  // Katakana and Hangul words stay whole and are not cut into pairs.
  EXPECT_EQ(ad::match_tokens("カタカナ 한국어"), (V{"カタカナ", "한국어"}));
  // The limit counts characters, not bytes, and the ellipsis comes on top of it. It is added only
  // when something was cut, so an empty text stays empty even at limit 0.
  EXPECT_EQ(ad::truncate_skill_text("abc", 0), "…");
  EXPECT_EQ(ad::truncate_skill_text("", 0), "");
  EXPECT_EQ(ad::truncate_skill_text("abc", 3), "abc");
  EXPECT_EQ(ad::truncate_skill_text("部署服务", 2), "部署…");
}

TEST(Skills, ScanListAndRead) {
  const fs::path p = fresh_dir("skills");
  // One file covers the awkward front matter: a byte order mark, CRLF line ends, a quoted name and
  // a block description, of which the first line is used.
  put_file(p / ".agentdesk/skills/deploy/SKILL.md",
           "\xEF\xBB\xBF---\r\nname: \"deploy\"\r\ndescription: |\r\n  Ship the site\r\n  second line\r\n---\r\nSteps here.\n");
  // The name equals the first skill's apart from case, so this one is hidden: the .agentdesk
  // folder wins over .cursor.
  put_file(p / ".cursor/skills/Deploy/SKILL.md", "---\nname: DEPLOY\n---\nshadowed");
  // Without front matter the folder name serves as the skill's name and the description stays
  // empty.
  put_file(p / ".cursor/skills/lint10/SKILL.md", "No front matter");
  put_file(p / ".cursor/skills/lint9/SKILL.md", "---\ndescription: 'Lint it'\n---body");
  // Invalid UTF-8 makes the scan pass over this file without failing. Five files therefore give
  // three skills.
  put_file(p / ".cursor/skills/broken/SKILL.md", "\xFF");
  auto skills = ad::scan_skills(p);
  ASSERT_EQ(skills.size(), 3u);
  EXPECT_EQ(skills[0].name, "deploy");
  EXPECT_EQ(skills[0].description, "Ship the site");
  EXPECT_EQ(skills[0].body, "Steps here.");
  // Numbers inside names compare by value; plain text order would put lint10 before lint9.
  EXPECT_EQ(skills[1].name, "lint9");
  EXPECT_EQ(skills[1].body, "body");
  EXPECT_EQ(skills[2].name, "lint10");
  EXPECT_EQ(ad::list_skills(p),
            "3 skill(s):\n- `deploy` — Ship the site (`.agentdesk/skills/deploy/SKILL.md`)\n"
            "- `lint9` — Lint it (`.cursor/skills/lint9/SKILL.md`)\n- `lint10` — (no description) (`.cursor/skills/lint10/SKILL.md`)");
  // The name is trimmed and compared without case. The path is the full one here, while the
  // listing shows it relative to the project.
  EXPECT_EQ(*ad::read_skill(p, " DEPLOY "), "# deploy\n\nShip the site\n\n---\npath: " +
                                                (p / ".agentdesk/skills/deploy/SKILL.md").string() + "\n\nSteps here.");
  // The beginning of a name is not enough: "lint" matches neither lint9 nor lint10, and the error
  // lists what exists.
  EXPECT_EQ(ad::read_skill(p, "lint").error(), "skill `lint` not found; available: deploy, lint9, lint10");
  EXPECT_EQ(ad::read_skill(p, "  ").error(), "missing skill name");
  const fs::path empty = fresh_dir("skills_none");
  EXPECT_EQ(ad::list_skills(empty), "no skills found under `.agentdesk/skills/` or `.cursor/skills/`");

  Turn t(p);  // read-only: no switch needed
  EXPECT_EQ(t.call("skills", ojson::object()).text.rfind("3 skill(s):", 0), 0u);
  // Reading answers to both get_skill and read_skill.
  EXPECT_EQ(t.call("get_skill", {{"skill", "lint9"}}).text.rfind("# lint9\n", 0), 0u);
  EXPECT_EQ(t.call("read_skill", ojson::object()).text, "missing arg `skill`");
}

// Runs a program in a folder; none when the program is not installed or does not start.
std::optional<wd::platform::ProcessResult> run_in(const fs::path& dir, std::vector<std::string> argv) {
  auto exe = wd::platform::find_program(argv[0]);
  if (!exe) return std::nullopt;
  wd::platform::ProcessSpec spec;
  // The found path replaces the bare name, so the process starts exactly the program that was
  // looked up.
  argv[0] = exe->string();
  spec.argv = argv;
  spec.cwd = dir;
  auto r = wd::platform::run_process(spec);
  if (!r) return std::nullopt;
  // A non-zero exit still counts as a result; the caller has to look at exit_code.
  return *r;
}

TEST(Scaffold, RecipesBuildWithTheirOwnTools) {
  const fs::path p = fresh_dir("scaffold");
  Turn t(p);
  // The refusal comes before anything is written. The tool answers to scaffold, create_project and
  // scaffold_project, and the folder may be given as name or dir.
  EXPECT_EQ(t.call("scaffold", {{"recipe", "rust-bin"}, {"name", "app"}}).text.rfind("blocked: Always allow `filesystem`", 0), 0u);
  t.ctx.allow.filesystem = true;
  auto checkpoint = ad::begin_checkpoint(p, "chat_1");
  ASSERT_TRUE(checkpoint) << checkpoint.error();
  // The context keeps a pointer into the local optional, so the checkpoint must stay in place for
  // all calls below.
  t.ctx.checkpoint = &*checkpoint;
  for (const char* recipe : {"rust-bin", "rust-lib", "python-pkg", "node-ts", "empty"}) {
    const std::string name = std::string("demo-") + recipe;
    auto r = t.call("create_project", {{"recipe", recipe}, {"dir", name}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(fs::exists(p / name / "README.md")) << recipe;
  }
  // The loop above has already filled this folder, and an existing folder with content is not
  // written to again.
  EXPECT_EQ(t.call("scaffold_project", {{"recipe", "empty"}, {"name", "demo-empty"}}).text,
            "`demo-empty` already exists and is not empty");
  EXPECT_EQ(t.call("scaffold_project", {{"recipe", "go"}, {"name", "x"}}).text,
            "unknown recipe `go`; recipes: rust-bin, rust-lib, python-pkg, node-ts, empty");
  // An empty description still leaves the colon and the blank.
  EXPECT_EQ(ad::scaffold_recipe_lines({{"a", "first"}, {"b", ""}}), (std::vector<std::string>{"- a: first", "- b: "}));
  // A name that leads out of the project is refused, and the check further down makes sure that
  // nothing appeared beside the project folder.
  EXPECT_EQ(t.call("scaffold_project", {{"recipe", "empty"}, {"name", "../out"}}).text.rfind("invalid name", 0), 0u);
  EXPECT_EQ(t.call("scaffold_project", {{"recipe", "empty"}}).text, "missing arg `dir`");
  EXPECT_FALSE(fs::exists(p.parent_path() / "out"));
  // Every created file is recorded, so undoing the turn removes it.
  EXPECT_TRUE(checkpoint->recorded.count("demo-rust-bin/src/main.rs"));
  // Even the empty recipe writes files, and its marker must be recorded like the others. The keys
  // are paths relative to the project.
  EXPECT_TRUE(checkpoint->recorded.count("demo-empty/.agentdesk_scaffold_marker"));

  // cargo counts only when it runs (a rustup proxy without a chosen toolchain does not).
  auto cargo = run_in(p, {"cargo", "--version"});
  for (const char* recipe : {"rust-bin", "rust-lib"}) {
    if (!cargo || cargo->exit_code != 0) break;
    // With --offline the check needs no registry, so it passes only if the generated crates build
    // without downloads.
    auto r = run_in(p / (std::string("demo-") + recipe), {"cargo", "check", "--offline", "--quiet"});
    if (r) {
      EXPECT_EQ(r->exit_code, 0) << recipe << ": " << r->err;
    }
  }
  const fs::path py = p / "demo-python-pkg";
  // The package folder turns the hyphens of the project name into underscores, since Python module
  // names cannot hold hyphens. py_compile compiles the files without running them.
  auto compiled = run_in(py, {"python3", "-m", "py_compile", "src/demo_python_pkg/__init__.py",
                              "src/demo_python_pkg/__main__.py", "tests/test_demo_python_pkg.py"});
  // Unlike cargo and tsc, python3 is required: without it the test fails instead of leaving this
  // part out.
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->exit_code, 0) << compiled->err;
  auto tsc = run_in(p / "demo-node-ts", {"tsc", "-p", "."});
  if (tsc) {
    EXPECT_EQ(tsc->exit_code, 0) << tsc->out << tsc->err;
    // A clean exit alone would not show that the generated configuration sends its output to dist.
    EXPECT_TRUE(fs::exists(p / "demo-node-ts/dist/index.js"));
  }
}

TEST(DocumentSearch, TokensAndPassages) {
  using V = std::vector<std::string>;
  // Compound names give their parts and also the whole word. The part "in" is dropped as too
  // common to search for.
  EXPECT_EQ(ad::tokenize_search_text("sign_in"), (V{"sign", "sign_in"}));
  EXPECT_EQ(ad::tokenize_search_text("getUserName"), (V{"get", "user", "name", "getusername"}));
  // The run of capitals gives no token of its own; XML is found only as part of xmlreader.
  EXPECT_EQ(ad::tokenize_search_text("XMLReader"), (V{"reader", "xmlreader"}));
  EXPECT_EQ(ad::tokenize_search_text("会议纪要"), (V{"会议", "议纪", "纪要"}));
  // Common words are dropped in English and in Chinese, so a text can end up with no tokens at
  // all.
  EXPECT_EQ(ad::tokenize_search_text("it is the 的 of"), V{});

  const fs::path p = fresh_dir("rag");
  // The text does not contain "login"; this file can be found only through its path.
  put_file(p / "src/auth/login.rs", "fn check() {}\n");
  // The query "login" reaches this file through the Chinese word for it. The search for 明文 below
  // goes the other way and finds "cleartext".
  put_file(p / "docs/readme.md", "The 登录 flow uses tokens.\n");
  put_file(p / "notes.txt", "password stored in cleartext\n");
  // The bytes would match three times, but an image is not searched.
  put_file(p / "image.png", "login login login");
  put_file(p / "big.txt", std::string(399992, ' ') + " cachekey");  // 400,001 bytes: skipped
  put_file(p / "ok.txt", std::string(399991, ' ') + " cachekey");   // 400,000 bytes: searched
  put_file(p / "meeting.docx", docx_of("<w:p><w:t>会议纪要 login</w:t></w:p>"));

  auto hits = ad::search_documents(p, "login", 6);
  std::set<std::string> paths;
  for (const auto& h : hits) paths.insert(h.path);
  // Compared as a set, so the test does not depend on how the three files rank.
  EXPECT_EQ(paths, (std::set<std::string>{"src/auth/login.rs", "docs/readme.md", "meeting.docx"}));
  EXPECT_EQ(ad::search_documents(p, "明文", 6).at(0).path, "notes.txt");
  auto cache = ad::search_documents(p, "cachekey", 6);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].path, "ok.txt");
  EXPECT_TRUE(ad::search_documents(p, "xxxxxxxx", 6).empty());
  // A limit of 0 is raised to one hit.
  EXPECT_EQ(ad::search_documents(p, "login", 0).size(), 1u);

  Turn t(p);
  // The query is accepted under q as well as query, and doc_search is another name of rag_search.
  auto r = t.call("doc_search", {{"q", "password"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text.rfind("--- notes.txt (score ", 0), 0u) << r.text;
  // The document over the text limit is said to be left out.
  EXPECT_TRUE(r.text.ends_with("\n\n(1 document(s) over 400 KB of text were not searched)\n")) << r.text;
  // A number is not converted to text; it counts as a missing query.
  EXPECT_EQ(t.call("rag_search", {{"query", 3}}).text, "missing arg `query`");
  // The query holds nothing but a common word, so no tokens are left. The answer is then the bare
  // text, without the note about the large file.
  EXPECT_EQ(t.call("rag_search", {{"query", "的"}}).text, "no matches");
}

// Files that are no documents do not use up the walk's limit, and a walk the limit ends says so
// instead of answering a plain "no matches".
TEST(DocumentSearch, ALimitThatCutsTheWalkIsTold) {
  const fs::path p = fresh_dir("rag_limit");
  // The condition i <= limit creates one file more than the walk may take, so the notes would be
  // at risk if images counted.
  for (std::size_t i = 0; i <= ad::kSearchMaxDocuments; ++i) put_file(p / "pics" / ("p" + std::to_string(i) + ".png"), "x");
  put_file(p / "notes.txt", "the quarterly budget\n");
  Turn t(p);
  auto found = t.call("rag_search", {{"query", "budget"}});
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.text.rfind("--- notes.txt (score ", 0), 0u) << found.text;
  // No word of stopping may appear, because the images did not use up the limit.
  EXPECT_EQ(found.text.find("stopped"), std::string::npos) << found.text;

  fs::remove_all(p / "pics");
  // The same number of text files does count, so now the walk has to end early. None of them
  // contains the word searched for.
  for (std::size_t i = 0; i <= ad::kSearchMaxDocuments; ++i) put_file(p / "docs" / ("d" + std::to_string(i) + ".txt"), "other\n");
  auto cut = t.call("rag_search", {{"query", "nowhere"}});
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.text.rfind("no matches\n(the search stopped at its limit of 2000 documents", 0), 0u) << cut.text;
  // Removed at once because the folder holds thousands of files.
  fs::remove_all(p);
}

TEST(DocumentSearch, AtMostTwoPassagesPerFile) {
  const fs::path p = fresh_dir("rag_perfile");
  std::string many;
  for (int i = 0; i < 6; ++i) {
    many.append(300, 'z');
    many += " alpha alpha alpha\n";
  }
  put_file(p / "a.md", many);
  put_file(p / "b.md", "alpha once\n");
  auto hits = ad::search_documents(p, "alpha", 6);
  // Six hits were allowed, yet a.md gives just its two best passages and b.md its single one.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, "a.md");
  EXPECT_EQ(hits[1].path, "a.md");
  EXPECT_EQ(hits[2].path, "b.md");
  EXPECT_GE(hits[0].score, hits[1].score);
}

TEST(IpLookup, ExtractionAndClassification) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V ips;
  };
  const Case cases[] = {
      {"8.8.8.8, 8.8.8.8 [2001:4860:4860::8888]:53", {"8.8.8.8", "2001:4860:4860::8888"}},
      {"host=10.0.0.1 8.8.8.8", {"8.8.8.8", "10.0.0.1"}},
      {"Ping 1.1.1.1.", {"1.1.1.1"}},
      {"1.2.3.4:8080", {"1.2.3.4"}},
      {"01.2.3.4", {}},
      {"2001:DB8:0:0:0:0:0:1 2001:db8::1", {"2001:db8::1"}},
      {"::ffff:10.0.0.1", {"::ffff:10.0.0.1", "10.0.0.1"}},
      {"fe80::1%eth0", {}},
      {"::102:304 0:0:0:0:0:0:0:0 1:0:0:2:0:0:0:3 2001:0db8:0000:0000:0001:0000:0000:0001",
       {"::102:304", "::", "1:0:0:2::3", "2001:db8::1:0:0:1"}},
      {"ip：8.8.4.4，9.9.9.9、1.0.0.1", {"8.8.4.4", "9.9.9.9", "1.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ad::extract_ips(c.text), c.ips) << c.text;
  for (const char* r : {"10.1.2.3", "127.0.0.1", "172.31.0.1", "192.168.1.1", "169.254.0.9", "0.0.0.0",
                        "255.255.255.255", "192.0.2.7", "198.51.100.1", "203.0.113.9", "::", "::1", "fd00::1",
                        "fe80::1", "ff02::1"})
    EXPECT_TRUE(ad::is_reserved_ip(r)) << r;
  for (const char* p : {"100.64.0.1", "224.0.0.1", "0.1.2.3", "240.0.0.1", "::ffff:10.0.0.1", "2001:db8::1", "172.32.0.1"})
    EXPECT_FALSE(ad::is_reserved_ip(p)) << p;
  // The file starts with a byte order mark. A field with a comma or quotes is quoted and its inner
  // quotes are doubled; an empty city leaves the last field empty.
  EXPECT_EQ(ad::build_ip_csv({{"1.1.1.1", "A, \"B\"", "", ad::IpGeoStatus::Public}}),
            "\xEF\xBB\xBFip,country,city\n1.1.1.1,\"A, \"\"B\"\"\",\n");
}

TEST(IpLookup, ToolSummaryCsvAndPermissions) {
  wd::testing::MmdbWriter w;
  using wd::testing::MmdbValue;
  // Wraps language and text pairs as {"names": {...}}, the nesting in which the city layout keeps
  // its names.
  auto names = [](std::vector<std::pair<std::string, MmdbValue>> n) { return MmdbValue::map({{"names", MmdbValue::map(std::move(n))}}); };
  // The country has a Chinese name, but the city has an English one only, so the lookup must fall
  // back to it.
  w.add(8u << 24, 8, MmdbValue::map({{"country", names({{"zh-CN", MmdbValue::text("美国")}})},
                                     {"city", names({{"en", MmdbValue::text("Mountain View")}})}}));
  // With no names at all the ISO code stands in for the country, and the missing city is shown as
  // a dash.
  w.add(9u << 24, 8, MmdbValue::map({{"country", MmdbValue::map({{"iso_code", MmdbValue::text("DE")}})}}));
  const fs::path p = fresh_dir("lookup");
  w.write((p / "city.mmdb").string());

  Turn t(p);
  t.ctx.env["AGENTDESK_GEOIP_MMDB"] = (p / "city.mmdb").string();
  // Addresses from ip, text and ips are joined in that order, and the number 5 in the list is
  // passed over.
  auto r = t.call("geoip", {{"ip", "8.8.8.8"}, {"text", "9.9.9.9 and 10.0.0.1"}, {"ips", ojson::array({"7.7.7.7", 5})}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            "查了 4 个 IP（公开 2，内网/保留 1，失败 1）。\n国家：DE 1，美国 1\n```\nIP\t国家\t城市\n8.8.8.8\t美国\tMountain View\n"
            "9.9.9.9\tDE\t—\n10.0.0.1\t内网 / 保留\t—\n7.7.7.7\t未收录\t—\n```\n");

  // The other record layout (country_code, city as texts) is read; a database whose records hold
  // neither layout says so instead of reporting every address as not recorded.
  wd::testing::MmdbWriter flat;
  flat.add(8u << 24, 8, MmdbValue::map({{"country_code", MmdbValue::text("US")}, {"city", MmdbValue::text("Mountain View")}}));
  // When a record has both country and country_code as texts, the name wins: Germany and not DE.
  // The record above has the code only and shows US.
  flat.add(9u << 24, 8, MmdbValue::map({{"country_code", MmdbValue::text("DE")}, {"country", MmdbValue::text("Germany")},
                                        {"city", MmdbValue::text("Berlin")}}));
  flat.write((p / "flat.mmdb").string());
  t.ctx.env["AGENTDESK_GEOIP_MMDB"] = (p / "flat.mmdb").string();
  auto read_flat = t.call("lookup_ip", {{"ips", ojson::array({"8.8.8.8", "9.9.9.9"})}});
  ASSERT_TRUE(read_flat.ok) << read_flat.text;
  EXPECT_NE(read_flat.text.find("8.8.8.8\tUS\tMountain View\n9.9.9.9\tGermany\tBerlin\n"), std::string::npos) << read_flat.text;
  wd::testing::MmdbWriter odd;
  // The address is found, but its record has no country or city field in either layout.
  odd.add(8u << 24, 8, MmdbValue::map({{"asn", MmdbValue::text("AS15169")}, {"org", MmdbValue::text("Google")}}));
  odd.write((p / "odd.mmdb").string());
  t.ctx.env["AGENTDESK_GEOIP_MMDB"] = (p / "odd.mmdb").string();
  auto unread = t.call("lookup_ip", {{"ip", "8.8.8.8"}});
  EXPECT_FALSE(unread.ok) << unread.text;
  EXPECT_NE(unread.text.find("layout this tool does not read"), std::string::npos) << unread.text;
  // The later calls on this turn count on the city database again.
  t.ctx.env["AGENTDESK_GEOIP_MMDB"] = (p / "city.mmdb").string();

  // Private addresses only: no database at all is needed, even without network.
  Turn none(p);
  // This turn has no database set in its context and all switches off, so the answer can come only
  // from classifying the addresses.
  auto priv = none.call("lookup_ip", {{"text", "10.0.0.1 192.168.1.1 ::1"}});
  ASSERT_TRUE(priv.ok) << priv.text;
  EXPECT_EQ(priv.text.rfind("查了 3 个 IP（公开 0，内网/保留 3，失败 0）。\n```", 0), 0u) << priv.text;
  // A public one without a database and without the network switch: blocked.
  auto blocked = none.call("lookup_ip", {{"text", "8.8.8.8"}});
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text.rfind("blocked: Always allow `network` is off", 0), 0u);
  EXPECT_EQ(none.call("lookup_ip", {{"text", "nothing"}}).text,
            "no IPs found. Pass ips:[\"1.1.1.1\"], text with addresses, or path to a file.");

  // 21 addresses: a CSV only with the filesystem switch, 8 rows shown then.
  std::string many;
  // One address more than the 20 rows that are shown when no CSV can be written.
  for (int i = 1; i <= 21; ++i) many += "8.8.8." + std::to_string(i) + " ";
  auto no_fs = t.call("lookup_ip", {{"text", many}});
  // 20 of the 21 rows are shown and 1 is left over. Once the CSV is written, 8 are shown and 13
  // are left.
  EXPECT_NE(no_fs.text.find("… 其余 1 行见 CSV\n```\n未能写入 CSV：需要始终允许文件系统。\n"), std::string::npos) << no_fs.text;
  EXPECT_FALSE(fs::exists(p / "ip_geo.csv"));
  t.ctx.allow.filesystem = true;
  auto with_fs = t.call("lookup_ip", {{"text", many}});
  EXPECT_NE(with_fs.text.find("已写入 `ip_geo.csv`。\n"), std::string::npos);
  EXPECT_NE(with_fs.text.find("… 其余 13 行见 CSV\n"), std::string::npos);
  const std::string csv = file_bytes(p / "ip_geo.csv");
  // One header line and 21 rows, each ending in a line break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 22);
  // An output path that leads out of the project is refused even with the filesystem switch on.
  EXPECT_EQ(t.call("lookup_ip", {{"ip", "8.8.8.8"}, {"out", "../x.csv"}}).ok, false);
  put_file(p / "list.txt", "a 8.8.8.8\nb 9.9.9.9\n");
  // Naming an output file asks for a CSV even with two addresses. The path is trimmed and its
  // missing folder is created.
  auto from_file = t.call("lookup_ip", {{"path", "list.txt"}, {"out", " res/geo.csv "}});
  ASSERT_TRUE(from_file.ok) << from_file.text;
  EXPECT_NE(from_file.text.find("已写入 `res/geo.csv`。"), std::string::npos);
  EXPECT_TRUE(fs::exists(p / "res/geo.csv"));

  // A broken database file.
  put_file(p / "bad.mmdb", "not a database");
  t.ctx.env["AGENTDESK_GEOIP_MMDB"] = (p / "bad.mmdb").string();
  // A database that is set but cannot be opened is reported with its path. Only the beginning is
  // compared, since the reason after it comes from the reader.
  EXPECT_EQ(t.call("lookup_ip", {{"ip", "8.8.8.8"}}).text.rfind("open MMDB `" + (p / "bad.mmdb").string() + "`: ", 0), 0u);
}

}  // namespace
