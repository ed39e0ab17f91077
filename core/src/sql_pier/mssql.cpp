// SQL Server through FreeTDS db-lib, run directly on the calling thread.
//
// db-lib takes the TDS pre-login encryption level only from its configuration file, so the
// driver keeps one private configuration file and writes the wanted level into it right before
// each connect; connects are serialised for that reason. The library learns the file's name from
// the FREETDSCONF environment variable, which prepare_sql_server_client sets once at program
// start-up, before any other thread runs: nothing here changes the environment later. The server
// certificate is accepted as presented (no CA file is configured).
#include "sql_pier/mssql.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <sybfront.h>
#include <sybdb.h>

#include "platform/platform.hpp"
#include "sql_pier/client_libraries.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/engines.hpp"

namespace wd::sql_pier {

// "." is the usual shorthand for the local machine in SQL Server tools and is not a host name a
// resolver knows, so it becomes localhost: "." with port 1433 gives "localhost:1433". Any other
// host is passed on unchanged.
std::string mssql_server_address(std::string_view host, std::uint16_t port) {
  std::string h = host == "." ? std::string("localhost") : std::string(host);
  return h + ":" + std::to_string(port);
}

// Doubling each single quote keeps the value inside the literal: O'Brien becomes N'O''Brien'. The
// loop works on bytes, which is fine for UTF-8 because no byte of a multi-byte character equals
// the quote. The N prefix makes the literal Unicode, so characters outside the database's code
// page survive.
std::string mssql_unicode_literal(std::string_view value) {
  std::string out = "N'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += c;
  }
  out += '\'';
  return out;
}

std::string mssql_list_databases_sql() {
  return "SELECT name FROM sys.databases WHERE name NOT IN ('master','tempdb','model','msdb') ORDER BY name";
}

// The TABLE_TYPE filter leaves views out, since INFORMATION_SCHEMA.TABLES lists both.
std::string mssql_list_tables_sql() {
  return "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME";
}

// The table name is compared as a plain value here, so it goes into the literal without brackets,
// unlike in mssql_primary_key_sql. ORDINAL_POSITION returns the columns in table order.
std::string mssql_list_columns_sql(std::string_view table) {
  return "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = " + mssql_unicode_literal(table) +
         " ORDER BY ORDINAL_POSITION";
}

// OBJECT_ID reads its text as a possibly qualified name: the table goes in between brackets, so a
// dot or a bracket in the name stays part of it.
std::string mssql_primary_key_sql(std::string_view table) {
  // key_ordinal gives the order of the columns within the key, which may differ from their order
  // in the table: a key on (b, a) answers b first. A table without a primary key gives no rows.
  return "SELECT c.name FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id = ic.object_id AND "
         "i.index_id = ic.index_id INNER JOIN sys.columns c ON ic.object_id = c.object_id AND ic.column_id = "
         "c.column_id WHERE i.is_primary_key = 1 AND i.object_id = OBJECT_ID(" +
         mssql_unicode_literal(quote_ident(DbEngine::SqlServer, table)) + ") ORDER BY ic.key_ordinal";
}

// mssql_show_create reads these five columns by position, so a change in their order or number has
// to be made there too.
std::string mssql_show_create_sql(std::string_view table) {
  return "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE, COLUMN_DEFAULT FROM "
         "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = " +
         mssql_unicode_literal(table) + " ORDER BY ORDINAL_POSITION";
}

// NULL and empty text both come out as an empty string, so a caller that must tell them apart has
// to look at the kind. For the kind Other, read_cell has already prepared the text.
std::string mssql_cell_text(const MssqlCell& cell) {
  switch (cell.kind) {
    case MssqlCell::Kind::Null: return {};
    case MssqlCell::Kind::Text: return cell.text;
    case MssqlCell::Kind::Int64:
    case MssqlCell::Kind::Int32: return std::to_string(cell.integer);
    case MssqlCell::Kind::Float64: return float_text(cell.real);
    case MssqlCell::Kind::Bit: return cell.bit ? "true" : "false";
    case MssqlCell::Kind::Other: return cell.text;
  }
  return {};
}

namespace engine {

namespace {

// What the library reported on this thread during one call.
struct Collector {
  std::vector<std::string> client;  // db-lib's own errors
  std::vector<std::string> server;  // server messages of severity above 10
  int last_dberr = 0;

  // Server messages win over the library's own errors, which often only say that the server
  // reported something. A message that the joined text already ends with is skipped, so "x", "x",
  // "y" reads "x; y".
  std::string text() const {
    const auto& list = server.empty() ? client : server;
    std::string out;
    for (const auto& s : list) {
      if (!out.empty() && out.size() >= s.size() && out.compare(out.size() - s.size(), s.size(), s) == 0) continue;
      if (!out.empty()) out += "; ";
      out += s;
    }
    return out.empty() ? "unknown error" : out;
  }
};

// The db-lib handlers are registered once for the whole process, so this pointer is how they find
// the call running on their own thread. While it is null, reports are dropped.
thread_local Collector* t_collector = nullptr;

// Makes its collector the current one for the life of a block and puts the former one back
// afterwards, so scopes can nest. It has to be alive before the first db-lib call whose errors are
// wanted.
struct CollectScope {
  Collector c;
  Collector* saved;
  CollectScope() : saved(t_collector) { t_collector = &c; }
  ~CollectScope() { t_collector = saved; }
};

// INT_CANCEL makes the failing db-lib call return FAIL to its caller, where the collected text
// becomes the error. db-lib's other answers could end the process or go on waiting.
int on_error(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  if (t_collector) {
    std::string s = dberrstr ? dberrstr : "client error";
    if (oserr != DBNOERR && oserr != 0 && oserrstr && *oserrstr) s += std::string(" (") + oserrstr + ")";
    t_collector->client.push_back(std::move(s));
    t_collector->last_dberr = dberr;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext, char*, char*, int) {
  // Severities up to 10 are informational, such as PRINT output or a change of database.
  // Collecting them would make read_reply turn a successful statement into an error.
  if (t_collector && severity > 10) {
    t_collector->server.push_back("Msg " + std::to_string(msgno) + ", Level " + std::to_string(severity) +
                                  ", State " + std::to_string(msgstate) + ": " + (msgtext ? msgtext : ""));
  }
  return 0;
}

struct Setup {
  std::atomic<bool> done{false};  // stored last: the fields above it are then complete
  std::string error;
  std::string conf_path;
  // The path stays empty when the file could not be created, so there is then nothing to remove.
  // Otherwise the file lives until the static Setup is destroyed at program exit.
  ~Setup() {
    if (!conf_path.empty()) std::remove(conf_path.c_str());
  }
};

// Made on first use, so a call from another file's static initialiser finds it ready.
Setup& setup_state() {
  static Setup s;
  return s;
}

// On failure only the error is set and the environment is left alone, so prepare_sql_server_client
// and build_runtime can report the reason.
void fill_setup(Setup& s) {
  auto conf = platform::create_private_temp_file("workdeck-freetds-", "conf");
  if (!conf) {
    s.error = "SQL Server runtime: " + conf.error();
    return;
  }
  s.conf_path = conf->string();
  ::setenv("FREETDSCONF", s.conf_path.c_str(), 1);
}

// db-lib itself is opened and set up on the first use, not at start-up; its configuration file's
// name is in the environment by then.
Status open_library() {
  // The outcome of the single attempt is kept: after a failure, later calls return the same error
  // without trying again.
  static std::once_flag once;
  static Status opened;
  std::call_once(once, [] {
    opened = open_client_library(mssql_library(), "SQL Server runtime: ");
    if (!opened) return;
    if (dbinit() == FAIL) {
      opened = fail("SQL Server runtime: the TDS client library could not be initialised");
      return;
    }
    // The handlers come after dbinit, which has to precede other db-lib calls, and before any
    // connection, so that connect errors reach the collector.
    dberrhandle(on_error);
    dbmsghandle(on_message);
    dbsetlogintime(static_cast<int>(kConnectTimeoutSeconds));
  });
  return opened;
}

// done is set even when fill_setup failed: it means "was attempted", and error tells whether it
// worked. The release store pairs with the acquire load in build_runtime, so a thread that sees
// done also sees the finished fields.
void make_setup(Setup& s) {
  fill_setup(s);
  s.done.store(true, std::memory_order_release);
}

const Setup& setup() { return setup_state(); }

std::mutex g_connect_mutex;

// Sole owner of a connection, closed in the destructor. Copying is deleted because two owners
// would close the same DBPROCESS twice.
struct Client {
  DBPROCESS* proc = nullptr;
  Client() = default;
  explicit Client(DBPROCESS* p) : proc(p) {}
  Client(Client&& o) noexcept : proc(o.proc) { o.proc = nullptr; }
  Client& operator=(Client&& o) noexcept {
    // Swapping hands the connection held until now to the other object, whose destructor closes
    // it.
    std::swap(proc, o.proc);
    return *this;
  }
  Client(const Client&) = delete;
  ~Client() {
    if (proc) dbclose(proc);
  }
};

Status write_conf(MssqlEncryption level) {
  std::ofstream f(setup().conf_path, std::ios::trunc);
  f << "[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n\tencryption = "
    << (level == MssqlEncryption::Required ? "require" : "off") << "\n";
  // Closing before the test flushes the buffer, so a full disk shows up here and not as a connect
  // with a truncated configuration.
  f.close();
  if (!f) return fail("SQL Server connect: cannot write the client configuration");
  return {};
}

Result<Client> mssql_connect(const ConnectionParams& p, MssqlEncryption level) {
  CollectScope scope;
  DBPROCESS* proc = nullptr;
  {
    // The lock is held until dbopen returns, because the configuration file is shared: another
    // thread could otherwise rewrite the encryption level between this write and its use. A slow
    // server therefore makes other connects wait.
    std::lock_guard lock(g_connect_mutex);
    if (auto st = write_conf(level); !st) return fail(st.error());
    LOGINREC* login = dblogin();
    if (!login) return fail("SQL Server connect: out of memory");
    DBSETLUSER(login, p.user.c_str());
    DBSETLPWD(login, p.password.c_str());
    DBSETLCHARSET(login, "UTF-8");
    // Without a database name the server puts the session in the login's default database.
    if (p.database && !p.database->empty()) DBSETLDBNAME(login, p.database->c_str());
    std::string address = mssql_server_address(p.host, p.port);
    proc = dbopen(login, address.c_str());
    // The login record is needed only by dbopen, and it is freed whether or not the connection
    // opened.
    dbloginfree(login);
  }
  if (proc) return Client(proc);
  const Collector& c = scope.c;
  // SYBECONN without any server message means that the server was not reached at all, so the error
  // gets its own prefix and is not mistaken for a refused login.
  if (c.server.empty() && c.last_dberr == SYBECONN) return fail("SQL Server TCP: " + c.text());
  // With TLS required, a failure before the server said anything happened in the pre-login or
  // the TLS handshake (the login itself travels inside TLS): name it so the fallback can retry.
  if (level == MssqlEncryption::Required && c.server.empty() && c.last_dberr != SYBETIME)
    return fail("SQL Server connect: TLS negotiation failed: " + c.text());
  return fail("SQL Server connect: " + c.text());
}

// The lambda makes one attempt at the level it is given; the fallback helper chooses the level and
// decides on a further attempt.
Result<Client> connect(const ConnectionParams& p) {
  if (auto st = open_library(); !st) return fail(st.error());
  return mssql_connect_with_fallback<Client>([&](MssqlEncryption level) { return mssql_connect(p, level); });
}

// dbcmd appends to the command buffer, so dbfreebuf first drops what an earlier statement on this
// connection left there. The copy into a string supplies the terminating zero that a string_view
// does not promise. The reply must then be read to its end with read_reply before the next send.
Status send(DBPROCESS* proc, std::string_view sql, const std::string& prefix) {
  CollectScope scope;
  std::string text(sql);
  dbfreebuf(proc);
  if (dbcmd(proc, text.c_str()) == FAIL || dbsqlexec(proc) == FAIL) return fail(prefix + scope.c.text());
  return {};
}

// Each byte gives two digits, high half first: the bytes 1F A0 become "0x1FA0". Empty data gives
// just "0x".
std::string hex_bytes(const BYTE* data, DBINT len) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "0x";
  for (DBINT i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string date_text(DBPROCESS* proc, int type, const BYTE* data) {
  DBDATEREC2 d;
  std::memset(&d, 0, sizeof d);
  if (dbanydatecrack(proc, &d, type, data) == FAIL) return {};
  char date[32];
  // db-lib counts months from 0, hence the + 1.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.dateyear, d.datemonth + 1, d.datedmonth);
  std::string time = two(d.datehour) + ":" + two(d.dateminute) + ":" + two(d.datesecond);
  // The nine digits are nanoseconds with trailing zeros cut: 120000000 gives ".12" and 500 gives
  // ".0000005". The test for a value above 0 guarantees a non-zero digit, so the trimming stops
  // before the point.
  if (d.datensecond > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", d.datensecond);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    time += f;
  }
  if (type == SYBMSDATE) return date;
  if (type == SYBMSTIME) return time;
  std::string out = std::string(date) + " " + time;
  if (type == SYBMSDATETIMEOFFSET) {
    // The offset is in minutes. The sign is written separately and both parts use the absolute
    // value: -330 gives "-05:30".
    int tz = d.datetzone;
    char off[16];
    std::snprintf(off, sizeof off, "%c%02d:%02d", tz < 0 ? '-' : '+', std::abs(tz) / 60, std::abs(tz) % 60);
    out += off;
  }
  return out;
}

// Columns count from 1 in db-lib. The bytes belong to the current row, so they are copied into the
// cell before the next dbnextrow.
MssqlCell read_cell(DBPROCESS* proc, int col) {
  MssqlCell cell;
  int type = dbcoltype(proc, col);
  BYTE* data = dbdata(proc, col);
  DBINT len = dbdatlen(proc, col);
  if (!data) return cell;  // NULL
  using K = MssqlCell::Kind;
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
      cell.kind = K::Text;
      cell.text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
      return cell;
    case SYBINT8: {
      std::int64_t v;
      // memcpy is used, here and for the other numbers, because the row buffer need not be aligned
      // for the type.
      std::memcpy(&v, data, sizeof v);
      cell.kind = K::Int64;
      cell.integer = v;
      return cell;
    }
    case SYBINT4: {
      std::int32_t v;
      std::memcpy(&v, data, sizeof v);
      cell.kind = K::Int32;
      cell.integer = v;
      return cell;
    }
    case SYBINT2: {
      std::int16_t v;
      std::memcpy(&v, data, sizeof v);
      // Only 4 and 8 byte integers get an integer kind; smaller ones are carried as text, so
      // mssql_count_rows would refuse them.
      cell.kind = K::Other;
      cell.text = std::to_string(v);
      return cell;
    }
    case SYBINT1:
      cell.kind = K::Other;
      // tinyint is unsigned, 0 to 255, and the cast keeps the byte from being treated as a
      // character.
      cell.text = std::to_string(static_cast<unsigned>(data[0]));
      return cell;
    case SYBFLT8: {
      double v;
      std::memcpy(&v, data, sizeof v);
      cell.kind = K::Float64;
      cell.real = v;
      return cell;
    }
    case SYBREAL: {
      float v;
      std::memcpy(&v, data, sizeof v);
      cell.kind = K::Other;
      cell.text = float_text(v);
      return cell;
    }
    case SYBBIT:
      cell.kind = K::Bit;
      cell.bit = data[0] != 0;
      return cell;
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      cell.kind = K::Other;
      cell.text = hex_bytes(data, len);
      return cell;
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
      cell.kind = K::Other;
      cell.text = date_text(proc, type, data);
      return cell;
    default: {
      // numeric, decimal, money, uniqueidentifier, xml and the rest: the library's text.
      std::vector<BYTE> buf(static_cast<std::size_t>(std::max<DBINT>(len, 0)) * 4 + 128);
      // The buffer is sized from the data length with room to spare, since the text is usually
      // longer than the binary form. A failed conversion returns a negative length and leaves the
      // text empty.
      DBINT n = dbconvert(proc, type, data, len, SYBCHAR, buf.data(), static_cast<DBINT>(buf.size()));
      cell.kind = K::Other;
      if (n > 0) cell.text.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
      while (!cell.text.empty() && cell.text.back() == ' ') cell.text.pop_back();
      return cell;
    }
  }
}

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<MssqlCell>> rows;
};

// Reads the whole reply; keeps the first result set that has columns (up to `cap` rows) and the
// sum of the row counts of every statement.
Result<ResultSet> read_reply(DBPROCESS* proc, std::optional<std::size_t> cap, const std::string& prefix,
                             std::uint64_t* affected = nullptr) {
  CollectScope scope;
  ResultSet out;
  bool got = false;
  RETCODE rc;
  // The loop goes through every result and every row, even those not kept, because db-lib cannot
  // send another command while results are pending.
  while ((rc = dbresults(proc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) return fail(prefix + scope.c.text());
    int ncols = dbnumcols(proc);
    // Statements without columns, such as an UPDATE ahead of a SELECT, do not use up the place of
    // the kept result set.
    bool keep = !got && ncols > 0;
    if (keep) {
      got = true;
      for (int i = 1; i <= ncols; ++i) out.columns.emplace_back(dbcolname(proc, i));
    }
    RETCODE r;
    while ((r = dbnextrow(proc)) != NO_MORE_ROWS) {
      if (r == FAIL) return fail(prefix + scope.c.text());
      // Rows beyond the cap are still fetched but not converted. A cap of 0 keeps the column names
      // and no rows, which is what the execute functions use.
      if (!keep || r != REG_ROW || (cap && out.rows.size() >= *cap)) continue;
      std::vector<MssqlCell> row;
      row.reserve(static_cast<std::size_t>(ncols));
      for (int i = 1; i <= ncols; ++i) row.push_back(read_cell(proc, i));
      out.rows.push_back(std::move(row));
    }
    if (affected) {
      // dbcount answers -1 when a statement has no row count, so only positive values are added.
      DBINT n = dbcount(proc);
      if (n > 0) *affected += static_cast<std::uint64_t>(n);
    }
  }
  // A server error can arrive while the calls themselves return success, so the collected messages
  // are checked once more after the whole reply.
  if (!scope.c.server.empty()) return fail(prefix + scope.c.text());
  return out;
}

// Opens a connection for this one statement. The cells hold copies, so the result stays valid
// after the connection closes on return.
Result<ResultSet> run(const ConnectionParams& p, std::string_view sql, const std::string& prefix,
                      std::optional<std::size_t> cap = std::nullopt) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  if (auto st = send(c->proc, sql, prefix); !st) return fail(st.error());
  return read_reply(c->proc, cap, prefix);
}

// Takes the first column of each row and skips cells that are not text, NULL included.
Names names(const ConnectionParams& p, const std::string& sql, const std::string& prefix) {
  auto rs = run(p, sql, prefix);
  if (!rs) return fail(rs.error());
  std::vector<std::string> out;
  for (const auto& row : rs->rows)
    if (!row.empty() && row[0].kind == MssqlCell::Kind::Text) out.push_back(row[0].text);
  return out;
}

}  // namespace

// The checks go from the earliest step to the latest: preparation never ran, preparation failed,
// and only then the loading of the library.
Status build_runtime() {
  // Set once before any thread started, read-only afterwards.
  const auto& s = setup();
  if (!s.done.load(std::memory_order_acquire)) return fail(std::string(kMssqlNotPreparedError));
  if (!s.error.empty()) return fail(s.error);
  return open_library();
}

Status mssql_ping(const ConnectionParams& p) {
  auto rs = run(p, "SELECT 1", "SQL Server ping: ");
  if (!rs) return fail(rs.error());
  return {};
}

Names mssql_list_databases(const ConnectionParams& p) {
  return names(p, mssql_list_databases_sql(), "SQL Server list databases: ");
}

Names mssql_list_tables(const ConnectionParams& p) {
  return names(p, mssql_list_tables_sql(), "SQL Server list tables: ");
}

Names mssql_list_columns(const ConnectionParams& p, std::string_view table) {
  return names(p, mssql_list_columns_sql(table), "SQL Server list columns: ");
}

Names mssql_primary_key(const ConnectionParams& p, std::string_view table) {
  return names(p, mssql_primary_key_sql(table), "SQL Server primary key: ");
}

Result<std::uint64_t> mssql_count_rows(const ConnectionParams& p, std::string_view sql) {
  auto rs = run(p, sql, "SQL Server COUNT: ");
  if (!rs) return fail(rs.error());
  if (rs->rows.empty()) return fail("SQL Server COUNT returned no row.");
  const auto& first = rs->rows.front();
  // COUNT answers a 4 byte integer and COUNT_BIG an 8 byte one, so both are accepted.
  if (first.empty() || (first[0].kind != MssqlCell::Kind::Int64 && first[0].kind != MssqlCell::Kind::Int32))
    return fail("SQL Server COUNT: unexpected type.");
  return first[0].integer < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(first[0].integer);
}

Result<std::string> mssql_show_create(const ConnectionParams& p, std::string_view table) {
  auto rs = run(p, mssql_show_create_sql(table), "SQL Server schema: ");
  if (!rs) return fail(rs.error());
  // The catalog query gives no rows for an unknown table instead of an error, so the empty result
  // is turned into one here.
  if (rs->rows.empty()) return fail(no_create_statement_text(table));
  using K = MssqlCell::Kind;
  auto text_or = [](const std::vector<MssqlCell>& row, std::size_t i, std::string fallback) {
    return i < row.size() && row[i].kind == K::Text ? row[i].text : fallback;
  };
  std::vector<CatalogColumn> cols;
  for (const auto& row : rs->rows) {
    CatalogColumn c;
    c.name = text_or(row, 0, "");
    c.data_type = text_or(row, 1, "nvarchar");
    // The length is NULL for types without one, such as int, and max_length then stays unset. For
    // nvarchar(max) and its like the server gives -1, which is passed on as it is.
    if (row.size() > 2 && (row[2].kind == K::Int32 || row[2].kind == K::Int64))
      c.max_length = static_cast<std::int32_t>(row[2].integer);
    c.is_nullable = text_or(row, 3, "YES");
    if (row.size() > 4 && row[4].kind == K::Text) c.default_value = row[4].text;
    cols.push_back(std::move(c));
  }
  return mssql_create_table_text(table, cols);
}

// The result sums the counts of all statements in the text: an UPDATE of 3 rows followed by a
// DELETE of 2 answers 5.
Result<std::uint64_t> mssql_execute(const ConnectionParams& p, std::string_view sql) {
  const std::string prefix = "SQL Server execute: ";
  auto c = connect(p);
  if (!c) return fail(c.error());
  if (auto st = send(c->proc, sql, prefix); !st) return fail(st.error());
  std::uint64_t affected = 0;
  auto rs = read_reply(c->proc, std::size_t{0}, prefix, &affected);
  if (!rs) return fail(rs.error());
  return affected;
}

// Pulls statements from next until it returns nothing and passes each row count to after, which
// can stop the run by returning false. Everything goes over one connection, because a transaction
// belongs to its session. The counts given to after are provisional until the commit.
Result<std::uint64_t> mssql_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after) {
  const std::string prefix = "SQL Server execute: ";
  auto c = connect(p);
  if (!c) return fail(c.error());
  auto run_one = [&](std::string_view sql) -> Result<std::uint64_t> {
    if (auto st = send(c->proc, sql, prefix); !st) return fail(st.error());
    std::uint64_t affected = 0;
    auto rs = read_reply(c->proc, std::size_t{0}, prefix, &affected);
    if (!rs) return fail(rs.error());
    return affected;
  };
  // Some errors make the server roll back by itself, and a ROLLBACK without an open transaction is
  // an error, hence the @@TRANCOUNT test. The outcome is ignored so that the caller gets the error
  // that led here.
  auto rollback = [&] { (void)run_one("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"); };
  if (auto st = run_one("BEGIN TRANSACTION"); !st) return fail(st.error());
  std::uint64_t total = 0;
  while (auto statement = next()) {
    auto n = run_one(statement->text);  // values are literals in the text
    if (!n) {
      rollback();
      return fail(n.error());
    }
    total += *n;
    if (!after(*n)) {
      rollback();
      return fail("cancelled");
    }
  }
  // The total is returned only once the commit has succeeded; a failed commit is reported after an
  // attempt to roll back what may still be open.
  if (auto st = run_one("COMMIT TRANSACTION"); !st) {
    rollback();
    return fail(st.error());
  }
  return total;
}

Result<QueryRows> mssql_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap) {
  auto rs = run(p, sql, "SQL Server query: ", cap);
  if (!rs) return fail(rs.error());
  QueryRows out;
  out.columns = std::move(rs->columns);
  out.rows.reserve(rs->rows.size());
  for (const auto& row : rs->rows) {
    std::vector<std::string> cells;
    cells.reserve(out.columns.size());
    // Every row gets exactly as many cells as there are columns, with empty text where one is
    // lacking, so callers can index by column.
    for (std::size_t i = 0; i < out.columns.size(); ++i) cells.push_back(i < row.size() ? mssql_cell_text(row[i]) : "");
    out.rows.push_back(std::move(cells));
  }
  return out;
}

Status mssql_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink) {
  // A read-only request is refused before connecting, so the statement never reaches the server.
  if (sink.read_only) return fail("SQL Server query: no read-only transaction keeps a statement from writing");
  auto rows = mssql_query(p, sql, std::nullopt);
  if (!rows) return fail(rows.error());
  // begin is optional and sees the column names before any row. A false from begin or from row
  // means that the receiver wants no more, which counts as success. By this point the whole result
  // is already in memory.
  if (sink.begin && !sink.begin(rows->columns)) return {};
  StreamRow row;
  for (auto& cells : rows->rows) {
    row.cells = std::move(cells);
    row.null.assign(row.cells.size(), 0);
    if (!sink.row(row)) break;
  }
  return {};
}

}  // namespace engine

// Later calls do no work and repeat the first outcome, error included. setenv is not safe while
// other threads read the environment, so the first call has to come before they start.
Status prepare_sql_server_client() {
  static std::once_flag once;
  auto& s = engine::setup_state();
  std::call_once(once, [&] { engine::make_setup(s); });
  if (!s.error.empty()) return fail(s.error);
  return {};
}

}  // namespace wd::sql_pier
