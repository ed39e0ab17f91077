/*
 * Turns export history lists into JSON and back, keeps one list in memory per ExportHistory, and
 * offers helpers for sizes and the file manager. The first use reads the stored list unless adopt
 * has supplied it; from then on the copy in memory counts and the disk is not read again. Changes
 * are made to that copy, and the whole list is then passed to save. from_json and to_json must
 * stay in step, since each layout has its own member names.
 */
#include "workspace/export_history.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/blocking_read.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "lists/ids.hpp"
#include "platform/open_file.hpp"
#include "platform/platform.hpp"

namespace wd::workspace {

namespace fs = std::filesystem;

namespace {

std::string last_component(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  // A path ending in a slash has no last component: "/tmp/out/" is kept whole, while
  // "/tmp/out/a.csv" gives "a.csv".
  return name.empty() ? path : name;
}

// The answer is the error text, empty on success. A missing optional key leaves out as it was, so
// bytes stays 0.
std::string read_u64(const json::Json& obj, const char* key, std::uint64_t& out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) return required ? std::string("missing ") + key : std::string();
  if (auto e = json::read_value(*it, out); !e.empty()) return std::string(key) + ": " + e;
  return {};
}

std::string read_text(const json::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string("missing ") + key;
  if (auto e = json::read_value(*it, out); !e.empty()) return std::string(key) + ": " + e;
  return {};
}

Result<std::vector<ExportHistoryEntry>> from_json(ExportHistoryLayout layout, const json::Json& doc) {
  if (!doc.is_object()) return fail("export history: not an object");
  auto list = doc.find("entries");
  if (list == doc.end() || !list->is_array()) return fail("export history: no entries list");
  std::vector<ExportHistoryEntry> out;
  for (const auto& e : *list) {
    if (!e.is_object()) return fail("export history: an entry is not an object");
    ExportHistoryEntry entry;
    std::string err;
    if (layout == ExportHistoryLayout::Short) {
      err = read_text(e, "path", entry.path);
      if (err.empty()) err = read_u64(e, "rows", entry.rows, true);
      if (err.empty()) err = read_u64(e, "at", entry.at, true);
      if (err.empty()) err = read_u64(e, "bytes", entry.bytes, false);
      // The short layout stores no file name, so it is derived again from the path; id stays empty
      // for such entries.
      entry.file_name = last_component(entry.path);
    } else {
      err = read_text(e, "id", entry.id);
      if (err.empty()) err = read_text(e, "path", entry.path);
      if (err.empty()) err = read_text(e, "file_name", entry.file_name);
      if (err.empty()) err = read_u64(e, "row_count", entry.rows, true);
      if (err.empty()) err = read_u64(e, "bytes", entry.bytes, true);
      if (err.empty()) err = read_u64(e, "exported_at", entry.at, true);
    }
    // One bad entry fails the whole list; nothing is skipped or half read.
    if (!err.empty()) return fail("export history: " + err);
    out.push_back(std::move(entry));
  }
  return out;
}

json::Json to_json(ExportHistoryLayout layout, const std::vector<ExportHistoryEntry>& entries) {
  json::Json list = json::Json::array();
  for (const auto& e : entries) {
    json::Json o = json::Json::object();
    if (layout == ExportHistoryLayout::Short) {
      o["path"] = e.path;
      o["rows"] = e.rows;
      o["at"] = e.at;
      o["bytes"] = e.bytes;
    } else {
      o["id"] = e.id;
      o["path"] = e.path;
      o["file_name"] = e.file_name;
      o["row_count"] = e.rows;
      o["bytes"] = e.bytes;
      o["exported_at"] = e.at;
    }
    list.push_back(std::move(o));
  }
  json::Json doc = json::Json::object();
  doc["entries"] = std::move(list);
  return doc;
}

}  // namespace

std::string export_history_json(ExportHistoryLayout layout, const std::vector<ExportHistoryEntry>& entries) {
  return json::to_pretty(to_json(layout, entries));
}

Result<std::vector<ExportHistoryEntry>> parse_export_history(ExportHistoryLayout layout, std::string_view text) {
  auto doc = json::parse_strict(text, 16);
  if (!doc) return fail(doc.error());
  return from_json(layout, *doc);
}

ExportHistoryEntry make_export_history_entry(const std::string& path, std::uint64_t rows, std::uint64_t bytes) {
  ExportHistoryEntry e;
  e.id = "exp_" + std::to_string(lists::unique_unix_nanos());
  e.path = path;
  e.file_name = last_component(path);
  e.rows = rows;
  e.bytes = bytes;
  e.at = unix_now_secs();
  return e;
}

ExportHistoryEntry make_export_history_entry(const std::string& path, std::uint64_t rows) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return make_export_history_entry(path, rows, ec ? 0 : static_cast<std::uint64_t>(size));
}

std::vector<ExportHistoryEntry> ExportHistory::read_stored(ExportHistoryKind kind) {
  blocking_read::note_blocking_read("export history");
  const auto layout = kind.layout;
  auto loaded = store::load_store<std::vector<ExportHistoryEntry>>(
      kind.file_name, [layout](const json::Json& doc) { return from_json(layout, doc); });
  if (!loaded) return {};
  std::vector<ExportHistoryEntry> out = std::move(*loaded);
  // New entries are put in front, so cutting the end drops the oldest: 60 stored with a cap of 50
  // lose the last 10.
  if (out.size() > kind.cap) out.resize(kind.cap);
  return out;
}

void ExportHistory::adopt(std::vector<ExportHistoryEntry> entries) {
  // The first list wins. A late adopt must not replace entries that add has already put in front.
  if (loaded_) return;
  // Set even for an empty list, so a missing file is not read again on each use.
  loaded_ = true;
  entries_ = std::move(entries);
  if (entries_.size() > kind_.cap) entries_.resize(kind_.cap);
}

void ExportHistory::load_once() {
  if (loaded_) return;
  adopt(read_stored(kind_));
}

const std::vector<ExportHistoryEntry>& ExportHistory::entries() {
  load_once();
  return entries_;
}

Status ExportHistory::add(ExportHistoryEntry entry) {
  // The stored list must be in memory before the insert, or the save below would replace the file
  // with this one entry.
  load_once();
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kind_.cap) entries_.resize(kind_.cap);
  // Marked before saving; save clears the mark only on success, so save_pending stays true after a
  // failure and the entry stays in memory.
  dirty_ = true;
  return save();
}

Status ExportHistory::clear() {
  // Loading first marks the history as read, so a later adopt cannot bring the cleared entries
  // back.
  load_once();
  entries_.clear();
  dirty_ = true;
  return save();
}

Status ExportHistory::save() {
  auto r = store::save_store_queued(kind_.file_name, to_json(kind_.layout, entries_));
  if (r) dirty_ = false;
  return r;
}

// Each unit starts at its full power of 1024: 1023 gives "1023 B", 1024 gives "1.0 KB" and 1572864
// gives "1.5 MB".
std::string format_export_size(std::uint64_t bytes) {
  char buf[48];
  const double b = static_cast<double>(bytes);
  if (bytes < 1024ull)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1048576ull)
    std::snprintf(buf, sizeof buf, "%.1f KB", b / 1024.0);
  else if (bytes < 1073741824ull)
    std::snprintf(buf, sizeof buf, "%.1f MB", b / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f GB", b / 1073741824.0);
  return buf;
}

Status reveal_export_file(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a link that points nowhere still passes here.
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return fail("File no longer exists.");
  fs::path p = fs::canonical(path, ec);
  // canonical fails for such a link; the path as given is used then.
  if (ec) p = path;
  return platform::reveal_in_file_manager_checked(p);
}

}  // namespace wd::workspace
