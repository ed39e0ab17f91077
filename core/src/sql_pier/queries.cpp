#include "sql_pier/queries.hpp"

#include "common/json.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "lists/identity.hpp"

namespace wd::sql_pier {

namespace {

json::Json to_json(const QueriesState& state) {
  json::Json list = json::Json::array();
  for (const auto& q : state.queries) {
    json::Json o = json::Json::object();
    o["id"] = q.id;
    o["name"] = q.name;
    o["created"] = static_cast<std::int64_t>(q.created);
    o["connection_id"] = q.connection_id;
    o["database"] = q.database;
    o["table"] = q.table;
    o["sql"] = q.sql;
    list.push_back(std::move(o));
  }
  json::Json doc = json::Json::object();
  doc["queries"] = std::move(list);
  doc["selected"] = state.selected ? json::Json(*state.selected) : json::Json(nullptr);
  return doc;
}

Result<QueriesState> from_json(const json::Json& doc) {
  if (!doc.is_object()) return fail("queries: not an object");
  auto list = doc.find("queries");
  if (list == doc.end() || !list->is_array()) return fail("queries: no queries list");
  QueriesState out;
  for (const auto& o : *list) {
    if (!o.is_object()) return fail("queries: an entry is not an object");
    QueryItem q;
    for (const char* key : {"id", "name", "created"})
      if (o.find(key) == o.end()) return fail(std::string("queries: missing ") + key);
    std::int64_t created = 0;
    std::string e = json::read_value(o.at("id"), q.id);
    if (e.empty()) e = json::read_value(o.at("name"), q.name);
    if (e.empty()) e = json::read_value(o.at("created"), created);
    for (auto [key, field] : {std::pair{"connection_id", &q.connection_id}, std::pair{"database", &q.database},
                              std::pair{"table", &q.table}, std::pair{"sql", &q.sql}})
      if (e.empty())
        if (auto it = o.find(key); it != o.end()) e = json::read_value(*it, *field);
    if (!e.empty()) return fail("queries: " + e);
    q.created = created < 0 ? 0 : static_cast<std::uint64_t>(created);
    out.queries.push_back(std::move(q));
  }
  if (auto sel = doc.find("selected"); sel != doc.end() && !sel->is_null()) {
    std::string id;
    if (auto e = json::read_value(*sel, id); !e.empty()) return fail("queries: selected: " + e);
    out.selected = std::move(id);
  }
  return out;
}

}  // namespace

std::string queries_json(const QueriesState& state) { return json::to_pretty(to_json(state)); }

Result<QueriesState> parse_queries(std::string_view text) {
  auto doc = json::parse_strict(text, 16);
  if (!doc) return fail(doc.error());
  return from_json(*doc);
}

QueriesState load_queries() {
  auto loaded = store::load_store<QueriesState>(kQueriesFile, [](const json::Json& doc) { return from_json(doc); });
  return loaded ? std::move(*loaded) : QueriesState{};
}

Status save_queries(QueriesState& state) {
  if (!state.dirty) return {};
  auto r = store::save_store(kQueriesFile, to_json(state));
  if (r) state.dirty = false;
  return r;
}

Result<std::string> add_saved_query(QueriesState& state, const std::string& sql,
                                    const std::optional<QueryTarget>& target) {
  if (trim(sql).empty()) return fail("Write SQL in Sample first.");
  const std::string base = target && !trim(target->table).empty() ? target->table : std::string("Query");
  QueryItem q = new_pier_query(lists::unique_item_name(base, state.queries));
  if (target) {
    q.connection_id = target->connection_id;
    q.database = target->database;
    q.table = target->table;
  }
  q.sql = sql;
  state.selected = q.id;
  std::string name = q.name;
  state.queries.push_back(std::move(q));
  state.dirty = true;
  return name;
}

QueryOpenStatus evaluate_query_open(AppLocale lang, const QueryOpenRequest& r, const QueryOpenFacts& f) {
  using S = QueryRunStatus;
  auto running = [&](std::uint8_t step, TextKey text) { return QueryOpenStatus{S::Running, step, std::string(lookup_text(lang, text))}; };
  auto failed = [](std::string text) { return QueryOpenStatus{S::Failed, 0, std::move(text)}; };
  if (trim(r.database).empty()) return {S::Done, 0, {}};
  if (f.bound && !f.database_loading) {
    if (f.databases_empty) return failed(std::string(lookup_text(lang, TextKey::open_the_connection_first)));
    if (!f.database_listed) return failed(tr_fmt(lang, TextKey::database_not_found, {r.database}));
  }
  if (!(f.database_selected && f.tables_listed))
    return f.database_selected ? running(1, TextKey::loading_tables) : running(0, TextKey::switching_database);
  if (trim(r.table).empty()) return {S::Done, 0, {}};
  if (!f.table_loading && !f.table_listed && !f.table_pending) return failed(tr_fmt(lang, TextKey::table_not_found, {r.table}));
  if (f.table_selected && f.table_loaded && !f.table_loading) return {S::Done, 0, {}};
  return f.table_selected ? running(2, TextKey::loading_table) : running(1, TextKey::switching_table);
}

void set_query_open_status(QueriesState& state, const std::optional<QueryOpenRequest>& request,
                           const QueryOpenStatus& status) {
  for (QueryItem& q : state.queries) {
    const bool opened = request && q.id == request->query_id;
    q.run_status = opened ? status.status : QueryRunStatus::Idle;
    q.run_steps = opened && status.status == QueryRunStatus::Running ? status.step : 0;
    q.job_text = opened ? status.text : std::string();
  }
}

}  // namespace wd::sql_pier
