#pragma once
// File checkpoints of agent turns: before a turn changes a file, its bytes are copied into
// `.agentdesk/checkpoints/<chat id or _none>/<checkpoint id>/files/`, and `manifest.json` beside
// them lists every path the turn touched (and which ones it created). A checkpoint can be shown
// as diffs against the current files and restored, whole or file by file.
#include <cstdint>
#include <filesystem>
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
  bool operator==(const CheckpointFileEntry&) const = default;
};

struct CheckpointManifest {
  std::string id;
  std::string chat_id;
  std::uint64_t created_at = 0;  // Unix seconds
  std::vector<CheckpointFileEntry> files;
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
// Records a file before the turn changes it (once per checkpoint): a copy when it exists, else
// a note that the turn creates it.
Status snapshot_file(TurnCheckpoint& checkpoint, std::string_view rel);
// A file, or every file below a folder ("" or "." the whole project), skipping .git, .agentdesk,
// .venv, target, __pycache__ and node_modules; links are not followed.
Status snapshot_paths(TurnCheckpoint& checkpoint, std::string_view rel);
// Writes the final manifest and keeps the newest 30 checkpoints of the chat. The id.
Result<std::string> finish_checkpoint(TurnCheckpoint& checkpoint);
// Removes a checkpoint that recorded nothing (a turn that changed no file keeps none).
void discard_checkpoint(TurnCheckpoint& checkpoint);

struct CheckpointSummary {
  std::string id;
  std::uint64_t created_at = 0;
  std::size_t file_count = 0;
  std::uint64_t total_bytes = 0;
};
// Newest first; a missing folder gives none.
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

}  // namespace wd::agent_desk
