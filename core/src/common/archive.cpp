#include "common/archive.hpp"

#include <locale.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

namespace wd::archive {

namespace fs = std::filesystem;

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

// The relative path of a safe name: "." and empty parts dropped, "\" read as a separator.
fs::path relative_path(std::string_view name) {
  fs::path rel;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") rel /= std::string(part);
    start = end + 1;
  }
  return rel;
}

struct ReadCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadCloser>;

std::string reader_error(struct archive* a) {
  const char* e = archive_error_string(a);
  return e && *e ? e : "could not read the archive";
}

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Why the reader could not open the archive. A file that starts as a ZIP but that the reader does
// not recognise has no central directory: its entries are not read from the local headers alone.
std::string open_error(struct archive* a, const fs::path& archive) {
  const std::string why = reader_error(a);
  char head[4] = {};
  if (FILE* f = std::fopen(archive.c_str(), "rb")) {
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n == sizeof head && std::memcmp(head, "PK\x03\x04", 4) == 0 && why.find("Unrecognized") != std::string::npos)
      return "Not a zip archive: its central directory is missing";
  }
  return why;
}

// A private folder beside the destination, removed unless released.
class Staging {
 public:
  static Result<Staging> make(const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest.parent_path().empty() ? fs::path(".") : dest.parent_path(), ec);
    if (ec) return fail(ec.message());
    std::string tmpl = (dest.parent_path() / ("." + dest.filename().string() + ".unpack-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fail(sys_error(errno));
    return Staging(fs::path(tmpl));
  }
  Staging(Staging&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// What the reader takes from the file at a time, and so what it may hold ahead of the data it
// has handed out.
constexpr std::uint64_t kReadBlock = 65536;

// What an archive may unpack to: the caller's cap, and the expansion bound over the whole file.
struct Budget {
  std::uint64_t archive_bytes = 0;  // UINT64_MAX when the file's size is not known
  std::uint64_t total_cap = 0;
};

// Writes the entry's data block by block; a block that would take the entry past the expansion
// limit, past its declared size or the archive past its budget is refused unwritten.
Status write_file(struct archive* a, const fs::path& file, mode_t perm, std::uint64_t& total, const Budget& budget,
                  std::optional<std::uint64_t> declared, std::string_view name, const UnpackOptions& options) {
  int fd = -1;
  const auto failed = [&](const std::string& why) {
    if (fd >= 0) ::close(fd);
    return fail(std::string(name) + ": " + why);
  };
  // The staging folder is ours and holds no links, so the parents are plain folders.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return failed(ec.message());
  const mode_t mode = (perm & 0111) ? 0755 : 0644;  // no set-id bits, no bits for others to write
  fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed(sys_error(errno));
  const PackedMeter packed(a, kReadBlock, budget.archive_bytes);
  std::uint64_t entry_bytes = 0;
  for (;;) {
    if (options.cancel && options.cancel->load()) return failed("cancelled");
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return failed(reader_error(a));
    total += size;
    if (total > options.max_bytes)
      return failed("archive unpacks to more than " + std::to_string(options.max_bytes) + " bytes");
    entry_bytes += size;
    if (declared && entry_bytes > *declared) {
      ::close(fd);
      return fail(ExpansionLimit::overrun_message(*declared, name));
    }
    if (options.expansion.exceeded(entry_bytes, packed.used())) {
      ::close(fd);
      return fail(options.expansion.message(name));
    }
    if (total > budget.total_cap) {
      ::close(fd);
      return fail(options.expansion.archive_message(budget.archive_bytes));
    }
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      ssize_t n = ::pwrite(fd, p, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(sys_error(errno));
      }
      p += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
    if (options.on_written) options.on_written(total);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed(sys_error(errno));
  ::chmod(file.c_str(), mode);  // an earlier entry of the same name may have made it otherwise
  return {};
}

// Moves the staged top-level entries into the destination, replacing those of the same name.
Status move_into_place(const fs::path& staging, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(ec.message());
  for (const auto& e : fs::directory_iterator(staging, ec)) {
    const fs::path to = dest / e.path().filename();
    std::error_code sec;
    if (fs::symlink_status(to, sec).type() != fs::file_type::not_found) fs::remove_all(to, ec);
    if (ec) return fail(ec.message());
    fs::rename(e.path(), to, ec);
    if (ec) return fail(ec.message());
  }
  if (ec) return fail(ec.message());
  return {};
}

Result<UnpackReport> unpack_with(Reader reader, const fs::path& archive, const fs::path& dest,
                                 const UnpackOptions& options) {
  struct archive* a = reader.get();
  if (archive_read_open_filename(a, archive.c_str(), kReadBlock) != ARCHIVE_OK) return fail(open_error(a, archive));
  // No entry can have used more of the archive than the whole file.
  std::error_code size_ec;
  const std::uint64_t archive_bytes = fs::file_size(archive, size_ec);
  const std::uint64_t packed_bound = size_ec ? UINT64_MAX : archive_bytes;
  const Budget budget{packed_bound, options.expansion.archive_allowed(packed_bound)};
  auto staging = Staging::make(dest);
  if (!staging) return fail(staging.error());
  UnpackReport report;
  struct archive_entry* entry = nullptr;
  for (;;) {
    if (options.cancel && options.cancel->load()) return fail("cancelled");
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader_error(a));
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    const bool link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    const bool plain = !link && (type == AE_IFREG || type == AE_IFDIR);
    if (!plain || !safe_entry_name(name)) {
      if (options.unsafe == UnpackOptions::Unsafe::Refuse) return fail("unsafe entry in archive: " + name);
      report.skipped.push_back(name);
      continue;
    }
    const fs::path rel = relative_path(name);
    if (rel.empty()) continue;  // "./" and the like
    const fs::path out = staging->path() / rel;
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(out, ec);
      if (ec) return fail(ec.message());
      continue;
    }
    std::optional<std::uint64_t> declared;
    if (archive_entry_size_is_set(entry)) {
      declared = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (options.expansion.exceeded(*declared, std::max<std::uint64_t>(packed_bound, 1)))
        return fail(options.expansion.message(name));
    }
    auto w = write_file(a, out, archive_entry_perm(entry), report.bytes, budget, declared, name, options);
    if (!w) return fail(w.error());
    ++report.files;
  }
  auto moved = move_into_place(staging->path(), dest);
  if (!moved) return fail(moved.error());
  return report;
}

}  // namespace

Result<UnpackReport> unpack(const fs::path& archive, const fs::path& dest, const UnpackOptions& options) {
  const Utf8EntryNames utf8_names;
  Reader reader(archive_read_new());
  if (!reader) return fail("out of memory");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  // ZIP entries as the central directory lists them (the local headers alone may hide or lie).
  archive_read_support_format_zip_seekable(reader.get());
  return unpack_with(std::move(reader), archive, dest, options);
}

Result<UnpackReport> untar_bz2(const fs::path& archive, const fs::path& dest, const std::atomic<bool>* cancel) {
  const Utf8EntryNames utf8_names;
  Reader reader(archive_read_new());
  if (!reader) return fail("out of memory");
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  UnpackOptions o;
  o.cancel = cancel;
  return unpack_with(std::move(reader), archive, dest, o);
}

}  // namespace wd::archive

namespace wd {

Utf8EntryNames::Utf8EntryNames() {
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return;
  locale_ = utf8;
  previous_ = ::uselocale(utf8);
}

Utf8EntryNames::~Utf8EntryNames() {
  if (!locale_) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(locale_));
}

std::uint64_t ExpansionLimit::allowed_for(std::uint64_t packed) const {
  const auto ratio = std::max<std::uint64_t>(max_ratio, 1);
  return packed > UINT64_MAX / ratio ? UINT64_MAX : packed * ratio;
}

bool ExpansionLimit::exceeded(std::uint64_t unpacked, std::uint64_t packed) const {
  return unpacked > min_bytes && unpacked > allowed_for(packed);
}

std::uint64_t ExpansionLimit::archive_allowed(std::uint64_t archive_bytes) const {
  return std::max(min_bytes, allowed_for(archive_bytes));
}

std::string ExpansionLimit::message(std::string_view name) const {
  return "the entry expands more than " + std::to_string(max_ratio) + " times: " + std::string(name);
}

std::string ExpansionLimit::overrun_message(std::uint64_t declared, std::string_view name) {
  return "the entry holds more than the " + std::to_string(declared) + " bytes it declares: " + std::string(name);
}

std::string ExpansionLimit::archive_message(std::uint64_t archive_bytes) const {
  return "the archive expands more than " + std::to_string(max_ratio) + " times its " + std::to_string(archive_bytes) +
         " bytes";
}

PackedMeter::PackedMeter(struct archive* a, std::uint64_t read_block, std::uint64_t archive_bytes)
    : a_(a), read_block_(read_block), bound_(std::max<std::uint64_t>(archive_bytes, 1)),
      start_(archive_filter_bytes(a, -1)) {}

std::uint64_t PackedMeter::used() const {
  // The position of the file's own reader moves as the format consumes bytes, not as blocks are
  // read into its buffer.
  const auto used = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_filter_bytes(a_, -1) - start_));
  return std::min(used + read_block_, bound_);
}

}  // namespace wd
