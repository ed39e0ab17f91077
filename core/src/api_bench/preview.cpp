#include "api_bench/preview.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstring>
#include <algorithm>
#include <vector>

#include "api_bench/text_forms.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr int kMaxDepth = 127;

struct TooDeep {};

}  // namespace

std::optional<std::string> parse_json_value(std::string_view text) {
  text = trim_ws(text);
  try {
    OrderedJson v = OrderedJson::parse(text.begin(), text.end(),
                                       [](int depth, OrderedJson::parse_event_t ev, OrderedJson&) {
                                         if ((ev == OrderedJson::parse_event_t::object_start ||
                                              ev == OrderedJson::parse_event_t::array_start) &&
                                             depth >= kMaxDepth)
                                           throw TooDeep{};
                                         return true;
                                       });
    return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Room for a text written through a pointer the writer holds (so that the compiler keeps it in a
// register): the writer makes sure of the room for a whole step at once (an indent and two
// characters, or the rest of a string), not for each character. A short text is written on the
// stack and copied out once at its size.
class TextRoom {
 public:
  // `room`: what the text is expected to take at first.
  explicit TextRoom(std::size_t room) {
    if (room <= sizeof local_) return;
    heap_.resize(room);
    begin_ = heap_.data();
    end_ = begin_ + heap_.size();
  }
  TextRoom(const TextRoom&) = delete;
  TextRoom& operator=(const TextRoom&) = delete;

  char* begin() const { return begin_; }
  char* end() const { return end_; }
  // Room for `n` more after `at`; gives where `at` is then.
  [[gnu::noinline]] char* grow(char* at, std::size_t n) {
    const auto size = static_cast<std::size_t>(at - begin_);
    const std::size_t room = std::max(static_cast<std::size_t>(end_ - begin_) * 2, size + n);
    const bool local = begin_ == local_;
    heap_.resize(room);
    if (local) std::memcpy(heap_.data(), local_, size);
    begin_ = heap_.data();
    end_ = begin_ + heap_.size();
    return begin_ + size;
  }
  // The text written up to `at`.
  std::string take(const char* at) {
    const auto size = static_cast<std::size_t>(at - begin_);
    if (begin_ == local_) return std::string(local_, size);
    heap_.resize(size);
    return std::move(heap_);
  }

 private:
  char local_[512];
  std::string heap_;
  char* begin_ = local_;
  char* end_ = local_ + sizeof local_;
};

// Where the string whose opening quote is at `open` ends: one past its closing quote, or the end
// of the text. A quote after an odd run of backslashes is escaped and does not close it.
std::size_t string_end(std::string_view t, std::size_t open) {
  std::size_t from = open + 1;
  while (from < t.size()) {
    const void* hit = std::memchr(t.data() + from, '"', t.size() - from);
    if (!hit) break;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    std::size_t back = quote;
    while (t[back - 1] == '\\') --back;  // stops at the opening quote at the latest
    if ((quote - back) % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return t.size();
}

// A stack of a few plain values held in place; past its room it moves to the heap for good.
template <class T, std::size_t N>
class SmallStack {
 public:
  SmallStack() = default;
  SmallStack(const SmallStack&) = delete;
  SmallStack& operator=(const SmallStack&) = delete;

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& back() const { return data_[n_ - 1]; }
  void push_back(T v) {
    if (n_ == room_) spill();
    data_[n_++] = v;
  }
  void pop_back() { --n_; }
  // Only ever shrinks.
  void resize(std::size_t n) { n_ = n; }

 private:
  [[gnu::noinline]] void spill() {
    std::vector<T> more(room_ * 2);
    std::copy(data_, data_ + n_, more.begin());
    heap_ = std::move(more);
    data_ = heap_.data();
    room_ = heap_.size();
  }

  std::array<T, N> local_;  // the first n_ are set while data_ points here
  T* data_ = local_.data();
  std::size_t n_ = 0;
  std::size_t room_ = N;
  std::vector<T> heap_;
};

// Watches a text being re-indented for what the JSON printer would write otherwise: an escape,
// a fraction or exponent, an integer beyond 18 digits or "-0", an empty object or array, a key
// twice in one object (of its first 64 keys; more keys count as otherwise). While none is seen,
// re-indenting gives exactly what parsing and printing would. Most answers of an API are like
// this, and re-indenting is many times cheaper than building the document. (Text that is not
// JSON is re-indented either way.)
class PrintedForm {
 public:
  explicit PrintedForm(std::string_view t) : t_(t) {}

  // A string's text, between its quotes.
  void string(std::size_t at, std::size_t size) { last_string_ = {at, size}; }
  // An opening bracket at `i`: false when only white space comes before a closing one.
  bool open(std::size_t i) {
    std::size_t next = i + 1;
    while (next < t_.size() && (t_[next] == ' ' || t_[next] == '\t' || t_[next] == '\n' || t_[next] == '\r')) ++next;
    if (next < t_.size() && (t_[next] == '}' || t_[next] == ']')) return false;
    if (t_[i] == '{') objects_.push_back(keys_.size());
    return true;
  }
  void close_object() {
    if (objects_.empty()) return;
    keys_.resize(objects_.back());
    objects_.pop_back();
  }
  // A colon: the last string is a key of the innermost open object.
  bool key() {
    if (objects_.empty()) return true;
    const std::size_t first = objects_.back();
    if (keys_.size() - first >= kKeysChecked) return false;
    const std::string_view key = text_of(last_string_);
    for (std::size_t k = first; k < keys_.size(); ++k)
      if (text_of(keys_[k]) == key) return false;
    keys_.push_back(last_string_);
    return true;
  }
  // A minus sign or digit at `i` outside strings, not inside a number looked at already.
  bool number(std::size_t i) {
    if (i < number_end_) return true;
    const bool minus = t_[i] == '-';
    const std::size_t digits = minus ? i + 1 : i;
    std::size_t end = digits;
    while (end < t_.size() && t_[end] >= '0' && t_[end] <= '9') ++end;
    if (end - digits > 18 || (minus && end - digits == 1 && t_[digits] == '0')) return false;
    if (end < t_.size() && (t_[end] == '.' || t_[end] == 'e' || t_[end] == 'E')) return false;
    number_end_ = std::max(end, i + 1);
    return true;
  }

 private:
  static constexpr std::size_t kKeysChecked = 64;
  struct Key {
    std::size_t at, size;
  };
  std::string_view text_of(Key k) const { return t_.substr(k.at, k.size); }

  std::string_view t_;
  // The keys of the open objects, one after the other, and where each object's keys start.
  SmallStack<Key, 128> keys_;
  SmallStack<std::size_t, 32> objects_;
  Key last_string_{0, 0};
  std::size_t number_end_ = 0;
};

// Re-indents `text`. Watching (`kWatch`, with `printed`), it gives none as soon as the text is seen
// not to be in the printed form, or when it reaches the limit; the plain re-indenter is built
// without those steps.
template <bool kWatch>
std::optional<std::string> reindent(std::string_view text, PrintedForm* printed) {
  // The first room is the usual growth of a small answer (line breaks and indents), and no more
  // than the limit lets be written, so a large body is not given pages it will not fill.
  TextRoom room(std::min(text.size() + text.size() / 5 + 32, kPreviewLimit + 256));
  char* o = room.begin();
  char* room_end = room.end();
  auto make_room = [&](std::size_t n) {
    if (static_cast<std::size_t>(room_end - o) >= n) return;
    o = room.grow(o, n);
    room_end = room.end();
  };
  auto written = [&] { return static_cast<std::size_t>(o - room.begin()); };
  bool newline = false;
  std::size_t depth = 0;
  // A line break with the indent of the depth; the room for it is made before.
  auto indent = [&] {
    *o++ = '\n';
    std::memset(o, ' ', depth * 2);
    o += depth * 2;
  };
  auto cut = [&]() -> std::optional<std::string> {
    if constexpr (kWatch) return std::nullopt;
    std::string cut_text = room.take(o);
    cut_text += kPreviewCutMarker;
    return cut_text;
  };
  const char* const t = text.data();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = t[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '"': {
        // The string through its closing quote as it stands; the limit is looked at after its
        // opening quote, and then only after it.
        std::size_t end;
        if constexpr (kWatch) {
          end = i + 1;
          for (; end < size && t[end] != '"'; ++end)
            if (t[end] == '\\') return std::nullopt;
          printed->string(i + 1, end - i - 1);
          end = std::min(end + 1, size);
        } else {
          end = string_end(text, i);
        }
        make_room(3 + depth * 2 + (end - i));
        if (newline) indent();
        *o++ = '"';
        newline = false;
        if (written() > kPreviewLimit) return cut();
        std::memcpy(o, t + i + 1, end - i - 1);
        o += end - i - 1;
        i = end - 1;
        continue;
      }
      case ',':
        make_room(1);
        *o++ = ',';
        newline = true;
        break;
      case ':':
        if (kWatch && !printed->key()) return std::nullopt;
        make_room(2);
        *o++ = ':';
        *o++ = ' ';
        break;
      case '{':
      case '[':
        if (kWatch && !printed->open(i)) return std::nullopt;
        make_room(2 + depth * 2);
        if (newline) indent();
        *o++ = c;
        ++depth;
        newline = true;
        break;
      case '}':
      case ']':
        if (kWatch && c == '}') printed->close_object();
        depth = depth > 0 ? depth - 1 : 0;
        make_room(2 + depth * 2);
        indent();
        *o++ = c;
        newline = false;
        break;
      default:
        if (kWatch && (c == '-' || (c >= '0' && c <= '9')) && !printed->number(i)) return std::nullopt;
        make_room(2 + depth * 2);
        if (newline) indent();
        *o++ = c;
        newline = false;
        break;
    }
    if (written() > kPreviewLimit) return cut();
  }
  return room.take(o);
}

}  // namespace

std::string reindent_json_text(std::string_view text) { return *reindent<false>(text, nullptr); }

std::string make_preview_text(std::string_view text) {
  // A body seldom begins or ends with white space: between two ASCII bytes that are not, there is
  // nothing to trim.
  auto ascii_not_white = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && (u < 0x09 || u > 0x0D);
  };
  const std::string_view t = !text.empty() && ascii_not_white(text.front()) && ascii_not_white(text.back())
                                 ? text
                                 : trim_ws(text);
  if (t.empty()) return {};
  if (t.size() <= kPreviewLimit) {
    // Re-indented while it reads as printed and within the limit (the printed document is not
    // cut); otherwise the document is printed when it parses.
    PrintedForm printed(t);
    if (auto out = reindent<true>(t, &printed)) return std::move(*out);
    if (auto pretty = parse_json_value(t)) return std::move(*pretty);
  }
  return reindent_json_text(t);
}

SharedText make_body_preview(PreviewKind kind, std::string_view body, bool known_utf8) {
  switch (kind) {
    case PreviewKind::Image:
    case PreviewKind::Binary:
      return std::make_shared<const std::string>();
    case PreviewKind::Json:
      // Valid text (the usual case) is read in place rather than copied first.
      return std::make_shared<const std::string>(known_utf8 || utf8_valid(body) ? make_preview_text(body)
                                                                                : make_preview_text(utf8_lossy(body)));
    default:
      if (known_utf8) return std::make_shared<const std::string>(body);
      return std::make_shared<const std::string>(utf8_lossy(body));
  }
}

bool is_image_data(std::string_view b) {
  auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  if (starts(std::string_view("\xFF\xD8\xFF", 3))) return true;
  if (starts(std::string_view("\x89PNG", 4))) return true;
  if (starts("GIF87a") || starts("GIF89a")) return true;
  return b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP";
}

bool looks_like_text(std::string_view bytes) {
  if (bytes.empty()) return true;
  auto head = bytes.substr(0, 4096);
  if (head.find('\0') != std::string_view::npos) return false;
  if (utf8_valid(head)) return true;
  if (bytes.size() <= 4096) return false;
  // A character cut by the 4096-byte window is no sign of binary data: judge it whole.
  for (std::size_t back = 1; back <= 3 && back < head.size(); ++back) {
    std::size_t cut = head.size() - back;
    auto lead = static_cast<unsigned char>(head[cut]);
    if ((lead & 0xC0) != 0xC0) continue;
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (cut + len <= head.size()) return false;  // complete, so invalid for another reason
    return utf8_valid(head.substr(0, cut)) && utf8_valid(bytes.substr(cut, len));
  }
  return false;
}

std::optional<std::string> content_disposition_filename(std::string_view value) {
  auto lower = ascii_lower(value);
  auto at = lower.find("filename=");
  if (at == std::string::npos) return std::nullopt;
  auto rest = trim_ws(value.substr(at + 9));
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    auto end = rest.find('"');
    return std::string(trim_ws(rest.substr(0, end)));
  }
  auto end = rest.find_first_of("; ");
  return std::string(trim_ws(rest.substr(0, end)));
}

}  // namespace wd::api_bench
