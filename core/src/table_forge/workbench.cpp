/*
 * Keeps the state of the TableForge workspace moving: `advance` is called again and again, takes
 * the outcome of each background job that has ended into `ForgeState`, and starts the jobs the
 * present selection calls for. Jobs work on copies captured at their start and hand a result back,
 * so the lists, the selection and the status line are changed by the caller's thread alone. Paths
 * and tables are tied together by string keys (file, table, query, view), and a result whose key
 * no longer matches the selection is dropped. Edits of the database and table lists go to the
 * files through queues and jobs, and the lists are corrected when a file could not follow.
 */
#include "table_forge/workbench.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/blocking_read.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "i18n/texts.hpp"
#include "lists/filter.hpp"
#include "lists/identity.hpp"
#include "lists/ids.hpp"
#include "platform/platform.hpp"
#include "table_forge/files.hpp"
#include "table_forge/sqlite_db.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;
using K = TextKey;

namespace {


// A stat of the file: for jobs and for what a person's act does, never for a frame's drawing
// (frames read the file checks' findings, file_present).
bool exists(const std::string& p) {
  blocking_read::note_blocking_read("table_forge file check");
  std::error_code ec;
  // The `error_code` overload keeps a failing stat from throwing: a place that cannot be looked at
  // reads as not there. An empty path is answered without touching the disk.
  return !p.empty() && fs::exists(fs::path(p), ec);
}

std::string text(const ForgeState& s, TextKey k) { return std::string(lookup_text(s.lang, k)); }

// Writes to `status` on failure only, so a caller can save at any point without wiping a message
// already shown.
void tell_save(const store::SaveResult& r, std::string& status) {
  if (!r) status = "TableForge: " + r.error();
}

// The result points into `db.tables`. It is good until that vector is changed, so look the table
// up again after `push_back`, an erase or `apply_table_list`.
TableItem* find_table(DatabaseItem& db, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (TableItem& t : db.tables)
    if (t.id == *id) return &t;
  return nullptr;
}

std::vector<std::string> column_names(const TableItem& t) {
  std::vector<std::string> out;
  for (const ColumnItem& c : t.columns) out.push_back(c.name);
  return out;
}

// How many database entries name a file.
std::size_t entries_naming(const std::vector<DatabaseItem>& dbs, const std::string& path) {
  // Paths are compared as text, so one file spelled in two ways counts as two. Entries without a
  // file never count, not even when `path` is empty too.
  std::size_t n = 0;
  for (const DatabaseItem& d : dbs)
    if (!d.source_path.empty() && d.source_path == path) ++n;
  return n;
}

}  // namespace

// The switch names each kind and has no default, so a compiler can point out a kind added later
// without a title. A value outside the listed kinds falls through to the empty string.
std::string recipe_title(AppLocale lang, RecipeKind kind) {
  switch (kind) {
    case RecipeKind::Split: return std::string(lookup_text(lang, TextKey::split_by_delimiter));
    case RecipeKind::ExtractJson: return std::string(lookup_text(lang, TextKey::extract_from_json));
    case RecipeKind::Join: return std::string(lookup_text(lang, TextKey::join_columns));
  }
  return {};
}

namespace {

// Takes nothing from `ForgeState` and changes nothing in it, which is why `load_stores` can run it
// in a job while `ensure_stores` calls it directly.
LoadedStores read_stores() {
  blocking_read::note_blocking_read("table_forge stores");
  LoadedStores out;
  out.data_dir = platform::data_dir();
  // A damaged store is told by the shell: which file, and where it was kept.
  out.files = load_files_store();
  out.schema = load_schema_store();
  out.queries = load_queries_store();
  out.history = workspace::ExportHistory::read_stored(workspace::kTableForgeExportHistory);
  return out;
}

// Replaces the lists as a whole, so it may run only before any of them has been edited. Both
// loaders see to that by returning early once `stores_loaded` is set.
void take_stores(ForgeState& s, LoadedStores stores) {
  s.stores_loaded = true;
  s.data_dir = std::move(stores.data_dir);
  s.files = std::move(stores.files);
  s.schema = std::move(stores.schema);
  s.queries = std::move(stores.queries);
  s.history.adopt(std::move(stores.history));
}

}  // namespace

// For a caller that needs the lists at once: the read happens on the calling thread, and the
// caller waits for the disk. Later calls of either loader return straight away.
void ensure_stores(ForgeState& s) {
  if (s.stores_loaded) return;
  take_stores(s, read_stores());
}

// The first call starts the read and answers false, later calls answer false until the job has
// ended, and the call that takes the result answers true. `advance` does nothing else until then,
// so no other step sees or saves lists that were never read.
bool load_stores(ForgeState& s, jobs::JobRunner& runner) {
  if (s.stores_loaded) return true;
  if (!s.stores_job.valid()) {
    s.stores_job = runner.start("forge stores", [](jobs::JobContext&) { return read_stores(); });
    return false;
  }
  auto r = s.stores_job.take();
  if (!r) return false;
  // Cleared before the result is looked at: should the read have failed, no valid job is left
  // behind and the next call starts a new one.
  s.stores_job = {};
  // A read stopped by the program's end leaves the state unread: nothing is saved over the stores.
  if (!*r) return false;
  take_stores(s, std::move(**r));
  return true;
}

// Each of the three savers hands over its whole store, not a difference, so several changes made
// in a row need one call after the last of them.
void save_files(ForgeState& s, std::string& status) { tell_save(save_files_store(s.files), status); }
void save_schema(ForgeState& s, std::string& status) { tell_save(save_schema_store(s.schema), status); }
void save_queries(ForgeState& s, std::string& status) { tell_save(save_queries_store(s.queries), status); }

// The status line holds one message. When more than one store has a failure, the last in the order
// files, schema, queries is the one left showing.
void tell_queued_save_failures(std::string& status) {
  for (std::string_view file : {kFilesStore, kSchemaStore, kQueriesStore})
    if (auto path = store::store_path(file))
      if (auto error = store::take_queued_failure(*path)) status = "TableForge: " + *error;
}

// The pointer goes into `s.schema.databases` and dies with any insert or erase there. Jobs and
// pending work therefore keep the id and come back here when they end; an entry removed meanwhile
// then gives null.
DatabaseItem* find_database(ForgeState& s, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (DatabaseItem& d : s.schema.databases)
    if (d.id == *id) return &d;
  return nullptr;
}

const DatabaseItem* selected_database(const ForgeState& s) {
  // The cast only lets the const caller share the lookup above; the result is const again and
  // nothing is written through it.
  return find_database(const_cast<ForgeState&>(s), s.schema.selected_database);
}

// Each database keeps its own `selected_table`, so going back to a database finds the table that
// was last selected there.
const TableItem* selected_table(const ForgeState& s) {
  const DatabaseItem* db = selected_database(s);
  return db ? find_table(const_cast<DatabaseItem&>(*db), db->selected_table) : nullptr;
}

// Copies of the names, not ids: saved queries remember their database and table by name and are
// compared with this pair. Empty unless both a database and a table are selected.
std::optional<std::pair<std::string, std::string>> selected_names(const ForgeState& s) {
  const DatabaseItem* db = selected_database(s);
  const TableItem* t = selected_table(s);
  if (!db || !t) return std::nullopt;
  return std::make_pair(db->name, t->name);
}

// Builds the entry for a table that a file or an import reported. `in_file` is what later makes a
// rename or removal of the entry act on the file and not only on the list.
TableItem table_item_from_scan(const std::string& name, const std::vector<std::string>& columns) {
  TableItem t = new_forge_table_item(name);
  t.in_file = true;
  for (const std::string& c : columns) t.columns.push_back(new_forge_column_item(c));
  // There is at least one column from here on, so `front()` below is valid and the entry starts
  // with a selected column.
  if (t.columns.empty()) t.columns.push_back(new_forge_column_item("column_1"));
  t.selected_column = t.columns.front().id;
  return t;
}

// Brings the stored entries in line with what a file holds, matching by exact name. The result has
// the order of `infos`; entries the file does not list are gone. Stored a (id 1) and b (id 2,
// selected) with a file listing b and c give b with id 2, still selected, and c with a new id. A
// table renamed outside the program counts as one gone and one new.
void apply_table_list(DatabaseItem& db, const std::vector<ReplicaTableInfo>& infos) {
  std::optional<std::string> remembered;
  if (TableItem* t = find_table(db, db.selected_table)) remembered = t->name;
  std::vector<TableItem> next;
  for (const ReplicaTableInfo& info : infos) {
    auto old = std::find_if(db.tables.begin(), db.tables.end(), [&](const TableItem& t) { return t.name == info.name; });
    if (old != db.tables.end()) {
      TableItem t = *old;
      t.empty = info.empty;
      t.in_file = true;
      // The columns follow the file: a table altered outside keeps ids of columns it still has.
      std::vector<ColumnItem> cols;
      for (const std::string& name : info.columns) {
        // Stored columns id and name against file columns name and age: name is copied with its
        // id, age gets a new item, id is left out.
        auto c = std::find_if(t.columns.begin(), t.columns.end(), [&](const ColumnItem& x) { return x.name == name; });
        cols.push_back(c != t.columns.end() ? *c : new_forge_column_item(name));
      }
      // A scan that gives no columns leaves the stored ones standing. The selection is checked
      // after the swap, since the selected column may be among those just dropped.
      if (!cols.empty()) t.columns = std::move(cols);
      lists::ensure_selected_id(t.columns, t.selected_column);
      next.push_back(std::move(t));
    } else {
      TableItem t = table_item_from_scan(info.name, info.columns);
      t.empty = info.empty;
      next.push_back(std::move(t));
    }
  }
  db.tables = std::move(next);
  db.selected_table.reset();
  if (remembered)
    for (const TableItem& t : db.tables)
      if (t.name == *remembered) {
        db.selected_table = t.id;
        break;
      }
  // Reached when nothing was selected or the remembered table is gone from the file. With no
  // tables at all the selection stays empty.
  if (!db.selected_table && !db.tables.empty()) db.selected_table = db.tables.front().id;
}

namespace {

// Finds the file behind a database: its own path if `there` accepts it, else a listed file whose
// stem equals the database's name. `there` decides how presence is judged, by a stat or by the
// remembered file checks, and has to refuse an empty path, because an entry without a file is
// asked about too.
template <class There>
std::optional<std::string> file_path_of(const DatabaseItem& db, const std::vector<FileItem>& files, const There& there) {
  if (there(db.source_path)) return db.source_path;
  std::string plain = ascii_lower(trim(db.name));
  std::string wanted = plain;
  // The suffix is five bytes long and the size check makes sure a name is left: "orders copy" has
  // 11 bytes, of which the first 6 remain, "orders".
  if (wanted.size() > 5 && wanted.ends_with(" copy")) wanted = ascii_lower(trim(wanted.substr(0, wanted.size() - 5)));
  // For a database "Sales copy" a file with the stem "sales" is preferred, and "sales copy" is
  // tried only after the whole list was searched. Without the suffix both targets are equal and
  // the second pass finds nothing new.
  for (const std::string& target : {wanted, plain})
    for (const FileItem& f : files) {
      if (!there(f.path)) continue;
      if (ascii_lower(file_stem_name(f)) == target) return f.path;
    }
  return std::nullopt;
}

template <class There>
std::optional<std::pair<std::string, bool>> rebuild_source_of(const DatabaseItem& db, std::int32_t stamp,
                                                               const std::vector<FileItem>& files, const There& there) {
  if (stamp >= 3) return std::nullopt;
  const std::string plain = ascii_lower(trim(db.name));
  std::string wanted = plain;
  if (wanted.size() > 5 && wanted.ends_with(" copy")) wanted = ascii_lower(trim(wanted.substr(0, wanted.size() - 5)));
  for (const std::string& target : {wanted, plain})
    for (const FileItem& f : files) {
      if (!there(f.path) || ascii_lower(file_stem_name(f)) != target) continue;
      const std::string ext = file_extension_lower(f).value_or("");
      // Text sources rebuild replicas stamped 0 or 2; a workbook replica (1) is never rebuilt
      // from text. Workbooks rebuild only unstamped replicas.
      if ((ext == "csv" || ext == "tsv") && stamp != 1) return std::make_pair(f.path, false);
      if ((ext == "xls" || ext == "xlsx" || ext == "xlsm") && stamp <= 0) return std::make_pair(f.path, true);
    }
  return std::nullopt;
}

}  // namespace

// Asks the disk for each candidate, so this overload belongs in jobs and in single acts of the
// user, not in code that runs for each frame.
std::optional<std::string> database_file_path(const DatabaseItem& db, const std::vector<FileItem>& files) {
  return file_path_of(db, files, [](const std::string& p) { return exists(p); });
}

// The overload for frames: it goes by the remembered checks. A path not checked yet counts as
// present, so the file returned may turn out to be missing once its check has ended.
std::optional<std::string> database_file_path(const ForgeState& s, const DatabaseItem& db) {
  return file_path_of(db, s.files.files, [&](const std::string& p) { return file_present(s, p); });
}

std::optional<std::pair<std::string, bool>> rebuild_source_for(const DatabaseItem& db, std::int32_t stamp,
                                                               const std::vector<FileItem>& files) {
  return rebuild_source_of(db, stamp, files, [](const std::string& p) { return exists(p); });
}

// File checks ----------------------------------------------------------------------------------

FileFacts check_file(const std::string& path) {
  FileFacts f;
  if (!exists(path)) return f;
  f.present = true;
  std::error_code ec;
  // Should the file vanish between the two looks, or its time be unreadable, `present` stays true
  // and `mtime` gets the minimum time the standard library gives on an error. Nothing is thrown.
  f.mtime = fs::last_write_time(path, ec);
  return f;
}

const FileFacts* file_facts(const ForgeState& s, const std::string& path) {
  if (path.empty()) return nullptr;
  // Asking is what gets a file checked: `advance_presence` looks at the paths collected here. A
  // path that is no longer asked about drops out of later checks. Null means that no check of this
  // path has ended yet, which is not the same as a missing file.
  s.presence.asked.insert(path);
  auto it = s.presence.known.find(path);
  return it == s.presence.known.end() ? nullptr : &it->second;
}

// Unknown counts as present, so a file is called missing only after a check has found it gone.
// Code that has to tell unknown from present uses `file_facts` instead.
bool file_present(const ForgeState& s, const std::string& path) {
  if (path.empty()) return false;
  const FileFacts* f = file_facts(s, path);
  return !f || f->present;
}

namespace {

// Serves the column requests of `builder_table_picker`. One job reads everything asked for so far,
// and requests that arrive while it runs stay in `asked` for the next one.
void advance_builder_columns(ForgeState& s, jobs::JobRunner& runner) {
  ColumnReads& c = s.builder_columns;
  if (auto r = c.job.take()) {
    c.job = {};
    if (*r)
      for (auto& [key, columns] : **r) c.known[key] = std::move(columns);
  }
  // Has to come after the merge above: while the read ran, the picker went on asking for the same
  // tables, and without this pass they would be read a second time.
  for (auto it = c.asked.begin(); it != c.asked.end();) it = c.known.count(*it) ? c.asked.erase(it) : std::next(it);
  if (c.job.valid() || c.asked.empty()) return;
  std::vector<std::pair<std::string, std::string>> wanted(c.asked.begin(), c.asked.end());
  c.asked.clear();
  c.job = runner.start("forge builder columns", [wanted = std::move(wanted)](jobs::JobContext&) {
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> read;
    // A table the file does not have gets no columns, and is not read again until the data changes.
    for (const auto& [path, table] : wanted) read[{path, table}] = replica_table_columns(path, table).value_or(std::vector<std::string>{});
    return read;
  });
}

// At most one check runs at a time. Paths that have findings are looked at again no sooner than a
// second after the last check began, while a path without findings is checked at once. With a
// check of a begun at 0 s, asking for a at 0.3 s waits; asking for a and b at 0.3 s starts a check
// of both.
void advance_presence(ForgeState& s, jobs::JobRunner& runner) {
  FilePresence& p = s.presence;
  if (auto r = p.job.take()) {
    p.job = {};
    if (*r)
      for (auto& [path, facts] : **r) p.known[path] = facts;
  }
  if (p.job.valid() || p.asked.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  const bool unchecked = std::any_of(p.asked.begin(), p.asked.end(), [&](const std::string& path) { return !p.known.count(path); });
  if (!unchecked && now - p.started < std::chrono::seconds(1)) return;
  std::vector<std::string> paths(p.asked.begin(), p.asked.end());
  // Emptied so that the next check covers only what is asked for from now on. The early returns
  // above leave the set as it is, and those requests are served later.
  p.asked.clear();
  p.started = now;
  // Its end asks for a frame, which takes the findings and starts no check (one began just now):
  // a window at rest draws nothing for the checks.
  p.job = runner.start("forge file check", [paths = std::move(paths)](jobs::JobContext&) {
    std::map<std::string, FileFacts> found;
    for (const std::string& path : paths) found[path] = check_file(path);
    return found;
  });
}

}  // namespace

// Views ---------------------------------------------------------------------------------------

ViewTarget view_target(const ForgeState& s) {
  // Says what the worksheet should show, in one of three forms: a message (nothing to load),
  // `loading` (wait for the table list), or a request. `load_key` names the source of the rows, as
  // in "db1|orders|/x/a.sqlite", with a query's hash added; `view_key` adds the filters and sorts.
  // Equal view keys mean the same page, which is how `advance_view` tells whether it has work to
  // do.
  ViewTarget t;
  const DatabaseItem* db = selected_database(s);
  if (!db) {
    t.message = text(s, K::select_a_database_and_table_710);
    return t;
  }
  const TableItem* table = selected_table(s);
  if (!table) {
    t.load_key = t.view_key = db->id + "|none";
    t.message = text(s, K::select_a_table);
    return t;
  }
  // Comes before the path check: until the list has been read for this database, the stored table
  // may no longer be in the file, and a load could ask for a name that is not there.
  if (s.tables_job.running() || s.loaded_database != db->id) {
    t.load_key = t.view_key = db->id + "|" + table->name + "|loading";
    t.loading = true;
    return t;
  }
  auto path = database_file_path(s, *db);
  if (!path) {
    t.load_key = t.view_key = db->id + "|" + table->name + "|nopath";
    t.message = text(s, K::no_source_file_linked_upload);
    return t;
  }
  ViewRequest req;
  req.path = *path;
  req.table = table->name;
  req.text_fallback = true;
  t.load_key = db->id + "|" + table->name + "|" + *path;
  std::vector<std::string> columns = column_names(*table);
  // A query is matched on its file alone, so it stays in force when another table of the same file
  // is selected. The hash of its text goes into the key, so a different query on the same table
  // counts as a different source.
  if (s.active_query && s.active_query->replica_path == *path) {
    req.sample_sql = s.active_query->sql;
    req.text_fallback = false;
    t.load_key += "|sample:" + std::to_string(hash_text(s.active_query->sql));
    columns = s.active_query->columns;
  }
  // The settings are brought up to date on a copy, because the state is const here. `advance_view`
  // carries the copy over into `s.view` when the source has changed.
  req.view = s.view;
  // A view made for another source starts over (the sync the panel does each frame).
  // A query's rows keep the query's own order until the user sorts them.
  if (!columns.empty()) workspace::sync_worksheet_view(req.view, t.load_key, columns, req.sample_sql.has_value());
  // The built SQL stands for the filters and sorts: whatever changes that SQL changes the key and
  // leads to a reload, and a setting that leaves it alone does not.
  t.view_key = t.load_key + "|view:" + workspace::build_filter_sort_sql(req.view);
  t.request = std::move(req);
  return t;
}

// True while tables are being read and while the rows on display belong to another view than the
// wanted one. A target that only has a message is not loading.
bool view_loading(const ForgeState& s) {
  ViewTarget t = view_target(s);
  return t.loading || (t.request && s.sample.view_key != t.view_key);
}

void forget_sample(ForgeState& s) {
  // No real key can equal this word: keys made for a database contain a "|", and the key without a
  // database is empty. The next `advance_view` with a request therefore loads again, while the old
  // rows stay on display until the new page is there.
  s.sample.view_key = "forgotten";
  s.table_data_changed = true;
  s.builder_columns.known.clear();  // read again from the files as they are now
}

namespace {

// Takes an ended table list first, then starts a read if the selected database has none. A list
// that arrives after the user moved to another database is dropped, and that database is read
// again when it is next selected.
void advance_tables(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  if (lists::ensure_selected_id(s.schema.databases, s.schema.selected_database)) save_schema(s, status);
  if (auto r = s.tables_job.take()) {
    const std::string id = s.tables_job_database;
    s.tables_job = {};
    s.loading_database.reset();
    for (DatabaseItem& d : s.schema.databases) d.busy = false;
    if (s.schema.selected_database == id) {
      // Set before the outcome is examined: a failed read counts as loaded too, so its error is
      // told once and the read is not repeated on the next call.
      s.loaded_database = id;
      if (!*r) {
        status = "TableForge: " + r->error();
      } else if (DatabaseItem* db = find_database(s, id)) {
        apply_table_list(*db, **r);
        // The table a saved query wants, left here by `open_saved_query`. It is used up even when
        // no table bears the name, so a later, unrelated read does not move the selection; the
        // choice of `apply_table_list` then stands.
        if (auto want = std::exchange(s.select_table_after_load, std::nullopt))
          for (const TableItem& t : db->tables)
            if (t.name == *want) {
              db->selected_table = t.id;
              break;
            }
        save_schema(s, status);
        forget_sample(s);
      }
    }
  }
  const auto& sel = s.schema.selected_database;
  // Nothing to do when the selected database is loaded or being read. A job still running for
  // another database does not stop this one: it is replaced below.
  if (!sel || s.loaded_database == sel || (s.tables_job.running() && s.tables_job_database == *sel)) return;
  DatabaseItem* db = find_database(s, sel);
  std::string path = db && file_present(s, db->source_path) ? db->source_path : std::string();
  if (path.empty()) {
    // Nothing to read: the stored tables stand.
    s.loaded_database = sel;
    s.loading_database.reset();
    return;
  }
  for (DatabaseItem& d : s.schema.databases) d.busy = d.id == *sel;
  s.loading_database = sel;
  s.tables_job_database = *sel;
  s.tables_job = runner.start("forge tables", [path](jobs::JobContext& ctx) {
    ctx.report(0, 0, "Loading tables");
    return scan_replica_tables(path);
  });
}

// Keeps `s.sample` equal to what `view_target` asks for. The target is worked out before an ended
// load is taken, so the page is judged by what is wanted now and not by what was wanted when the
// load began.
void advance_view(ForgeState& s, jobs::JobRunner& runner) {
  ViewTarget t = view_target(s);
  if (auto r = s.view_job.take()) {
    s.view_job = {};
    // A page for another view is dropped; the current one starts below.
    if (s.view_job_key == t.view_key) {
      TableSample next;
      next.load_key = s.view_job_load_key;
      next.view_key = s.view_job_key;
      if (*r) {
        next.columns = std::move((*r)->columns);
        next.rows = std::move((*r)->rows);
        next.null = std::move((*r)->null);
        next.total_rows = (*r)->total_rows;
      } else {
        // A failed load becomes a sample too, with a message and the key of the wanted view.
        // Because the keys match, the same load is not tried again until the view changes or
        // `forget_sample` is called.
        next.message = r->error();
      }
      s.sample = std::move(next);
    }
  }
  if (!t.request) {
    // Selection hints and the loading state need no load; the old rows stay while tables load.
    if (!t.loading) {
      // With only a message to show, a load under way has lost its purpose and is let go. The
      // empty sample takes over the target's keys and its message.
      s.view_job.reset();
      s.sample = TableSample{t.load_key, t.view_key, {}, {}, t.message, 0, {}};
    }
    return;
  }
  // The view settings follow the source the rows come from: the columns of the rows loaded for
  // it, else the stored columns the target was synced with.
  if (!s.sample.message && !s.sample.columns.empty() && s.sample.load_key == t.load_key)
    workspace::sync_worksheet_view(s.view, t.load_key, s.sample.columns, t.request->sample_sql.has_value());
  else if (s.view.key != t.load_key && !t.request->view.fields.empty())
    s.view = t.request->view;
  // Both checks compare whole view keys. If the sort is changed while a page loads, the running
  // job's key no longer fits, so that job is let go and a load for the new order begins.
  if (s.sample.view_key == t.view_key) return;
  if (s.view_job.running() && s.view_job_key == t.view_key) return;
  s.view_job.reset();
  s.view_job_key = t.view_key;
  s.view_job_load_key = t.load_key;
  ViewRequest req = *t.request;
  s.view_job = runner.start("forge view", [req](jobs::JobContext& ctx) -> Result<ViewPage> {
    // The callback works both ways: it passes the row counts on to the job's progress, and it
    // answers false once the job is cancelled.
    return load_view(req, [&ctx](std::uint64_t done, std::uint64_t expected) {
      ctx.report(done, expected, "Loading matching rows…");
      return !ctx.cancelled();
    });
  });
}

// Builds replicas with an older import stamp again from their source file. The work is spread over
// several calls: wait for the file check, read the stamp in a job, start the rebuild in a job,
// take its result. Each stage returns when its answer is not there yet, so a call never waits.
void advance_rebuild(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  if (auto r = s.rebuild_job.take()) {
    s.rebuild_job = {};
    // The database is found by the id noted at the start, so the result reaches the right entry
    // even after the selection has moved. If the entry was removed meanwhile, a successful result
    // changes nothing.
    DatabaseItem* db = find_database(s, s.rebuild_database);
    if (!*r) {
      status = "TableForge: " + r->error();
    } else if (db) {
      std::vector<ReplicaTableInfo> infos;
      for (const ImportedTable& t : **r) infos.push_back(ReplicaTableInfo{t.name, t.columns, false});
      // Columns named anew by the rebuild replace the stored ones.
      for (TableItem& t : db->tables) t.columns.clear();
      apply_table_list(*db, infos);
      save_schema(s, status);
      forget_sample(s);
      status = "TableForge: " + tr_fmt(s.lang, TextKey::rebuilt_from, {db->name, s.rebuild_source});
    }
    return;
  }
  // The rebuild waits for a running import, so the two do not read and write large files side by
  // side.
  if (s.rebuild_job.running() || s.import_job.running()) return;
  DatabaseItem* db = find_database(s, s.schema.selected_database);
  // Once a check has found the file and when it changed.
  const FileFacts* facts = db ? file_facts(s, db->source_path) : nullptr;
  if (!facts || !facts->present || !s.data_dir) return;
  const auto mtime = facts->mtime;
  if (auto r = s.stamp_job.take()) {
    s.stamp_job = {};
    if (*r) s.stamps.insert_or_assign((*r)->path, ForgeState::StampCheck{(*r)->mtime, (*r)->stamp, false, (*r)->replica});
  }
  auto known = s.stamps.find(db->source_path);
  // A stamp is remembered per path and holds for one modification time. When the file changes, its
  // time differs, the stamp is read again, and the new record starts with `tried` false.
  if (known == s.stamps.end() || known->second.mtime != mtime) {
    // Whether the file is one of the replica folder's own is found by the job too: the user's
    // own files are never rebuilt.
    if (!s.stamp_job.valid())
      s.stamp_job = runner.start("forge replica stamp", [path = db->source_path, mtime, dir = *s.data_dir](jobs::JobContext&) {
        // For a file outside the replica folder the stamp is not read. The 0 stored then says
        // nothing about the file; it is the `replica` flag that keeps such a file from being
        // rebuilt further down.
        const bool replica = is_replica_path(dir, path);
        return ForgeState::StampRead{path, mtime, replica ? read_import_version(path) : 0, replica};
      });
    return;
  }
  ForgeState::StampCheck& check = known->second;
  if (!check.replica || check.tried || check.stamp >= 3) return;
  auto source = rebuild_source_of(*db, check.stamp, s.files.files, [&](const std::string& p) { return file_present(s, p); });
  // Marked before the source is examined, so a replica without a source file, or one whose rebuild
  // fails, is not tried again on each call while this record stands.
  check.tried = true;
  if (!source) return;
  const std::string replica = db->source_path;
  // A text file brings no table name, so the replica's selected or first table lends its own. A
  // workbook brings names for its tables, hence only a text source has to give up when no name is
  // found.
  std::string table;
  if (const TableItem* t = find_table(*db, db->selected_table)) table = t->name;
  else if (!db->tables.empty()) table = db->tables.front().name;
  if (table.empty() && !source->second) return;
  s.rebuild_database = db->id;
  s.rebuild_source = fs::path(source->first).filename().string();
  const std::string src = source->first;
  const bool workbook = source->second;
  s.rebuild_job = runner.start("forge rebuild", [src, replica, table, workbook](jobs::JobContext& ctx) -> Result<std::vector<ImportedTable>> {
    auto progress = [&ctx](std::uint64_t done, std::uint64_t total) {
      ctx.report(done, total, "Rebuilding");
      return !ctx.cancelled();
    };
    if (workbook) return import_workbook_into_replica(src, replica, progress);
    // A tab unless the extension is .csv in any letter case. For .csv the delimiter is detected,
    // and a comma is taken when that fails, so a failed detection does not stop a rebuild.
    char delimiter = '\t';
    if (ascii_lower(fs::path(src).extension().string()) == ".csv") delimiter = detect_file_delimiter(src).value_or(',');
    auto cols = import_text_into_replica(src, replica, table, delimiter, progress);
    if (!cols) return tl::unexpected(cols.error());
    // Wraps the one table in a list so that both kinds of source give the same result.
    // `advance_rebuild` uses only the name and columns; the remaining fields are fillers.
    return std::vector<ImportedTable>{ImportedTable{table, std::move(*cols), 0, 0, TableEnd::TwoEmpty}};
  });
}

// The `recipe_` fields were set by `start_recipe` and describe the job, not the present selection,
// so the new column goes to the right table even if the user has moved on.
void advance_recipe(ForgeState& s, std::string& status) {
  auto r = s.recipe_job.take();
  if (!r) return;
  s.recipe_job = {};
  // Kept apart from the status text, as a plain yes or no. `start_recipe` clears it, so an empty
  // value means that no recipe has ended since the last one started.
  s.recipe_outcome = r->has_value();
  if (!*r) {
    status = "TableForge: " + tr_fmt(s.lang, TextKey::failed_3204, {recipe_title(s.lang, s.recipe_kind), r->error()});
    return;
  }
  if (DatabaseItem* db = find_database(s, s.recipe_database))
    for (TableItem& t : db->tables)
      if (t.name == s.recipe_table) t.columns.push_back(new_forge_column_item(s.recipe_column));
  save_schema(s, status);
  forget_sample(s);
  status = "TableForge: " + tr_fmt(s.lang, TextKey::added_the_column_to_row, {s.recipe_column, std::to_string(**r)});
}

// Takes the outcome of dedupe and fill alike, as they share one job slot. The number in the result
// means removed rows for the first and updated cells for the second, and `tool_is_dedupe` picks
// the wording to match.
void advance_tool(ForgeState& s, std::string& status) {
  auto r = s.tool_job.take();
  if (!r) return;
  s.tool_job = {};
  s.tool_outcome = r->has_value();
  if (!*r) {
    status = "TableForge: " + (s.tool_is_dedupe ? tr_fmt(s.lang, TextKey::deduplicate_failed, {r->error()})
                                                : tr_fmt(s.lang, TextKey::failed_3204, {s.tool_label, r->error()}));
    return;
  }
  forget_sample(s);
  s.table_data_changed = true;
  const std::string n = std::to_string(**r);
  status = "TableForge: " + (s.tool_is_dedupe ? tr_fmt(s.lang, TextKey::deduplicate_removed_duplicate_row_s, {n})
                                              : tr_fmt(s.lang, TextKey::updated_cell_s, {s.tool_label, n}));
}

void advance_export(ForgeState& s, std::string& status) {
  auto r = s.export_job.take();
  if (!r) return;
  s.export_job = {};
  if (!*r) {
    status = "TableForge: " + std::string(lookup_text(s.lang, TextKey::export_failed)) + " — " + r->error();
    return;
  }
  const ForgeExportOutcome& o = **r;
  // A copy of the whole database has no row count to tell and is not entered in the export
  // history. Row exports go on to the lines below.
  if (o.copied_database) {
    status = "TableForge: " + tr_fmt(s.lang, TextKey::copied_sqlite_database_to, {o.destination});
    return;
  }
  status = "TableForge: " + (o.rows == 1 ? tr_fmt(s.lang, static_cast<TextKey>(9402), {o.destination})
                                         : tr_fmt(s.lang, TextKey::exported_rows_to, {std::to_string(o.rows), o.destination}));
  // If the history cannot be written, that error takes the place of the success message. The
  // exported file itself is there all the same.
  if (auto saved = s.history.add(workspace::make_export_history_entry(o.destination, o.rows, o.bytes)); !saved)
    status = "TableForge: " + saved.error();
}

// The job has built the whole database entry; here it joins the list. Until this point an import
// leaves no trace in `s.schema`, so a failed one needs nothing undone in the list.
void advance_import(ForgeState& s, std::string& status) {
  auto r = s.import_job.take();
  if (!r) return;
  s.import_job = {};
  if (!*r) {
    status = "TableForge: " + r->error();
    return;
  }
  DatabaseItem db = std::move((*r)->database);
  // The new database is selected only when none is: an import ending is no act of the user's,
  // and must not move the view from under a Sample query or a rename being typed. The status
  // line names it.
  const bool select = !selected_database(s);
  if (select) {
    s.schema.selected_database = db.id;
    // Makes `advance_tables` read the new database. `advance` calls it right after this function,
    // so the read begins in the same call.
    s.loaded_database.reset();
  }
  s.schema.databases.push_back(std::move(db));
  save_schema(s, status);
  if (select) forget_sample(s);
  // Read from the list's last entry because `db` was moved into it just above.
  status = "TableForge: " + s.schema.databases.back().name;
  if ((*r)->padded_rows > 0)
    status += " · " + tr_fmt(s.lang, TextKey::short_rows_padded_with_empty, {std::to_string((*r)->padded_rows)});
  // Filled sheet rows below where a sheet's table ends are told, never left out unsaid.
  for (const SheetCut& c : (*r)->cuts)
    status += " · " + c.table + ": " + sheet_cut_text(s.lang, c.end, c.left_out, c.rows);
}

// `sql_job_prefix` tells which place asked for the run. It opens the status text, and only
// "TableForge Sample" also sets or clears the error shown at the editor.
void advance_sql(ForgeState& s, std::string& status) {
  auto r = s.sql_job.take();
  if (!r) return;
  s.sql_job = {};
  const std::string& prefix = s.sql_job_prefix;
  if (!*r) {
    status = prefix + ": " + r->error();
    if (prefix == "TableForge Sample") s.editor.last_error = r->error();
    return;
  }
  const SqlRun& run = **r;
  std::string note = run.more_text ? " " + text(s, K::only_the_first_statement_ran) : std::string();
  // A statement that returns rows becomes the active query, and the worksheet shows its rows from
  // then on. A statement that only changes data leaves an active query in force. Either way the
  // sample is forgotten, as the rows on display may be out of date.
  if (run.query) {
    // The file the query ran on, where a rename since moved it.
    s.active_query = ActiveSampleQuery{current_replica_path(s, s.sql_job_path), run.sql, run.columns};
    status = prefix + ": " + text(s, K::query_applied_to_worksheet_use) + note;
  } else {
    status = prefix + ": " + tr_fmt(s.lang, K::ok_row_s_affected_table, {std::to_string(run.changes)}) + note;
  }
  if (prefix == "TableForge Sample") s.editor.last_error.reset();
  forget_sample(s);
}

// Refreshes the progress shown on each saved query. The one being opened gets its state from
// `query_open_status` and the others are set to idle, so no entry keeps an old state after another
// query was opened.
void advance_query_open(ForgeState& s, std::string& status) {
  bool busy = false;
  for (QueryItem& q : s.queries.queries) {
    if (!s.pending_query_open || q.id != s.pending_query_open->query_id) {
      q.run_status = QueryRunStatus::Idle;
      continue;
    }
    std::string msg;
    std::uint8_t step = 0;
    q.run_status = query_open_status(s, *s.pending_query_open, msg, step);
    q.job_text = msg;
    q.run_steps = step;
    // The status is worked out anew on each call, and a failure stays a failure. `error_shown`
    // lets it write to the status line once, so that later messages are not covered again.
    if (q.run_status == QueryRunStatus::Failed && !s.pending_query_open->error_shown) {
      s.pending_query_open->error_shown = true;
      status = "TableForge: " + msg + ".";
    }
    busy = busy || q.run_status == QueryRunStatus::Running;
  }
  (void)busy;
}

// Declared ahead because `advance` calls some of them; the bodies stand with the list edits, in a
// later block of the same unnamed namespace.
void advance_replica_edits(ForgeState& s, jobs::JobRunner& runner, std::string& status);
void mark_busy_databases(ForgeState& s);
void take_table_edits(ForgeState& s, const Result<TableEditOutcome>& done, std::string& status);
void advance_table_edits(ForgeState& s, std::string& status);

}  // namespace

// Lets a caller collect an ended export without running the rest of `advance`. While the export
// still runs it changes nothing.
void take_forge_export(ForgeState& s, std::string& status) { advance_export(s, status); }

// The order carries meaning. File and table edits come first, so that the later steps find the new
// paths and names. An import comes before the table read it may call for. The steps that can
// forget the sample come before the view, which then reloads in the same call. Saved queries are
// judged after the view, because their state depends on it, and the busy marks come last, because
// they overwrite those set on the way.
void advance(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  if (!load_stores(s, runner)) return;
  advance_presence(s, runner);
  advance_builder_columns(s, runner);
  advance_replica_edits(s, runner, status);
  advance_table_edits(s, status);
  advance_import(s, status);
  advance_tables(s, runner, status);
  advance_rebuild(s, runner, status);
  advance_recipe(s, status);
  advance_tool(s, status);
  advance_export(s, status);
  advance_sql(s, status);
  advance_view(s, runner);
  advance_query_open(s, status);
  mark_busy_databases(s);
}

// As database ----------------------------------------------------------------------------------

bool import_running(const ForgeState& s) { return s.import_job.running(); }
jobs::Progress import_progress(const ForgeState& s) { return s.import_job.progress(); }

// Turns a listed file into a database. True means a job was started; the entry itself appears when
// `advance_import` takes the result. False comes without a message when an import is already
// running or the id is unknown, and with one when there is no data folder.
bool start_as_database(ForgeState& s, jobs::JobRunner& runner, const std::string& file_id, std::string& status) {
  if (s.import_job.running()) return false;
  auto it = std::find_if(s.files.files.begin(), s.files.files.end(), [&](const FileItem& f) { return f.id == file_id; });
  if (it == s.files.files.end()) return false;
  // Copied, since the job outlives this call and the list of files may change while it runs.
  const FileItem item = *it;
  std::string base = file_base_name(item);
  bool taken = std::any_of(s.schema.databases.begin(), s.schema.databases.end(),
                           [&](const DatabaseItem& d) { return d.name == base; });
  std::string name = taken ? lists::unique_item_name(base, s.schema.databases) : base;
  DatabaseItem db = new_forge_database_item(name);
  const std::string ext = file_extension_lower(item).value_or("");
  // Whether the file is SQLite whatever its name is read from its first bytes, by the job.
  const bool importable = !item.path.empty() && (ext == "csv" || ext == "tsv" || ext == "xls" || ext == "xlsx" || ext == "xlsm");
  std::optional<fs::path> replica_place;
  if (importable) {
    if (!s.data_dir) {
      status = tr_prefixed_fmt(s.lang, "TableForge", K::create_replica_dir_failed, {lookup_text(s.lang, K::no_data_folder)});
      return false;
    }
    // The replica is named after the new entry's id, so two databases made from files of the same
    // name do not share one. The place is settled here, although the job drops it when the file
    // turns out to be SQLite.
    replica_place = replica_path(*s.data_dir, db.id);
  }
  s.import_name = item.name;
  s.import_job = runner.start("forge import", [item, db, ext, replica_place](jobs::JobContext& ctx) mutable -> Result<NewDatabase> {
    ctx.report(0, 0, item.name);
    const bool sqlite = is_sqlite_item(item);
    // The content outranks the extension: a SQLite file named data.csv is linked as it is, and
    // neither the text import nor the workbook import sees it.
    const std::optional<fs::path> replica = sqlite ? std::nullopt : replica_place;
    auto progress = [&ctx, &item](std::uint64_t done, std::uint64_t total) {
      ctx.report(done, total, item.name);
      return !ctx.cancelled();
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    std::uint64_t padded = 0;
    std::vector<SheetCut> cuts;
    if (sqlite) {
      if (item.path.empty()) return tl::unexpected(std::string("SQLite file path is missing."));
      auto list = list_replica_tables(item.path);
      if (!list) return tl::unexpected(list.error());
      for (const ReplicaTableInfo& t : *list) tables.emplace_back(t.name, t.columns);
      // A SQLite file without tables still gets one entry, so the new database has something to
      // select.
      if (tables.empty()) tables.emplace_back("main", std::vector<std::string>{"id"});
      db.source_path = item.path;  // the user's file is used where it lies
    } else if (replica && (ext == "csv" || ext == "tsv")) {
      char delimiter = '\t';
      if (ext == "csv") {
        auto d = detect_file_delimiter(item.path);
        // An import stops when the delimiter cannot be detected, while `advance_rebuild` goes on
        // with a comma for the same file.
        if (!d) return tl::unexpected(d.error());
        delimiter = *d;
      }
      const std::string table = file_base_name(item);
      auto cols = import_text_into_replica(item.path, *replica, table, delimiter, progress, &padded);
      if (!cols) return tl::unexpected(cols.error());
      tables.emplace_back(table, std::move(*cols));
      db.source_path = replica->string();
    } else if (replica) {
      auto imported_tables = import_workbook_into_replica(item.path, *replica, progress);
      if (!imported_tables) return tl::unexpected(imported_tables.error());
      for (ImportedTable& t : *imported_tables) {
        // Only sheets with rows left out are noted; `advance_import` adds one remark to the status
        // line for each of them.
        if (t.left_out > 0) cuts.push_back(SheetCut{t.name, t.rows, t.left_out, t.end});
        tables.emplace_back(std::move(t.name), std::move(t.columns));
      }
      db.source_path = replica->string();
    } else {
      // Reached for files that are neither SQLite nor of an importable type. The entry is made
      // from what the file item itself tells, and no replica is written.
      tables.emplace_back(default_table_name(item), source_column_names(item));
    }
    for (auto& [name, cols] : tables) db.tables.push_back(table_item_from_scan(name, cols));
    if (!db.tables.empty()) db.selected_table = db.tables.front().id;
    return NewDatabase{item.id, std::move(db), padded, std::move(cuts)};
  });
  return true;
}

// Sample tab -----------------------------------------------------------------------------------

Result<std::pair<std::string, std::string>> resolve_selected_table(ForgeState& s) {
  // The gate for work on the selected table: it mends a selection that names nothing, then gives
  // the file and table name as copies a job can keep, or the text of what is missing. A failed
  // save of the mended selection is not told here. A file whose check has not ended passes, so
  // jobs have to cope with a file that is not there.
  std::string ignored;
  if (lists::ensure_selected_id(s.schema.databases, s.schema.selected_database)) save_schema(s, ignored);
  DatabaseItem* db = find_database(s, s.schema.selected_database);
  if (db && lists::ensure_selected_id(db->tables, db->selected_table)) save_schema(s, ignored);
  if (!db) return tl::unexpected(text(s, K::select_a_database_and_table_1356));
  TableItem* t = find_table(*db, db->selected_table);
  if (!t) return tl::unexpected(text(s, K::select_a_table_before_exporting));
  auto path = database_file_path(s, *db);
  if (!path) return tl::unexpected(text(s, K::no_source_file_linked_upload));
  if (!file_present(s, *path)) return tl::unexpected(text(s, K::source_database_file_is_missing));
  return std::make_pair(*path, t->name);
}

// One string for file and table, as in "/x/a.sqlite::orders". `open_saved_query` builds the same
// form by hand, so the two must be changed together.
std::optional<std::string> editor_target_key(ForgeState& s) {
  auto r = resolve_selected_table(s);
  if (!r) return std::nullopt;
  return r->first + "::" + r->second;
}

// Runs the first statement of `sql` on the selected table's file. Complaints go to `status` under
// `prefix`, and to the editor as well when the Sample tab is the one asking. While another run is
// under way the request is dropped without a message.
void start_sample_sql(ForgeState& s, jobs::JobRunner& runner, const std::string& sql, const std::string& prefix,
                      std::string& status) {
  const std::string trimmed(trim(sql));
  if (trimmed.empty()) {
    status = prefix + ": SQL is empty.";
    if (prefix == "TableForge Sample") s.editor.last_error = "SQL is empty.";
    return;
  }
  auto target = resolve_selected_table(s);
  if (!target) {
    status = prefix + ": " + target.error();
    if (prefix == "TableForge Sample") s.editor.last_error = target.error();
    return;
  }
  if (s.sql_job.running()) return;
  // Kept beside the job because the file may be renamed while the statement runs; `advance_sql`
  // turns it into the present path with `current_replica_path`.
  s.sql_job_path = target->first;
  s.sql_job_prefix = prefix;
  const std::string path = target->first;
  s.sql_job = runner.start("forge sql", [path, trimmed](jobs::JobContext& ctx) {
    ctx.report(0, 0, "Running SQL");
    return run_first_statement(path, trimmed);
  });
}

bool sample_sql_running(const ForgeState& s) { return s.sql_job.running(); }

// Decides whether the editor's text changes with the selected table. `seen_target` is the target
// last dealt with, `pending_target` the one an opened saved query is on its way to. With a
// selected and a query opened for b, seen is a and pending is b: nothing happens until b is
// selected, then b becomes seen and the query's text stays. Without the pending mark, targets
// passed on the way would count as seen.
void adapt_editor(ForgeState& s) {
  auto key = editor_target_key(s);
  if (!key) return;
  SqlEditorState& e = s.editor;
  if (e.seen_target == key) {
    if (e.pending_target == key) e.pending_target.reset();
    return;
  }
  if (e.pending_target) {
    if (e.pending_target == key) {
      e.pending_target.reset();
      e.seen_target = key;
    }
    return;
  }
  // Only a blank editor is filled with a starting query. Text that is already there stays when
  // another table is selected.
  if (trim(e.sql).empty()) {
    const TableItem* t = selected_table(s);
    if (t && !t->columns.empty()) e.sql = sample_table_sql(t->name, column_names(*t), 1);
  }
  e.seen_target = key;
}

// Replaces whatever the editor holds, unlike `adapt_editor`. Without a table that has columns it
// leaves the text alone and says so.
void apply_sql_preset(ForgeState& s, int mode, std::string& status) {
  auto target = resolve_selected_table(s);
  const TableItem* t = selected_table(s);
  if (!target || !t || t->columns.empty()) {
    status = "TableForge: " + text(s, K::select_a_database_table_first_711);
    return;
  }
  s.editor.sql = sample_table_sql(t->name, column_names(*t), mode);
}

// Uses the rule of `view_target`: the file decides, not the table. Should one of the two change,
// the other has to follow, or the panel would claim a query that the worksheet does not show.
bool sample_query_applies(ForgeState& s) {
  if (!s.active_query) return false;
  auto target = resolve_selected_table(s);
  return target && target->first == s.active_query->replica_path;
}

void clear_sample_query(ForgeState& s, std::string& status) {
  // The query has to be gone before the next `view_target`, whose key then lacks the query's part,
  // so that the plain table is loaded.
  s.active_query.reset();
  s.editor.last_error.reset();
  forget_sample(s);
  status = "TableForge Sample: " + text(s, K::restored_table_view);
}

// List edits -------------------------------------------------------------------------------------

fs::path replica_rename_target(const fs::path& old_path, const std::string& name) {
  // Makes a file name from a shown name: ASCII letters, digits and "-" stay, and any other
  // character becomes "_". "Umsätze 2024" gives Ums_tze_2024.sqlite, or Ums_tze_2024_2.sqlite when
  // that is taken. A result equal to `old_path` means there is nothing to move.
  std::string clean;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Goes by characters, not bytes, so "ä" turns into one "_" and not two. What comes out is
    // plain ASCII, so the cut to the greatest length below cannot split a character.
    char32_t cp = utf8_next(name, pos);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-';
    clean += keep ? static_cast<char>(cp) : '_';
  }
  // The file name stays well inside what a file system takes (255 bytes on most), whatever the
  // length of the name the entry shows; the suffix of a taken name fits after it.
  constexpr std::size_t kMaxStem = 100;
  if (clean.size() > kMaxStem) clean.resize(kMaxStem);
  if (clean.empty()) clean = "database";
  const fs::path dir = old_path.parent_path();
  fs::path candidate = dir / (clean + ".sqlite");
  // The file's present name is accepted before the disk is asked, here and in the loop, or the
  // file would count as in its own way. For sales_2.sqlite beside sales.sqlite, the name "sales"
  // ends at sales_2.sqlite and nothing moves.
  if (candidate == old_path) return candidate;
  std::error_code ec;
  for (std::uint64_t k = 2; fs::exists(candidate, ec); ++k) {
    candidate = dir / (clean + "_" + std::to_string(k) + ".sqlite");
    if (candidate == old_path) return candidate;
  }
  return candidate;
}

namespace {

// A replica file's rename or removal, on the job's thread. A file outside the replica folder (the
// user's own, also one reached through a link into it) is never moved or removed.
ReplicaFileOutcome carry_out(const fs::path& data_dir, const ReplicaFileEdit& e) {
  // The outcome is read by its two texts: `error` means the edit failed, `new_path` that the file
  // was moved. Both empty means that a rename had nothing to do, or that a delete left no failure
  // behind.
  ReplicaFileOutcome out{e, {}, {}};
  blocking_read::note_blocking_read("table_forge replica file edit");
  if (!is_replica_path(data_dir, e.path)) return out;
  std::error_code ec;
  const fs::path from(e.path);
  if (e.kind == ReplicaFileEdit::Kind::Rename) {
    const fs::path to = replica_rename_target(from, e.new_name);
    if (to == from) return out;
    fs::rename(from, to, ec);
    if (ec) out.error = ec.message();
    else out.new_path = to.string();
    return out;
  }
  // A file that is already gone counts as deleted, so its entry is not brought back.
  if (!fs::exists(from, ec)) return out;
  fs::remove(from, ec);
  if (ec) out.error = ec.message();
  return out;
}

// The file a waiting rename would move while a job writes it (a table job of the panel or a
// rebuild); empty when none.
std::string file_held_by_a_job(const ForgeState& s) {
  // Collects the files that jobs write: those the panel names through its callback, when one is
  // set, and the replica being rebuilt. Moving such a file would pull it away from under its
  // writer.
  std::set<std::string> written;
  if (s.files_written_by_table_jobs) written = s.files_written_by_table_jobs();
  if (s.rebuild_job.running())
    for (const DatabaseItem& d : s.schema.databases)
      if (d.id == s.rebuild_database) written.insert(d.source_path);
  for (const ReplicaFileEdit& e : s.replica_edits.waiting)
    if (e.kind == ReplicaFileEdit::Kind::Rename && written.count(e.path) > 0) return e.path;
  return {};
}

// Hands all waiting edits to one job, in their order. While a job is there, the queue stays as it
// is and grows; without a data folder nothing is started.
void start_replica_edits(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  ReplicaFileEdits& r = s.replica_edits;
  if (r.job.valid() || r.waiting.empty() || !s.data_dir) return;
  // The edits keep their order: those behind a rename that waits wait too.
  if (std::string held = file_held_by_a_job(s); !held.empty()) {
    // The same file is named once, not on each call: `held_by` remembers it until the queue moves
    // on or another file is in the way.
    if (held != r.held_by)
      status = "TableForge: " + tr_fmt(s.lang, K::the_rename_waits_for_the, {fs::path(held).filename().string()});
    r.held_by = std::move(held);
    return;
  }
  r.held_by.clear();
  // The entries whose rename is in this job, kept because the job takes the edits with it and
  // `mark_busy_databases` could no longer find them in the queue.
  r.running_for.clear();
  for (const ReplicaFileEdit& e : r.waiting)
    if (e.kind == ReplicaFileEdit::Kind::Rename) r.running_for.insert(e.database_id);
  r.job = runner.start("forge replica files", [edits = std::exchange(r.waiting, {}), dir = *s.data_dir](jobs::JobContext& ctx) {
    std::vector<ReplicaFileOutcome> out;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      ctx.report(i, edits.size());
      out.push_back(carry_out(dir, edits[i]));
    }
    return out;
  });
  status = "TableForge: " + text(s, K::updating_the_database_file);
}

void go_back(ForgeState& s, std::vector<ReplicaFileEdits::WayBack> back);

// Kept flat, so one look finds where a file is now: moves into the old path follow on to the new
// one, and a path a file now lies at again is no longer a former one.
void note_replica_move(ForgeState& s, const std::string& from, const std::string& to) {
  // After moves a to b and b to c the map holds a→c and b→c. If the file then goes back to a, the
  // key a is erased and b→a and c→a remain. Without the erase, a would still be taken for a former
  // place.
  for (auto& [former, now] : s.moved_replicas)
    if (now == from) now = to;
  s.moved_replicas.erase(to);
  s.moved_replicas[from] = to;
  std::erase_if(s.moved_replicas, [](const auto& m) { return m.first == m.second; });
  if (s.active_query && s.active_query->replica_path == from) s.active_query->replica_path = to;
}

// What the job did, into the lists: renamed files are named by every entry that named them, a
// rename that failed puts the entry's name back, and the outcome goes to `status`.
void take_replica_outcomes(ForgeState& s, const Result<std::vector<ReplicaFileOutcome>>& done, std::string& status) {
  ReplicaFileEdits& r = s.replica_edits;
  bool files_changed = false;
  // One message has to stand for the whole batch: the first success fills it, and a failure
  // replaces what is there, so an error is not hidden behind a success.
  std::string told;
  if (!done) {
    told = "TableForge: " + done.error();
  } else {
    for (const ReplicaFileOutcome& o : *done) {
      const ReplicaFileEdit& e = o.edit;
      const std::string name = fs::path(e.path).filename().string();
      if (e.kind == ReplicaFileEdit::Kind::Delete) {
        if (!o.error.empty()) {
          told = tr_prefixed_fmt(s.lang, "TableForge", K::delete_database_file_failed, {o.error});
          // The file could not be deleted, so its entry comes back from the copy kept in the edit,
          // at its old position. That position is capped by the list's present length: with
          // position 4 and two entries left, it goes to the end.
          if (e.removed && !find_database(s, e.database_id)) {
            DatabaseItem back = *e.removed;
            back.source_path = e.path;  // where the file is now, had a rename moved it first
            auto& dbs = s.schema.databases;
            dbs.insert(dbs.begin() + static_cast<std::ptrdiff_t>(std::min(e.position, dbs.size())), std::move(back));
          }
        } else if (told.empty()) {
          told = "TableForge: " + tr_fmt(s.lang, K::deleted, {name});
        }
        files_changed = true;
        continue;
      }
      DatabaseItem* db = find_database(s, e.database_id);
      if (!o.error.empty()) {
        told = tr_prefixed_fmt(s.lang, "TableForge", K::rename_database_file_failed, {o.error});
        // The name the file could not follow goes back, unless the user renamed it again since.
        if (db && db->name == e.new_name) db->name = e.old_name;
        continue;
      }
      if (o.new_path.empty()) continue;
      // Every entry that named the file, and every edit still waiting for it, follows it.
      for (DatabaseItem& d : s.schema.databases)
        if (d.source_path == e.path) d.source_path = o.new_path;
      // Edits queued while the job ran still carry the old path. Without this the next job would
      // look for the file where it no longer is.
      for (ReplicaFileEdit& w : r.waiting)
        if (w.path == e.path) w.path = o.new_path;
      note_replica_move(s, e.path, o.new_path);
      files_changed = true;
      if (told.empty())
        told = "TableForge: " + tr_fmt(s.lang, K::renamed_3312, {name, fs::path(o.new_path).filename().string()});
    }
  }
  if (files_changed) forget_sample(s);
  // Saved directly and not through `save_schema`, because the result is needed below: it decides
  // whether the moves have to be taken back.
  const store::SaveResult saved = save_schema_store(s.schema);
  tell_save(saved, told);
  // Should the store not be written with the moves, the store on disk still names the files
  // where they were: the way back of each move is kept until the write is known to be on disk.
  std::vector<ReplicaFileEdits::WayBack> back;
  if (done)
    for (const ReplicaFileOutcome& o : *done) {
      const ReplicaFileEdit& e = o.edit;
      // Moves that are themselves a way back get none of their own, or a store that goes on
      // failing would send the files to and fro.
      if (e.kind != ReplicaFileEdit::Kind::Rename || e.undo || o.new_path.empty() || !o.error.empty()) continue;
      // Here the edit's two names serve different ends: `old_name` is the name the entry takes
      // back, and the new name is the stem of the former file. When "Sales" in sales.sqlite became
      // "Orders", the way back moves Orders.sqlite to the stem sales, and "Orders" is kept beside
      // it as the name shown meanwhile.
      back.push_back({ReplicaFileEdit{ReplicaFileEdit::Kind::Rename, e.database_id, o.new_path, e.old_name,
                                      fs::path(e.path).stem().string(), {}, 0, true},
                      e.new_name});
    }
  const auto store_file = store::store_path(kSchemaStore);
  // Three cases: the save failed at once, and the moves go back now; the write is still queued,
  // and they wait in `unconfirmed` for `confirm_moves`; the write is done, and the ways back are
  // dropped.
  if (!saved) go_back(s, std::move(back));
  else if (store_file && store::write_queued_pending(*store_file))
    r.unconfirmed.insert(r.unconfirmed.end(), back.begin(), back.end());
  if (told.empty()) told = "TableForge: " + text(s, K::done_465);
  status = told;
}

// The moves whose store write failed go back (by a job, as they came), and the entries take their
// names back, so the list and the files say what the store on disk says.
void go_back(ForgeState& s, std::vector<ReplicaFileEdits::WayBack> back) {
  for (ReplicaFileEdits::WayBack& b : back) {
    // The name is put back only while the entry still shows the one that came with the move. If
    // the user has renamed it again since, the newer name stays, but the file goes back all the
    // same.
    if (DatabaseItem* db = find_database(s, b.edit.database_id); db && db->name == b.shown_name)
      db->name = b.edit.old_name;
    s.replica_edits.waiting.push_back(std::move(b.edit));
  }
}

// Once the store write that followed moves has ended: written, they stay; failed (it waits for
// its retry), they go back.
void confirm_moves(ForgeState& s) {
  // Called before `start_replica_edits`, so moves that have to go back join the queue in time for
  // the job started in the same call. While the write is pending nothing is decided.
  ReplicaFileEdits& r = s.replica_edits;
  if (r.unconfirmed.empty()) return;
  const auto path = store::store_path(kSchemaStore);
  if (path && store::write_queued_pending(*path)) return;
  auto back = std::exchange(r.unconfirmed, {});
  if (path && store::save_pending(*path)) go_back(s, std::move(back));
}

// Outcomes are taken first, since they change paths in the queue and may add ways back, and the
// next job starts last, with the queue in its final state.
void advance_replica_edits(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  if (auto done = s.replica_edits.job.take()) {
    s.replica_edits.job = {};
    s.replica_edits.running_for.clear();
    take_replica_outcomes(s, *done, status);
  }
  confirm_moves(s);
  start_replica_edits(s, runner, status);
}

// A database row shows as busy while its tables are read or its file is renamed.
void mark_busy_databases(ForgeState& s) {
  const ReplicaFileEdits& r = s.replica_edits;
  for (DatabaseItem& d : s.schema.databases) {
    const bool renaming = r.running_for.count(d.id) > 0 || std::any_of(r.waiting.begin(), r.waiting.end(), [&](const ReplicaFileEdit& e) {
      return e.kind == ReplicaFileEdit::Kind::Rename && e.database_id == d.id;
    });
    // Worked out from nothing for each entry, so a mark cannot outlive the job that caused it.
    // Deletes need no mark, as their entries have already left the list.
    d.busy = renaming || (s.tables_job.running() && s.tables_job_database == d.id);
  }
}

}  // namespace

bool replica_edits_running(const ForgeState& s) { return s.replica_edits.busy(); }

// One lookup is enough because `note_replica_move` keeps the map flat. A path that never moved
// comes back unchanged.
std::string current_replica_path(const ForgeState& s, const std::string& path) {
  auto it = s.moved_replicas.find(path);
  return it == s.moved_replicas.end() ? path : it->second;
}

// Takes what has ended and starts nothing new. `finish_replica_edits` relies on this: at the exit
// no further job should begin.
void take_replica_edits(ForgeState& s, std::string& status) {
  advance_table_edits(s, status);
  if (auto done = s.replica_edits.job.take()) {
    s.replica_edits.job = {};
    s.replica_edits.running_for.clear();
    take_replica_outcomes(s, *done, status);
  }
}

// Keeps list edits going while no frame is drawn. It does not load the stores itself, since
// without them there is no list to correct.
void advance_replica_edits_between_frames(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  if (!s.stores_loaded) return;
  advance_table_edits(s, status);
  advance_replica_edits(s, runner, status);
  mark_busy_databases(s);
}

void finish_replica_edits(ForgeState& s) {
  std::string status;
  // Table edits are waited for first: they write into the replica under its present path, and only
  // then may the file edits that could move it be finished. There is nobody left to read `status`,
  // so it stays local.
  s.table_edit_job.wait();
  if (auto done = s.table_edit_job.take()) {
    s.table_edit_job = {};
    take_table_edits(s, *done, status);
  }
  s.replica_edits.job.wait();
  take_replica_edits(s, status);
  // Edits no job took up yet are done here, on the exit's own thread, but for a rename of a file a
  // job still writes: that entry keeps naming the file where it is.
  if (!s.replica_edits.waiting.empty() && s.data_dir) {
    std::set<std::string> written;
    if (s.files_written_by_table_jobs) written = s.files_written_by_table_jobs();
    std::vector<ReplicaFileOutcome> out;
    for (const ReplicaFileEdit& e : std::exchange(s.replica_edits.waiting, {}))
      if (e.kind != ReplicaFileEdit::Kind::Rename || written.count(e.path) == 0) out.push_back(carry_out(*s.data_dir, e));
    take_replica_outcomes(s, out, status);
  }
  // The exit's store writes come after this; one that fails is named by the exit's notice.
  s.replica_edits.unconfirmed.clear();
}

// Compares the database list with the one before the user's edit, by id, and turns the differences
// into file edits. The list itself has already been changed by the caller; here the files are made
// to follow.
void apply_database_edits(ForgeState& s, jobs::JobRunner& runner, const std::vector<DatabaseItem>& before,
                          std::string& status) {
  std::vector<ReplicaFileEdit>& waiting = s.replica_edits.waiting;
  for (DatabaseItem& d : s.schema.databases) {
    auto old = std::find_if(before.begin(), before.end(), [&](const DatabaseItem& b) { return b.id == d.id; });
    if (old == before.end() || old->name == d.name || d.source_path.empty()) continue;
    // Only the replica folder's own files follow their names (the job looks at links too).
    if (!s.data_dir || !named_in_replica_folder(*s.data_dir, d.source_path)) continue;
    // A replica that another entry names keeps its file name.
    if (entries_naming(s.schema.databases, d.source_path) > 1) continue;
    // A rename still waiting takes the newest name; the name to put back stays the first.
    auto queued = std::find_if(waiting.begin(), waiting.end(), [&](const ReplicaFileEdit& e) {
      return e.kind == ReplicaFileEdit::Kind::Rename && e.database_id == d.id;
    });
    if (queued != waiting.end()) {
      // From "A" to "B" and on to "C" before the job starts leaves one rename, to "C". The name to
      // put back is still "A", because that is what the file on disk goes with.
      queued->new_name = d.name;
      queued->undo = false;  // a move the user asked for again
    }
    else waiting.push_back({ReplicaFileEdit::Kind::Rename, d.id, d.source_path, old->name, d.name, {}, 0, false});
  }
  for (std::size_t at = 0; at < before.size(); ++at) {
    // A removed entry no longer counts itself, so a file is free to go when 0 entries name it,
    // whereas the rename above allows 1, the renamed entry.
    const DatabaseItem& old = before[at];
    bool kept = std::any_of(s.schema.databases.begin(), s.schema.databases.end(),
                            [&](const DatabaseItem& d) { return d.id == old.id; });
    if (kept) continue;
    // An entry whose file stays (none, one of the user's own, one another entry names) is gone
    // once the list is saved: the status line says so instead of naming it still.
    const bool file_goes = !old.source_path.empty() && s.data_dir &&
                           named_in_replica_folder(*s.data_dir, old.source_path) &&
                           entries_naming(s.schema.databases, old.source_path) == 0;
    if (!file_goes) {
      status = "TableForge: " + tr_fmt(s.lang, K::deleted, {old.name});
      continue;
    }
    // A rename that has not started is pointless once the entry is gone, and the file is deleted
    // under the name it has now.
    std::erase_if(waiting, [&](const ReplicaFileEdit& e) {
      return e.kind == ReplicaFileEdit::Kind::Rename && e.database_id == old.id;
    });
    // The whole entry and its position travel with the edit, so that `take_replica_outcomes` can
    // put it back if the file cannot be deleted.
    waiting.push_back({ReplicaFileEdit::Kind::Delete, old.id, old.source_path, old.name, {}, old, at, false});
  }
  // The list is saved before the job is started, so the save is not left waiting for the file
  // edits.
  save_schema(s, status);
  start_replica_edits(s, runner, status);
}

namespace {

// The edits of a database's tables list carried out on its file, on the job's thread: `db` holds
// the list as the user left it, and leaves as the file allows it.
TableEditOutcome carry_out_table_edits(DatabaseItem db, const std::vector<TableItem>& before,
                                       const std::optional<fs::path>& data_dir, AppLocale lang) {
  blocking_read::note_blocking_read("table_forge replica file edit");
  // Works in three passes on its own copy: new entries, renames, removals. Where the file refuses,
  // the copy is set back to what the file has. The corrected list, the last message and whether
  // the file changed go back in the outcome.
  TableEditOutcome out;
  out.database_id = db.id;
  std::string& status = out.status;
  auto was_listed = [&](const std::string& id) {
    return std::any_of(before.begin(), before.end(), [&](const TableItem& b) { return b.id == id; });
  };
  // The file's own tables, read once when an entry's new name must be checked against them.
  std::optional<std::vector<std::string>> file_tables;
  // SQLite takes names that differ only in ASCII letter case for one table.
  auto name_taken = [&](const std::string& name, const std::string& id) {
    // With a table orders, an entry named "Orders" is refused: both have the key "orders". The
    // list is searched first, and the file is read only if that finds nothing. If the file cannot
    // be listed, the entries alone decide.
    const std::string key = ascii_lower(name);
    for (const TableItem& t : db.tables)
      if (t.id != id && ascii_lower(t.name) == key) return true;
    if (!file_tables) {
      file_tables.emplace();
      if (exists(db.source_path))
        if (auto listed = list_replica_tables(db.source_path))
          for (const ReplicaTableInfo& info : *listed) file_tables->push_back(ascii_lower(info.name));
    }
    return std::find(file_tables->begin(), file_tables->end(), key) != file_tables->end();
  };
  // New entries ("New table", Clone) are list entries only; one that would bear the name of a
  // table the database already has is refused, as it would show that table's rows and take it
  // along when deleted.
  std::erase_if(db.tables, [&](TableItem& t) {
    if (was_listed(t.id)) return false;
    if (name_taken(t.name, t.id)) {
      status = "TableForge: " + tr_fmt(lang, K::a_table_named_is_already, {t.name});
      return true;
    }
    // The note of where a clone came from serves this one message. Taking it out here keeps a
    // later edit from telling the same clone again.
    if (auto from = std::exchange(t.cloned_from, std::nullopt))
      status = "TableForge: " + tr_fmt(lang, K::cloned_as_the_list_entry, {*from, t.name});
    return false;
  });
  for (TableItem& t : db.tables) {
    auto old = std::find_if(before.begin(), before.end(), [&](const TableItem& b) { return b.id == t.id; });
    if (old == before.end() || old->name == t.name) continue;
    if (!old->in_file) {
      // Renaming an entry only: it may not take a name the database already has.
      if (name_taken(t.name, t.id)) {
        status = "TableForge: " + tr_fmt(lang, K::a_table_named_is_already, {t.name});
        t.name = old->name;
      }
      continue;
    }
    if (auto r = rename_replica_table(db.source_path, old->name, t.name); !r) {
      status = "TableForge: " + r.error();
      // The old name returns to the entry, so the list keeps naming a table that the file really
      // has.
      t.name = old->name;
    } else {
      out.changed = true;
    }
  }
  // A file outside the replica folder is the user's own. Its tables are not dropped here: the
  // entry goes back into the list and the name is noted, so that the user can be asked first.
  const bool own_file = !(data_dir && is_replica_path(*data_dir, db.source_path));
  for (const TableItem& old : before) {
    bool kept = std::any_of(db.tables.begin(), db.tables.end(), [&](const TableItem& t) { return t.id == old.id; });
    if (kept) continue;
    // An entry that never was a table of the file goes without touching the file.
    if (!old.in_file) {
      // Removing a mere entry is told only when the database still has a table of that name, which
      // may otherwise look as if it should have gone too.
      if (name_taken(old.name, old.id))
        status = "TableForge: " + tr_fmt(lang, K::removed_the_list_entry_the, {old.name});
      continue;
    }
    if (own_file) {
      out.need_consent.push_back(old.name);
      db.tables.push_back(old);
      continue;
    }
    if (auto r = drop_replica_table(db.source_path, old.name); !r) {
      status = "TableForge: " + r.error();
      // Put back at the end of the list, not at its old position; the entry keeps its id, so a
      // selection of it can hold.
      db.tables.push_back(old);
    } else {
      out.changed = true;
    }
  }
  out.tables = std::move(db.tables);
  return out;
}

// Only what identifies the entries: a flag a job sets on a row does not make the list another.
bool same_entries(const std::vector<TableItem>& a, const std::vector<TableItem>& b) {
  // Order and length count: the four-iterator form of `std::equal` gives false for lists of
  // different length and does not read past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TableItem& x, const TableItem& y) { return x.id == y.id && x.name == y.name; });
}

void take_table_edits(ForgeState& s, const Result<TableEditOutcome>& done, std::string& status) {
  // Emptied at once, whatever the outcome, so the next job is not compared with a list from an
  // earlier one.
  const std::vector<TableItem> started_from = std::exchange(s.table_edits_from, {});
  if (!done) {
    status = "TableForge: " + done.error();
    return;
  }
  std::string told = done->status;
  DatabaseItem* db = find_database(s, done->database_id);
  // The list the job started from is the one it corrects; one read again meanwhile shows the file.
  if (db && same_entries(db->tables, started_from)) {
    db->tables = done->tables;
    lists::ensure_selected_id(db->tables, db->selected_table);
    // One table is asked about at a time. If two were removed from the user's own file, both are
    // back in the list and the question names the first.
    if (!done->need_consent.empty())
      s.consent_wanted = TableConsent{db->id, done->need_consent.front(), db->source_path};
  }
  if (done->changed) forget_sample(s);
  save_schema(s, told);
  // The save writes its failure into `told`, so an error shows in place of the job's message. When
  // neither has anything to say, a plain "done" replaces the note that the file is being updated.
  status = told.empty() ? "TableForge: " + text(s, K::done_465) : told;
}

void advance_table_edits(ForgeState& s, std::string& status) {
  if (auto done = s.table_edit_job.take()) {
    s.table_edit_job = {};
    take_table_edits(s, *done, status);
  }
}

}  // namespace

bool table_edits_running(const ForgeState& s) { return s.table_edit_job.valid(); }

// Compares the selected database's tables with the list before the user's edit and sends a job to
// the file if it has to follow. The status stays at "updating" until `take_table_edits` brings the
// outcome.
void apply_table_edits(ForgeState& s, jobs::JobRunner& runner, const std::vector<TableItem>& before,
                       std::string& status) {
  DatabaseItem* db = find_database(s, s.schema.selected_database);
  if (!db) return;
  // Without a file there is nothing to check or change: the entries are all there is, and the
  // clone notes are dropped because no job will use them up.
  if (db->source_path.empty()) {
    for (TableItem& t : db->tables) t.cloned_from.reset();
    save_schema(s, status);
    return;
  }
  // Only a new entry, a rename or a removal asks anything of the file.
  const bool added = std::any_of(db->tables.begin(), db->tables.end(), [&](const TableItem& t) {
    return std::none_of(before.begin(), before.end(), [&](const TableItem& b) { return b.id == t.id; });
  });
  const bool renamed_or_removed = std::any_of(before.begin(), before.end(), [&](const TableItem& b) {
    auto now = std::find_if(db->tables.begin(), db->tables.end(), [&](const TableItem& t) { return t.id == b.id; });
    return now == db->tables.end() || now->name != b.name;
  });
  if ((!added && !renamed_or_removed) || s.table_edit_job.valid()) {
    save_schema(s, status);
    return;
  }
  // The list as the job gets it. `take_table_edits` compares it with the list at the end, to see
  // whether the result still applies.
  s.table_edits_from = db->tables;
  s.table_edit_job = runner.start("forge table edits", [db = *db, before, dir = s.data_dir, lang = s.lang](jobs::JobContext&) {
    return carry_out_table_edits(db, before, dir, lang);
  });
  status = "TableForge: " + text(s, K::updating_the_database_file);
}

// The second half of the consent question: once the user has agreed, the table is dropped even
// from a file outside the replica folder. It uses the slot of `apply_table_edits`, so the outcome
// is taken the same way and only one of the two can run.
void drop_confirmed_table(ForgeState& s, jobs::JobRunner& runner, const std::string& database_id,
                          const std::string& table_name, std::string& status) {
  DatabaseItem* db = find_database(s, database_id);
  if (!db || db->source_path.empty() || s.table_edit_job.valid()) return;
  s.table_edits_from = db->tables;
  s.table_edit_job = runner.start("forge table drop", [db = *db, table_name](jobs::JobContext&) -> Result<TableEditOutcome> {
    blocking_read::note_blocking_read("table_forge replica file edit");
    TableEditOutcome out;
    out.database_id = db.id;
    out.tables = db.tables;
    if (auto r = drop_replica_table(db.source_path, table_name); !r) {
      // A refused drop is returned as an outcome with the list unchanged, not as an error of the
      // job, so the entry stays and the reason reaches the status line.
      out.status = "TableForge: " + r.error();
      return out;
    }
    std::erase_if(out.tables, [&](const TableItem& t) { return t.name == table_name; });
    out.changed = true;
    return out;
  });
  status = "TableForge: " + text(s, K::updating_the_database_file);
}

// Saved queries ----------------------------------------------------------------------------------

void open_saved_query(ForgeState& s, const std::string& query_id, std::string& status) {
  // Puts the query's text into the editor and heads for its database and table, found by name. The
  // way there can take several frames, through a table read and a view load; `pending_query_open`
  // keeps what was asked for, so that `advance_query_open` can tell how far it has come.
  auto it = std::find_if(s.queries.queries.begin(), s.queries.queries.end(),
                         [&](const QueryItem& q) { return q.id == query_id; });
  if (it == s.queries.queries.end()) return;
  const QueryItem q = *it;
  auto names = selected_names(s);
  const bool same = names && names->first == q.database && names->second == q.table;
  std::optional<std::string> query_key;
  for (const DatabaseItem& d : s.schema.databases)
    if (d.name == q.database) {
      if (!d.source_path.empty()) query_key = d.source_path + "::" + q.table;
      break;
    }
  s.editor.sql = q.sql;
  s.editor.last_error.reset();
  // If the target is already selected, it is marked as seen at once. Otherwise `adapt_editor` is
  // told which target to wait for, so the restored text is not taken for that of a table passed on
  // the way.
  if (same) {
    s.editor.pending_target.reset();
    if (auto k = editor_target_key(s)) s.editor.seen_target = k;
  } else {
    s.editor.pending_target = query_key;
  }
  s.active_query.reset();
  forget_sample(s);
  if (!lists::trim_unicode(q.database).empty()) {
    DatabaseItem* db = nullptr;
    for (DatabaseItem& d : s.schema.databases)
      if (d.name == q.database) {
        db = &d;
        break;
      }
    const bool blank_table = lists::trim_unicode(q.table).empty();
    if (db) {
      s.schema.selected_database = db->id;
      // If the table list is not read yet, selecting now would be undone or miss the table, so the
      // name is left for `advance_tables`. With the list at hand the table is selected here, and a
      // name left over from an earlier query is cleared.
      if (s.loaded_database != db->id || s.tables_job.running()) {
        s.select_table_after_load = blank_table ? std::nullopt : std::optional<std::string>(q.table);
      } else {
        if (!blank_table)
          for (const TableItem& t : db->tables)
            if (t.name == q.table) {
              db->selected_table = t.id;
              break;
            }
        s.select_table_after_load.reset();
      }
    } else {
      s.select_table_after_load = blank_table ? std::nullopt : std::optional<std::string>(q.table);
    }
  }
  s.pending_query_open = PendingQueryOpen{q.id, q.database, q.table, false};
  status = "TableForge: " + tr_fmt(s.lang, K::restored_query, {q.name});
}

// Judges from the state alone how far an opened query has come; it changes nothing in the lists.
// The steps run from 0, switching database, over 1, loading tables or switching table, to 2,
// loading the table's rows. A query without a database has nowhere to go and is done at once.
QueryRunStatus query_open_status(const ForgeState& s, const PendingQueryOpen& open, std::string& msg,
                                 std::uint8_t& step) {
  const auto& sel = s.schema.selected_database;
  const bool loading = sel && s.loading_database == sel && s.tables_job.running();
  const bool ready = sel && s.loaded_database == sel && !s.tables_job.running();
  auto names = selected_names(s);
  const DatabaseItem* db = selected_database(s);
  const bool db_selected = db && db->name == open.database;
  const bool table_selected = names && names->first == open.database && names->second == open.table;
  if (lists::trim_unicode(open.database).empty()) return QueryRunStatus::Done;
  // While the selected database's tables are being read for the first time, no name is judged
  // missing: the list may still be about to change. The message then comes from the end of the
  // function.
  if (!(sel && s.loaded_database != sel && loading)) {
    bool any = std::any_of(s.schema.databases.begin(), s.schema.databases.end(),
                           [&](const DatabaseItem& d) { return d.name == open.database; });
    if (!loading && !s.schema.databases.empty() && !any) {
      msg = "Database '" + open.database + "' not found";
      return QueryRunStatus::Failed;
    }
    if (db_selected && ready) {
      if (lists::trim_unicode(open.table).empty()) return QueryRunStatus::Done;
      bool has = std::any_of(db->tables.begin(), db->tables.end(), [&](const TableItem& t) { return t.name == open.table; });
      // A table is called missing only when no view is loading and no selection is still to be
      // made. Before that, its absence may be a passing state.
      if (!s.view_job.running() && !s.select_table_after_load && !has) {
        msg = "Table '" + open.table + "' not found";
        return QueryRunStatus::Failed;
      }
      if (table_selected && !view_loading(s)) return QueryRunStatus::Done;
      msg = table_selected ? "Loading table" : "Switching table";
      step = table_selected ? 2 : 1;
      return QueryRunStatus::Running;
    }
  }
  msg = db_selected ? "Loading tables" : "Switching database";
  step = db_selected ? 1 : 0;
  return QueryRunStatus::Running;
}

// Blankness is tested on the trimmed text, but the query is stored as it was typed. Its name comes
// from the selected table, or is "Query" without one, and is made unique among the saved queries.
void save_query_from_editor(ForgeState& s, const std::string& sql, std::string& status) {
  if (trim(sql).empty()) {
    status = "TableForge: " + text(s, K::write_sql_in_sample_first);
    return;
  }
  auto names = selected_names(s);
  std::string base = names && !lists::trim_unicode(names->second).empty() ? names->second : std::string("Query");
  QueryItem q = new_forge_query_item(lists::unique_item_name(base, s.queries.queries));
  if (names) {
    // Names and not ids are stored, and `open_saved_query` searches by them: after a rename of the
    // database or table the query no longer finds its target.
    q.database = names->first;
    q.table = names->second;
  }
  q.sql = sql;
  s.queries.selected = q.id;
  s.queries.queries.push_back(q);
  save_queries(s, status);
  status = "TableForge: " + tr_fmt(s.lang, K::saved_to_queries, {q.name});
}

// Lists the tables and columns the query builder can offer, without reading a file. Columns come
// from the stored entry, else from earlier reads. If neither has them, the table is listed without
// columns and asked for, and a later call has them once `advance_builder_columns` has read them.
Result<BuilderCatalogue> builder_table_picker(const ForgeState& s) {
  const DatabaseItem* db = selected_database(s);
  if (!db) return tl::unexpected(text(s, K::select_a_database));
  auto path = database_file_path(s, *db);
  if (!path) return tl::unexpected(text(s, K::no_source_file_linked_upload));
  if (db->tables.empty()) return tl::unexpected(text(s, K::this_database_has_no_tables));
  BuilderCatalogue out;
  out.catalogue_key = db->id + "|" + *path;
  for (const TableItem& t : db->tables) {
    std::vector<std::string> cols = column_names(t);
    if (cols.empty()) {
      const auto key = std::make_pair(*path, t.name);
      auto it = s.builder_columns.known.find(key);
      if (it != s.builder_columns.known.end()) cols = it->second;
      else s.builder_columns.asked.insert(key);
    }
    out.table_list.emplace_back(t.name, std::move(cols));
    if (db->selected_table == t.id) out.selected_name = t.name;
  }
  return out;
}

void start_recipe(ForgeState& s, jobs::JobRunner& runner, const Recipe& recipe, std::string& status) {
  if (s.recipe_job.running()) return;
  auto target = resolve_selected_table(s);
  if (!target) {
    status = "TableForge: " + target.error();
    return;
  }
  // Cleared only when a recipe is really about to start, so an attempt without a usable table
  // leaves the former outcome standing.
  s.recipe_outcome.reset();
  s.recipe_kind = recipe.kind;
  // The selection holds a value here: `resolve_selected_table` fails when no database is selected.
  // These notes are what `advance_recipe` goes by at the end, whatever is selected then.
  s.recipe_database = *s.schema.selected_database;
  s.recipe_table = target->second;
  s.recipe_column = recipe_column_name(recipe);
  const auto path = target->first;  // copies, not a structured binding: clang 14 cannot capture one
  const auto table = target->second;
  s.recipe_job = runner.start("forge recipe", [path, table, recipe](jobs::JobContext& ctx) {
    ctx.report(0, 0, "Recipe");
    return run_recipe_replica(path, table, recipe);
  });
}

// Dedupe and fill ----------------------------------------------------------------------------------

bool tool_running(const ForgeState& s) { return s.tool_job.running(); }

// Removes duplicate rows by way of a job. A request while another tool runs is dropped without a
// message. The label and the kind are set before the target is resolved.
void start_dedupe(ForgeState& s, jobs::JobRunner& runner, const std::vector<std::string>& match_columns,
                  const std::vector<KeepRule>& rules, std::string& status) {
  if (s.tool_job.running()) return;
  s.tool_is_dedupe = true;
  s.tool_label = "Deduplicate";
  auto target = resolve_selected_table(s);
  if (!target) {
    status = "TableForge: " + tr_fmt(s.lang, TextKey::deduplicate_failed, {target.error()});
    return;
  }
  const auto path = target->first;  // copies, not a structured binding: clang 14 cannot capture one
  const auto table = target->second;
  s.tool_outcome.reset();
  s.tool_job = runner.start("forge dedupe", [path, table, match_columns, rules](jobs::JobContext& ctx) -> Result<std::uint64_t> {
    ctx.report(0, 0, "Deduplicate");
    // The file's own columns, byte for byte.
    auto columns = replica_table_columns(path, table);
    if (!columns) return fail(columns.error());
    auto has = [&](const std::string& c) { return std::find(columns->begin(), columns->end(), c) != columns->end(); };
    // Every named column is looked up before any row is touched, so a misspelled or outdated name
    // ends the job with the file unchanged. The comparison is exact: "Name" does not match "name".
    for (const std::string& m : match_columns)
      if (!has(m)) return fail("Match column `" + m + "` was not found.");
    for (const KeepRule& r : rules)
      if (!has(r.column)) return fail("Order column `" + r.column + "` was not found.");
    if (rules.empty()) return fail("Enable at least one keep rule.");
    return dedupe_replica(path, table, match_columns, rules);
  });
}

// Shares `tool_job` with dedupe, so the two never run at once and `advance_tool` takes both.
// `label` is the name of the action, used in the progress and in the final message.
void start_fill(ForgeState& s, jobs::JobRunner& runner, const FillRequest& request, FillMode mode,
                const std::string& label, std::string& status) {
  if (s.tool_job.running()) return;
  s.tool_is_dedupe = false;
  s.tool_label = label;
  auto target = resolve_selected_table(s);
  if (!target) {
    status = "TableForge: " + tr_fmt(s.lang, TextKey::failed_3204, {label, target.error()});
    return;
  }
  const auto path = target->first;  // copies, not a structured binding: clang 14 cannot capture one
  const auto table = target->second;
  s.tool_outcome.reset();
  s.tool_job = runner.start("forge fill", [path, table, request, mode, label](jobs::JobContext& ctx) -> Result<std::uint64_t> {
    ctx.report(0, 0, label);
    auto columns = replica_table_columns(path, table);
    if (!columns) return fail(columns.error());
    return run_fill_replica(path, table, *columns, request, mode);
  });
}

// Export ---------------------------------------------------------------------------------------

bool export_running(const ForgeState& s) { return s.export_job.valid(); }

Result<std::pair<std::string, std::string>> export_source(ForgeState& s) {
  // Looked at before `resolve_selected_table` gets to mend the selection: an export should not go
  // ahead with a table the user did not choose.
  if (!selected_table(s)) return fail(std::string(lookup_text(s.lang, TextKey::select_a_table_before_exporting)));
  return resolve_selected_table(s);
}

// The view gets its key when `advance_view` has synced it with a source. Without one there are no
// settings an export could follow.
Status export_view_ready(const ForgeState& s) {
  if (s.view.key.empty()) return fail(std::string(lookup_text(s.lang, TextKey::open_the_worksheet_tab_once)));
  return {};
}

Status start_forge_export(ForgeState& s, jobs::JobRunner& runner, const ForgeExportFormat& format,
                          const std::string& delimiter, const fs::path& destination) {
  // `valid()` and not `running()`: an export that has ended but was not taken yet still holds the
  // slot, so its outcome cannot be overwritten before `advance_export` has told it.
  if (s.export_job.valid()) return fail(std::string(lookup_text(s.lang, TextKey::an_export_is_already_running)));
  auto source = export_source(s);
  if (!source) return fail(source.error());
  const auto path = source->first;  // copies, not a structured binding: clang 14 cannot capture one
  const auto table = source->second;
  if (format.kind == ForgeExportKind::SqliteCopy) {
    // The source is looked at by the job: a frame does not wait on the disk.
    s.export_job = runner.start("forge sqlite copy", [path, destination, missing = text(s, K::source_database_file_is_missing),
                                                      same = text(s, K::choose_a_different_path_cannot)](
                                                         jobs::JobContext& ctx) -> Result<ForgeExportOutcome> {
      ctx.report(0, 1, "Copying");
      blocking_read::note_blocking_read("table_forge export check");
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) return fail(missing);
      // Copying a database onto itself would put the only copy at stake, so the job ends before
      // anything is written.
      if (same_file_path(path, destination)) return fail(same);
      return copy_forge_database(path, destination);
    });
    return {};
  }
  if (auto ready = export_view_ready(s); !ready) return ready;
  ForgeExportRequest r;
  r.path = path;
  r.table = table;
  r.view = s.view;
  // The same condition as in `view_target`, so the export takes the query's rows when the
  // worksheet shows them and the table's rows otherwise.
  if (s.active_query && s.active_query->replica_path == path) r.sample_sql = s.active_query->sql;
  switch (format.kind) {
    case ForgeExportKind::Json: r.format = workspace::ExportFileFormat::json(); break;
    case ForgeExportKind::Xlsx: r.format = workspace::ExportFileFormat::xlsx(); break;
    case ForgeExportKind::Xls: r.format = workspace::ExportFileFormat::xls(); break;
    // The remaining kinds are plain text and differ by the delimiter the caller passes.
    default: r.format = workspace::ExportFileFormat::delimited(delimiter); break;
  }
  r.destination = destination;
  s.export_job = runner.start("forge export", [r](jobs::JobContext& ctx) {
    auto out = run_forge_export(r, &ctx);
    // The size the history records, read here rather than by the frame that takes the outcome.
    if (out) {
      blocking_read::note_blocking_read("table_forge export check");
      std::error_code ec;
      const auto size = fs::file_size(out->destination, ec);
      // A size that cannot be read is entered as 0. The export has already succeeded and is not
      // failed for it.
      out->bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    }
    return out;
  });
  return {};
}

void clear_forge_export_history(ForgeState& s, std::string& status) {
  // An empty history needs no write, so there is no failure to tell either.
  if (s.history.entries().empty()) return;
  if (auto saved = s.history.clear(); !saved) status = "TableForge: " + saved.error();
}

// Schema -----------------------------------------------------------------------------------------

namespace {

// `job_key` records what the text is read for, and `asked` whether the user asked for a reload.
// `sync_schema_editor` uses the first to drop a late result and the second to choose where an
// error is shown. A read still under way is replaced.
void start_schema_read(SchemaEditorState& e, jobs::JobRunner& runner, const std::string& path, const std::string& table,
                       bool asked) {
  e.job_key = path + "::" + table;
  e.asked = asked;
  e.job = runner.start("forge schema", [path, table](jobs::JobContext&) { return read_table_ddl(path, table); });
}

}  // namespace

// Takes a finished text first and then looks whether the selected table has changed. It can run on
// each frame: as long as the target stays the same, no new read starts.
void sync_schema_editor(ForgeState& s, jobs::JobRunner& runner, std::string& status) {
  SchemaEditorState& e = s.schema_editor;
  auto target = resolve_selected_table(s);
  const std::optional<std::string> key =
      target ? std::optional<std::string>(target->first + "::" + target->second) : std::nullopt;
  if (e.job.valid()) {
    if (auto r = e.job.take()) {
      const std::string read_for = std::exchange(e.job_key, {});
      const bool asked = std::exchange(e.asked, false);
      e.job = {};
      // A text read for a table no longer selected is dropped.
      if (key && read_for == *key && e.target_key == key) {
        // A reload the user asked for tells its failure in the status line and leaves the text as
        // it was. A read that followed a change of table has no older text to keep, so its error
        // is shown in the editor.
        if (*r) e.text = **r;
        else if (asked) status = "TableForge Schema: " + r->error();
        else e.error = r->error();
      }
    }
  }
  if (!key) {
    e.target_key.reset();  // a text dropped on the way is read again once a table is selected
    return;
  }
  if (e.target_key == key) return;
  // Set before the read has succeeded, so a table whose text cannot be read is tried once and not
  // on each frame; `reload_schema_editor` is the way to try again.
  e.target_key = key;
  e.text.clear();
  e.error.reset();
  start_schema_read(e, runner, target->first, target->second, false);
}

// Does nothing unless the editor already shows the selected table, as a change of table is the
// business of `sync_schema_editor`. The old text stays in place until the new one has arrived.
void reload_schema_editor(ForgeState& s, jobs::JobRunner& runner) {
  SchemaEditorState& e = s.schema_editor;
  auto target = resolve_selected_table(s);
  if (!target || e.target_key != target->first + "::" + target->second) return;
  start_schema_read(e, runner, target->first, target->second, true);
}

// Replaces the editor's text with a SELECT of the table's columns. When the entry knows its
// columns this happens at once; otherwise a job reads them from the file.
void select_into_schema_editor(ForgeState& s, jobs::JobRunner& runner) {
  SchemaEditorState& e = s.schema_editor;
  auto target = resolve_selected_table(s);
  const TableItem* t = selected_table(s);
  if (!target || !t || e.target_key != target->first + "::" + target->second) return;
  const std::string from = "\nFROM " + quote_sqlite_ident(target->second) + ";";
  if (!t->columns.empty()) {
    e.text = select_list_sql(column_names(*t)) + from;
    return;
  }
  const auto path = target->first;  // copies, not a structured binding: clang 14 cannot capture one
  const auto table = target->second;
  // The job borrows the slot and key of the schema read, so `sync_schema_editor` puts its text
  // into the editor, or drops it if another table is selected by then.
  e.job_key = path + "::" + table;
  e.asked = false;
  // Columns the file does not give leave the SELECT of every column.
  e.job = runner.start("forge select", [path, table, from](jobs::JobContext&) -> Result<std::string> {
    auto columns = replica_table_columns(path, table);
    return select_list_sql(columns ? *columns : std::vector<std::string>{}) + from;
  });
}

}  // namespace wd::table_forge
