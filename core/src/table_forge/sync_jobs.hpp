#pragma once
// The table jobs of the Sync section: clear, import, clone and rename, each on a replica table or
// a live table, run as jobs of the shared runner. One job per table: a second job on a table
// whose job still runs is refused, and a job the dialog stopped watching still reports its
// outcome when it ends. The records here are copies; a job never reads panel state.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "sql_pier/records.hpp"
#include "table_forge/sync_source.hpp"

namespace wd::table_forge {

enum class SyncOp : std::uint8_t { Clear = 0, Import = 1, Clone = 2, Rename = 3, None = 4 };
enum class ImportMode : std::uint8_t { Append = 0, Replace = 1 };

struct ReplicaTarget {
  std::string db_path;
  std::string table;
};
// The live table carries its unsealed password in memory only; nothing here writes it anywhere.
using SyncTarget = std::variant<ReplicaTarget, sql_pier::LiveTable>;

const std::string& sync_target_table(const SyncTarget& target);
// Identifies the table across jobs (file and table, or server, database and table); no password.
std::string sync_target_key(const SyncTarget& target);

struct SyncRequest {
  SyncOp op = SyncOp::None;
  SyncTarget target;
  std::string new_name;  // Clone, Rename
  // Import.
  std::string source_path;
  SyncSourceFormat format = SyncSourceFormat::CsvComma;
  std::string delimiter;
  ImportMode mode = ImportMode::Append;
  std::vector<std::string> columns;  // the table's columns, in table order
  std::vector<std::string> mapping;  // one source header (or empty) per column
};

struct SyncOutcome {
  enum class Kind : std::uint8_t { Cleared, Imported, Cloned, NameChanged, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  std::uint64_t rows = 0;            // Imported
  std::string old_name;              // Cloned: the source; NameChanged: the old name
  std::string new_name;              // Cloned, NameChanged
  std::vector<std::string> columns;  // Cloned
};

// The stage a job shows when it starts.
TextKey sync_start_stage(SyncOp op);

// The job body: runs the request to its end, reporting stage texts and row counts through `ctx`
// (none: no reports, no cancel). Never throws; every failure is a Failed outcome.
SyncOutcome run_sync_request(const SyncRequest& request, AppLocale lang, jobs::JobContext* ctx);

// A job that ended, with whether the dialog still watched it.
struct FinishedSync {
  SyncOutcome outcome;
  SyncTarget target;
  bool watched = false;
};

class SyncJobs {
 public:
  // Starts the request's job; refuses with "Another sync is already running." while a watched job
  // runs or a job on the same table runs.
  Status dispatch(jobs::JobRunner& runner, SyncRequest request, AppLocale lang);
  // The dialog lets go of its job; it runs on and still reports when it ends.
  void detach();
  // A watched job is present.
  bool busy() const;
  std::optional<jobs::Progress> watched_progress() const;
  // Collects every job that has ended, in start order; with `wanted`, only those on the targets
  // it accepts (each panel collects the jobs on its own kind of table).
  std::vector<FinishedSync> poll(const std::function<bool(const SyncTarget&)>& wanted = {});
  bool any_running() const { return !running_.empty(); }
  // The replica files of the jobs still running (ended ones, polled or not, no longer write).
  std::set<std::string> replica_files_written() const;

 private:
  struct Running {
    std::string key;
    SyncTarget target;
    jobs::Job<SyncOutcome> job;
    std::string start_stage;  // shown until the job reports its own
    bool watched = false;
  };
  std::vector<Running> running_;
};

// "TableForge: {}" for a replica, "SqlPier: {} — live `{}.{}`" for a live table.
std::string sync_status_text(AppLocale lang, const SyncTarget& target, const std::string& message);

}  // namespace wd::table_forge
