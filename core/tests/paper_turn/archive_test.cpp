#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>

#include "paper_turn/archive.hpp"
#include "paper_turn/workspace.hpp"
#include "platform/platform.hpp"
#include "support/heap_in_use.hpp"
#include "test_util.hpp"

namespace pt = wd::paper_turn;
using namespace pt_test;
using Kind = pt::ArchiveError::Kind;

namespace {

bool have(const char* program) { return wd::platform::find_program(program).has_value(); }

int run(std::vector<std::string> argv, const fs::path& cwd) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  auto r = wd::platform::run_process(spec);
  return r ? r->exit_code : -1;
}

// A folder of two files to pack: a.txt and sub/b.txt.
fs::path make_source(const TempDir& dir) {
  const auto src = dir / "src";
  write_file(src / "a.txt", "alpha\n");
  write_file(src / "sub" / "b.txt", "beta\n");
  return src;
}

void expect_source_files(const fs::path& out) {
  EXPECT_EQ(read_file(out / "a.txt"), "alpha\n");
  EXPECT_EQ(read_file(out / "sub" / "b.txt"), "beta\n");
}

// The names in a folder, sorted.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TarEntry {
  std::string name;
  std::string data;
  std::string symlink;   // for a symbolic link
  std::string hardlink;  // for a hard link
  bool dir = false;
};
TarEntry dir_entry(std::string name) { return {std::move(name), {}, {}, {}, true}; }
TarEntry file_entry(std::string name, std::string data) { return {std::move(name), std::move(data), {}, {}, false}; }
TarEntry link_entry(std::string name, std::string target) { return {std::move(name), {}, std::move(target), {}, false}; }
TarEntry hardlink_entry(std::string name, std::string target) { return {std::move(name), {}, {}, std::move(target), false}; }

// A tar written through libarchive, so that names no tar program would store can be tested.
void write_tar(const fs::path& path, const std::vector<TarEntry>& entries, bool gzip = false) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    if (e.dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (!e.dir && e.symlink.empty() && e.hardlink.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A RAR 4 archive of stored files; flags mark encrypted headers or encrypted file data.
std::string rar4(const std::vector<std::pair<std::string, std::string>>& files, bool encrypted_headers = false,
                 bool encrypted_files = false) {
  auto le = [](std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto block = [&](std::string body) {  // body starts at HEAD_TYPE
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) & 0xFFFF;
    std::string s;
    le(s, crc, 2);
    return s + body;
  };
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  main += '\x73';
  le(main, encrypted_headers ? 0x0080 : 0, 2);
  le(main, 13, 2);
  le(main, 0, 6);
  out += block(main);
  for (const auto& [name, data] : files) {
    std::string h;
    h += '\x74';
    le(h, 0x8000 | (encrypted_files ? 0x0004 : 0), 2);
    le(h, 32 + name.size(), 2);
    le(h, data.size(), 4);
    le(h, data.size(), 4);
    h += '\x03';  // Unix
    le(h, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
    le(h, 0x5A210000, 4);  // a DOS date in 2025
    h += '\x14';           // version 2.0
    h += '\x30';           // stored
    le(h, name.size(), 2);
    le(h, 0100644, 4);
    h += name;
    out += block(h) + data;
  }
  std::string end;
  end += '\x7b';
  le(end, 0x4000, 2);
  le(end, 7, 2);
  return out + block(end);
}

}  // namespace

TEST(UniqueExtractDir, NamesTable) {
  TempDir dir;
  fs::create_directories(dir / "report");
  fs::create_directories(dir / "report_1");
  EXPECT_EQ(pt::unique_extract_dir(dir.path(), "report"), dir / "report_2");
  EXPECT_EQ(pt::unique_extract_dir(dir.path(), "   "), dir / "archive");
  EXPECT_EQ(pt::unique_extract_dir(dir.path(), "a:b?c"), dir / "a_b_c");
  EXPECT_EQ(pt::unique_extract_dir(dir.path(), ".."), dir / ".._1");
  EXPECT_EQ(pt::sanitize_file_name("\"*/:<>?\\|ok"), "_________ok");
}

TEST(ArchiveErrors, ClassifyTables) {
  EXPECT_EQ(pt::classify_7z_error("Bad Password", true).kind, Kind::WrongPassword);
  EXPECT_EQ(pt::classify_7z_error("wrong password", false).kind, Kind::NeedPassword);
  EXPECT_EQ(pt::classify_7z_error("Damaged", true).text, "Damaged");
  EXPECT_EQ(pt::classify_rar_error("Wrong password was specified", true).kind, Kind::WrongPassword);
  EXPECT_EQ(pt::classify_rar_error("Archive is ENCRYPTED", false).kind, Kind::NeedPassword);
  const auto with = pt::classify_rar_error("Archive is ENCRYPTED", true);
  EXPECT_EQ(with.kind, Kind::Message);
  EXPECT_EQ(with.text, "Archive is ENCRYPTED");
  EXPECT_EQ(pt::format_archive_error(pt::ArchiveError::need_password()), "password required");
  EXPECT_EQ(pt::format_archive_error(pt::ArchiveError::wrong_password()), "wrong password");
}

TEST(ZipExtract, UnsafeNamesStopTheExtraction) {
  for (const std::string bad : {"../x.txt", "/x.txt", "\\x.txt", "C:\\x.txt", "a/../../x.txt", "//server/x"}) {
    TempDir dir;
    write_zip(dir / "bad.zip", {{"first.txt", "1"}, {bad, "evil"}, {"last.txt", "3"}});
    auto st = pt::extract_archive(dir / "bad.zip", dir / "out", std::nullopt);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text, "unsafe path in archive: " + bad);
    // Nothing reaches the destination, and the temporary folder is gone.
    EXPECT_FALSE(fs::exists(dir / "out")) << bad;
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"bad.zip"}) << bad;
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
  }
}

TEST(ZipExtract, NamesAreNormalisedBelowTheTarget) {
  TempDir dir;
  write_zip(dir / "n.zip", {{"./a/./b.txt", "b"}, {"c\\d.txt", "d"}, {"empty/", ""}});
  ASSERT_TRUE(pt::extract_archive(dir / "n.zip", dir / "out", std::nullopt));
  EXPECT_EQ(read_file(dir / "out/a/b.txt"), "b");
  EXPECT_EQ(read_file(dir / "out/c/d.txt"), "d");
  EXPECT_TRUE(fs::is_directory(dir / "out/empty"));
  // A second run replaces the files of the first.
  write_zip(dir / "n.zip", {{"./a/./b.txt", "new"}});
  ASSERT_TRUE(pt::extract_archive(dir / "n.zip", dir / "out", std::nullopt));
  EXPECT_EQ(read_file(dir / "out/a/b.txt"), "new");
}

TEST(ZipPasswords, MadeByZipAndSevenZip) {
  if (!have("zip") || !have("7zz")) GTEST_SKIP() << "zip or 7zz missing";
  TempDir dir;
  const auto src = make_source(dir);
  ASSERT_EQ(run({"zip", "-q", "-r", "-P", "Secret", (dir / "trad.zip").string(), "a.txt", "sub"}, src), 0);
  ASSERT_EQ(run({"7zz", "a", "-tzip", "-pSecret", "-mem=AES256", (dir / "aes.zip").string(), "a.txt", "sub"}, src), 0);
  for (const char* name : {"trad.zip", "aes.zip"}) {
    const auto archive = dir / name;
    const auto out = dir / (std::string("out_") + name);
    auto none = pt::extract_archive(archive, out, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::NeedPassword) << name;
    EXPECT_FALSE(fs::exists(out)) << name;
    auto wrong = pt::extract_archive(archive, out, std::string("Wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::WrongPassword) << name;
    auto empty = pt::extract_archive(archive, out, std::string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, Kind::WrongPassword) << name << " " << empty.error().text;
    ASSERT_TRUE(pt::extract_archive(archive, out, std::string("Secret"))) << name;
    expect_source_files(out);

    auto listed = pt::inspect_archive(archive, std::nullopt);
    ASSERT_TRUE(listed) << name;
    EXPECT_TRUE(listed->encrypted);
    auto listed_wrong = pt::inspect_archive(archive, std::string("Wrong"));
    ASSERT_FALSE(listed_wrong);
    EXPECT_EQ(listed_wrong.error().kind, Kind::WrongPassword);
    auto listed_right = pt::inspect_archive(archive, std::string("Secret"));
    ASSERT_TRUE(listed_right);
    EXPECT_TRUE(listed_right->encrypted);
    EXPECT_EQ(listed_right->total_entries, listed->total_entries);
  }
}

TEST(SevenZ, PlainAndPasswordFlows) {
  if (!have("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  const auto src = make_source(dir);
  ASSERT_EQ(run({"7zz", "a", (dir / "plain.7z").string(), "a.txt", "sub"}, src), 0);
  ASSERT_EQ(run({"7zz", "a", "-pSecret", (dir / "enc.7z").string(), "a.txt", "sub"}, src), 0);
  ASSERT_EQ(run({"7zz", "a", "-pSecret", "-mhe=on", (dir / "hidden.7z").string(), "a.txt", "sub"}, src), 0);

  ASSERT_TRUE(pt::extract_archive(dir / "plain.7z", dir / "p", std::nullopt));
  expect_source_files(dir / "p");
  auto plain_list = pt::inspect_archive(dir / "plain.7z", std::string());
  ASSERT_TRUE(plain_list);
  EXPECT_FALSE(plain_list->encrypted);
  EXPECT_EQ(plain_list->kind, pt::ArchiveKind::SevenZ);
  EXPECT_EQ(plain_list->total_size, 11u);

  for (const char* name : {"enc.7z", "hidden.7z"}) {
    const auto out = dir / (std::string("out_") + name);
    auto none = pt::extract_archive(dir / name, out, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::NeedPassword) << name;
    auto wrong = pt::extract_archive(dir / name, out, std::string("Wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::WrongPassword) << name;
    ASSERT_TRUE(pt::extract_archive(dir / name, out, std::string("Secret"))) << name;
    expect_source_files(out);
  }

  auto hidden_none = pt::inspect_archive(dir / "hidden.7z", std::nullopt);
  ASSERT_FALSE(hidden_none);
  EXPECT_EQ(hidden_none.error().kind, Kind::NeedPassword);
  auto hidden_wrong = pt::inspect_archive(dir / "hidden.7z", std::string("Wrong"));
  ASSERT_FALSE(hidden_wrong);
  EXPECT_EQ(hidden_wrong.error().kind, Kind::WrongPassword);
  auto hidden_right = pt::inspect_archive(dir / "hidden.7z", std::string("Secret"));
  ASSERT_TRUE(hidden_right);
  EXPECT_TRUE(hidden_right->encrypted);
  EXPECT_EQ(hidden_right->total_entries, 3u);  // a.txt, sub, sub/b.txt
}

TEST(TarExtract, MadeByTarInEveryCompression) {
  if (!have("tar")) GTEST_SKIP() << "tar missing";
  TempDir dir;
  const auto src = make_source(dir);
  const std::pair<const char*, const char*> cases[] = {
      {"p.tar", "-cf"}, {"p.tgz", "-czf"}, {"p.tar.gz", "-czf"}, {"p.tar.bz2", "-cjf"}, {"p.tar.xz", "-cJf"}};
  for (const auto& [name, flags] : cases) {
    ASSERT_EQ(run({"tar", flags, (dir / name).string(), "a.txt", "sub"}, src), 0) << name;
    ASSERT_TRUE(pt::extract_archive(dir / name, dir / (std::string("o_") + name), std::nullopt)) << name;
    expect_source_files(dir / (std::string("o_") + name));
  }
  auto listing = pt::inspect_archive(dir / "p.tgz", std::nullopt);
  ASSERT_TRUE(listing);
  EXPECT_EQ(static_cast<int>(listing->kind), 4);
  EXPECT_EQ(listing->packed_size, 0u);
  EXPECT_EQ(listing->total_entries, 3u);
  EXPECT_EQ(listing->total_size, 11u);
}

TEST(TarExtract, EscapingEntriesAndLinksAreRefused) {
  TempDir dir;
  struct Case {
    std::vector<TarEntry> entries;
    std::string message;
  };
  const Case cases[] = {
      {{file_entry("../evil.txt", "x")}, "unsafe path in archive: ../evil.txt"},
      {{file_entry("/tmp/abs.txt", "x")}, "unsafe path in archive: /tmp/abs.txt"},
      {{link_entry("link", "/etc")}, "link points outside the destination: link -> /etc"},
      {{link_entry("a/link", "../../outside")}, "link points outside the destination: a/link -> ../../outside"},
      {{hardlink_entry("hard", "../../etc/passwd")}, "link points outside the destination: hard -> ../../etc/passwd"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto tar = dir / ("evil" + std::to_string(i++) + ".tar");
    write_tar(tar, c.entries);
    auto st = pt::extract_archive(tar, dir / "out", std::nullopt);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().text, c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  // A link that stays inside is made, and a later entry may not write through it.
  write_tar(dir / "inside.tar", {file_entry("d/f.txt", "f"), link_entry("d/link", "f.txt")});
  ASSERT_TRUE(pt::extract_archive(dir / "inside.tar", dir / "in", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(dir / "in/d/link"));
  write_tar(dir / "through.tar", {link_entry("up", "."), file_entry("up/x.txt", "x")});
  EXPECT_FALSE(pt::extract_archive(dir / "through.tar", dir / "th", std::nullopt));
}

TEST(RarArchives, UnencryptedWorksEncryptedNeedsPassword) {
  TempDir dir;
  write_file(dir / "plain.rar", rar4({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}}));
  ASSERT_TRUE(pt::extract_archive(dir / "plain.rar", dir / "out", std::nullopt));
  EXPECT_EQ(read_file(dir / "out/a.txt"), "alpha\n");
  EXPECT_EQ(read_file(dir / "out/b.txt"), "beta\n");
  auto listing = pt::inspect_archive(dir / "plain.rar", std::nullopt);
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->total_entries, 2u);
  EXPECT_EQ(listing->kind, pt::ArchiveKind::Rar);
  EXPECT_FALSE(listing->encrypted);

  write_file(dir / "hidden.rar", rar4({{"a.txt", "alpha\n"}}, true));
  auto need = pt::extract_archive(dir / "hidden.rar", dir / "h", std::nullopt);
  ASSERT_FALSE(need);
  EXPECT_EQ(need.error().kind, Kind::NeedPassword);
  EXPECT_FALSE(fs::exists(dir / "h"));
  auto with = pt::inspect_archive(dir / "hidden.rar", std::string("pw"));
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error().kind, Kind::Message);
  EXPECT_NE(with.error().text.find("UnRAR"), std::string::npos);

  write_file(dir / "data.rar", rar4({{"a.txt", "alpha\n"}}, false, true));
  auto data_listing = pt::inspect_archive(dir / "data.rar", std::nullopt);
  ASSERT_TRUE(data_listing) << data_listing.error().text;
  EXPECT_TRUE(data_listing->encrypted);
  auto data_extract = pt::extract_archive(dir / "data.rar", dir / "d", std::nullopt);
  ASSERT_FALSE(data_extract);
  EXPECT_EQ(data_extract.error().kind, Kind::NeedPassword);
}

TEST(ArchiveListing, ZipTotalsAndTruncation) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> entries{{"folder/", ""}};
  for (int i = 0; i < 1000; ++i) entries.push_back({"f" + std::to_string(i) + ".txt", std::string(10, 'x')});
  write_zip(dir / "many.zip", entries);
  auto listing = pt::inspect_archive(dir / "many.zip", std::nullopt);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->entries.size(), 200u);
  EXPECT_EQ(listing->total_entries, 1001u);
  EXPECT_TRUE(listing->truncated);
  EXPECT_EQ(listing->total_size, 10000u);
  EXPECT_GT(listing->packed_size, 0u);
  EXPECT_TRUE(listing->entries[0].is_dir);
  EXPECT_EQ(listing->entries[0].size, 0u);
  EXPECT_FALSE(listing->encrypted);
}

TEST(ArchiveErrors, UnsupportedAndBroken) {
  TempDir dir;
  auto gz = pt::extract_archive(dir / "x.gz", dir / "out", std::nullopt);
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error().text, "unsupported archive: " + (dir / "x.gz").string());
  auto gz_list = pt::inspect_archive("x.gz", std::nullopt);
  ASSERT_FALSE(gz_list);
  EXPECT_EQ(gz_list.error().text, "unsupported archive: x.gz");
  write_file(dir / "broken.zip", "PK but not really");
  write_file(dir / "broken.7z", "7z garbage");
  write_file(dir / "broken.tar.gz", "\x1f\x8b garbage");
  for (const char* name : {"broken.zip", "broken.7z", "broken.tar.gz"}) {
    auto st = pt::extract_archive(dir / name, dir / "b", std::nullopt);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().kind, Kind::Message) << name;
    EXPECT_FALSE(pt::inspect_archive(dir / name, std::nullopt)) << name;
  }
  auto missing = pt::inspect_archive(dir / "missing.zip", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Io);
}

// A traditionally encrypted ZIP entry checks the password against one byte: a wrong password
// that passes it fails later on the data, and is still a wrong password.
TEST(ZipPasswords, WrongPasswordThatPassesTheCheckByte) {
  if (!have("zip")) GTEST_SKIP() << "zip missing";
  TempDir dir;
  const auto src = make_source(dir);
  const auto archive = dir / "one.zip";
  ASSERT_EQ(run({"zip", "-q", "-P", "Secret", archive.string(), "a.txt"}, src), 0);
  // Candidates from a fixed seed until one opens the entry.
  std::mt19937 rng(20261217);
  std::string wrong;
  {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 100000 && wrong.empty(); ++i) {
      const std::string candidate = "w" + std::to_string(rng());
      if (zip_file_t* f = zip_fopen_index_encrypted(z, 0, 0, candidate.c_str())) {
        zip_fclose(f);
        wrong = candidate;
      }
    }
    zip_close(z);
  }
  ASSERT_FALSE(wrong.empty());
  const auto out = dir / "out";
  auto st = pt::extract_archive(archive, out, wrong);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, Kind::WrongPassword) << st.error().text;
  EXPECT_EQ(pt::format_archive_error(st.error()), "wrong password");
  EXPECT_FALSE(fs::exists(out));
  auto listed = pt::inspect_archive(archive, wrong);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, Kind::WrongPassword);
  ASSERT_TRUE(pt::extract_archive(archive, out, std::string("Secret")));
  EXPECT_EQ(read_file(out / "a.txt"), "alpha\n");
}

// A failure midway leaves an existing destination exactly as it was; a good run then replaces
// files of the same names and keeps the others.
TEST(ArchiveStaging, FailedExtractionLeavesTheDestinationAsItWas) {
  TempDir dir;
  const auto out = dir / "out";
  write_file(out / "keep.txt", "kept");
  write_file(out / "a.txt", "old");
  write_zip(dir / "bad.zip", {{"a.txt", "new"}, {"sub/b.txt", "b"}, {"../evil.txt", "x"}});
  write_tar(dir / "bad.tar", {file_entry("a.txt", "new"), file_entry("sub/b.txt", "b"), link_entry("l", "/etc")});
  for (const char* name : {"bad.zip", "bad.tar"}) {
    ASSERT_FALSE(pt::extract_archive(dir / name, out, std::nullopt)) << name;
    EXPECT_EQ(entries_of(out), (std::vector<std::string>{"a.txt", "keep.txt"})) << name;
    EXPECT_EQ(read_file(out / "a.txt"), "old") << name;
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"bad.tar", "bad.zip", "out"})) << name;
  }
  write_zip(dir / "good.zip", {{"a.txt", "new"}, {"sub/b.txt", "b"}});
  ASSERT_TRUE(pt::extract_archive(dir / "good.zip", out, std::nullopt));
  EXPECT_EQ(entries_of(out), (std::vector<std::string>{"a.txt", "keep.txt", "sub"}));
  EXPECT_EQ(read_file(out / "a.txt"), "new");
  EXPECT_EQ(read_file(out / "keep.txt"), "kept");
  EXPECT_EQ(read_file(out / "sub/b.txt"), "b");
}

// Links that only leave the folder once the links before them are followed.
TEST(ArchiveLinks, EscapesThroughEarlierLinksAreRefused) {
  TempDir dir;
  const auto out = dir / "box" / "out";
  // Within one archive: d/up is the folder itself, so d/esc -> up/.. is its parent.
  write_tar(dir / "two_step.tar", {dir_entry("d"), link_entry("d/up", ".."), link_entry("d/esc", "up/..")});
  auto st = pt::extract_archive(dir / "two_step.tar", out, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "link points outside the destination: d/esc -> up/..");
  EXPECT_FALSE(fs::exists(out));

  // Across two extractions: the first leaves a harmless link, the second builds on it.
  write_tar(dir / "first.tar", {dir_entry("d"), link_entry("d/up", "..")});
  ASSERT_TRUE(pt::extract_archive(dir / "first.tar", out, std::nullopt));
  EXPECT_TRUE(fs::is_symlink(out / "d/up"));
  write_tar(dir / "second.tar", {link_entry("d/up2", "up/.."), link_entry("d/deep", "up/d/up/../..")});
  auto second = pt::extract_archive(dir / "second.tar", out, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "link points outside the destination: d/up2 -> up/..");
  EXPECT_FALSE(fs::exists(out / "d/up2"));

  // A link left by some other program: a ZIP entry below it does not write through it.
  fs::create_directory_symlink("up/..", out / "d/esc");
  write_zip(dir / "through.zip", {{"d/esc/evil.txt", "x"}});
  EXPECT_FALSE(pt::extract_archive(dir / "through.zip", out, std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "box" / "evil.txt"));
  write_tar(dir / "through.tar", {file_entry("d/esc/evil.txt", "x")});
  EXPECT_FALSE(pt::extract_archive(dir / "through.tar", out, std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "box" / "evil.txt"));

  // Links that stay inside, also through an earlier link, are made.
  write_tar(dir / "fine.tar", {link_entry("d/self", "up/d"), link_entry("top", "d/up/d/self")});
  ASSERT_TRUE(pt::extract_archive(dir / "fine.tar", out, std::nullopt));
  EXPECT_EQ(fs::read_symlink(out / "top"), "d/up/d/self");
}

// A write the disk refuses fails the extraction: run in a child whose file size limit is small.
TEST(ArchiveWrites, FailedWriteFailsTheExtraction) {
  TempDir dir;
  std::string big(1 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  write_zip(dir / "big.zip", {{"small.txt", "s"}, {"big.bin", big}});
  write_tar(dir / "big.tar", {file_entry("small.txt", "s"), file_entry("big.bin", big)});
  for (const char* name : {"big.zip", "big.tar"}) {
    const auto out = dir / (std::string("out_") + name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{256 * 1024, 256 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const auto st = pt::extract_archive(dir / name, out, std::nullopt);
      const std::string text = st ? "OK" : pt::format_archive_error(st.error());
      if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(text, "cannot write big.bin: File too large") << name;
    EXPECT_FALSE(fs::exists(out)) << name;
  }
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"big.tar", "big.zip"}));
}

// Damage the reader reports as a warning or a retry stops the extraction, naming the entry.
TEST(ArchiveDamage, DamagedEntriesFailTheExtraction) {
  TempDir dir;
  // A tar whose second header fails its checksum.
  write_tar(dir / "bad_header.tar", {file_entry("a.txt", "alpha\n"), file_entry("b.txt", "beta\n")});
  std::string tar = read_file(dir / "bad_header.tar");
  std::size_t second = std::string::npos;
  for (std::size_t off = 512; off + 512 <= tar.size(); off += 512) {
    if (tar.compare(off + 257, 5, "ustar") == 0 && tar.find("b.txt", off) < off + 512) second = off;
  }
  ASSERT_NE(second, std::string::npos);
  tar[second + 148] = tar[second + 148] == '1' ? '2' : '1';  // the header checksum
  write_file(dir / "bad_header.tar", tar);
  auto header = pt::extract_archive(dir / "bad_header.tar", dir / "h", std::nullopt);
  ASSERT_FALSE(header);
  EXPECT_TRUE(header.error().text.starts_with("damaged archive entry #")) << header.error().text;
  EXPECT_FALSE(fs::exists(dir / "h"));

  if (!have("7zz")) GTEST_SKIP() << "7zz missing";
  // A stored 7z entry with a changed byte: its checksum no longer matches.
  const auto src = make_source(dir);
  ASSERT_EQ(run({"7zz", "a", "-mx0", (dir / "crc.7z").string(), "a.txt"}, src), 0);
  std::string sz = read_file(dir / "crc.7z");
  ASSERT_EQ(sz.compare(32, 6, "alpha\n"), 0);
  sz[32] = 'A';
  write_file(dir / "crc.7z", sz);
  auto crc = pt::extract_archive(dir / "crc.7z", dir / "c", std::nullopt);
  ASSERT_FALSE(crc);
  EXPECT_TRUE(crc.error().text.starts_with("damaged archive entry a.txt: ")) << crc.error().text;
  EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(ArchiveLimits, SmallLimitsStopWithTheirTexts) {
  TempDir dir;
  write_zip(dir / "three.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  write_tar(dir / "three.tar", {file_entry("a", "1"), file_entry("b", "2"), file_entry("c", "3")});
  write_tar(dir / "sizes.tar", {file_entry("a", std::string(600, 'a')), file_entry("b", std::string(600, 'b'))});
  write_zip(dir / "sizes.zip", {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}});
  const std::string zeros(4 << 20, '\0');
  write_tar(dir / "zeros.tar.gz", {file_entry("zeros.bin", zeros)}, true);
  write_zip(dir / "zeros.zip", {{"zeros.bin", zeros}});

  pt::ExtractLimits entries;
  entries.max_entries = 2;
  pt::ExtractLimits bytes;
  bytes.max_bytes = 1000;
  pt::ExtractLimits space;
  space.min_free_bytes = 1ULL << 62;
  pt::ExtractLimits ratio;
  ratio.expansion = {10, 64 << 10};
  struct Case {
    const char* archive;
    pt::ExtractLimits limits;
    std::string text;
  };
  const Case cases[] = {
      {"three.zip", entries, "the archive holds more than 2 entries"},
      {"three.tar", entries, "the archive holds more than 2 entries"},
      {"sizes.zip", bytes, "the archive unpacks to more than 1000 bytes"},
      {"sizes.tar", bytes, "the archive unpacks to more than 1000 bytes"},
      {"three.zip", space, "less than 4294967296 GiB would be left free on the destination's disk"},
      {"three.tar", space, "less than 4294967296 GiB would be left free on the destination's disk"},
      {"zeros.zip", ratio, "the entry expands more than 10 times: zeros.bin"},
      {"zeros.tar.gz", ratio, "the entry expands more than 10 times: zeros.bin"},
  };
  for (const auto& c : cases) {
    auto st = pt::extract_archive(dir / c.archive, dir / "out", std::nullopt, c.limits);
    ASSERT_FALSE(st) << c.archive << " " << c.text;
    EXPECT_EQ(st.error().text, c.text) << c.archive;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.archive;
  }
  // The defaults let the others through; deflated zeros expand about 1030 times, past 1000.
  for (const char* name : {"zeros.zip", "zeros.tar.gz"}) {
    auto deflated_zeros = pt::extract_archive(dir / name, dir / "out", std::nullopt);
    ASSERT_FALSE(deflated_zeros) << name;
    EXPECT_EQ(deflated_zeros.error().text, "the entry expands more than 1000 times: zeros.bin") << name;
  }
  std::string rows;
  for (int i = 0; rows.size() < (4u << 20); ++i) rows += "row " + std::to_string(i) + "," + std::to_string(i * 7919 % 10007) + "\n";
  write_tar(dir / "rows.tar.gz", {file_entry("rows.csv", rows)}, true);
  for (const char* name : {"three.zip", "three.tar", "sizes.zip", "sizes.tar", "rows.tar.gz"}) {
    const auto out = dir / (std::string("ok_") + name);
    ASSERT_TRUE(pt::extract_archive(dir / name, out, std::nullopt)) << name;
  }
  EXPECT_EQ(fs::file_size(dir / "ok_rows.tar.gz" / "rows.csv"), rows.size());
}

namespace {

// One ustar header block for `name` of `type` with `size` bytes of data announced.
std::string ustar_header(const std::string& name, char type, std::size_t size, const std::string& link = {}) {
  std::string h(512, '\0');
  const auto put = [&](std::size_t at, const std::string& v) { h.replace(at, v.size(), v); };
  const auto octal = [](std::size_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*zo", width - 1, v);
    return std::string(buf);
  };
  put(0, name);
  put(100, octal(0644, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size, 12));
  put(136, octal(0, 12));
  h[156] = type;
  put(157, link);
  put(257, std::string("ustar\0" "00", 8));
  put(148, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, octal(sum, 7));
  return h;
}

// A header and its data padded to whole blocks.
std::string ustar_entry(const std::string& name, char type, const std::string& data, const std::string& link = {}) {
  std::string out = ustar_header(name, type, data.size(), link) + data;
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

// Overwrites the 4-byte little-endian uncompressed size of every ZIP header (local and central).
void declare_zip_size(const fs::path& path, std::uint32_t size) {
  std::string bytes = read_file(path);
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (std::size_t p = 0; (p = bytes.find("PK\x03\x04", p)) != std::string::npos; p += 4) put(p + 22);
  for (std::size_t p = 0; (p = bytes.find("PK\x01\x02", p)) != std::string::npos; p += 4) put(p + 24);
  write_file(path, bytes);
}

// A bomb is refused on its declared size before anything is written; one whose headers lie about
// its size is stopped at the first block past the size it declares, and an archive whose entries
// each stay within the ratio is stopped when all of them together pass it over the whole file.
TEST(ArchiveLimits, BombsNeverWriteMoreThanTheLimit) {
  TempDir dir;
  const std::string zeros(16 << 20, '\0');
  write_zip(dir / "bomb.zip", {{"zeros.bin", zeros}});
  write_tar(dir / "bomb.tar.gz", {file_entry("zeros.bin", zeros)}, true);
  write_zip(dir / "liar.zip", {{"zeros.bin", zeros}});
  declare_zip_size(dir / "liar.zip", 1000);
  std::vector<std::pair<std::string, std::string>> many;
  std::vector<TarEntry> many_tar;
  for (int i = 0; i < 40; ++i) {
    many.emplace_back("part" + std::to_string(i) + ".bin", std::string(100 << 10, '\0'));
    many_tar.push_back(file_entry(many.back().first, many.back().second));
  }
  write_zip(dir / "many.zip", many);
  write_tar(dir / "many.tar.gz", many_tar, true);

  std::uint64_t written = 0;
  struct Case {
    const char* archive;
    wd::ExpansionLimit expansion;
    const char* error;  // "" for the archive's own total
    std::uint64_t most_written;  // 0: nothing
  };
  const Case cases[] = {
      {"bomb.zip", {10, 64 << 10}, "the entry expands more than 10 times: zeros.bin", 0},
      {"bomb.tar.gz", {10, 64 << 10}, "the entry expands more than 10 times: zeros.bin", 0},
      {"liar.zip", {10, 64 << 10}, "the entry holds more than the 1000 bytes it declares: zeros.bin", 64 << 10},
      {"liar.zip", {}, "the entry holds more than the 1000 bytes it declares: zeros.bin", 64 << 10},
      {"many.zip", {10, 128 << 10}, "", 0},
      {"many.tar.gz", {10, 128 << 10}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    pt::ExtractLimits limits;
    limits.expansion = c.expansion;
    limits.on_written = [&](std::uint64_t bytes) { written = std::max(written, bytes); };
    written = 0;
    const std::uint64_t packed = fs::file_size(dir / c.archive);
    const std::uint64_t cap = c.expansion.archive_allowed(packed);
    auto st = pt::extract_archive(dir / c.archive, dir / "out", std::nullopt, limits);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, *c.error ? std::string(c.error) : c.expansion.archive_message(packed));
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (*c.error) {
      EXPECT_LE(written, c.most_written);
    } else {
      EXPECT_GT(written, 0u) << "stopped while the data flowed";
    }
    EXPECT_LE(written, cap);
  }
}

// Entries that are not unpacked are named; a hard link that carries data gives a plain message,
// when listed and when extracted.
TEST(TarExtract, SkippedEntriesAreToldAndHardLinksWithDataArePlainErrors) {
  TempDir dir;
  write_file(dir / "devices.tar", ustar_entry("a.txt", '0', "hello") + ustar_entry("dev/null", '3', "") +
                                      ustar_entry("pipe", '6', "") + std::string(1024, '\0'));
  std::vector<std::string> skipped;
  pt::ExtractLimits limits;
  limits.on_skipped = [&](const std::string& name) { skipped.push_back(name); };
  ASSERT_TRUE(pt::extract_archive(dir / "devices.tar", dir / "out", std::nullopt, limits));
  EXPECT_EQ(read_file(dir / "out" / "a.txt"), "hello");
  EXPECT_EQ(skipped, (std::vector<std::string>{"dev/null", "pipe"}));
  EXPECT_EQ(entries_of(dir / "out"), std::vector<std::string>{"a.txt"});
  // The extraction the panel runs reports them with its outcome.
  fs::create_directories(dir / "into");
  const auto outcome = pt::extract_into(dir / "devices.tar", dir / "into", std::nullopt, {}, nullptr);
  ASSERT_EQ(outcome.kind, pt::ExportOutcome::Kind::Saved) << outcome.text;
  EXPECT_EQ(outcome.unpacked, 1u);
  EXPECT_EQ(outcome.skipped_count, 2u);
  EXPECT_EQ(outcome.skipped, (std::vector<std::string>{"dev/null", "pipe"}));

  write_file(dir / "hardlink.tar", ustar_entry("a.txt", '0', "hello") + ustar_entry("b.txt", '1', std::string(3000, 'x'), "a.txt") +
                                       ustar_entry("c.txt", '0', "after") + std::string(1024, '\0'));
  const std::string plain = "the hard link b.txt carries data, which cannot be unpacked";
  auto st = pt::extract_archive(dir / "hardlink.tar", dir / "out2", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, plain);
  auto listed = pt::inspect_archive(dir / "hardlink.tar", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text, plain);
}

}  // namespace

// The memory an extraction holds does not grow with the number of entries: the directory is
// walked a block at a time, never held whole.
TEST(ZipExtract, ManyEntriesUnpackInMemoryThatDoesNotGrow) {
  TempDir dir;
  {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 25000; ++i)
      entries.emplace_back("d" + std::to_string(i / 1000) + "/entry_with_a_longer_name_" + std::to_string(i) + ".txt",
                           "entry " + std::to_string(i) + "\n");
    write_zip(dir / "many.zip", entries);
  }
  const std::size_t before = wd::testsupport::heap_in_use();
  std::size_t peak = before;
  pt::ExtractLimits limits;
  limits.on_progress = [&](std::uint64_t entries, std::uint64_t) {
    if (entries % 1000 == 0) peak = std::max(peak, wd::testsupport::heap_in_use());
  };
  auto st = pt::extract_archive(dir / "many.zip", dir / "out", std::nullopt, limits);
  ASSERT_TRUE(st) << pt::format_archive_error(st.error());
  EXPECT_EQ(read_file(dir / "out" / "d24" / "entry_with_a_longer_name_24999.txt"), "entry 24999\n");
  EXPECT_EQ(read_file(dir / "out" / "d0" / "entry_with_a_longer_name_0.txt"), "entry 0\n");
  // Holding the directory would take about 8 MB for these entries.
  EXPECT_LT(peak - before, 2u << 20) << "held " << (peak - before) << " bytes while unpacking";
}

// Entries of less common forms still come out as the general reader gives them, and damage in
// the data of a plain one stops the extraction naming the entry.
TEST(ZipExtract, UncommonFormsAndDamagedData) {
  TempDir dir;
  {
    // A name stored in the old DOS code page, not marked as UTF-8: 0x82 is "é".
    int err = 0;
    zip_t* z = zip_open((dir / "dos.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    static const char kData[] = "dos\n";
    zip_source_t* src = zip_source_buffer(z, kData, 4, 0);
    ASSERT_GE(zip_file_add(z, "caf\x82.txt", src, ZIP_FL_ENC_CP437), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  auto dos = pt::extract_archive(dir / "dos.zip", dir / "dos", std::nullopt);
  ASSERT_TRUE(dos) << pt::format_archive_error(dos.error());
  EXPECT_EQ(read_file(dir / "dos" / "caf\xc3\xa9.txt"), "dos\n");

  // A stored entry with one byte of its data changed.
  {
    auto zw = pt::ZipWriter::create(dir / "crc.zip");
    ASSERT_TRUE(zw);
    ASSERT_TRUE(zw->add("first.txt", "first\n"));
    ASSERT_TRUE(zw->add("plain.txt", "plain stored text\n", 0));
    ASSERT_TRUE(zw->finish());
  }
  std::string bytes = read_file(dir / "crc.zip");
  const auto at = bytes.find("plain stored text");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'P';
  write_file(dir / "crc.zip", bytes);
  auto crc = pt::extract_archive(dir / "crc.zip", dir / "crc", std::nullopt);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().text, "damaged archive entry plain.txt: CRC error");
  EXPECT_FALSE(fs::exists(dir / "crc"));

  // ZIP64 records, as python writes them for an archive it was told may grow past 4 GiB.
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  ASSERT_EQ(run({"python3", "-c",
                 "import zipfile\n"
                 "with zipfile.ZipFile('z64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                 "  for i in range(3):\n"
                 "    with z.open('n%d.txt' % i, 'w', force_zip64=True) as f: f.write(b'zip64 %d\\n' % i)\n"},
                dir.path()),
            0);
  auto z64 = pt::extract_archive(dir / "z64.zip", dir / "z64", std::nullopt);
  ASSERT_TRUE(z64) << pt::format_archive_error(z64.error());
  EXPECT_EQ(read_file(dir / "z64" / "n2.txt"), "zip64 2\n");
}

namespace {

// A program run with its output, in the locale given (C.UTF-8 to make archives with UTF-8 names,
// C as the reference tools see a user's archive when no locale is set).
wd::platform::ProcessResult run_in(std::vector<std::string> argv, const fs::path& cwd, const char* locale) {
  wd::platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  spec.env["LC_ALL"] = locale;
  spec.env["LANG"] = locale;
  auto r = wd::platform::run_process(spec);
  return r ? *r : wd::platform::ProcessResult{};
}

// What a folder holds, entry by entry: "name file 755", "name link -> target", "name dir".
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    const auto st = fs::symlink_status(it->path());
    if (fs::is_symlink(st)) out.push_back(rel + " link -> " + fs::read_symlink(it->path()).string());
    else if (fs::is_directory(st)) out.push_back(rel + " dir");
    else
      out.push_back(rel + " file " + ((st.permissions() & fs::perms::owner_exec) != fs::perms::none ? "755" : "644") +
                    " " + read_file(it->path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Archives made by 7-Zip, zip and tar with a non-ASCII name, a program and a link come out as the
// reference tools unpack them, though this process runs in the C locale (it sets none): the name
// as UTF-8, the program's execute bit and the link (pointing inside the folder) kept.
TEST(ArchiveNames, NonAsciiNamesProgramsAndLinksAsTheToolsUnpackThem) {
  if (!have("7zz") || !have("zip") || !have("unzip") || !have("tar")) GTEST_SKIP() << "7zz, zip, unzip or tar missing";
  TempDir dir;
  const auto src = dir / "src";
  write_file(src / "résumé.txt", "hi\n");
  write_file(src / "日本" / "メモ.txt", "memo\n");
  write_file(src / "run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(src / "run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::create_symlink("résumé.txt", src / "link");
  const std::vector<std::string> expected = {"link link -> résumé.txt", "run.sh file 755 #!/bin/sh\necho run\n",
                                             "résumé.txt file 644 hi\n", "日本 dir", "日本/メモ.txt file 644 memo\n"};
  ASSERT_EQ(tree_of(src), expected);
  const std::vector<std::string> all = {"résumé.txt", "日本", "run.sh", "link"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  ASSERT_EQ(run_in(with({"7zz", "a", "-bso0", "-snl", (dir / "a.7z").string()}, all), src, "C.UTF-8").exit_code, 0);
  ASSERT_EQ(run_in(with({"zip", "-q", "-r", "-y", (dir / "a.zip").string()}, all), src, "C.UTF-8").exit_code, 0);
  ASSERT_EQ(run_in(with({"tar", "cf", (dir / "a.tar").string()}, all), src, "C.UTF-8").exit_code, 0);
  // The reference tools, in the C locale.
  fs::create_directories(dir / "ref_zip");
  fs::create_directories(dir / "ref_tar");
  fs::create_directories(dir / "ref_7z");
  ASSERT_EQ(run_in({"unzip", "-q", (dir / "a.zip").string(), "-d", (dir / "ref_zip").string()}, dir.path(), "C").exit_code, 0);
  ASSERT_EQ(run_in({"tar", "xf", (dir / "a.tar").string(), "-C", (dir / "ref_tar").string()}, dir.path(), "C").exit_code, 0);
  ASSERT_EQ(run_in({"7zz", "x", "-bso0", "-o" + (dir / "ref_7z").string(), (dir / "a.7z").string()}, dir.path(), "C").exit_code, 0);
  for (const char* name : {"a.7z", "a.zip", "a.tar"}) {
    SCOPED_TRACE(name);
    const auto listed = pt::inspect_archive(dir / name, std::nullopt);
    ASSERT_TRUE(listed) << listed.error().text;
    std::vector<std::string> names;
    for (const auto& e : listed->entries) names.push_back(e.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "résumé.txt"), names.end()) << "the listing names the entry";
    const auto out = dir / (std::string("out_") + name);
    const auto r = pt::extract_archive(dir / name, out, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(tree_of(out), expected);
  }
  EXPECT_EQ(tree_of(dir / "ref_tar"), expected) << "tar";
  EXPECT_EQ(tree_of(dir / "ref_7z"), expected) << "7-Zip";
  // unzip in the C locale keeps the bytes of the names, the bit and the link too.
  EXPECT_EQ(tree_of(dir / "ref_zip"), expected) << "unzip";
}

// A refusal names the entry it refuses, also when its name is not ASCII.
TEST(ArchiveNames, ARefusalNamesTheEntry) {
  if (!have("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  write_file(dir / "src" / "ok.txt", "x");
  write_file(dir / "src" / "données.txt", "y");
  // 7-Zip keeps the path it is given, "../" included, with -spf.
  ASSERT_EQ(run_in({"7zz", "a", "-bso0", "-spf", (dir / "bad.7z").string(), "../src/données.txt"}, dir / "src",
                   "C.UTF-8").exit_code, 0);
  const auto r = pt::extract_archive(dir / "bad.7z", dir / "out", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unsafe path in archive: ../src/données.txt");
}

// A ZIP whose entries are AES-encrypted and stored uncompressed unpacks with the right password
// (the ZIP library alone says "CRC error"), and a wrong one is told as such.
TEST(ZipPasswords, AesEntriesStoredUncompressed) {
  if (!have("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += std::to_string(i) + "\n";
  write_file(dir / "src" / "text.txt", text);
  write_file(dir / "src" / "sub" / "b.txt", "beta\n");
  ASSERT_EQ(run_in({"7zz", "a", "-bso0", "-tzip", "-pSecret", "-mem=AES256", "-mx=0", (dir / "aes.zip").string(),
                    "text.txt", "sub"}, dir / "src", "C.UTF-8").exit_code, 0);
  const auto wrong = pt::extract_archive(dir / "aes.zip", dir / "out", std::string("Wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::WrongPassword) << wrong.error().text;
  const auto listed_wrong = pt::inspect_archive(dir / "aes.zip", std::string("Wrong"));
  ASSERT_FALSE(listed_wrong);
  EXPECT_EQ(listed_wrong.error().kind, Kind::WrongPassword);
  ASSERT_TRUE(pt::inspect_archive(dir / "aes.zip", std::string("Secret")));
  const auto r = pt::extract_archive(dir / "aes.zip", dir / "out", std::string("Secret"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(dir / "out" / "text.txt"), text);
  EXPECT_EQ(read_file(dir / "out" / "sub" / "b.txt"), "beta\n");
}

// A link is checked when it is made, so a ".." after a name that does not exist yet could later
// climb out: the name may become a link to the folder itself ("d -> ."), in the same archive or
// in a later one unpacked into the same folder.
TEST(ArchiveLinks, ALinkThroughANameMadeLaterIsRefused) {
  TempDir dir;
  const auto out = dir / "box" / "out";
  const std::pair<std::vector<TarEntry>, std::string> refused[] = {
      {{link_entry("a", "d/../escaped"), link_entry("d", ".")}, "a -> d/../escaped"},
      {{dir_entry("s"), link_entry("s/a", "d/e/../../../escaped"), link_entry("s/d", "..")},
       "s/a -> d/e/../../../escaped"},
      {{link_entry("a", "d/../escaped")}, "a -> d/../escaped"},  // d could come with a later archive
  };
  int i = 0;
  for (const auto& [entries, link] : refused) {
    const auto tar = dir / ("later" + std::to_string(i++) + ".tar");
    write_tar(tar, entries);
    const auto st = pt::extract_archive(tar, out, std::nullopt);
    ASSERT_FALSE(st) << link;
    EXPECT_EQ(st.error().text, "link points outside the destination: " + link);
    EXPECT_FALSE(fs::exists(out)) << link;
  }
  // Through names that are there when the link is made, ".." stays as it was.
  write_tar(dir / "fine.tar", {file_entry("d/f.txt", "f"), link_entry("a", "d/../d/f.txt"), dir_entry("e"),
                               link_entry("e/up", "../d/f.txt")});
  ASSERT_TRUE(pt::extract_archive(dir / "fine.tar", out, std::nullopt));
  EXPECT_EQ(read_file(out / "a"), "f");
  EXPECT_EQ(read_file(out / "e" / "up"), "f");
}
