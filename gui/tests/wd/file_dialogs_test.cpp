// File dialogs: the scripted service panels test with, the in-app picker driven headless
// (navigate, filter, pick, save over a file, type a path, cancel), and zenity's real dialog under
// Xvfb answered by xdotool.
#include "wd/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "i18n.hpp"
#include "support/gui_harness.hpp"
#include "xvfb.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace wd::dialogs;
using wd::test::GuiHarness;

namespace {

struct TempTree {
  fs::path root;
  TempTree() {
    root = fs::temp_directory_path() / ("wd_picker_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    fs::create_directories(root / "docs");
    for (const char* f : {"a.png", "notes.txt", "photos/x.png", "photos/y.png"}) std::ofstream(root / f) << "x";
  }
  ~TempTree() { fs::remove_all(root); }
};

// Runs a dialog in the harness: each frame polls it; listings are jobs, so frames alternate with
// waiting for them.
struct PickerRun {
  GuiHarness h;
  bool english = (wd::set_current_lang(wd::AppLocale::En), true);
  wd::jobs::JobRunner runner;
  std::unique_ptr<Dialog> dialog;
  std::optional<wd::Result<DialogChoice>> outcome;
  wd::test::Body body = [this] {
    if (dialog && !outcome) outcome = dialog->poll();
  };
  void settle() {
    for (int i = 0; i < 4; ++i) {
      h.frame(body);
      runner.wait_idle();
    }
    h.frame(body);
  }
  void click_text(std::string_view text) {
    auto t = h.find_text(text);
    ASSERT_TRUE(t) << "not drawn: " << text;
    h.click(ImVec2(t->pos.x + 3, t->pos.y + t->size / 2), body);
    settle();
  }
};

}  // namespace

TEST(FakeDialogs, ScriptedAnswersAndRecordedRequests) {
  FakeDialogs fake;
  fake.answer({"/a.csv", "/b.csv"});
  fake.answer_cancel();
  fake.answer_error("no display");
  fake.polls_before_answer = 1;
  DialogRequest r;
  r.kind = DialogKind::OpenFiles;
  r.filters = {{"CSV", {"csv"}}};
  auto d1 = fake.open(r);
  EXPECT_FALSE(d1->poll());  // still open in the first frame
  auto a1 = d1->poll();
  ASSERT_TRUE(a1 && *a1);
  EXPECT_EQ((*a1)->paths, (std::vector<fs::path>{"/a.csv", "/b.csv"}));
  EXPECT_FALSE(d1->poll());  // once
  fake.polls_before_answer = 0;
  auto a2 = fake.open(r)->poll();
  ASSERT_TRUE(a2 && *a2);
  EXPECT_TRUE((*a2)->cancelled());
  auto a3 = fake.open(r)->poll();
  ASSERT_TRUE(a3);
  EXPECT_FALSE(*a3);
  ASSERT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(fake.requests()[0].filters[0].extensions, std::vector<std::string>{"csv"});
}

TEST(InAppPicker, NavigateFilterAndPick) {
  TempTree t;
  PickerRun run;
  InAppDialogs service(run.runner, t.root);
  DialogRequest r;
  r.title = "Pick a picture";
  r.filters = {{"Images", {"png"}}, {"All files", {}}};
  run.dialog = service.open(r);
  run.settle();
  ASSERT_TRUE(run.h.find_text("Pick a picture"));
  EXPECT_TRUE(run.h.find_text("photos/"));
  EXPECT_TRUE(run.h.find_text("a.png"));
  EXPECT_FALSE(run.h.find_text("notes.txt"));  // filtered out

  // The other filter shows every file.
  run.click_text("Images");
  run.click_text("All files");
  EXPECT_TRUE(run.h.find_text("notes.txt"));

  // Into a sub-folder through the tree, then a file and "Open".
  auto tree_entry = run.h.find_text("photos");
  ASSERT_TRUE(tree_entry);
  run.click_text("photos");
  EXPECT_TRUE(run.h.find_text("x.png"));
  EXPECT_FALSE(run.h.find_text("a.png"));
  run.click_text("y.png");
  EXPECT_FALSE(run.outcome);
  run.click_text("Open");
  ASSERT_TRUE(run.outcome);
  ASSERT_TRUE(*run.outcome) << run.outcome->error();
  EXPECT_EQ((*run.outcome)->paths, (std::vector<fs::path>{t.root / "photos" / "y.png"}));
}

TEST(InAppPicker, CancelGivesNoChoice) {
  TempTree t;
  PickerRun run;
  InAppDialogs service(run.runner, t.root);
  run.dialog = service.open(DialogRequest{});
  run.settle();
  run.click_text("a.png");
  run.click_text("Cancel");
  ASSERT_TRUE(run.outcome && *run.outcome);
  EXPECT_TRUE((*run.outcome)->cancelled());
}

TEST(InAppPicker, SaveAsksBeforeReplacingAndTypedPathsWalkThere) {
  TempTree t;
  PickerRun run;
  InAppDialogs service(run.runner, t.root);
  DialogRequest save;
  save.kind = DialogKind::Save;
  save.file_name = "notes.txt";
  run.dialog = service.open(save);
  run.settle();
  run.click_text("Save");
  EXPECT_FALSE(run.outcome);  // asks first
  ASSERT_TRUE(run.h.find_text("Replace"));
  run.click_text("Replace");
  ASSERT_TRUE(run.outcome && *run.outcome);
  EXPECT_EQ((*run.outcome)->paths, (std::vector<fs::path>{t.root / "notes.txt"}));

  // A path typed into the name field, then Enter: the picker walks into the folder and saves there.
  PickerRun typed;
  InAppDialogs typed_service(typed.runner, t.root);
  DialogRequest fresh;
  fresh.kind = DialogKind::Save;
  typed.dialog = typed_service.open(fresh);
  typed.settle();
  auto label = typed.h.find_text("File name");
  ASSERT_TRUE(label);
  typed.h.click(ImVec2(label->pos.x + 120, label->pos.y + 6), typed.body);
  typed.h.type_text("docs/new report.md");
  typed.h.frame(typed.body);
  typed.h.press_key(ImGuiKey_Enter, typed.body);
  typed.settle();
  ASSERT_TRUE(typed.outcome && *typed.outcome) << (typed.outcome ? typed.outcome->error() : "no outcome");
  EXPECT_EQ((*typed.outcome)->paths, (std::vector<fs::path>{t.root / "docs" / "new report.md"}));
}

// The keyboard alone: a save dialog opens in its name field, so typing replaces the name given
// and Enter saves; Enter with the keyboard elsewhere in the window presses Save as well.
TEST(InAppPicker, SaveTakesTheKeyboardAlone) {
  TempTree t;
  {
    PickerRun run;
    InAppDialogs service(run.runner, t.root);
    DialogRequest save;
    save.kind = DialogKind::Save;
    save.file_name = "draft.txt";
    run.dialog = service.open(save);
    run.settle();
    run.h.type_text("typed.md");
    run.h.frame(run.body);
    run.h.press_key(ImGuiKey_Enter, run.body);
    run.settle();
    ASSERT_TRUE(run.outcome && *run.outcome) << (run.outcome ? run.outcome->error() : "no outcome");
    EXPECT_EQ((*run.outcome)->paths, (std::vector<fs::path>{t.root / "typed.md"}));
  }
  {
    PickerRun run;
    InAppDialogs service(run.runner, t.root);
    DialogRequest save;
    save.kind = DialogKind::Save;
    save.file_name = "kept.txt";
    run.dialog = service.open(save);
    run.settle();
    // A click on the folder's text puts the keyboard outside the field.
    auto folder = run.h.find_text(t.root.string());
    ASSERT_TRUE(folder);
    run.h.click(ImVec2(folder->pos.x + 3, folder->pos.y + folder->size / 2), run.body);
    run.settle();
    ASSERT_FALSE(run.outcome);
    run.h.press_key(ImGuiKey_Enter, run.body);
    run.settle();
    ASSERT_TRUE(run.outcome && *run.outcome) << (run.outcome ? run.outcome->error() : "no outcome");
    EXPECT_EQ((*run.outcome)->paths, (std::vector<fs::path>{t.root / "kept.txt"}));
  }
}

TEST(ZenityDialogs, RealDialogAnsweredByXdotool) {
  for (const char* p : {"zenity", "xdotool", "Xvfb"}) {
    if (!wd::platform::find_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  wd::test::Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb did not start";
  TempTree t;
  GuiHarness h;
  wd::jobs::JobRunner runner;
  SystemDialogs service(runner);
  ASSERT_TRUE(service.uses_zenity());
  DialogRequest r;
  r.title = "Workdeck zenity check";
  r.folder = t.root;
  auto dialog = service.open(r);

  auto xdotool = [](std::vector<std::string> args) {
    wd::platform::ProcessSpec spec;
    spec.argv = {"xdotool"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(20);
    return wd::platform::run_process(spec);
  };
  // Wait for the dialog's visible window and focus it (retried: GTK maps it in steps).
  std::string why;
  const bool focused = wd::testsupport::wait_until(
      [&] {
        auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", r.title, "windowfocus", "--sync", "%1"});
        const bool done = found && found->exit_code == 0 && !found->timed_out;
        if (!done) why = found ? found->err : found.error();
        return done;
      },
      std::chrono::minutes(2), std::chrono::milliseconds(250));
  ASSERT_TRUE(focused) << why;
  std::optional<wd::Result<DialogChoice>> outcome;
  h.frame([&] { outcome = dialog->poll(); });
  EXPECT_FALSE(outcome);  // the frame went on while the dialog is open
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", (t.root / "notes.txt").string()}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  // A busy machine may take a while to let zenity read the typed path and answer.
  ASSERT_TRUE(wd::testsupport::wait_until(
      [&] {
        h.frame([&] { outcome = dialog->poll(); });
        return outcome.has_value();
      },
      std::chrono::minutes(2), std::chrono::milliseconds(20)));
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ((*outcome)->paths, (std::vector<fs::path>{t.root / "notes.txt"}));
}

TEST(ZenityDialogs, DroppingTheDialogEndsZenity) {
  if (!wd::platform::find_program("zenity")) GTEST_SKIP() << "zenity is not installed";
  wd::test::Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb did not start";
  wd::jobs::JobRunner runner;
  SystemDialogs service(runner);
  DialogRequest r;
  r.title = "Workdeck closing check";
  auto dialog = service.open(r);
  // zenity is up once its window is there.
  wd::platform::ProcessSpec find;
  find.argv = {"xdotool", "search", "--sync", "--name", r.title};
  find.timeout = std::chrono::seconds(60);
  const auto shown = wd::platform::run_process(find);
  ASSERT_TRUE(shown && shown->exit_code == 0) << (shown ? shown->err : shown.error());
  const auto t0 = std::chrono::steady_clock::now();
  dialog.reset();  // a closing panel: zenity is killed, the job ends
  runner.wait_idle();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
