#pragma once
// File checkpoints of agent turns: before a turn changes a file, its state is recorded in the
// turn's checkpoint, whose authoritative copy lies in the user's private data folder (the
// manifest below the project's keep folder, the bytes in the store of contents, see
// project_keep.hpp), where no command run in the project reaches it. A copy is written beside it
// in the project, `.agentdesk/checkpoints/<chat id or _none>/<checkpoint id>/` (`manifest.json`
// and the kept bytes below `files/`), for people and tools that look there; a restore reads the
// private copy only. A checkpoint can be shown as diffs against the current files and restored,
// whole or file by file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/project_keep.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk {

inline constexpr std::size_t kCheckpointsKept = 30;

struct CheckpointFileEntry {
  std::string rel;  // project-relative, "/" separated
  bool created = false;
  std::uint64_t size = 0;  // bytes of the stored copy
  // A symbolic link is kept as its target text, never as a copy of what it points to.
  std::optional<std::string> link;
  std::string digest;                 // the kept bytes in the store of contents
  std::optional<std::uint32_t> mode;  // permission bits, given back with the bytes
  bool fifo = false;                  // a named pipe, made again empty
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
  // The permission bits of folders the turn removed or changed the bits of, given back last.
  std::map<std::string, std::uint32_t> dir_modes;
  // Whether a restore has anything to do.
  bool empty() const { return files.empty() && created_dirs.empty() && kept_dirs.empty() && dir_modes.empty(); }
};

// The open checkpoint of a turn.
struct TurnCheckpoint {
  std::filesystem::path project;
  std::filesystem::path dir;        // the copy in the project
  std::filesystem::path store_dir;  // the authoritative copy in the data folder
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
// a tool removes comes back whole. A tree that holds more bytes than the limit below is refused
// with the reason before anything is copied, so the tool that asked refuses too and removes
// nothing.
inline constexpr std::uint64_t kCheckpointTreeBytes = kKeepNewBytes;
Status snapshot_paths(TurnCheckpoint& checkpoint, std::string_view rel);
// Records what a shell command changed, from the project's state kept before it and the state
// after it: every file, link, pipe and folder it changed, replaced or removed comes back from a
// rollback as it was before (bytes, permission bits, link targets), and what it made goes again.
// Names the turn recorded already keep their first record.
Status record_command_changes(TurnCheckpoint& checkpoint, const ProjectState& before, const ProjectState& after);
// Marks in the data folder that a command of the turn runs now, holding `before` (the keep taken
// before it) and a lock that ends with this process however it ends; takes the mark away once
// the command's changes are recorded. A mark whose lock no running Workdeck holds is found by the
// next begin_checkpoint of the project: what differs from the state it holds is recorded in its
// turn's checkpoint then, so a rollback gives it back too. A mark whose lock is held says that
// the checkpoints of the project are busy, in every Workdeck on the data folder.
Status mark_command_running(const TurnCheckpoint& checkpoint, const ProjectState& before);
// `recorded` false: the changes could not be recorded now; the mark stays, unlocked, for the next
// begin_checkpoint to record them.
void unmark_command_running(const TurnCheckpoint& checkpoint, bool recorded = true);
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
// What was put back is told in `lang`.
Result<std::string> restore_checkpoint(const std::filesystem::path& project, std::string_view chat_id,
                                       std::string_view checkpoint_id, AppLocale lang = AppLocale::En);

// The folder of a chat's checkpoints in the project (the copy beside the authoritative one).
std::filesystem::path checkpoints_dir(const std::filesystem::path& project, std::string_view chat_id);

// Makes the project's `.agentdesk` folder with an ignore file in it, so that git never offers
// the agent's own files (copies of project files among them) for a commit. A `.agentdesk` that
// is a link (or not a folder) is refused and named: nothing is written through it.
Status ensure_agent_folder(const std::filesystem::path& project);
// Opens (making what is missing) the folder `sub` ("/" separated) below `base`/.agentdesk, one
// name at a time, never following a link: a name that is one is refused and named. The
// descriptor, which the caller closes.
Result<int> open_agent_folder(const std::filesystem::path& base, std::string_view sub);
// Writes a file below `base`/.agentdesk (`rel` "/" separated, its folders made as needed) as a
// new file renamed over the name, through no link.
Status write_agent_file(const std::filesystem::path& base, std::string_view rel, std::string_view bytes, int mode = 0644);

}  // namespace wd::agent_desk
