#include "paper_turn/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include "common/text.hpp"
#include "paper_turn/package.hpp"
#include "platform/platform.hpp"

namespace wd::paper_turn {

std::string format_archive_error(const ArchiveError& error) {
  switch (error.kind) {
    case ArchiveError::Kind::NeedPassword: return "password required";
    case ArchiveError::Kind::WrongPassword: return "wrong password";
    default: return error.text;
  }
}

namespace {

tl::unexpected<ArchiveError> arch_fail(ArchiveError e) { return tl::unexpected(std::move(e)); }
tl::unexpected<ArchiveError> arch_message(std::string t) { return arch_fail(ArchiveError::message(std::move(t))); }
tl::unexpected<ArchiveError> arch_errno() {
  return arch_fail(ArchiveError::io(std::error_code(errno, std::generic_category())));
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The relative path an entry name stands for: split at "/" and "\", "." and empty parts
// dropped. None for an absolute name, a drive or network prefix, or a ".." part.
std::optional<fs::path> relative_entry_path(std::string_view name) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
    return std::nullopt;
  if (!name.empty() && sep(name[0])) return std::nullopt;  // absolute, or a network/device prefix
  fs::path rel;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !sep(name[end])) ++end;
    const auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= std::string(part);
    start = end + 1;
  }
  return rel;
}

// Where an entry lands below the target, or the message that refuses it.
ArchResult<fs::path> entry_destination(const fs::path& target, std::string_view name) {
  const auto rel = relative_entry_path(name);
  if (!rel) return arch_message("unsafe path in archive: " + std::string(name));
  const fs::path dest = target / *rel;
  auto t = target.begin();
  auto d = dest.begin();
  for (; t != target.end(); ++t, ++d) {
    if (t->empty()) continue;
    if (d == dest.end() || *d != *t) return arch_message("path escape: " + std::string(name));
  }
  return dest;
}

// True when a link stored at `entry` (relative to the target) pointing at `link` stays below the
// target.
bool link_stays_inside(const fs::path& entry, std::string_view link) {
  if (link.empty() || link[0] == '/' || link[0] == '\\' || (link.size() >= 2 && link[1] == ':')) return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (!part.empty()) ++depth;
  }
  std::size_t start = 0;
  while (start <= link.size()) {
    auto end = link.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = link.size();
    const auto part = link.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// --- ZIP ---------------------------------------------------------------------------------------

// The ZIP reader takes an empty password for none: with a password given, that is a refusal too.
// (and refuses an empty one for AES entries as an invalid argument).
bool refused_password(zip_error_t* e, const Password& password) {
  const int code = zip_error_code_zip(e);
  if (code == ZIP_ER_WRONGPASSWD) return true;
  return password && (code == ZIP_ER_NOPASSWD || (password->empty() && code == ZIP_ER_INVAL));
}

ArchStatus extract_zip(const fs::path& path, const fs::path& target, const Password& password) {
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return arch_fail(ArchiveError::io(zr.error().code));
    return arch_message(zr.error().text);
  }
  const auto count = zr->count();
  if (!password) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (zr->info(i).encrypted) return arch_fail(ArchiveError::need_password());
    }
  }
  zip* z = zr->handle();
  std::vector<char> buf(8192);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto info = zr->info(i);
    zip_file_t* f = password ? zip_fopen_index_encrypted(z, i, 0, password->c_str()) : zip_fopen_index(z, i, 0);
    if (!f) {
      zip_error_t* e = zip_get_error(z);
      if (refused_password(e, password)) return arch_fail(ArchiveError::wrong_password());
      return arch_message(zip_error_strerror(e));
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
    auto dest = entry_destination(target, info.name);
    if (!dest) return arch_fail(dest.error());
    std::error_code ec;
    if (!info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\')) {
      fs::create_directories(*dest, ec);
      if (ec) return arch_fail(ArchiveError::io(ec));
      continue;
    }
    fs::create_directories(dest->parent_path(), ec);
    if (ec) return arch_fail(ArchiveError::io(ec));
    std::ofstream out(*dest, std::ios::binary | std::ios::trunc);
    if (!out) return arch_errno();
    while (true) {
      const auto n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) return arch_fail(ArchiveError::io_text(zip_error_strerror(zip_file_get_error(f))));
      if (n == 0) break;
      out.write(buf.data(), n);
      if (!out) return arch_errno();
    }
    out.close();
    if (!out) return arch_errno();
  }
  return {};
}

ArchResult<ArchiveListing> list_zip(const fs::path& path, const Password& password) {
  auto zr = ZipReader::open(path);
  if (!zr) {
    if (zr.error().kind == ConversionError::Kind::Io) return arch_fail(ArchiveError::io(zr.error().code));
    return arch_message(zr.error().text);
  }
  const auto count = zr->count();
  if (password && count > 0) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!zr->info(i).encrypted) continue;
      zip_file_t* f = zip_fopen_index_encrypted(zr->handle(), i, 0, password->c_str());
      if (!f) {
        zip_error_t* e = zip_get_error(zr->handle());
        if (refused_password(e, password)) return arch_fail(ArchiveError::wrong_password());
        return arch_message(zip_error_strerror(e));
      }
      zip_fclose(f);
      break;
    }
  }
  ArchiveListing out;
  out.kind = ArchiveKind::Zip;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = zr->info(i);
    const bool dir = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
    out.total_size = add_saturating(out.total_size, info.size);
    out.packed_size = add_saturating(out.packed_size, info.packed_size);
    out.encrypted = out.encrypted || info.encrypted;
    if (out.entries.size() < kListedEntries) out.entries.push_back({std::move(info.name), info.size, info.packed_size, dir});
  }
  out.total_entries = count;
  out.truncated = count > kListedEntries;
  return out;
}

// --- libarchive readers --------------------------------------------------------------------------

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadCloser>;

// A reader for one kind. Tar archives may be compressed with any filter libarchive knows.
ArchResult<ReadArchive> open_reader(const fs::path& path, ArchiveKind kind) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return arch_errno();
  }
  ReadArchive a(archive_read_new());
  switch (kind) {
    case ArchiveKind::Rar:
      archive_read_support_format_rar(a.get());
      archive_read_support_format_rar5(a.get());
      break;
    case ArchiveKind::SevenZ: archive_read_support_format_7zip(a.get()); break;
    default:
      archive_read_support_format_tar(a.get());
      archive_read_support_filter_all(a.get());
      break;
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 32768) != ARCHIVE_OK) {
    const char* e = archive_error_string(a.get());
    return arch_message(e ? e : "cannot open the archive");
  }
  return a;
}

std::string error_text(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "archive read error";
}

// The classifier for one kind's error texts.
using Classify = std::function<ArchiveError(const std::string&)>;

// libarchive says "encryption ... not supported"; RAR errors carry their own word for it.
std::string rar_text(const std::string& text) {
  const auto lower = lower_ascii(text);
  if (lower.find("encrypt") != std::string::npos)
    return "the RAR archive is encrypted; encrypted RAR archives need the UnRAR library, which this build lacks";
  return text;
}

ArchStatus extract_with_libarchive(const fs::path& path, const fs::path& target, ArchiveKind kind,
                                   const Classify& classify) {
  auto reader = open_reader(path, kind);
  if (!reader) {
    if (reader.error().kind == ArchiveError::Kind::Io) return arch_fail(reader.error());
    return arch_fail(classify(reader.error().text));
  }
  archive* a = reader->get();
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  archive* w = writer.get();
  // No owners or permissions from the archive; never through a symbolic link, never "..".
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return arch_fail(classify(error_text(a)));
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto dest = entry_destination(target, name);
    if (!dest) return arch_fail(dest.error());
    const fs::path rel = *relative_entry_path(name);  // lexical: links already on disk must not bend it
    if (archive_entry_is_encrypted(entry)) return arch_fail(classify("the entry is encrypted: " + name));
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (!link || !link_stays_inside(rel, link))
        return arch_message("link points outside the destination: " + name + " -> " + (link ? link : ""));
    } else if (type != AE_IFREG && type != AE_IFDIR && type != 0) {
      continue;  // devices, pipes and sockets are not unpacked
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto hard_dest = entry_destination(target, hard);
      if (!hard_dest) return arch_message("link points outside the destination: " + name + " -> " + hard);
      archive_entry_set_hardlink(entry, hard_dest->c_str());
    }
    archive_entry_set_pathname(entry, dest->c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(w, entry) < ARCHIVE_WARN) return arch_message(error_text(w));
    if (archive_entry_size(entry) > 0 || type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int rr = archive_read_data_block(a, &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr < ARCHIVE_WARN) return arch_fail(classify(error_text(a)));
        if (archive_write_data_block(w, block, size, offset) < ARCHIVE_WARN) return arch_message(error_text(w));
      }
    }
    if (archive_write_finish_entry(w) < ARCHIVE_WARN) return arch_message(error_text(w));
  }
  if (archive_write_close(w) < ARCHIVE_WARN) return arch_message(error_text(w));
  return {};
}

struct Scan {
  ArchiveListing listing;
  bool entry_encrypted = false;
};

// Walks the headers without unpacking anything.
ArchResult<Scan> scan_with_libarchive(const fs::path& path, ArchiveKind kind, const Classify& classify) {
  auto reader = open_reader(path, kind);
  if (!reader) {
    if (reader.error().kind == ArchiveError::Kind::Io) return arch_fail(reader.error());
    return arch_fail(classify(reader.error().text));
  }
  archive* a = reader->get();
  Scan scan;
  scan.listing.kind = kind;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return arch_fail(classify(error_text(a)));
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    const auto size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
    if (archive_entry_is_encrypted(entry)) scan.entry_encrypted = true;
    auto& l = scan.listing;
    if (l.entries.size() < kListedEntries)
      l.entries.push_back({raw ? raw : "", size, 0, archive_entry_filetype(entry) == AE_IFDIR});
    ++l.total_entries;
    l.total_size = add_saturating(l.total_size, size);
    archive_read_data_skip(a);
  }
  scan.listing.truncated = scan.listing.total_entries > kListedEntries;
  return scan;
}

// --- 7-Zip program for encrypted 7z archives ----------------------------------------------------

std::optional<fs::path> seven_zip_program() {
  for (const char* name : {"7zz", "7z", "7za"}) {
    if (auto p = platform::find_program(name)) return p;
  }
  return std::nullopt;
}

// The error lines of a 7-Zip run, or its exit code.
std::string seven_zip_error(const platform::ProcessResult& r) {
  std::string text;
  for (const std::string* s : {&r.err, &r.out}) {
    std::size_t start = 0;
    while (start < s->size()) {
      auto end = s->find('\n', start);
      if (end == std::string::npos) end = s->size();
      const auto line = wd::trim(std::string_view(*s).substr(start, end - start));
      if (line.starts_with("ERROR") || line.find("Wrong password") != std::string_view::npos)
        text += (text.empty() ? "" : "; ") + std::string(line);
      start = end + 1;
    }
  }
  if (text.empty()) text = "7-Zip failed with exit code " + std::to_string(r.exit_code);
  return text;
}

// Runs 7-Zip with the password on its standard input, never on its command line.
ArchResult<platform::ProcessResult> run_seven_zip(std::vector<std::string> args, const std::string& password) {
  const auto program = seven_zip_program();
  if (!program) return arch_message("encrypted 7z archives need the 7-Zip program (7zz), which is not installed");
  platform::ProcessSpec spec;
  spec.argv.push_back(program->string());
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.stdin_data = password + "\n";
  spec.env["LC_ALL"] = "C.UTF-8";
  spec.timeout = std::chrono::minutes(30);
  auto r = platform::run_process(spec);
  if (!r) return arch_message(r.error());
  return *r;
}

// The entries of an encrypted 7z archive from 7-Zip's technical listing.
ArchResult<ArchiveListing> list_seven_zip_program(const fs::path& path, const std::string& password) {
  auto r = run_seven_zip({"l", "-slt", "-sccUTF-8", "--", path.string()}, password);
  if (!r) return arch_fail(r.error());
  if (r->exit_code != 0) return arch_fail(classify_7z_error(seven_zip_error(*r), true));
  ArchiveListing out;
  out.kind = ArchiveKind::SevenZ;
  const std::string& s = r->out;
  const auto body = s.find("\n----------\n");
  if (body == std::string::npos) return out;
  std::optional<ArchiveEntry> cur;
  auto flush = [&] {
    if (!cur) return;
    ++out.total_entries;
    out.total_size = add_saturating(out.total_size, cur->size);
    if (out.entries.size() < kListedEntries) out.entries.push_back(*cur);
    cur.reset();
  };
  std::size_t start = body + 12;
  while (start < s.size()) {
    auto end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string_view line(s.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Path = ")) {
      flush();
      cur = ArchiveEntry{std::string(line.substr(7)), 0, 0, false};
    } else if (cur && line.starts_with("Size = ")) {
      cur->size = std::strtoull(std::string(line.substr(7)).c_str(), nullptr, 10);
    } else if (cur && line.starts_with("Folder = ")) {
      cur->is_dir = line.substr(9) == "+";
    }
    start = end + 1;
  }
  flush();
  out.truncated = out.total_entries > kListedEntries;
  return out;
}

ArchStatus extract_seven_zip_program(const fs::path& path, const fs::path& target, const std::string& password) {
  // Every name is checked before anything is written; 7-Zip itself also refuses links that
  // point outside the folder.
  auto listing = list_seven_zip_program(path, password);
  if (!listing) return arch_fail(listing.error());
  if (listing->total_entries > listing->entries.size()) {
    // Names past the listing's first 200: check them from a full listing.
    auto r = run_seven_zip({"l", "-slt", "-sccUTF-8", "--", path.string()}, password);
    if (!r) return arch_fail(r.error());
    std::size_t p = 0;
    while ((p = r->out.find("\nPath = ", p)) != std::string::npos) {
      const auto e = r->out.find('\n', p + 8);
      const std::string name = r->out.substr(p + 8, e - p - 8);
      if (name != path.string()) {
        if (auto d = entry_destination(target, name); !d) return arch_fail(d.error());
      }
      p = e;
    }
  }
  for (const auto& e : listing->entries) {
    if (auto d = entry_destination(target, e.name); !d) return arch_fail(d.error());
  }
  auto r = run_seven_zip({"x", "-y", "-sccUTF-8", "-o" + target.string(), "--", path.string()}, password);
  if (!r) return arch_fail(r.error());
  if (r->exit_code != 0) return arch_fail(classify_7z_error(seven_zip_error(*r), true));
  return {};
}

Classify seven_z_classifier(bool given) {
  return [given](const std::string& text) {
    // libarchive cannot decrypt 7z; its texts say "encrypted", which here means a password.
    if (lower_ascii(text).find("encrypted") != std::string::npos)
      return classify_7z_error("password required: " + text, given);
    return classify_7z_error(text, given);
  };
}

}  // namespace

// --- public functions ----------------------------------------------------------------------------

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': c = '_'; break;
      default: break;
    }
  }
  return out;
}

fs::path unique_extract_dir(const fs::path& parent, std::string_view name) {
  std::string base = sanitize_file_name(name);
  if (wd::trim(base).empty()) base = "archive";
  fs::path candidate = parent / base;
  for (std::uint64_t k = 1;; ++k) {
    std::error_code ec;
    const auto status = fs::symlink_status(candidate, ec);
    if (ec || status.type() == fs::file_type::not_found) return candidate;
    candidate = parent / (base + "_" + std::to_string(k));
  }
}

ArchiveError classify_7z_error(std::string_view text, bool given) {
  if (lower_ascii(text).find("password") != std::string::npos)
    return given ? ArchiveError::wrong_password() : ArchiveError::need_password();
  return ArchiveError::message(std::string(text));
}

ArchiveError classify_rar_error(std::string_view text, bool given) {
  const auto t = lower_ascii(text);
  if (t.find("password") != std::string::npos) return given ? ArchiveError::wrong_password() : ArchiveError::need_password();
  if (t.find("encrypted") != std::string::npos)
    return given ? ArchiveError::message(std::string(text)) : ArchiveError::need_password();
  return ArchiveError::message(std::string(text));
}

ArchStatus extract_tar(const fs::path& archive, const fs::path& target) {
  return extract_with_libarchive(archive, target, ArchiveKind::Tar,
                                 [](const std::string& text) { return ArchiveError::message(text); });
}

ArchStatus extract_archive(const fs::path& path, const fs::path& target, const Password& password) {
  const auto kind = archive_kind_of(path);
  if (!kind) return arch_message("unsupported archive: " + path_text(path));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return arch_fail(ArchiveError::io(ec));
  const bool present = password.has_value();
  const bool non_empty = present && !password->empty();
  switch (*kind) {
    case ArchiveKind::Zip: return extract_zip(path, target, password);
    case ArchiveKind::Rar:
      return extract_with_libarchive(path, target, ArchiveKind::Rar, [present](const std::string& text) {
        return classify_rar_error(rar_text(text), present);
      });
    case ArchiveKind::SevenZ: {
      const auto classify = seven_z_classifier(non_empty);
      auto scan = scan_with_libarchive(path, ArchiveKind::SevenZ, classify);
      const bool header_encrypted = !scan && (scan.error().kind == ArchiveError::Kind::NeedPassword ||
                                              scan.error().kind == ArchiveError::Kind::WrongPassword);
      if (!scan && !header_encrypted) return arch_fail(scan.error());
      if (!header_encrypted && !scan->entry_encrypted) return extract_with_libarchive(path, target, ArchiveKind::SevenZ, classify);
      if (!non_empty) return arch_fail(ArchiveError::need_password());
      return extract_seven_zip_program(path, target, *password);
    }
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz: return extract_tar(path, target);
  }
  return {};
}

ArchResult<ArchiveListing> list_tar(const fs::path& archive, ArchiveKind kind) {
  auto scan = scan_with_libarchive(archive, kind, [](const std::string& text) { return ArchiveError::message(text); });
  if (!scan) return arch_fail(scan.error());
  return std::move(scan->listing);
}

ArchResult<ArchiveListing> inspect_archive(const fs::path& path, const Password& password) {
  const auto kind = archive_kind_of(path);
  if (!kind) return arch_message("unsupported archive: " + path_text(path));
  const bool present = password.has_value();
  const bool non_empty = present && !password->empty();
  switch (*kind) {
    case ArchiveKind::Zip: return list_zip(path, password);
    case ArchiveKind::Rar: {
      auto scan = scan_with_libarchive(path, ArchiveKind::Rar, [present](const std::string& text) {
        return classify_rar_error(rar_text(text), present);
      });
      if (!scan) return arch_fail(scan.error());
      scan->listing.encrypted = scan->entry_encrypted;
      return std::move(scan->listing);
    }
    case ArchiveKind::SevenZ: {
      auto scan = scan_with_libarchive(path, ArchiveKind::SevenZ, seven_z_classifier(non_empty));
      if (!scan) {
        const auto k = scan.error().kind;
        if (k != ArchiveError::Kind::WrongPassword) return arch_fail(scan.error());
        // Encrypted headers and a password: 7-Zip lists them, or tells that it is wrong.
        auto listing = list_seven_zip_program(path, *password);
        if (!listing) return arch_fail(listing.error());
        listing->encrypted = true;
        return listing;
      }
      scan->listing.encrypted = non_empty;
      return std::move(scan->listing);
    }
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz: return list_tar(path, *kind);
  }
  return arch_message("unsupported archive: " + path_text(path));
}

}  // namespace wd::paper_turn
