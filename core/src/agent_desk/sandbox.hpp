#pragma once
// The project folder as the agent's sandbox: every path a model gives is relative to it and is
// resolved link-free inside its canonical form before anything is opened, created or removed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace wd::agent_desk {

namespace fs = std::filesystem;

// Whether `path` lies inside `root`, component by component (the root itself counts).
bool path_within(const fs::path& root, const fs::path& path);

// An existing path inside the project, links followed, in canonical form. The project's own
// `.agentdesk` folder (checkpoints with copies of files, scripts) is refused: no tool reads it.
Result<fs::path> resolve_existing_path(const fs::path& root, std::string_view rel);
// An existing path inside the project whose last component is kept as it is (a link stays the
// link): the canonical parent joined with the last name. Used where the entry itself is acted on.
Result<fs::path> resolve_existing_entry(const fs::path& root, std::string_view rel);
// A path that may not exist yet: its text checked, missing parent folders created, the parent
// resolved inside the project, and an existing last component that is a link checked too.
// With `protect`, a target in a place tools must not change (see refuse_protected) is refused
// before any folder is created. Without `create` nothing is made: the same checks answer for a
// path that a tool is about to write (the missing folders are joined as written).
Result<fs::path> resolve_project_path(const fs::path& root, std::string_view rel, bool protect = false,
                                      bool create = true);
// Backslashes to "/", outer "/" removed, leading "./" removed.
std::string normalize_rel_path(std::string_view text);

// An error for a resolved path that tools must not change: the project folder itself, or
// anything under ".git" or ".agentdesk". None for a path that may change.
Status refuse_protected(const fs::path& root, const fs::path& resolved);

// For a path text that is absolute ("\\" read as "/"): the place it names, links resolved, when
// that lies inside the project, else "path escapes project root"; none for a relative text.
Result<std::optional<fs::path>> absolute_in_project(const fs::path& root, std::string_view text);

// An error for a resolved path inside the project's own `.agentdesk` folder.
Status refuse_private(const fs::path& root, const fs::path& resolved);

// The canonical project folder, or "project folder: <error>".
Result<fs::path> canonical_root(const fs::path& root);

// The folder names the project walk leaves out.
inline constexpr std::string_view kWalkSkipNames[] = {".git", ".agentdesk", "target", "node_modules",
                                                       ".venv", "__pycache__", "dist", "build"};
bool is_walk_skip_name(std::string_view name);

// Walks depth first below `start` (given first), never following links, leaving out the skip
// names. The visitor sees every entry or an error in place of a folder's contents; it returns
// false to stop the walk.
struct WalkEntry {
  fs::path path;
  fs::file_status status;  // of the entry itself (symlink_status)
  std::error_code error;   // set: the folder `path` could not be read
};
void walk_project(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit);

// Natural name order: digit runs compared by value, ASCII letters without regard to case.
bool natural_less(std::string_view a, std::string_view b);

// Writes a resolved project file whole as a new file renamed over the name, with the old file's
// permission bits: a hard link elsewhere keeps its bytes and a crash leaves the old or the new
// text. Every tool that writes a project file goes through it.
Status write_project_file(const fs::path& path, std::string_view bytes);

// Reads a resolved project file whole, opened without blocking: a named pipe, device or socket
// is refused at once ("`name` is not a regular file (a named pipe)"), as is a file over the limit.
inline constexpr std::uint64_t kToolReadLimit = 64ull << 20;
Result<std::string> read_project_file(const fs::path& path, std::uint64_t max_bytes = kToolReadLimit);
// The first `max_bytes` of a resolved project file (all of a shorter one), opened the same way
// and refused for the same reasons; a longer file is no error.
Result<std::string> read_project_file_start(const fs::path& path, std::size_t max_bytes);

// A file of the project read by the program itself (rules, skills): like read_project_file, and
// refused with "`<rel>` is a symbolic link that leads outside the project" when the file, once
// every link on its way is resolved, lies outside the canonical project folder.
Result<std::string> read_file_inside(const fs::path& root, const fs::path& file, std::uint64_t max_bytes);
// Whether that refusal is the one of a link leading outside.
bool is_outside_link_refusal(std::string_view error);

// A system error as its display text.
std::string error_text(const std::error_code& ec);

}  // namespace wd::agent_desk
