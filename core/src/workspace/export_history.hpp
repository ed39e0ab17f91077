#pragma once
// The list of finished exports a module remembers (newest first, capped), kept in memory once
// loaded and written whole through the store layer after each change. SqlPier and TableForge
// each keep one under their own file name, cap and member names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::workspace {

struct ExportHistoryEntry {
  std::string id;         // "exp_<nanoseconds>"
  std::string path;       // as the export reported it
  std::string file_name;  // the path's last component, or the whole path
  std::uint64_t rows = 0; // data rows written; 0 for a database copy
  std::uint64_t bytes = 0;  // file size when recorded; 0 when unreadable
  std::uint64_t at = 0;     // Unix seconds when recorded
  friend bool operator==(const ExportHistoryEntry&, const ExportHistoryEntry&) = default;
};

// How one module stores its history.
enum class ExportHistoryLayout : std::uint8_t {
  // {"entries":[{"path","rows","at","bytes"}]}; "bytes" may be missing.
  Short,
  // {"entries":[{"id","path","file_name","row_count","bytes","exported_at"}]}; all required.
  Full,
};

struct ExportHistoryKind {
  std::string_view file_name;
  std::size_t cap = 50;
  ExportHistoryLayout layout = ExportHistoryLayout::Short;
};

inline constexpr ExportHistoryKind kSqlPierExportHistory{"sql_pier_export_history.json", 50,
                                                         ExportHistoryLayout::Short};
inline constexpr ExportHistoryKind kTableForgeExportHistory{"table_forge_export_history.json", 100,
                                                            ExportHistoryLayout::Full};

// The file's text, and back. A text that is not a whole valid history gives an error.
std::string export_history_json(ExportHistoryLayout layout, const std::vector<ExportHistoryEntry>& entries);
Result<std::vector<ExportHistoryEntry>> parse_export_history(ExportHistoryLayout layout, std::string_view text);

// A new entry for a finished export of `path` (its size read now), stamped with the clock.
ExportHistoryEntry make_export_history_entry(const std::string& path, std::uint64_t rows);
// The same with the size the export itself read (from its job): this one touches no disk.
ExportHistoryEntry make_export_history_entry(const std::string& path, std::uint64_t rows, std::uint64_t bytes);

// One module's history in memory. Loads from the data folder on first use (a missing or damaged
// file is an empty history; a damaged one is set aside by the store layer).
class ExportHistory {
 public:
  explicit ExportHistory(ExportHistoryKind kind) : kind_(kind) {}
  // The stored list of a kind, cut to its cap; it waits on the disk (a job's work), for `adopt`.
  static std::vector<ExportHistoryEntry> read_stored(ExportHistoryKind kind);
  // Takes a list read_stored read, unless the history was read already (then it stands).
  void adopt(std::vector<ExportHistoryEntry> entries);
  const std::vector<ExportHistoryEntry>& entries();
  // Inserts at the front, cuts to the cap and saves; the answer is the save's.
  Status add(ExportHistoryEntry entry);
  Status add(const std::string& path, std::uint64_t rows) { return add(make_export_history_entry(path, rows)); }
  // Empties the list and saves the empty list.
  Status clear();
  // Saves again when the last save failed (the list stays changed in memory meanwhile).
  bool save_pending() const { return dirty_; }
  Status save();
  const ExportHistoryKind& kind() const { return kind_; }

 private:
  void load_once();
  ExportHistoryKind kind_;
  std::vector<ExportHistoryEntry> entries_;
  bool loaded_ = false;
  bool dirty_ = false;
};

// "{} B", "{:.1} KB", "{:.1} MB", "{:.1} GB" in steps of 1024.
std::string format_export_size(std::uint64_t bytes);

// Shows the file in the file manager and waits for the answer; "File no longer exists." when it is
// gone, the opener's reason when nothing showed it. Blocks: call it from a job.
Status reveal_export_file(const std::string& path);

}  // namespace wd::workspace
