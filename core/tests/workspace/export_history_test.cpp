// The export history lists: both stored layouts, the cap, a damaged file, and the size texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <optional>

#include "workspace/export_history.hpp"

namespace ws = wd::workspace;
namespace fs = std::filesystem;

namespace {

// A data folder of the test's own.
class DataHome {
 public:
  DataHome() {
    // The process id keeps parallel runs of the program in separate folders. A folder left by an
    // earlier process with the same id is removed first, so each home starts empty.
    root_ = fs::temp_directory_path() / ("wd_exphist_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // getenv points into the environment, so the value is copied before setenv replaces it.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  // The variable must go back before the next test runs, because the environment belongs to the
  // whole process. A variable that was unset is unset again, not left as an empty text.
  ~DataHome() {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  // Repeats the folder layout that the history uses under XDG_DATA_HOME. The constructor makes
  // only the root, so a test that writes here first has to create the parent folders.
  fs::path file(std::string_view name) const { return root_ / "Workdeck" / "data" / name; }

 private:
  fs::path root_;
  // Empty when the variable was not set at all, which is different from set to an empty text.
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ExportHistory, KeepsTheNewestUpToTheCapAndReloads) {
  DataHome home;
  for (const auto& kind : {ws::kSqlPierExportHistory, ws::kTableForgeExportHistory}) {
    ws::ExportHistory h(kind);
    // The bound is inclusive, so cap + 1 entries are added and exactly one has to go. With a cap
    // of 3 the files are file0 to file3: file3 ends up in front, and the last entry has 1 row
    // because file0, with 0 rows, was dropped.
    for (std::size_t i = 0; i <= kind.cap; ++i) ASSERT_TRUE(h.add("/x/file" + std::to_string(i) + ".csv", i));
    ASSERT_EQ(h.entries().size(), kind.cap);
    EXPECT_EQ(h.entries().front().file_name, "file" + std::to_string(kind.cap) + ".csv");
    EXPECT_EQ(h.entries().back().rows, 1u) << "the oldest entry went";

    // A second object of the same kind has only the stored file to go by, so this shows that add
    // had already written the list while h is still alive.
    ws::ExportHistory again(kind);
    ASSERT_EQ(again.entries().size(), kind.cap);
    // Ids are not compared, because the Short layout does not store them and a reloaded entry
    // cannot be expected to have the same one.
    for (std::size_t i = 0; i < kind.cap; ++i) {
      EXPECT_EQ(again.entries()[i].path, h.entries()[i].path);
      EXPECT_EQ(again.entries()[i].rows, h.entries()[i].rows);
      EXPECT_EQ(again.entries()[i].at, h.entries()[i].at);
    }
    // Clearing has to reach the disk too: the next line builds a new history from the file and not
    // from this object.
    ASSERT_TRUE(again.clear());
    EXPECT_TRUE(ws::ExportHistory(kind).entries().empty());
  }
}

TEST(ExportHistory, RecordsTheFileSizeAndName) {
  DataHome home;
  const fs::path f = fs::temp_directory_path() / ("wd_exphist_size_" + std::to_string(::getpid()) + ".csv");
  // The temporary stream closes at the end of this statement, so all 8 bytes (two lines of 4) are
  // in the file before its size is taken.
  std::ofstream(f) << "a,b\n1,2\n";
  const auto e = ws::make_export_history_entry(f.string(), 1);
  EXPECT_EQ(e.bytes, 8u);
  EXPECT_EQ(e.file_name, f.filename().string());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(e.id.rfind("exp_", 0), 0u);
  EXPECT_GT(e.at, 1'600'000'000u);
  fs::remove(f);
  // With the file gone, an entry can still be made and its size is 0, while showing it in its
  // folder is an error.
  EXPECT_EQ(ws::make_export_history_entry(f.string(), 0).bytes, 0u);
  EXPECT_EQ(ws::reveal_export_file(f.string()).error(), "File no longer exists.");
}

TEST(ExportHistory, StoredLayouts) {
  // The values are id, path, file name, rows, bytes and time, in that order. Bytes come before the
  // time here, but after it in the Short text below.
  const std::vector<ws::ExportHistoryEntry> one{{"exp_1", "/d/a b.csv", "a b.csv", 3, 40, 1700000000}};
  EXPECT_EQ(ws::export_history_json(ws::ExportHistoryLayout::Short, one),
            "{\n  \"entries\": [\n    {\n      \"path\": \"/d/a b.csv\",\n      \"rows\": 3,\n"
            "      \"at\": 1700000000,\n      \"bytes\": 40\n    }\n  ]\n}");
  EXPECT_EQ(ws::export_history_json(ws::ExportHistoryLayout::Short, {}), "{\n  \"entries\": []\n}");
  // Full has to bring back every field, id and file name included, so whole entries are compared.
  auto back = ws::parse_export_history(ws::ExportHistoryLayout::Full,
                                       ws::export_history_json(ws::ExportHistoryLayout::Full, one));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, one);

  struct Case {
    ws::ExportHistoryLayout layout;
    const char* text;
    bool ok;
  };
  // One bad entry makes the whole text fail. Counts must be whole and not negative, a repeated key
  // is refused instead of one value winning, and the top level must be an object. Short may leave
  // out the size, but the Full text without one is refused.
  const Case cases[] = {
      {ws::ExportHistoryLayout::Short, R"({"entries":[{"path":"/a","rows":1,"at":2}]})", true},  // bytes optional
      {ws::ExportHistoryLayout::Short, R"({"entries":[{"path":"/a","rows":1}]})", false},
      {ws::ExportHistoryLayout::Short, R"({"entries":[{"path":"/a","rows":-1,"at":2}]})", false},
      {ws::ExportHistoryLayout::Short, R"({"entries":[{"path":"/a","rows":1.5,"at":2}]})", false},
      {ws::ExportHistoryLayout::Short, R"({"entries":[{"path":"/a","path":"/b","rows":1,"at":2}]})", false},
      {ws::ExportHistoryLayout::Full,
       R"({"entries":[{"id":"e","path":"/a","file_name":"a","row_count":1,"exported_at":2}]})", false},
      {ws::ExportHistoryLayout::Short, R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(ws::parse_export_history(c.layout, c.text)), c.ok) << c.text;
}

TEST(ExportHistory, DamagedFileGivesAnEmptyListAndIsReplacedOnTheNextExport) {
  DataHome home;
  const auto file = home.file(ws::kSqlPierExportHistory.file_name);
  fs::create_directories(file.parent_path());
  // The entry has no "at", which the Short layout requires, so the text is valid JSON but not a
  // valid history.
  std::ofstream(file) << R"({"entries":[{"path":"/a","rows":1}]})";
  ws::ExportHistory h(ws::kSqlPierExportHistory);
  EXPECT_TRUE(h.entries().empty());
  ASSERT_TRUE(h.add("/b.csv", 2));
  auto stored = ws::parse_export_history(ws::ExportHistoryLayout::Short, slurp(file));
  ASSERT_TRUE(stored);
  // A size of 1 shows that add wrote the list as loaded, which was empty, plus the new entry, and
  // kept nothing of the damaged text.
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].path, "/b.csv");
}

TEST(ExportHistory, SizeTexts) {
  // Each unit starts at a full 1024 of the one before, so 1023 stays in bytes. Bytes are shown
  // whole and larger units with one decimal: 1572864 / 1024 / 1024 = 1.5 MB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1572864, "1.5 MB"}, {1073741824ull * 3, "3.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ws::format_export_size(bytes), text) << bytes;
}

// Show in folder through a fake gdbus and xdg-open on PATH, waiting for their answers: the file
// manager's ShowItems call gets the file's URI; when it fails the folder is opened instead; when
// the opener refuses too, its reason is the error.
TEST(ExportHistory, ShowInFolderAsksTheFileManagerThenFallsBack) {
  const fs::path dir = fs::temp_directory_path() / ("wd_reveal_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "my files");
  // The space and the apostrophe both need escaping in the URI. A raw apostrophe would end the
  // quoted text inside the ['...'] argument, so %27 is expected below.
  const fs::path file = dir / "my files" / "it's.csv";
  std::ofstream(file) << "a\n";
  // Writing a name again replaces that script, which is how later steps change an answer. The
  // stream is closed before the script is made executable and run.
  auto script = [&](const char* name, const std::string& body) {
    const fs::path p = dir / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  };
  const std::string log = (dir / "log").string();
  script("xdg-open", "echo \"xdg-open $1\" >> '" + log + "'\n");
  const char* old_path = std::getenv("PATH");
  // Copied because the pointer from getenv may no longer be valid after the setenv below.
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

  // The script ends with echo's status 0, which counts as the file manager having accepted the
  // call.
  script("gdbus", "echo \"gdbus $*\" >> '" + log + "'\n");
  ASSERT_TRUE(ws::reveal_export_file(file.string()));
  const std::string shown = slurp(log);
  EXPECT_NE(shown.find("--method org.freedesktop.FileManager1.ShowItems ['file://"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/my%20files/it%27s.csv']"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("xdg-open"), std::string::npos);

  // Starts a new log, so the fallback check cannot match lines from the first call.
  fs::remove(log);
  script("gdbus", "echo \"gdbus failed\" >> '" + log + "'\nexit 1\n");
  ASSERT_TRUE(ws::reveal_export_file(file.string()));
  const std::string fallback = slurp(log);
  // Matching both lines across the line break proves the order: gdbus is tried first, then the
  // folder is opened. The folder is expected with its links resolved, as the temporary folder may
  // itself be reached through one.
  EXPECT_NE(fallback.find("gdbus failed\nxdg-open " + fs::canonical(dir / "my files").string()), std::string::npos)
      << fallback;

  // The failing gdbus script is still in place, so this call reaches the opener, which now refuses
  // as well.
  script("xdg-open", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  const auto refused = ws::reveal_export_file(file.string());
  ASSERT_FALSE(refused);
  // The error is the opener's stderr text without the line break that echo adds.
  EXPECT_EQ(refused.error(),
            "xdg-open: no method available for opening '" + fs::canonical(dir / "my files").string() + "'");

  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fs::remove_all(dir);
}
