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
  // A socket or device file ("socket", "device"), which a restore cannot make again and names.
  std::string special;
  // Another recorded name of the same file (a hard link): a restore links the two again.
  std::string hard_link;
  // What the turn left at the name (see entry_state_text), taken when its checkpoint is
  // finished: a rollback compares it with what is there now, so a change made since is never
  // rolled back unasked. None in checkpoints made before this was kept.
  std::optional<std::string> left;
  // Recorded as a command's change while another Workdeck ran a command in the project: it may
  // be that one's, so a rollback asks about it as about a change made since.
  bool beside = false;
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
  // Set on the checkpoint a rollback keeps of what it replaces: the checkpoint it rolled back.
  // Restoring this one takes the rollback back.
  std::string undoes;
  // What the record of a command could not hold, told with it (unreadable entries left out,
  // another Workdeck's command running in the project at the same time).
  std::vector<std::string> notes;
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
  // Entries a command's keep could not read, named once a turn.
  std::set<std::string> told_unread;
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
// `beside`: another Workdeck ran a command in the project meanwhile; what is recorded is marked.
Status record_command_changes(TurnCheckpoint& checkpoint, const ProjectState& before, const ProjectState& after,
                              bool beside = false);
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
// A mark is also held in the project itself (below its top `.agentdesk/tmp`), so a Workdeck on
// another data folder sees it: whether a command of a Workdeck other than this process runs in
// the project now.
bool other_command_runs_in(const std::filesystem::path& project);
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
  std::string undoes;  // set for the checkpoint a rollback kept of what it replaced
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

// Rolls one file of a checkpoint back, whatever happened to it since (its diff against the file
// as it is now is what the user chose from); what it replaces is kept first as a rollback's is.
Result<std::string> restore_checkpoint_file(const std::filesystem::path& project, std::string_view chat_id,
                                            std::string_view checkpoint_id, std::string_view rel);
// What a rollback does with entries that changed since the turn left them (by the user, another
// program or another window).
enum class ChangedSince : std::uint8_t {
  ask,           // nothing is written; the changed entries are given back to ask about
  roll_back_too, // they are rolled back with the rest
  leave,         // they stay as they are now
};
struct RollbackOutcome {
  std::string message;               // what was put back, told in the language asked for
  std::vector<std::string> changed;  // with `ask`: the entries changed since the turn; nothing written
  std::string undo_id;               // the checkpoint that keeps what the rollback replaced
};
// Rolls a whole checkpoint back, or only its entry `only` when that is set. Whatever the rollback
// replaces or removes is kept first in a new checkpoint of the chat (its `undoes` names this one),
// so the rollback can be taken back.
Result<RollbackOutcome> roll_back_checkpoint(const std::filesystem::path& project, std::string_view chat_id,
                                             std::string_view checkpoint_id, AppLocale lang = AppLocale::En,
                                             ChangedSince changed = ChangedSince::ask, std::string_view only = {});
// roll_back_checkpoint asking about changes since the turn: where there are any, nothing is
// written and the error names them. What was put back is told in `lang`.
Result<std::string> restore_checkpoint(const std::filesystem::path& project, std::string_view chat_id,
                                       std::string_view checkpoint_id, AppLocale lang = AppLocale::En);
// What is at a project-relative name now, as a rollback compares it with what a turn left: its
// kind, permission bits and contents digest or link target; "none" when nothing is there.
std::string entry_state_text(const std::filesystem::path& project, const std::string& rel);
// Removes every checkpoint of a chat of the project, here and in the project's copy, and frees
// the kept contents that nothing else names any more.
Status delete_chat_checkpoints(const std::filesystem::path& project, std::string_view chat_id);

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
