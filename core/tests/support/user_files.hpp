#pragma once
// The kinds of file a user already has where a write of ours lands: a private file, one owned by
// another user or group, a symbolic link (also one whose target is missing), names with a line
// break or of 255 bytes. Each kind makes its file in a folder and checks, after a road of ours
// replaced it, that what the user set is kept: the mode, owner and group, the link and where it
// leads, and that the new bytes are in the real file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace wd::testsupport {

struct UserFileKind {
  std::string name;
  // Makes the user's file in `dir` for a write of a file named `file_name` (its extension kept);
  // returns the path a road is asked to write.
  std::function<std::filesystem::path(const std::filesystem::path& dir, const std::string& file_name)> make;
  // After the write: what the user set is kept, and `holds` says whether the real file's bytes
  // are the new ones.
  std::function<void(const std::filesystem::path& given, const std::function<bool(const std::string&)>& holds)> check;
};

namespace user_files_detail {

namespace fs = std::filesystem;

inline std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void put(const fs::path& p, const std::string& text, mode_t mode) {
  { std::ofstream(p, std::ios::binary) << text; }
  ::chmod(p.c_str(), mode);
}
inline struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}
// The old bytes, never those of a road's output.
inline const std::string kOld = "the user's old text\n";

// The name a kind uses: `stem` before the extension of `file_name`.
inline std::string named(const std::string& file_name, const std::string& stem) {
  return stem + fs::path(file_name).extension().string();
}

// A plain file of `mode` (and `uid`/`gid` when not -1) checked for all of them after the write.
inline UserFileKind plain(std::string kind, std::string stem, mode_t mode, uid_t uid, gid_t gid) {
  UserFileKind k;
  k.name = kind;
  k.make = [=](const fs::path& dir, const std::string& file_name) {
    std::string s = stem;
    if (s == "<255>") s = std::string(255 - fs::path(file_name).extension().string().size(), 'n');
    const fs::path p = dir / named(file_name, s);
    put(p, kOld, mode);
    if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
      EXPECT_EQ(::chown(p.c_str(), uid, gid), 0);
    }
    ::chmod(p.c_str(), mode);
    return p;
  };
  k.check = [=](const fs::path& given, const std::function<bool(const std::string&)>& holds) {
    const struct stat st = lstat_of(given);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode) << given;
    if (uid != static_cast<uid_t>(-1)) {
      EXPECT_EQ(st.st_uid, uid) << given;
    }
    if (gid != static_cast<gid_t>(-1)) {
      EXPECT_EQ(st.st_gid, gid) << given;
    }
    EXPECT_TRUE(holds(text_of(given))) << given;
    // Nothing else was made beside it (a name cut at its line break, a temporary file left).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(given.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << given.parent_path();
  };
  return k;
}

// A link in `dir` to a file in a folder beside it (made first when `target_there`).
inline UserFileKind link(std::string kind, bool target_there) {
  UserFileKind k;
  k.name = kind;
  k.make = [=](const fs::path& dir, const std::string& file_name) {
    const fs::path elsewhere = dir.parent_path() / (dir.filename().string() + "_synced");
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / named(file_name, "real");
    if (target_there) put(target, kOld, 0640);
    const fs::path p = dir / named(file_name, "link");
    fs::create_symlink(target, p);
    return p;
  };
  k.check = [=](const fs::path& given, const std::function<bool(const std::string&)>& holds) {
    const struct stat st = lstat_of(given);
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << given << " is no longer a link";
    const fs::path target = fs::read_symlink(given);
    EXPECT_EQ(target.parent_path().filename().string(), given.parent_path().filename().string() + "_synced");
    const struct stat real = lstat_of(target);
    EXPECT_TRUE(S_ISREG(real.st_mode));
    if (target_there) {
      EXPECT_EQ(real.st_mode & 07777, 0640u);
    }
    EXPECT_TRUE(holds(text_of(target))) << target;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << target.parent_path();
  };
  return k;
}

}  // namespace user_files_detail

// The kinds; `file_name` gives the extension a road wants. Owners other than the user's are made
// only where this process may make them (as root, where the tests run here).
inline std::vector<UserFileKind> user_file_kinds() {
  using namespace user_files_detail;
  const uid_t none = static_cast<uid_t>(-1);
  const gid_t no_group = static_cast<gid_t>(-1);
  std::vector<UserFileKind> kinds{
      plain("line break in the name", "pre\nx", 0644, none, no_group),
      plain("255-byte name", "<255>", 0644, none, no_group),
      plain("private 0600 file", "private", 0600, none, no_group),
      link("symbolic link", true),
      link("link to a missing file", false),
  };
  // A group of the user's other than their own, or (as root) any group: "nogroup" (65534).
  if (::geteuid() == 0) {
    kinds.push_back(plain("group-owned 0660 file", "shared", 0660, none, 65534));
    kinds.push_back(plain("another owner's 0644 file", "theirs", 0644, 65534, 65534));
  }
  return kinds;
}

}  // namespace wd::testsupport
