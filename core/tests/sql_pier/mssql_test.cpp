/*
 * Checks the SQL Server client from its plain text helpers up to whole connections. The first
 * tests need no server: they compare generated statements, rendered cells and the retry rule with
 * fixed answers. Two more go through test_connection to the loopback address, one to a closed port
 * and one to a small peer that refuses encryption, so the retry is also seen on the wire. The last
 * test runs the full set of operations and is skipped unless the environment names a server. The
 * client is prepared during static initialisation, which the connecting tests rely on.
 */
#include "sql_pier/mssql.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/jobs.hpp"
#include "sql_pier/driver.hpp"

namespace wd::sql_pier {
namespace {

// As the program does at start-up, before GoogleTest or any test starts a thread.
const bool g_tds_ready = static_cast<bool>(prepare_sql_server_client());

// The null check must be fatal, because building a std::string from a null pointer is undefined.
TEST(Mssql, ClientIsSetUpOnceBeforeThreads) {
  ASSERT_TRUE(g_tds_ready);
  const char* conf = std::getenv("FREETDSCONF");
  ASSERT_NE(conf, nullptr);
  // Copied before the second call: a pointer from getenv may not survive a later change of the
  // environment.
  std::string first = conf;
  EXPECT_TRUE(prepare_sql_server_client());  // a second call changes nothing
  EXPECT_EQ(std::string(std::getenv("FREETDSCONF")), first);
}

TEST(Mssql, ServerAddress) {
  EXPECT_EQ(mssql_server_address(".", 1433), "localhost:1433");
  EXPECT_EQ(mssql_server_address("db.local", 14330), "db.local:14330");
}

// Names arrive here in two roles. As a value compared with TABLE_NAME, a name only needs its
// quotes doubled; as an object name inside OBJECT_ID, it is bracketed as well.
TEST(Mssql, CatalogStatementsCarryTheTableAsAUnicodeLiteral) {
  EXPECT_EQ(mssql_unicode_literal("it's ✓"), "N'it''s ✓'");
  EXPECT_EQ(mssql_list_columns_sql("x'; DROP TABLE t; --"),
            "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = N'x''; DROP TABLE t; --' ORDER BY "
            "ORDINAL_POSITION");
  // The key lookup names the table as one bracketed part: a dot, a bracket or a quote stays in it.
  EXPECT_NE(mssql_primary_key_sql("t").find("OBJECT_ID(N'[t]')"), std::string::npos);
  // Unbracketed, OBJECT_ID would read this as table t in schema dbo.
  EXPECT_NE(mssql_primary_key_sql("dbo.t").find("OBJECT_ID(N'[dbo.t]')"), std::string::npos);
  // Two layers of escaping: the bracket is doubled for the name, giving [a]]b'c], and the quote
  // for the literal around it, giving N'[a]]b''c]'.
  EXPECT_NE(mssql_primary_key_sql("a]b'c").find("OBJECT_ID(N'[a]]b''c]')"), std::string::npos);
  EXPECT_NE(mssql_show_create_sql("t").find("WHERE TABLE_NAME = N't' ORDER BY ORDINAL_POSITION"), std::string::npos);
  EXPECT_EQ(mssql_list_databases_sql(),
            "SELECT name FROM sys.databases WHERE name NOT IN ('master','tempdb','model','msdb') ORDER BY name");
}

TEST(Mssql, CellText) {
  using K = MssqlCell::Kind;
  auto cell = [](K kind) {
    MssqlCell c;
    c.kind = kind;
    return c;
  };
  auto t = cell(K::Text);
  t.text = "héllo";
  auto i8 = cell(K::Int64);
  // Too large for 32 bits, so a narrowing on the way to text would show.
  i8.integer = -9000000000;
  auto i4 = cell(K::Int32);
  i4.integer = 42;
  auto f = cell(K::Float64);
  f.real = 1.0;
  auto f2 = cell(K::Float64);
  f2.real = 0.25;
  auto b = cell(K::Bit);
  b.bit = true;
  auto o = cell(K::Other);
  // Text of this kind passes through as it is, trailing zeros included, whereas the float 1.0
  // becomes "1".
  o.text = "12.3400";
  // NULL gives the empty text, so the result alone cannot tell it from an empty string.
  EXPECT_EQ(mssql_cell_text(cell(K::Null)), "");
  EXPECT_EQ(mssql_cell_text(t), "héllo");
  EXPECT_EQ(mssql_cell_text(i8), "-9000000000");
  EXPECT_EQ(mssql_cell_text(i4), "42");
  EXPECT_EQ(mssql_cell_text(f), "1");
  EXPECT_EQ(mssql_cell_text(f2), "0.25");
  EXPECT_EQ(mssql_cell_text(b), "true");
  EXPECT_EQ(mssql_cell_text(o), "12.3400");
}

// The retry depends on the text of the first error: TLS and certificate failures earn one, while a
// rejected login or a refused port is final, since dropping encryption would cure neither.
TEST(Mssql, TlsFallbackRetriesOnceWithoutEncryption) {
  struct Case {
    std::string first_error;
    bool expect_retry;
  };
  const std::vector<Case> cases = {
      {"SQL Server connect: TLS negotiation failed: Adaptive Server connection failed", true},
      {"SQL Server TCP: certificate store unavailable", true},
      {"SQL Server connect: Msg 18456, Level 14, State 1: Login failed for user 'sa'.", false},
      {"SQL Server TCP: Connection refused", false},
  };
  for (const auto& c : cases) {
    std::vector<MssqlEncryption> seen;
    // The callback stands in for a connection attempt, with an int as the connection. It records
    // each level asked for, so both the number and the order of attempts can be checked.
    auto r = mssql_connect_with_fallback<int>([&](MssqlEncryption level) -> Result<int> {
      seen.push_back(level);
      if (level == MssqlEncryption::Required) return fail(c.first_error);
      return fail(std::string("second attempt failed"));
    });
    ASSERT_FALSE(r);
    if (c.expect_retry) {
      ASSERT_EQ(seen.size(), 2u) << c.first_error;
      EXPECT_EQ(seen[1], MssqlEncryption::NotSupported);
      EXPECT_EQ(r.error(), "second attempt failed");  // the retry's text, not the first one's
    } else {
      EXPECT_EQ(seen.size(), 1u) << c.first_error;
      EXPECT_EQ(r.error(), c.first_error);
    }
  }
  // A first attempt that succeeds is returned at once, with no second call.
  int calls = 0;
  auto ok = mssql_connect_with_fallback<int>([&](MssqlEncryption) -> Result<int> {
    ++calls;
    return 7;
  });
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(calls, 1);
}

TEST(Mssql, RefusedPortAnswersTheTcpTextWithoutRetrying) {
  // Nothing listens on port 1 of the loopback address.
  ConnectionParams p{"127.0.0.1", 1, "sa", "x", std::nullopt, DbEngine::SqlServer};
  auto r = test_connection(p);
  ASSERT_FALSE(r);
  // Only the prefix is compared, as the rest is the system's wording. It places the failure before
  // any TDS exchange.
  EXPECT_EQ(r.error().rfind("SQL Server TCP: ", 0), 0u) << r.error();
}

// A loopback peer that speaks just enough TDS to answer the pre-login: it says it does not support
// encryption, records what each client asked for and then closes the connection.
class PreloginPeer {
 public:
  PreloginPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system choose a free one, which getsockname reads back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and port_ is set. A client may connect before the loop
    // first polls, as the connection waits in the backlog.
    runner_.start("prelogin peer", [this](jobs::JobContext&) { serve(); });
  }
  // The flag goes first so that a loop still waiting for clients ends at its next 100 ms poll; the
  // descriptor is closed last because that loop uses it.
  ~PreloginPeer() {
    stop_ = true;
    runner_.shutdown();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The client's ENCRYPTION option per connection, once the peer has served its two (empty when
  // it has not within a minute: a hang guard only).
  std::vector<int> asked_of_both() {
    // asked_ has no lock, so it is read only once no job is running. On a timeout an empty list is
    // returned instead of touching a vector the loop may still be filling.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         runner_.running() > 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return runner_.running() == 0 ? asked_ : std::vector<int>{};
  }

 private:
  void serve() {
    // Counts accepted connections, not polls, so idle timeouts do not use up the two turns.
    for (int n = 0; n < 2 && !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++n;
      unsigned char buf[4096];
      ssize_t got = ::recv(c, buf, sizeof buf, 0);
      // 0x12 is the TDS packet type of a pre-login; anything else is closed unanswered and leaves
      // no entry in asked_.
      if (got > 8 && buf[0] == 0x12) {
        // Option table after the 8-byte header: token, offset (2 bytes), length (2 bytes).
        for (ssize_t i = 8; i + 5 <= got && buf[i] != 0xff; i += 5) {
          // Offsets are big-endian and count from the end of the header: bytes 0x00 0x1a mean 26,
          // so the value is at buf[34]. The check against got keeps a bad offset inside the
          // received bytes.
          int off = (buf[i + 1] << 8) | buf[i + 2];
          if (buf[i] == 0x01 && 8 + off < got) asked_.push_back(buf[8 + off]);
        }
        const unsigned char reply[] = {0x04, 0x01, 0x00, 0x14, 0x00, 0x00, 0x01, 0x00,  // header, 20 bytes
                                       0x00, 0x00, 0x0b, 0x00, 0x06,                    // VERSION at 11
                                       0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION at 17
                                       0xff, 0x0f, 0x00, 0x07, 0xd0, 0x00, 0x00,        // end, version
                                       0x02};                                           // ENCRYPT_NOT_SUP
        unsigned char fixed[sizeof reply];
        std::copy(std::begin(reply), std::end(reply), fixed);
        // The low byte of the packet length, which includes the header: 8 + 11 for the option
        // table + 6 for the version + 1 for the encryption value = 26.
        fixed[3] = sizeof reply;
        ::send(c, fixed, sizeof fixed, MSG_NOSIGNAL);
        ::recv(c, buf, sizeof buf, 0);  // the next packet, if any
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> asked_;
  // Declared last, so it is destroyed before the members its job uses.
  jobs::JobRunner runner_;  // the serving loop
};

// The first attempt demands encryption and fails on the peer's answer; the second goes without it
// and fails when the peer closes the connection. Both must reach the peer for asked_of_both to
// return two values.
TEST(Mssql, ServerWithoutTlsIsTriedOnceMoreWithoutEncryption) {
  PreloginPeer peer;
  ConnectionParams p{"127.0.0.1", peer.port(), "sa", "pw", std::nullopt, DbEngine::SqlServer};
  auto r = test_connection(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("SQL Server connect: ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("TLS"), std::string::npos) << r.error();  // the second attempt's text
  const auto asked = peer.asked_of_both();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 0x01);  // encryption on
  EXPECT_EQ(asked[1], 0x02);  // encryption not supported
}

// A real server, only when one is named in the environment:
// WORKDECK_TEST_MSSQL_HOST, _PORT, _USER, _PASSWORD (and optionally _DATABASE).
TEST(MssqlLive, OperationsAgainstAGivenServer) {
  const char* host = std::getenv("WORKDECK_TEST_MSSQL_HOST");
  if (!host || !*host) GTEST_SKIP() << "no SQL Server named in WORKDECK_TEST_MSSQL_HOST";
  // A variable set to the empty string counts as unset.
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v && *v ? v : fallback);
  };
  ConnectionParams p{host, static_cast<std::uint16_t>(std::stoi(env("WORKDECK_TEST_MSSQL_PORT", "1433"))),
                     env("WORKDECK_TEST_MSSQL_USER", "sa"), env("WORKDECK_TEST_MSSQL_PASSWORD", ""),
                     std::nullopt, DbEngine::SqlServer};
  const std::string db = env("WORKDECK_TEST_MSSQL_DATABASE", "tempdb");
  ASSERT_TRUE(test_connection(p)) << test_connection(p).error();
  // System databases stay hidden even when the test itself works in tempdb, its default.
  auto dbs = list_databases(p);
  ASSERT_TRUE(dbs) << dbs.error();
  for (const char* sys : {"master", "tempdb", "model", "msdb"})
    EXPECT_EQ(std::find(dbs->begin(), dbs->end(), sys), dbs->end());
  (void)execute_sql(p, db, "DROP TABLE IF EXISTS [wd pier t]");
  // The blanks in the name make every later operation depend on correct bracketing, and the column
  // types exercise the different cell renderings.
  ASSERT_TRUE(execute_sql(p, db,
                          "CREATE TABLE [wd pier t] (id int NOT NULL PRIMARY KEY, name nvarchar(50) DEFAULT ('x'), "
                          "f float, b bit, d date, n decimal(10,2))"));
  auto ins = execute_sql(p, db,
                         "INSERT INTO [wd pier t] VALUES (1, N'h\u00e9', 1.0, 1, '2024-03-07', 12.34), "
                         "(2, NULL, 0.25, 0, NULL, NULL)");
  ASSERT_TRUE(ins) << ins.error();
  EXPECT_EQ(*ins, 2u);
  EXPECT_EQ(list_columns(p, db, "wd pier t").value(),
            (std::vector<std::string>{"id", "name", "f", "b", "d", "n"}));
  EXPECT_EQ(primary_key_columns(p, db, "wd pier t").value(), (std::vector<std::string>{"id"}));
  EXPECT_EQ(count_rows_for_view(p, db, "wd pier t").value(), 2u);
  auto rows = run_query(p, db, "wd pier t", 10);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"1", "h\u00e9", "1", "true", "2024-03-07", "12.34"}));
  // An explicit NULL was inserted, so the column's default 'x' does not apply.
  EXPECT_EQ(rows->rows[1][1], "");
  auto create = show_create_table(p, db, "wd pier t");
  ASSERT_TRUE(create) << create.error();
  // The comparison stops at DEFAULT, leaving the server's own spelling of the default expression
  // open.
  EXPECT_EQ(create->rfind("CREATE TABLE [wd pier t] (\n  [id] int NOT NULL,\n  [name] nvarchar(50) DEFAULT", 0), 0u)
      << *create;
  (void)execute_sql(p, db, "DROP TABLE [wd pier t]");
}

}  // namespace
}  // namespace wd::sql_pier
