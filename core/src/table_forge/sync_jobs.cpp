/*
 * Runs a table operation as a background job and keeps the list of jobs until their outcomes are
 * collected. `dispatch` copies what it needs from the request, starts the job and adds an entry;
 * the job calls `run_sync_request`, which picks the function for the operation, and that one picks
 * the replica or the live call. Failures come back as outcomes with a message. An entry leaves the
 * list only through `poll`, so the owner has to keep polling, also after `detach`.
 */
#include "table_forge/sync_jobs.hpp"

#include "common/text.hpp"
#include "table_forge/table_ops.hpp"

namespace wd::table_forge {

namespace sp = sql_pier;

// The reference points into `target` and is valid only as long as that object lives; do not pass a
// temporary and keep the result.
const std::string& sync_target_table(const SyncTarget& target) {
  if (const auto* r = std::get_if<ReplicaTarget>(&target)) return r->table;
  return std::get<sp::LiveTable>(target).table;
}

// The \x1f between the parts keeps neighbours from running together: file `ab` with table `c` and
// file `a` with table `bc` give different keys. Of the connection parameters only host and port
// take part, so two logins to one live table share a key.
std::string sync_target_key(const SyncTarget& target) {
  if (const auto* r = std::get_if<ReplicaTarget>(&target)) return "replica\x1f" + r->db_path + "\x1f" + r->table;
  const auto& l = std::get<sp::LiveTable>(target);
  return "live\x1f" + std::to_string(static_cast<int>(l.engine)) + "\x1f" + l.params.host + "\x1f" +
         std::to_string(l.params.port) + "\x1f" + l.database + "\x1f" + l.table;
}

// `None` falls through to the last return so that there is a text for every value; the run itself
// then refuses it.
TextKey sync_start_stage(SyncOp op) {
  switch (op) {
    case SyncOp::Clear: return TextKey::clearing_rows;
    case SyncOp::Import: return TextKey::reading_file;
    case SyncOp::Clone: return TextKey::creating_table;
    case SyncOp::Rename: return TextKey::renaming;
    case SyncOp::None: break;
  }
  return TextKey::reading_file;
}

namespace {

SyncOutcome failed(std::string message) {
  SyncOutcome o;
  o.kind = SyncOutcome::Kind::Failed;
  o.message = std::move(message);
  return o;
}

// Wraps the optional job context: without one, reports are dropped and `cancelled` is false, so
// the run functions need no null checks of their own for stages.
struct Reporter {
  AppLocale lang;
  jobs::JobContext* ctx;
  void stage(TextKey key, std::uint64_t done = 0, std::uint64_t total = 0) const {
    if (ctx) ctx->report(done, total, std::string(lookup_text(lang, key)));
  }
  bool cancelled() const { return ctx && ctx->cancelled(); }
};

// Reads, maps and only then writes: a bad file or mapping ends the run before the target is
// touched. The clearing for Replace is left to the import call, which gets the `replace` flag.
SyncOutcome run_import(const SyncRequest& q, const Reporter& rep) {
  rep.stage(TextKey::reading_file);
  auto source = read_sync_source(q.source_path, q.format, q.delimiter);
  if (!source) return failed(source.error());
  // Filled sheet rows below where the table ends are told with the outcome, never dropped unsaid.
  std::string left_out;
  // Built here because it needs the row count, and the rows are moved away by the mapping step
  // below.
  if (source->left_out > 0)
    left_out = ". " + sheet_cut_text(rep.lang, source->end, source->left_out, source->rows.size());
  // Last stop before the write calls; a cancel seen here leaves the table as it was, even with
  // Replace.
  if (rep.cancelled()) return failed("cancelled");
  rep.stage(TextKey::mapping_columns, 0, source->rows.size());
  // From here on `source->rows` is moved from; counts must come from `mapped`.
  auto mapped = apply_sync_mapping(source->headers, std::move(source->rows), q.columns, q.mapping);
  if (!mapped) return failed(mapped.error());
  const bool replace = q.mode == ImportMode::Replace;
  const std::uint64_t total = mapped->rows.size();
  rep.stage(replace ? TextKey::clearing_table : TextKey::inserting_rows, 0, total);
  bool cleared_reported = !replace;
  // Passes the row counts on and answers whether to continue: false once a cancel was asked for.
  RowProgress progress = [&](std::uint64_t done, std::uint64_t all) {
    if (!cleared_reported) cleared_reported = true;
    if (rep.ctx) rep.ctx->report(done, all, std::string(lookup_text(rep.lang, TextKey::inserting_rows)));
    return !rep.cancelled();
  };
  SyncOutcome o;
  o.kind = SyncOutcome::Kind::Imported;
  if (const auto* r = std::get_if<ReplicaTarget>(&q.target)) {
    auto n = import_rows_replica(r->db_path, r->table, *mapped, replace, progress);
    if (!n) return failed(n.error());
    o.rows = *n;
    // "Imported 1 row into …", "Imported {} rows into …"; fewer kept than sent is said.
    if (*n < total)
      o.message = tr_fmt(rep.lang, TextKey::imported_of_rows_into_the,
                         {std::to_string(*n), std::to_string(total), r->table, std::to_string(*n)});
    else
      o.message = *n == 1 ? tr_fmt(rep.lang, static_cast<TextKey>(9403), {r->table})
                          : tr_fmt(rep.lang, static_cast<TextKey>(9405), {std::to_string(*n), r->table});
  } else {
    const auto& live = std::get<sp::LiveTable>(q.target);
    auto n = import_rows_live(live, *mapped, replace, progress, rep.lang);
    if (!n) return failed(n.error());
    o.rows = *n;
    // Three wordings: 3 kept of 5 sent names both numbers, exactly 1 of 1 takes the singular text,
    // 5 of 5 the plural one.
    if (*n < total)
      o.message = tr_fmt(rep.lang, TextKey::imported_only_of_rows_into,
                         {std::to_string(*n), std::to_string(total), live.database, live.table, std::to_string(*n)});
    else
      o.message = *n == 1 ? tr_fmt(rep.lang, static_cast<TextKey>(9404), {live.database, live.table})
                          : tr_fmt(rep.lang, static_cast<TextKey>(9406), {std::to_string(*n), live.database, live.table});
  }
  // Empty when nothing was cut, so both kinds of target can append it unconditionally.
  o.message += left_out;
  return o;
}

SyncOutcome run_clear(const SyncRequest& q, const Reporter& rep) {
  rep.stage(TextKey::deleting_rows);
  SyncOutcome o;
  o.kind = SyncOutcome::Kind::Cleared;
  if (const auto* r = std::get_if<ReplicaTarget>(&q.target)) {
    auto n = clear_table_replica(r->db_path, r->table);
    if (!n) return failed(n.error());
    o.message = tr_fmt(rep.lang, TextKey::cleared_row_s_from_3310, {std::to_string(*n), r->table});
  } else {
    const auto& live = std::get<sp::LiveTable>(q.target);
    auto n = clear_table_live(live);
    if (!n) return failed(n.error());
    // The live call may succeed without a count: `*n` is then an empty optional and the message
    // says every row was cleared. With a count, `**n` reaches the number.
    o.message = *n ? tr_fmt(rep.lang, TextKey::cleared_row_s_from_3311, {std::to_string(**n), live.database, live.table})
                   : tr_fmt(rep.lang, TextKey::cleared_every_row_from, {live.database, live.table});
  }
  return o;
}

// The trimmed name is used for the call, the message and the outcome alike, so whoever reads
// `new_name` sees the name that was really sent.
SyncOutcome run_rename(const SyncRequest& q, const Reporter& rep) {
  const std::string name(trim(q.new_name));
  SyncOutcome o;
  o.kind = SyncOutcome::Kind::NameChanged;
  o.old_name = sync_target_table(q.target);
  o.new_name = name;
  if (const auto* r = std::get_if<ReplicaTarget>(&q.target)) {
    if (auto s = rename_table_replica(r->db_path, r->table, name); !s) return failed(s.error());
    o.message = tr_fmt(rep.lang, TextKey::renamed_3312, {r->table, name});
  } else {
    const auto& live = std::get<sp::LiveTable>(q.target);
    if (auto s = rename_table_live(live, name); !s) return failed(s.error());
    o.message = tr_fmt(rep.lang, TextKey::renamed_3313, {live.database, live.table, live.database, name});
  }
  return o;
}

SyncOutcome run_clone(const SyncRequest& q, const Reporter& rep) {
  const std::string name(trim(q.new_name));
  SyncOutcome o;
  o.kind = SyncOutcome::Kind::Cloned;
  o.old_name = sync_target_table(q.target);
  o.new_name = name;
  // The column list is the one from the request, not read back from the new table.
  o.columns = q.columns;
  if (const auto* r = std::get_if<ReplicaTarget>(&q.target)) {
    if (auto s = clone_table_replica(r->db_path, r->table, name); !s) return failed(s.error());
    o.message = tr_fmt(rep.lang, TextKey::created_empty_table, {name});
  } else {
    const auto& live = std::get<sp::LiveTable>(q.target);
    if (auto s = clone_table_live(live, name); !s) return failed(s.error());
    o.message = tr_fmt(rep.lang, TextKey::created_empty_table_from, {name, live.database, live.table});
  }
  return o;
}

}  // namespace

// Catches standard exceptions from every step, so a job ends with an outcome to show instead of
// losing its entry's result.
SyncOutcome run_sync_request(const SyncRequest& q, AppLocale lang, jobs::JobContext* ctx) {
  const Reporter rep{lang, ctx};
  try {
    SyncOutcome o;
    switch (q.op) {
      case SyncOp::Clear: o = run_clear(q, rep); break;
      case SyncOp::Import: o = run_import(q, rep); break;
      case SyncOp::Clone: o = run_clone(q, rep); break;
      case SyncOp::Rename: o = run_rename(q, rep); break;
      case SyncOp::None: return failed("no operation");
    }
    // An import keeps its last row counts on display instead of 1 of 1, and a failure must not
    // read as done.
    if (ctx && o.kind != SyncOutcome::Kind::Imported && o.kind != SyncOutcome::Kind::Failed)
      ctx->report(1, 1, std::string(lookup_text(lang, TextKey::done_465)));
    return o;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

// Refuses while any entry is watched or has the same key. An ended job still counts until `poll`
// takes it, so a new one can start only after that.
Status SyncJobs::dispatch(jobs::JobRunner& runner, SyncRequest request, AppLocale lang) {
  const std::string key = sync_target_key(request.target);
  for (const Running& r : running_)
    if (r.watched || r.key == key) return fail(std::string(lookup_text(lang, TextKey::another_sync_is_already_running)));
  Running entry;
  entry.key = key;
  entry.target = request.target;
  entry.watched = true;
  const TextKey stage = sync_start_stage(request.op);
  entry.start_stage = std::string(lookup_text(lang, stage));
  // The request is moved into the job here, so key, target and stage had to be taken from it
  // before. The job holds no pointer to this object or its entry.
  entry.job = runner.start("table_forge_sync", [q = std::move(request), lang, stage](jobs::JobContext& ctx) {
    ctx.report(0, 0, std::string(lookup_text(lang, stage)));
    return run_sync_request(q, lang, &ctx);
  });
  running_.push_back(std::move(entry));
  return {};
}

// Lets another table's job start at once; the same table stays refused because its entry and key
// remain.
void SyncJobs::detach() {
  for (Running& r : running_) r.watched = false;
}

// Unlike `busy` and `any_running`, this asks the job itself, so an ended job that was not polled
// yet is left out. Two jobs on tables of one file give a single path.
std::set<std::string> SyncJobs::replica_files_written() const {
  std::set<std::string> out;
  for (const Running& r : running_)
    if (const auto* replica = std::get_if<ReplicaTarget>(&r.target); replica && r.job.running())
      out.insert(replica->db_path);
  return out;
}

bool SyncJobs::busy() const {
  for (const Running& r : running_)
    if (r.watched) return true;
  return false;
}

// `dispatch` refuses while an entry is watched, so there is at most one and the first match is the
// right one.
std::optional<jobs::Progress> SyncJobs::watched_progress() const {
  for (const Running& r : running_)
    if (r.watched) {
      jobs::Progress p = r.job.progress();
      if (p.text.empty()) p.text = r.start_stage;
      return p;
    }
  return std::nullopt;
}

// Takes ended jobs out of the list. An entry that `wanted` turns down is not even asked for its
// result, which stays there for the poll that accepts it.
std::vector<FinishedSync> SyncJobs::poll(const std::function<bool(const SyncTarget&)>& wanted) {
  std::vector<FinishedSync> out;
  for (auto it = running_.begin(); it != running_.end();) {
    if (wanted && !wanted(it->target)) {
      ++it;
      continue;
    }
    // Empty while the job still runs; the entry then stays in place for the next poll.
    auto result = it->job.take();
    if (!result) {
      ++it;
      continue;
    }
    FinishedSync f;
    // Two layers: the outer optional says the job ended, the inner result holds the outcome or the
    // job's own error, which becomes a Failed outcome.
    f.outcome = *result ? std::move(**result) : failed(result->error());
    f.target = std::move(it->target);
    f.watched = it->watched;
    out.push_back(std::move(f));
    // `erase` returns the entry after the removed one, so the loop must not advance as well.
    it = running_.erase(it);
  }
  return out;
}

// The prefix follows the kind of target, and a live message also names its database and table.
std::string sync_status_text(AppLocale lang, const SyncTarget& target, const std::string& message) {
  if (const auto* live = std::get_if<sp::LiveTable>(&target))
    return "SqlPier: " + tr_fmt(lang, TextKey::live, {message, live->database, live->table});
  return "TableForge: " + message;
}

}  // namespace wd::table_forge
