// PaperTurn's panel logic without a window: the stored state, folder ids, the texts of times and
// sizes, source listing, and the jobs' bodies that must never overwrite a file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>

#include "paper_turn/convert.hpp"
#include "paper_turn/emoji.hpp"
#include "paper_turn/workspace.hpp"
#include "support/flush_log.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using pt_test::read_file;
using pt_test::TempDir;
using pt_test::write_file;
using namespace std::chrono_literals;

TEST(PaperWorkspace, ElapsedSizeAndStemTexts) {
  const std::pair<std::chrono::nanoseconds, const char*> elapsed[] = {
      {0ns, "0.0s"}, {3400ms, "3.4s"}, {9960ms, "10.0s"}, {10s, "10s"}, {59999ms, "59s"}, {60s, "1:00"}, {125s, "2:05"}};
  for (const auto& [d, want] : elapsed) EXPECT_EQ(pt::format_elapsed(d), want) << d.count();

  const std::pair<std::uint64_t, const char*> sizes[] = {{512, "512 B"},         {1023, "1023 B"},
                                                          {1024, "1.0 KB"},      {1536, "1.5 KB"},
                                                          {1048576, "1.0 MB"},   {3ULL << 30, "3.0 GB"}};
  for (const auto& [b, want] : sizes) EXPECT_EQ(pt::format_file_size(b), want) << b;

  const std::pair<const char*, const char*> stems[] = {
      {"a b.c", "a_b.c"}, {"", "converted"}, {"Résumé", "R_sum_"}, {"报告 2024", "___2024"}, {"ok-1_x.y", "ok-1_x.y"}};
  for (const auto& [in, want] : stems) EXPECT_EQ(pt::safe_file_stem(in), want) << in;
}

TEST(PaperWorkspace, TargetTextsMapToFormats) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"docx", 1}, {"Word (.docx)", 1}, {"xlsx", 2}, {"pptx", 3}, {"pdf", 4}, {"PDF", 4}, {"Pdf", 0}, {"", 0}, {"md", 0}};
  for (const auto& [t, want] : cases) EXPECT_EQ(pt::target_index(t), want) << t;
  EXPECT_EQ(pt::target_extension(4), "pdf");
  EXPECT_EQ(pt::target_label(3), "PowerPoint (.pptx)");
}

TEST(PaperWorkspace, FolderIdsNeverCollide) {
  EXPECT_EQ(pt::unique_folder_id(100, {}), "folder_100");
  EXPECT_EQ(pt::unique_folder_id(100, {"folder_100"}), "folder_100_1");
  EXPECT_EQ(pt::unique_folder_id(100, {"folder_100", "folder_100_1"}), "folder_100_2");

  std::vector<pt::FolderItem> folders = {{"folder_5", "a", "/a", 5}, {"folder_5", "b", "/b", 5}, {"folder_5", "c", "/c", 5}};
  EXPECT_TRUE(pt::repair_folder_ids(folders, 9));
  EXPECT_EQ(folders[0].id, "folder_5");
  EXPECT_EQ(folders[1].id, "folder_9");
  EXPECT_EQ(folders[2].id, "folder_9_1");
  EXPECT_FALSE(pt::repair_folder_ids(folders, 9));
}

TEST(PaperWorkspace, FoldersSortByLabelInNaturalOrder) {
  std::vector<pt::FolderItem> folders = {
      {"1", "x", "/d/a10", 0}, {"2", "x", "/d/a9", 0}, {"3", "x", "/d/A2", 0}, {"4", "named", "", 0}};
  pt::sort_folders(folders);
  std::vector<std::string> labels;
  for (const auto& f : folders) labels.push_back(pt::folder_label(f));
  EXPECT_EQ(labels, (std::vector<std::string>{"A2", "a9", "a10", "named"}));
  EXPECT_TRUE(pt::same_path("/x/./y/", "/x//y"));
  EXPECT_FALSE(pt::same_path("/x/Y", "/x/y"));
}

TEST(PaperWorkspace, SourceFilesAreListedInNaturalOrder) {
  TempDir dir;
  for (const char* n : {"Report10.docx", "report2.DOCX", "notes.txt", "pack.tar.gz", "deck.pptx"})
    write_file(dir / n, "x");
  std::filesystem::create_directories(dir / "folder.zip");  // a directory is no source
  std::vector<std::string> names;
  auto listed = pt::list_source_files(dir.path());
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& p : *listed) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"deck.pptx", "pack.tar.gz", "report2.DOCX", "Report10.docx"}));
  // A folder that cannot be read says so instead of passing for an empty one.
  EXPECT_FALSE(pt::list_source_files(dir / "missing"));
  EXPECT_FALSE(pt::list_source_files(dir / "deck.pptx"));
}

TEST(PaperWorkspace, StoreRoundTripsAndKeepsKeyOrder) {
  TempDir dir;
  const auto path = dir / "paper_turn_ui.json";
  pt::PaperPersist p;
  p.folders = {{"folder_1", "Docs", "/home/u/Docs", 1}};
  p.selected_folder = "folder_1";
  p.selected = "/home/u/Docs/a.md";
  p.target = "pdf";
  p.hub_md = "# A\n";
  p.hub_edits = {{0, 3, "Leeds Apt 11", "Leeds", 1, 2}, {1, 0, "old form", std::nullopt}};
  p.kept_apart = {{"/home/u/Docs/gone.docx", "# Gone\n\nedited\n", 2}};
  ASSERT_TRUE(pt::save_paper_persist(path, p));
  const std::string text = read_file(path);
  EXPECT_LT(text.find("\"folders\""), text.find("\"selected_folder\""));
  EXPECT_LT(text.find("\"target\""), text.find("\"hub_md\""));
  const auto back = pt::load_paper_persist(path);
  EXPECT_EQ(back.value, p);
  EXPECT_EQ(back.dropped_folders, 0u);

  // An edit stored before its field's source text was kept still loads, keyed by place only.
  write_file(path, R"({"hub_md": "x", "hub_edits": [{"page": 2, "element": 5, "text": "t"}]})");
  const auto old_form = pt::load_paper_persist(path);
  ASSERT_EQ(old_form.value.hub_edits.size(), 1u);
  EXPECT_EQ(old_form.value.hub_edits[0], (pt::PageFieldEdit{2, 5, "t", std::nullopt}));
  EXPECT_TRUE(old_form.value.kept_apart.empty());

  write_file(path, R"({"target": "pdf", "other": 1})");
  const auto only_target = pt::load_paper_persist(path);
  EXPECT_EQ(only_target.value.target, "pdf");
  EXPECT_TRUE(only_target.value.folders.empty());
  EXPECT_FALSE(only_target.value.selected_folder);
}

TEST(PaperWorkspace, OneBadFolderRecordLosesOnlyItself) {
  TempDir dir;
  const auto path = dir / "paper_turn_ui.json";
  const std::string original = R"({"folders": [
    {"id": "folder_1", "name": "A", "created": 1, "path": "/a"},
    {"id": "folder_2", "name": "B", "path": "/b"},
    {"id": "folder_1", "name": "C", "created": 3}
  ], "selected_folder": "folder_1", "target": "docx"})";
  write_file(path, original);
  const auto loaded = pt::load_paper_persist(path);
  EXPECT_EQ(loaded.dropped_folders, 1u);
  ASSERT_EQ(loaded.value.folders.size(), 2u);
  EXPECT_EQ(loaded.value.folders[0].name, "A");
  EXPECT_EQ(loaded.value.folders[1].name, "C");
  EXPECT_EQ(loaded.value.folders[1].path, "");
  EXPECT_NE(loaded.value.folders[1].id, "folder_1");  // equal ids are repaired
  EXPECT_EQ(loaded.value.target, "docx");
  ASSERT_TRUE(loaded.kept_as);
  EXPECT_EQ(read_file(*loaded.kept_as), original);

  // Not a record at all: the default state.
  write_file(path, "[1, 2");
  EXPECT_EQ(pt::load_paper_persist(path).value, pt::PaperPersist{});
}

// A duplicated key makes the whole file unreadable, wherever it sits: nothing of it is taken (not
// the first value, not the last), and the file is moved aside untouched so the next save cannot
// replace what the user had.
TEST(PaperWorkspace, DuplicatedKeyRefusesTheFileAndKeepsItAside) {
  const std::string cases[] = {
      R"({"target": "pdf", "target": "docx", "folders": []})",
      R"({"folders": [{"id": "folder_1", "name": "A", "path": "/a", "path": "/b", "created": 1}], "target": "pdf"})",
  };
  for (const auto& original : cases) {
    SCOPED_TRACE(original);
    TempDir dir;
    const auto path = dir / "paper_turn_ui.json";
    write_file(path, original);
    const auto loaded = pt::load_paper_persist(path);
    EXPECT_EQ(loaded.value, pt::PaperPersist{});
    EXPECT_FALSE(loaded.report.loaded);
    EXPECT_NE(loaded.report.error.find("duplicate"), std::string::npos) << loaded.report.error;
    ASSERT_TRUE(loaded.report.set_aside);
    EXPECT_EQ(read_file(*loaded.report.set_aside), original);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The next save writes a fresh file and leaves the kept copy alone.
    pt::PaperPersist fresh;
    fresh.target = "md";
    ASSERT_TRUE(pt::save_paper_persist(path, fresh));
    EXPECT_EQ(pt::load_paper_persist(path).value, fresh);
    EXPECT_EQ(read_file(*loaded.report.set_aside), original);
  }
}

TEST(PaperWorkspace, ExportBesideNeverOverwrites) {
  TempDir dir;
  const auto src = dir / "Report.md";
  write_file(src, "# Report\n\nBody\n");
  write_file(dir / "Report.pdf", "old");
  write_file(dir / "Report_1.pdf", "old1");
  const auto out = pt::convert_beside(src, std::nullopt, pt::DocFormat::Pdf, nullptr);
  ASSERT_EQ(out.kind, pt::ExportOutcome::Kind::Saved) << out.text;
  EXPECT_EQ(std::filesystem::path(out.text).filename(), "Report_2.pdf");
  EXPECT_EQ(read_file(dir / "Report.pdf"), "old");
  EXPECT_EQ(read_file(dir / "Report_1.pdf"), "old1");
  EXPECT_EQ(read_file(out.text).rfind("%PDF", 0), 0u);

  // Given Markdown is written as it is, whatever the source holds now; on the disk (bytes, then
  // name and folder) before it is said to be saved.
  wd::testsupport::FlushLog flushes;
  const auto md = pt::convert_beside(src, std::string("edited text\n"), pt::DocFormat::Markdown, nullptr);
  ASSERT_EQ(md.kind, pt::ExportOutcome::Kind::Saved);
  EXPECT_TRUE(flushes.written_to_last(md.text));
  wd::testsupport::FlushLog chosen_flushes;
  const auto chosen = pt::convert_to(src, std::string("chosen\n"), pt::DocFormat::Markdown, dir / "chosen.md", nullptr);
  ASSERT_EQ(chosen.kind, pt::ExportOutcome::Kind::Saved) << chosen.text;
  EXPECT_TRUE(chosen_flushes.written_to_last(dir / "chosen.md"));
  EXPECT_EQ(read_file(md.text), "edited text\n");
  // Nothing half-written stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".paper_turn-"), std::string::npos);
}

TEST(PaperWorkspace, ConvertFailuresAreReportedNotSaved) {
  TempDir dir;
  const auto missing = pt::convert_beside(dir / "gone.docx", std::nullopt, pt::DocFormat::Pdf, nullptr);
  EXPECT_EQ(missing.kind, pt::ExportOutcome::Kind::Failed);
  EXPECT_FALSE(missing.text.empty());
  write_file(dir / "blocker", "file");
  const auto blocked = pt::convert_to(dir / "a.md", std::string("x"), pt::DocFormat::Markdown, dir / "blocker" / "out.md", nullptr);
  EXPECT_EQ(blocked.kind, pt::ExportOutcome::Kind::Failed);
}

TEST(PaperWorkspace, ImportClaimsFreeNames) {
  TempDir src, folder;
  write_file(src / "a.pdf", "new");
  write_file(src / "archive.tar.gz", "tgz");
  write_file(src / "notes.txt", "txt");
  write_file(folder / "a.pdf", "A");
  write_file(folder / "a_1.pdf", "A1");
  write_file(folder / "archive.tar.gz", "old");
  write_file(folder / "inside.md", "in");
  const auto out = pt::import_files({(src / "a.pdf").string(), (src / "archive.tar.gz").string(),
                                     (src / "notes.txt").string(), (folder / "inside.md").string(), src.path().string()},
                                    folder.path(), nullptr);
  EXPECT_EQ(out.copied, 2u);
  EXPECT_EQ(out.skipped, 2u);  // the text file and the folder
  EXPECT_FALSE(out.error);
  EXPECT_EQ(read_file(folder / "a_2.pdf"), "new");
  EXPECT_EQ(read_file(folder / "a.pdf"), "A");
  EXPECT_EQ(read_file(folder / "archive.tar_1.gz"), "tgz");
  EXPECT_EQ(read_file(folder / "inside.md"), "in");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 6u);
}

// A kept edit finds its own field again in a source that changed: by the text the field had
// before the edit, nearest its old place; what finds none is left, never put in another field.
TEST(PaperWorkspace, KeptEditsFindTheirOwnFieldsInAChangedSource) {
  using Fields = std::vector<std::vector<std::optional<std::string>>>;
  const std::optional<std::string> none;
  const pt::PageFieldEdit apt{0, 1, "12 High Street Apt 11", "12 High Street"};
  struct Case {
    const char* what;
    Fields fields;
    std::vector<pt::PageFieldEdit> edits;
    std::vector<std::pair<std::size_t, std::size_t>> placed;  // where each placed edit went, in order
    std::size_t left;
  };
  const Case cases[] = {
      {"unchanged", {{"Joe", "12 High Street", "Speaks"}}, {apt}, {{0, 1}}, 0},
      {"paragraph added before", {{"Joe", "New line", "12 High Street", "Speaks"}}, {apt}, {{0, 2}}, 0},
      {"moved to the next page", {{"Joe", "New"}, {none, "12 High Street"}}, {apt}, {{1, 1}}, 0},
      {"the edited field itself changed", {{"Joe", "12 Low Street", "Speaks"}}, {apt}, {}, 1},
      {"its place now another text field", {{"Joe", "Other", "Speaks"}}, {apt}, {}, 1},
      {"the source holds the edit already", {{"Joe", "12 High Street Apt 11"}}, {apt}, {{0, 1}}, 0},
      // A paragraph elsewhere that happens to read as the edit is no sign of the edit's own field.
      {"its edited text only in another field", {{"Joe", "12 Low Street", "12 High Street Apt 11"}}, {apt}, {}, 1},
      // A paragraph added before moves both copies of a paragraph: the edit of the second finds
      // the second, not the first that is now as near its old place.
      {"the second of two equal fields, one added before", {{"Joe", "New", "12 High Street", "Speaks", "12 High Street"}},
       {{0, 3, "12 High Street Apt 11", "12 High Street", 1, 2}}, {{0, 4}}, 0},
      {"the nearer of two equal fields", {{"12 High Street", "x", "x", "x", "x", "12 High Street"}},
       {{0, 4, "edited", "12 High Street"}}, {{0, 5}}, 0},
      {"two edits do not share a field", {{"Same", "Same"}},
       {{0, 0, "one", "Same"}, {0, 0, "two", "Same"}}, {{0, 0}, {0, 1}}, 0},
      {"an older edit goes to its place", {{"a", "b"}}, {{0, 1, "b2", std::nullopt}}, {{0, 1}}, 0},
      {"an older edit whose place is gone", {{"a", none}}, {{0, 1, "b2", std::nullopt}, {3, 0, "c", std::nullopt}}, {}, 2},
      {"the file is empty now", {}, {apt}, {}, 1},
  };
  for (const auto& c : cases) {
    const pt::FieldPlacement got = pt::place_field_edits(c.fields, c.edits);
    ASSERT_EQ(got.placed.size(), c.placed.size()) << c.what;
    for (std::size_t i = 0; i < c.placed.size(); ++i) {
      EXPECT_EQ(std::make_pair(got.placed[i].page, got.placed[i].element), c.placed[i]) << c.what;
      // The field's text before the edit travels with it, so that the next restart finds it again.
      EXPECT_EQ(got.placed[i].before, c.fields[c.placed[i].first][c.placed[i].second].value_or("")) << c.what;
    }
    EXPECT_EQ(got.left.size(), c.left) << c.what;
    EXPECT_EQ(got.placed.size() + got.left.size(), c.edits.size()) << c.what << ": an edit went missing";
  }
}

// Every dropped file that was not copied is named with the reason, also when others were.
TEST(PaperWorkspace, ImportNamesEveryFileNotCopied) {
  TempDir src, folder;
  write_file(src / "a.md", "small");
  write_file(src / "b.md", std::string(64 * 1024, 'b'));
  write_file(src / "c.md", "small too");
  write_file(src / "notes.txt", "txt");
  // The second copy meets the end of the space it may take, as a full disk does.
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto out = pt::import_files({(src / "a.md").string(), (src / "b.md").string(), (src / "c.md").string(),
                                     (src / "notes.txt").string(), (src / "gone.md").string()},
                                    folder.path(), nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(out.copied, 2u);
  ASSERT_EQ(out.not_copied.size(), 3u);
  EXPECT_EQ(out.not_copied[0].name, "b.md");
  // The write's own error, as the system names it (not a generic input/output error).
  EXPECT_EQ(out.not_copied[0].reason, std::error_code(EFBIG, std::generic_category()).message());
  EXPECT_EQ(out.not_copied[1].name, "notes.txt");
  EXPECT_FALSE(out.not_copied[1].reason) << "not a document: no copy was tried";
  EXPECT_EQ(out.not_copied[2].name, "gone.md");
  EXPECT_EQ(out.not_copied[2].reason, "the file is gone");
  EXPECT_FALSE(std::filesystem::exists(folder / "b.md"));
  EXPECT_EQ(read_file(folder / "c.md"), "small too");
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << "a torn copy was left";
}

TEST(PaperWorkspace, ExtractionNamesItsFolderAndRefusesLimits) {
  TempDir dir;
  pt_test::write_zip(dir / "data.zip", {{"a.txt", "hello"}, {"b.txt", "world"}, {"c.txt", "!"}});
  std::filesystem::create_directories(dir / "data");
  const auto ok = pt::extract_into(dir / "data.zip", dir.path(), std::nullopt, {}, nullptr);
  ASSERT_EQ(ok.kind, pt::ExportOutcome::Kind::Saved) << ok.text;
  EXPECT_EQ(std::filesystem::path(ok.text).filename(), "data_1");
  EXPECT_EQ(read_file(dir / "data_1" / "a.txt"), "hello");

  pt::ExtractLimits small;
  small.max_entries = 2;
  const auto refused = pt::extract_into(dir / "data.zip", dir.path(), std::nullopt, small, nullptr);
  EXPECT_EQ(refused.kind, pt::ExportOutcome::Kind::Failed);
  EXPECT_FALSE(refused.text.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "data_2"));  // the partial folder is gone
}

TEST(PaperWorkspace, PreviewLoadsEachKindAndReportsFailures) {
  TempDir dir;
  write_file(dir / "a.md", "# Title\n\nText\n");
  const auto md = pt::load_preview(dir / "a.md", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<pt::PreviewMarkdownDoc>(md));
  EXPECT_FALSE(std::get<pt::PreviewMarkdownDoc>(md).doc->pages.empty());

  pt_test::write_zip(dir / "z.zip", {{"x.txt", "1"}});
  const auto zip = pt::load_preview(dir / "z.zip", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<pt::PreviewArchive>(zip));
  EXPECT_EQ(std::get<pt::PreviewArchive>(zip).listing.total_entries, 1u);

  write_file(dir / "broken.docx", "not a zip");
  const auto broken = pt::load_preview(dir / "broken.docx", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<pt::PreviewFailure>(broken));
  EXPECT_FALSE(std::get<pt::PreviewFailure>(broken).text.empty());

  const auto other = pt::load_preview(dir / "notes.txt", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<pt::PreviewFailure>(other));
  EXPECT_EQ(std::get<pt::PreviewFailure>(other).text.rfind("unsupported source: ", 0), 0u);
}

TEST(PaperWorkspace, LinksAndAnchors) {
  const std::pair<const char*, const char*> slugs[] = {{"Hello, World!", "hello-world"},
                                                        {"  Hello World  ", "hello-world"},
                                                        {"Hello-World", "hello-world"},
                                                        {"snake_case name", "snake-case-name"},
                                                        {"Größe (Ü) Ελλάδα", "größe-ü-ελλάδα"},
                                                        {"a -- b", "a-b"}};
  for (const auto& [in, want] : slugs) EXPECT_EQ(pt::anchor_slug(in), want) << in;

  using K = pt::LinkAction::Kind;
  const std::tuple<const char*, K, const char*> links[] = {
      {"  https://example.org/x  ", K::Open, "https://example.org/x"},
      {"mailto:a@b.c", K::Open, "mailto:a@b.c"},
      {"http:/", K::None, ""},
      {"file:///etc/passwd", K::None, ""},
      {"javascript:alert(1)", K::None, ""},
      {"#Two%20Words", K::Anchor, "two-words"},
      {"#bad%zz", K::Anchor, "badzz"},
      {"fold: Details ", K::Fold, "Details"},
      {"fold:", K::None, ""},
      {"", K::None, ""}};
  for (const auto& [in, kind, value] : links) {
    const auto a = pt::link_action(in);
    EXPECT_EQ(a.kind, kind) << in;
    EXPECT_EQ(a.value, value) << in;
  }
}

TEST(PaperWorkspace, ColourEmojiAreChosenPerCharacterAndSelector) {
  // A font with colour forms for everything but U+1F601.
  const auto colour = [](char32_t c) { return c != 0x1F601; };
  const std::tuple<char32_t, std::optional<char32_t>, bool> cases[] = {
      {0x2764, std::nullopt, false},  // heavy black heart alone stays text
      {0x2764, 0xFE0F, true},         // ... and asks for colour with the selector
      {0x231A, 0xFE0F, false},        // the watch is a text symbol even with the selector
      {0x1F600, std::nullopt, true},  // the emoji block is colour by default
      {0x1F600, 0xFE0E, false},       // ... unless text presentation is asked for
      {0x1F601, std::nullopt, false}, // no colour form in the font
      {0x2705, std::nullopt, true},   // emoji by default
      {0x2713, 0xFE0F, false},        // check mark: text symbol
      {'A', 0xFE0F, true},            // any character the font colours, with the selector
      {'A', std::nullopt, false}};
  for (const auto& [c, next, want] : cases)
    EXPECT_EQ(pt::is_colour_emoji(c, next, colour), want) << std::hex << static_cast<unsigned>(c);
  EXPECT_FALSE(pt::is_colour_emoji(0x1F600, std::nullopt, {}));  // no colour font at all
}

TEST(PaperWorkspace, ExtractionStopsWhenCancelled) {
  TempDir dir;
  pt_test::write_zip(dir / "data.zip", {{"a.txt", "hello"}, {"b.txt", "world"}});
  wd::jobs::JobRunner runner;
  std::atomic<bool> started{false};
  auto job = runner.start("extract", [&](wd::jobs::JobContext& ctx) {
    while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = true;
    return pt::extract_into(dir / "data.zip", dir.path(), std::nullopt, {}, &ctx);
  });
  job.cancel();
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(started);
  EXPECT_EQ((*r)->kind, pt::ExportOutcome::Kind::Failed);
  EXPECT_EQ((*r)->text, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

// The editor's own road: the edit of the second of two equal lines, kept, goes back into the
// second when a line was added above both.
TEST(PaperWorkspace, AKeptEditOfARepeatedLineFindsItsOwnCopy) {
  auto doc_of = [](std::vector<std::string> lines) {
    pt::PagedDoc doc;
    doc.pages.emplace_back();
    for (auto& l : lines) {
      pt::PageText t;
      t.text = std::move(l);
      doc.pages[0].elements.emplace_back(std::move(t));
    }
    return doc;
  };
  pt::PagedDoc edited = doc_of({"Joe", "12 High Street", "Speaks", "12 High Street"});
  auto& field = std::get<pt::PageText>(edited.pages[0].elements[3]);
  field.before_edit = field.text;
  field.text += " Apt 11";
  field.edited = true;
  const auto kept = pt::page_field_edits(edited);
  ASSERT_EQ(kept.size(), 1u);
  pt::PagedDoc now = doc_of({"Joe", "Personal statement", "12 High Street", "Speaks", "12 High Street"});
  const auto placement = pt::apply_page_field_edits(now, kept);
  ASSERT_EQ(placement.placed.size(), 1u);
  EXPECT_EQ(std::get<pt::PageText>(now.pages[0].elements[2]).text, "12 High Street");
  EXPECT_EQ(std::get<pt::PageText>(now.pages[0].elements[4]).text, "12 High Street Apt 11");
}

#include "support/user_files.hpp"

namespace {

// Save as over a file the user has keeps what they set on it: mode, owner and group, a link and
// where it leads, a name with a line break or of 255 bytes; the bytes are the new ones.
TEST(PaperWorkspace, SaveAsKeepsWhatTheUserSetOnTheFile) {
  TempDir root;
  const struct {
    pt::DocFormat format;
    const char* file_name;
    const char* marker;
  } forms[] = {{pt::DocFormat::Markdown, "out.md", "zebra words"}, {pt::DocFormat::Docx, "out.docx", "PK"}};
  int n = 0;
  for (const auto& form : forms) {
    for (const auto& kind : wd::testsupport::user_file_kinds()) {
      SCOPED_TRACE(std::string(form.file_name) + ": " + kind.name);
      const std::filesystem::path dir = root / ("case" + std::to_string(n++));
      std::filesystem::create_directories(dir);
      const std::filesystem::path given = kind.make(dir, form.file_name);
      const auto saved = pt::convert_to(root / "src.md", std::string("zebra words\n"), form.format, given, nullptr);
      ASSERT_EQ(saved.kind, pt::ExportOutcome::Kind::Saved) << saved.text;
      kind.check(given, [&](const std::string& got) { return got.find(form.marker) != std::string::npos; });
    }
  }
}

}  // namespace
