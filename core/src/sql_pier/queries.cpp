/*
 * Keeps the saved queries as JSON and works out how far the opening of one of them has come. Field
 * tables drive both reading and writing, so text and state pass through the same descriptions in
 * either direction. Adding a query marks the state dirty, and saving acts on that flag alone. The
 * opening status is computed from a request and the facts of one frame, then copied onto the
 * queries in a separate step.
 */
#include "sql_pier/queries.hpp"

#include "common/json_record.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "lists/identity.hpp"

namespace wd::sql_pier {

// Older files may hold a negative creation time; it reads as 0.
constexpr auto kCreatedSpelling = json::spelling(
    [](const json::Json& v, std::uint64_t& out) -> std::string {
      std::int64_t created = 0;
      if (auto e = json::read_value(v, created); !e.empty()) return e;
      // The value is stored only after a successful read, so an error leaves `out` as it was.
      out = created < 0 ? 0 : static_cast<std::uint64_t>(created);
      return {};
    },
    [](const std::uint64_t& v) { return json::Json(static_cast<std::int64_t>(v)); });

const auto kQueryFields = json::record<QueryItem>(
    "QueryItem", json::required("id", &QueryItem::id), json::required("name", &QueryItem::name),
    json::required("created", &QueryItem::created, kCreatedSpelling),
    json::field("connection_id", &QueryItem::connection_id), json::field("database", &QueryItem::database),
    json::field("table", &QueryItem::table), json::field("sql", &QueryItem::sql));
// The pointer only selects the overload by type and is never read.
const auto& stored_record(const QueryItem*) { return kQueryFields; }

// `dirty` is left out here, so it never reaches the file.
const auto kQueriesFields = json::record<QueriesState>("queries", json::required("queries", &QueriesState::queries),
                                                       json::field("selected", &QueriesState::selected));

namespace {

json::Json to_json(const QueriesState& state) { return json::write_record(kQueriesFields, state); }

Result<QueriesState> from_json(const json::Json& doc) { return json::read_new_record(kQueriesFields, doc); }

}  // namespace

std::string queries_json(const QueriesState& state) { return json::to_pretty(to_json(state)); }

Result<QueriesState> parse_queries(std::string_view text) {
  auto doc = json::parse_strict(text, 16);
  if (!doc) return fail(doc.error());
  return from_json(*doc);
}

QueriesState load_queries() {
  // The error is dropped, so a caller cannot tell a failed load from an empty list.
  auto loaded = store::load_store<QueriesState>(kQueriesFile, [](const json::Json& doc) { return from_json(doc); });
  return loaded ? std::move(*loaded) : QueriesState{};
}

Status save_queries(QueriesState& state) {
  if (!state.dirty) return {};
  auto r = store::save_store_queued(kQueriesFile, to_json(state));
  // Cleared only once the store has taken the JSON; after a refusal the next call tries again.
  if (r) state.dirty = false;
  return r;
}

Result<std::string> add_saved_query(QueriesState& state, const std::string& sql,
                                    const std::optional<QueryTarget>& target) {
  // Checked before anything changes, so blank SQL leaves the list, the selection and the flag
  // alone.
  if (trim(sql).empty()) return fail("Write SQL in Sample first.");
  // Trimming serves only the blank test; the table name itself is used as it stands.
  const std::string base = target && !trim(target->table).empty() ? target->table : std::string("Query");
  QueryItem q = new_pier_query(lists::unique_item_name(base, state.queries));
  if (target) {
    q.connection_id = target->connection_id;
    q.database = target->database;
    q.table = target->table;
  }
  q.sql = sql;
  state.selected = q.id;
  // The id and the name are copied out before the move below, which leaves `q` without dependable
  // texts.
  std::string name = q.name;
  state.queries.push_back(std::move(q));
  state.dirty = true;
  return name;
}

// The checks run from database to table and the first that applies decides, so later ones may rely
// on earlier ones having passed.
QueryOpenStatus evaluate_query_open(AppLocale lang, const QueryOpenRequest& r, const QueryOpenFacts& f) {
  using S = QueryRunStatus;
  auto running = [&](std::uint8_t step, TextKey text) { return QueryOpenStatus{S::Running, step, std::string(lookup_text(lang, text))}; };
  auto failed = [](std::string text) { return QueryOpenStatus{S::Failed, 0, std::move(text)}; };
  if (trim(r.database).empty()) return {S::Done, 0, {}};
  // A missing database is judged only on a settled list; while unbound or loading, the answer
  // falls through to Running.
  if (f.bound && !f.database_loading) {
    if (f.databases_empty) return failed(std::string(lookup_text(lang, TextKey::open_the_connection_first)));
    if (!f.database_listed) return failed(tr_fmt(lang, TextKey::database_not_found, {r.database}));
  }
  // With the database selected but its tables unread this gives step 1, loading tables; with
  // neither it gives step 0.
  if (!(f.database_selected && f.tables_listed))
    return f.database_selected ? running(1, TextKey::loading_tables) : running(0, TextKey::switching_database);
  if (trim(r.table).empty()) return {S::Done, 0, {}};
  // A pending table may not be listed yet, so it does not count as missing.
  if (!f.table_loading && !f.table_listed && !f.table_pending) return failed(tr_fmt(lang, TextKey::table_not_found, {r.table}));
  if (f.table_selected && f.table_loaded && !f.table_loading) return {S::Done, 0, {}};
  return f.table_selected ? running(2, TextKey::loading_table) : running(1, TextKey::switching_table);
}

void set_query_open_status(QueriesState& state, const std::optional<QueryOpenRequest>& request,
                           const QueryOpenStatus& status) {
  // Each call rewrites all queries, which also clears the status of one opened earlier.
  for (QueryItem& q : state.queries) {
    const bool opened = request && q.id == request->query_id;
    q.run_status = opened ? status.status : QueryRunStatus::Idle;
    q.run_steps = opened && status.status == QueryRunStatus::Running ? status.step : 0;
    q.job_text = opened ? status.text : std::string();
  }
}

std::string connected_status(AppLocale lang, std::size_t catalogs) {
  return tr_plural(lang, catalogs, TextKey::connected_1_catalog, TextKey::connected_catalogs);
}

}  // namespace wd::sql_pier
