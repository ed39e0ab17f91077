/*
 * Prepares what the response views show: coloured text, status lines, file names and clipboard
 * content. The colourers scan their input once and record coloured byte ranges through mark(),
 * with the text held in the same LayoutJob, so offsets and text must stay in step. The saving and
 * copying functions work from how much of a body is at hand: wholly in memory, waiting in a file,
 * or only as a preview. body_is_cut and body_being_read answer that question for the others.
 * Nothing is kept between calls.
 */
#include "api_bench/body_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "api_bench/http_send.hpp"
#include "api_bench/preview.hpp"
#include "api_bench/resolve.hpp"
#include "i18n/texts.hpp"
#include "api_bench/text_forms.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

using richtext::FontFamily;
using richtext::LayoutJob;
using richtext::TextSection;

namespace {

// These tests accept ASCII only and do not depend on the locale; bytes of multi-byte UTF-8
// characters fail them and are coloured as plain text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_punct(char c) { return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n' || c == '\v'; }

// Appends a section over [begin, end) of the job's text (already in place); empty ranges are
// left out.
void mark(LayoutJob& job, std::size_t begin, std::size_t end, std::uint32_t colour, float size) {
  if (end <= begin) return;
  TextSection s;
  s.begin = static_cast<std::uint32_t>(begin);
  s.end = static_cast<std::uint32_t>(end);
  s.font.family = FontFamily::Monospace;
  s.size = size;
  s.colour = colour;
  job.sections.push_back(s);
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  // `at` must not be greater than text.size(), or the unsigned subtraction wraps round and the
  // length check passes wrongly.
  return text.size() - at >= prefix.size() && ascii_iequals(text.substr(at, prefix.size()), prefix);
}

}  // namespace

std::uint32_t scale_colour(std::uint32_t colour, float fraction) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float c = static_cast<float>((colour >> shift) & 0xFF) * fraction;
    // Clamping keeps a channel within its own byte: 200 times 1.5 is 300 and becomes 255, where an
    // unclamped 300 would spill a bit into the next channel.
    out |= static_cast<std::uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
  }
  return out;
}

LayoutJob plain_text_job(std::string_view text) {
  LayoutJob job;
  job.text = std::string(text);
  mark(job, 0, text.size(), colours::kText, 12.0f);
  return job;
}

LayoutJob highlight_preview_line(std::string_view t, float size) {
  LayoutJob job;
  job.text = std::string(t);
  const std::size_t n = t.size();
  std::size_t i = 0;
  // Each pass takes at least the byte at `i` and marks [i, j), so the sections cover the text
  // without gaps and the loop ends on malformed input too.
  while (i < n) {
    const char c = t[i];
    std::size_t j = i + 1;
    std::uint32_t colour = colours::kText;
    if (c == '"') {
      while (j < n) {
        if (t[j] == '\\') {
          // An escape is skipped as a pair, so the quote in `\"` does not end the string.
          j += 2;
        } else if (t[j++] == '"') {
          break;
        }
      }
      // A backslash as the last byte moves `j` one past the end: for the three bytes `"a\` it
      // reaches 4 and is brought back to 3.
      j = std::min(j, n);
      std::size_t k = j;
      while (k < n && is_space(t[k]) && t[k] != '\v') ++k;
      // A string is a key when a colon follows it, blanks allowed, as in `"id" : 7`. Without a
      // colon in this text it counts as a value.
      colour = k < n && t[k] == ':' ? colours::kKey : colours::kString;
    } else if (is_alpha(c)) {
      while (j < n && (is_alpha(t[j]) || is_digit(t[j]))) ++j;
      auto word = t.substr(i, j - i);
      // The whole run of letters and digits is compared, so "nullable" or "true1" is not coloured
      // as a literal.
      colour = word == "true" || word == "false" || word == "null" ? colours::kLiteral : colours::kText;
    } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(t[i + 1]))) {
      while (j < n && (is_digit(t[j]) || t[j] == '+' || t[j] == '-' || t[j] == '.' || t[j] == 'e' || t[j] == 'E')) ++j;
      // The scan takes a run of number characters without checking the grammar, so "1e-5" is one
      // section, and so is "1-2".
      colour = colours::kNumber;
    } else if (is_punct(c)) {
      colour = colours::kPunct;
    } else {
      // Other bytes are gathered until one that can start a token. A '-' stops the run only before
      // a digit, the same rule as for numbers above, so the sign of " -5" stays with its number.
      while (j < n && !(t[j] == '"' || is_digit(t[j]) || is_alpha(t[j]) || is_punct(t[j]) ||
                        (t[j] == '-' && j + 1 < n && is_digit(t[j + 1]))))
        ++j;
    }
    mark(job, i, j, colour, size);
    i = j;
  }
  return job;
}

LayoutJob highlight_markup(std::string_view t) {
  LayoutJob job;
  job.text = std::string(t);
  const std::size_t n = t.size();
  const float size = 12.0f;
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; };
  while (i < n) {
    // Tested before the general '<' case, which would otherwise read "!--" as a tag name. The
    // search for the end starts behind the opening four bytes, and an unclosed comment runs to the
    // end of the text.
    if (t.substr(i, 4) == "<!--") {
      auto close = t.find("-->", i + 4);
      std::size_t end = close == std::string_view::npos ? n : close + 3;
      mark(job, i, end, colours::kMuted, size);
      i = end;
      continue;
    }
    if (t[i] != '<') {
      auto next = t.find('<', i);
      std::size_t end = next == std::string_view::npos ? n : next;
      mark(job, i, end, colours::kText, size);
      i = end;
      continue;
    }
    mark(job, i, i + 1, colours::kPunct, size);
    ++i;
    // The name stops at a blank, '/' or '>'. For a closing tag such as "</p>" it is therefore
    // empty, mark() leaves it out, and the loop below takes the rest.
    std::size_t name_end = i;
    while (name_end < n && !ws(t[name_end]) && t[name_end] != '/' && t[name_end] != '>') ++name_end;
    mark(job, i, name_end, colours::kLiteral, size);
    i = name_end;
    while (i < n) {
      const char c = t[i];
      if (ws(c)) {
        std::size_t j = i;
        while (j < n && ws(t[j])) ++j;
        mark(job, i, j, colours::kText, size);
        i = j;
      } else if (c == '"' || c == '\'') {
        // A quoted value is taken whole, so a '>' inside it does not end the tag. Only the same
        // kind of quote closes it; without one it runs to the end.
        auto close = t.find(c, i + 1);
        std::size_t end = close == std::string_view::npos ? n : close + 1;
        mark(job, i, end, colours::kString, size);
        i = end;
      } else if (c == '/') {
        mark(job, i, i + 1, colours::kPunct, size);
        ++i;
      } else if (c == '>') {
        mark(job, i, i + 1, colours::kPunct, size);
        ++i;
        // Leaves the tag; the outer loop goes on with text or the next tag.
        break;
      } else {
        std::size_t j = i;
        while (j < n && !ws(t[j]) && t[j] != '"' && t[j] != '\'' && t[j] != '/' && t[j] != '=' && t[j] != '>') ++j;
        mark(job, i, j, colours::kNumber, size);
        i = j;
        // When `c` is itself '=', the name run above is empty and this step alone moves `i` on.
        // Without it the loop would not end on input such as "a==b".
        if (i < n && t[i] == '=') {
          mark(job, i, i + 1, colours::kPunct, size);
          ++i;
        }
      }
    }
  }
  return job;
}

LayoutJob highlight_cookie_text(std::string_view text, float size) {
  LayoutJob job;
  auto add = [&](std::string_view part, std::uint32_t colour) {
    // The text is built piece by piece because dropped carriage returns shift the offsets; a
    // section has to be measured in the new text, not in the input.
    std::size_t begin = job.text.size();
    job.text.append(part);
    mark(job, begin, job.text.size(), colour, size);
  };
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; };
  std::size_t line_start = 0;
  // After a final line feed `line_start` equals the size; that gives one empty line, and the
  // missing next line feed then ends the loop.
  while (line_start <= text.size()) {
    auto nl = text.find('\n', line_start);
    std::string_view line = text.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < line.size() && ws(line[lead])) ++lead;
    // Only a '#' that is the first non-blank character makes a comment line; a later one, as in
    // "a=#1", belongs to the pair.
    if (lead < line.size() && line[lead] == '#') {
      add(line, colours::kMuted);
    } else {
      std::string_view rest = line;
      while (!rest.empty()) {
        std::size_t k = 0;
        while (k < rest.size() && ws(rest[k])) ++k;
        add(rest.substr(0, k), colours::kText);
        rest.remove_prefix(k);
        // Header names are peeled off in a loop, so repeated ones are coloured as well. The test
        // runs again after each ';', and the lengths 11 and 7 include the colon.
        for (;;) {
          std::size_t p = starts_with_nocase(rest, 0, "set-cookie:") ? 11 : starts_with_nocase(rest, 0, "cookie:") ? 7 : 0;
          if (p == 0) break;
          add(rest.substr(0, p), colours::kLiteral);
          rest.remove_prefix(p);
          k = 0;
          while (k < rest.size() && ws(rest[k])) ++k;
          add(rest.substr(0, k), colours::kText);
          rest.remove_prefix(k);
        }
        auto eq = rest.find('=');
        auto semi = rest.find(';');
        // A complete pair with its separator: in "a=1; b=2" the '=' is at 1 and the ';' at 3, so
        // "a" is the key and "1" the value, and " b=2" is left for the next pass.
        if (eq != std::string_view::npos && semi != std::string_view::npos && semi > eq) {
          add(rest.substr(0, eq), colours::kKey);
          add("=", colours::kPunct);
          add(rest.substr(eq + 1, semi - eq - 1), colours::kString);
          add(";", colours::kPunct);
          rest.remove_prefix(semi + 1);
        } else if (eq != std::string_view::npos) {
          add(rest.substr(0, eq), colours::kKey);
          add("=", colours::kPunct);
          add(rest.substr(eq + 1), colours::kString);
          rest = {};
        } else if (semi != std::string_view::npos) {
          // Reached only when no '=' is left in the line, as with "Secure; HttpOnly"; such words
          // stay plain.
          add(rest.substr(0, semi), colours::kText);
          add(";", colours::kPunct);
          rest.remove_prefix(semi + 1);
        } else {
          add(rest, colours::kText);
          rest = {};
        }
      }
    }
    if (nl == std::string_view::npos) break;
    add("\n", colours::kText);
    line_start = nl + 1;
  }
  return job;
}

LayoutJob slice_text_job(const LayoutJob& job, std::size_t start, std::size_t end) {
  LayoutJob out;
  out.align = job.align;
  // The end is held to the text's size, so std::string::npos may be passed for "to the end". An
  // empty or reversed range gives a job that carries only the alignment.
  end = std::min(end, job.text.size());
  if (start >= end) return out;
  out.text = job.text.substr(start, end - start);
  for (const auto& s : job.sections) {
    // Sections are cut to the range and moved to the new start: with the range 6 to 9, a section
    // from 4 to 10 becomes 0 to 3.
    std::size_t b = std::max<std::size_t>(s.begin, start), e = std::min<std::size_t>(s.end, end);
    if (b >= e) continue;
    TextSection cut = s;
    cut.begin = static_cast<std::uint32_t>(b - start);
    cut.end = static_cast<std::uint32_t>(e - start);
    out.sections.push_back(cut);
  }
  return out;
}

std::string hex_dump(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t n = std::min(limit, bytes.size());
  std::string out;
  // A full row takes 6 + 49 + 2 + 16 + 2 = 75 bytes; 80 leaves room for offsets longer than four
  // digits.
  out.reserve((n / 16 + 1) * 80);
  for (std::size_t row = 0; row < n; row += 16) {
    const std::size_t count = std::min<std::size_t>(16, n - row);
    out += fmt::format("{:04x}  ", row);
    for (std::size_t i = 0; i < count; ++i) {
      auto b = static_cast<unsigned char>(bytes[row + i]);
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += ' ';
      if (i == 7) out += ' ';
    }
    // Fills the columns of missing bytes so that the character column lines up. The gap after the
    // eighth byte is written in the loop above only if that byte exists, so rows of fewer than 8
    // get it here: 5 bytes give 15 + 33 + 1 = 49, as in a full row.
    out.append(3 * (16 - count), ' ');
    if (count < 8) out += ' ';
    out += " |";
    for (std::size_t i = 0; i < count; ++i) {
      auto b = static_cast<unsigned char>(bytes[row + i]);
      out += b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
    }
    out += "|\n";
  }
  if (bytes.size() > limit) out += fmt::format("\xE2\x80\xA6 {} more bytes not shown\n", bytes.size() - limit);
  return out;
}

std::uint32_t status_colour(std::uint16_t status) {
  if (status >= 200 && status <= 299) return colours::kAccent;
  if (status >= 300 && status <= 399) return colours::kGold;
  // Status 0 would also end up here; both callers in this file handle it before asking for a
  // colour.
  return colours::kErrorRed;
}

namespace {
std::string status_line(std::uint16_t status, std::string_view text, std::uint64_t ms, std::uint64_t bytes) {
  return fmt::format("{} {} \xC2\xB7 {} ms \xC2\xB7 {}", status, text, ms, format_bytes(bytes));
}
}  // namespace

namespace {
// A send's error as shown: the refusals this program words in the interface language, a peer's
// or the system's text as it came.
std::string shown_error(AppLocale lang, const std::string& error) {
  // The stored error is compared as text and translated only when shown, so the wording follows
  // the language passed in at that moment.
  if (error == kStoppedError) return std::string(lookup_text(lang, TextKey::stopped_944));
  if (error == unopened_credentials_error()) return unopened_credentials_error(lang);
  return error;
}

ColouredText error_text(AppLocale lang, const std::string& error) {
  return {std::string(lookup_text(lang, TextKey::error)) + " \xC2\xB7 " + shown_error(lang, error), colours::kErrorRed};
}
}  // namespace

ColouredText response_status_text(AppLocale lang, const HttpResponseView& r) {
  if (!r.error) {
    if (r.status != 0) return {status_line(r.status, r.status_text, r.elapsed_ms, r.body_bytes), status_colour(r.status)};
    return {std::string(lookup_text(lang, TextKey::no_response)), colours::kMuted};
  }
  // A stopped send is taken out before error_text, which would colour it red and leave out the
  // elapsed time.
  if (*r.error == kStoppedError)
    return {fmt::format("{} \xC2\xB7 {} ms", lookup_text(lang, TextKey::stopped_944), r.elapsed_ms), colours::kMuted};
  return error_text(lang, *r.error);
}

ColouredText history_status_text(AppLocale lang, const SendHistoryEntry& e) {
  // In a history row a stopped send goes through error_text like other errors, unlike in
  // response_status_text above.
  if (e.error) return error_text(lang, *e.error);
  std::uint32_t colour = e.status == 0 ? colours::kMuted : status_colour(e.status);
  return {status_line(e.status, e.status_text, e.elapsed_ms, e.body_bytes), colour};
}

bool large_body_hidden(const HttpResponseView& response, bool always_show,
                       const std::optional<std::string>& shown_request_id,
                       const std::map<std::string, std::uint64_t>& allowed) {
  if (always_show || response.body_bytes <= kLargeBodyGuard || !is_textual(response.preview_kind)) return false;
  if (shown_request_id) {
    auto it = allowed.find(*shown_request_id);
    // An earlier permission holds only while the stored fingerprint equals that of the response
    // now shown. Without a request id it cannot be looked up, and the body stays hidden.
    if (it != allowed.end() && it->second == response_fingerprint(response)) return false;
  }
  return true;
}

bool wants_reindent(std::string_view body) {
  if (body.size() <= 160) return false;
  // At most one line feed; stops at the second, so a laid-out body costs a few lines' scan.
  const std::size_t first = body.find('\n');
  return first == std::string_view::npos || body.find('\n', first + 1) == std::string_view::npos;
}

bool looks_like_json_text(std::string_view body) {
  auto t = trim_ws(body);
  // Only the first character decides and nothing is parsed, so "[note] text" is also taken for
  // JSON.
  return !t.empty() && (t.front() == '{' || t.front() == '[');
}

namespace {

// The last path part, without control characters and blanks at its ends; none when nothing
// usable is left.
std::optional<std::string> safe_base_name(std::string_view name) {
  // Both separators are cut on every platform: "C:\tmp\a.txt" becomes "a.txt", and a name ending
  // in a separator leaves nothing.
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    out += c;
  }
  // Trimming and the dot tests come after the control characters are gone, since removing one can
  // expose a blank or leave just "..".
  auto trimmed = std::string(trim_ws(out));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
  return trimmed;
}

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

std::string save_file_name(const HttpResponseView& r) {
  if (auto given = content_disposition_filename(r.content_disposition)) {
    // A name that is unusable after cutting falls through to the defaults below, as if none had
    // been given.
    if (auto safe = safe_base_name(*given)) return *safe;
  }
  switch (r.preview_kind) {
    case PreviewKind::Json:
      return "response.json";
    case PreviewKind::Html:
      return "response.html";
    case PreviewKind::Xml:
      return "response.xml";
    case PreviewKind::Binary:
      return "response.bin";
    case PreviewKind::Text:
      return "response.txt";
    case PreviewKind::Image: {
      // Image types are matched by substring, so parameters behind the type do no harm; an
      // unlisted image type gets ".bin".
      auto type = ascii_lower(r.content_type);
      if (type.find("png") != std::string::npos) return "response.png";
      if (type.find("jpeg") != std::string::npos || type.find("jpg") != std::string::npos) return "response.jpg";
      if (type.find("gif") != std::string::npos) return "response.gif";
      if (type.find("webp") != std::string::npos) return "response.webp";
      return "response.bin";
    }
  }
  return "response.bin";
}

bool body_is_cut(const HttpResponseView& r) {
  // body_full has two levels that can each be empty, so both are tested before the bytes are
  // reached. A whole body in memory outweighs the truncation flag.
  if (r.body_full && *r.body_full) return false;
  // A view that showed the whole body marks it uncut; once the whole body went back to disk the
  // raw bytes kept with the record are only its first part.
  return r.body_truncated || (!r.raw().empty() && r.raw().size() < r.body_bytes);
}

std::optional<std::string> body_bytes_to_save(const HttpResponseView& r) {
  if (r.body_full && *r.body_full) return std::string(as_text(**r.body_full));
  if (body_is_cut(r)) return std::nullopt;
  // For images and binaries the received bytes are written, not a text form of them.
  if (r.preview_kind == PreviewKind::Image || r.preview_kind == PreviewKind::Binary) return std::string(as_text(r.raw()));
  if (!r.body_text().empty()) return r.body_text();
  // An empty body gives an empty string here, which still counts as something to save, unlike the
  // std::nullopt for a cut body.
  return std::string(as_text(r.raw()));
}

bool body_being_read(const HttpResponseView& r) { return r.body_file && !(r.body_full && *r.body_full); }

TextKey body_save_refusal(const HttpResponseView& r) {
  return body_being_read(r) ? TextKey::the_whole_body_is_still : TextKey::only_part_of_this_response;
}

BodyCopy body_copy(const HttpResponseView& r, AppLocale lang) {
  if (r.body_truncated && body_being_read(r))
    return {{}, "ApiBench: " + std::string(lookup_text(lang, TextKey::the_whole_body_is_still)), false};
  if (!r.body_truncated) return {r.body_text(), tr_prefixed(lang, "ApiBench", TextKey::copied_response_body)};
  if (r.body_full && *r.body_full) {
    // The clipboard takes text, so invalid UTF-8 is replaced, while the size in the message counts
    // the original bytes.
    return {utf8_lossy(as_text(**r.body_full)),
            tr_prefixed_fmt(lang, "ApiBench", TextKey::copied_the_whole_body, {format_bytes((*r.body_full)->size())})};
  }
  // What remains is a cut body with no whole copy in memory and none in a file, so the preview is
  // copied and the message says so.
  return {r.body_text(), tr_prefixed(lang, "ApiBench", TextKey::copied_preview_only_re_send)};
}

std::string binary_card_text(const HttpResponseView& r) {
  auto name = content_disposition_filename(r.content_disposition);
  return fmt::format("{} \xC2\xB7 {} \xC2\xB7 {}{}", name ? *name : std::string("download.bin"),
                     r.content_type.empty() ? std::string("application/octet-stream") : r.content_type,
                     format_bytes(r.body_bytes), r.body_truncated ? " (preview truncated)" : "");
}

}  // namespace wd::api_bench
