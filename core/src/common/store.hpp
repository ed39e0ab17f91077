#pragma once
// Stores: one record type per file in the data folder, written as pretty JSON.
//
// Saving writes a temporary file beside the store, flushes it and renames it over the old one,
// so a crash in the middle never leaves a torn store. Store files are readable by their owner
// alone (0600) and the data folder is made 0700. Every save answers with a SaveResult: an error
// text the caller may show and keeps its dirty flag for; the data stays in memory meanwhile.
//
// A store save that failed (a full disk, a folder in the file's place) is also kept here with
// its bytes: it is noted once for the shell to tell by name (take_save_news), and written again
// by retry_pending_saves, at growing intervals, until it goes through or a later save of the same
// file replaces it. A later save of the file, by its module or by the retry, clears it and is
// noted as written after all, with the time.
//
// Loading gives nothing for a missing file (the caller uses its default). Two kinds of failure
// are told apart:
// - the file was read whole and is not a valid record: it is renamed aside to
//   "<name>.unreadable-<unix seconds>" so that the next save cannot destroy what the user had;
// - the file could not be opened or read (permission, too many open files, a folder in its
//   place): nothing is moved, the report says `read_failed`, and every later save to that path
//   is refused until a load of it succeeds, so a passing fault never costs the user the file.
// Either way the caller uses its default and shows the one-time notice (i18n/notices.hpp).
//
// A store is never written over a file that changed on disk since this program last read or
// wrote it (another program, a backup put back): that file is renamed aside to
// "<name>.changed-<unix seconds>", the save goes on, and the move is noted as a load problem
// (LoadReport::changed_on_disk) for the shell to tell.
#include <filesystem>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace wd::store {

namespace fs = std::filesystem;

// The answer of every store save: success, or an error text for the status line.
using SaveResult = Status;

struct WriteOptions {
  // The file is made readable and writable by its owner alone (0600) and missing parent folders
  // are made 0700. On for stores; exports to a place the user picked turn it off.
  bool owner_only = true;
  // A failed write of an owner-only file is kept and written again later (see above). Off for
  // caches, which are rebuilt instead.
  bool retry = true;
  // The new file's permission bits, where they must be those of the file it replaces (-1: the
  // default above).
  int mode = -1;
  // A symbolic link at the path is written through to its target (a user's file or store). Off
  // for files the program owns in its own folders (caches): whatever is in their place that is
  // not a folder (a link, wherever it leads, a FIFO, a device node) is itself replaced by the new
  // regular file, and what a link led to is never opened or written.
  bool follow_links = true;
};

// Writes `bytes` to `path` atomically, creating missing parent folders. A file already there is
// replaced as the user has it: a symbolic link is written through to its target, and the new
// file keeps the old one's mode (owner_only files stay 0600), owner and group where this user
// may keep them. Any name the file system takes is written (the temporary name is cut to fit). Refused for a path whose
// last load could not read it (see above).
[[nodiscard]] SaveResult write_atomic(const fs::path& path, std::string_view bytes, WriteOptions options = {});

// For files written outside write_atomic (an export, a conversion, a library's own writer):
// what makes them last as a store save does, before the file is said to be written.
//   rename_synced: flushes `from`'s bytes to the disk, renames it over `to`, flushes the folder.
//   sync_file: flushes a file written in its place, and its folder.
//   sync_folder_of: flushes the folder that names `path` (after a rename into it).
// An error names the file and the reason; `from` is left where it is when the rename failed.
// Every replacement keeps the file the user has: `to` followed through its symbolic links (the
// link stays, its target gets the new bytes; a loop is refused), and given the replaced file's
// mode, owner and group as far as this user may give them.
[[nodiscard]] SaveResult rename_synced(const fs::path& from, const fs::path& to);
// Where another writer (a library, a converter) writes what rename_synced then puts at `target`:
// ".<name><mark><pid>-<n>-<random>" in the folder of the file `target` really names, so that the
// rename stays on one file system, cut to fit the 255-byte limit of a name with room left for a
// library's own temporary name made from it.
fs::path temp_path_for(const fs::path& target, std::string_view mark = ".part-");
// This run writes nothing in `dir` (its one-writer lock could not be made there): every write in
// it is refused with `reason`, which is told once (take_save_news) rather than per file. An
// empty `dir` lifts it.
void set_read_only_folder(const fs::path& dir, std::string reason);
[[nodiscard]] SaveResult sync_file(const fs::path& path);
[[nodiscard]] SaveResult sync_folder_of(const fs::path& path);
// Tests: called before each flush with what is flushed and whether it is a folder.
void set_sync_hook(std::function<void(const fs::path&, bool folder)> hook);

// Store saves that do not wait: the caller hands over the serialised bytes and returns at once;
// one writer per file, a job of the runner given to set_store_writer, writes them in the order
// they came, and a newer save of a file not yet written replaces the older one (the latest bytes
// win, never an older over a newer). A write that fails goes where every failed store save goes
// (take_save_news, retry_pending_saves) and is also kept for its module (take_queued_failure).
// Until the bytes are on disk, read_file, read_chunks and load_text of that file give them; a
// direct write_atomic of the file replaces them. With no writer set (a test, a tool) or once the
// runner is closing, the save is written before the call returns.
//
// Refused at once, as write_atomic would: a path whose last load could not read it.
[[nodiscard]] SaveResult write_queued(const fs::path& path, std::string bytes, WriteOptions options = {});

// Same as save_store for write_queued: with no data folder nothing is written.
[[nodiscard]] SaveResult save_store_queued(std::string_view file_name, const json::Json& value);

// The error of the latest queued write of `path` that failed, taken once (for the module's own
// status line); none when it was written or no failure is waiting.
std::optional<std::string> take_queued_failure(const fs::path& path);

// Whether a queued write of `path` is not on disk yet; how many files wait for one.
bool write_queued_pending(const fs::path& path);
std::size_t queued_writes();

}  // namespace wd::store
namespace wd::jobs {
class JobRunner;
}
namespace wd::store {

// Where queued saves are written (the app's runner); null: written by the caller. The runner
// must stay alive until this is set to null again (finish_queued_writes does it).
void set_store_writer(jobs::JobRunner* runner);

// At exit, after the runner was shut down: no writer any more, and every queued save not yet
// written is written now, on the caller's thread (what fails is left to the pending saves).
void finish_queued_writes();

// Called by the writer before each queued write, with the file (tests hold writes with it).
void set_queued_write_hook(std::function<void(const fs::path&)> hook);

// The most a store is read to; a larger file is refused as damaged. Readers of bigger kinds pass
// their own bound.
inline constexpr std::size_t kStoreReadLimit = std::size_t{256} << 20;
// The most read_file reads when not told otherwise.
inline constexpr std::size_t kFileReadLimit = std::size_t{1} << 30;

// Reads a whole file, opened without blocking: a FIFO, a device or anything else that is not a
// regular file (or a folder) is refused, and so is a file of more than `limit` bytes. The error
// text names the path and the reason.
Result<std::string> read_file(const fs::path& path, std::size_t limit = kFileReadLimit);

// The same guarded open for a file read as it streams (a digest, a preview that stops early):
// each chunk goes to `each` as it is read, until the end or until `each` answers false. A file of
// more than `limit` bytes is refused. Returns how many bytes were handed on.
Result<std::uint64_t> read_chunks(const fs::path& path, const std::function<bool(std::string_view)>& each,
                                  std::uint64_t limit = UINT64_MAX);

// The first `max_bytes` of a file (all of a shorter one), opened the same guarded way; a longer
// file is no error, the rest is not read.
Result<std::string> read_file_start(const fs::path& path, std::size_t max_bytes);

// The path of a store file in the data folder; none when the data folder is unknown.
std::optional<fs::path> store_path(std::string_view file_name);

struct LoadReport {
  bool existed = false;
  bool loaded = false;
  // The file exists but could not be opened or read; it was left in place and saves to it are
  // refused until it loads.
  bool read_failed = false;
  // Where a damaged file was moved, when it was.
  std::optional<fs::path> set_aside;
  // Not damaged: the file changed on disk since it was read and was moved aside before a save.
  bool changed_on_disk = false;
  // The file the report is about.
  fs::path path;
  std::string error;
  // Set once the one-time notice has been taken (i18n/notices.hpp).
  bool told = false;
};

// Moves an unreadable store aside; returns the new path.
std::optional<fs::path> set_aside_unreadable(const fs::path& path);

// Reads a store's bytes under the rules above: none for a missing file or a read failure (the
// path is then guarded against saves). Something that is not a regular file or folder (a FIFO, a
// link to a device) or a file larger than `limit` is set aside as damaged. A caller that finds
// the bytes damaged calls set_aside_damaged.
std::optional<std::string> load_text(const fs::path& path, LoadReport& report, std::size_t limit = kStoreReadLimit);

// For a store whose bytes were read but are not a valid record: records `error`, moves the file
// aside (report.set_aside) and, when it cannot be moved, guards it against saves. True when moved.
bool set_aside_damaged(LoadReport& report, std::string error);

// Loads and parses a JSON store: `parse` gets the document and returns an error text, empty on
// success. The report tells what happened; true when `parse` succeeded.
bool load_json_document(const fs::path& path, const std::function<std::string(const json::Json&)>& parse,
                        LoadReport& report);

// Loads a JSON record from `path` through `parse`. Returns the record, or none for a missing,
// unreadable or unparsable file (`report` says which).
template <class T>
std::optional<T> load_json(const fs::path& path,
                           const std::function<Result<T>(const json::Json&)>& parse,
                           LoadReport* report = nullptr) {
  LoadReport local;
  std::optional<T> out;
  load_json_document(
      path,
      [&](const json::Json& doc) -> std::string {
        auto rec = parse(doc);
        if (!rec) return rec.error();
        out.emplace(std::move(*rec));
        return {};
      },
      report ? *report : local);
  return out;
}

// Same, for a store named by its file name in the data folder.
template <class T>
std::optional<T> load_store(std::string_view file_name,
                            const std::function<Result<T>(const json::Json&)>& parse,
                            LoadReport* report = nullptr) {
  auto path = store_path(file_name);
  if (!path) {
    if (report) *report = LoadReport{};
    return std::nullopt;
  }
  return load_json<T>(*path, parse, report);
}

// Writes `value` as pretty JSON to `path` atomically.
[[nodiscard]] SaveResult save_json(const fs::path& path, const json::Json& value);

// Same, for a store named by its file name in the data folder. With no data folder nothing is
// written and the result is success: the program runs on in memory.
[[nodiscard]] SaveResult save_store(std::string_view file_name, const json::Json& value);

// Same, but a file that already holds exactly these bytes is left alone: a start that changed
// nothing writes nothing and waits on no flush to the disk.
[[nodiscard]] SaveResult save_store_if_changed(std::string_view file_name, const json::Json& value);

// A store save that failed, or one that was written after all.
struct SaveNotice {
  fs::path path;
  std::string error;            // why it failed; empty for a write after all
  bool written = false;         // the file holds the latest save again
  std::uint64_t unix_secs = 0;  // when it was written after all
  // Given up: the folder it was to be written in is gone (a run's folder removed with what it
  // held); `error` is empty, the latest save of `path` is not on disk.
  bool dropped = false;
};

// The failures and writes after all since the last call, oldest first. A file failing again the
// same way is noted once until it is written.
std::vector<SaveNotice> take_save_news();

// Called, from whichever thread saved, when something is added to the news (the shell asks for
// a frame). Empty: none.
void set_save_news_hook(std::function<void()> hook);

// Failed saves waiting for their retry.
std::size_t pending_saves();
bool save_pending(const fs::path& path);
std::vector<fs::path> pending_save_paths();

// Writes again every failed save whose retry is due (all of them with `now`); returns how many
// are still waiting. Called from a job, never in a frame.
std::size_t retry_pending_saves(bool now = false);

// How long until the earliest retry is due (zero when one is due, a minute when none waits).
std::chrono::milliseconds next_retry_in();

// Drops the failed save of `path`, for a file its module removed on purpose. A failed save whose
// folder is gone by its retry is written all the same, its folders made again, when that folder
// is the data folder or a module's folder directly in it; one in a folder further down (a run's
// folder, removed with what it held) is dropped and told (SaveNotice::dropped).
void forget_pending_save(const fs::path& path);

// Whether saves to `path` are refused because its last load could not read it.
bool save_blocked(const fs::path& path);

// Makes `dir` when it is missing (0700, and its missing parents too), nothing else.
void make_private_folder(const fs::path& dir);
// The same for the data folder; its path, none when the data folder is unknown.
std::optional<fs::path> make_data_dir();

// Start-up care of the data folder, called once before the first store is loaded: makes the
// folder (0700, and tightens an existing one to 0700) and removes the temporary files that a
// save killed half-way left beside its store ("<name>.tmp-<pid>-…" of a process that is gone).
// Returns how many were removed.
std::size_t prepare_data_dir();
// Same for a given folder (for tests and other roots).
std::size_t prepare_folder(const fs::path& dir);

}  // namespace wd::store
