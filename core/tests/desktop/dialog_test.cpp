// The file dialog logic: zenity's argument array and answers, folder listing, and the in-app
// picker's navigation, filters, selection and accept rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file_dialog.hpp"

namespace fs = std::filesystem;
using namespace wd::platform;

namespace {

// A small folder tree on disk for one test. The path depends only on the process id, so two of
// these must not live at once in one process; leftovers under the same name are wiped before
// building.
struct TempTree {
  fs::path root;
  TempTree() {
    root = fs::temp_directory_path() / ("wd_dialog_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "photos" / "2024");
    fs::create_directories(root / "docs");
    // The names carry the cases: an upper-case extension for filters, file10 and file2 for number
    // order, a dot file that must stay out of listings, and a nested picture to walk to.
    for (const char* f : {"a.PNG", "b.jpg", "notes.txt", "file10.txt", "file2.txt", ".hidden", "photos/x.png"}) {
      std::ofstream(root / f) << "x";
    }
  }
  ~TempTree() { fs::remove_all(root); }
};

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Returns a picker that already has its listing. The picker only tracks state, so the caller reads
// the folder and hands the result over; the folder in the request is overwritten by the second
// argument.
FilePicker listed_picker(DialogRequest r, const fs::path& folder) {
  r.folder = folder;
  FilePicker p(std::move(r));
  p.listing_started();
  p.set_listing(p.folder(), list_folder(p.folder(), wd::AppLocale::En));
  return p;
}

// Answers a picker's wish for a new listing after its folder changed. A failed ASSERT leaves only
// this helper, so the calling test still runs on.
void relist(FilePicker& p) {
  ASSERT_TRUE(p.needs_listing());
  p.listing_started();
  p.set_listing(p.folder(), list_folder(p.folder(), wd::AppLocale::En));
}

// Extensions are written without a dot; an empty list, as in kAll, lets every file through.
const FileFilter kImages{"Images", {"png", "jpg"}};
const FileFilter kAll{"All files", {}};

}  // namespace

TEST(ZenityDialog, ArgumentArrays) {
  DialogRequest open;
  open.kind = DialogKind::OpenFiles;
  open.title = "Pick; rm -rf / | cat";  // one argument, never read by a shell
  open.folder = "/home/me/My Files";
  // zenity divides a filter's label from its patterns at the bar, so a bar inside the label
  // becomes a slash. Each extension is given in lower and upper case, since the patterns are
  // case-sensitive: "JPG" yields *.jpg *.JPG.
  open.filters = {FileFilter{"Images | pictures", {"png", "JPG"}}, kAll};
  EXPECT_EQ(zenity_argv(open), (std::vector<std::string>{
                                   "zenity", "--file-selection", "--title=Pick; rm -rf / | cat", "--multiple",
                                   "--separator=//", "--filename=/home/me/My Files/",
                                   "--file-filter=Images / pictures | *.png *.PNG *.jpg *.JPG",
                                   "--file-filter=All files | *"}));

  DialogRequest save;
  save.kind = DialogKind::Save;
  // Folder and name are joined into one --filename. With no name, as above, the folder ends in a
  // slash, which makes zenity open it instead of preselecting it.
  save.folder = "/tmp/out";
  save.file_name = "report.csv";
  EXPECT_EQ(zenity_argv(save), (std::vector<std::string>{"zenity", "--file-selection", "--save",
                                                         "--confirm-overwrite", "--filename=/tmp/out/report.csv"}));
  save.confirm_overwrite = false;
  const auto quiet = zenity_argv(save);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "--confirm-overwrite"), 0);

  DialogRequest folder;
  folder.kind = DialogKind::Folder;
  folder.filters = {kImages};  // no filters for folders
  EXPECT_EQ(zenity_argv(folder), (std::vector<std::string>{"zenity", "--file-selection", "--directory"}));
}

// The picked file is the file used, whatever bytes its name holds: only the answer's final line
// feed is dropped, many files are split at the separator asked for, and what is no whole path is
// refused in words (not taken for "could not show itself", which opens the in-app picker).
TEST(ZenityDialog, Answers) {
  struct Case {
    DialogKind kind;
    std::string out;
    std::vector<fs::path> paths;  // empty: refused
  };
  // The separator is two slashes because names may hold line feeds, bars or spaces but no slash.
  // In "/a/b c.txt///d/e" the first two of the three slashes separate and the third starts the
  // next path. "/a//" leaves an empty second path, so the whole answer is refused.
  const std::vector<Case> cases{
      {DialogKind::Save, "/home/me/victim.svg\nnew.svg\n", {"/home/me/victim.svg\nnew.svg"}},
      {DialogKind::OpenFile, "/d/pre.csv\nx.csv\n", {"/d/pre.csv\nx.csv"}},
      {DialogKind::OpenFile, "/d/ends in a break\n\n", {"/d/ends in a break\n"}},
      {DialogKind::OpenFile, "/d/carriage\r\n", {"/d/carriage\r"}},
      {DialogKind::Folder, "/d/b c \"$\\\n", {"/d/b c \"$\\"}},
      {DialogKind::OpenFiles, "/a/b c.txt///d/e\n.png\n", {"/a/b c.txt", "/d/e\n.png"}},
      {DialogKind::OpenFiles, "/a/one\n", {"/a/one"}},
      {DialogKind::OpenFile, "\n", {}},
      {DialogKind::OpenFile, "relative.txt\n", {}},
      {DialogKind::OpenFiles, "/a//\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ProcessResult chosen;
    chosen.exit_code = 0;
    chosen.out = c.out;
    auto r = read_zenity_answer(chosen, c.kind);
    if (c.paths.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(answer_refused(r.error())) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->paths, c.paths);
    }
  }

  // Exit code 1 is the user closing the dialog: a successful result that holds no choice, not an
  // error.
  ProcessResult cancel;
  cancel.exit_code = 1;
  auto c = read_zenity_answer(cancel, DialogKind::OpenFile);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->cancelled());

  // Another exit code means the dialog failed. The error carries the program's own message and
  // must not count as a refused answer, or the in-app picker would not take over.
  ProcessResult broken;
  broken.exit_code = 255;
  broken.err = "cannot open display: \nmore";
  auto e = read_zenity_answer(broken, DialogKind::Save);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("cannot open display"), std::string::npos);
  EXPECT_FALSE(answer_refused(e.error()));
}

TEST(FolderListing, FoldersFirstNaturalOrderNoHiddenAndErrors) {
  TempTree t;
  auto l = list_folder(t.root, wd::AppLocale::En);
  ASSERT_TRUE(l) << l.error();
  // Digits compare as numbers: file2 comes before file10, where plain text order would put 10
  // first.
  EXPECT_EQ(names(*l), (std::vector<std::string>{"docs", "photos", "a.PNG", "b.jpg", "file2.txt", "file10.txt",
                                                 "notes.txt"}));
  EXPECT_TRUE((*l)[0].folder);
  // Index 2 is a.PNG, the first entry after the two folders; the tree writes one byte into each
  // file.
  EXPECT_EQ((*l)[2].size, 1u);
  EXPECT_FALSE(list_folder(t.root / "nope", wd::AppLocale::En));
  // Why a folder cannot be listed is told in the interface language.
  const auto missing = list_folder(t.root / "nope", wd::AppLocale::De);
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix, as the system's reason follows the colon. The
  // literal is split after \xB6 because the f of the next word would otherwise be read as another
  // hex digit.
  EXPECT_EQ(missing.error().rfind("Der Ordner " + (t.root / "nope").string() + " kann nicht ge\xC3\xB6" "ffnet werden: ", 0), 0u)
      << missing.error();
}

TEST(FilePickerState, NavigateFilterAndTree) {
  TempTree t;
  DialogRequest r;
  r.filters = {kImages, kAll};
  FilePicker p = listed_picker(r, t.root);
  // The filter ignores case, so a.PNG passes "png", and it never hides folders.
  EXPECT_EQ(names(p.visible()), (std::vector<std::string>{"docs", "photos", "a.PNG", "b.jpg"}));
  p.set_filter(1);
  // Two folders and five files; the dot file stays out even under the filter for everything.
  EXPECT_EQ(p.visible().size(), 7u);
  p.set_filter(0);

  // Double-click on a folder (accept with it selected) enters it; the branch grows by one.
  const auto depth = p.branch().size();
  p.click("photos");
  EXPECT_EQ(p.accept().step, FilePicker::Step::EnteredFolder);
  EXPECT_EQ(p.folder(), t.root / "photos");
  EXPECT_EQ(p.branch().size(), depth + 1);
  EXPECT_EQ(p.branch().front(), fs::path("/"));
  // Entering a folder drops the old listing, so a new one has to be supplied before its entries
  // can be checked.
  EXPECT_FALSE(p.listed());
  relist(p);
  EXPECT_EQ(names(p.subfolders()), (std::vector<std::string>{"2024"}));
  EXPECT_EQ(names(p.visible()), (std::vector<std::string>{"2024", "x.png"}));

  // A listing that arrives for a folder already left is ignored.
  p.go_up();
  EXPECT_EQ(p.folder(), t.root);
  // Listings are matched by folder path: this one names photos while the picker stands in the
  // root, so the picker goes on waiting.
  p.set_listing(t.root / "photos", list_folder(t.root / "photos", wd::AppLocale::En));
  EXPECT_FALSE(p.listed());
  relist(p);
  EXPECT_TRUE(p.listed());

  // An unreadable folder shows its error and an empty list.
  p.go_to(t.root / "gone");
  // A failed listing is handed over like a good one, and its error text names the folder.
  relist(p);
  EXPECT_TRUE(p.visible().empty());
  EXPECT_NE(p.listing_error().find("gone"), std::string::npos);
}

TEST(FilePickerState, OpenPicksAndCancelsNothing) {
  TempTree t;
  DialogRequest one;
  one.filters = {kImages};
  FilePicker p = listed_picker(one, t.root);
  EXPECT_EQ(p.accept().step, FilePicker::Step::Invalid);  // nothing chosen yet
  p.click("b.jpg");
  // A click also fills the name field, which is why the test below clears it before accepting
  // several files.
  EXPECT_EQ(p.name_field, "b.jpg");
  auto done = p.accept();
  ASSERT_EQ(done.step, FilePicker::Step::Done);
  EXPECT_EQ(done.choice.paths, (std::vector<fs::path>{t.root / "b.jpg"}));

  // Several files with Ctrl; a second Ctrl-click takes one away again.
  DialogRequest many;
  many.kind = DialogKind::OpenFiles;
  FilePicker m = listed_picker(many, t.root);
  m.click("a.PNG");
  m.click("notes.txt", true);
  m.click("b.jpg", true);
  m.click("notes.txt", true);
  // With the field empty, accept goes by the selection: three files were added and notes.txt was
  // toggled off again, leaving two.
  m.name_field.clear();
  auto picked = m.accept();
  ASSERT_EQ(picked.step, FilePicker::Step::Done);
  EXPECT_EQ(picked.choice.paths, (std::vector<fs::path>{t.root / "a.PNG", t.root / "b.jpg"}));

  // Typing a path with folders walks there and finishes once that folder is listed.
  FilePicker typed = listed_picker(one, t.root);
  typed.name_field = (t.root / "photos" / "x.png").string();
  // The first accept only moves to photos and remembers that it has to finish. Once the listing is
  // there, take_pending_accept reports true and the caller must call accept again to get the path.
  EXPECT_EQ(typed.accept().step, FilePicker::Step::Waiting);
  EXPECT_FALSE(typed.take_pending_accept());  // not listed yet
  relist(typed);
  ASSERT_TRUE(typed.take_pending_accept());
  auto typed_done = typed.accept();
  ASSERT_EQ(typed_done.step, FilePicker::Step::Done);
  EXPECT_EQ(typed_done.choice.paths, (std::vector<fs::path>{t.root / "photos" / "x.png"}));

  // The picker now stands in photos, and a name that is not there cannot be opened.
  typed.name_field = "nothing-here.png";
  EXPECT_EQ(typed.accept().step, FilePicker::Step::Invalid);
}

TEST(FilePickerState, SaveAddsExtensionAndConfirmsOverwrite) {
  TempTree t;
  DialogRequest save;
  save.kind = DialogKind::Save;
  save.file_name = "notes";
  save.filters = {FileFilter{"Text", {"txt"}}};
  FilePicker p = listed_picker(save, t.root);
  EXPECT_EQ(p.name_field, "notes");
  // The filter's extension is added before the check for an existing file, so "notes" collides
  // with notes.txt. The choice is withheld until confirm_overwrite is called.
  auto ask = p.accept();
  ASSERT_EQ(ask.step, FilePicker::Step::ConfirmOverwrite);  // notes.txt exists
  EXPECT_EQ(ask.message, "notes.txt");
  auto yes = p.confirm_overwrite();
  ASSERT_EQ(yes.step, FilePicker::Step::Done);
  EXPECT_EQ(yes.choice.paths, (std::vector<fs::path>{t.root / "notes.txt"}));

  p.name_field = "fresh";
  auto fresh = p.accept();
  ASSERT_EQ(fresh.step, FilePicker::Step::Done);
  EXPECT_EQ(fresh.choice.paths, (std::vector<fs::path>{t.root / "fresh.txt"}));

  // The folder check comes before the extension is added; otherwise "docs" would be saved as
  // docs.txt.
  p.name_field = "docs";  // a folder's name opens the folder
  EXPECT_EQ(p.accept().step, FilePicker::Step::EnteredFolder);
  EXPECT_EQ(p.folder(), t.root / "docs");

  // The picker took its own copy of the request, so this change affects only the one built next.
  // It accepts the existing notes.txt without asking.
  save.confirm_overwrite = false;
  FilePicker quiet = listed_picker(save, t.root);
  EXPECT_EQ(quiet.accept().step, FilePicker::Step::Done);
}

TEST(FilePickerState, FolderMode) {
  TempTree t;
  DialogRequest r;
  r.kind = DialogKind::Folder;
  FilePicker p = listed_picker(r, t.root);
  // Files are left out when a folder is wanted.
  EXPECT_EQ(names(p.visible()), (std::vector<std::string>{"docs", "photos"}));
  // With nothing selected, the answer is the folder being shown.
  auto here = p.accept();
  ASSERT_EQ(here.step, FilePicker::Step::Done);
  EXPECT_EQ(here.choice.paths, (std::vector<fs::path>{t.root}));
  p.click("docs");
  // A selected folder is returned as the choice here, whereas accept in the file modes enters it.
  EXPECT_EQ(p.accept().choice.paths, (std::vector<fs::path>{t.root / "docs"}));
}
