/*
 * Turns pasted curl and wscat command lines into a ResolvedRequest and writes a ResolvedRequest
 * back out as such a command. On import the text is first split into unquoted words, the first
 * word that is not a launcher picks the tool, and the words after it go through an option loop
 * that gathers raw parts. The body kind, the default method, the query rows and the auth fields
 * are settled after that loop, because options may come in any order. On export each builder
 * collects one line per option, quotes every value taken from the request, and joins the lines
 * with backslash breaks that the splitter can read back. No mutable state is shared between calls.
 */
#include "api_bench/commands.hpp"

#include <algorithm>
#include <cstdint>

#include "api_bench/preview.hpp"
#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

// ---- tokenizer ---------------------------------------------------------------------------------

namespace {

// One decoded character and the index just past it, so a caller can test the character and then
// copy its bytes with substr(pos, next - pos), however many there are.
struct Scalar {
  char32_t c;
  std::size_t next;
};

// Decodes on a copy of the index because utf8_next moves the one it is given. Callers check that
// pos is inside the text first.
Scalar scalar_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  char32_t c = utf8_next(s, next);
  return {c, next};
}

// The test is made on the whole decoded character, not on a byte. A position at or past the end
// counts as no white space, so callers may ask about pos + 1 freely.
bool ws_at(std::string_view s, std::size_t pos) { return pos < s.size() && is_white_space(scalar_at(s, pos).c); }

// A backslash or caret that ends the text or stands before white space.
bool continuation_at(std::string_view s, std::size_t pos) {
  // s[pos] is read without a bounds check, so pos must be inside the text.
  return (s[pos] == '\\' || s[pos] == '^') && (pos + 1 >= s.size() || ws_at(s, pos + 1));
}

void append_utf8(std::string& out, char32_t c) {
  // An escape may name a surrogate or a value past Unicode: it stands for the replacement mark.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  utf8_append(out, c);
}

// Gives -1 for a character that is no digit and for a digit too large for the base: '8' has the
// value 8, which is not below 8, so it ends an octal number.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Reads up to `max` digits of `base` at `i`; the count read is left in `used`.
std::uint32_t read_digits(std::string_view s, std::size_t i, int base, std::size_t max, std::size_t& used) {
  // Eight hex digits, the most that callers ask for, fill exactly 32 bits, so the sum cannot
  // overflow. A used count of 0 tells "no digits" apart from the value 0.
  std::uint32_t v = 0;
  used = 0;
  while (used < max && i + used < s.size()) {
    int d = digit_value(s[i + used], base);
    if (d < 0) break;
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    ++used;
  }
  return v;
}

// The body of a bash $'...' word from `i` (just after the opening quote) to its closing quote,
// escapes decoded as bash decodes them; returns the index after the closing quote (or the end).
std::size_t read_ansi_c(std::string_view s, std::size_t i, std::string& token) {
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'') return i + 1;
    // A backslash that is the last character has nothing to escape and is kept as text.
    if (c != '\\' || i + 1 >= s.size()) {
      token += c;
      ++i;
      continue;
    }
    char e = s[i + 1];
    // From here i stands after the escape letter. Branches that read more characters must move i
    // themselves, or those characters would be copied a second time as plain text.
    i += 2;
    std::size_t used = 0;
    switch (e) {
      case 'a': token += '\a'; break;
      case 'b': token += '\b'; break;
      case 'e':
      case 'E': token += '\x1B'; break;
      case 'f': token += '\f'; break;
      case 'n': token += '\n'; break;
      case 'r': token += '\r'; break;
      case 't': token += '\t'; break;
      case 'v': token += '\v'; break;
      case '\\': token += '\\'; break;
      case '\'': token += '\''; break;
      case '"': token += '"'; break;
      case '?': token += '?'; break;
      case 'x': {
        // The result is one raw byte, not a character: \xC3\xA9 appends two bytes that together
        // form one UTF-8 character. With no hex digit after it, the escape stays as written.
        auto v = read_digits(s, i, 16, 2, used);
        if (!used) {
          token += "\\x";
          break;
        }
        token += static_cast<char>(v);
        i += used;
        break;
      }
      case 'u':
      case 'U': {
        auto v = read_digits(s, i, 16, e == 'u' ? 4 : 8, used);
        if (!used) {
          token += '\\';
          token += e;
          break;
        }
        append_utf8(token, v);
        i += used;
        break;
      }
      case 'c':
        if (i < s.size()) {
          // Keeps the low five bits, which maps a letter to its control code: \cA is 0x41 & 0x1F =
          // 1.
          token += static_cast<char>(s[i] & 0x1F);
          ++i;
        } else {
          token += "\\c";
        }
        break;
      default:
        if (e >= '0' && e <= '7') {
          // The first octal digit is e itself, which i has already passed, hence the start at i -
          // 1 and the step of used - 1. For \101 three digits give 65, the letter A, and i moves
          // on by two. The mask cuts \777, which is 511, down to 255.
          auto v = read_digits(s, i - 1, 8, 3, used);
          token += static_cast<char>(v & 0xFF);
          i += used - 1;
        } else {
          token += '\\';
          token += e;
        }
    }
  }
  return i;
}

// The Windows command interpreter's form: an argument opened by ^" or a line ending in a caret.
bool is_cmd_form(std::string_view s) {
  // The pair ^" counts just at the start of the text or after a blank or line feed, so one in the
  // middle of a word does not switch the whole command to this form.
  for (auto pos = s.find("^\""); pos != std::string_view::npos; pos = s.find("^\"", pos + 1))
    if (pos == 0 || s[pos - 1] == ' ' || s[pos - 1] == '\t' || s[pos - 1] == '\n') return true;
  // Both a bare line feed and a carriage return with line feed count as the line's end. A caret
  // that ends the whole text is no sign by itself.
  for (auto pos = s.find('^'); pos != std::string_view::npos; pos = s.find('^', pos + 1)) {
    auto next = pos + 1;
    if (next < s.size() && s[next] == '\r') ++next;
    if (next < s.size() && s[next] == '\n') return true;
  }
  return false;
}

// What the command interpreter hands the program: outside its double quotes a caret takes the
// next character as it is (a caret before a line break joins the lines, and a line break right
// after that joined break stays as a line feed); inside them every character stays.
std::string cmd_unescape(std::string_view s) {
  // Only a quote without a caret toggles the quoted state. ^" is copied as a plain quote and
  // leaves it alone, so ^"a b^" becomes "a b" and the grouping is left to split_windows_arguments,
  // which has to run afterwards.
  std::string out;
  out.reserve(s.size());
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      quoted = !quoted;
      out += c;
    } else if (c == '^' && !quoted) {
      // A caret at the very end has no character to take and is dropped.
      if (i + 1 >= s.size()) break;
      std::size_t n = i + 1;
      // Steps onto the line feed of a two-character line break, so the test below handles both
      // kinds of break.
      if (s[n] == '\r' && n + 1 < s.size() && s[n + 1] == '\n') ++n;
      if (s[n] == '\n') {
        std::size_t m = n + 1;
        if (m < s.size() && s[m] == '\r' && m + 1 < s.size() && s[m + 1] == '\n') ++m;
        if (m < s.size() && s[m] == '\n') {
          out += '\n';
          n = m;
        } else {
          // A space takes the place of the joined break, so the last word of one line and the
          // first word of the next stay apart even when neither line has a blank there.
          out += ' ';
        }
      } else {
        out += s[n];
      }
      // n is the last character consumed; the loop's own increment steps past it.
      i = n;
    } else {
      out += c;
    }
  }
  return out;
}

// The program's own argument splitting on Windows: double quotes group, a backslash run before a
// double quote halves (an odd run escapes the quote), "" inside quotes is one quote, other
// backslashes stay. Single quotes group as well, as people write them in commands for any shell.
std::vector<std::string> split_windows_arguments(std::string_view s) {
  // Runs on text whose carets cmd_unescape has already resolved. A word ends at white space
  // outside double quotes, so quoted and unquoted pieces that touch form one word.
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && ws_at(s, i)) i = scalar_at(s, i).next;
    if (i >= s.size()) return tokens;
    std::string token;
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (!quoted && ws_at(s, i)) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i + run < s.size() && s[i + run] == '\\') ++run;
        if (i + run < s.size() && s[i + run] == '"') {
          // Two backslashes before a quote give one backslash and the quote then groups; three
          // give one backslash and a literal quote. In the even case i stops on the quote, so the
          // next turn treats it as a grouping one.
          token.append(run / 2, '\\');
          if (run % 2) {
            token += '"';
            i += run + 1;
          } else {
            i += run;
          }
        } else {
          token.append(run, '\\');
          i += run;
        }
      } else if (c == '"') {
        // The quoted state stays on after a doubled quote: "a""b" is the single word a"b.
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          token += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (c == '\'' && !quoted) {
        auto close = s.find('\'', i + 1);
        // An unclosed single quote takes the rest of the text. The clamp two lines down then keeps
        // i from running one past the end.
        if (close == std::string_view::npos) close = s.size();
        token.append(s.substr(i + 1, close - i - 1));
        i = std::min(close + 1, s.size());
      } else {
        token += c;
        ++i;
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
}

}  // namespace

// Splits by shell rules unless the text shows the signs of the Windows command interpreter. Pieces
// that touch are joined, so a'b c'd is the one word ab cd; the word ends at white space outside
// quotes. Text with an unclosed quote is not refused: the quote runs to the end of the text.
std::vector<std::string> split_command_line(std::string_view s) {
  if (is_cmd_form(s)) return split_windows_arguments(cmd_unescape(s));
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && ws_at(s, i)) i = scalar_at(s, i).next;
    if (i >= s.size()) return tokens;
    // Between words just the mark itself is stepped over. The white space after it falls to the
    // skip at the top of the next turn.
    if (continuation_at(s, i)) {
      ++i;
      continue;
    }
    std::string token;
    while (i < s.size()) {
      auto sc = scalar_at(s, i);
      if (is_white_space(sc.c)) break;
      if (sc.c == '"') {
        i = sc.next;
        while (i < s.size()) {
          auto in = scalar_at(s, i);
          if (in.c == '\\') {
            // A backslash that ends the text inside an open double quote is kept as a character.
            if (in.next >= s.size()) {
              token += '\\';
              i = in.next;
            } else if (s[in.next] == '\n') {
              i = in.next + 1;  // a line continuation inside double quotes joins the lines
            } else {
              auto esc = scalar_at(s, in.next);
              token.append(s.substr(in.next, esc.next - in.next));
              i = esc.next;
            }
          } else if (in.c == '"') {
            i = in.next;
            break;
          } else {
            token.append(s.substr(i, in.next - i));
            i = in.next;
          }
        }
      } else if (sc.c == '$' && sc.next < s.size() && s[sc.next] == '\'') {
        // sc.next is the opening quote, so the body starts one later.
        i = read_ansi_c(s, sc.next + 1, token);
      } else if (sc.c == '\'') {
        i = sc.next;
        // A byte search is enough here: no byte of a multi-byte UTF-8 character equals an ASCII
        // quote, and single quotes know no escapes.
        auto close = s.find('\'', i);
        if (close == std::string_view::npos) {
          token.append(s.substr(i));
          i = s.size();
        } else {
          token.append(s.substr(i, close - i));
          i = close + 1;
        }
      } else if (continuation_at(s, i)) {
        // A continuation mark right after a word ends that word and does not become part of it.
        ++i;
        break;
      } else if (sc.c == '\\' && sc.next < s.size() && s[sc.next] == '\'') {
        // The '\'' of a single-quoted text: close, an escaped quote, reopen.
        token += '\'';
        i = sc.next + 1;
      } else {
        token.append(s.substr(i, sc.next - i));
        i = sc.next;
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
}

// For an option whose value may be left out. A next word that starts with a dash is refused unless
// it looks like a URL, and index then stays put, so the caller's loop reads that word as an option
// of its own. With -o followed by -s the result is empty and index is unchanged.
std::optional<std::string> take_option_value(const std::vector<std::string>& args, std::size_t& index,
                                             const std::optional<std::string>& inline_value) {
  if (inline_value) return inline_value;
  if (index + 1 < args.size()) {
    const auto& next = args[index + 1];
    if (next.empty() || next.front() != '-' || looks_like_url_arg(next)) {
      ++index;
      return next;
    }
  }
  return std::nullopt;
}

// For an option that must have a value: the next word is taken whatever it starts with, so -d -5
// yields -5. index ends on the word taken, and the caller's loop increment steps past it. An
// inline value leaves index alone.
std::optional<std::string> take_required_value(const std::vector<std::string>& args, std::size_t& index,
                                               const std::optional<std::string>& inline_value) {
  if (inline_value) return inline_value;
  if (index + 1 >= args.size()) return std::nullopt;
  return args[++index];
}

// Accepts a leading {{, the start of a template variable, or :// anywhere in the word. A bare host
// such as localhost:8080 does not count.
bool looks_like_url_arg(std::string_view arg) {
  auto t = trim_ws(arg);
  return t.substr(0, 2) == "{{" || t.find("://") != std::string_view::npos;
}

// Options that stand alone. The match is exact and case matters, since letters such as -s and -S
// are different options.
bool is_flag_option(std::string_view o) {
  static const char* flags[] = {"-s", "-S", "-k", "-L", "-v", "-i", "-g", "-#", "-4", "-6", "-O",
                                "--silent", "--show-error", "--insecure", "--location",
                                "--location-trusted", "--verbose", "--include", "--globoff",
                                "--progress-bar", "--remote-name", "--fail", "--fail-early",
                                "--compressed", "--no-progress-meter", "--http1.0", "--http1.1",
                                "--http2", "--http3"};
  return std::any_of(std::begin(flags), std::end(flags), [&](const char* f) { return o == f; });
}

// Options whose value the import drops but must still step over. Without its entry here the value
// of --proxy would be read as a word of its own and, having ://, would replace the request's URL.
// A newly supported option that takes a URL needs a branch or an entry.
bool is_value_option(std::string_view o) {
  static const char* opts[] = {"-o", "-m", "-x", "-A", "-e", "--key", "--cert", "--retry", "--proxy",
                               "--output", "--cacert", "--referer", "--resolve", "--max-time",
                               "--user-agent", "--connect-to", "--retry-delay", "--unix-socket",
                               "--connect-timeout"};
  return std::any_of(std::begin(opts), std::end(opts), [&](const char* f) { return o == f; });
}

// The first colon splits, so "Host: a:80" gives Host and a:80. A line without a colon becomes a
// name with an empty value, while one that starts with a colon, such as ":method: GET", has an
// empty name and is dropped.
void push_header_line(std::vector<NameValueRow>& rows, std::string_view line) {
  line = trim_ws(line);
  if (line.empty()) return;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    rows.push_back({std::string(line), "", true});
    return;
  }
  auto name = trim_ws(line.substr(0, colon));
  if (name.empty()) return;
  rows.push_back({std::string(name), std::string(trim_ws(line.substr(colon + 1))), true});
}

// Splits before it decodes, so an encoded & or = inside a value cannot cut it. The first = divides
// a piece: a=b=c gives a and b=c. A piece without = gets an empty value and empty pieces are
// dropped, so a=1&&b gives two rows.
std::vector<NameValueRow> parse_form_pairs(std::string_view text) {
  std::vector<NameValueRow> rows;
  std::size_t from = 0;
  // A trailing & leaves from equal to the size, where substr still gives a valid empty piece.
  while (from <= text.size()) {
    auto amp = text.find('&', from);
    auto piece = text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string_view name = piece, value;
      if (eq != std::string_view::npos) name = piece.substr(0, eq), value = piece.substr(eq + 1);
      rows.push_back({percent_decode_form(name), percent_decode_form(value), true});
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return rows;
}

// A disabled row does not count, so a default type is still added beside it.
bool has_content_type_header(const std::vector<NameValueRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const NameValueRow& r) {
    return r.enabled && ascii_iequals(trim_ws(r.name), "content-type");
  });
}

// ---- import --------------------------------------------------------------------------------------

namespace {

// Reduces a word to a name that can be compared: curl.exe becomes curl. A lone $ copied from a
// shell prompt becomes empty, which is_skip_word passes over.
std::string command_name(std::string_view arg) {
  while (!arg.empty() && arg.front() == '$') arg.remove_prefix(1);
  auto strip = [&](std::string_view suffix) {
    while (arg.size() >= suffix.size() && arg.substr(arg.size() - suffix.size()) == suffix)
      arg.remove_suffix(suffix.size());
  };
  strip(".exe");
  strip(".cmd");
  return ascii_lower(arg);
}

// Words that may stand before the tool's name: launchers, their subcommands and confirm flags, and
// package names that start with @. With them "sudo npx -y wscat" still leads to wscat.
bool is_skip_word(const std::string& name) {
  static const char* words[] = {"sudo", "npx", "npm", "pnpm", "yarn", "bunx", "dlx", "--yes", "-y"};
  if (name.empty() || name.front() == '@') return true;
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return name == w; });
}

// The first colon divides, so a password may hold colons: ann:x:y gives ann and x:y. Without a
// colon the whole value is the user name, because substr with npos runs to the end, and the
// password is empty.
void split_user(std::string_view value, ResolvedRequest& r) {
  r.auth_kind = AuthKind::Basic;
  auto colon = value.find(':');
  r.auth_username = std::string(value.substr(0, colon));
  r.auth_password = colon == std::string_view::npos ? std::string() : std::string(value.substr(colon + 1));
}

// Moves the URL's query into rows, appended after those already in r.query. It has to run once the
// URL is final.
void finish_query(ResolvedRequest& r) {
  auto [url, rows] = split_url_query(r.url);
  r.url = std::move(url);
  for (auto& row : rows) r.query.push_back(std::move(row));
}

// The loop gathers and the code after it decides. Words it does not know are ignored; a missing
// URL is the one thing that makes the import fail.
std::optional<ResolvedRequest> import_curl(const std::vector<std::string>& args, std::size_t start) {
  ResolvedRequest r;
  r.method = "GET";
  std::vector<std::string> data;
  bool json_flag = false, get_flag = false, method_given = false, has_url = false;
  for (std::size_t i = start; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    // Only long options carry a value after =, and the first = divides: --data=a=1 gives --data
    // and a=1.
    if (arg.rfind("--", 0) == 0) {
      auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    // Each call without an inline value moves i to the next word, so a branch may call it once at
    // most.
    auto value = [&] { return take_required_value(args, i, inline_value); };
    if (name == "-X" || name == "--request") {
      // A missing value leaves both the method and its flag untouched.
      if (auto v = value()) r.method = ascii_upper(trim_ws(*v)), method_given = true;
    } else if (name.size() >= 5 && name.rfind("-X", 0) == 0 && name.rfind("--", 0) != 0) {
      // The glued form, as in -XPOST. The size test asks for at least three letters after -X, the
      // length of GET and PUT.
      r.method = ascii_upper(name.substr(2));
      method_given = true;
    } else if (name == "--url") {
      if (auto v = value()) r.url = *v, has_url = true;
    } else if (name == "-H" || name == "--header") {
      if (auto v = value()) push_header_line(r.headers, *v);
    } else if (name == "-d" || name == "--data" || name == "--data-raw" || name == "--data-ascii" ||
               name == "--data-binary") {
      if (auto v = value()) data.push_back(*v);
    } else if (name == "--json") {
      json_flag = true;
      if (auto v = value()) data.push_back(*v);
    } else if (name == "-F" || name == "--form" || name == "--form-string") {
      if (auto v = value())
        if (auto row = parse_form_field(*v)) {
          if (name == "--form-string" && row->is_file) {
            // --form-string sends its value as text, a leading @ included.
            row->value = "@" + row->file_path;
            row->file_path.clear();
            row->is_file = false;
          }
          r.multipart_fields.push_back(std::move(*row));
        }
    } else if (name == "-b" || name == "--cookie") {
      if (auto v = value())
        if (v->empty() || v->front() != '@') push_header_line(r.headers, "Cookie: " + *v);
    } else if (name == "-A" || name == "--user-agent") {
      if (auto v = value()) push_header_line(r.headers, "User-Agent: " + *v);
    } else if (name == "-e" || name == "--referer") {
      if (auto v = value()) push_header_line(r.headers, "Referer: " + *v);
    } else if (name == "-u" || name == "--user") {
      if (auto v = value()) split_user(*v, r);
    } else if (name == "--oauth2-bearer") {
      if (auto v = value()) r.auth_kind = AuthKind::Bearer, r.auth_token = *v;
    } else if (name == "-I" || name == "--head") {
      // Counts as a given method, so data elsewhere in the command does not turn the request into
      // a POST.
      r.method = "HEAD";
      method_given = true;
    } else if (name == "-G" || name == "--get") {
      get_flag = true;
    } else if (is_flag_option(name)) {
      // no value
    } else if (is_value_option(name)) {
      // Called for its side effect: it moves i past the value.
      value();
    } else if (looks_like_url_arg(arg)) {
      r.url = arg;
      has_url = true;
    }
  }
  if (!has_url) return std::nullopt;
  // Waits until all headers are read, so a Content-Type given anywhere in the command wins over
  // the default.
  if (json_flag && !has_content_type_header(r.headers)) push_header_line(r.headers, "Content-Type: application/json");
  // Form fields take precedence: when there are any, collected data is not used.
  if (!r.multipart_fields.empty()) {
    r.body_kind = BodyKind::Multipart;
    if (!method_given) r.method = "POST";
  } else if (!data.empty()) {
    std::string joined;
    // Repeated data options join with &, so -d a=1 -d b=2 gives a=1&b=2.
    for (std::size_t k = 0; k < data.size(); ++k) joined += (k ? "&" : "") + data[k];
    if (get_flag) {
      // With -G the data becomes query rows, the body stays empty and the method is not raised to
      // POST.
      for (auto& row : parse_form_pairs(joined)) r.query.push_back(std::move(row));
    } else {
      if (!method_given) r.method = "POST";
      std::string ct;
      for (const auto& h : r.headers)
        if (ascii_iequals(trim_ws(h.name), "content-type")) {
          ct = ascii_lower(h.value);
          break;
        }
      // JSON is tested before form. The flag or a JSON content type decides even when the text
      // does not parse; otherwise the text itself must parse as an object or array.
      if (json_flag || ct.find("json") != std::string::npos || looks_like_json_body(joined)) {
        r.body_kind = BodyKind::Json;
        // Text that does not parse is kept exactly as it came, because reindent_json does not
        // check its input.
        r.body_json = parse_json_value(joined) ? reindent_json(joined) : joined;
      } else if (ct.find("x-www-form-urlencoded") != std::string::npos || looks_like_form_body(joined)) {
        r.body_kind = BodyKind::Form;
        r.form_fields = parse_form_pairs(joined);
      } else {
        r.body_kind = BodyKind::Raw;
        r.body_raw = joined;
      }
    }
  }
  finish_query(r);
  // Runs after the loop, so a Bearer or Basic Authorization header replaces what -u or
  // --oauth2-bearer set.
  take_auth_header(r);
  // A WebSocket URL overrides the method, even one given with -X.
  if (r.url.rfind("ws://", 0) == 0 || r.url.rfind("wss://", 0) == 0) r.method = "WS";
  return r;
}

// Same scheme as import_curl but with its own option table, as letters differ in meaning: -s names
// a subprotocol here and -o an origin, and both become header rows.
std::optional<ResolvedRequest> import_wscat(const std::vector<std::string>& args, std::size_t start) {
  ResolvedRequest r;
  r.method = "WS";
  bool has_url = false;
  for (std::size_t i = start; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      auto eq = arg.find('=');
      if (eq != std::string::npos) name = arg.substr(0, eq), inline_value = arg.substr(eq + 1);
    }
    auto value = [&] { return take_required_value(args, i, inline_value); };
    if (name == "-c" || name == "--connect") {
      if (auto v = value()) r.url = *v, has_url = true;
    } else if (name == "-H" || name == "--header") {
      if (auto v = value()) push_header_line(r.headers, *v);
    } else if (name == "-o" || name == "--origin") {
      if (auto v = value()) push_header_line(r.headers, "Origin: " + *v);
    } else if (name == "-s" || name == "--subprotocol") {
      if (auto v = value()) push_header_line(r.headers, "Sec-WebSocket-Protocol: " + *v);
    } else if (name == "--auth") {
      if (auto v = value()) split_user(*v, r);
    } else if (name == "-n" || name == "--slash" || name == "--no-color") {
      // no value
    } else if (looks_like_url_arg(arg)) {
      r.url = arg;
      has_url = true;
    }
  }
  if (!has_url) return std::nullopt;
  finish_query(r);
  take_auth_header(r);
  r.method = "WS";
  return r;
}

}  // namespace

// The first word that is not a launcher decides alone. Text like "use curl here" is therefore no
// command, although it holds the name.
CommandKind detect_command_kind(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    auto name = command_name(a);
    if (is_skip_word(name)) continue;
    if (name == "curl") return CommandKind::Curl;
    if (name == "wscat") return CommandKind::Wscat;
    return CommandKind::None;
  }
  return CommandKind::None;
}

bool looks_like_command(std::string_view text) { return detect_command_kind(split_command_line(text)) != CommandKind::None; }

std::optional<ResolvedRequest> parse_curl_command(std::string_view text) {
  auto args = split_command_line(text);
  auto kind = detect_command_kind(args);
  if (kind == CommandKind::None) return std::nullopt;
  const char* word = kind == CommandKind::Curl ? "curl" : "wscat";
  // Finds again the word that detect_command_kind chose. Just skip words can stand before it and
  // none of them equals the tool's name, so the first match is that word. Import starts after it,
  // which keeps a launcher's -y out of the options.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (command_name(args[i]) != word) continue;
    return kind == CommandKind::Curl ? import_curl(args, i + 1) : import_wscat(args, i + 1);
  }
  return std::nullopt;
}

// Works on the characters and not on a parsed value, so key order, repeated keys, number spelling
// such as 1.0 and string escapes survive. Each level indents by two spaces: {"a":[1]} takes five
// lines. Input is not validated.
std::string reindent_json(std::string_view text) {
  text = trim_ws(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t depth = 0;
  auto line = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  auto next_significant = [&](std::size_t from) {
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t' || text[from] == '\n' || text[from] == '\r'))
      ++from;
    return from;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        // The string as written, escapes and all.
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        // Stepping over an escape, or an unclosed string, can carry j past the end. The clamp ends
        // the copy at the last character.
        j = std::min(j, text.size() - 1);
        out.append(text.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[': {
        // An empty pair is written as {} or [] on one line even with blanks between. Moving i onto
        // the closer keeps the loop from seeing it, so depth needs no change.
        auto n = next_significant(i + 1);
        if (n < text.size() && text[n] == (c == '{' ? '}' : ']')) {
          out += c;
          out += text[n];
          i = n;
          break;
        }
        out += c;
        // Depth changes before the line break, so the new line already has the indent of the
        // contents; a closer lowers it first for the same reason.
        ++depth;
        line();
        break;
      }
      case '}':
      case ']':
        // Stops at zero, since the unsigned depth would wrap to a huge indent on a closer without
        // an opener.
        depth = depth ? depth - 1 : 0;
        line();
        out += c;
        break;
      case ',':
        out += ',';
        line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;  // numbers, true, false, null: their text unchanged
    }
  }
  return out;
}

// A bare number or string is valid JSON too, but does not count here; such text falls to the form
// or raw test.
bool looks_like_json_body(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return parse_json_value(t).has_value();
}

// Asks for one line with an = in it, and for each piece a name that is not empty, has no space and
// does not start with {. a=1&b passes, while a=1& fails on its empty last piece. Values are not
// checked.
bool looks_like_form_body(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty() || t.find('\n') != std::string_view::npos || t.find('=') == std::string_view::npos) return false;
  std::size_t from = 0;
  while (true) {
    auto amp = t.find('&', from);
    auto piece = t.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    auto name = piece.substr(0, piece.find('='));
    if (name.empty() || name.find(' ') != std::string_view::npos || name.front() == '{') return false;
    if (amp == std::string_view::npos) return true;
    from = amp + 1;
  }
}

// Reads name=value, or name=@path for a file: f=@a.png gives the path a.png. A field without = or
// with an empty name gives nothing.
std::optional<MultipartRow> parse_form_field(std::string_view value) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = trim_ws(value.substr(0, eq));
  if (name.empty()) return std::nullopt;
  auto v = trim_ws(value.substr(eq + 1));
  MultipartRow row;
  row.name = std::string(name);
  if (!v.empty() && v.front() == '@') {
    row.is_file = true;
    row.file_path = std::string(v.substr(1));
  } else {
    row.value = std::string(v);
  }
  return row;
}

// Moves a recognised Authorization header into the auth fields, so that it is not sent twice. The
// first enabled one is the one looked at; another scheme or credentials that do not decode stay
// behind as an ordinary header.
void take_auth_header(ResolvedRequest& r) {
  for (auto it = r.headers.begin(); it != r.headers.end(); ++it) {
    if (!it->enabled || !ascii_iequals(trim_ws(it->name), "authorization")) continue;
    auto v = trim_ws(it->value);
    // The value is trimmed, so "Bearer " without a token has lost its blank and does not match; it
    // stays a header.
    if (v.size() > 6 && (v.rfind("Bearer ", 0) == 0 || v.rfind("bearer ", 0) == 0)) {
      r.auth_kind = AuthKind::Bearer;
      r.auth_token = std::string(trim_ws(v.substr(7)));
      // v points into the row, so the token is copied before the erase. The erase also invalidates
      // the iterator, which is why the function returns before the loop can advance it.
      r.headers.erase(it);
    } else if (v.size() >= 6 && (v.rfind("Basic ", 0) == 0 || v.rfind("basic ", 0) == 0)) {
      auto decoded = base64_decode(trim_ws(v.substr(6)));
      if (!decoded) return;
      std::string text(decoded->begin(), decoded->end());
      // Bytes that are no valid UTF-8 are not taken as user and password text.
      if (!utf8_valid(text)) return;
      split_user(text, r);
      r.headers.erase(it);
    }
    return;
  }
}

// ---- export --------------------------------------------------------------------------------------

std::string single_quote_arg(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'. split_command_line reads this
    // back.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string double_quote_arg(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // These four characters keep a special meaning inside a shell's double quotes, so each gets a
    // backslash.
    if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

bool usable(const NameValueRow& r) { return r.enabled && !trim_ws(r.name).empty(); }
bool named(const NameValueRow& r, std::string_view name) { return ascii_iequals(trim_ws(r.name), name); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the command does not end in a dangling
    // continuation.
    if (i) out += " \\\n";
    out += lines[i];
  }
  return out;
}

// --data would read a body beginning with @ from the file it names; --data-raw sends it as it is.
std::string data_line(std::string_view body) {
  return (body.substr(0, 1) == "@" ? "  --data-raw " : "  --data ") + single_quote_arg(body);
}

std::string basic_value(const ResolvedRequest& r) { return "Basic " + base64_encode(r.auth_username + ":" + r.auth_password); }

}  // namespace

// Options come in a fixed order: method, URL, headers, auth, cookie and then body. Disabled rows
// and rows with a blank name are left out.
std::string build_curl_command(const ResolvedRequest& r) {
  std::vector<std::string> lines;
  // The method is quoted too: a pasted command must never run more than curl.
  auto method = ascii_upper(trim_ws(r.method));
  // HEAD through --head: with --request curl would wait for a body that never comes.
  lines.push_back(method == "HEAD" ? std::string("curl --head") : "curl --request " + single_quote_arg(method));
  lines.push_back("  --url " + single_quote_arg(build_url_with_query(r)));
  // The sender follows redirects.
  lines.push_back("  --location");
  // Cookie rows are held back and merged with r.cookie_header below, so the command carries one
  // Cookie header.
  std::vector<std::string> cookies;
  for (const auto& h : r.headers) {
    if (!usable(h)) continue;
    if (named(h, "cookie")) {
      cookies.push_back(h.value);
      continue;
    }
    lines.push_back("  --header " + single_quote_arg(std::string(trim_ws(h.name)) + ": " + h.value));
  }
  // Basic is written even with an empty user and password, while a bearer line needs a token.
  if (r.auth_kind == AuthKind::Basic) {
    lines.push_back("  --header " + single_quote_arg("Authorization: " + basic_value(r)));
  } else if (r.auth_kind == AuthKind::Bearer && !r.auth_token.empty()) {
    lines.push_back("  --header " + single_quote_arg("Authorization: Bearer " + r.auth_token));
  }
  if (auto cookie = merge_cookie_headers(r.cookie_header, cookies))
    lines.push_back("  --header " + single_quote_arg("Cookie: " + *cookie));
  switch (r.body_kind) {
    case BodyKind::None:
      break;
    case BodyKind::Json:
      if (!has_content_type_header(r.headers))
        lines.push_back("  --header " + single_quote_arg("Content-Type: application/json"));
      if (!r.body_json.empty()) lines.push_back(data_line(r.body_json));
      break;
    case BodyKind::Form: {
      if (!has_content_type_header(r.headers))
        lines.push_back("  --header " + single_quote_arg("Content-Type: application/x-www-form-urlencoded"));
      std::string body;
      for (const auto& f : r.form_fields) {
        if (!usable(f)) continue;
        if (!body.empty()) body += '&';
        // Both parts are encoded before joining, so an & or = inside a value does not read as a
        // separator.
        body += form_encode_component(f.name) + "=" + form_encode_component(f.value);
      }
      if (!body.empty()) lines.push_back(data_line(body));
      break;
    }
    case BodyKind::Multipart:
      for (const auto& f : r.multipart_fields) {
        if (!f.enabled || trim_ws(f.name).empty()) continue;
        // A text value goes through --form-string: with --form a leading @ or < would read a
        // file and a ; would start a type or file name.
        lines.push_back(f.is_file ? "  --form " + single_quote_arg(f.name + "=@" + f.file_path)
                                  : "  --form-string " + single_quote_arg(f.name + "=" + f.value));
      }
      break;
    case BodyKind::Raw:
      // curl would label the data as a form; the sender sends a raw body without a type.
      if (!has_content_type_header(r.headers)) lines.push_back("  --header " + single_quote_arg("Content-Type:"));
      if (!r.body_raw.empty()) lines.push_back(data_line(r.body_raw));
      break;
  }
  return join_lines(lines);
}

// Origin and Sec-WebSocket-Protocol rows leave the header list because wscat has its own options
// for them. Method and body play no part here.
std::string build_wscat_command(const ResolvedRequest& r) {
  std::optional<std::string> origin;
  std::vector<std::string> cookies, protocols;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : r.headers) {
    if (!usable(h)) continue;
    if (named(h, "origin")) {
      auto v = trim_ws(h.value);
      // The last origin that is not blank wins.
      if (!v.empty()) origin = std::string(v);
    } else if (named(h, "cookie")) {
      cookies.push_back(h.value);
    } else if (named(h, "sec-websocket-protocol")) {
      // One header may list several protocols: "a, b" becomes two -s options. Blank pieces, as
      // from a trailing comma, are dropped.
      std::size_t from = 0;
      while (true) {
        auto comma = h.value.find(',', from);
        auto piece = trim_ws(std::string_view(h.value).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!piece.empty()) protocols.emplace_back(piece);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else {
      headers.emplace_back(std::string(trim_ws(h.name)), h.value);
    }
  }
  if (r.auth_kind == AuthKind::Basic) headers.emplace_back("Authorization", basic_value(r));
  else if (r.auth_kind == AuthKind::Bearer && !r.auth_token.empty())
    headers.emplace_back("Authorization", "Bearer " + r.auth_token);
  if (auto cookie = merge_cookie_headers(r.cookie_header, cookies)) headers.emplace_back("Cookie", *cookie);
  std::vector<std::string> lines{"wscat", "  -c " + double_quote_arg(build_url_with_query(r))};
  for (const auto& [n, v] : headers) lines.push_back("  -H " + double_quote_arg(n + ": " + v));
  if (origin) lines.push_back("  -o " + double_quote_arg(*origin));
  for (const auto& p : protocols) lines.push_back("  -s " + double_quote_arg(p));
  return join_lines(lines);
}

}  // namespace wd::api_bench
