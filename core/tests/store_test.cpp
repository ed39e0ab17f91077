#include "common/store.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <gtest/gtest.h>

#include "common/jobs.hpp"
#include "common/load_problems.hpp"
#include "common/json.hpp"
#include "platform/mapped_file.hpp"
#include "support/flush_log.hpp"
#include "support/user_files.hpp"
#include "support/wait.hpp"

namespace wd::store {
namespace {

struct Prefs {
  std::string name = "none";
  int count = 0;
};

Result<Prefs> parse_prefs(const json::Json& j) {
  Prefs p;
  json::Reader r(j, "Prefs");
  r.field("name", p.name).field("count", p.count);
  if (!r.ok()) return fail(r.error());
  return p;
}

json::Json prefs_json(const Prefs& p) { return json::Json{{"name", p.name}, {"count", p.count}}; }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wd-store-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_xdg_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // Failed saves of other tests are not this one's.
    for (const fs::path& p : pending_save_paths()) forget_pending_save(p);
    (void)take_save_news();
  }
  void TearDown() override {
    if (old_xdg_.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path data() const { return fs::path(dir_) / "Workdeck" / "data"; }
  std::string dir_, old_xdg_;
};

TEST_F(StoreTest, RoundTripCreatesTheDataFolder) {
  ASSERT_FALSE(fs::exists(data()));
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"ab", 3})));
  auto text = read_file(data() / "prefs.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"name\": \"ab\",\n  \"count\": 3\n}");
  auto back = load_store<Prefs>("prefs.json", parse_prefs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "ab");
  EXPECT_EQ(back->count, 3);
  // No temporary files are left beside the store.
  int files = 0;
  for (auto& e : fs::directory_iterator(data())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(StoreTest, MissingStoreGivesNothingWithoutSideEffects) {
  LoadReport rep;
  EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep));
  EXPECT_FALSE(rep.existed);
  EXPECT_FALSE(rep.set_aside);
}

TEST_F(StoreTest, UnreadableStoreIsKeptAsideBeforeTheNextSave) {
  const char* damaged[] = {"{", R"({"name":1})", R"({"name":"a","name":"b"})"};
  for (const char* content : damaged) {
    fs::remove_all(data());
    fs::create_directories(data());
    { std::ofstream(data() / "prefs.json") << content; }
    LoadReport rep;
    EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep)) << content;
    ASSERT_TRUE(rep.set_aside) << content;
    EXPECT_NE(rep.set_aside->filename().string().find("prefs.json.unreadable-"), std::string::npos);
    EXPECT_FALSE(rep.error.empty());
    // The next save writes a fresh store and the damaged copy is still there, untouched.
    ASSERT_TRUE(save_store("prefs.json", prefs_json({})));
    auto kept = read_file(*rep.set_aside);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, content);
  }
}

// A file put in a store's place by someone else after this program read or wrote it (another
// program, a backup put back) is never written over: it is kept aside, told, and the save goes on.
TEST_F(StoreTest, AStoreFileReplacedOnDiskIsKeptAsideBeforeTheNextSave) {
  struct Case {
    const char* what;
    bool loaded_missing;  // the store was missing when it was read
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"replaced by a rename", false,
       [](const fs::path& p) {
         { std::ofstream(fs::path(p) += ".new") << R"({"name":"theirs","count":9})"; }
         fs::rename(fs::path(p) += ".new", p);
       }},
      {"written in place", false, [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << R"({"name":"t"})"; }},
      {"made where there was none", true, [](const fs::path& p) { std::ofstream(p) << R"({"name":"theirs"})"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("prefs-") + std::to_string(&c - cases) + ".json";
    const fs::path file = data() / name;
    if (!c.loaded_missing) {
      ASSERT_TRUE(save_store(name, prefs_json({"ours", 1})));
    }
    (void)load_store<Prefs>(name, parse_prefs);
    (void)take_unreported_loads();
    // Saves of an untouched file write over it as ever.
    ASSERT_TRUE(save_store(name, prefs_json({"ours", 2})));
    EXPECT_TRUE(take_unreported_loads().empty());
    const std::string theirs_before = read_file(file).value_or("");
    c.change(file);
    const std::string theirs = read_file(file).value_or("");
    ASSERT_NE(theirs, theirs_before);
    ASSERT_TRUE(save_store(name, prefs_json({"ours", 3})));
    EXPECT_NE(read_file(file).value_or("").find("\"count\": 3"), std::string::npos);
    auto told = take_unreported_loads();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].changed_on_disk);
    ASSERT_TRUE(told[0].set_aside);
    EXPECT_NE(told[0].set_aside->filename().string().find(name + ".changed-"), std::string::npos);
    EXPECT_EQ(read_file(*told[0].set_aside).value_or(""), theirs);
    // Once kept aside, the next saves are ours again.
    ASSERT_TRUE(save_store(name, prefs_json({"ours", 4})));
    EXPECT_TRUE(take_unreported_loads().empty());
  }
}

// A file is on the disk, bytes and name, before a write or a move into place returns: flushed,
// renamed, then its folder flushed; a failed move says why and leaves both files as they were.
TEST_F(StoreTest, WritesAndMovesIntoPlaceFlushTheFileThenItsFolder) {
  fs::create_directories(data());
  {
    wd::testsupport::FlushLog log;
    ASSERT_TRUE(write_atomic(data() / "a.json", "{}"));
    EXPECT_TRUE(log.written_to_last(data() / "a.json"));
  }
  {
    wd::testsupport::FlushLog log;
    { std::ofstream(data() / ".b.part") << "made elsewhere"; }
    ASSERT_TRUE(rename_synced(data() / ".b.part", data() / "b.txt"));
    EXPECT_TRUE(log.written_to_last(data() / "b.txt"));
    EXPECT_EQ(read_file(data() / "b.txt").value_or(""), "made elsewhere");
  }
  { std::ofstream(data() / ".c.part") << "new"; }
  fs::create_directories(data() / "c.txt" / "in_the_way");
  const auto refused = rename_synced(data() / ".c.part", data() / "c.txt");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("c.txt"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(data() / ".c.part").value_or(""), "new");
  EXPECT_FALSE(rename_synced(data() / "gone.part", data() / "d.txt"));
  EXPECT_FALSE(fs::exists(data() / "d.txt"));
}

// Every file a user may already have where a write lands is replaced as they left it, by the
// direct write and by a file another writer made (temp_path_for, then rename_synced).
TEST_F(StoreTest, AReplacedFileKeepsItsModeOwnerLinkAndName) {
  const fs::path root(dir_);
  int n = 0;
  for (const auto& kind : wd::testsupport::user_file_kinds()) {
    for (const bool other_writer : {false, true}) {
      SCOPED_TRACE(kind.name + (other_writer ? " (another writer)" : " (direct write)"));
      const fs::path dir = root / ("case" + std::to_string(n++));
      fs::create_directories(dir);
      const fs::path given = kind.make(dir, "out.txt");
      const std::string bytes = "new bytes for " + kind.name;
      if (other_writer) {
        const fs::path temp = temp_path_for(given);
        EXPECT_LE(temp.filename().string().size(), 255u);
        { std::ofstream(temp, std::ios::binary) << bytes; }
        ASSERT_TRUE(rename_synced(temp, given));
      } else {
        auto written = write_atomic(given, bytes, WriteOptions{.owner_only = false});
        ASSERT_TRUE(written) << written.error();
      }
      kind.check(given, [&](const std::string& got) { return got == bytes; });
    }
  }
}

// A store the user made a link (into a synced folder) stays one: read and written through it,
// and a change made on disk through the link is kept aside in the target's folder.
TEST_F(StoreTest, AStoreThatIsALinkIsWrittenThroughIt) {
  fs::create_directories(data());
  const fs::path synced = fs::path(dir_) / "synced";
  fs::create_directories(synced);
  { std::ofstream(synced / "prefs.json") << prefs_json({"first", 1}).dump(); }
  fs::create_symlink(synced / "prefs.json", data() / "prefs.json");
  auto loaded = load_store<Prefs>("prefs.json", parse_prefs);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "first");
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"second", 2})));
  EXPECT_TRUE(fs::is_symlink(data() / "prefs.json"));
  EXPECT_EQ(load_store<Prefs>("prefs.json", parse_prefs)->name, "second");
  EXPECT_NE(read_file(synced / "prefs.json").value_or("").find("second"), std::string::npos);
  // Changed on disk by another program through the target: kept aside beside it, not in data().
  { std::ofstream(synced / "prefs.json") << prefs_json({"theirs", 3}).dump() << "\n  "; }
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"third", 3})));
  EXPECT_TRUE(fs::is_symlink(data() / "prefs.json"));
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(synced))
    if (e.path().filename().string().starts_with("prefs.json.changed-")) ++aside;
  EXPECT_EQ(aside, 1u);
  // A link that leads round in a loop is refused in words, and nothing is written in its place.
  fs::create_symlink(data() / "b.json", data() / "a.json");
  fs::create_symlink(data() / "a.json", data() / "b.json");
  auto looped = write_atomic(data() / "a.json", "{}");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().find("loop"), std::string::npos) << looped.error();
  EXPECT_TRUE(fs::is_symlink(data() / "a.json"));
  // A link to something that is no regular file (a pipe here; a device as well) is refused, and
  // what it leads to is left as it is, by the direct write and by another writer's rename.
  const fs::path pipe = fs::path(dir_) / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, data() / "odd.json");
  auto odd = write_atomic(data() / "odd.json", "{}", WriteOptions{.owner_only = false});
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().find("not a regular file"), std::string::npos) << odd.error();
  const fs::path temp = temp_path_for(data() / "odd.json");
  { std::ofstream(temp) << "{}"; }
  EXPECT_FALSE(rename_synced(temp, data() / "odd.json"));
  struct stat st {};
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(data() / "odd.json"));
  for (const fs::path& p : pending_save_paths()) forget_pending_save(p);
}

// A file the program owns (a cache) never follows what is in its place: a link, wherever it
// leads (a file, nowhere, round in a loop), a pipe or a 0400 file of another run is itself
// replaced by a regular file, and nothing a link led to is opened or changed.
TEST_F(StoreTest, AnOwnFileReplacesWhatIsInItsPlaceInsteadOfFollowingIt) {
  const fs::path root(dir_);
  const fs::path theirs = root / "theirs.bin";
  { std::ofstream(theirs) << "the user's bytes"; }
  const fs::path pipe = root / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path folder = root / "cache";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(theirs, p); }},
      {"link to a pipe", [&](const fs::path& p) { fs::create_symlink(pipe, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root / "missing" / "x", p); }},
      {"link loop", [&](const fs::path& p) { fs::create_symlink(p, p); }},
      {"pipe", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"read-only file", [&](const fs::path& p) {
         { std::ofstream(p) << "old"; }
         fs::permissions(p, fs::perms::owner_read);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / (std::string(c.name) + ".cache");
    c.make(file);
    auto written = write_atomic(file, "fresh", WriteOptions{.retry = false, .follow_links = false});
    ASSERT_TRUE(written) << written.error();
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file).value_or(""), "fresh");
  }
  EXPECT_EQ(read_file(theirs).value_or(""), "the user's bytes");
  struct stat st {};
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(root / "missing"));
  // A folder in the place is no file to replace: refused, and left as it is.
  fs::create_directories(folder / "held.cache" / "inner");
  EXPECT_FALSE(write_atomic(folder / "held.cache", "x", WriteOptions{.retry = false, .follow_links = false}));
  EXPECT_TRUE(fs::is_directory(folder / "held.cache" / "inner"));
}

// Where the system refuses the write (a full disk, a read-only mount, an immutable file), the
// file the user has stays whole, the error names the reason and no temporary file is left.
TEST_F(StoreTest, AWriteTheSystemRefusesLeavesTheFileWholeAndSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts and immutable files need root";
  const fs::path root(dir_);
  struct Case {
    const char* name;
    std::string reason;
    std::size_t bytes;
    // Makes the place of `file` refuse the write; gives back what undoes it.
    std::function<std::function<void()>(const fs::path& folder, const fs::path& file)> make;
  };
  auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const Case cases[] = {
      {"full disk", std::strerror(ENOSPC), std::size_t{2} << 20,
       [&](const fs::path& folder, const fs::path& file) -> std::function<void()> {
         const std::string old = read_file(file).value_or("");
         if (!run("mount -t tmpfs -o size=1m tmpfs '" + folder.string() + "' 2>/dev/null")) return {};
         { std::ofstream(file) << old; }
         return [=] { (void)run("umount '" + folder.string() + "'"); };
       }},
      {"read-only mount", std::strerror(EROFS), 16,
       [&](const fs::path& folder, const fs::path&) -> std::function<void()> {
         if (!run("mount --bind '" + folder.string() + "' '" + folder.string() + "' 2>/dev/null")) return {};
         if (!run("mount -o remount,ro,bind '" + folder.string() + "' 2>/dev/null")) {
           (void)run("umount '" + folder.string() + "'");
           return {};
         }
         return [=] { (void)run("umount '" + folder.string() + "'"); };
       }},
      {"immutable file", std::strerror(EPERM), 16,
       [&](const fs::path&, const fs::path& file) -> std::function<void()> {
         if (!run("chattr +i '" + file.string() + "' 2>/dev/null")) return {};
         return [=] { (void)run("chattr -i '" + file.string() + "'"); };
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / ("refused" + std::to_string(n++));
    fs::create_directories(folder);
    const fs::path file = folder / "kept.txt";
    { std::ofstream(file) << "what the user had"; }
    struct Undo {
      std::function<void()> f;
      ~Undo() {
        if (f) f();
      }
    } undo{c.make(folder, file)};
    if (!undo.f) {
      ADD_FAILURE() << "could not make the case";
      continue;
    }
    for (const bool other_writer : {false, true}) {
      SCOPED_TRACE(other_writer ? "another writer's rename" : "direct write");
      SaveResult written;
      if (other_writer) {
        const fs::path temp = temp_path_for(file);
        std::ofstream out(temp, std::ios::binary);
        out << std::string(c.bytes, 'x');
        out.close();
        std::error_code ec;
        if (!out) {  // the disk or mount refused the temporary file itself
          fs::remove(temp, ec);
          continue;
        }
        written = rename_synced(temp, file);
        fs::remove(temp, ec);
      } else {
        written = write_atomic(file, std::string(c.bytes, 'x'), WriteOptions{.owner_only = false});
      }
      ASSERT_FALSE(written);
      if (!other_writer) EXPECT_NE(written.error().find(c.reason), std::string::npos) << written.error();
      EXPECT_EQ(read_file(file).value_or(""), "what the user had");
      std::size_t entries = 0;
      for (const auto& e : fs::directory_iterator(folder)) entries += e.path().filename() != "lost+found";
      EXPECT_EQ(entries, 1u) << "a temporary file was left";
    }
  }
}

// A folder this run may not write in refuses every save with its reason, told once for all.
TEST_F(StoreTest, AReadOnlyFolderRefusesSavesAndTellsItOnce) {
  fs::create_directories(data());
  set_read_only_folder(data(), "the data folder is read-only");
  auto a = save_store("a.json", prefs_json({}));
  auto b = save_store_queued("b.json", prefs_json({}));
  set_read_only_folder({}, {});
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error(), "the data folder is read-only");
  EXPECT_FALSE(fs::exists(data() / "a.json"));
  EXPECT_EQ(pending_saves(), 0u);
  const auto news = take_save_news();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].path, data());
  ASSERT_TRUE(save_store("a.json", prefs_json({})));
}

TEST_F(StoreTest, FailedSaveReportsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directories(data());
  fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = save_store("prefs.json", prefs_json({}));
  EXPECT_FALSE(r);
}

TEST_F(StoreTest, SaveIntoAPathBlockedByAFileFails) {
  // A file where the data folder should be: the save cannot succeed and must say so.
  fs::create_directories(fs::path(dir_) / "Workdeck");
  { std::ofstream(fs::path(dir_) / "Workdeck" / "data") << "x"; }
  auto r = save_store("prefs.json", prefs_json({}));
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(StoreTest, NoHomeMeansNoDataFolder) {
  ::unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  EXPECT_FALSE(store_path("x.json"));
  EXPECT_TRUE(save_store("x.json", json::Json::object()));  // nothing to write, not an error
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(StoreTest, StoresAreOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  auto saved = save_store("prefs.json", prefs_json({"a", 1}));
  ::umask(old);
  ASSERT_TRUE(saved);
  EXPECT_EQ(mode_of(data() / "prefs.json"), 0600u);
  EXPECT_EQ(mode_of(data()), 0700u);
  // An export to a place the user picked keeps the usual mode.
  const mode_t old2 = ::umask(022);
  ASSERT_TRUE(write_atomic(fs::path(dir_) / "export.txt", "x", WriteOptions{.owner_only = false}));
  ::umask(old2);
  EXPECT_EQ(mode_of(fs::path(dir_) / "export.txt"), 0644u);
}

// A store an older version left readable by everyone is the owner's alone once written again,
// and so is the copy kept aside of one that was damaged.
TEST_F(StoreTest, OlderStoresReadableByOthersAreTightened) {
  const mode_t old = ::umask(022);
  fs::create_directories(data());
  { std::ofstream(data() / "prefs.json") << prefs_json({"a", 1}).dump(); }
  { std::ofstream(data() / "damaged.json") << "{"; }
  fs::permissions(data() / "prefs.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(data() / "damaged.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(mode_of(data() / "prefs.json"), 0644u);
  ASSERT_TRUE(load_store<Prefs>("prefs.json", parse_prefs));
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"b", 2})));
  EXPECT_EQ(mode_of(data() / "prefs.json"), 0600u);
  LoadReport rep;
  EXPECT_FALSE(load_store<Prefs>("damaged.json", parse_prefs, &rep));
  ASSERT_TRUE(rep.set_aside);
  EXPECT_EQ(mode_of(*rep.set_aside), 0600u);
  ::umask(old);
}

TEST_F(StoreTest, StartUpTightensTheFolderAndRemovesLeftOversOfKilledSaves) {
  fs::create_directories(data() / "sub");
  fs::permissions(data(), fs::perms::all);
  // A child that has ended: its process id belongs to no one now.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getppid());  // a running process: its save may be under way
  const std::vector<std::string> removed = {"prefs.json.tmp-" + dead + "-0-123", "sub/x.json.tmp-" + dead + "-4-5"};
  const std::vector<std::string> kept = {"prefs.json", "prefs.json.tmp-" + alive + "-0-9", "notes.tmp-file",
                                         "a.tmp-abc-1", "prefs.json.unreadable-17"};
  for (const auto& n : removed) std::ofstream(data() / n) << "{";
  for (const auto& n : kept) std::ofstream(data() / n) << "{";
  EXPECT_EQ(prepare_data_dir(), removed.size());
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(data() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(data() / n)) << n;
  EXPECT_EQ(mode_of(data()), 0700u);
  // A folder the user made read-only is not made writable.
  fs::permissions(data(), static_cast<fs::perms>(0555));
  (void)prepare_data_dir();
  EXPECT_EQ(mode_of(data()), 0500u);
  fs::permissions(data(), fs::perms::owner_all);
  // A fresh data folder is made owner-only too.
  fs::remove_all(data());
  EXPECT_EQ(prepare_data_dir(), 0u);
  EXPECT_EQ(mode_of(data()), 0700u);
}

TEST_F(StoreTest, AFolderInPlaceOfTheStoreIsAReadFailureNotDamage) {
  // Opening a folder for reading succeeds, reading it fails (EISDIR) even for root.
  fs::create_directories(data() / "prefs.json" / "inside");
  LoadReport rep;
  EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep));
  EXPECT_TRUE(rep.existed);
  EXPECT_TRUE(rep.read_failed);
  EXPECT_FALSE(rep.set_aside);
  EXPECT_FALSE(rep.error.empty());
  EXPECT_TRUE(fs::is_directory(data() / "prefs.json" / "inside"));  // neither moved nor replaced
  // Saving over a store that could not be read is refused, with a text to show.
  auto saved = save_store("prefs.json", prefs_json({"new", 1}));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("prefs.json"), std::string::npos);
  EXPECT_TRUE(save_blocked(data() / "prefs.json"));
  // Once the path loads (here: it is gone, so the default is used) saves go through again.
  fs::remove_all(data() / "prefs.json");
  EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep));
  EXPECT_FALSE(rep.read_failed);
  EXPECT_TRUE(save_store("prefs.json", prefs_json({"new", 1})));
}

TEST_F(StoreTest, TooManyOpenFilesLeavesTheStoreAlone) {
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"kept", 7})));
  const auto before = read_file(data() / "prefs.json");
  ASSERT_TRUE(before);
  // In a child whose descriptor limit is used up, the load must fail to read and touch nothing.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    while (::dup(0) >= 0) {
    }
    LoadReport rep;
    auto got = load_store<Prefs>("prefs.json", parse_prefs, &rep);
    int code = 0;
    if (got) code |= 1;
    if (!rep.read_failed) code |= 2;
    if (rep.set_aside) code |= 4;
    if (save_store("prefs.json", prefs_json({"lost", 0}))) code |= 8;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded, 2: not a read failure, 4: moved aside, 8: saved over";
  auto after = read_file(data() / "prefs.json");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, DamagedStoreThatCannotBeMovedIsNotSavedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only folder";
  fs::create_directories(data());
  { std::ofstream(data() / "prefs.json") << "{"; }
  fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
  LoadReport rep;
  EXPECT_FALSE(load_store<Prefs>("prefs.json", parse_prefs, &rep));
  EXPECT_FALSE(rep.set_aside);
  EXPECT_TRUE(save_blocked(data() / "prefs.json"));
  fs::permissions(data(), fs::perms::owner_all);
}


// A save that failed is kept and written again, without a further save of its module, once
// writing works; the failure is noted once and the write after all is noted with its time.
TEST_F(StoreTest, AFailedSaveIsNotedOnceAndWrittenAgainOnceWritingWorks) {
  (void)take_save_news();
  ASSERT_TRUE(save_store("other.json", prefs_json({})));
  fs::create_directories(data() / "prefs.json" / "inside");  // what takes the file's place
  EXPECT_FALSE(save_store("prefs.json", prefs_json({"first", 1})));
  EXPECT_FALSE(save_store("prefs.json", prefs_json({"latest", 2})));
  EXPECT_TRUE(save_pending(data() / "prefs.json"));
  EXPECT_EQ(pending_saves(), 1u);
  auto news = take_save_news();
  ASSERT_EQ(news.size(), 1u) << "a failure repeated the same way is noted once";
  EXPECT_EQ(news[0].path, data() / "prefs.json");
  EXPECT_FALSE(news[0].written);
  EXPECT_NE(news[0].error.find("prefs.json"), std::string::npos);

  EXPECT_EQ(retry_pending_saves(true), 1u) << "still in the way";
  EXPECT_TRUE(take_save_news().empty()) << "the same failure again says nothing new";

  fs::remove_all(data() / "prefs.json");
  EXPECT_EQ(retry_pending_saves(true), 0u);
  auto back = load_store<Prefs>("prefs.json", parse_prefs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "latest") << "the latest save is the one written";
  news = take_save_news();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_TRUE(news[0].written);
  EXPECT_GT(news[0].unix_secs, 0u);
  EXPECT_FALSE(save_pending(data() / "prefs.json"));

  // Failing again later is told again.
  fs::remove_all(data() / "prefs.json");
  fs::create_directories(data() / "prefs.json" / "inside");
  EXPECT_FALSE(save_store("prefs.json", prefs_json({"again", 3})));
  EXPECT_EQ(take_save_news().size(), 1u);
  fs::remove_all(data() / "prefs.json");
  EXPECT_EQ(retry_pending_saves(true), 0u);
  EXPECT_EQ(load_store<Prefs>("prefs.json", parse_prefs)->name, "again");
  (void)take_save_news();
}

// The retry waits for its turn unless asked now, and never writes over a newer save.
TEST_F(StoreTest, ARetryNeverWritesOverANewerSave) {
  (void)take_save_news();
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"start", 0})));
  const fs::path file = data() / "prefs.json";
  fs::remove(file);
  fs::create_directories(file / "inside");
  EXPECT_FALSE(save_store("prefs.json", prefs_json({"old", 1})));
  EXPECT_GT(next_retry_in().count(), 0) << "the first retry comes after a pause";
  EXPECT_EQ(retry_pending_saves(), 1u) << "not due yet";
  fs::remove_all(file);
  ASSERT_TRUE(save_store("prefs.json", prefs_json({"new", 2})));
  EXPECT_EQ(pending_saves(), 0u);
  EXPECT_EQ(retry_pending_saves(true), 0u);
  EXPECT_EQ(load_store<Prefs>("prefs.json", parse_prefs)->name, "new");
  auto news = take_save_news();
  ASSERT_EQ(news.size(), 2u);
  EXPECT_TRUE(news[1].written) << "the module's own save after the failure counts as written after all";

  // A failed save whose folder was removed (a run's folder within a module's folder) is not made
  // again but told by name; one its module removed on purpose is dropped without a word.
  const fs::path run = data() / "page_lens" / "hars" / "run";
  fs::create_directories(run / "graph.json" / "inside");
  EXPECT_FALSE(write_atomic(run / "graph.json", "g"));
  fs::create_directories(data() / "body.bin" / "inside");
  EXPECT_FALSE(write_atomic(data() / "body.bin", "b"));
  EXPECT_EQ(pending_saves(), 2u);
  (void)take_save_news();
  fs::remove_all(run);
  fs::remove_all(data() / "body.bin");
  forget_pending_save(data() / "body.bin");
  EXPECT_EQ(retry_pending_saves(true), 0u);
  EXPECT_FALSE(fs::exists(run));
  EXPECT_FALSE(fs::exists(data() / "body.bin"));
  news = take_save_news();
  ASSERT_EQ(news.size(), 1u) << "the dropped run file is told, the file removed on purpose is not";
  EXPECT_TRUE(news[0].dropped);
  EXPECT_FALSE(news[0].written);
  EXPECT_EQ(news[0].path, run / "graph.json");

  // A write that is not a store's (an export to a place the user picked) is not kept.
  fs::create_directories(data() / "export.txt" / "inside");
  EXPECT_FALSE(write_atomic(data() / "export.txt", "x", WriteOptions{.owner_only = false}));
  EXPECT_FALSE(write_atomic(data() / "export.txt", "x", WriteOptions{.owner_only = true, .retry = false}));
  EXPECT_EQ(pending_saves(), 0u);
  EXPECT_TRUE(take_save_news().empty());
}

// The data folder itself, or a module's own folder in it, removed after a failed save (a user
// tidying up, a remount): the store is still Workdeck's, so its retry writes it, making the folders
// again as the module's own save does, and says so.
TEST_F(StoreTest, AFailedSaveIsWrittenWhenTheDataFolderWasRemoved) {
  // A store in the data folder and one in a module's folder within it, each alone and both together
  // (the first one written makes the data folder again before the other's turn); then the module's
  // folder alone removed, the data folder kept.
  struct Row {
    std::vector<fs::path> files;
    fs::path removed;  // within the data folder; empty: the data folder itself
  };
  const std::vector<Row> rows = {{{"flow_yard.json"}, {}},
                                 {{"page_lens/sessions.json"}, {}},
                                 {{"shell.json", "page_lens/sessions.json"}, {}},
                                 {{"page_lens/sessions.json"}, "page_lens"},
                                 {{"shell.json", "page_lens/sessions.json"}, "page_lens"}};
  for (const auto& [files, removed] : rows) {
    SCOPED_TRACE(files.back().string() + " of " + std::to_string(files.size()) + ", removed: " +
                 (removed.empty() ? "the data folder" : removed.string()));
    for (const fs::path& f : files) {
      fs::create_directories(data() / f / "inside");
      ASSERT_FALSE(write_atomic(data() / f, "{\"w\": 1}"));
    }
    ASSERT_EQ(pending_saves(), files.size());
    if (removed.empty()) {
      fs::remove_all(data());
    } else {
      fs::remove_all(data() / removed);
      for (const fs::path& f : files) fs::remove_all(data() / f);  // writing works again for the others
    }
    EXPECT_EQ(retry_pending_saves(true), 0u);
    for (const fs::path& f : files) {
      ASSERT_TRUE(fs::is_regular_file(data() / f)) << f;
      EXPECT_EQ(*read_file(data() / f), "{\"w\": 1}");
    }
    const auto news = take_save_news();
    ASSERT_EQ(news.size(), 2 * files.size());
    EXPECT_TRUE(news.back().written);
    fs::remove_all(data());
  }
}

// What is not a regular file in a store's place (a FIFO would hold the open for ever, a link to
// /dev/zero reads without end) is refused at once and kept aside like a damaged store; a file
// past the bound is too. Each load runs in a child that must end within the bound.
TEST_F(StoreTest, NoFileInAStoresPlaceHoldsTheLoad) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::size_t limit;
  };
  const Row rows[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, kStoreReadLimit},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, kStoreReadLimit},
      {"past the bound", [](const fs::path& p) { std::ofstream(p) << std::string(4096, ' ') << "{}"; }, 1024},
      {"3 GB sparse file", [](const fs::path& p) {
         std::ofstream{p};
         fs::resize_file(p, 3ull << 30);
       }, kStoreReadLimit},
      // A socket cannot be opened at all (ENXIO): still no store of ours, not a read failure.
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       kStoreReadLimit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(data());
    fs::create_directories(data());
    const fs::path file = data() / "prefs.json";
    row.make(file);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      LoadReport rep;
      if (load_text(file, rep, row.limit)) code |= 1;
      if (!rep.set_aside) code |= 2;
      if (rep.read_failed) code |= 4;
      if (!save_store("prefs.json", prefs_json({"fresh", 1}))) code |= 8;
      ::_exit(code);
    }
    int status = 0;
    const bool ended = testsupport::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                               std::chrono::seconds(30));
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the load was held";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read, 2: not kept aside, 4: taken for a read failure, 8: not saved";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the next save wrote a store";
    int kept = 0;
    for (auto& e : fs::directory_iterator(data())) kept += e.path().filename().string().rfind("prefs.json.unreadable-", 0) == 0;
    EXPECT_EQ(kept, 1);
  }
  EXPECT_TRUE(fs::exists("/dev/zero")) << "the device itself is left alone";
}

// The plain readers refuse the same without waiting: read_file and the mapped reader of caches.
TEST_F(StoreTest, ReadersRefuseWhatIsNotARegularFileWithoutWaiting) {
  fs::create_directories(data());
  const fs::path fifo = data() / "cache.bin", zero = data() / "zero.bin", big = data() / "big.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  std::ofstream(big) << std::string(5000, 'x');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    for (const fs::path& p : {fifo, zero}) {
      if (read_file(p)) code |= 1;
      if (platform::map_file_readonly(p)) code |= 2;
    }
    if (read_file(big, 4096)) code |= 4;
    if (platform::map_file_readonly(big, 4096)) code |= 8;
    if (!read_file(big) || !platform::map_file_readonly(big)) code |= 16;
    const auto refused = read_file(fifo);
    if (refused || refused.error().find("not a regular file") == std::string::npos) code |= 32;
    // The streaming readers: the same refusals; a regular file is handed on whole, or its start.
    std::string streamed;
    const auto keep = [&](std::string_view chunk) {
      streamed.append(chunk);
      return true;
    };
    for (const fs::path& p : {fifo, zero})
      if (read_chunks(p, keep) || read_file_start(p, 10)) code |= 64;
    if (read_chunks(big, keep, 4096)) code |= 4;
    streamed.clear();
    if (auto n = read_chunks(big, keep); !n || *n != 5000 || streamed != std::string(5000, 'x')) code |= 16;
    if (auto start = read_file_start(big, 10); !start || *start != std::string(10, 'x')) code |= 16;
    if (auto all = read_file_start(big, 8000); !all || all->size() != 5000) code |= 16;
    ::_exit(code);
  }
  int status = 0;
  const bool ended =
      testsupport::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "a read was held";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: read_file read it, 2: mapped it, 4/8: read past the bound, 16: a file within it refused or cut, "
         "32: no reason, 64: a streaming reader read it";
}


// Holds the queued writer before each write until opened, and records what the file held on disk
// when each write began.
class QueuedStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    set_queued_write_hook([this](const fs::path& p) {
      std::unique_lock lock(mu_);
      on_disk_.push_back(disk(p));
      ++arrived_;
      cv_.wait(lock, [&] { return open_; });
    });
    set_store_writer(&runner_);
  }
  void TearDown() override {
    open_gate();
    runner_.shutdown();
    finish_queued_writes();
    set_queued_write_hook({});
    StoreTest::TearDown();
  }
  void open_gate() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }
  std::vector<std::string> on_disk() {
    std::lock_guard lock(mu_);
    return on_disk_;
  }
  static std::string disk(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return "-";
    std::ifstream in(p, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "-";
  }
  bool written(const fs::path& p) {
    return testsupport::wait_until([&] { return !write_queued_pending(p); });
  }

  jobs::JobRunner runner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
  std::vector<std::string> on_disk_;
};

// The caller never waits for the disk: with the writer held, a burst of saves returns at once,
// reads see the latest bytes meanwhile, and only the first and the latest are written.
TEST_F(QueuedStoreTest, ABurstReturnsAtOnceAndTheLatestBytesWin) {
  const fs::path file = data() / "burst.json";
  ASSERT_TRUE(write_queued(file, "1"));
  ASSERT_TRUE(testsupport::wait_until([&] { return arrived() == 1; })) << "the writer took the first";
  for (const char* b : {"2", "3", "4"}) ASSERT_TRUE(write_queued(file, b));
  EXPECT_EQ(disk(file), "-") << "nothing was written while the writer is held";
  EXPECT_EQ(read_file(file).value_or("?"), "4");
  LoadReport r;
  EXPECT_EQ(load_text(file, r).value_or("?"), "4");
  std::string chunks;
  ASSERT_TRUE(read_chunks(file, [&](std::string_view c) {
    chunks.append(c);
    return true;
  }));
  EXPECT_EQ(chunks, "4");
  EXPECT_TRUE(write_queued_pending(file));

  open_gate();
  ASSERT_TRUE(written(file));
  EXPECT_EQ(disk(file), "4");
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"-", "1"})) << "2 and 3 were replaced before their turn";
  EXPECT_FALSE(take_queued_failure(file));
  EXPECT_EQ(pending_saves(), 0u);
}

// A direct write that comes while queued bytes wait is newer: they are never written after it,
// and a save already on its way is written before it.
TEST_F(QueuedStoreTest, ADirectWriteIsNeverOverwrittenByOlderQueuedBytes) {
  const fs::path file = data() / "mixed.json";
  ASSERT_TRUE(write_queued(file, "queued-1"));
  ASSERT_TRUE(testsupport::wait_until([&] { return arrived() == 1; }));
  ASSERT_TRUE(write_queued(file, "queued-2"));
  auto direct = runner_.start("direct", [&](jobs::JobContext&) { return write_atomic(file, "direct"); });
  ASSERT_TRUE(testsupport::wait_until([&] { return read_file(file).value_or("") == "direct"; }))
      << "reads see the direct bytes as soon as they were handed over";
  open_gate();
  ASSERT_TRUE(testsupport::wait_until([&] { return direct.finished(); }));
  ASSERT_TRUE(written(file));
  EXPECT_EQ(disk(file), "direct");
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"-"})) << "queued-2 was never written";
}

// A queued write that fails is told by name like any failed save, kept for its module, and
// written by the retry once it can be.
TEST_F(QueuedStoreTest, AFailedQueuedWriteIsToldAndRetried) {
  open_gate();
  const fs::path file = data() / "prefs.json";
  fs::create_directories(file / "inside");
  ASSERT_TRUE(write_queued(file, "kept")) << "the failure comes later, from the writer";
  ASSERT_TRUE(written(file));
  auto failure = take_queued_failure(file);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("prefs.json"), std::string::npos);
  EXPECT_FALSE(take_queued_failure(file)) << "taken once";
  auto news = take_save_news();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].path, file);
  EXPECT_FALSE(news[0].written);
  EXPECT_TRUE(save_pending(file));

  fs::remove_all(file);
  EXPECT_EQ(retry_pending_saves(true), 0u);
  EXPECT_EQ(disk(file), "kept");
  news = take_save_news();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_TRUE(news[0].written);

  // A path whose load could not read it is refused at once, as a direct write is.
  const fs::path guarded = data() / "guarded.json";
  fs::create_directories(guarded);
  LoadReport r;
  EXPECT_FALSE(load_text(guarded, r));
  ASSERT_TRUE(r.read_failed);
  EXPECT_FALSE(write_queued(guarded, "x"));
  EXPECT_FALSE(write_queued_pending(guarded));
}

// The exit writes every save still queued, and saves after it are written before they return.
TEST_F(QueuedStoreTest, TheExitWritesEverythingQueued) {
  const std::vector<std::string> names = {"a.json", "b.json", "c.json"};
  for (const std::string& n : names) {
    ASSERT_TRUE(write_queued(data() / n, n + "-old"));
    ASSERT_TRUE(write_queued(data() / n, n + "-new"));
  }
  EXPECT_EQ(queued_writes(), names.size());
  open_gate();
  runner_.shutdown();
  finish_queued_writes();
  EXPECT_EQ(queued_writes(), 0u);
  for (const std::string& n : names) EXPECT_EQ(disk(data() / n), n + "-new") << n;

  ASSERT_TRUE(write_queued(data() / "late.json", "late"));
  EXPECT_EQ(disk(data() / "late.json"), "late") << "no writer left: written by the caller";
  EXPECT_FALSE(write_queued_pending(data() / "late.json"));
}

// Killed with a save queued and not yet written: the file holds the save before it, whole; only
// the queued bytes are lost.
TEST_F(QueuedStoreTest, AKillWithASaveQueuedLeavesThePreviousStoreWhole) {
  const fs::path file = data() / "killed.json";
  ASSERT_TRUE(write_atomic(file, "before"));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    jobs::JobRunner runner;
    set_queued_write_hook([](const fs::path&) { ::raise(SIGKILL); });
    set_store_writer(&runner);
    (void)write_queued(file, "queued");
    runner.wait_idle();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(disk(file), "before");
}

}  // namespace
}  // namespace wd::store
