#pragma once
// File checkpoints of agent turns: before a turn changes a file, its bytes are copied into
// `.agentdesk/checkpoints/<chat id or _none>/<checkpoint id>/files/`, and `manifest.json` beside
// them lists every path the turn touched (and which ones it created). A checkpoint can be shown
// as diffs against the current files and restored, whole or file by file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

inline constexpr std::size_t kCheckpointsKept = 30;

struct CheckpointFileEntry {
  std::string rel;  // project-relative, "/" separated
  bool created = false;
  std::uint64_t size = 0;  // bytes of the stored copy
  // A symbolic link is kept as its target text, never as a copy of what it points to.
  std::optional<std::string> link;
  bool operator==(const CheckpointFileEntry&) const = default;
};

struct CheckpointManifest {
  std::string id;
  std::string chat_id;
  std::uint64_t created_at = 0;  // Unix seconds
  std::vector<CheckpointFileEntry> files;
  // Folders that did not exist when a file below them was recorded as created: a restore removes
  // them again when they are empty.
  std::vector<std::string> created_dirs;
  // Folders inside a tree the turn was about to remove: a restore makes them again, so an empty
  // folder comes back as well as the files.
  std::vector<std::string> kept_dirs;
  // Whether a restore has anything to do.
  bool empty() const { return files.empty() && created_dirs.empty() && kept_dirs.empty(); }
};

// The open checkpoint of a turn.
struct TurnCheckpoint {
  std::filesystem::path project;
  std::filesystem::path dir;
  CheckpointManifest manifest;
  std::set<std::string> recorded;
};

// "ckpt_<seconds>_<n>" with the first free n, its folder made and an empty manifest written.
Result<TurnCheckpoint> begin_checkpoint(const std::filesystem::path& project, std::string_view chat_id);
// Records a file before the turn changes it (once per checkpoint): a copy when it exists, the
// link itself when it is a symbolic link, else a note that the turn creates it (with the folders
// it will make). A path whose folder lies outside the project once links are resolved, or inside
// `.git` or `.agentdesk`, is refused and nothing is copied.
Status snapshot_file(TurnCheckpoint& checkpoint, std::string_view rel);
// A file, or every file and folder below a folder ("" or "." the whole project, without its .git
// and .agentdesk); links are recorded as links, not followed. Nothing is skipped by its name: what
// a tool removes comes back whole. A tree larger than the limits below is refused with the reason
// before anything is copied, so the tool that asked refuses too and removes nothing.
inline constexpr std::uint64_t kCheckpointTreeEntries = 20000;
inline constexpr std::uint64_t kCheckpointTreeBytes = 512ull << 20;
Status snapshot_paths(TurnCheckpoint& checkpoint, std::string_view rel);
// The limits' check of snapshot_paths alone: success for a tree that can be kept (or a path that
// is not there), else the refusal, which starts with "refused: `".
Status check_keepable(const TurnCheckpoint& checkpoint, std::string_view rel);
// snapshot_paths for a name a shell command removes: a name that does not lie in the project (or
// lies in .git or .agentdesk) is not for the checkpoint to keep and gives success.
Status snapshot_command_target(TurnCheckpoint& checkpoint, std::string_view rel);
// For a command whose changes cannot be read from its text: every file, link and folder of the
// project (without .git and .agentdesk) is kept first, within the limits above, and what the
// project held is returned. After the command ran, note_made_since records the files and folders
// it made as created, so a rollback gives back the project as it was; the number of new names
// left out past kCheckpointTreeEntries is returned (0 when all were recorded).
struct ProjectListing {
  std::set<std::string> files;
  std::set<std::string> dirs;
};
Result<ProjectListing> snapshot_project(TurnCheckpoint& checkpoint);
std::size_t note_made_since(TurnCheckpoint& checkpoint, const ProjectListing& before);
// The checkpoints lie inside the project, where such a command reaches them too (`find . -name
// '*.md' -delete`, `git clean -fdx`, `find … -exec truncate`): before the command the checkpoints
// of the project (all chats) move to a private folder outside it (in the data folder, else the
// temporary folder; copied where it lies on another file system), their manifests left as copies
// so they are still listed; unguard puts back what the command removed or changed, then drops
// that folder. The folder is locked while the command runs; one left by a Workdeck that ended in
// the middle of a command is put back by put_back_kept_checkpoints (run when a checkpoint is
// begun or restored). A folder whose files could not all go back stays and is named.
struct CheckpointGuard {
  std::filesystem::path copy;
  int lock = -1;
};
Result<CheckpointGuard> guard_checkpoint(const TurnCheckpoint& checkpoint);
Status unguard_checkpoint(TurnCheckpoint& checkpoint, const CheckpointGuard& guard);
Status put_back_kept_checkpoints();
// Records a folder before the turn makes it: the folders of it that are missing now, which a
// restore removes again when they are empty.
Status snapshot_new_dir(TurnCheckpoint& checkpoint, std::string_view rel);
// Writes the final manifest and keeps the newest 30 checkpoints of the chat. The id.
Result<std::string> finish_checkpoint(TurnCheckpoint& checkpoint);
// Forgets the records of files the turn left as they were (a copy equal to the file, a created
// path that does not exist, a link unchanged), so a turn whose writes all failed keeps nothing.
void drop_unchanged(TurnCheckpoint& checkpoint);
// Removes a checkpoint that recorded nothing (a turn that changed no file keeps none).
void discard_checkpoint(TurnCheckpoint& checkpoint);

struct CheckpointSummary {
  std::string id;
  std::uint64_t created_at = 0;
  std::size_t file_count = 0;  // files and links kept, and folders the turn made or removed
  std::uint64_t total_bytes = 0;
};
// Newest first, only those that recorded a file; a missing folder gives none.
std::vector<CheckpointSummary> list_checkpoints(const std::filesystem::path& project, std::string_view chat_id);

struct CheckpointFileDiff {
  std::string path;
  std::string diff;  // unified diff of the stored copy against the current file, or a notice
  bool created = false;
};
Result<std::vector<CheckpointFileDiff>> diff_checkpoint(const std::filesystem::path& project, std::string_view chat_id,
                                                        std::string_view checkpoint_id);

Result<std::string> restore_checkpoint_file(const std::filesystem::path& project, std::string_view chat_id,
                                            std::string_view checkpoint_id, std::string_view rel);
Result<std::string> restore_checkpoint(const std::filesystem::path& project, std::string_view chat_id,
                                       std::string_view checkpoint_id);

// The folder of a chat's checkpoints.
std::filesystem::path checkpoints_dir(const std::filesystem::path& project, std::string_view chat_id);

// Makes the project's `.agentdesk` folder with an ignore file in it, so that git never offers
// the agent's own files (copies of project files among them) for a commit.
Status ensure_agent_folder(const std::filesystem::path& project);

}  // namespace wd::agent_desk
