/*
 * Runs one web search over HTTP and turns the answer into a numbered plain-text list. Whether a
 * key is set steers the whole run: it picks the default address, the headers and the parser,
 * parse_keyless for an HTML page or parse_keyed for JSON. Both parsers pass titles, addresses and
 * snippets through html_text and return the same SearchResult list, so the final formatting does
 * not depend on the service. Failures come back as errors starting with "web_search: ", while a
 * search that finds nothing is a success with its own text.
 */
#include "agent_desk/web_search.hpp"

#include <algorithm>
#include <cctype>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

using json::Json;

namespace {

struct SearchResult {
  std::string title, url, snippet;
};

std::string url_escape(std::string_view s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  // Escapes byte by byte, so "é" in UTF-8 becomes "%C3%A9" and a blank "%20". The byte is unsigned
  // because a negative char would give a negative index into `hex`.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' counts only with two hex digits behind it, which also keeps std::stoi from throwing:
    // "%2F" becomes "/", while "%zz" and the end of "100%" stay as written.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Entities decoded in one pass: the common named ones and every numeric one ("&#8217;",
// "&#x2019;"); an unknown or malformed one, and a number that is no character, stay as written.
std::string decode_entities(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    // A ';' more than 12 bytes on is taken for ordinary punctuation, so a bare '&' in running text
    // is copied as it is.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i];
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      char32_t c = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        const int v = d >= '0' && d <= '9' ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        // Checking `c` before it is multiplied keeps it from overflowing on long digit runs; a
        // last digit that pushes it past 0x10FFFF is caught by the range test after the loop.
        if (v < 0 || c > 0x10FFFF) {
          ok = false;
          break;
        }
        c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      // Zero and the surrogates D800 to DFFF are numbers without a character of their own, so they
      // are not encoded.
      if (ok && c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
        utf8_append(out, c);
        done = true;
      }
    } else {
      for (const auto& [n, text] : kNamed)
        if (name == n) {
          out += text;
          done = true;
          break;
        }
    }
    if (done) {
      // Jumping to the ';' means decoded text is not read again: "&amp;lt;" gives "&lt;", not "<".
      i = semi;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Text of an HTML fragment: tags dropped, the common entities decoded, blanks folded.
std::string html_text(std::string_view html) {
  std::string raw;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) raw += c;
  }
  // Decoding must follow the dropping of tags, so that "&lt;b&gt;" survives as the visible text
  // "<b>".
  raw = decode_entities(raw);
  std::string out;
  bool blank = false;
  for (char c : raw) {
    bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (ws) {
      // A blank is only remembered here and written before the next visible character, so none is
      // left at either end.
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return out;
}

// The inner HTML of the element whose opening tag starts at `open`.
std::string_view inner(std::string_view html, std::size_t open, std::string_view tag) {
  // The result is a view into `html` and lives no longer than that text; it is empty when the '>'
  // or the closing tag is missing.
  auto gt = html.find('>', open);
  if (gt == std::string_view::npos) return {};
  auto close = html.find("</" + std::string(tag), gt);
  if (close == std::string_view::npos) return {};
  return html.substr(gt + 1, close - gt - 1);
}

std::string attribute(std::string_view tag_text, std::string_view name) {
  auto at = tag_text.find(std::string(name) + "=\"");
  if (at == std::string_view::npos) return {};
  // Steps over the name and the two characters `="` to the first character of the value.
  at += name.size() + 2;
  auto end = tag_text.find('"', at);
  return end == std::string_view::npos ? std::string() : std::string(tag_text.substr(at, end - at));
}

// DuckDuckGo's HTML page: links of class "result__a", snippets of class "result__snippet".
std::vector<SearchResult> parse_keyless(std::string_view html, std::size_t max) {
  std::vector<SearchResult> out;
  std::size_t pos = 0;
  while (out.size() < max) {
    auto cls = html.find("result__a", pos);
    if (cls == std::string_view::npos) break;
    // The class name sits inside the tag, so the tag's start is found by searching backwards and
    // its end by searching forwards.
    auto open = html.rfind('<', cls);
    auto gt = html.find('>', cls);
    if (open == std::string_view::npos || gt == std::string_view::npos) break;
    SearchResult r;
    std::string href = attribute(html.substr(open, gt - open), "href");
    // Redirect links carry the target in "uddg=".
    if (auto u = href.find("uddg="); u != std::string::npos) {
      // The target ends at the first '&', which also covers "&amp;" because entities are still
      // undecoded here: "uddg=a%2Fb&amp;x=1" yields "a/b".
      auto amp = href.find('&', u);
      href = url_unescape(href.substr(u + 5, amp == std::string::npos ? std::string::npos : amp - u - 5));
    }
    if (href.starts_with("//")) href = "https:" + href;
    r.url = html_text(href);
    r.title = html_text(inner(html, open, "a"));
    pos = gt;
    // A snippet is taken only if it comes before the next result link; otherwise a result without
    // one would borrow its neighbour's.
    auto next = html.find("result__a", gt);
    auto snip = html.find("result__snippet", gt);
    if (snip != std::string_view::npos && (next == std::string_view::npos || snip < next)) {
      auto sopen = html.rfind('<', snip);
      std::string_view stag = html.substr(sopen + 1);
      // The snippet's element name is read from the page, up to a blank or '>', so that inner()
      // looks for the matching closing tag.
      std::string tag(stag.substr(0, stag.find_first_of(" >")));
      r.snippet = html_text(inner(html, sopen, tag));
      pos = snip;
    }
    // Entries without an address or title are dropped and do not count towards `max`.
    if (!r.url.empty() && !r.title.empty()) out.push_back(std::move(r));
  }
  return out;
}

std::vector<SearchResult> parse_keyed(const Json& doc, std::size_t max) {
  std::vector<SearchResult> out;
  // Expects an object "web" holding an array "results"; with another shape the list stays empty,
  // which the caller reports as no results.
  auto web = doc.find("web");
  if (web == doc.end() || !web->is_object()) return out;
  auto results = web->find("results");
  if (results == web->end() || !results->is_array()) return out;
  for (const auto& r : *results) {
    if (out.size() >= max) break;
    if (!r.is_object()) continue;
    // A missing or non-string member becomes an empty text. Only an empty address drops the entry,
    // so a result may have an empty title here.
    auto text = [&](const char* k) { return r.contains(k) && r[k].is_string() ? html_text(r[k].get<std::string>()) : ""; };
    SearchResult s{text("title"), text("url"), text("description")};
    if (!s.url.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

Result<std::string> web_search(std::string_view query_raw, std::size_t max_results, const EnvMap& env,
                               const std::atomic<bool>* cancel) {
  std::string query(trim(query_raw));
  if (query.empty()) return fail("web_search: empty query");
  // Zero selects 5 and larger wishes are held to 20, so 0, 8 and 50 become 5, 8 and 20.
  if (max_results == 0) max_results = 5;
  max_results = std::min<std::size_t>(max_results, 20);
  std::string key(trim(lookup_env(env, "AGENTDESK_SEARCH_API_KEY").value_or("")));
  std::string base(trim(lookup_env(env, "AGENTDESK_SEARCH_URL").value_or("")));
  // An address from the environment replaces either default, but the key alone still decides which
  // answer format is expected from it.
  if (base.empty()) base = key.empty() ? kKeylessSearchUrl : kKeyedSearchUrl;
  http::Request req;
  req.connect_timeout = std::chrono::milliseconds(10000);
  req.total_timeout = std::chrono::milliseconds(20000);
  req.cancel = cancel;
  // A configured address may already carry a query string, in which case the parameters are joined
  // with '&'.
  std::string sep = base.find('?') == std::string::npos ? "?" : "&";
  if (key.empty()) {
    req.url = base + sep + "q=" + url_escape(query);
    req.headers.push_back({"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Workdeck/4.0.2"});
  } else {
    req.url = base + sep + "q=" + url_escape(query) + "&count=" + std::to_string(max_results);
    req.headers.push_back({"Accept", "application/json"});
    req.headers.push_back({"X-Subscription-Token", key});
  }
  auto res = http::send(req);
  if (!res) {
    std::string e = res.error();
    // Masks each occurrence of the key before the error is shown. The test for an empty key is
    // needed because find("") matches at once and the loop would not end.
    if (!key.empty())
      for (std::size_t at; (at = e.find(key)) != std::string::npos;) e.replace(at, key.size(), "***");
    return fail("web_search: " + e);
  }
  if (res->status < 200 || res->status > 299) {
    std::string e = http::status_error(*res);
    // The masking comes before the cut to 2200 bytes; the other way round, a key lying across the
    // cut would leave its first part readable.
    if (!key.empty())
      for (std::size_t at; (at = e.find(key)) != std::string::npos;) e.replace(at, key.size(), "***");
    return fail("web_search: " + e.substr(0, 2200));
  }
  std::vector<SearchResult> results;
  if (key.empty()) {
    // A search the service would not run is not "no results": it answers 202 with a check page
    // (or something that is no result page at all) instead of the results.
    if (res->status != 200)
      return fail("web_search: the search service did not run the search (HTTP " + std::to_string(res->status) + " " +
                  http::canonical_reason(res->status) + "; it asks for a check a program cannot pass)");
    // Parameters after ';' are ignored and case is folded, so "Text/HTML; charset=utf-8" passes.
    // An absent type passes too.
    std::string type(trim(std::string_view(res->content_type).substr(0, res->content_type.find(';'))));
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!type.empty() && type != "text/html" && type != "application/xhtml+xml")
      return fail("web_search: the search service answered with " + type + ", not a result page");
    results = parse_keyless(res->body, max_results);
  } else {
    auto doc = json::parse_strict(res->body, json::kPeerDepth);
    if (!doc) return fail("web_search: the answer is not JSON: " + doc.error());
    if (!doc->is_object()) return fail("web_search: the answer is not JSON");
    results = parse_keyed(*doc, max_results);
  }
  if (results.empty()) return "No web results for `" + query + "`.";
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i) out += "\n\n";
    out += std::to_string(i + 1) + ". " + results[i].title + "\n   " + results[i].url;
    if (!results[i].snippet.empty()) out += "\n   " + results[i].snippet;
  }
  return out;
}

}  // namespace wd::agent_desk
