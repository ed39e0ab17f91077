#pragma once
// The project folder as AgentDesk's panes show it: one folder listed (hidden names left out,
// folders first, natural name order), the whole tree counted, the background scan of the root and
// the expanded folders with a generation number, and the bounded text preview of one file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wd::agent_desk {

namespace fs = std::filesystem;

struct FileTreeEntry {
  std::optional<std::uint64_t> child_count;  // folders: files directly inside (hidden names left out)
  std::optional<std::uint64_t> size;         // files: bytes
  std::string name;
  std::string rel_path;  // prefix + "/" + name, or the name for an empty prefix
  std::optional<std::int64_t> created;  // Unix seconds: birth time where the file system keeps one, else last write
  bool is_dir = false;
};

// "target", ".DS_Store", "__pycache__" and "node_modules" whatever they are, and folders whose
// names begin with ".".
bool is_hidden_tree_name(std::string_view name, bool is_dir);

// One folder's entries; empty when it cannot be read. Links are never folders here.
std::vector<FileTreeEntry> list_folder_entries(const fs::path& folder, std::string_view prefix);
// Adds the files and folders below `folder` (any depth, links not followed) to the counters.
void count_project_tree(const fs::path& folder, std::uint64_t& files, std::uint64_t& folders);

using FileTreeMap = std::map<std::string, std::vector<FileTreeEntry>>;

// What a scan delivers, kept until the Files pane takes it.
struct FileTreeScan {
  std::mutex mu;
  std::optional<FileTreeMap> tree;
  std::uint64_t generation = 0;
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
};

struct FileTreeScanJob {
  fs::path root;
  std::vector<std::string> expanded;
  std::shared_ptr<FileTreeScan> state;
  std::uint64_t generation = 0;
};

// The scan's body (run as a job): lists the root and every expanded folder, counts the tree and
// delivers unless a result of the same or a newer generation still waits.
void scan_files(const FileTreeScanJob& job);

// The 36 extensions the text view colours as code (the caller lower-cases).
bool is_code_extension(std::string_view ext);

inline constexpr std::uint64_t kTextPreviewMaxBytes = 8u << 20;
inline constexpr std::size_t kTextPreviewBinaryProbe = 8192;
inline constexpr std::size_t kTextPreviewMaxChars = 200000;

struct TextPreview {
  std::shared_ptr<const std::string> text;
  bool truncated = false;
};
using TextPreviewResult = std::variant<TextPreview, std::string>;  // the preview or an error text

// The preview of a file's bytes: the binary test, lossy UTF-8 and the character cut.
TextPreviewResult text_preview_of_bytes(std::string_view bytes);

// The last preview loaded, reused while the file keeps its path, write time and size.
struct TextPreviewCache {
  fs::path path;
  std::optional<fs::file_time_type> modified;
  std::uint64_t size = 0;
  TextPreviewResult result;
  bool filled = false;
};
TextPreviewResult load_text_preview(TextPreviewCache& cache, const fs::path& path);

}  // namespace wd::agent_desk
