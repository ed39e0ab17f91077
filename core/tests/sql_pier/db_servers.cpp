/*
 * Starts throwaway PostgreSQL and MariaDB servers for tests, each with its own temporary folder
 * and loopback port. Both starts take the same path: find the installed programs, create the data
 * folder, launch the server, poll until it answers, and go round again with another port if the
 * first was taken. The server object owns the process and the folder, so its destructor stops the
 * one before it removes the other. start_both runs the two set-ups at the same time and returns a
 * pair only if both worked.
 */
#include "db_servers.hpp"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "common/jobs.hpp"
#include "../support/wait.hpp"

namespace wd::test_db {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both servers treat root specially: PostgreSQL refuses to run as root, and MariaDB does so only
// when told to by option.
bool is_root() { return ::geteuid() == 0; }

// mkdtemp writes the final name into its argument, so the template is copied into a writable
// buffer with its own terminating zero. The new folder is open to its owner only.
Result<fs::path> make_temp_dir(const std::string& prefix) {
  std::string templ = (platform::temp_dir() / (prefix + "XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return fail("cannot create a temporary folder for the test server");
  return fs::path(buf.data());
}

// The entry from getpwnam lies in static storage: it is used at once and not freed.
Status give_to(const fs::path& path, const char* user) {
  struct passwd* pw = ::getpwnam(user);
  if (!pw) return fail(std::string("no system user `") + user + "`");
  if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) return fail("chown failed for " + path.string());
  return {};
}

// A file that cannot be opened gives an empty string, so an error message can be built even if the
// server never wrote its log.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a program to its end and turns a failed launch, a time-out and a non-zero exit into one
// kind of error, with the program's output in the last case. argv must not be empty, because the
// messages name argv[0].
Status run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}, std::string input = {},
           std::chrono::seconds timeout = 120s) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.stdin_data = std::move(input);
  spec.timeout = timeout;
  spec.end_with_process = true;  // a set-up step of a killed test run (initdb, a bootstrap) ends too
  auto r = platform::run_process(spec);
  if (!r) return fail(spec.argv[0] + ": " + r.error());
  if (r->timed_out) return fail(spec.argv[0] + " timed out");
  if (r->exit_code != 0)
    return fail(spec.argv[0] + " exited with " + std::to_string(r->exit_code) + ": " + r->err + r->out);
  return {};
}

// The newest PostgreSQL server programs installed.
Result<fs::path> postgres_bin_dir() {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop instead of an exception, and the
  // message below explains it.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
  if (found.empty()) return fail("PostgreSQL server programs not found under /usr/lib/postgresql");
  // The version is the name of the folder above bin. It is compared as a number, because as text 9
  // would sort after 16.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
  });
  return found.back();
}

// Server programs often sit in sbin folders that an ordinary user's PATH leaves out, so these are
// tried after the normal search.
Result<fs::path> program(const std::string& name) {
  if (auto p = platform::find_program(name)) return *p;
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin"})
    if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return fail("program `" + name + "` not found");
}

}  // namespace

// Binding to port 0 lets the system choose a free port, and getsockname reads which one it was.
// The socket is closed before returning so that the server can bind the port itself; from then on
// nothing reserves it, so callers must be ready to try again.
Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return fail("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return fail("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ---- PostgreSQL ----

Result<std::unique_ptr<PostgresServer>> PostgresServer::start() {
  // Owned from the start, so each early return below runs the destructor, which ends a launched
  // process and removes the folder.
  std::unique_ptr<PostgresServer> s(new PostgresServer());
  auto bin = postgres_bin_dir();
  if (!bin) return fail(bin.error());
  s->bin_ = *bin;
  s->psql_ = *bin / "psql";
  auto dir = make_temp_dir("wd-test-pg-");
  if (!dir) return fail(dir.error());
  s->dir_ = *dir;
  s->login_ = Login{"127.0.0.1", 0, "postgres", "pier-pg-secret"};

  // initdb reads the password from a file, which keeps it off the command line.
  const fs::path pwfile = s->dir_ / "pw";
  std::ofstream(pwfile) << s->login_.password << "\n";
  std::vector<std::string> as_user;
  // As root, the PostgreSQL programs are run through runuser as the user postgres. That user must
  // own the folder and the password file, since the folder is closed to everyone but its owner.
  if (is_root()) {
    for (const auto& p : {s->dir_, pwfile})
      if (auto st = give_to(p, "postgres"); !st) return fail(st.error());
    as_user = {"runuser", "-u", "postgres", "--"};
  }
  auto cmd = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = as_user;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  const std::string data = (s->dir_ / "data").string();
  // -A makes local connections log in with the password too, --no-locale keeps sorting the same on
  // each machine, and -N skips the flush to disk, which throwaway data does not need.
  if (auto st = run(cmd({(s->bin_ / "initdb").string(), "-D", data, "-U", "postgres", "-A", "scram-sha-256",
                         "--pwfile=" + pwfile.string(), "-E", "UTF8", "--no-locale", "-N"}));
      !st)
    return fail(st.error());
  // The free port is only free when it is looked up: another test program starting a server at
  // the same time can take it first, so a start that finds it taken tries another one.
  for (int attempt = 1;; ++attempt) {
    auto port = free_loopback_port();
    if (!port) return fail(port.error());
    s->login_.port = *port;
    // Each attempt has its own log, so that an address error from an earlier try is not taken for
    // the cause of a later failure.
    const fs::path log = s->dir_ / ("log" + std::to_string(attempt));
    // The server's output goes to its log file, so that no pipe of ours fills up.
    platform::ProcessSpec spec;
    // The shell gets the log path as $1 (the sh before it is $0), shifts it away and replaces
    // itself with the server through exec. -k puts the server's socket into the temporary folder
    // instead of the system's usual place.
    spec.argv = cmd({"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", log.string(),
                     (s->bin_ / "postgres").string(), "-D", data, "-p", std::to_string(*port), "-k", s->dir_.string(),
                     "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                     "synchronous_commit=off"});
    // Started from a job of the set-up; ends with the test program however it ends.
    spec.end_with_process = true;
    auto proc = platform::Process::start(spec);
    if (!proc) return fail("postgres: " + proc.error());
    s->process_ = std::move(*proc);
    s->process_.close_stdin();
    bool ready = false, stopped = false;
    testsupport::wait_until(
        [&] {
          // The exit is looked at first: once this server has ended, another one answering on the
          // same port must not count as ready.
          stopped = s->process_.poll_exit().has_value();
          ready = !stopped && run({(s->bin_ / "pg_isready").string(), "-q", "-h", "127.0.0.1", "-p",
                                   std::to_string(*port), "-t", "2"},
                                  {}, {}, 10s);
          return stopped || ready;
        },
        60s, 100ms);
    if (ready) break;
    const std::string why = read_text(log);
    // Only a server that ended because of the address is tried again, five attempts at most. Any
    // other failure is reported with the log.
    if (stopped && attempt < 5 && why.find("Address already in use") != std::string::npos) continue;
    if (!stopped) {
      s->process_.kill();
      s->process_.wait();
    }
    return fail("postgres did not start: " + why);
  }
  // Set only after the server has answered, so the destructor uses pg_ctl only for a server that
  // really came up.
  s->running_ = true;
  return s;
}

PostgresServer::~PostgresServer() {
  if (running_) {
    std::vector<std::string> argv;
    if (is_root()) argv = {"runuser", "-u", "postgres", "--"};
    // Immediate mode skips the orderly shutdown, as the data is deleted anyway, and -w waits until
    // the server has stopped before its folder goes.
    argv.insert(argv.end(), {(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w",
                             "stop"});
    (void)run(argv, {}, {}, 60s);
  }
  // Catches a server that pg_ctl did not stop. wait() then collects the ended process; a pid of 0
  // or less means there is none.
  if (process_.pid() > 0 && !process_.poll_exit()) process_.kill();
  if (process_.pid() > 0) process_.wait();
  std::error_code ec;
  // An empty path means the folder was never made. The error code keeps remove_all from throwing
  // out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// The script goes in through standard input (-f -). ON_ERROR_STOP makes psql stop with a non-zero
// exit at the first bad statement, without which run() would report success. -X leaves out the
// user's own psql start-up file.
Status PostgresServer::run_sql(const std::string& database, const std::string& sql) const {
  return run({psql_.string(), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", login_.host, "-p",
              std::to_string(login_.port), "-U", login_.user, "-d", database, "-f", "-"},
             {{"PGPASSWORD", login_.password}, {"PGCONNECT_TIMEOUT", "10"}}, sql);
}

// ---- MariaDB ----

Result<std::unique_ptr<MariaDbServer>> MariaDbServer::start() {
  std::unique_ptr<MariaDbServer> s(new MariaDbServer());
  auto install = program("mariadb-install-db");
  auto server = program("mariadbd");
  if (!install) return fail(install.error());
  if (!server) return fail(server.error());
  auto dir = make_temp_dir("wd-test-mariadb-");
  if (!dir) return fail(dir.error());
  s->dir_ = *dir;
  s->login_ = Login{"127.0.0.1", 0, "pier", "pier-my-secret"};
  const std::string data = (s->dir_ / "data").string();
  std::vector<std::string> user;
  if (is_root()) user = {"--user=root"};

  // --no-defaults has to come first and keeps the machine's configuration out. The normal method
  // creates a root account without a password, which the ping below and run_sql rely on.
  std::vector<std::string> init = {install->string(), "--no-defaults", "--datadir=" + data,
                                   "--auth-root-authentication-method=normal", "--skip-test-db"};
  init.insert(init.end(), user.begin(), user.end());
  if (auto st = run(init); !st) return fail(st.error());

  auto admin = program("mariadb-admin");
  if (!admin) return fail(admin.error());
  // As with PostgreSQL: a port taken between looking it up and binding it means another try.
  for (int attempt = 1;; ++attempt) {
    auto port = free_loopback_port();
    if (!port) return fail(port.error());
    s->login_.port = *port;
    const fs::path err_log = s->dir_ / ("err" + std::to_string(attempt) + ".log");
    // Tells the two ways out of the inner loop apart: true ends the outer loop as well, false goes
    // on to the next port.
    bool started = false;
    std::vector<std::string> argv = {server->string(),
                                     "--no-defaults",
                                     "--datadir=" + data,
                                     "--port=" + std::to_string(s->login_.port),
                                     "--bind-address=127.0.0.1",
                                     "--socket=" + (s->dir_ / "sock").string(),
                                     "--pid-file=" + (s->dir_ / "pid").string(),
                                     "--log-error=" + err_log.string(),
                                     "--skip-name-resolve",
                                     "--innodb-buffer-pool-size=64M",
                                     "--innodb-flush-log-at-trx-commit=0",
                                     "--character-set-server=utf8mb4",
                                     "--collation-server=utf8mb4_general_ci"};
    argv.insert(argv.end(), user.begin(), user.end());
    platform::ProcessSpec spec;
    spec.argv = argv;
    // Started from a job of the set-up; ends with the test program however it ends.
    spec.end_with_process = true;
    auto proc = platform::Process::start(spec);
    if (!proc) return fail("mariadbd: " + proc.error());
    s->process_ = std::move(*proc);
    s->process_.close_stdin();

    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (true) {
      if (s->process_.poll_exit()) {
        const std::string why = read_text(err_log);
        if (attempt < 5 && why.find("Address already in use") != std::string::npos) break;  // another port
        return fail("mariadbd stopped: " + why);
      }
      if (run({admin->string(), "--no-defaults", "--socket=" + (s->dir_ / "sock").string(), "-uroot",
               "--connect-timeout=2", "ping"},
              {}, {}, 10s)) {
        started = true;
        break;
      }
      // The message is put together while the log still exists; returning then destroys s, which
      // stops the server and deletes the folder.
      if (std::chrono::steady_clock::now() > deadline) return fail("mariadbd did not start: " + read_text(err_log));
      std::this_thread::sleep_for(100ms);
    }
    if (started) break;
  }
  // root is used over the socket only. The login handed to tests is created here, so it works only
  // once start() has succeeded, and '%' lets it connect from any host.
  if (auto st = s->run_sql("mysql", "CREATE USER 'pier'@'%' IDENTIFIED BY '" + s->login_.password +
                                        "'; GRANT ALL PRIVILEGES ON *.* TO 'pier'@'%' WITH GRANT OPTION;");
      !st)
    return fail(st.error());
  return s;
}

MariaDbServer::~MariaDbServer() {
  // Skipped when nothing was launched or the server has already ended.
  if (process_.pid() > 0 && !process_.poll_exit()) {
    process_.terminate();  // through its group: the keeper before it passes nothing on
    // The server gets up to 20 seconds to stop in order. kill() then deals with one that has not,
    // and wait() comes before the folder is removed.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!process_.poll_exit() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    process_.kill();
    process_.wait();
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Status MariaDbServer::run_sql(const std::string& database, const std::string& sql) const {
  auto client = program("mariadb");
  if (!client) return fail(client.error());
  return run({client->string(), "--no-defaults", "--socket=" + (dir_ / "sock").string(), "-uroot", database}, {}, sql);
}

// Each job starts its server and then runs its set-up script; a failed script drops the server and
// gives an error that says which side failed.
Result<ServerPair> start_both(const std::string& pg_setup, const std::string& my_setup) {
  jobs::JobRunner runner;
  auto pg = runner.start("postgres", [&pg_setup](jobs::JobContext&) -> Result<std::unique_ptr<PostgresServer>> {
    auto s = PostgresServer::start();
    if (!s) return s;
    if (auto st = (*s)->run_sql("postgres", pg_setup); !st) return fail("PostgreSQL set-up: " + st.error());
    return s;
  });
  auto my = runner.start("mariadb", [&my_setup](jobs::JobContext&) -> Result<std::unique_ptr<MariaDbServer>> {
    auto s = MariaDbServer::start();
    if (!s) return s;
    if (auto st = (*s)->run_sql("mysql", my_setup); !st) return fail("MariaDB set-up: " + st.error());
    return s;
  });
  // The jobs hold references to this function's parameters, so they must have ended before it
  // returns. Their results are taken only after that.
  runner.wait_idle();
  auto pg_result = pg.take();
  auto my_result = my.take();
  // An empty optional means the job left no result, and a result without a value carries the error
  // of the start or the script. If only one side failed, the other server is still owned by its
  // result here and is stopped on return.
  if (!pg_result || !*pg_result) return fail(pg_result ? pg_result->error() : "PostgreSQL did not start");
  if (!my_result || !*my_result) return fail(my_result ? my_result->error() : "MariaDB did not start");
  return ServerPair{std::move(**pg_result), std::move(**my_result)};
}

}  // namespace wd::test_db
