/*
 * Binds the three database client libraries at run time: each macro list is expanded once into a
 * table of names and once into forwarding functions that carry the libraries' own names.
 * open_client_library loads a library and then looks up each name of its table, so it has to
 * succeed before a connection makes its first client call. A forwarder whose function is missing
 * answers the fallback value of its row instead. The three library objects and the message
 * language are process-wide state.
 */
#include "sql_pier/client_libraries.hpp"

#include <atomic>

#include <libpq-fe.h>
#include <errmsg.h>
#include <mysql.h>
#include <sybfront.h>
#include <sybdb.h>

// Each library's functions are listed once: the list makes the forwarders (at the end) and the
// names checked before the first connection.
// libpq: (return type, name, value when missing, parameters, arguments) of each function.
#define WD_PQ_FUNCTIONS(F) \
  F(int, PQcancel, 0, (PGcancel * a0, char * a1, int a2), (a0, a1, a2)) \
  F(void, PQclear, WD_ON_DEMAND_NOTHING, (PGresult * a0), (a0)) \
  F(char *, PQcmdTuples, nullptr, (PGresult * a0), (a0)) \
  F(PGconn *, PQconnectdbParams, nullptr, (const char *const * a0, const char *const * a1, int a2), (a0, a1, a2)) \
  F(PGresult *, PQdescribePrepared, nullptr, (PGconn * a0, const char * a1), (a0, a1)) \
  F(char *, PQerrorMessage, nullptr, (const PGconn * a0), (a0)) \
  F(PGresult *, PQexec, nullptr, (PGconn * a0, const char * a1), (a0, a1)) \
  F(PGresult *, PQexecParams, nullptr, (PGconn * a0, const char * a1, int a2, const Oid * a3, const char *const * a4, const int * a5, const int * a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7)) \
  F(void, PQfinish, WD_ON_DEMAND_NOTHING, (PGconn * a0), (a0)) \
  F(char *, PQfname, nullptr, (const PGresult * a0, int a1), (a0, a1)) \
  F(void, PQfreeCancel, WD_ON_DEMAND_NOTHING, (PGcancel * a0), (a0)) \
  F(void, PQfreemem, WD_ON_DEMAND_NOTHING, (void * a0), (a0)) \
  F(Oid, PQftype, 0, (const PGresult * a0, int a1), (a0, a1)) \
  F(PGcancel *, PQgetCancel, nullptr, (PGconn * a0), (a0)) \
  F(int, PQgetCopyData, -2, (PGconn * a0, char ** a1, int a2), (a0, a1, a2)) \
  F(PGresult *, PQgetResult, nullptr, (PGconn * a0), (a0)) \
  F(int, PQgetisnull, 1, (const PGresult * a0, int a1, int a2), (a0, a1, a2)) \
  F(int, PQgetlength, 0, (const PGresult * a0, int a1, int a2), (a0, a1, a2)) \
  F(char *, PQgetvalue, nullptr, (const PGresult * a0, int a1, int a2), (a0, a1, a2)) \
  F(int, PQnfields, 0, (const PGresult * a0), (a0)) \
  F(int, PQntuples, 0, (const PGresult * a0), (a0)) \
  F(PGresult *, PQprepare, nullptr, (PGconn * a0, const char * a1, const char * a2, int a3, const Oid * a4), (a0, a1, a2, a3, a4)) \
  F(char *, PQresultErrorField, nullptr, (const PGresult * a0, int a1), (a0, a1)) \
  F(char *, PQresultErrorMessage, nullptr, (const PGresult * a0), (a0)) \
  F(ExecStatusType, PQresultStatus, PGRES_FATAL_ERROR, (const PGresult * a0), (a0)) \
  F(int, PQsendQueryParams, 0, (PGconn * a0, const char * a1, int a2, const Oid * a3, const char *const * a4, const int * a5, const int * a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7)) \
  F(int, PQserverVersion, 0, (const PGconn * a0), (a0)) \
  F(int, PQsetSingleRowMode, 0, (PGconn * a0), (a0)) \
  F(ConnStatusType, PQstatus, CONNECTION_BAD, (const PGconn * a0), (a0)) \
  F(PGTransactionStatusType, PQtransactionStatus, PQTRANS_UNKNOWN, (const PGconn * a0), (a0))

// MariaDB Connector/C: (return type, name, value when missing, parameters, arguments) of each function.
#define WD_MARIADB_FUNCTIONS(F) \
  F(int, mariadb_cancel, 1, (MYSQL * a0), (a0)) \
  F(my_ulonglong, mysql_affected_rows, static_cast<my_ulonglong>(-1), (MYSQL * a0), (a0)) \
  F(void, mysql_close, WD_ON_DEMAND_NOTHING, (MYSQL * a0), (a0)) \
  F(unsigned int, mysql_errno, CR_UNKNOWN_ERROR, (MYSQL * a0), (a0)) \
  F(const char *, mysql_error, "the MySQL client library cannot be loaded", (MYSQL * a0), (a0)) \
  F(MYSQL_FIELD *, mysql_fetch_fields, nullptr, (MYSQL_RES * a0), (a0)) \
  F(long unsigned int *, mysql_fetch_lengths, nullptr, (MYSQL_RES * a0), (a0)) \
  F(MYSQL_ROW, mysql_fetch_row, nullptr, (MYSQL_RES * a0), (a0)) \
  F(unsigned int, mysql_field_count, 0, (MYSQL * a0), (a0)) \
  F(void, mysql_free_result, WD_ON_DEMAND_NOTHING, (MYSQL_RES * a0), (a0)) \
  F(MYSQL *, mysql_init, nullptr, (MYSQL * a0), (a0)) \
  F(my_bool, mysql_more_results, 1, (MYSQL * a0), (a0)) \
  F(int, mysql_next_result, 1, (MYSQL * a0), (a0)) \
  F(unsigned int, mysql_num_fields, 0, (MYSQL_RES * a0), (a0)) \
  F(int, mysql_options, 1, (MYSQL * a0, enum mysql_option a1, const void * a2), (a0, a1, a2)) \
  F(int, mysql_query, 1, (MYSQL * a0, const char * a1), (a0, a1)) \
  F(MYSQL *, mysql_real_connect, nullptr, (MYSQL * a0, const char * a1, const char * a2, const char * a3, const char * a4, unsigned int a5, const char * a6, long unsigned int a7), (a0, a1, a2, a3, a4, a5, a6, a7)) \
  F(int, mysql_real_query, 1, (MYSQL * a0, const char * a1, long unsigned int a2), (a0, a1, a2)) \
  F(int, mysql_server_init, 1, (int a0, char ** a1, char ** a2), (a0, a1, a2)) \
  F(const char *, mysql_sqlstate, "the MySQL client library cannot be loaded", (MYSQL * a0), (a0)) \
  F(long long unsigned int, mysql_stmt_affected_rows, static_cast<unsigned long long>(-1), (MYSQL_STMT * a0), (a0)) \
  F(my_bool, mysql_stmt_bind_param, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1), (a0, a1)) \
  F(my_bool, mysql_stmt_bind_result, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1), (a0, a1)) \
  F(my_bool, mysql_stmt_close, 1, (MYSQL_STMT * a0), (a0)) \
  F(unsigned int, mysql_stmt_errno, CR_UNKNOWN_ERROR, (MYSQL_STMT * a0), (a0)) \
  F(const char *, mysql_stmt_error, "the MySQL client library cannot be loaded", (MYSQL_STMT * a0), (a0)) \
  F(int, mysql_stmt_execute, 1, (MYSQL_STMT * a0), (a0)) \
  F(int, mysql_stmt_fetch, 1, (MYSQL_STMT * a0), (a0)) \
  F(int, mysql_stmt_fetch_column, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1, unsigned int a2, long unsigned int a3), (a0, a1, a2, a3)) \
  F(MYSQL_STMT *, mysql_stmt_init, nullptr, (MYSQL * a0), (a0)) \
  F(int, mysql_stmt_prepare, 1, (MYSQL_STMT * a0, const char * a1, long unsigned int a2), (a0, a1, a2)) \
  F(const char *, mysql_stmt_sqlstate, "the MySQL client library cannot be loaded", (MYSQL_STMT * a0), (a0)) \
  F(int, mysql_stmt_warning_count, 0, (MYSQL_STMT * a0), (a0)) \
  F(MYSQL_RES *, mysql_store_result, nullptr, (MYSQL * a0), (a0)) \
  F(long unsigned int, mysql_thread_id, 0, (MYSQL * a0), (a0)) \
  F(unsigned int, mysql_warning_count, 0, (MYSQL * a0), (a0)) \
  F(MYSQL_RES *, mysql_use_result, nullptr, (MYSQL * a0), (a0))

// FreeTDS db-lib: (return type, name, value when missing, parameters, arguments) of each function.
#define WD_SYBDB_FUNCTIONS(F) \
  F(RETCODE, dbanydatecrack, FAIL, (DBPROCESS * a0, DBDATEREC2 * a1, int a2, const void * a3), (a0, a1, a2, a3)) \
  F(void, dbclose, WD_ON_DEMAND_NOTHING, (DBPROCESS * a0), (a0)) \
  F(RETCODE, dbcmd, FAIL, (DBPROCESS * a0, const char * a1), (a0, a1)) \
  F(char *, dbcolname, nullptr, (DBPROCESS * a0, int a1), (a0, a1)) \
  F(int, dbcoltype, -1, (DBPROCESS * a0, int a1), (a0, a1)) \
  F(DBINT, dbconvert, -1, (DBPROCESS * a0, int a1, const BYTE * a2, DBINT a3, int a4, BYTE * a5, DBINT a6), (a0, a1, a2, a3, a4, a5, a6)) \
  F(DBINT, dbcount, -1, (DBPROCESS * a0), (a0)) \
  F(BYTE *, dbdata, nullptr, (DBPROCESS * a0, int a1), (a0, a1)) \
  F(DBINT, dbdatlen, -1, (DBPROCESS * a0, int a1), (a0, a1)) \
  F(EHANDLEFUNC, dberrhandle, nullptr, (EHANDLEFUNC a0), (a0)) \
  F(void, dbfreebuf, WD_ON_DEMAND_NOTHING, (DBPROCESS * a0), (a0)) \
  F(RETCODE, dbinit, FAIL, (void), ()) \
  F(LOGINREC *, dblogin, nullptr, (void), ()) \
  F(void, dbloginfree, WD_ON_DEMAND_NOTHING, (LOGINREC * a0), (a0)) \
  F(MHANDLEFUNC, dbmsghandle, nullptr, (MHANDLEFUNC a0), (a0)) \
  F(STATUS, dbnextrow, FAIL, (DBPROCESS * a0), (a0)) \
  F(int, dbnumcols, 0, (DBPROCESS * a0), (a0)) \
  F(RETCODE, dbresults, FAIL, (DBPROCESS * a0), (a0)) \
  F(RETCODE, dbsetlname, FAIL, (LOGINREC * a0, const char * a1, int a2), (a0, a1, a2)) \
  F(RETCODE, dbsetlogintime, FAIL, (int a0), (a0)) \
  F(RETCODE, dbsqlexec, FAIL, (DBPROCESS * a0), (a0)) \
  F(DBPROCESS *, tdsdbopen, nullptr, (LOGINREC * a0, const char * a1, int a2), (a0, a1, a2))

// Keeps only the name of a row and drops the other four parameters. The comma at the end separates
// the array elements; the one after the last row is allowed in a braced initialiser.
#define WD_CLIENT_FUNCTION_NAME(ret, name, failed, params, args) WD_ON_DEMAND_NAME(name),

namespace wd::sql_pier {

namespace {

// Built from the same rows as the forwarders, so a function added to the list is also checked
// before a connection, with no second place to edit. The order is that of the list, which decides
// the name reported when several are missing: with PQexec and PQprepare both absent, PQexec is
// named.
constexpr const char* kPqFunctions[] = {WD_PQ_FUNCTIONS(WD_CLIENT_FUNCTION_NAME)};
constexpr const char* kMariaDbFunctions[] = {WD_MARIADB_FUNCTIONS(WD_CLIENT_FUNCTION_NAME)};
constexpr const char* kSybdbFunctions[] = {WD_SYBDB_FUNCTIONS(WD_CLIENT_FUNCTION_NAME)};

// Atomic because one thread may set the language while another is opening a connection. It is read
// only when a missing function is reported, so a change affects the messages made after it.
std::atomic<AppLocale> g_message_language{AppLocale::En};

}  // namespace

// The object is built on the first call, which C++ makes thread-safe for a local static, and so
// does not depend on the initialisation order of other source files. Every call answers the same
// object; open_client_library relies on that when it compares addresses.
platform::OnDemandLibrary& postgres_library() {
  static platform::OnDemandLibrary lib(WORKDECK_LIBPQ_SONAME);
  return lib;
}

platform::OnDemandLibrary& mysql_library() {
  // The library name is a build-time macro, so a different file name needs a rebuild and not a
  // setting.
  static platform::OnDemandLibrary lib(WORKDECK_MARIADB_SONAME);
  return lib;
}

platform::OnDemandLibrary& mssql_library() {
  static platform::OnDemandLibrary lib(WORKDECK_SYBDB_SONAME);
  return lib;
}

// Relaxed order is enough: the value stands alone and no other data is published through it.
void set_client_message_language(AppLocale lang) { g_message_language.store(lang, std::memory_order_relaxed); }

// Walks the names in order and stops at the first one the library does not have, so one message
// names one function. The caller loads the library first; `label` and the function's name fill the
// two places of the translated text, as in "PostgreSQL" and "PQprepare", and `prefix` is put in
// front untranslated.
Status check_client_functions(platform::OnDemandLibrary& library, std::string_view label,
                              std::span<const char* const> names, const std::string& prefix) {
  for (const char* name : names)
    if (!library.symbol(name))
      return fail(prefix + tr_fmt(g_message_language.load(std::memory_order_relaxed), static_cast<TextKey>(9407),
                                  {label, name}));
  // Also reached with an empty list of names, which counts as a complete library.
  return {};
}

// Loads first and looks up names second, because a lookup needs an open library. Nothing here
// remembers an earlier success: each call goes through the whole table again.
Status open_client_library(platform::OnDemandLibrary& library, const std::string& prefix) {
  // The reason is read from the library object after the failed load, and the answer is returned
  // before any name is looked up.
  if (!library.load()) return fail(prefix + "the client library cannot be loaded: " + library.failure());
  // A library that loads but lacks a function would fail that call the way the call fails ("out
  // of memory" for a connection that is never made): every function is looked up first.
  if (&library == &postgres_library()) return check_client_functions(library, "PostgreSQL", kPqFunctions, prefix);
  // The address decides which table belongs to the library, so the caller has to pass the object
  // from the accessor itself. The label is the server's name as the user knows it, not that of the
  // client library.
  if (&library == &mysql_library()) return check_client_functions(library, "MySQL", kMariaDbFunctions, prefix);
  if (&library == &mssql_library()) return check_client_functions(library, "SQL Server", kSybdbFunctions, prefix);
  // A library that is none of the three has no table here, so loading it is all that is required.
  return {};
}

}  // namespace wd::sql_pier

using wd::sql_pier::mssql_library;
using wd::sql_pier::mysql_library;
using wd::sql_pier::postgres_library;

// Adds the owning library to the five parts of a row. The expansions stand outside the namespace
// because the client headers declare these functions globally; the using declarations above let
// the accessors be named without qualification there.
#define WD_PQ_FORWARD(ret, name, failed, params, args) WD_ON_DEMAND(postgres_library(), ret, name, failed, params, args)
#define WD_MARIADB_FORWARD(ret, name, failed, params, args) WD_ON_DEMAND(mysql_library(), ret, name, failed, params, args)
#define WD_SYBDB_FORWARD(ret, name, failed, params, args) WD_ON_DEMAND(mssql_library(), ret, name, failed, params, args)
// The fallback in a row mostly follows the library's own way of reporting failure, so callers take
// their usual error path. PQstatus answers CONNECTION_BAD, PQgetCopyData answers -2 (libpq's error
// code, where -1 would mean the end of the copy), mysql_query answers a non-zero 1, and
// mysql_affected_rows answers -1 cast to unsigned, its documented error value. A new row needs a
// value picked with the same care: a 0 from mysql_query would read as success.
WD_PQ_FUNCTIONS(WD_PQ_FORWARD)
WD_MARIADB_FUNCTIONS(WD_MARIADB_FORWARD)
WD_SYBDB_FUNCTIONS(WD_SYBDB_FORWARD)
