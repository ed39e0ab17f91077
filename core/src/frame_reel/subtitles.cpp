/*
 * Finds the subtitle file that lies beside a media file, decodes it to UTF-8 and parses it into
 * cues with millisecond times and one-line plain text. SidecarCueCache::cues_for drives the whole
 * path: look-up, change stamp, then reading only when the file differs from the one held.
 * read_subtitle_file picks the parser by extension, and both parsers share the time reading and
 * clean_cue_text, which strips the markup of the given format. Unreadable input leads to fewer or
 * no cues, not to an error. current_cue and cue_time_text then serve playback from the parsed
 * list.
 */
#include "frame_reel/subtitles.hpp"

#include <iconv.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/text.hpp"
#include "frame_reel/ffmpeg_paths.hpp"
#include "lists/filter.hpp"

namespace wd::frame_reel {

namespace fs = std::filesystem;

namespace {

// The returned views point into `text`, which must outlive them. Trimming also removes the "\r" of
// CRLF files, so a line of blanks counts as empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // "<=" lets the part after the last newline through even when it is empty: "a\n" gives "a" and
  // "", and empty text gives one empty line.
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(lists::trim_unicode(text.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max = UINT64_MAX) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` cannot wrap. With max 4294967295 and v = 429496729, the
    // digit 5 passes (limit 429496729) and 6 is refused (limit 429496728).
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Checked a * b + c.
std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // The bound is computed by division because the product itself could already have wrapped; the
  // zero test protects that division.
  if (b != 0 && a > (UINT64_MAX - c) / b) return std::nullopt;
  return a * b + c;
}

// Returns an empty string when iconv does not offer the conversion, which then yields no cues.
std::string iconv_decode(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1)) {
      // The output buffer is merely full: its content is already appended and `in` has advanced,
      // so the loop goes on from there.
      if (errno == E2BIG) continue;
      // A malformed or cut-off sequence: one replacement character, then on.
      out += "\xEF\xBF\xBD";
      // UTF-16 is skipped by two bytes to stay aligned on its code units; one byte would garble
      // everything after it. An odd last byte is covered by the min below.
      const std::size_t unit = std::string_view(from).starts_with("UTF-16") ? 2 : 1;
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
      // Puts the converter back into its initial state before it continues past the bad bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// Closes the cue being collected, if there is one, and resets both holders for the next. Lines
// without an open timing are discarded, and so is a cue whose cleaned text is empty.
void finish_cue(std::optional<std::pair<std::uint64_t, std::uint64_t>>& open, std::vector<std::string>& lines,
                std::vector<SidecarCue>& out, CueMarkup markup) {
  if (open) {
    std::string joined;
    for (const auto& l : lines) {
      if (!joined.empty()) joined += '\n';
      joined += l;
    }
    std::string text = clean_cue_text(joined, markup);
    // current_cue treats the end as exclusive, so a cue from 5000 to 5000 is stored as 5000 to
    // 5001; otherwise it could not be shown at any moment.
    if (!text.empty()) out.push_back({std::move(text), open->first, std::max(open->second, open->first + 1)});
  }
  open.reset();
  lines.clear();
}

}  // namespace

std::optional<fs::path> find_sidecar_subtitle(std::string_view media_path) {
  if (media_path.empty()) return std::nullopt;
  const fs::path media{std::string(media_path)};
  // A bare file name is refused, so the current folder is not searched.
  if (!media.has_parent_path()) return std::nullopt;
  const std::string stem = path_stem(media_path);
  if (stem.empty() || !utf8_valid(stem)) return std::nullopt;
  // The order is the preference: with both clip.srt and clip.ass present, the .srt is taken.
  for (const char* ext : {"srt", "vtt", "ass", "ssa"}) {
    fs::path candidate = media.parent_path() / (stem + "." + ext);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Modification time in seconds plus size, held at the maximum instead of wrapping: 1000 s and 200
// bytes give 1200. A file that cannot be examined gives 0, and a time before 1970 leaves just the
// size.
std::uint64_t subtitle_change_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtime < 0) return size;
  const auto secs = static_cast<std::uint64_t>(st.st_mtime);
  return secs > UINT64_MAX - size ? UINT64_MAX : secs + size;
}

std::string decode_subtitle_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // This must come before the GBK fallback, which would also accept many UTF-8 sequences and turn
  // them into other characters. UTF-16 marks cannot be caught here, as the bytes FE and FF do not
  // occur in valid UTF-8.
  if (utf8_valid(bytes)) return std::string(bytes);
  if (bytes.starts_with("\xFF\xFE")) return iconv_decode(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return iconv_decode(bytes.substr(2), "UTF-16BE");
  return iconv_decode(bytes, "GBK");
}

std::vector<SidecarCue> read_subtitle_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = decode_subtitle_bytes(ss.str());
  std::string ext = path_extension(path.string()).value_or("");
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // An extension other than ass, ssa or vtt is parsed as SubRip.
  if (ext == "ass" || ext == "ssa") return parse_ass_dialogue(text);
  return parse_srt_vtt(text, ext == "vtt");
}

std::vector<SidecarCue> parse_ass_dialogue(std::string_view text) {
  std::vector<SidecarCue> out;
  for (std::string_view line : split_lines(text)) {
    if (line.size() < 9 || !line.starts_with("Dialogue:")) continue;
    line = lists::trim_unicode(line.substr(9));
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    // Only the first nine commas separate fields; the remainder is the text and keeps its own
    // commas. "0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi, all" gives the times 1000 and 2500 and
    // the text "Hi, all".
    while (fields.size() < 9) {
      auto comma = line.find(',', pos);
      if (comma == std::string_view::npos) break;
      fields.push_back(line.substr(pos, comma - pos));
      pos = comma + 1;
    }
    if (fields.size() < 9) continue;
    fields.push_back(line.substr(pos));
    auto start = parse_cue_time(fields[1]);
    auto end = parse_cue_time(fields[2]);
    if (!start || !end) continue;
    std::string body(fields[9]);
    // Done before cleaning, which folds the newline into a space, so the words on both sides of
    // "\N" stay apart.
    for (std::size_t at; (at = body.find("\\N")) != std::string::npos;) body.replace(at, 2, "\n");
    std::string cleaned = clean_cue_text(body, CueMarkup::Ass);
    if (cleaned.empty()) continue;
    out.push_back({std::move(cleaned), *start, std::max(*end, *start + 1)});
  }
  return out;
}

namespace {

// A line that starts a cue: "<start> --> <end>[ settings]" with both times readable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cue_timing(std::string_view line) {
  const auto arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  auto start = parse_cue_time(line.substr(0, arrow));
  std::string_view rest = lists::trim_unicode(line.substr(arrow + 3));
  // Whatever follows the first blank after the end time is cue settings, as in "00:02.000
  // align:start", and is ignored.
  auto space = rest.find_first_of(" \t");
  auto end = parse_cue_time(space == std::string_view::npos ? rest : rest.substr(0, space));
  if (!start || !end) return std::nullopt;
  return std::make_pair(*start, *end);
}

}  // namespace

// Walks the lines with one cue held in `open` and its text in `lines`. A blank line, the next
// timing or the end of the text closes that cue.
std::vector<SidecarCue> parse_srt_vtt(std::string_view text, bool webvtt) {
  const CueMarkup markup = webvtt ? CueMarkup::WebVtt : CueMarkup::SubRip;
  std::vector<SidecarCue> out;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> open;
  std::vector<std::string> lines;
  const std::vector<std::string_view> all = split_lines(text);
  for (std::size_t n = 0; n < all.size(); ++n) {
    const std::string_view line = all[n];
    bool short_line = false;
    if (webvtt) {
      if (line.size() >= 6 && line.starts_with("WEBVTT")) continue;
      if (line.empty()) {
        finish_cue(open, lines, out, markup);
        continue;
      }
      // In WebVTT a line of at most three bytes cannot be a timing or a block keyword, so it goes
      // directly to the caption text.
      short_line = line.size() <= 3;
      // Only the keyword line is skipped here. The rest of such a block falls to the test for an
      // open cue below, since the blank line before the block has closed the previous one.
      if (!short_line && (line.starts_with("NOTE") || (line.size() >= 5 && line.starts_with("STYLE")) ||
                          (line.size() >= 6 && line.starts_with("REGION"))))
        continue;
    } else if (line.empty()) {
      finish_cue(open, lines, out, markup);
      continue;
    }
    if (!short_line) {
      if (auto timing = cue_timing(line)) {
        // A timing also ends the cue before it, so cues that lack a separating blank line are not
        // merged.
        finish_cue(open, lines, out, markup);
        open = timing;
        continue;
      }
    }
    // Drops what stands outside a cue, such as cue numbers and identifiers ahead of a timing.
    if (!open) continue;
    // A number is the next cue's number only when that cue's timing follows it; else ("1984")
    // it is a line of the caption.
    if (parse_unsigned(line, 4294967295ull) && n + 1 < all.size() && cue_timing(all[n + 1])) continue;
    lines.emplace_back(line);
  }
  // Text that does not end in a newline leaves its last cue still open here.
  finish_cue(open, lines, out, markup);
  return out;
}

std::optional<std::uint64_t> parse_cue_seconds(std::string_view text) {
  std::string_view whole = text, frac = "0";
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    frac = text.substr(dot + 1);
  }
  auto w = parse_unsigned(whole);
  // The fraction is cut to three digits and padded on the right: "5" becomes "500" and "1234"
  // becomes "123", so "1.5" is 1500 ms.
  std::string f(frac.substr(0, 3));
  while (f.size() < 3) f += '0';
  auto fv = parse_unsigned(f);
  if (!w || !fv) return std::nullopt;
  return mul_add(*w, 1000, *fv);
}

// Accepts "m:s" and "h:m:s" with a comma or a dot before the fraction. "01:02:03,450" has 62
// minutes in total, so the result is 62 * 60000 + 3450 = 3723450. Minutes and seconds are not
// limited to 59: "90:00" is 5400000.
std::optional<std::uint64_t> parse_cue_time(std::string_view raw) {
  std::string text(lists::trim_unicode(raw));
  for (char& c : text)
    if (c == ',') c = '.';
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    auto colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::uint64_t hours = 0;
  if (parts.size() == 3) {
    auto h = parse_unsigned(parts[0]);
    if (!h) return std::nullopt;
    hours = *h;
  }
  auto minutes = parse_unsigned(parts[parts.size() - 2]);
  auto seconds = parse_cue_seconds(parts.back());
  if (!minutes || !seconds) return std::nullopt;
  auto hm = mul_add(hours, 60, 0);
  if (!hm) return std::nullopt;
  auto total_minutes = hm && *hm <= UINT64_MAX - *minutes ? std::optional<std::uint64_t>(*hm + *minutes) : std::nullopt;
  if (!total_minutes) return std::nullopt;
  return mul_add(*total_minutes, 60000, *seconds);
}

namespace {

// SubRip text as ffmpeg's SubRip decoder reads it (its HTML-like markup to ASS, then the text).
std::string subrip_text(std::string_view text) {
  std::string kept;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      // "{\an8}" and the like, and MicroDVD styles ("{y:i}"), are codes; any other "{" is text.
      const auto close = text.find('}', i + 1);
      // The backslash form needs just a closing brace; the style form also needs a listed letter,
      // a colon and at least one character after it. "{y:i}" is dropped while "{y:}" stays as
      // text.
      const bool code = close != std::string_view::npos &&
                        ((i + 1 < close && text[i + 1] == '\\') ||
                         (i + 3 < close && std::string_view("CcFfoPSsYy").find(text[i + 1]) != std::string_view::npos &&
                          text[i + 2] == ':'));
      if (code) {
        i = close + 1;
        continue;
      }
      kept += c;
      ++i;
      continue;
    }
    if (c != '<') {
      kept += c;
      ++i;
      continue;
    }
    // "<<" is text (guillemets written in ASCII); the last "<" of a run may open a tag.
    bool likely_tag = true;
    while (i + 1 < text.size() && text[i + 1] == '<') {
      kept += '<';
      likely_tag = false;
      ++i;
    }
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    // A slash overrides the "<<" rule: in "<</b>" the first "<" is kept and "</b>" is still
    // removed as a tag.
    if (closing) likely_tag = true;
    const std::size_t body = i + 1 + (closing ? 1 : 0);
    const auto end = text.find_first_of("<>", body);
    // A tag needs a name and a ">" ahead of any further "<". Only the "<" is consumed here, so the
    // characters after it are examined again as ordinary text.
    if (end == std::string_view::npos || text[end] != '>' || end == body) {
      kept += '<';  // no tag: a "<" of the text
      ++i;
      continue;
    }
    std::string_view name = text.substr(body, end - body);
    // A blank right after "<" ("x < y and y > z") makes it no tag.
    if (!name.empty() && name.front() == ' ') likely_tag = false;
    if (!likely_tag) {
      kept += '<';
      ++i;
      continue;
    }
    i = end + 1;  // a tag, known (b, i, u, s, font, br) or not: it shows nothing
    const auto blank = name.find(' ');
    if (blank != std::string_view::npos) name = name.substr(0, blank);
    // A line break must leave some white space or the words would join: "one<br>two" ends up as
    // "one two" after cleaning, whereas "a<i>b</i>" gives "ab".
    if (name.size() == 2 && (name[0] == 'b' || name[0] == 'B') && (name[1] == 'r' || name[1] == 'R')) kept += '\n';
  }
  return kept;
}

// WebVTT text as ffmpeg's WebVTT decoder reads it.
std::string webvtt_text(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&gt;", ">"}, {"&lt;", "<"}, {"&lrm;", "\u200e"}, {"&rlm;", "\u200f"}, {"&amp;", "&"}, {"&nbsp;", "\u00a0"}};
  std::string kept;
  bool in_tag = false;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    // Entities are replaced before the angle brackets are looked at, so "&lt;b&gt;" shows as "<b>"
    // and is not taken for a tag. `i` moves past each one, so "&amp;lt;" yields "&lt;" and is not
    // decoded twice.
    for (const auto& [from, to] : kEntities) {
      if (text.substr(i).starts_with(from)) {
        kept += to;
        i += from.size();
        replaced = true;
        in_tag = false;
        break;
      }
    }
    if (replaced) continue;
    const char c = text[i++];
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) kept += c;
  }
  return kept;
}

// ASS dialogue text: override blocks ("{\\b1}") show nothing.
std::string ass_text(std::string_view text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const auto close = text.find('}', i + 1);
      // An unclosed "{" hides the rest of the text.
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    kept += text[i];
  }
  return kept;
}

}  // namespace

// Strips the markup first and then folds white space: words are gathered one by one and joined by
// single spaces, so the result has no line breaks and no blanks at either end.
std::string clean_cue_text(std::string_view text, CueMarkup markup) {
  const std::string kept = markup == CueMarkup::WebVtt ? webvtt_text(text)
                           : markup == CueMarkup::Ass  ? ass_text(text)
                                                       : subrip_text(text);
  std::string out;
  std::size_t pos = 0;
  std::string word;
  while (pos < kept.size()) {
    const std::size_t before = pos;
    const char32_t cp = utf8_next(kept, pos);
    if (lists::is_unicode_space(cp)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
    } else {
      // Copies the character's original bytes, from `before` up to where utf8_next left `pos`.
      word.append(kept, before, pos - before);
    }
  }
  // The last word has no space after it to trigger the append in the loop.
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The leading unit is not padded and hours appear only from one hour on: 62345 gives "1:02.345"
// and 3723450 gives "1:02:03.450".
std::string cue_time_text(std::uint64_t ms) {
  const std::uint64_t h = ms / 3600000, m = (ms / 1000 % 3600) / 60, s = ms / 1000 % 60, f = ms % 1000;
  char buf[64];
  if (ms >= 3600000)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu.%03llu", (unsigned long long)h, (unsigned long long)m,
                  (unsigned long long)s, (unsigned long long)f);
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu.%03llu", (unsigned long long)m, (unsigned long long)s,
                  (unsigned long long)f);
  return buf;
}

// When cues overlap, the first in list order wins. The end is exclusive: a cue from 1000 to 2000
// matches 1999 but not 2000.
std::optional<std::size_t> current_cue(const std::vector<SidecarCue>& cues, std::uint64_t playhead_ms) {
  for (std::size_t i = 0; i < cues.size(); ++i)
    if (cues[i].start_ms <= playhead_ms && playhead_ms < cues[i].end_ms) return i;
  return std::nullopt;
}

// The reference points at the cache's own list, whose content is replaced when a later call meets
// another file or stamp; copy the cues to keep them longer.
const std::vector<SidecarCue>& SidecarCueCache::cues_for(std::string_view media_path) {
  static const std::vector<SidecarCue> kNone;
  auto file = find_sidecar_subtitle(media_path);
  // The held cues stay untouched, so returning to the earlier file needs no new read if its stamp
  // is the same.
  if (!file) return kNone;
  std::string key = file->string() + "|" + std::to_string(subtitle_change_stamp(*file));
  // The key joins path and stamp, so both another file and an edit that changes the stamp cause a
  // reload. A file that gave no cues is remembered too and is not read again on each call.
  if (key != key_) {
    key_ = std::move(key);
    cues_ = read_subtitle_file(*file);
    ++reads_;
  }
  return cues_;
}

}  // namespace wd::frame_reel
