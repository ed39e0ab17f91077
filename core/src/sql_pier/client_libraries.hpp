#pragma once
// The client libraries of the three database servers (libpq, MariaDB Connector/C, FreeTDS db-lib)
// are opened on the first connection to a server of their kind, not at start-up: with the
// Kerberos, LDAP and TLS libraries they bring, they would be a large part of what the program
// binds before its first frame. Their functions keep their names (client_libraries.cpp).
#include <string>

#include "common/result.hpp"
#include "platform/on_demand_library.hpp"

namespace wd::sql_pier {

platform::OnDemandLibrary& postgres_library();
platform::OnDemandLibrary& mysql_library();
platform::OnDemandLibrary& mssql_library();

// Opens the library before a connection; the reason, prefixed, when it cannot be.
Status open_client_library(platform::OnDemandLibrary& library, const std::string& prefix);

}  // namespace wd::sql_pier
