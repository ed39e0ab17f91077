#pragma once
// The client libraries of the three database servers (libpq, MariaDB Connector/C, FreeTDS db-lib)
// are opened on the first connection to a server of their kind, not at start-up: with the
// Kerberos, LDAP and TLS libraries they bring, they would be a large part of what the program
// binds before its first frame. Their functions keep their names (client_libraries.cpp).
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "i18n/texts.hpp"
#include "platform/on_demand_library.hpp"

namespace wd::sql_pier {

platform::OnDemandLibrary& postgres_library();
platform::OnDemandLibrary& mysql_library();
platform::OnDemandLibrary& mssql_library();

// Opens the library before a connection and looks up every function the program calls in it; the
// reason, prefixed, when it cannot be opened or lacks one ("{label} client library lacks the
// function {name}", in the message language).
Status open_client_library(platform::OnDemandLibrary& library, const std::string& prefix);
// The check of one library against a list of function names.
Status check_client_functions(platform::OnDemandLibrary& library, std::string_view label,
                              std::span<const char* const> names, const std::string& prefix);
// The language of these messages: the interface's, set by the panels that connect.
void set_client_message_language(AppLocale lang);

}  // namespace wd::sql_pier
