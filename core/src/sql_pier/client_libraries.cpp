#include "sql_pier/client_libraries.hpp"

#include <libpq-fe.h>
#include <errmsg.h>
#include <mysql.h>
#include <sybfront.h>
#include <sybdb.h>

namespace wd::sql_pier {

platform::OnDemandLibrary& postgres_library() {
  static platform::OnDemandLibrary lib(WORKDECK_LIBPQ_SONAME);
  return lib;
}

platform::OnDemandLibrary& mysql_library() {
  static platform::OnDemandLibrary lib(WORKDECK_MARIADB_SONAME);
  return lib;
}

platform::OnDemandLibrary& mssql_library() {
  static platform::OnDemandLibrary lib(WORKDECK_SYBDB_SONAME);
  return lib;
}

Status open_client_library(platform::OnDemandLibrary& library, const std::string& prefix) {
  if (library.load()) return {};
  return fail(prefix + "the client library cannot be loaded: " + library.failure());
}

}  // namespace wd::sql_pier

using wd::sql_pier::mssql_library;
using wd::sql_pier::mysql_library;
using wd::sql_pier::postgres_library;

// libpq
WD_ON_DEMAND(postgres_library(), int, PQcancel, 0, (PGcancel * a0, char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), void, PQclear, WD_ON_DEMAND_NOTHING, (PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), char *, PQcmdTuples, nullptr, (PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), PGconn *, PQconnectdbParams, nullptr, (const char *const * a0, const char *const * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), PGresult *, PQdescribePrepared, nullptr, (PGconn * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(postgres_library(), char *, PQerrorMessage, nullptr, (const PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), PGresult *, PQexec, nullptr, (PGconn * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(postgres_library(), PGresult *, PQexecParams, nullptr, (PGconn * a0, const char * a1, int a2, const Oid * a3, const char *const * a4, const int * a5, const int * a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7))
WD_ON_DEMAND(postgres_library(), void, PQfinish, WD_ON_DEMAND_NOTHING, (PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), char *, PQfname, nullptr, (const PGresult * a0, int a1), (a0, a1))
WD_ON_DEMAND(postgres_library(), void, PQfreeCancel, WD_ON_DEMAND_NOTHING, (PGcancel * a0), (a0))
WD_ON_DEMAND(postgres_library(), void, PQfreemem, WD_ON_DEMAND_NOTHING, (void * a0), (a0))
WD_ON_DEMAND(postgres_library(), Oid, PQftype, 0, (const PGresult * a0, int a1), (a0, a1))
WD_ON_DEMAND(postgres_library(), PGcancel *, PQgetCancel, nullptr, (PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), int, PQgetCopyData, -2, (PGconn * a0, char ** a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), PGresult *, PQgetResult, nullptr, (PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), int, PQgetisnull, 1, (const PGresult * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), int, PQgetlength, 0, (const PGresult * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), char *, PQgetvalue, nullptr, (const PGresult * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(postgres_library(), int, PQnfields, 0, (const PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), int, PQntuples, 0, (const PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), PGresult *, PQprepare, nullptr, (PGconn * a0, const char * a1, const char * a2, int a3, const Oid * a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(postgres_library(), char *, PQresultErrorField, nullptr, (const PGresult * a0, int a1), (a0, a1))
WD_ON_DEMAND(postgres_library(), char *, PQresultErrorMessage, nullptr, (const PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), ExecStatusType, PQresultStatus, PGRES_FATAL_ERROR, (const PGresult * a0), (a0))
WD_ON_DEMAND(postgres_library(), int, PQsendQueryParams, 0, (PGconn * a0, const char * a1, int a2, const Oid * a3, const char *const * a4, const int * a5, const int * a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7))
WD_ON_DEMAND(postgres_library(), int, PQserverVersion, 0, (const PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), int, PQsetSingleRowMode, 0, (PGconn * a0), (a0))
WD_ON_DEMAND(postgres_library(), ConnStatusType, PQstatus, CONNECTION_BAD, (const PGconn * a0), (a0))

// MariaDB Connector/C
WD_ON_DEMAND(mysql_library(), int, mariadb_cancel, 1, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), my_ulonglong, mysql_affected_rows, static_cast<my_ulonglong>(-1), (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), void, mysql_close, WD_ON_DEMAND_NOTHING, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), unsigned int, mysql_errno, CR_UNKNOWN_ERROR, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), const char *, mysql_error, "the MySQL client library cannot be loaded", (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), MYSQL_FIELD *, mysql_fetch_fields, nullptr, (MYSQL_RES * a0), (a0))
WD_ON_DEMAND(mysql_library(), long unsigned int *, mysql_fetch_lengths, nullptr, (MYSQL_RES * a0), (a0))
WD_ON_DEMAND(mysql_library(), MYSQL_ROW, mysql_fetch_row, nullptr, (MYSQL_RES * a0), (a0))
WD_ON_DEMAND(mysql_library(), unsigned int, mysql_field_count, 0, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), void, mysql_free_result, WD_ON_DEMAND_NOTHING, (MYSQL_RES * a0), (a0))
WD_ON_DEMAND(mysql_library(), MYSQL *, mysql_init, nullptr, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), my_bool, mysql_more_results, 1, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_next_result, 1, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), unsigned int, mysql_num_fields, 0, (MYSQL_RES * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_options, 1, (MYSQL * a0, enum mysql_option a1, const void * a2), (a0, a1, a2))
WD_ON_DEMAND(mysql_library(), int, mysql_query, 1, (MYSQL * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(mysql_library(), MYSQL *, mysql_real_connect, nullptr, (MYSQL * a0, const char * a1, const char * a2, const char * a3, const char * a4, unsigned int a5, const char * a6, long unsigned int a7), (a0, a1, a2, a3, a4, a5, a6, a7))
WD_ON_DEMAND(mysql_library(), int, mysql_real_query, 1, (MYSQL * a0, const char * a1, long unsigned int a2), (a0, a1, a2))
WD_ON_DEMAND(mysql_library(), int, mysql_server_init, 1, (int a0, char ** a1, char ** a2), (a0, a1, a2))
WD_ON_DEMAND(mysql_library(), const char *, mysql_sqlstate, "the MySQL client library cannot be loaded", (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), long long unsigned int, mysql_stmt_affected_rows, static_cast<unsigned long long>(-1), (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), my_bool, mysql_stmt_bind_param, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1), (a0, a1))
WD_ON_DEMAND(mysql_library(), my_bool, mysql_stmt_bind_result, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1), (a0, a1))
WD_ON_DEMAND(mysql_library(), my_bool, mysql_stmt_close, 1, (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), unsigned int, mysql_stmt_errno, CR_UNKNOWN_ERROR, (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), const char *, mysql_stmt_error, "the MySQL client library cannot be loaded", (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_stmt_execute, 1, (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_stmt_fetch, 1, (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_stmt_fetch_column, 1, (MYSQL_STMT * a0, MYSQL_BIND * a1, unsigned int a2, long unsigned int a3), (a0, a1, a2, a3))
WD_ON_DEMAND(mysql_library(), MYSQL_STMT *, mysql_stmt_init, nullptr, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), int, mysql_stmt_prepare, 1, (MYSQL_STMT * a0, const char * a1, long unsigned int a2), (a0, a1, a2))
WD_ON_DEMAND(mysql_library(), const char *, mysql_stmt_sqlstate, "the MySQL client library cannot be loaded", (MYSQL_STMT * a0), (a0))
WD_ON_DEMAND(mysql_library(), MYSQL_RES *, mysql_store_result, nullptr, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), long unsigned int, mysql_thread_id, 0, (MYSQL * a0), (a0))
WD_ON_DEMAND(mysql_library(), MYSQL_RES *, mysql_use_result, nullptr, (MYSQL * a0), (a0))

// FreeTDS db-lib
WD_ON_DEMAND(mssql_library(), RETCODE, dbanydatecrack, FAIL, (DBPROCESS * a0, DBDATEREC2 * a1, int a2, const void * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(mssql_library(), void, dbclose, WD_ON_DEMAND_NOTHING, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), RETCODE, dbcmd, FAIL, (DBPROCESS * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(mssql_library(), char *, dbcolname, nullptr, (DBPROCESS * a0, int a1), (a0, a1))
WD_ON_DEMAND(mssql_library(), int, dbcoltype, -1, (DBPROCESS * a0, int a1), (a0, a1))
WD_ON_DEMAND(mssql_library(), DBINT, dbconvert, -1, (DBPROCESS * a0, int a1, const BYTE * a2, DBINT a3, int a4, BYTE * a5, DBINT a6), (a0, a1, a2, a3, a4, a5, a6))
WD_ON_DEMAND(mssql_library(), DBINT, dbcount, -1, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), BYTE *, dbdata, nullptr, (DBPROCESS * a0, int a1), (a0, a1))
WD_ON_DEMAND(mssql_library(), DBINT, dbdatlen, -1, (DBPROCESS * a0, int a1), (a0, a1))
WD_ON_DEMAND(mssql_library(), EHANDLEFUNC, dberrhandle, nullptr, (EHANDLEFUNC a0), (a0))
WD_ON_DEMAND(mssql_library(), void, dbfreebuf, WD_ON_DEMAND_NOTHING, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), RETCODE, dbinit, FAIL, (void), ())
WD_ON_DEMAND(mssql_library(), LOGINREC *, dblogin, nullptr, (void), ())
WD_ON_DEMAND(mssql_library(), void, dbloginfree, WD_ON_DEMAND_NOTHING, (LOGINREC * a0), (a0))
WD_ON_DEMAND(mssql_library(), MHANDLEFUNC, dbmsghandle, nullptr, (MHANDLEFUNC a0), (a0))
WD_ON_DEMAND(mssql_library(), STATUS, dbnextrow, FAIL, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), int, dbnumcols, 0, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), RETCODE, dbresults, FAIL, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), RETCODE, dbsetlname, FAIL, (LOGINREC * a0, const char * a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(mssql_library(), RETCODE, dbsetlogintime, FAIL, (int a0), (a0))
WD_ON_DEMAND(mssql_library(), RETCODE, dbsqlexec, FAIL, (DBPROCESS * a0), (a0))
WD_ON_DEMAND(mssql_library(), DBPROCESS *, tdsdbopen, nullptr, (LOGINREC * a0, const char * a1, int a2), (a0, a1, a2))
