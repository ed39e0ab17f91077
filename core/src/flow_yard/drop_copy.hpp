#pragma once
// Files dropped on a drop zone with a folder template are copied into that folder by a job: each
// is written under a hidden temporary name and takes its free final name only once it is whole,
// so neither the folder's own trigger nor a run ever sees part of a file as the file.
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/jobs.hpp"

namespace wd::flow_yard {

struct DropCopyFile {
  std::filesystem::path source;
  std::optional<std::filesystem::path> copied;  // whole under its final name
  std::string error;                            // why it was not copied
};

// What a copy job shares with the panel.
struct DropCopyShare {
  std::mutex mu;
  // Names in the folder the job is writing or has written and not yet handed over (temporary and
  // final): the folder's trigger leaves them to the drop.
  std::set<std::string> claimed;
  std::deque<DropCopyFile> done;  // in drop order, as each file is copied or fails
};

// Copies each source into `folder` (made when missing) under the first free name (free_name_in),
// one after the other; a source that already is that file is handed over as it is. Progress is
// reported in bytes of all files (a report when the share moved by a percent); a failed or
// cancelled file leaves nothing in the folder.
void copy_drops_into(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& folder,
                     DropCopyShare& share, jobs::JobContext& ctx);

}  // namespace wd::flow_yard
