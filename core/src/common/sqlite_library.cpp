// SQLite (TableForge's workbooks, SqlPier's SQLite exports) is opened the first time a database
// is, not at start-up. The functions keep their names.
#include <sqlite3.h>

#include <cstdarg>

#include "platform/on_demand_library.hpp"

namespace {

// Defines SQLite functions under their own names and passes the calls on to the real library,
// looked up by symbol name. One shared library object, built at the first call that needs it,
// serves all the wrappers. Opening and configuring a database are written out by hand, since one
// has an out-parameter to clear and the other takes variable arguments; the rest come from one
// macro, with a fallback result given for each.
wd::platform::OnDemandLibrary& library() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_SQLITE_SONAME);
  return lib;
}

// A literal, so the pointer handed out by errmsg and errstr stays valid for the whole run and
// nobody has to free it.
constexpr const char* kMissing = "the SQLite library (libsqlite3) cannot be loaded";

}  // namespace

// Opening is where a missing library is first seen: no handle, and the reason from errmsg.
extern "C" int sqlite3_open_v2(const char* a0, sqlite3** a1, int a2, const char* a3) {
  // The lookup runs once and its result is kept, null included: an open that found no library is
  // not followed by a second search.
  static auto* const fn = reinterpret_cast<decltype(&::sqlite3_open_v2)>(library().symbol("sqlite3_open_v2"));
  if (!fn) {
    // Callers may pass the handle on to errmsg or close after a failed open, so it must not be
    // left uninitialised.
    if (a1) *a1 = nullptr;
    return SQLITE_CANTOPEN;
  }
  return fn(a0, a1, a2, a3);
}

// The options the program sets take an int and an int* (the SQLITE_DBCONFIG_ENABLE_* and DQS
// family); the name of the main schema and the lookaside memory have arguments of their own.
extern "C" int sqlite3_db_config(sqlite3* db, int op, ...) {
  static auto* const fn = reinterpret_cast<decltype(&::sqlite3_db_config)>(library().symbol("sqlite3_db_config"));
  if (!fn) return SQLITE_ERROR;
  va_list args;
  va_start(args, op);
  int rc = SQLITE_ERROR;
  // C cannot pass "..." on to another variadic function, so the arguments are read here by the
  // types that op implies. An option with other types needs its own branch, or va_arg reads them
  // wrongly.
  if (op == SQLITE_DBCONFIG_MAINDBNAME) {
    const char* name = va_arg(args, const char*);
    rc = fn(db, op, name);
  } else if (op == SQLITE_DBCONFIG_LOOKASIDE) {
    // Read in separate statements because the order in which call arguments are evaluated is
    // unspecified.
    void* buffer = va_arg(args, void*);
    const int size = va_arg(args, int);
    const int count = va_arg(args, int);
    rc = fn(db, op, buffer, size, count);
  } else {
    // With (db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr), value is 1 and out is null. Both
    // arguments must be passed, the second as a real pointer.
    const int value = va_arg(args, int);
    int* out = va_arg(args, int*);
    rc = fn(db, op, value, out);
  }
  va_end(args);
  return rc;
}

// Fallbacks follow use: work such as bind, prepare or step reports an error, counts are 0, and
// clean-up such as finalize or close reports success.
WD_ON_DEMAND(library(), int, sqlite3_bind_int64, SQLITE_MISUSE, (sqlite3_stmt * a0, int a1, sqlite3_int64 a2), (a0, a1, a2))
WD_ON_DEMAND(library(), int, sqlite3_bind_null, SQLITE_MISUSE, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), int, sqlite3_bind_parameter_count, 0, (sqlite3_stmt * a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_bind_text, SQLITE_MISUSE,
             (sqlite3_stmt * a0, int a1, const char* a2, int a3, void (*a4)(void*)), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(library(), int, sqlite3_bind_text64, SQLITE_MISUSE,
             (sqlite3_stmt * a0, int a1, const char* a2, sqlite3_uint64 a3, void (*a4)(void*), unsigned char a5),
             (a0, a1, a2, a3, a4, a5))
WD_ON_DEMAND(library(), int, sqlite3_busy_timeout, SQLITE_MISUSE, (sqlite3 * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), sqlite3_int64, sqlite3_changes64, 0, (sqlite3 * a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_close_v2, SQLITE_OK, (sqlite3 * a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_column_bytes, 0, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), int, sqlite3_column_count, 0, (sqlite3_stmt * a0), (a0))
WD_ON_DEMAND(library(), double, sqlite3_column_double, 0.0, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), sqlite3_int64, sqlite3_column_int64, 0, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), const char*, sqlite3_column_name, nullptr, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), const unsigned char*, sqlite3_column_text, nullptr, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), int, sqlite3_column_type, SQLITE_NULL, (sqlite3_stmt * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), const char*, sqlite3_errmsg, kMissing, (sqlite3 * a0), (a0))
WD_ON_DEMAND(library(), const char*, sqlite3_errstr, kMissing, (int a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_exec, SQLITE_MISUSE,
             (sqlite3 * a0, const char* a1, int (*a2)(void*, int, char**, char**), void* a3, char** a4),
             (a0, a1, a2, a3, a4))
WD_ON_DEMAND(library(), int, sqlite3_finalize, SQLITE_OK, (sqlite3_stmt * a0), (a0))
WD_ON_DEMAND(library(), void, sqlite3_free, WD_ON_DEMAND_NOTHING, (void* a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_prepare_v2, SQLITE_MISUSE,
             (sqlite3 * a0, const char* a1, int a2, sqlite3_stmt** a3, const char** a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(library(), int, sqlite3_reset, SQLITE_MISUSE, (sqlite3_stmt * a0), (a0))
WD_ON_DEMAND(library(), int, sqlite3_step, SQLITE_MISUSE, (sqlite3_stmt * a0), (a0))
