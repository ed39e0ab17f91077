/*
 * Finds how long media files play, going from cheap header reads to slower probes. DurationService
 * answers from its cache or the header probe on the calling thread; when both give nothing it
 * starts one job per path, which tries the background probes in order until one yields a length.
 * If none does and the file is no picture, the job asks ffprobe why, then stores the outcome,
 * clears the pending mark and wakes the window. Cache and pending set live in a state block shared
 * with the jobs, each behind its own mutex, and no probe runs under either lock.
 */
#include "frame_reel/durations.hpp"
#include "frame_reel/scan.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/jobs.hpp"
#include "common/text.hpp"
#include "frame_reel/peaks.hpp"
#include "frame_reel/wav_reader.hpp"
#include "frame_reel/waveforms.hpp"
#include "platform/platform.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Multiplies, giving kMax where the product would overflow. The division tests this beforehand,
// since an unsigned product wraps silently; b is checked first so that the division never sees
// zero.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

// Seconds (any finite value) to whole milliseconds, halves away from zero, saturating; negative
// values become 0.
std::uint64_t seconds_to_ms(double secs) {
  const double ms = std::round(secs * 1000.0);
  // Written as a negation so that NaN, for which every comparison is false, also ends as 0. A
  // positive value goes on: 0.0625 s is 62.5 ms and becomes 63.
  if (!(ms > 0)) return 0;
  // As a double this literal is 2^64, so the cast below only sees values that fit; converting a
  // larger one would be undefined.
  if (ms >= 18446744073709551615.0) return kMax;
  return static_cast<std::uint64_t>(ms);
}

struct StdioCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Reads four bytes, most significant first, whatever the machine's byte order. Each is widened
// before its shift, so a top byte of 128 or more never lands in an int's sign bit.
std::uint32_t be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (static_cast<std::uint64_t>(be32(p)) << 32) | be32(p + 4); }

// Finds the box `type` among the boxes from `start` to `end`; on success the file is positioned
// at the box's body and `body_end` is set.
bool find_box(std::FILE* f, std::uint64_t start, std::uint64_t end, const char* type, std::uint64_t& body_start,
              std::uint64_t& body_end) {
  std::uint64_t pos = start;
  // At least eight bytes must remain for a box's size and type; a shorter tail ends the search as
  // not found.
  while (pos + 8 <= end) {
    unsigned char h[16];
    if (::fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) return false;
    std::uint64_t size = be32(h);
    std::uint64_t header = 8;
    // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes; a
    // size of 0 means the box reaches to the end of the enclosing range.
    if (size == 1) {
      if (std::fread(h + 8, 1, 8, f) != 8) return false;
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A size below its own header could keep the loop from advancing, and one past the end would
    // leave the enclosing box. Subtracting on the right avoids the overflow that pos + size could
    // have with a huge 64-bit size.
    if (size < header || size > end - pos) return false;
    if (std::memcmp(h + 4, type, 4) == 0) {
      body_start = pos + header;
      body_end = pos + size;
      // Seeks back to the body even right after reading the header, because read_mp4_movie_header
      // goes straight on with fread from here.
      return ::fseeko(f, static_cast<off_t>(body_start), SEEK_SET) == 0;
    }
    pos += size;
  }
  return false;
}

DurationMs wav_header_duration(const fs::path& path) {
  std::unique_ptr<std::FILE, StdioCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  auto layout = read_wav_layout(f.get());
  if (!layout || !layout->data_found || layout->byte_rate == 0) return std::nullopt;
  // Multiplying before dividing keeps the fraction of a second: 264600 bytes at 176400 a second
  // give 1500 ms, where dividing first would give 1000. The remainder is dropped.
  return static_cast<std::uint64_t>(layout->data_size) * 1000 / layout->byte_rate;
}

// Linux takes thread names of at most 15 characters, so a longer name would not be set;
// "reel-duration" has 13.
void name_probe_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace

std::optional<MovieHeader> read_mp4_movie_header(const fs::path& path) {
  std::unique_ptr<std::FILE, StdioCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  // The buffer has to be set before any other operation on the stream.
  std::setvbuf(f.get(), nullptr, _IOFBF, 8192);
  if (::fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const off_t size = ::ftello(f.get());
  if (size <= 0) return std::nullopt;
  std::uint64_t moov = 0, moov_end = 0, mvhd = 0, mvhd_end = 0;
  if (!find_box(f.get(), 0, static_cast<std::uint64_t>(size), "moov", moov, moov_end)) return std::nullopt;
  // Searches only inside the body of moov, so an mvhd lying elsewhere in the file is not taken.
  if (!find_box(f.get(), moov, moov_end, "mvhd", mvhd, mvhd_end)) return std::nullopt;
  unsigned char b[32];
  // The first body byte is the version, followed by three flag bytes. It decides how wide the
  // fields after it are.
  if (mvhd_end - mvhd < 4 || std::fread(b, 1, 4, f.get()) != 4) return std::nullopt;
  MovieHeader h;
  if (b[0] == 1) {
    // Version 1 has two 64-bit times first, so the time scale is at 16 and the 64-bit duration at
    // 20, 28 bytes together. Version 0 has 32-bit times, which puts them at 8 and 12 of 16 bytes.
    if (mvhd_end - mvhd < 4 + 28 || std::fread(b, 1, 28, f.get()) != 28) return std::nullopt;
    h.timescale = be32(b + 16);
    h.duration = be64(b + 20);
  } else {
    if (mvhd_end - mvhd < 4 + 16 || std::fread(b, 1, 16, f.get()) != 16) return std::nullopt;
    h.timescale = be32(b + 8);
    h.duration = be32(b + 12);
  }
  return h;
}

DurationMs header_duration_ms(const fs::path& path) {
  const std::string p = path.string();
  if (has_extension(p, "wav")) return wav_header_duration(path);
  if (has_extension(p, "mp4") || has_extension(p, "m4a") || has_extension(p, "m4v") || has_extension(p, "mov")) {
    auto h = read_mp4_movie_header(path);
    if (!h || h->timescale == 0) return std::nullopt;
    // A duration of 1500 at 600 units a second gives 2500 ms.
    const std::uint64_t ms = mul_sat(h->duration, 1000) / h->timescale;
    // A zero length counts as no answer, so that the service goes on to the background probes
    // instead of caching 0; fragmented files often state zero here.
    if (ms == 0) return std::nullopt;
    return ms;
  }
  return std::nullopt;
}

namespace {

using ProbedInput = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

// The file opened by FFmpeg with its streams probed; empty when it cannot be opened or read.
ProbedInput open_probed(const fs::path& path) {
  // This level holds for the whole process, not just for this file.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw = nullptr;
  const std::string url = ffmpeg_input_arg(path);
  if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) raw = nullptr;
  // The owner closes the input on every path out, including the reset when probing the streams
  // fails. With a null pointer the deleter is not called.
  ProbedInput fmt(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  if (fmt && avformat_find_stream_info(fmt.get(), nullptr) < 0) fmt.reset();
  return fmt;
}

}  // namespace

std::optional<double> media_frame_rate(const fs::path& path) {
  const ProbedInput fmt = open_probed(path);
  if (!fmt) return std::nullopt;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    // The finest rate first: a variable rate's average would pace its fast stretches too slowly.
    for (const AVRational r : {st->r_frame_rate, st->avg_frame_rate})
      if (r.num > 0 && r.den > 0) return static_cast<double>(r.num) / r.den;
  }
  return std::nullopt;
}

DurationMs decoder_duration_ms(const fs::path& path) {
  const ProbedInput fmt = open_probed(path);
  if (!fmt) return std::nullopt;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_id == AV_CODEC_ID_NONE) continue;
    // A stream without a stated length is passed over, not taken as the file's answer, so a later
    // stream can still supply one.
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
    const auto frames = static_cast<std::uint64_t>(st->duration);
    const std::uint64_t num = st->time_base.num > 0 ? static_cast<std::uint64_t>(st->time_base.num) : 1;
    const std::uint64_t den = st->time_base.den > 0 ? static_cast<std::uint64_t>(st->time_base.den) : 1;
    // The length counts time base units: 480000 units of 1/48000 s give 480000 * 1 * 1000 / 48000
    // = 10000 ms. A time base part that is not positive was replaced by 1, which also rules out
    // dividing by zero.
    return mul_sat(mul_sat(frames, num), 1000) / den;
  }
  return std::nullopt;
}

DurationMs parse_ffprobe_duration(std::string_view out) {
  if (!utf8_valid(out)) return std::nullopt;
  const std::string t(trim(out));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double secs = std::strtod(t.c_str(), &end);
  // The whole text must be one number, so ffprobe's "N/A" for an unknown length gives none.
  if (end != t.c_str() + t.size() || !std::isfinite(secs) || secs < 0) return std::nullopt;
  // strtod also takes hexadecimal and "infinity"; only decimal digits, sign, point and exponent.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  return seconds_to_ms(secs);
}

DurationMs parse_banner_duration(std::string_view err) {
  const std::string_view key = "Duration:";
  auto at = err.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = err.substr(at + key.size());
  // Keeps to the first input's entry when the text holds several.
  if (auto next = rest.find(key); next != std::string_view::npos) rest = rest.substr(0, next);
  rest = trim(rest);
  // Cutting at the comma before splitting keeps the colons of later items, such as "start:
  // 0.000000", out of the time.
  if (auto comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(0, comma);
  rest = trim(rest);
  double parts[3];
  // Takes hours, minutes and seconds in turn; the first two must be followed by a colon. From
  // "00:01:02.50" come 0, 1 and 2.5, so 62.5 s or 62500 ms.
  for (int i = 0; i < 3; ++i) {
    auto colon = rest.find(':');
    std::string piece(i < 2 ? rest.substr(0, colon) : rest.substr(0, colon));
    if (i < 2 && colon == std::string_view::npos) return std::nullopt;
    piece = std::string(trim(piece));
    if (piece.empty()) return std::nullopt;
    char* end = nullptr;
    parts[i] = std::strtod(piece.c_str(), &end);
    if (end != piece.c_str() + piece.size() || !std::isfinite(parts[i])) return std::nullopt;
    for (char c : piece)
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) return std::nullopt;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return seconds_to_ms(parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

DurationMs ffprobe_duration_ms(const fs::path& path) {
  auto program = ffprobe_program();
  if (!program) return std::nullopt;
  platform::ProcessSpec spec;
  // The output options strip the section wrapper and the key, leaving the bare number that
  // parse_ffprobe_duration insists on.
  spec.argv = {program->string(),
               "-v",
               "error",
               "-show_entries",
               "format=duration",
               "-of",
               "default=noprint_wrappers=1:nokey=1",
               ffmpeg_input_arg(path)};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  if (!r || r->exit_code != 0) return std::nullopt;
  return parse_ffprobe_duration(r->out);
}

DurationMs ffmpeg_banner_duration_ms(const fs::path& path) {
  auto program = ffmpeg_program();
  if (!program) return std::nullopt;
  platform::ProcessSpec spec;
  spec.argv = {program->string(), "-nostdin", "-hide_banner", "-i", ffmpeg_input_arg(path)};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  // The exit code is not looked at: ffmpeg given an input but no output prints the banner to its
  // error stream and then exits with an error.
  if (!r) return std::nullopt;
  return parse_banner_duration(r->err);
}

std::string demuxer_messages(std::string_view err, std::string_view file_arg) {
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start < err.size()) {
    auto nl = err.find('\n', start);
    // A last line without a newline is still handled.
    if (nl == std::string_view::npos) nl = err.size();
    std::string_view line = trim(err.substr(start, nl - start));
    start = nl + 1;
    // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55…] moov atom not found", the decoder's prefixes nested as
    // "[png @ 0x55…] [IMGUTILS @ 0x7f…] Picture size …": none of them is for the user.
    while (line.starts_with("[")) {
      const auto close = line.find("] ");
      // A bracket that does not hold " @ " belongs to the message and stays.
      if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
      line = trim(line.substr(close + 2));
    }
    // "file:/path/take.mp4: Invalid data found when processing input"
    if (!file_arg.empty() && line.starts_with(file_arg) && line.substr(file_arg.size()).starts_with(": "))
      line = line.substr(file_arg.size() + 2);
    line = trim(line);
    // The linear search keeps the messages in order of first appearance.
    if (line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end()) continue;
    seen.emplace_back(line);
  }
  std::string out;
  for (const auto& m : seen) out += (out.empty() ? "" : "; ") + m;
  return out;
}

std::optional<std::string> media_read_problem(const fs::path& path) {
  auto program = ffprobe_program();
  if (!program) return std::nullopt;
  const std::string arg = ffmpeg_input_arg(path);
  platform::ProcessSpec spec;
  spec.argv = {program->string(), "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", arg};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(spec);
  if (!r) return std::nullopt;
  std::string err = r->err;
  if (!utf8_valid(err)) {
    std::string clean;
    for (std::size_t pos = 0; pos < err.size();) utf8_append(clean, utf8_next(err, pos));
    err = std::move(clean);
  }
  std::string text = demuxer_messages(err, arg);
  // The messages come first; the exit code stands in only when ffprobe failed without saying
  // anything. Once ffprobe has run, some text always comes back.
  if (r->exit_code != 0 && text.empty()) text = "ffprobe exit code " + std::to_string(r->exit_code);
  if (text.empty() && trim(r->out).empty()) text = "no audio or video stream";
  if (text.empty()) text = "no audio or video data";
  return text;
}

// ---- the service ---------------------------------------------------------------------------

struct DurationService::Shared {
  // Called on the job's thread with neither mutex held, so it may call back into the service.
  std::function<void()> wake;
  Probe header;
  std::vector<Probe> background;
  mutable std::mutex cache_mu;
  // An entry holding none is a remembered failure; a missing entry means that no answer exists
  // yet.
  std::map<std::string, DurationMs> cache;
  mutable std::mutex pending_mu;
  std::set<std::string> pending;
  ProblemProbe problem;
  std::map<std::string, std::string> problems;  // under cache_mu
};

DurationService::DurationService(jobs::JobRunner& runner, std::function<void()> wake)
    : DurationService(runner, std::move(wake), Options{}) {}

// Empty options fall back to the real probes. The runner is kept by reference and must outlive the
// service.
DurationService::DurationService(jobs::JobRunner& runner, std::function<void()> wake, Options options)
    : runner_(runner), shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  shared_->header = options.header ? std::move(options.header) : Probe(header_duration_ms);
  shared_->background = options.background.empty()
                            ? std::vector<Probe>{header_duration_ms, decoder_duration_ms, ffprobe_duration_ms,
                                                 ffmpeg_banner_duration_ms}
                            : std::move(options.background);
  shared_->problem = options.problem ? std::move(options.problem) : ProblemProbe(media_read_problem);
}

DurationMs DurationService::media_duration_ms(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns a file system error into "not a regular file" instead of an
  // exception.
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  const std::string key = path_text(path);
  {
    std::lock_guard lock(shared_->cache_mu);
    auto it = shared_->cache.find(key);
    if (it != shared_->cache.end()) return it->second;
  }
  if (auto d = shared_->header(path)) {
    std::lock_guard lock(shared_->cache_mu);
    shared_->cache[key] = d;
    return d;
  }
  {
    std::lock_guard lock(shared_->pending_mu);
    // Insert and test are one step under the lock, so of two callers with the same path only one
    // starts a job.
    if (!shared_->pending.insert(key).second) return std::nullopt;
  }
  if (runner_.closing()) {
    // No job will run to clear the mark, so it is taken back here; otherwise the path would stay
    // pending.
    std::lock_guard lock(shared_->pending_mu);
    shared_->pending.erase(key);
    return std::nullopt;
  }
  // The job captures the shared state, not the service, and so can finish after the service is
  // gone.
  runner_.start("reel-duration", [shared = shared_, path, key](jobs::JobContext& ctx) {
    name_probe_thread("reel-duration");
    DurationMs d;
    for (const auto& probe : shared->background) {
      // Leaves before anything is cached, so that a probe cut short is not remembered as a file
      // without a length.
      if (ctx.cancelled()) return;
      d = probe(path);
      if (d) break;
    }
    if (ctx.cancelled()) return;
    // A picture has no length to measure: whether it shows is the picture reader's to say.
    std::optional<std::string> problem;
    if (!d && reel_media_kind(path_text(path)) != ReelMediaKind::Image) problem = shared->problem(path);
    if (ctx.cancelled()) return;
    {
      // The answer goes in before the pending mark is cleared; the other way round, a call in
      // between could find neither and start a second job. The problem text is stored under the
      // same lock, so whoever sees the path as known can read it.
      std::lock_guard lock(shared->cache_mu);
      shared->cache[key] = d;
      if (problem) shared->problems[key] = *problem;
    }
    {
      std::lock_guard lock(shared->pending_mu);
      shared->pending.erase(key);
    }
    if (shared->wake) shared->wake();
  });
  return std::nullopt;
}

bool DurationService::pending(const fs::path& path) const {
  std::lock_guard lock(shared_->pending_mu);
  return shared_->pending.count(path_text(path)) > 0;
}

std::optional<std::string> DurationService::read_problem(const fs::path& path) const {
  std::lock_guard lock(shared_->cache_mu);
  auto it = shared_->problems.find(path_text(path));
  if (it == shared_->problems.end()) return std::nullopt;
  return it->second;
}

// Tests for the entry, not its value, which separates a remembered absence from a probe still
// running; media_duration_ms returns none for both.
bool DurationService::known(const fs::path& path) const {
  std::lock_guard lock(shared_->cache_mu);
  return shared_->cache.count(path_text(path)) > 0;
}

}  // namespace wd::frame_reel
