#include "api_bench/preview.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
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

std::string reindent_json_text(std::string_view text) {
  std::string out;
  // Room for the usual growth of a small answer too (line breaks and indents), so that it is not
  // grown again while written.
  out.reserve(text.size() + text.size() / 5 + 32);
  bool newline = false;
  std::size_t depth = 0;
  auto indent = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '"': {
        if (newline) indent();
        out += c;
        newline = false;
        if (out.size() > kPreviewLimit) {
          out += kPreviewCutMarker;
          return out;
        }
        // The rest of the string, through its closing quote, as it stands (an escaped quote does
        // not close it); the limit is looked at again only after it.
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, text.size());
        out.append(text.data() + i + 1, end - i - 1);
        i = end - 1;
        continue;
      }
      case ',':
        out += c;
        newline = true;
        break;
      case ':':
        out += ": ";
        break;
      case '{':
      case '[':
        if (newline) indent();
        out += c;
        ++depth;
        newline = true;
        break;
      case '}':
      case ']':
        depth = depth > 0 ? depth - 1 : 0;
        indent();
        out += c;
        newline = false;
        break;
      default:
        if (newline) indent();
        out += c;
        newline = false;
        break;
    }
    if (out.size() > kPreviewLimit) {
      out += kPreviewCutMarker;
      return out;
    }
  }
  return out;
}

namespace {

// A stack of a few plain values held in place; past its room it moves to the heap for good.
template <class T, std::size_t N>
class SmallStack {
 public:
  std::size_t size() const { return on_heap_ ? heap_.size() : n_; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return on_heap_ ? heap_[i] : local_[i]; }
  const T& back() const { return (*this)[size() - 1]; }
  void push_back(T v) {
    if (!on_heap_ && n_ < N) {
      local_[n_++] = v;
      return;
    }
    if (!on_heap_) {
      heap_.assign(local_.begin(), local_.begin() + static_cast<std::ptrdiff_t>(n_));
      on_heap_ = true;
    }
    heap_.push_back(v);
  }
  void pop_back() { resize(size() - 1); }
  // Only ever shrinks.
  void resize(std::size_t n) {
    if (on_heap_) heap_.resize(n);
    else n_ = n;
  }

 private:
  std::array<T, N> local_;  // the first n_ are set
  std::size_t n_ = 0;
  bool on_heap_ = false;
  std::vector<T> heap_;
};

// True when re-indenting the text gives exactly what parsing and printing it would: no escapes,
// no fractions or exponents, no integer beyond 18 digits and no "-0", no empty object or array,
// no key twice in one object. Most answers of an API are like this, and re-indenting is many
// times cheaper than building the document. (Text that is not JSON is re-indented either way.)
bool reindents_as_printed(std::string_view t) {
  constexpr std::size_t kKeysChecked = 64;
  // The keys of the open objects, one after the other, and where each object's keys start.
  struct Key {
    std::size_t at, size;
  };
  SmallStack<Key, 128> keys;
  SmallStack<std::size_t, 32> objects;
  Key last_string{0, 0};
  auto text_of = [&](Key k) { return t.substr(k.at, k.size); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      const std::size_t start = ++i;
      while (i < t.size() && t[i] != '"') {
        if (t[i] == '\\') return false;
        ++i;
      }
      last_string = {start, i - start};
      continue;
    }
    if (c == '{' || c == '[') {
      std::size_t next = i + 1;
      while (next < t.size() && (t[next] == ' ' || t[next] == '\t' || t[next] == '\n' || t[next] == '\r')) ++next;
      if (next < t.size() && (t[next] == '}' || t[next] == ']')) return false;
      if (c == '{') objects.push_back(keys.size());
    } else if (c == '}') {
      if (!objects.empty()) {
        keys.resize(objects.back());
        objects.pop_back();
      }
    } else if (c == ':') {
      if (objects.empty()) continue;
      const std::size_t first = objects.back();
      if (keys.size() - first >= kKeysChecked) return false;
      for (std::size_t k = first; k < keys.size(); ++k)
        if (text_of(keys[k]) == text_of(last_string)) return false;
      keys.push_back(last_string);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++i;
      const std::size_t digits = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i - digits > 18 || (c == '-' && i - digits == 1 && t[digits] == '0')) return false;
      if (i < t.size() && (t[i] == '.' || t[i] == 'e' || t[i] == 'E')) return false;
      --i;
    }
  }
  return true;
}

}  // namespace

std::string make_preview_text(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty()) return {};
  if (t.size() <= kPreviewLimit) {
    if (reindents_as_printed(t)) {
      // The re-indenter stops at the limit; the printed document does not.
      if (std::string out = reindent_json_text(t); out.size() <= kPreviewLimit) return out;
    }
    if (auto pretty = parse_json_value(t)) return *pretty;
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
      return std::make_shared<const std::string>(known_utf8 ? std::string(body) : utf8_lossy(body));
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
