#pragma once
// "sql_pier_connections.json": the stored connections and the selected one.
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "sql_pier/records.hpp"

namespace wd::sql_pier {

inline constexpr const char* kConnectionsFile = "sql_pier_connections.json";

json::Json to_json(const ConnectionItem& item);
json::Json to_json(const ConnectionsStore& store);
// Strict reading: a missing required key, a duplicate key, an unknown engine, a port outside
// 0..65535, a negative or fractional `created` or a value of the wrong type fails the whole store.
Result<ConnectionItem> parse_connection_item(const json::Json& j);
Result<ConnectionsStore> parse_connections_store(const json::Json& j);

// Reads the store from the data folder. A missing folder or file, or one that cannot be read or
// parsed, gives the empty store (an unreadable file is moved aside first, so nothing the user
// had is overwritten by the next save).
ConnectionsStore load_connections();
ConnectionsStore load_connections_from(const std::filesystem::path& file);

// The state as it starts in a run: the loaded store, not dirty. Passwords sealed under the
// built-in key while the keyring key is in force are sealed again and written back at once (a
// failed write leaves the state dirty, so the next save tries again and says why).
ConnectionsState load_connections_state();
ConnectionsState load_connections_state_from(const std::filesystem::path& file);

// Puts the state back: when it is dirty the file is handed to the store writer and the flag
// cleared. A refused save keeps the flag set and returns the error text for the status line; a
// write that fails later is taken with store::take_queued_failure and retried. Passwords
// still sealed under the built-in key are sealed again under the keyring key first.
[[nodiscard]] Status save_connections(ConnectionsState& state);
[[nodiscard]] Status save_connections_to(const std::filesystem::path& file, ConnectionsState& state);

// Removes every connection with this id and selects the first remaining one (none when empty);
// marks the state dirty.
void delete_connection(ConnectionsState& state, const std::string& id);

}  // namespace wd::sql_pier
