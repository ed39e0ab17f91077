/*
 * Streams an HTTP body through libcurl into a temporary file and renames it over the target once
 * every check has passed. fetch_to_file sets up a Transfer and a pooled handle; libcurl then calls
 * on_body for each block, which checks the status, opens the file, optionally inflates, writes and
 * hashes. The callback cannot return an error text, so it leaves one in the Transfer, and
 * fetch_to_file reads it after perform() returns. Hashing happens as bytes are written, so the
 * finished file is not read again.
 */
#include "common/download.hpp"

#include "common/digest.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "common/curl_setup.hpp"
#include "common/http_client.hpp"
#include "common/store.hpp"

namespace wd::download {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuffer = 32768;

using Digest = Sha256;

// State shared by fetch_to_file and the write callback. It lives on fetch_to_file's stack and
// libcurl holds a plain pointer to it, so it must stay in place until the transfer has ended.
struct Transfer {
  const Options* options = nullptr;
  CURL* curl = nullptr;
  fs::path temp;
  std::FILE* file = nullptr;
  bool status_checked = false;
  bool status_ok = false;
  z_stream z{};
  bool z_open = false;
  bool z_done = false;
  // Body bytes taken from libcurl in this attempt, while `written` counts bytes in the file. They
  // differ when the body is inflated, and when a resumed file starts with kept bytes.
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  std::uint64_t offset = 0;  // bytes of an earlier attempt asked to be skipped (Range)
  bool resumed = false;      // the server sent the rest (206)
  Digest digest;
  std::string error;        // why the write callback stopped the transfer
  bool keep_temp = false;   // the failure leaves the temporary file

  ~Transfer() {
    if (file) std::fclose(file);
    if (z_open) inflateEnd(&z);
  }

  // "r+b" keeps the existing bytes, "wb" empties the file, so append must be chosen only when the
  // server really sends the rest.
  bool open_file(bool append) {
    file = std::fopen(temp.c_str(), append ? "r+b" : "wb");
    if (!file) {
      error = std::strerror(errno);
      return false;
    }
    if (!append) return true;
    // The kept bytes go into the digest first; anything past the asked offset is dropped.
    char buf[kBuffer];
    std::uint64_t left = offset;
    while (left > 0) {
      std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)), file);
      if (n == 0) {
        error = "cannot read the partial download";
        return false;
      }
      digest.add(buf, n);
      left -= n;
    }
    std::fflush(file);
    // C requires a repositioning between reading and writing on one update stream, so this seek is
    // needed even though the reads already ended at the offset.
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
      error = std::strerror(errno);
      return false;
    }
    // The kept bytes count as written, so the size limits apply to the whole file and not just to
    // this attempt.
    written = offset;
    resumed = true;
    return true;
  }

  bool write_out(const char* p, std::size_t n) {
    if (n == 0) return true;
    // Tested before writing, so the file never passes the limit: with a limit of 100 and 90
    // written, 10 more bytes are accepted and 11 are refused.
    if (options->max_bytes && written + n > options->max_bytes) {
      error = "download larger than " + std::to_string(options->max_bytes) + " bytes";
      return false;
    }
    if (std::fwrite(p, 1, n, file) != n) {
      error = std::strerror(errno);
      if (options->gunzip) error = "decompress: " + error, keep_temp = true;
      return false;
    }
    digest.add(p, n);
    written += n;
    return true;
  }

  bool take(const char* data, std::size_t n) {
    if (!options->gunzip) return write_out(data, n);
    if (!z_open) {
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its
      // own format.
      if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "decompress: cannot start the gzip decoder";
        keep_temp = true;
        return false;
      }
      z_open = true;
    }
    if (z_done) return true;  // bytes after the gzip member are ignored
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    char out[kBuffer];
    // A full output buffer means inflate may still hold data although the input is used up, so the
    // loop goes round again. A block that inflates to 70000 bytes is written as 32768, 32768 and
    // 4464.
    while (z.avail_in > 0 || z.avail_out == 0) {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        error = std::string("decompress: ") + (z.msg ? z.msg : "invalid gzip data");
        keep_temp = true;
        return false;
      }
      if (!write_out(out, sizeof out - z.avail_out)) return false;
      if (rc == Z_STREAM_END) {
        z_done = true;
        break;
      }
      // No progress is possible without more input. This is not an error: the decoder keeps its
      // state and the next block continues from there.
      if (rc == Z_BUF_ERROR) break;
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    return true;
  }
};

// Runs once, at the first body block or, for an empty body, from fetch_to_file. Opening the file
// only after a 2xx status means an error answer cannot overwrite a partial download.
bool check_status(Transfer& t) {
  if (t.status_checked) return t.status_ok;
  t.status_checked = true;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  t.status_ok = code >= 200 && code <= 299;
  if (t.status_ok && !t.open_file(code == 206 && t.offset > 0)) return false;
  return t.status_ok;
}

// Returning anything but the full byte count makes libcurl abort the transfer. The reason is left
// in t.error, since libcurl itself would only report a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (t.options->cancel && t.options->cancel->load()) {
    t.error = "cancelled";
    return 0;
  }
  // An HTTP error's body is claimed as consumed so that the transfer ends normally and
  // fetch_to_file can report the status. A good status whose file could not be opened stops it.
  if (!check_status(t)) return t.status_ok || !t.error.empty() ? 0 : bytes;  // an error body is dropped
  t.received += bytes;
  if (!t.take(data, bytes)) return 0;
  if (t.options->progress) {
    curl_off_t total = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // A 206 answer announces only the remaining length. With 400 bytes kept, 600 announced and 100
    // received, the callback gets 500 of 1000.
    const std::uint64_t base = t.resumed ? t.offset : 0;
    t.options->progress(base + t.received, total > 0 ? base + static_cast<std::uint64_t>(total) : 0);
  }
  return bytes;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

// Two empty digests do not match, so an empty expected value cannot pass as a verified one.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

Result<std::string> sha256_file(const fs::path& path) {
  // Through the store's guarded open: a FIFO or a link to a device in the file's place is refused
  // at once instead of holding the job for ever.
  Digest d;
  auto read = store::read_chunks(path, [&](std::string_view chunk) {
    d.add(chunk.data(), chunk.size());
    return true;
  });
  if (!read) return fail(read.error());
  return d.hex();
}

Result<Outcome> fetch_to_file(const Options& options) {
  if (options.cancel && options.cancel->load()) return fail("cancelled");
  // Taken without a reuse key, so the handle is reset when it goes back and none of the options
  // below reach its next user.
  curl::Handle handle = curl::shared_pool().take();
  CURL* curl = handle.get();
  if (!curl) return fail("Cannot create an HTTP client");
  Transfer t;
  t.options = &options;
  t.curl = curl;
  t.temp = options.temp.empty() ? fs::path(options.target.string() + ".part") : options.temp;
  // The size of an inflated file does not tell how much of the compressed body was used, so there
  // is no offset to ask for.
  const bool resume = options.resume && !options.gunzip;
  // What is not a regular file under the partial download's name (a FIFO would hold the open for
  // ever, a link writes through to what it points at) is no partial download: it goes, and the
  // download starts afresh.
  if (std::error_code kind_ec; fs::exists(fs::symlink_status(t.temp, kind_ec)) &&
                               !fs::is_regular_file(fs::symlink_status(t.temp, kind_ec)))
    remove_quietly(t.temp);
  if (resume) {
    std::error_code size_ec;
    auto size = fs::file_size(t.temp, size_ec);
    if (!size_ec && size > 0) t.offset = size;
  }
  // A plain Range header: a server that ignores it answers 200 and the file starts over.
  const std::string range = std::to_string(t.offset) + "-";
  if (t.offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // libcurl compares this with the announced body length, which for gzip is the compressed size.
  // write_out enforces the limit on the bytes really written in either case.
  if (options.max_bytes && !options.gunzip)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = handle.perform(options.cancel);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  std::string effective = options.url;
  if (t.offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
  // The handle's options point at t and errbuf on this stack, so it goes back while both still
  // exist. `curl` must not be used after this.
  handle = {};

  auto failed = [&](std::string text) -> Result<Outcome> {
    if (t.file) {
      std::fclose(t.file);
      t.file = nullptr;
    }
    // Without resume, the temporary file is removed only if a good status let this transfer open
    // it. With resume, an older partial file goes too unless keep_temp is set.
    if (!t.keep_temp && ((t.status_checked && t.status_ok) || resume)) remove_quietly(t.temp);
    return fail(std::move(text));
  };
  // A transfer broken off after a good status keeps what arrived for the next attempt.
  const bool broken_off = resume && (!t.status_checked || t.status_ok) &&
                          (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT ||
                           rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_COULDNT_CONNECT || t.error == "cancelled");
  // Code 0 means no answer arrived, so a refused connection leaves the earlier part usable. An
  // answer such as 416 is not kept: the part is removed and the next attempt starts from zero.
  if (broken_off && (code == 0 || (code >= 200 && code <= 299))) t.keep_temp = true;
  // The callback's own text comes first, because rc then says only that writing failed.
  if (!t.error.empty()) return failed(t.error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return failed("cancelled");
  if (rc == CURLE_FILESIZE_EXCEEDED)
    return failed("download larger than " + std::to_string(options.max_bytes) + " bytes");
  if (rc != CURLE_OK) return failed(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  if (code < 200 || code > 299)
    return failed("HTTP " + std::to_string(code) + " " + http::canonical_reason(code) + " for " + effective);
  // on_body never ran, so the file is created here; the steps below need it open.
  if (!t.status_checked && !check_status(t)) return failed(t.error);  // an empty body
  // The transfer can succeed while the gzip stream is cut short; an empty body ends here too.
  if (options.gunzip && !t.z_done) {
    t.keep_temp = true;
    return failed("decompress: unexpected end of gzip data");
  }
  if (std::fflush(t.file) != 0 || std::fclose(t.file) != 0) {
    t.file = nullptr;
    return failed(std::strerror(errno));
  }
  t.file = nullptr;
  if (t.written < options.min_bytes)
    return failed(options.too_small_text ? options.too_small_text(t.written)
                                         : "downloaded file too small (" + std::to_string(t.written) + " bytes)");
  Outcome out;
  // Covers resumed bytes as well, since open_file hashed them before anything new was added.
  out.sha256 = t.digest.hex();
  if (options.sha256 && !same_digest(*options.sha256, out.sha256))
    return failed("checksum mismatch: expected " + *options.sha256 + ", got " + out.sha256);
  std::error_code ec;
  // The target changes only here. A rename cannot cross file systems, so a caller's own temp path
  // must be on the target's.
  fs::rename(t.temp, options.target, ec);
  if (ec) {
    t.keep_temp = true;
    return failed(ec.message());
  }
  out.path = options.target;
  out.bytes = t.written;
  return out;
}

}  // namespace wd::download
