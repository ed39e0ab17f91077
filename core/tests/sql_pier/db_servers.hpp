#pragma once
// Throwaway database servers for tests: a PostgreSQL and a MariaDB server, each in its own
// temporary data folder, listening on 127.0.0.1 with a free port, stopped and removed when the
// object goes. PostgreSQL will not run as root, so under root it runs as the `postgres` system
// user (through runuser) in a folder that user owns.
//
// Start one server per test program, for instance from a GoogleTest global environment:
//
//   auto pg = wd::test_db::PostgresServer::start();   // Result<std::unique_ptr<...>>
//   pg.value()->run_sql("postgres", "CREATE DATABASE shop");
//   connect to pg.value()->login().host / port / user / password
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/platform.hpp"

namespace wd::test_db {

struct Login {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
Result<std::uint16_t> free_loopback_port();

class PostgresServer {
 public:
  // Initialises a cluster (superuser "postgres", password authentication over TCP) and starts it.
  static Result<std::unique_ptr<PostgresServer>> start();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  const Login& login() const { return login_; }
  // Runs SQL through psql as the superuser in `database`; stops at the first error.
  Status run_sql(const std::string& database, const std::string& sql) const;
  // The psql program of the cluster's version.
  const std::filesystem::path& psql() const { return psql_; }

 private:
  PostgresServer() = default;
  std::filesystem::path dir_, bin_, psql_;
  Login login_;
  bool running_ = false;
  // The server itself, kept so that it ends with the test program however that ends (pg_ctl's
  // server left its parent and outlived a killed test run).
  platform::Process process_;
};

class MariaDbServer {
 public:
  // Initialises a data folder, starts the server and creates the user "pier" (all privileges,
  // from any host) with a password.
  static Result<std::unique_ptr<MariaDbServer>> start();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  const Login& login() const { return login_; }
  // Runs SQL through the mariadb client as root (over the server's private socket).
  Status run_sql(const std::string& database, const std::string& sql) const;

 private:
  MariaDbServer() = default;
  std::filesystem::path dir_;
  Login login_;
  platform::Process process_;
};

// Both servers of a test program, started side by side on the job runner; each is then given its
// set-up SQL (run in the "postgres" and "mysql" databases). The error names what failed.
struct ServerPair {
  std::unique_ptr<PostgresServer> pg;
  std::unique_ptr<MariaDbServer> my;
};
Result<ServerPair> start_both(const std::string& pg_setup, const std::string& my_setup);

}  // namespace wd::test_db
