/*
 * Maps the saved database connections to and from JSON and moves them between the file and the
 * in-memory state. Two field tables drive both directions, so reading and writing share one list
 * of keys. Loading goes from the file through ConnectionsStore to ConnectionsState; saving reseals
 * the passwords in the state, then copies it back into a ConnectionsStore. The dirty flag ties the
 * two sides together: a save without it does nothing, and a save that succeeds clears it.
 */
#include "sql_pier/store.hpp"

#include "common/json_record.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"

namespace wd::sql_pier {

namespace {

// These spellings are what the file holds for the engine, so changing one makes stores already
// written fail to parse. They are separate from engine_label: the file says "SqlServer" where the
// label reads "SQL Server".
constexpr json::EnumName<DbEngine> kEngineNames[] = {
    {DbEngine::Mysql, "Mysql"},
    {DbEngine::Postgres, "Postgres"},
    {DbEngine::SqlServer, "SqlServer"},
};

// Leaves the dirty flag behind, so it never reaches the file.
ConnectionsStore to_store(const ConnectionsState& state) {
  return ConnectionsStore{state.connections, state.selected_connection};
}

// Passwords sealed under the built-in key move to the keyring key when they are written.
void upgrade_passwords(ConnectionsState& state) {
  // The resealed text replaces the old one in the state itself, so after a save memory and file
  // hold the same sealed password.
  for (auto& c : state.connections) c.password_enc = seal::upgrade_sealed(c.password_enc);
}

}  // namespace

const char* engine_label(DbEngine engine) {
  switch (engine) {
    case DbEngine::Mysql: return "MySQL";
    case DbEngine::Postgres: return "PostgreSQL";
    case DbEngine::SqlServer: return "SQL Server";
  }
  // Reached only by a value outside the three enumerators.
  return "MySQL";
}

const auto kConnectionFields = json::record<ConnectionItem>(
    "ConnectionItem", json::required("id", &ConnectionItem::id), json::required("name", &ConnectionItem::name),
    json::required("created", &ConnectionItem::created),
    json::required("engine", &ConnectionItem::engine, json::spelt_by(kEngineNames)),
    json::required("host", &ConnectionItem::host), json::required("port", &ConnectionItem::port),
    json::required("user", &ConnectionItem::user), json::required("password_enc", &ConnectionItem::password_enc),
    json::field("default_database", &ConnectionItem::default_database),
    json::field("databases", &ConnectionItem::databases), json::field("last_database", &ConnectionItem::last_database),
    json::field("last_table", &ConnectionItem::last_table), json::field("last_column", &ConnectionItem::last_column));
// The pointer is unnamed and never read; its type alone selects this overload.
const auto& stored_record(const ConnectionItem*) { return kConnectionFields; }

const auto kStoreFields =
    json::record<ConnectionsStore>("ConnectionsStore", json::required("connections", &ConnectionsStore::connections),
                                   json::field("selected_connection", &ConnectionsStore::selected_connection));

json::Json to_json(const ConnectionItem& item) { return json::write_record(kConnectionFields, item); }

json::Json to_json(const ConnectionsStore& store) { return json::write_record(kStoreFields, store); }

Result<ConnectionItem> parse_connection_item(const json::Json& j) { return json::read_new_record(kConnectionFields, j); }

Result<ConnectionsStore> parse_connections_store(const json::Json& j) { return json::read_new_record(kStoreFields, j); }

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
  // The fields are filled by position, and the last one, false, is the dirty flag. One password
  // still sealed under the built-in key is enough to set it below.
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
  auto st = store::save_store_queued(kConnectionsFile, to_json(to_store(state)));
  if (st) state.dirty = false;
  return st;
}

void delete_connection(ConnectionsState& state, const std::string& id) {
  // The selection then moves to the front even when another connection was removed: with a, b, c
  // stored and c selected, deleting b selects a.
  std::erase_if(state.connections, [&](const ConnectionItem& c) { return c.id == id; });
  if (state.connections.empty())
    state.selected_connection.reset();
  else
    state.selected_connection = state.connections.front().id;
  state.dirty = true;
}

}  // namespace wd::sql_pier
