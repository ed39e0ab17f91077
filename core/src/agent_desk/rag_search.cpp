#include "agent_desk/rag_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent_desk/office_text.hpp"
#include "agent_desk/sandbox.hpp"
#include "agent_desk/tool_text.hpp"
#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;

namespace {

constexpr std::size_t kMaxFiles = kSearchMaxDocuments;
constexpr std::size_t kMaxChunks = 8000;
constexpr std::size_t kMaxTextBytes = 400000;
constexpr std::size_t kWindow = 480;
constexpr std::size_t kEarliestCut = 161;
constexpr std::size_t kOverlap = 60;
constexpr std::size_t kSnippet = 360;

const std::set<std::string, std::less<>>& stopwords() {
  static const std::set<std::string, std::less<>> s = {
      "a", "an", "is", "be", "to", "of", "in", "on", "or", "as", "at", "by", "it", "we", "the", "are",
      "was", "for", "and", "not", "you", "were", "this", "that", "with", "from", "they", "的", "了", "是",
      "在", "我", "你", "他", "她", "它", "不", "有", "和", "就", "都", "也", "要", "这", "那", "吗",
      "呢", "吧", "啊", "把", "被", "让", "给", "与", "及", "或", "一下", "怎么", "如何", "什么", "哪个",
      "哪些", "哪里", "帮我"};
  return s;
}

bool is_stop(std::string_view t) { return stopwords().count(t) > 0; }

const std::vector<std::string_view>* synonyms(std::string_view token) {
  using V = std::vector<std::string_view>;
  static const std::map<std::string_view, V, std::less<>> table = [] {
    std::map<std::string_view, V, std::less<>> m;
    auto add = [&](std::initializer_list<std::string_view> keys, V syn) {
      for (auto k : keys) m[k] = syn;
    };
    add({"log", "logging", "logger"}, {"日志"});
    add({"日志"}, {"log", "logging", "logger"});
    add({"api", "endpoint"}, {"接口"});
    add({"接口"}, {"api", "endpoint"});
    add({"password", "passwd"}, {"密码"});
    add({"密码"}, {"password", "passwd"});
    add({"config", "settings"}, {"配置"});
    add({"配置"}, {"config", "settings"});
    add({"database"}, {"数据库"});
    add({"数据库"}, {"database"});
    add({"fail", "failure"}, {"失败"});
    add({"失败"}, {"fail", "failure"});
    add({"error"}, {"错误"});
    add({"错误"}, {"error"});
    add({"user"}, {"用户"});
    add({"用户"}, {"user"});
    add({"auth", "authentication"}, {"认证"});
    add({"认证", "鉴权"}, {"auth", "authentication"});
    add({"login", "signin", "sign_in"}, {"登录", "auth"});
    add({"登录", "登陆"}, {"login", "signin", "sign_in", "auth"});
    add({"plaintext", "cleartext"}, {"明文"});
    add({"明文"}, {"plaintext", "cleartext"});
    add({"cache"}, {"缓存"});
    add({"缓存"}, {"cache"});
    add({"session"}, {"会话"});
    add({"会话"}, {"session"});
    add({"token"}, {"令牌"});
    add({"令牌"}, {"token"});
    add({"encrypt"}, {"加密"});
    add({"加密"}, {"encrypt"});
    return m;
  }();
  auto it = table.find(token);
  return it == table.end() ? nullptr : &it->second;
}

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool word_char(char32_t c) { return c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_'); }

void finish_word(std::string& word, std::vector<std::string>& out) {
  if (word.empty()) return;
  std::vector<std::string> list;
  std::size_t s = 0;
  while (s <= word.size()) {
    std::size_t u = word.find('_', s);
    std::string_view part = std::string_view(word).substr(s, u == std::string::npos ? std::string::npos : u - s);
    std::string piece;
    for (char c : part) {
      if (c >= 'A' && c <= 'Z' && !piece.empty()) {
        list.push_back(piece);
        piece.clear();
      }
      piece += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (!piece.empty()) list.push_back(piece);
    if (u == std::string::npos) break;
    s = u + 1;
  }
  if (word.size() >= 3) {
    std::string whole = tt::lower_ascii(word);
    if (std::find(list.begin(), list.end(), whole) == list.end()) list.push_back(whole);
  }
  for (auto& t : list)
    if (t.size() >= 2 && !is_stop(t)) out.push_back(std::move(t));
  word.clear();
}

struct Chunk {
  std::string path;
  std::string extension;
  std::string text;
  std::unordered_map<std::string, std::uint32_t> counts;
  std::uint32_t length = 0;
};

bool in_list(std::string_view e, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), e) != l.end();
}

}  // namespace

std::vector<std::string> tokenize_search_text(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = tt::next_char(text, i);
    if (word_char(c)) {
      word += static_cast<char>(c);
    } else if (is_cjk(c)) {
      finish_word(word, out);
      std::size_t j = i;
      if (j < text.size()) {
        char32_t d = tt::next_char(text, j);
        if (is_cjk(d)) {
          std::string pair(text.substr(start, j - start));
          if (!is_stop(pair)) out.push_back(std::move(pair));
        }
      }
    } else {
      finish_word(word, out);
    }
  }
  finish_word(word, out);
  return out;
}

std::string SearchCuts::text() const {
  std::string out;
  if (stopped)
    out = "(the search stopped at its limit of " + std::to_string(kMaxFiles) + " documents or " +
          std::to_string(kMaxChunks) + " pieces: the rest of the project was not searched; search a folder or "
          "use grep to reach it)";
  if (too_large)
    out += std::string(out.empty() ? "" : "\n") + "(" + std::to_string(too_large) + " document(s) over " +
           std::to_string(kMaxTextBytes / 1000) + " KB of text were not searched)";
  return out;
}

std::vector<DocHit> search_documents(const fs::path& project, std::string_view query, std::uint64_t hit_limit,
                                     SearchCuts* cuts) {
  SearchCuts local;
  SearchCuts& cut = cuts ? *cuts : local;
  cut = {};
  const std::size_t k = static_cast<std::size_t>(std::clamp<std::uint64_t>(hit_limit, 1, 50));
  std::vector<std::vector<std::string>> groups;
  for (const auto& token : tokenize_search_text(query)) {
    std::vector<std::string> g{token};
    if (auto syn = synonyms(token))
      for (auto s : *syn)
        if (!is_stop(s)) g.emplace_back(s);
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    auto shared = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::string>& old) {
      return std::any_of(g.begin(), g.end(), [&](const std::string& t) {
        return std::find(old.begin(), old.end(), t) != old.end();
      });
    });
    if (shared == groups.end()) {
      groups.push_back(std::move(g));
    } else {
      for (auto& t : g)
        if (std::find(shared->begin(), shared->end(), t) == shared->end()) shared->push_back(t);
    }
  }
  if (groups.empty()) return {};
  const std::string lowered = unicode_lower(query);
  bool doc_question = false;
  for (std::string_view w : {"会议", "纪要", "会议纪要", "meeting", "minutes", "readme", "changelog"})
    if (lowered.find(w) != std::string::npos) doc_question = true;

  std::set<std::string, std::less<>> extensions;
  {
    const std::string joined = grep_text_extensions_joined();
    std::size_t s = 0;
    while (s <= joined.size()) {
      std::size_t c = joined.find(',', s);
      extensions.insert(joined.substr(s, c == std::string::npos ? std::string::npos : c - s));
      if (c == std::string::npos) break;
      s = c + 1;
    }
  }

  std::vector<Chunk> chunks;
  std::size_t files = 0;
  walk_project(project, [&](const WalkEntry& e) {
    if (e.error || !fs::is_regular_file(e.status)) return true;
    const std::string name = e.path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return true;  // ".md" alone has no extension
    const std::string ext = tt::lower_ascii(name.substr(dot + 1));
    if (!extensions.count(ext)) return true;
    // Only documents count toward the limit: pictures and builds that come first in the walk do
    // not use it up. A walk the limit ends says so.
    if (chunks.size() >= kMaxChunks || ++files > kMaxFiles) {
      cut.stopped = true;
      return false;
    }
    auto text = read_document_text(e.path);
    if (!text) return true;
    if (text->size() > kMaxTextBytes) {
      ++cut.too_large;
      return true;
    }
    std::string path = path_within(project, e.path) ? e.path.lexically_relative(project).string() : e.path.string();
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto path_tokens = tokenize_search_text(path);
    std::vector<std::size_t> offs;  // byte offset of every character, and the end
    for (std::size_t i = 0; i < text->size();) {
      offs.push_back(i);
      tt::next_char(*text, i);
    }
    const std::size_t n = offs.size();
    offs.push_back(text->size());
    std::size_t s = 0;
    while (s < n || (s == 0 && n == 0)) {
      if (n == 0) break;
      std::size_t e2 = std::min(s + kWindow, n);
      if (s + kWindow < n) {
        for (std::size_t j = e2; j-- > s;) {
          if ((*text)[offs[j]] == '\n') {
            if (j - s >= kEarliestCut) e2 = j + 1;
            break;
          }
        }
      }
      std::string_view piece = tt::trim(std::string_view(*text).substr(offs[s], offs[e2] - offs[s]));
      if (!piece.empty()) {
        Chunk c;
        for (auto& t : tokenize_search_text(piece)) ++c.counts[t];
        if (!c.counts.empty()) {
          for (const auto& t : path_tokens) c.counts[t] += 3;
          for (const auto& [t, v] : c.counts) c.length += v;
          c.path = path;
          c.extension = ext;
          c.text = std::string(piece);
          chunks.push_back(std::move(c));
          if (chunks.size() >= kMaxChunks) {
            cut.stopped = true;
            break;
          }
        }
      }
      if (e2 >= n) break;
      std::size_t back = e2 >= kOverlap ? e2 - kOverlap : 0;
      s = back > s ? back : e2;
    }
    return true;
  });
  if (chunks.empty()) return {};

  const float N = static_cast<float>(chunks.size());
  std::vector<float> df(groups.size(), 0);
  float total_len = 0;
  for (const auto& c : chunks) {
    total_len += static_cast<float>(c.length);
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (std::any_of(groups[g].begin(), groups[g].end(), [&](const std::string& t) {
            auto it = c.counts.find(t);
            return it != c.counts.end() && it->second > 0;
          }))
        df[g] += 1;
  }
  float M = 0;
  for (float d : df)
    if (d > 0) M += 1;
  M = std::max(M, 1.0f);
  const float avgdl = std::max(total_len / N, 1.0f);

  struct Scored {
    float score;
    std::size_t chunk;
  };
  std::vector<Scored> scored;
  for (std::size_t ci = 0; ci < chunks.size(); ++ci) {
    const Chunk& c = chunks[ci];
    float score = 0, m = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      float tf = 0;
      for (const auto& t : groups[g])
        if (auto it = c.counts.find(t); it != c.counts.end()) tf += static_cast<float>(it->second);
      if (tf == 0) continue;
      const float idf = std::log(1.0f + (N - df[g] + 0.5f) / (df[g] + 0.5f));
      score += tf * 2.2f * idf / (tf + 1.2f * (0.25f + 0.75f * static_cast<float>(c.length) / avgdl));
      m += 1;
    }
    if (m == 0 || !(score > 0)) continue;
    score *= 1.0f + 3.0f * m / M;
    if (!doc_question && in_list(c.extension, {"c", "h", "rs", "py", "js", "ts", "go", "kt", "cs", "rb", "tsx", "jsx",
                                               "cpp", "hpp", "php", "vue", "java", "svelte"}))
      score *= 1.2f;
    if (doc_question && in_list(c.extension, {"md", "txt", "docx"})) score *= 1.25f;
    scored.push_back({score, ci});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<DocHit> hits;
  std::map<std::string, int> per_file;
  for (const auto& s : scored) {
    if (hits.size() >= k) break;
    const Chunk& c = chunks[s.chunk];
    if (per_file[c.path] >= 2) continue;
    ++per_file[c.path];
    DocHit h;
    h.path = c.path;
    h.score = s.score;
    std::size_t i = 0, count = 0;
    while (i < c.text.size() && count < kSnippet) {
      tt::next_char(c.text, i);
      ++count;
    }
    h.snippet = c.text.substr(0, i);
    if (i < c.text.size()) h.snippet += "…";
    hits.push_back(std::move(h));
  }
  return hits;
}

Result<std::string> rag_search(const fs::path& project, const nlohmann::ordered_json& args, std::uint64_t hit_limit) {
  const nlohmann::ordered_json* q = nullptr;
  if (args.is_object())
    for (const char* key : {"query", "q", "search", "pattern"})
      if (auto it = args.find(key); it != args.end()) {
        q = &*it;
        break;
      }
  if (!q || !q->is_string()) return fail("missing arg `query`");
  SearchCuts cuts;
  auto hits = search_documents(project, q->get_ref<const std::string&>(), hit_limit, &cuts);
  const std::string cut = cuts.text();
  if (hits.empty()) return std::string("no matches") + (cut.empty() ? "" : "\n" + cut);
  std::string out;
  for (const auto& h : hits) {
    char score[32];
    std::snprintf(score, sizeof score, "%.1f", static_cast<double>(h.score));
    out += "--- " + h.path + " (score " + score + ") ---\n" + h.snippet + "\n\n";
  }
  return out + (cut.empty() ? "" : cut + "\n");
}

}  // namespace wd::agent_desk
