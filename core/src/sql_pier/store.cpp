#include "sql_pier/store.hpp"

#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"

namespace wd::sql_pier {

namespace {

constexpr json::EnumName<DbEngine> kEngineNames[] = {
    {DbEngine::Mysql, "Mysql"},
    {DbEngine::Postgres, "Postgres"},
    {DbEngine::SqlServer, "SqlServer"},
};

json::Json optional_text(const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); }

ConnectionsStore to_store(const ConnectionsState& state) {
  return ConnectionsStore{state.connections, state.selected_connection};
}

// Passwords sealed under the built-in key move to the keyring key when they are written.
void upgrade_passwords(ConnectionsState& state) {
  for (auto& c : state.connections) c.password_enc = seal::upgrade_sealed(c.password_enc);
}

}  // namespace

const char* engine_label(DbEngine engine) {
  switch (engine) {
    case DbEngine::Mysql: return "MySQL";
    case DbEngine::Postgres: return "PostgreSQL";
    case DbEngine::SqlServer: return "SQL Server";
  }
  return "MySQL";
}

json::Json to_json(const ConnectionItem& item) {
  json::Json j = json::Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["created"] = item.created;
  j["engine"] = json::enum_to_name(item.engine, kEngineNames);
  j["host"] = item.host;
  j["port"] = item.port;
  j["user"] = item.user;
  j["password_enc"] = item.password_enc;
  j["default_database"] = optional_text(item.default_database);
  j["databases"] = item.databases;
  j["last_database"] = optional_text(item.last_database);
  j["last_table"] = optional_text(item.last_table);
  j["last_column"] = optional_text(item.last_column);
  return j;
}

json::Json to_json(const ConnectionsStore& store) {
  json::Json j = json::Json::object();
  json::Json list = json::Json::array();
  for (const auto& c : store.connections) list.push_back(to_json(c));
  j["connections"] = std::move(list);
  j["selected_connection"] = optional_text(store.selected_connection);
  return j;
}

Result<ConnectionItem> parse_connection_item(const json::Json& j) {
  if (!j.is_object()) return fail(std::string("ConnectionItem: expected an object, found ") + j.type_name());
  ConnectionItem item;
  json::Reader r(j, "ConnectionItem");
  r.required("id", item.id)
      .required("name", item.name)
      .required("created", item.created)
      .required_with("engine", [&](const json::Json& v) { return json::enum_from_json(v, item.engine, kEngineNames); })
      .required("host", item.host)
      .required("port", item.port)
      .required("user", item.user)
      .required("password_enc", item.password_enc)
      .field("default_database", item.default_database)
      .field("databases", item.databases)
      .field("last_database", item.last_database)
      .field("last_table", item.last_table)
      .field("last_column", item.last_column);
  if (auto st = r.finish(); !st) return fail(st.error());
  return item;
}

Result<ConnectionsStore> parse_connections_store(const json::Json& j) {
  if (!j.is_object()) return fail(std::string("ConnectionsStore: expected an object, found ") + j.type_name());
  ConnectionsStore store;
  auto it = j.find("connections");
  if (it == j.end()) return fail("ConnectionsStore: missing field `connections`");
  if (!it->is_array()) return fail(std::string("ConnectionsStore: `connections`: expected a list, found ") + it->type_name());
  for (const auto& e : *it) {
    auto item = parse_connection_item(e);
    if (!item) return fail(item.error());
    store.connections.push_back(std::move(*item));
  }
  json::Reader r(j, "ConnectionsStore");
  r.field("selected_connection", store.selected_connection);
  if (auto st = r.finish(); !st) return fail(st.error());
  return store;
}

ConnectionsStore load_connections_from(const std::filesystem::path& file) {
  auto loaded = store::load_json<ConnectionsStore>(file, parse_connections_store);
  return loaded ? std::move(*loaded) : ConnectionsStore{};
}

ConnectionsStore load_connections() {
  auto path = store::store_path(kConnectionsFile);
  if (!path) return {};
  return load_connections_from(*path);
}

ConnectionsState load_connections_state_from(const std::filesystem::path& file) {
  auto s = load_connections_from(file);
  ConnectionsState state{std::move(s.connections), std::move(s.selected_connection), false};
  for (const auto& c : state.connections)
    if (seal::sealed_with_built_in(c.password_enc)) state.dirty = true;
  // A password that opens offline with the program alone does not wait for the next edit.
  if (state.dirty) (void)save_connections_to(file, state);
  return state;
}

ConnectionsState load_connections_state() {
  auto path = store::store_path(kConnectionsFile);
  if (!path) return {};
  return load_connections_state_from(*path);
}

Status save_connections_to(const std::filesystem::path& file, ConnectionsState& state) {
  if (!state.dirty) return {};
  upgrade_passwords(state);
  auto st = store::save_json(file, to_json(to_store(state)));
  if (st) state.dirty = false;
  return st;
}

Status save_connections(ConnectionsState& state) {
  if (!state.dirty) return {};
  upgrade_passwords(state);
  auto st = store::save_store(kConnectionsFile, to_json(to_store(state)));
  if (st) state.dirty = false;
  return st;
}

void delete_connection(ConnectionsState& state, const std::string& id) {
  std::erase_if(state.connections, [&](const ConnectionItem& c) { return c.id == id; });
  if (state.connections.empty())
    state.selected_connection.reset();
  else
    state.selected_connection = state.connections.front().id;
  state.dirty = true;
}

}  // namespace wd::sql_pier
