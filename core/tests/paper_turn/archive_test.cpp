#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include "paper_turn/archive.hpp"
#include "platform/platform.hpp"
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

struct TarEntry {
  std::string name;
  std::string data;
  std::string symlink;   // for a symbolic link
  std::string hardlink;  // for a hard link
};
TarEntry file_entry(std::string name, std::string data) { return {std::move(name), std::move(data), {}, {}}; }
TarEntry link_entry(std::string name, std::string target) { return {std::move(name), {}, std::move(target), {}}; }
TarEntry hardlink_entry(std::string name, std::string target) { return {std::move(name), {}, {}, std::move(target)}; }

// A tar written through libarchive, so that names no tar program would store can be tested.
void write_tar(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    if (!e.symlink.empty()) {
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
    if (e.symlink.empty() && e.hardlink.empty()) archive_write_data(a, e.data.data(), e.data.size());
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
    EXPECT_TRUE(fs::exists(dir / "out" / "first.txt")) << bad;
    EXPECT_FALSE(fs::exists(dir / "out" / "last.txt")) << bad;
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
    EXPECT_TRUE(fs::is_empty(out)) << name;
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
  EXPECT_TRUE(fs::is_empty(dir / "h"));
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
