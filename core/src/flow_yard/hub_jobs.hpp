#pragma once
// Files of hub jobs on a worker: written only inside the worker's own inbox folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace wd::flow_yard {

// $XDG_DATA_HOME/Workdeck/yard_inbox (beside the data folder); none without a home folder.
std::optional<std::filesystem::path> default_job_inbox();

// Writes a job's file under `inbox`: the job's folder template becomes a folder inside the inbox
// (a leading "~", "$HOME" or "%USERPROFILE%" part stands for the inbox itself; environment
// variables are not expanded), the file keeps only the last component of `file_name`, an existing
// file is never overwritten (a free "{stem}_{n}{ext}" name is taken, n up to 999), and anything
// that would leave the inbox (a ".." part, an absolute root, a link pointing out) is refused.
Result<std::filesystem::path> materialize_job_file(const std::filesystem::path& inbox, std::string_view watch_dir,
                                                   std::string_view file_name, std::string_view bytes);

// The first free name for `name` in `folder`: the name itself, else "{stem}_{n}{ext}" for n from
// 1 to 999; none when all are taken.
std::optional<std::filesystem::path> free_name_in(const std::filesystem::path& folder, const std::string& name);

// Why a submitted job's workflow is not a workflow a worker can run (the record reader's own
// error, or the graph's problem as a worker would give it: no nodes, two nodes with one id, an
// edge to a missing node, a cycle), or empty when it is one. The hub refuses such a job at
// submission.
std::string hub_workflow_problem(const json::Json& workflow);

}  // namespace wd::flow_yard
