// The project sandbox and the file tools on real folders: resolution with links, reading,
// listings, path information, writing, folders, deletion, moves and grep (rg and built-in).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent_desk/sandbox.hpp"
#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"
#include "support/scratch_files.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace file_tools_test_j {

// Returns the parent of the project folder, not the project itself. Tests put files beside project
// to have something outside the sandbox that a bad path could reach.
fs::path fresh_base(const std::string& name) {
  fs::path d = wd::testsupport::scratch_dir("ftools", name);
  fs::create_directories(d / "project");
  return d;
}

void write_text(const fs::path& p, const std::string& text) { wd::testsupport::put_file(p, text); }
std::string read_text(const fs::path& p) { return wd::testsupport::file_text(p); }

}  // namespace file_tools_test_j

using namespace file_tools_test_j;

TEST(Sandbox, ResolvesInsideTheCanonicalProject) {
  const fs::path base = fresh_base("sandbox");
  const fs::path root = base / "project";
  write_text(root / "src/main.rs", "fn main() {}");
  write_text(base / "notes.txt", "outside");
  write_text(base / "secret/key", "k");
  fs::create_symlink(base / "secret", root / "out");       // a folder link leading out
  fs::create_symlink(base / "notes.txt", root / "notes");  // a file link leading out
  fs::create_symlink(root / "src", root / "in");           // a link that stays inside
  // Resolved paths come back canonical, so the expectations are built from the canonical root. The
  // scratch folder may itself be reached through a link, and then comparing with root would fail.
  const fs::path canon = fs::canonical(root);

  // Four spellings lead to one file, the last through the link in, which stays inside the project
  // and is therefore accepted.
  for (const char* rel : {"src/main.rs", "./src/main.rs", "src/../src/main.rs", "in/main.rs"})
    EXPECT_EQ(*ad::resolve_existing_path(root, rel), canon / "src/main.rs") << rel;
  // An absolute path that lies inside the project is accepted for an existing file, whereas the
  // resolver for new files refuses absolute paths.
  EXPECT_EQ(*ad::resolve_existing_path(root, (canon / "src/main.rs").string()), canon / "src/main.rs");

  // Each path goes through both resolvers, since their answers differ: one needs the entry to
  // exist, the other prepares a place for a new one.
  struct Case {
    const char* rel;
    const char* existing;  // error of resolve_existing_path ("" accepted)
    const char* fresh;     // error of resolve_project_path ("" accepted)
  };
  // Take a/../../b.txt: the first resolver stops because a does not exist, while the second counts
  // the steps and ends one level above the root. In a/../b.txt the same counting stays inside and
  // gives b.txt. The path dir/.. is the root itself, fine to look at but without a name to write
  // to.
  const Case cases[] = {
      {"../notes.txt", "path escapes project root", "path escapes project root"},
      {"a/../../b.txt", "path not found", "path escapes project root"},
      {"out/key", "path escapes project root", "path escapes project root"},
      {"out/new/file.txt", "path not found", "path escapes project root"},
      {"notes", "path escapes project root", "path escapes project root"},
      {"dir/..", "", "path has no file name"},
      {".", "", "path escapes project root"},
      {"/etc/passwd", "path escapes project root", "absolute paths are not allowed"},
      {"a/../b.txt", "path not found", ""},
      {"in/new.rs", "path not found", ""},
  };
  // The row dir/.. is accepted as existing only if dir is there, so it is made before the loop.
  write_text(root / "dir/x", "");
  for (const auto& c : cases) {
    auto e = ad::resolve_existing_path(root, c.rel);
    // An empty expected text means acceptance. Otherwise only the start of this error is compared,
    // because the message may go on after it; the other resolver's message must match in full.
    if (*c.existing)
      EXPECT_EQ(e ? std::string("accepted") : e.error().substr(0, std::strlen(c.existing)), c.existing) << c.rel;
    else
      EXPECT_TRUE(e) << c.rel << ": " << e.error();
    auto f = ad::resolve_project_path(root, c.rel);
    if (*c.fresh)
      EXPECT_EQ(f ? std::string("accepted") : f.error(), c.fresh) << c.rel;
    else
      EXPECT_TRUE(f) << c.rel << ": " << f.error();
  }
  // The second resolver creates parent folders, so it must refuse before it creates:
  // out/new/file.txt would otherwise make a folder in secret, through the link.
  EXPECT_FALSE(fs::exists(base / "secret/new"));
  EXPECT_FALSE(fs::exists(base / "b.txt"));

  auto made = ad::resolve_project_path(root, "notes/new/file.txt");
  EXPECT_FALSE(made) << "notes is a link to a file outside";
  made = ad::resolve_project_path(root, "docs/new/file.txt");
  ASSERT_TRUE(made);
  // An accepted path has its parents created, but the file itself is left for the caller to write.
  EXPECT_TRUE(fs::is_directory(root / "docs/new"));
  EXPECT_FALSE(fs::exists(*made));

  // Backslashes become slashes, and leading ./ parts and slashes at either end are dropped. A lone
  // slash therefore leaves nothing, which is how the root gets recognised.
  EXPECT_EQ(ad::normalize_rel_path("\\src\\lib\\"), "src/lib");
  EXPECT_EQ(ad::normalize_rel_path("././a/b/"), "a/b");
  EXPECT_EQ(ad::normalize_rel_path("/"), "");

  // The result reads the other way round from the name: false means refused, true means the path
  // may be changed. The root itself is protected along with .git and .agentdesk.
  EXPECT_FALSE(ad::refuse_protected(root, canon));
  EXPECT_FALSE(ad::refuse_protected(root, canon / ".git/config"));
  EXPECT_FALSE(ad::refuse_protected(root, canon / ".agentdesk/x"));
  EXPECT_TRUE(ad::refuse_protected(root, canon / "src/main.rs"));

  // rfind with start position 0 can match only at the beginning, so comparing it with 0 tests for
  // a prefix. The tests below use the same form.
  EXPECT_EQ(ad::resolve_existing_path(base / "gone", "x").error().rfind("project folder: ", 0), 0u);
}

// Digit runs compare by value and letters without regard to case, so file2 comes before file10 and
// File1 before both.
TEST(NaturalOrder, Names) {
  std::vector<std::string> v = {"file10", "file2", "File1", "_x", "Zeta", "ab", "a1", "f007", "f7"};
  // f7 and f007 have equal values, and the input holds f007 first. A stable sort would keep that
  // order for equals, so the expected f7, f007 shows that natural_less breaks the tie itself.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return ad::natural_less(a, b); });
  EXPECT_EQ(v, (std::vector<std::string>{"_x", "a1", "ab", "f7", "f007", "File1", "file2", "file10", "Zeta"}));
}

TEST(ReadFileTool, LimitsInCharacters) {
  const fs::path root = fresh_base("read") / "project";
  // The two files sit on the edge of the default limit: 12000 characters come back whole, one more
  // brings the truncation note.
  write_text(root / "exact.txt", std::string(12000, 'a'));
  write_text(root / "over.txt", std::string(12001, 'a'));
  // The letter takes two bytes in UTF-8, so 600 characters are 1200 bytes and a limit counted in
  // bytes would give a different cut.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "é";
  write_text(root / "wide.txt", wide);
  write_text(root / "bad.txt", "ok\xff");
  EXPECT_EQ(ad::read_file_tool(root.string(), {{"path", "exact.txt"}}).text.size(), 12000u);
  EXPECT_TRUE(ad::read_file_tool(root.string(), {{"path", "over.txt"}})
                  .text.ends_with("\n\n…[truncated: showing 12000 of 12001 characters; pass a larger max_chars to read more]"));
  // A max_chars of 0 is raised to 500 rather than returning nothing. 500 characters are 1000
  // bytes, hence the substr length.
  auto cut = ad::read_file_tool(root.string(), {{"path", "wide.txt"}, {"max_chars", 0}}).text;
  EXPECT_EQ(cut.substr(0, 1000), wide.substr(0, 1000));
  EXPECT_NE(cut.find("showing 500 of 600"), std::string::npos);
  // A negative, a fractional and a textual limit all fall back to the default. The offset 17 is
  // what stands before "showing": two newlines, three bytes for the ellipsis and the twelve of
  // "[truncated: ".
  for (ojson bad : {ojson(-5), ojson(2500.5), ojson("3000")})
    EXPECT_EQ(ad::read_file_tool(root.string(), {{"path", "over.txt"}, {"max_chars", bad}}).text.find("showing 12000"),
              12000u + 17);
  // The byte 0xFF occurs nowhere in valid UTF-8. The file is refused as a whole instead of being
  // returned with replaced characters.
  EXPECT_EQ(ad::read_file_tool(root.string(), {{"path", "bad.txt"}}).text, "stream did not contain valid UTF-8");
  EXPECT_EQ(ad::read_file_tool(root.string(), ojson::object()).text, "missing arg `path`");
}

TEST(ListingTools, FlatRecursiveAndPathInfo) {
  const fs::path root = fresh_base("list") / "project";
  write_text(root / "file10", "");
  write_text(root / "file2", "");
  write_text(root / "File1", "12345");
  // node_modules must stay out of the recursive listing, but Build must appear in it.
  write_text(root / "src/deep/node_modules/pkg/index.js", "x");
  write_text(root / "src/Build/out.txt", "x");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "holder/inner");
  auto flat = ad::list_files_tool(root.string(), ojson::object());
  // Files and folders share one natural order here, so empty/ comes before File1 and holder/ after
  // file10.
  EXPECT_EQ(flat.text, "(6 entries in .)\nempty/\nFile1\nfile2\nfile10\nholder/\nsrc/");
  auto rec = ad::list_files_tool(root.string(), {{"recursive", true}});
  // The counts cover only what is listed: the file in node_modules is not among the 4, nor that
  // folder among the 6. src/deep is still not marked empty, because it does hold something.
  EXPECT_EQ(rec.text,
            "(4 files, 6 dirs under .)\n--- directories ---\nempty/  (empty)\nholder/\nholder/inner/  (empty)\nsrc/\n"
            "src/Build/\nsrc/deep/\n--- files ---\nFile1\nfile2\nfile10\nsrc/Build/out.txt");
  EXPECT_EQ(ad::list_files_tool(root.string(), {{"path", "empty"}, {"recursive", true}}).text,
            "(0 files, 0 dirs under empty)\n(no files or dirs)");
  EXPECT_FALSE(ad::list_files_tool(root.string(), {{"path", "File1"}}).ok);

  // Field names are trimmed and compared without case. The missing path gets an error in its own
  // block while the call still succeeds, since File1 was answered.
  auto info = ad::path_info_tool(root.string(), {{"paths", ojson::array({"File1", "missing"})}, {"fields", ojson::array({"SIZE "})}});
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.text.substr(0, info.text.find("\n\n")), "File1\n  size: 5 B (5 bytes)");
  EXPECT_NE(info.text.find("\n\nmissing\n  ERROR: path not found `missing`"), std::string::npos);
  // The field kind is accepted as another word for type, and a folder gets a dash in place of a
  // size.
  EXPECT_EQ(ad::path_info_tool(root.string(), {{"path", "empty"}, {"fields", ojson::array({"kind", "size"})}}).text,
            "empty\n  type: dir\n  size: —");
  // A field the tool does not give is named, never dropped without a word.
  EXPECT_EQ(ad::path_info_tool(root.string(), {{"path", "File1"}, {"fields", ojson::array({"nope"})}}).text,
            "File1\n  nope: not given (path_info gives type, created, modified and size)");
  // When none of the paths can be answered, the whole call fails.
  EXPECT_FALSE(ad::path_info_tool(root.string(), {{"paths", ojson::array({"gone"})}}).ok);
  EXPECT_EQ(ad::path_info_tool(root.string(), ojson::object()).text, "missing arg `path` or `paths`");
}

TEST(WriteTools, FilesAndFolders) {
  const fs::path root = fresh_base("write") / "project";
  auto w = ad::write_file_tool(root.string(), {{"path", "a/b/c.txt"}, {"content", "x"}});
  // Only the first line is compared, as more text may follow it. The parents a and a/b did not
  // exist and are made by the write.
  EXPECT_EQ(w.text.substr(0, w.text.find('\n')), "wrote 1 bytes to a/b/c.txt");
  ad::write_file_tool(root.string(), {{"path", "crlf.txt"}, {"content", "é\r\n"}});
  // The carriage return must survive: content is written byte for byte, without line-end
  // conversion.
  EXPECT_EQ(read_text(root / "crlf.txt"), "é\r\n");
  EXPECT_EQ(ad::write_file_tool(root.string(), {{"content", "x"}}).text, "missing arg `path`");
  // The sandbox's protected places.
  fs::create_directories(root / ".git");
  // The third path hides .git behind a detour, so the protection must look at the resolved path,
  // not at the first component.
  for (const char* p : {".git/config", ".agentdesk/x", "sub/../.git/hooks/pre-commit"})
    EXPECT_FALSE(ad::write_file_tool(root.string(), {{"path", p}, {"content", "x"}}).ok) << p;
  // Nor through a link inside the project that points into .git.
  fs::create_symlink(root / ".git/config", root / "cfg");
  // The link's target does not exist yet, so a write that followed it would create .git/config.
  EXPECT_FALSE(ad::write_file_tool(root.string(), {{"path", "cfg"}, {"content", "x"}}).ok);
  // A dangling link whose target lies outside is not written through either.
  fs::create_symlink(root.parent_path() / "planted.txt", root / "dangling");
  // The target has to be worked out although nothing is there; a plain existence check would take
  // the link's name for a free one.
  EXPECT_EQ(ad::write_file_tool(root.string(), {{"path", "dangling"}, {"content", "x"}}).text, "path escapes project root");
  EXPECT_FALSE(fs::exists(root.parent_path() / "planted.txt"));
  fs::create_symlink("inside.txt", root / "rel_link");
  // A relative target is resolved from the folder of the link, so this one stays in the project
  // and the text ends up in inside.txt.
  EXPECT_TRUE(ad::write_file_tool(root.string(), {{"path", "rel_link"}, {"content", "in"}}).ok);
  EXPECT_EQ(read_text(root / "inside.txt"), "in");
  EXPECT_FALSE(fs::exists(root / ".git/config"));
  // The refused hooks path must not leave its parent folder behind either.
  EXPECT_FALSE(fs::exists(root / ".git/hooks"));

  // All of these normalise to the root, which needs no creating.
  for (const char* p : {".", "./", "/", "\\", "././"})
    EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", p}}).text, "cannot create project root") << p;
  EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", "docs\\2024\\"}}).text, "created directory `docs/2024`");
  // Repeating the call gives the same answer: a folder that already exists counts as success, so a
  // retry does no harm.
  EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", "docs\\2024\\"}}).text, "created directory `docs/2024`");
  EXPECT_TRUE(fs::is_directory(root / "docs/2024"));
  EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", "../x"}}).text, "path escapes project root");
  // The name is taken by a file written at the start of this test, so no folder can be made there.
  EXPECT_FALSE(ad::create_dir_tool(root.string(), {{"path", "a/b/c.txt"}}).ok);
  // An absolute path is never taken as a path below the project.
  const fs::path outside = root.parent_path() / "abs" / "outside";
  EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", outside.string()}}).text, "path escapes project root");
  EXPECT_FALSE(fs::exists(outside));
  // Had the leading slash merely been dropped, the folder would have appeared here, nested under
  // the project.
  EXPECT_FALSE(fs::exists(root / outside.relative_path()));
  // Even an absolute path inside the project is refused, but with its own message, because nothing
  // escapes.
  EXPECT_EQ(ad::create_dir_tool(root.string(), {{"path", (root / "inner").string()}}).text,
            "absolute paths are not allowed");
  EXPECT_FALSE(fs::exists(root / "inner"));
}

TEST(DeleteAndMove, InsideTheProjectOnly) {
  const fs::path base = fresh_base("delmove");
  const fs::path root = base / "project";
  write_text(base / "outside/keep.txt", "keep");
  write_text(root / "dir/a.txt", "a");
  write_text(root / "dir/b.txt", "b");
  write_text(root / "dir/sub/c.txt", "c");
  fs::create_symlink(base / "outside", root / "link");
  // A link is removed, never what it points to.
  EXPECT_EQ(ad::delete_path_tool(root.string(), "link", false).text, "deleted file `link`");
  EXPECT_EQ(read_text(base / "outside/keep.txt"), "keep");
  // The flag true empties the folder and keeps it. Only direct children are counted: a.txt and
  // b.txt are the 2 files, sub is the subfolder, and the c.txt inside it is not mentioned.
  EXPECT_EQ(ad::delete_path_tool(root.string(), "dir", true).text,
            "cleared `dir`: removed 2 file(s) and 1 subdir(s); folder kept");
  EXPECT_TRUE(fs::is_directory(root / "dir") && fs::is_empty(root / "dir"));
  for (const char* p : {".", "", ".git", "../outside"}) {
    // .git is put back on each round, so a deletion by one path cannot spoil the rounds after it.
    fs::create_directories(root / ".git");
    EXPECT_FALSE(ad::delete_path_tool(root.string(), p, false).ok) << p;
  }
  EXPECT_TRUE(fs::exists(root / ".git"));
  EXPECT_TRUE(fs::exists(base / "outside/keep.txt"));
  EXPECT_EQ(ad::delete_path_tool(root.string(), "nope", false).text.rfind("path not found `nope`", 0), 0u);

  write_text(root / "docs/a.txt", "a");
  struct Case {
    ojson args;
    const char* want;
  };
  // Only the arguments are read here, so the paths need not exist. A value of the wrong type or
  // made of blanks is passed over for the next accepted name. The destination folder into beats to
  // and gets the source's name added: x into d gives d/x, and an empty into means the root.
  const Case reads[] = {
      {{{"path", "a.txt"}, {"into", "."}}, "a.txt|a.txt"},
      {{{"from", 3}, {"src", "x"}, {"to", "y"}}, "x|y"},
      {{{"from", "x"}, {"into", "d"}, {"to", "y"}}, "x|d/x"},
      {{{"from", "x"}, {"to", "  "}, {"dest", "z"}}, "x|z"},
      {{{"from", "x"}, {"into", ""}}, "x|x"},
      {{{"from", "."}, {"to", "y"}}, "cannot move project root"},
      {{{"from", "x"}}, "missing arg `to` (full destination path) or `into` (destination folder)"},
      {{{"to", "x"}}, "missing arg `from` (source path)"},
  };
  for (const auto& c : reads) {
    auto r = ad::read_move_args(c.args);
    EXPECT_EQ(r ? r->from + "|" + r->to : r.error(), c.want) << c.args.dump();
  }
  // Moving a folder below itself would cut it off from the tree, so this is refused before the
  // rename.
  EXPECT_EQ(ad::move_project_path(root.string(), "docs", "docs/old").text, "cannot move a folder into itself");
  EXPECT_EQ(ad::move_project_path(root.string(), "docs/a.txt", "new/place/a.txt").text,
            "moved `docs/a.txt` → `new/place/a.txt`");
  // The same call again finds the source gone and the destination present, and reports that as
  // done. A repeated request is thus no error.
  EXPECT_EQ(ad::move_project_path(root.string(), "docs/a.txt", "new/place/a.txt").text, "already at `new/place/a.txt`");
  write_text(root / "b.txt", "b");
  // Here both ends exist. Unlike the Files pane's move, this tool picks no numbered name but
  // refuses and leaves the choice to the caller.
  EXPECT_EQ(ad::move_project_path(root.string(), "b.txt", "new/place/a.txt").text,
            "destination `new/place/a.txt` already exists; choose another path or delete it first");
  EXPECT_FALSE(ad::move_project_path(root.string(), "b.txt", "../stolen.txt").ok);
  EXPECT_FALSE(ad::move_project_path(root.string(), "b.txt", ".git/b.txt").ok);
  EXPECT_FALSE(fs::exists(base / "stolen.txt"));
  EXPECT_EQ(read_text(root / "b.txt"), "b");
}

TEST(GrepTool, RgAndBuiltInSearch) {
  // A missing rg fails the test instead of skipping it, so half of the loop below cannot go unrun
  // unnoticed.
  ASSERT_TRUE(wd::platform::find_program("rg")) << "rg (ripgrep) is a test peer";
  const fs::path base = fresh_base("grep");
  const fs::path root = base / "project";
  write_text(root / "src/main.rs", "fn main() {\n    let needle = 1;\n}\n");
  write_text(root / "README.md", "Needle in docs\r\n");
  write_text(root / "Makefile", "needle\n");
  write_text(root / "node_modules/x.js", "needle\n");
  write_text(root / ".agentdesk/x.md", "needle\n");
  // A pattern that looks like an option is searched for, never run as a preprocessor.
  write_text(root / "hostile.txt", "--pre=./evil.sh\n");
  // The script leaves the file ran beside the project. Its absence later shows that the script was
  // never started.
  write_text(root / "evil.sh", "#!/bin/sh\ntouch " + (base / "ran").string() + "\n");
  // Without the execute permission the script could not start in any case, and the check for ran
  // would prove nothing.
  fs::permissions(root / "evil.sh", fs::perms::owner_all);

  // Both searches must give the same hit lines and leave out the same folders; the header differs,
  // as only rg is named there.
  for (bool rg : {true, false}) {
    SCOPED_TRACE(rg ? "rg" : "built-in");
    // The arguments after the pattern are an optional place to search, whether case is ignored,
    // the largest number of hits, and whether rg is used.
    auto hits = ad::grep_project(root, "needle", std::nullopt, true, 50, rg);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_NE(hits->find("src/main.rs:2:    let needle = 1;"), std::string::npos) << *hits;
    EXPECT_NE(hits->find("README.md:1:Needle in docs"), std::string::npos);
    EXPECT_EQ(hits->find("node_modules"), std::string::npos);
    EXPECT_EQ(hits->find(".agentdesk"), std::string::npos);
    // With rg the pattern has to be passed so that it cannot be read as an option, since --pre
    // makes rg run a command on the files it searches.
    auto pre = ad::grep_project(root, "--pre=./evil.sh", std::nullopt, false, 50, rg);
    ASSERT_TRUE(pre);
    EXPECT_NE(pre->find("hostile.txt:1:--pre=./evil.sh"), std::string::npos) << *pre;
    EXPECT_FALSE(fs::exists(base / "ran"));
    // Finding nothing is a success with a fixed text, not an error.
    EXPECT_EQ(*ad::grep_project(root, "absent_word", std::nullopt, false, 50, rg), "no matches");
    auto one = ad::grep_project(root, "needle", std::nullopt, true, 1, rg);
    // With a limit of 1 the header counts the hits returned, although more lines match.
    EXPECT_EQ(one->substr(0, one->find('\n')), rg ? "(1 hits via rg)" : "(1 hits)");
  }
  auto builtin = *ad::grep_project(root, "needle", std::nullopt, false, 50, false);
  // This holds for the built-in search alone, which passes over Makefile; the loop above makes no
  // such claim for rg.
  EXPECT_EQ(builtin.find("Makefile"), std::string::npos);
  // The place may be a file pattern or, as in the next call, a folder. Case is ignored here, which
  // is why Needle matches.
  EXPECT_EQ(*ad::grep_project(root, "needle", std::string("*.md"), true, 50, false), "(1 hits)\nREADME.md:1:Needle in docs");
  EXPECT_EQ(*ad::grep_project(root, "needle", std::string("src"), false, 50, false),
            "(1 hits)\nsrc/main.rs:2:    let needle = 1;");
  EXPECT_EQ(ad::grep_project(root, "(?<=x)y", std::nullopt, false, 50, false).error().rfind("invalid regex: ", 0), 0u);
  // rg rejects the look-behind too, then the built-in search reports its own error.
  EXPECT_EQ(ad::grep_tool(root.string(), {{"pattern", "(?<=x)y"}}).text.rfind("invalid regex: ", 0), 0u);
  EXPECT_EQ(ad::grep_tool(root.string(), {{"pattern", ""}}).text, "pattern must not be empty");
  // A query that is not text is not used, q does not stand in for it, and the message names
  // pattern, the main argument.
  EXPECT_EQ(ad::grep_tool(root.string(), {{"query", 3}, {"q", "x"}}).text, "missing arg `pattern`");
  // A hostile rg configuration is not read.
  write_text(base / "rgrc", "--pre=" + (root / "evil.sh").string() + "\n");
  ::setenv("RIPGREP_CONFIG_PATH", (base / "rgrc").c_str(), 1);
  // rg reads extra options from the file named by this variable, so an inherited setting could
  // bring --pre back in. The variable belongs to the whole process and is removed right after, or
  // it would reach later tests.
  EXPECT_TRUE(ad::grep_tool(root.string(), {{"pattern", "needle"}}).ok);
  ::unsetenv("RIPGREP_CONFIG_PATH");
  EXPECT_FALSE(fs::exists(base / "ran"));

  // A path that names a place outside the project is refused as the other tools refuse it; an
  // absolute path inside narrows the search like the relative one.
  write_text(base / "outside.txt", "needle\n");
  // The list mixes a folder, a file, a plain climb and a climb that starts inside the project. All
  // four get one message.
  for (const std::string& outside : {base.string(), (base / "outside.txt").string(), std::string("../outside.txt"),
                                     std::string("src/../../outside.txt")}) {
    auto r = ad::grep_tool(root.string(), {{"pattern", "needle"}, {"path", outside}});
    EXPECT_FALSE(r.ok) << outside;
    EXPECT_EQ(r.text, "path escapes project root") << outside;
  }
  auto inside = ad::grep_tool(root.string(), {{"pattern", "needle"}, {"path", (fs::canonical(root) / "src").string()}});
  ASSERT_TRUE(inside.ok) << inside.text;
  EXPECT_NE(inside.text.find("src/main.rs:2:"), std::string::npos) << inside.text;
  // README.md matches the pattern too when case is ignored, so its absence shows that the search
  // stayed in src.
  EXPECT_EQ(inside.text.find("README"), std::string::npos) << inside.text;
}
