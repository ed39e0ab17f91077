#pragma once
// A capture run on disk: its HAR 1.2 file and three side files in the session's run folder, the
// download files, the texts that name a run, and the download lists filled from a run's rows.
//
// Every path made from a stored id (session, run, download file) refuses an id that is not one
// plain path component, so no stored text can lead a write or a deletion out of its folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "page_lens/catalog.hpp"
#include "page_lens/records.hpp"

namespace wd::page_lens {

inline constexpr std::string_view kLensVersion = "4.0.2";

// True for a non-empty text that is not "." or ".." and holds no "/", "\", ":" or NUL.
bool is_plain_component(std::string_view s);

Result<fs::path> run_har_path(std::string_view session_id, std::string_view run_id);
Result<fs::path> run_storage_path(std::string_view session_id, std::string_view run_id);
Result<fs::path> run_elements_path(std::string_view session_id, std::string_view run_id);
Result<fs::path> run_dynamic_path(std::string_view session_id, std::string_view run_id);
std::optional<fs::path> downloads_dir(DownloadKind kind);
// Where a download record's file is; none for a record kept by its address alone.
std::optional<fs::path> download_file_path(const DownloadItem& item);

// The HAR document of the rows (pretty, two-space indent).
// `dropped`: how many older exchanges the capture let go past its cap; the record says so.
Result<std::string> build_har(const std::vector<TrafficRow>& rows, std::string_view version, std::uint64_t dropped = 0);
// The rows of a HAR file; empty on any failure.
std::vector<TrafficRow> read_har_run(std::string_view session_id, std::string_view run_id);
std::vector<TrafficRow> read_har_text(std::string_view text);

// Writes the run's files and updates the session's runs; "empty" without rows.
Result<HarRun> save_run_files(ProxySession& session, const std::vector<TrafficRow>& rows, std::string_view version,
                              std::optional<std::string> run_id, const std::vector<StorageItem>& storage,
                              const DomSnap& snap, const std::vector<DynamicNode>& dynamic, std::uint64_t dropped = 0);

struct RunIds {
  std::optional<std::string> capturing_session;
  std::optional<std::string> current_run;
  std::optional<std::string> selected_run;
};
enum class RunSave { Nothing, Saved };
// The capture's current lists saved as the current run; "nothing saved" without rows.
Result<RunSave> save_current_run(RunIds& ids, Catalog& catalog, bool& store_dirty, const std::vector<TrafficRow>& rows,
                                 const std::vector<StorageItem>& storage, const DomSnap& snap,
                                 const std::vector<DynamicNode>& dynamic);

std::vector<StorageItem> read_run_storage(std::string_view session_id, std::string_view run_id);
DomSnap read_run_elements(std::string_view session_id, std::string_view run_id);
std::vector<DynamicNode> read_run_dynamic(std::string_view session_id, std::string_view run_id);

// Everything a saved run holds, as the loader job reads it (cookie rows rebuilt from the HAR
// when the storage side file gives none).
struct LoadedRun {
  std::string run_id;
  std::vector<TrafficRow> rows;
  std::vector<StorageItem> storage;
  DomSnap snap;
  std::vector<DynamicNode> dynamic;
};
LoadedRun load_run(std::string_view session_id, std::string_view run_id);

void delete_run(ProxySession& session, std::string_view run_id);
void clear_session_runs(ProxySession& session);
void remove_session_run_folder(std::string_view session_id);
void delete_download_file(const DownloadItem& item);

Result<DownloadItem> save_download(DownloadKind kind, std::string_view url, std::string_view mime, std::string_view body);
DownloadItem new_download_entry(DownloadKind kind, std::string_view url, std::string_view mime, std::int64_t size);

std::string run_label(const HarRun& run);
std::string run_export_file_name(const HarRun& run);
std::optional<std::string> run_day_text(const HarRun& run);
bool run_is_today(const HarRun& run);

// Download lists.
Result<DownloadItem> make_download_item(DownloadKind kind, const TrafficRow& row);
bool append_downloads(Catalog& c, AppLocale lang, std::string& status, DownloadKind kind,
                      const std::vector<TrafficRow>& rows);
// Replaces both lists by what the rows hold. The new records and files are made first; the files
// of old records that no new record names are deleted afterwards.
void extract_run_downloads(Catalog& c, AppLocale lang, std::string& status, bool& store_dirty,
                           const std::vector<TrafficRow>& rows);
void clear_downloads(Catalog& c, DownloadKind kind);
// Removes one record; its file goes only when no other record of its list names it.
bool remove_download(Catalog& c, DownloadKind kind, std::string_view id);

}  // namespace wd::page_lens
