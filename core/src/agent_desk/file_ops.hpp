#pragma once
// The changes the Files pane makes to a project folder: new folder, delete, move by dragging and
// copies brought in by upload or drop. Each check runs in a fixed order and the operation ends in
// one short English message for the status line (written after "AgentDesk: ").
//
// Nothing is ever replaced: a copy or move takes the first free name ("report_1.pdf", "src_1",
// ".env_1") and claims it with the system call itself (O_EXCL, mkdir, a no-replace rename), so an
// entry that appears meanwhile makes it take the next free name instead of being overwritten.
//
// Relative paths have "/" between components and no leading separator; the empty text is the
// project root. A "\" stays what it is on Linux: part of a file name.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

// The folder new items go into: the root without a selection; the selected folder; the folder
// of a selected file; the root when neither exists.
fs::path target_folder_for(const fs::path& root, const std::optional<std::string>& selected);

std::string rel_path_display(const fs::path& path);
// "a/b/c" → "a/b"; "a" → "".
std::string parent_rel_dir(std::string_view rel);
// `root`/`rel`, or the root itself for an empty rel.
fs::path join_rel(const fs::path& root, std::string_view rel);
// `path` relative to `root` as text; none when it does not lie below root (the root itself: "").
std::optional<std::string> rel_below(const fs::path& root, const fs::path& path);

// folder/name when free, else folder/stem_N.ext for the first free N in 1..9999, else
// folder/stem_dup.ext (which may exist: the claim then fails and the caller reports it).
fs::path unique_dest_path(const fs::path& folder, std::string_view name);

// "512 B", "1.5 KB", "3.0 MB", "2.0 GB".
std::string format_file_size(std::uint64_t bytes);

struct CopyCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};

// What a long copy reports and how it is stopped (a background job's cancel flag and progress).
struct CopyWatch {
  const std::atomic<bool>* cancel = nullptr;
  // Called after every file and folder copied, with the running totals below.
  std::function<void(std::uint64_t files, std::uint64_t folders)> copied;
  // Every file and folder copied so far, at any depth, over all copies given this watch.
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};

// Copies a file or a folder (with everything in it, links passed over) into `dest` under the
// first free name: (1, 0) for a file, (0, 1) for a folder, or the error text.
Result<CopyCounts> copy_into_folder(const fs::path& src, const fs::path& dest, CopyWatch* watch = nullptr);

// Copies the folder `src` to `dst` (created when missing); depth 0 is the copied folder, and
// folders deeper than 48 are refused ("folder too deep to copy"). What was copied before an error
// stays. None, or the error text.
std::optional<std::string> copy_folder_tree(const fs::path& src, const fs::path& dst, int depth,
                                            CopyWatch* watch = nullptr);

// The relative path of the new folder, or the message.
Result<std::string> create_tree_folder(const fs::path& root, const std::optional<std::string>& selected,
                                       std::string_view typed_name);

struct TreeOpOutcome {
  std::string message;
  bool ok = false;
};

// Removes a file, a folder with everything in it, or a link (never what the link points to).
TreeOpOutcome delete_tree_entry(const fs::path& root, std::string_view rel);
// Moves the entry `src_rel` into the folder `dst_rel` under the first free name there.
TreeOpOutcome move_tree_entry(const fs::path& root, std::string_view src_rel, std::string_view dst_rel);

}  // namespace wd::agent_desk
