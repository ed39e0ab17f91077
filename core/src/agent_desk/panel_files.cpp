/*
 * Lists project folders, counts the project tree and builds text previews for display. A scan does
 * all its disk work without a lock and then hands over the listings and totals together, with a
 * generation number deciding whether they may replace a waiting result. Folder errors are not
 * reported: the listing or count just ends with what was gathered so far. Preview errors are
 * returned as text and cached like a preview.
 */
#include "agent_desk/panel_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <cerrno>
#include <system_error>

#include "agent_desk/sandbox.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace {

// Exact, case-sensitive names, hidden whether they belong to a file or a folder.
bool always_hidden(std::string_view name) {
  return name == "target" || name == ".DS_Store" || name == "__pycache__" || name == "node_modules";
}

// A folder in the listing's sense: the entry itself is a directory (a link never is).
bool entry_is_dir(const fs::directory_entry& e) {
  // symlink_status does not follow links; an entry whose status cannot be read is treated as a
  // file.
  std::error_code ec;
  const auto st = e.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

std::string lossy_utf8(std::string_view s) {
  if (utf8_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // Decodes and re-encodes one character at a time; the loop relies on utf8_next advancing pos.
  for (std::size_t pos = 0; pos < s.size();) utf8_append(out, utf8_next(s, pos));
  return out;
}

// The mask tells which times the file system really supplied. With flags 0 a link is followed, so
// it shows the time of its target.
std::optional<std::int64_t> birth_seconds(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  if (sx.stx_mask & STATX_BTIME) return static_cast<std::int64_t>(sx.stx_btime.tv_sec);
  return static_cast<std::int64_t>(sx.stx_mtime.tv_sec);
}

// Counts direct entries only; a link to a folder counts as a file.
std::uint64_t count_visible_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (entry_is_dir(*it)) continue;
    if (is_hidden_tree_name(it->path().filename().string(), false)) continue;
    ++n;
  }
  return n;
}

}  // namespace

// The dot rule is for folders alone: ".git" is hidden while ".gitignore" is shown.
bool is_hidden_tree_name(std::string_view name, bool is_dir) {
  if (always_hidden(name)) return true;
  return is_dir && !name.empty() && name.front() == '.';
}

std::vector<FileTreeEntry> list_folder_entries(const fs::path& folder, std::string_view prefix) {
  std::vector<FileTreeEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    FileTreeEntry entry;
    entry.name = lossy_utf8(e.path().filename().string());
    entry.is_dir = entry_is_dir(e);
    if (is_hidden_tree_name(entry.name, entry.is_dir)) continue;
    entry.rel_path = prefix.empty() ? entry.name : std::string(prefix) + "/" + entry.name;
    // Uses the stored file name and not entry.name, which may have been altered to valid UTF-8 and
    // would then not lead to the file.
    const fs::path full = folder / e.path().filename();
    std::error_code sec;
    const auto st = fs::status(full, sec);
    if (!sec) {
      entry.created = birth_seconds(full);
      if (!entry.is_dir) {
        // Fails for a link to a folder or a FIFO, which then shows size 0. A regular file whose
        // size cannot be read keeps an empty size.
        const auto sz = fs::file_size(full, sec);
        if (!sec) entry.size = sz;
        else if (!fs::is_regular_file(st)) entry.size = 0;
      }
    }
    if (entry.is_dir) entry.child_count = count_visible_files(full);
    out.push_back(std::move(entry));
  }
  // Names that compare equal keep the order in which the directory delivered them.
  std::stable_sort(out.begin(), out.end(), [](const FileTreeEntry& a, const FileTreeEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return natural_less(a.name, b.name);
  });
  return out;
}

// Adds to the counters without resetting them, which the recursion needs; the outermost caller
// sets the start values.
void count_project_tree(const fs::path& folder, std::uint64_t& files, std::uint64_t& folders) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (always_hidden(name)) continue;
    if (!entry_is_dir(*it)) {
      ++files;
      continue;
    }
    // Comes after the file branch, so files with a leading dot are counted, while folders with one
    // are skipped with all they contain.
    if (!name.empty() && name.front() == '.') continue;
    ++folders;
    count_project_tree(it->path(), files, folders);
  }
}

void scan_files(const FileTreeScanJob& job) {
  FileTreeMap map;
  // The root is stored under the empty key, the expanded folders under their relative paths.
  map.emplace(std::string(), list_folder_entries(job.root, ""));
  for (const std::string& rel : job.expanded) {
    const fs::path dir = job.root / rel;
    std::error_code ec;
    // An expanded folder that no longer exists gets no key in the map.
    if (!fs::is_directory(dir, ec)) continue;
    map[rel] = list_folder_entries(dir, rel);
  }
  std::uint64_t files = 0, folders = 0;
  count_project_tree(job.root, files, folders);
  if (!job.state) return;
  // Taken only now, so a reader of the state never waits for the disk.
  std::lock_guard lock(job.state->mu);
  // While a result of generation 5 waits, jobs 4 and 5 are dropped and job 6 replaces it. Once the
  // tree has been taken, any generation is accepted.
  if (job.state->tree && job.state->generation >= job.generation) return;
  job.state->tree = std::move(map);
  job.state->generation = job.generation;
  job.state->file_count = files;
  job.state->folder_count = folders;
}

bool is_code_extension(std::string_view ext) {
  // The array size must match the list: spare elements would be empty strings and match a file
  // without an extension.
  static constexpr std::array<std::string_view, 36> kExt = {
      "c",   "h",   "rs",  "ts",  "js",  "py",  "go",  "cs",   "sh",   "kt",   "rb",   "tsx",
      "jsx", "cpp", "hpp", "yml", "css", "sql", "bat", "ps1",  "vue",  "php",  "xml",  "txt",
      "log", "ini", "cfg", "java", "json", "toml", "yaml", "html", "scss", "conf", "swift", "svelte"};
  return std::find(kExt.begin(), kExt.end(), ext) != kExt.end();
}

TextPreviewResult text_preview_of_bytes(std::string_view bytes) {
  // Only the first 8192 bytes decide; a NUL byte after them does not make the file binary.
  const std::string_view probe = bytes.substr(0, std::min(bytes.size(), kTextPreviewBinaryProbe));
  if (probe.find('\0') != std::string_view::npos) return std::string("Binary file \xE2\x80\x94 cannot preview as text");
  std::string text = lossy_utf8(bytes);
  bool truncated = false;
  // A character takes at least one byte, so the byte size rules out short texts before the
  // characters are counted.
  if (text.size() > kTextPreviewMaxChars && utf8_length(text) > kTextPreviewMaxChars) {
    text.resize(utf8_prefix(text, kTextPreviewMaxChars).size());
    text += "\n\n\xE2\x80\xA6 (preview truncated)";
    truncated = true;
  }
  return TextPreview{std::make_shared<const std::string>(std::move(text)), truncated};
}

TextPreviewResult load_text_preview(TextPreviewCache& cache, const fs::path& path) {
  std::error_code ec;
  std::optional<fs::file_time_type> modified;
  std::uint64_t size = 0;
  {
    const auto t = fs::last_write_time(path, ec);
    if (!ec) modified = t;
    std::error_code sec;
    const auto sz = fs::file_size(path, sec);
    if (!ec && !sec) size = sz;
  }
  // A hit also covers error results. The copy returned shares the preview text through its
  // shared_ptr.
  if (cache.filled && cache.path == path && cache.modified == modified && cache.size == size) return cache.result;

  auto build = [&]() -> TextPreviewResult {
    std::error_code mec;
    const auto st = fs::status(path, mec);
    if (mec) return mec.message();
    if (!fs::exists(st)) return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (fs::is_directory(st)) return std::make_error_code(std::errc::is_a_directory).message();
    const auto sz = fs::file_size(path, mec);
    if (!mec && sz > kTextPreviewMaxBytes) return std::string("File too large for text preview (>8MB)");
    // Opened the guarded way: a FIFO or a device link in the project would hold the window.
    // At most one byte past the limit: a file that grew since its size was read stays bounded.
    auto read = read_project_file_start(path, static_cast<std::size_t>(kTextPreviewMaxBytes) + 1);
    if (!read) return read.error();
    std::string bytes = std::move(*read);
    // The read may return 8388609 bytes, one over the limit, which is how a file that is too large
    // shows itself here.
    if (bytes.size() > kTextPreviewMaxBytes) return std::string("File too large for text preview (>8MB)");
    return text_preview_of_bytes(bytes);
  };
  // The key holds the time and size taken before the read, so a file rewritten meanwhile differs
  // from it at the next call and is loaded again.
  cache.path = path;
  cache.modified = modified;
  cache.size = size;
  cache.result = build();
  cache.filled = true;
  return cache.result;
}

}  // namespace wd::agent_desk
