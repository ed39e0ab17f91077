#include "api_bench/preview.hpp"

#include <nlohmann/json.hpp>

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
  out.reserve(text.size() + text.size() / 5);
  bool in_string = false, escape = false, newline = false;
  std::size_t depth = 0;
  auto indent = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escape) escape = false;
      else if (c == '"') in_string = false;
      else if (c == '\\') escape = true;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '"':
        if (newline) indent();
        out += c;
        in_string = true;
        newline = false;
        break;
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

std::string make_preview_text(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty()) return {};
  if (t.size() <= kPreviewLimit) {
    if (auto pretty = parse_json_value(t)) return *pretty;
  }
  return reindent_json_text(t);
}

SharedText make_body_preview(PreviewKind kind, std::string_view body) {
  switch (kind) {
    case PreviewKind::Image:
    case PreviewKind::Binary:
      return std::make_shared<const std::string>();
    case PreviewKind::Json:
      return std::make_shared<const std::string>(make_preview_text(utf8_lossy(body)));
    default:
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
