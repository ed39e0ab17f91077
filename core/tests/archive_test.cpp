// Unpacking archives from outside: tarballs and ZIP files made at test time by the system's tar
// and by python3's tarfile and zipfile (which, unlike tar, write hostile names as given).
#include "common/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using wd::archive::UnpackOptions;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so
// compare the result with real content to prove that the file exists.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A scratch folder that lives as long as the object. The process id keeps test programs running at
// once apart, but two objects in one process would share and delete the same folder, so a test
// makes just one. The constructor clears what an interrupted run may have left.
struct ArchiveDir {
  fs::path root = fs::temp_directory_path() / ("wd-archive-" + std::to_string(::getpid()));
  ArchiveDir() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~ArchiveDir() { fs::remove_all(root); }
  // Runs `body` after changing into `root`, so scripts can use bare file names. The assertion
  // needs a void function and, when it fails, leaves only this function, not the test that called
  // it.
  void python(const std::string& body) const {
    const fs::path script = root / "make.py";
    // The stream is a temporary, closed at the end of this statement, so the script is completely
    // on disk before python3 reads it.
    std::ofstream(script) << "import tarfile, zipfile, io, os\nos.chdir(" << '"' << root.string() << '"' << ")\n"
                          << body;
    ASSERT_EQ(std::system(("python3 '" + script.string() + "'").c_str()), 0);
  }
  // Leftovers of the private unpacking folders beside `dest`.
  int staging_left() const {
    // Looks only directly inside `root`. That is enough because the tests unpack into folders of
    // `root`, which puts the staging folders there too.
    int n = 0;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().find(".unpack-") != std::string::npos) ++n;
    return n;
  }
};

// Python code writing <file>: a tar.bz2 with one good file, then one more entry added by `extra`
// (python code using `t`).
std::string hostile_tar(const std::string& file, const std::string& extra) {
  // The good entry comes first, so a refusal caused by the second shows that entries already
  // accepted are not delivered either. `extra` must end with a newline, since `t.close()` follows
  // it directly.
  return "t = tarfile.open('" + file + "', 'w:bz2')\n"
         "d = b'good bytes'\n"
         "i = tarfile.TarInfo('pkg/good.txt'); i.size = len(d); t.addfile(i, io.BytesIO(d))\n" +
         extra + "t.close()\n";
}

TEST(Archive, GoodTarballUnpacksFilesFoldersAndModes) {
  ArchiveDir d;
  fs::create_directories(d.root / "src" / "tool" / "bin");
  fs::create_directories(d.root / "src" / "tool" / "lib");
  std::ofstream(d.root / "src" / "tool" / "bin" / "run") << "#!/bin/sh\necho hi\n";
  ::chmod((d.root / "src" / "tool" / "bin" / "run").c_str(), 0755);
  // Written without an execute bit, in contrast to `run`, so the access checks below show that
  // modes are taken from the archive and not set alike for all files.
  std::ofstream(d.root / "src" / "tool" / "lib" / "libx.so") << std::string(300000, 'x');
  ASSERT_EQ(std::system(("tar cjf '" + (d.root / "good.tar.bz2").string() + "' -C '" + (d.root / "src").string() +
                         "' tool").c_str()),
            0);
  // A file of the same name as a top-level entry is replaced; other content stays.
  fs::create_directories(d.root / "out" / "tool");
  // `stale` lies inside a folder the archive also has at its top level. It must vanish, because
  // `tool` is replaced as a whole and not merged, while `keep.txt` beside it stays.
  std::ofstream(d.root / "out" / "tool" / "stale") << "old";
  std::ofstream(d.root / "out" / "keep.txt") << "keep";

  auto r = wd::archive::untar_bz2(d.root / "good.tar.bz2", d.root / "out");
  ASSERT_TRUE(r) << r.error();
  // Only `run` and `libx.so` count; the folders do not.
  EXPECT_EQ(r->files, 2u);
  EXPECT_EQ(read_all(d.root / "out" / "tool" / "lib" / "libx.so").size(), 300000u);
  EXPECT_EQ(::access((d.root / "out" / "tool" / "bin" / "run").c_str(), X_OK), 0);
  EXPECT_NE(::access((d.root / "out" / "tool" / "lib" / "libx.so").c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(d.root / "out" / "tool" / "stale"));
  EXPECT_EQ(read_all(d.root / "out" / "keep.txt"), "keep");
  EXPECT_EQ(d.staging_left(), 0);
}

TEST(Archive, HostileTarEntriesRefuseTheWholeArchive) {
  struct Case {
    const char* what;
    std::string extra;
    std::string named;
  };
  // `pkg/../../y` starts in a harmless folder but ends one level above the destination. The hard
  // link points at a file of the same archive and is refused all the same: the kind of entry
  // decides, not its target.
  const Case cases[] = {
      {"climbs out", "i = tarfile.TarInfo('../x'); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n", "../x"},
      {"climbs inside", "i = tarfile.TarInfo('pkg/../../y'); i.size = 1; t.addfile(i, io.BytesIO(b'y'))\n",
       "pkg/../../y"},
      {"absolute", "i = tarfile.TarInfo('/tmp/wd-abs-entry'); i.size = 1; t.addfile(i, io.BytesIO(b'a'))\n",
       "/tmp/wd-abs-entry"},
      {"symlink", "i = tarfile.TarInfo('pkg/link'); i.type = tarfile.SYMTYPE; i.linkname = '/etc/passwd'; t.addfile(i)\n",
       "pkg/link"},
      {"hard link", "i = tarfile.TarInfo('pkg/hard'); i.type = tarfile.LNKTYPE; i.linkname = 'pkg/good.txt'; t.addfile(i)\n",
       "pkg/hard"},
      {"device", "i = tarfile.TarInfo('pkg/null'); i.type = tarfile.CHRTYPE; i.devmajor = 1; i.devminor = 3; t.addfile(i)\n",
       "pkg/null"},
  };
  ArchiveDir d;
  std::string script;
  // One script builds all the archives in a single python3 run; the index in `bad0.tar.bz2` and so
  // on ties each to its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) script += hostile_tar("bad" + std::to_string(i) + ".tar.bz2", cases[i].extra);
  d.python(script);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    fs::create_directories(d.root / "out");
    auto r = wd::archive::untar_bz2(d.root / ("bad" + std::to_string(i) + ".tar.bz2"), d.root / "out");
    ASSERT_FALSE(r);
    // The message gives the entry's name exactly as the archive spells it, `..` parts included.
    EXPECT_EQ(r.error(), "unsafe entry in archive: " + c.named);
    EXPECT_TRUE(fs::is_empty(d.root / "out")) << "nothing of the archive lands, not even the good file";
    // `../x` seen from `out` would land here.
    EXPECT_FALSE(fs::exists(d.root / "x"));
    EXPECT_FALSE(fs::exists("/tmp/wd-abs-entry"));
    EXPECT_EQ(d.staging_left(), 0);
  }
}

TEST(Archive, ZipSkipsClimbingNamesAndLinksButWritesTheRest) {
  ArchiveDir d;
  // A ZIP marks a link through the Unix mode in the upper 16 bits of `external_attr`, with the
  // link's target as the entry's content. `Release/sub/`, ending in a slash, is a folder.
  d.python(
      "z = zipfile.ZipFile('w.zip', 'w')\n"
      "z.writestr('Release/whisper-cli', b'#!/bin/sh\\n')\n"
      "z.writestr('../evil.dll', b'evil')\n"
      "z.writestr('Release/../x.dll', b'x')\n"
      "z.writestr('Release/sub/', b'')\n"
      "i = zipfile.ZipInfo('Release/link'); i.create_system = 3; i.external_attr = (0o120777 << 16)\n"
      "z.writestr(i, '/etc/passwd')\n"
      "z.close()\n");
  UnpackOptions o;
  // With Skip an unsafe entry is left out and reported instead of failing the whole archive, as it
  // does in the tar test, which passes no options.
  o.unsafe = UnpackOptions::Unsafe::Skip;
  auto r = wd::archive::unpack(d.root / "w.zip", d.root / "tools", o);
  ASSERT_TRUE(r) << r.error();
  // The folder `sub` is created but not counted, so `whisper-cli` is the only file.
  EXPECT_EQ(r->files, 1u);
  // Names are listed in archive order. `Release/../x.dll` would end up inside `tools`, yet it is
  // skipped: a `..` part is enough, wherever the path leads.
  EXPECT_EQ(r->skipped, (std::vector<std::string>{"../evil.dll", "Release/../x.dll", "Release/link"}));
  EXPECT_EQ(read_all(d.root / "tools" / "Release" / "whisper-cli"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_directory(d.root / "tools" / "Release" / "sub"));
  EXPECT_FALSE(fs::exists(d.root / "evil.dll"));
  EXPECT_FALSE(fs::exists(d.root / "tools" / "x.dll"));
  EXPECT_FALSE(fs::exists(d.root / "tools" / "Release" / "link"));
}

TEST(Archive, BrokenOrMissingArchiveLeavesTheDestinationAlone) {
  ArchiveDir d;
  fs::create_directories(d.root / "out");
  std::ofstream(d.root / "out" / "tool") << "installed";
  std::ofstream(d.root / "junk.tar.bz2") << std::string(5000, 'j');
  EXPECT_FALSE(wd::archive::untar_bz2(d.root / "junk.tar.bz2", d.root / "out"));
  EXPECT_FALSE(wd::archive::untar_bz2(d.root / "missing.tar.bz2", d.root / "out"));
  // A tarball cut short in the middle of its data.
  d.python(
      "t = tarfile.open('cut.tar.bz2', 'w:bz2')\n"
      "d = os.urandom(400000)\n"
      "i = tarfile.TarInfo('tool'); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
      "t.close()\n"
      "b = open('cut.tar.bz2', 'rb').read(); open('cut.tar.bz2', 'wb').write(b[: len(b) // 2])\n");
  // Random bytes hardly compress, so half of the file ends in the middle of the entry's data. The
  // entry is called `tool` like the installed file, which must survive because nothing is replaced
  // until unpacking has succeeded.
  EXPECT_FALSE(wd::archive::untar_bz2(d.root / "cut.tar.bz2", d.root / "out"));
  EXPECT_EQ(read_all(d.root / "out" / "tool"), "installed");
  EXPECT_EQ(d.staging_left(), 0);
}

// A bomb is refused on its declared size before any byte is written; a ZIP whose headers declare
// 1000 bytes is stopped at the first block past them, whatever it holds; an archive whose entries
// each stay within the ratio is stopped when together they pass it over the whole file; the
// default bound refuses deflated zeros (about 1030 times) while ordinary data passes.
TEST(Archive, BombsNeverWriteMoreThanTheExpansionBound) {
  ArchiveDir d;
  // The patched four bytes are the uncompressed size, at offset 22 of the local header and 24 of
  // the central one. Both then agree on 1000 bytes while the data holds 16 or 64 MiB, so only
  // counting the output can reveal it. `many.zip` holds 40 parts of 100 KiB, 4000 KiB in all.
  d.python(
      "zeros = bytes(16 << 20)\n"
      "t = tarfile.open('bomb.tar.bz2', 'w:bz2')\n"
      "i = tarfile.TarInfo('zeros.bin'); i.size = len(zeros); t.addfile(i, io.BytesIO(zeros))\n"
      "t.close()\n"
      "for name, size in (('bomb.zip', 16 << 20), ('liar.zip', 16 << 20), ('big_liar.zip', 64 << 20)):\n"
      "  z = zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED)\n"
      "  with z.open('zeros.bin', 'w') as f:\n"
      "    for _ in range(size >> 20): f.write(bytes(1 << 20))\n"
      "  z.close()\n"
      "for name in ('liar.zip', 'big_liar.zip'):\n"
      "  b = bytearray(open(name, 'rb').read())\n"
      "  for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
      "    p = b.find(sig)\n"
      "    b[p + at:p + at + 4] = (1000).to_bytes(4, 'little')\n"
      "  open(name, 'wb').write(bytes(b))\n"
      "z = zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "for i in range(40): z.writestr('part%d.bin' % i, bytes(100 << 10))\n"
      "z.close()\n"
      "rows = ''.join('row %d,%d\\n' % (i, i * 7919 % 10007) for i in range(300000)).encode()\n"
      "t = tarfile.open('rows.tar.bz2', 'w:bz2')\n"
      "i = tarfile.TarInfo('rows.csv'); i.size = len(rows); t.addfile(i, io.BytesIO(rows))\n"
      "t.close()\n");
  struct Case {
    const char* archive;
    wd::ExpansionLimit expansion;
    const char* error;  // "" for the archive's own total
    // 0 means refused on the declared size alone. 1 MiB leaves room for the block in which the
    // overrun is noticed. UINT64_MAX leaves the bound to the archive_allowed check below.
    std::uint64_t most_written;
  };
  // The parts of `many.zip`, 100 KiB each, stay under its 128 KiB, so no single entry trips the
  // limit and only the running total can. `big_liar.zip` runs with the default limit: its 1000
  // declared bytes raise no suspicion, and the count against them stops it.
  const Case cases[] = {
      {"bomb.tar.bz2", {10, 64 << 10}, "the entry expands more than 10 times: zeros.bin", 0},
      {"bomb.zip", {10, 64 << 10}, "the entry expands more than 10 times: zeros.bin", 0},
      {"liar.zip", {10, 64 << 10}, "the entry holds more than the 1000 bytes it declares: zeros.bin", 1 << 20},
      {"big_liar.zip", {}, "the entry holds more than the 1000 bytes it declares: zeros.bin", 1 << 20},
      {"many.zip", {10, 128 << 10}, "", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    UnpackOptions o;
    o.expansion = c.expansion;
    std::uint64_t written = 0;
    // Keeps the highest value reported, so a later, smaller report could not hide how much was
    // written.
    o.on_written = [&](std::uint64_t bytes) { written = std::max(written, bytes); };
    // The allowance for the whole archive depends on its packed size, so both the expected message
    // and the upper bound are worked out from the file itself.
    const std::uint64_t packed = fs::file_size(d.root / c.archive);
    auto r = wd::archive::unpack(d.root / c.archive, d.root / "out", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.error ? std::string(c.error) : c.expansion.archive_message(packed));
    EXPECT_LE(written, c.most_written);
    if (!*c.error) {
      EXPECT_GT(written, 0u) << "stopped while the data flowed";
    }
    EXPECT_LE(written, c.expansion.archive_allowed(packed));
    EXPECT_FALSE(fs::exists(d.root / "out" / "zeros.bin"));
    EXPECT_EQ(d.staging_left(), 0);
  }
  for (const char* name : {"bomb.tar.bz2", "bomb.zip"}) {
    auto r = wd::archive::unpack(d.root / name, d.root / "out");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "the entry expands more than 1000 times: zeros.bin");
  }
  // 300000 rows of up to 16 bytes give more than 4 MiB. The text is repetitive but does not come
  // near 1000 times, so the default bound lets it through.
  auto rows = wd::archive::untar_bz2(d.root / "rows.tar.bz2", d.root / "out");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_GT(fs::file_size(d.root / "out" / "rows.csv"), 4u << 20);
}

// A ZIP whose central directory is gone is refused as the ZIP tools refuse it, not read as an
// empty archive from its local headers.
TEST(Archive, AZipWithoutItsCentralDirectoryIsRefused) {
  ArchiveDir d;
  // Cutting at the last central directory signature leaves the local header and the data of
  // `a.txt` whole. The file could still be read entry by entry, which is why the refusal has to
  // come from the missing directory.
  d.python(
      "z = zipfile.ZipFile('whole.zip', 'w', zipfile.ZIP_DEFLATED); z.writestr('a.txt', 'hello ' * 100); z.close()\n"
      "b = open('whole.zip', 'rb').read()\n"
      "open('headless.zip', 'wb').write(b[:b.rfind(b'PK\\x01\\x02')])\n");
  fs::create_directories(d.root / "out");
  std::ofstream(d.root / "out" / "kept") << "kept";
  auto r = wd::archive::unpack(d.root / "headless.zip", d.root / "out");
  ASSERT_FALSE(r) << r->files << " files";
  EXPECT_EQ(r.error(), "Not a zip archive: its central directory is missing");
  EXPECT_EQ(read_all(d.root / "out" / "kept"), "kept");
  // The uncut archive unpacks into the same folder, so the refusal above was due to the cut alone.
  auto whole = wd::archive::unpack(d.root / "whole.zip", d.root / "out");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->files, 1u);
  std::string hello;
  for (int i = 0; i < 100; ++i) hello += "hello ";
  EXPECT_EQ(read_all(d.root / "out" / "a.txt"), hello);
}

TEST(Archive, EntryNames) {
  // Two dots count only as a complete path part: `a..b/c` passes, while `a/../b` fails although it
  // stays inside. Backslashes separate parts just as slashes do, and a drive prefix such as `C:`
  // is refused, so the answers do not depend on the system the test runs on.
  const std::pair<const char*, bool> cases[] = {
      {"a/b.txt", true},   {"./a", true},       {"a..b/c", true},   {"..", false},       {"../a", false},
      {"a/../b", false},   {"a\\..\\b", false}, {"/etc/x", false},  {"\\\\srv\\x", false}, {"C:x", false},
      {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(wd::archive::safe_entry_name(name), ok) << name;
}

}  // namespace
