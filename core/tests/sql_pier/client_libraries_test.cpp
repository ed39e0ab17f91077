// The database client libraries are checked for every function the program calls before the
// first connection: a library that loads but lacks one is named with the function it lacks, in
// the interface language, instead of failing that call the way the call fails.
#include "sql_pier/client_libraries.hpp"

#include <gtest/gtest.h>

namespace wd::sql_pier {
namespace {

TEST(ClientLibraries, ALibraryLackingAFunctionNamesIt) {
  // The installed client libraries have every function.
  EXPECT_TRUE(open_client_library(postgres_library(), "PostgreSQL connect: "));
  EXPECT_TRUE(open_client_library(mysql_library(), "MySQL connect: "));

  // zlib loads, but is no PostgreSQL client.
  platform::OnDemandLibrary zlib("libz.so.1");
  const char* const names[] = {"zlibVersion", "PQconnectdbParams", "PQfinish"};
  auto st = check_client_functions(zlib, "PostgreSQL", names, "PostgreSQL connect: ");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "PostgreSQL connect: PostgreSQL client library lacks the function PQconnectdbParams");
  set_client_message_language(AppLocale::De);
  st = check_client_functions(zlib, "PostgreSQL", names, "PostgreSQL connect: ");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "PostgreSQL connect: Der PostgreSQL-Clientbibliothek fehlt die Funktion PQconnectdbParams");
  set_client_message_language(AppLocale::En);
  const char* const present[] = {"zlibVersion"};
  EXPECT_TRUE(check_client_functions(zlib, "zlib", present, ""));
}

}  // namespace
}  // namespace wd::sql_pier
