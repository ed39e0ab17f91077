#pragma once
// Small HTTP and HTTPS servers on 127.0.0.1 for the capture proxy's tests: each request is handed
// to a script that writes the raw answer bytes, so a test can answer anything (chunked forever,
// a compressed bomb, nothing at all).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wd::page_lens::testing {

struct TestRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string header(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Writes raw bytes to the peer; false once the peer is gone.
using RawWrite = std::function<bool(std::string_view)>;
// Answers one request; returns false to close the connection afterwards.
using Script = std::function<bool(const TestRequest&, const RawWrite&)>;

struct TlsFiles {
  std::string cert_pem;  // chain
  std::string key_pem;
  // Whether a connection ends with a TLS close_notify; without, the TCP connection just closes
  // (as many servers end a body that lasts until the close).
  bool close_notify = true;
};

class TestServer {
 public:
  static std::unique_ptr<TestServer> start(Script script, std::optional<TlsFiles> tls = std::nullopt);
  ~TestServer();
  std::uint16_t port() const { return port_; }
  // Set while a connection's script runs; tests wait on it.
  std::atomic<int> busy{0};
  // The protocol and cipher of the last TLS handshake ("TLSv1.3 TLS_AES_256_GCM_SHA384"), empty
  // before one.
  std::string last_tls() const;
  struct Impl;

 private:
  TestServer() = default;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// A plain "HTTP/1.1 <status>" answer with a body and the given extra header lines.
std::string http_answer(int status, std::string_view content_type, std::string_view body,
                        std::string_view extra_headers = {});

// Runs curl with the arguments; gives exit code and output (body to stdout).
struct CurlResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
CurlResult run_curl(const std::vector<std::string>& args, int timeout_seconds = 60);

// A private folder that is removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

// Resident memory of this process in bytes.
std::size_t resident_bytes();

}  // namespace wd::page_lens::testing
