#pragma once
// The account of one HTTP send: status, timing, headers, the body in its three forms and the
// timeline of the exchange.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/result.hpp"

namespace wd::api_bench {

enum class PreviewKind { Text, Json, Html, Xml, Image, Binary };
enum class TimelineKind { Info, Request, Body, Response };

const char* preview_kind_name(PreviewKind k);
const char* timeline_kind_name(TimelineKind k);
// text, json, html and xml are shown as text.
inline bool is_textual(PreviewKind k) { return k == PreviewKind::Text || k == PreviewKind::Json || k == PreviewKind::Html || k == PreviewKind::Xml; }

struct TimelineEntry {
  TimelineKind kind = TimelineKind::Info;
  std::string text;
  bool operator==(const TimelineEntry&) const = default;
};

// The lines of one exchange. A send records what its lines need and leaves the writing to the
// first reader (most records are never looked at); once written they do not change. Readers on
// several threads are safe.
class Timeline {
 public:
  Timeline() = default;
  explicit Timeline(std::vector<TimelineEntry> lines) : lines_(std::move(lines)), written_(true) {}
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;
  virtual ~Timeline() = default;

  const std::vector<TimelineEntry>& lines() const;

 protected:
  // Writes the lines of a timeline made without them; called once, by the first reader.
  virtual void write(std::vector<TimelineEntry>&) const {}

 private:
  mutable std::once_flag once_;
  mutable std::vector<TimelineEntry> lines_;
  bool written_ = false;
};

using SharedText = std::shared_ptr<const std::string>;
using SharedTimeline = std::shared_ptr<const Timeline>;

inline SharedTimeline make_timeline(std::vector<TimelineEntry> lines) {
  return std::make_shared<const Timeline>(std::move(lines));
}

// The large parts are immutable and shared: copying a record copies a few small texts and lists.
struct HttpResponseView {
  bool ok = false;
  std::uint16_t status = 0;
  std::string status_text;
  std::uint64_t elapsed_ms = 0;
  SharedText body;
  SharedBytes body_raw;
  std::uint64_t body_bytes = 0;
  bool body_truncated = false;
  std::string content_type;
  std::string content_disposition;
  PreviewKind preview_kind = PreviewKind::Text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> set_cookies;
  std::optional<std::string> error;
  SharedTimeline timeline;
  // The whole body as received; in memory only, never stored.
  std::optional<SharedBytes> body_full;
  // In memory only: `body_full` was found to be UTF-8 throughout where it was made (false: not
  // known, to be checked by whoever shows it as text).
  bool body_full_utf8 = false;
  // In memory only: where the whole body of a send restored from the history is kept on disk,
  // to be read (by a job) when the response is shown; none once `body_full` holds it.
  struct BodyFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty for a file written before digests were kept
    // For a file written before digests were kept: the body's first bytes as the history file
    // holds them, the most of the file that can still be checked.
    SharedBytes head;
  };
  std::shared_ptr<const BodyFile> body_file;

  const std::string& body_text() const;
  const Bytes& raw() const;
  const std::vector<TimelineEntry>& lines() const;
};

// Same values in the fifteen stored fields (shared parts compared by content).
bool same_stored_fields(const HttpResponseView& a, const HttpResponseView& b);

// A copy sharing the body text, raw body, timeline and complete body.
inline HttpResponseView clone_response_view(const HttpResponseView& r) { return r; }

// Byte-size text in steps of 1024: "0 B", "1 KB", "1.5 KB", "1024.0 KB", "1 MB".
std::string format_bytes(std::uint64_t n);

// SipHash-1-3 (keys 0) over status, body size, content type and the ends of the raw body: tells
// whether the response shown is still the one a preview was made from.
std::uint64_t response_fingerprint(const HttpResponseView& r);

}  // namespace wd::api_bench
