#include "agent_desk/line_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace wd::agent_desk {

namespace {

constexpr std::size_t kContext = 3;
// Beyond this many differences the middle is given as one replacement (still exact, just not
// minimal), so a diff of two unrelated large files stays quick and small in memory.
constexpr long kMaxEdit = 1000;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

enum class Op : std::uint8_t { keep, del, add };
struct Edit {
  Op op;
  std::size_t a;  // index in old (keep, del)
  std::size_t b;  // index in new (keep, add)
};

// Myers' greedy algorithm on a[lo_a, hi_a) and b[lo_b, hi_b), appending the edit script.
void myers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, std::size_t lo_a,
           std::size_t hi_a, std::size_t lo_b, std::size_t hi_b, std::vector<Edit>& out) {
  const long n = static_cast<long>(hi_a - lo_a), m = static_cast<long>(hi_b - lo_b);
  const long max = std::min(n + m, kMaxEdit);
  const long off = max + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= max && found < 0; ++d) {
    // Keeps the row of diagonals -d..d this round starts from.
    trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[lo_a + x] == b[lo_b + y]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) {
    for (std::size_t i = lo_a; i < hi_a; ++i) out.push_back({Op::del, i, lo_b});
    for (std::size_t j = lo_b; j < hi_b; ++j) out.push_back({Op::add, hi_a, j});
    return;
  }
  // Walk back through the saved rows.
  std::vector<Edit> rev;
  long x = n, y = m;
  for (long d = found; d > 0; --d) {
    const auto& row = trace[static_cast<std::size_t>(d)];
    auto pv = [&](long k) { return row[static_cast<std::size_t>(k + d)]; };
    long k = x - y;
    long prev_k = (k == -d || (k != d && pv(k - 1) < pv(k + 1))) ? k + 1 : k - 1;
    long px = pv(prev_k), py = px - prev_k;
    while (x > px && y > py) {
      --x, --y;
      rev.push_back({Op::keep, lo_a + x, lo_b + y});
    }
    if (x == px) {
      --y;
      rev.push_back({Op::add, lo_a + x, lo_b + y});
    } else {
      --x;
      rev.push_back({Op::del, lo_a + x, lo_b + y});
    }
  }
  while (x > 0 && y > 0) {
    --x, --y;
    rev.push_back({Op::keep, lo_a + x, lo_b + y});
  }
  out.insert(out.end(), rev.rbegin(), rev.rend());
}

void put_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

std::string range(std::size_t start, std::size_t count) {
  // A hunk with no lines on a side names the line before it.
  std::size_t first = count == 0 ? start : start + 1;
  return std::to_string(first) + (count == 1 ? "" : "," + std::to_string(count));
}

}  // namespace

bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  if (old_text == new_text) return {};
  auto a = lines_of(old_text);
  auto b = lines_of(new_text);
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  std::size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < pre; ++i) edits.push_back({Op::keep, i, i});
  myers(a, b, pre, a.size() - suf, pre, b.size() - suf, edits);
  for (std::size_t i = 0; i < suf; ++i) edits.push_back({Op::keep, a.size() - suf + i, b.size() - suf + i});

  std::string out;
  out += "--- ";
  out.append(old_label);
  out += "\n+++ ";
  out.append(new_label);
  out += "\n";
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].op == Op::keep) {
      ++i;
      continue;
    }
    // A hunk: from up to three kept lines before the change to three after the last change that
    // lies within six kept lines of the one before.
    std::size_t start = i >= kContext ? i - kContext : 0;
    while (start < i && edits[start].op != Op::keep) ++start;
    std::size_t end = i;
    for (;;) {
      while (end < edits.size() && edits[end].op != Op::keep) ++end;
      std::size_t run = end;
      while (run < edits.size() && edits[run].op == Op::keep) ++run;
      if (run < edits.size() && run - end <= 2 * kContext) {
        end = run;
        continue;
      }
      end = std::min(end + kContext, run);
      break;
    }
    std::size_t a_start = 0, b_start = 0, a_count = 0, b_count = 0;
    bool first = true;
    for (std::size_t k = start; k < end; ++k) {
      const auto& e = edits[k];
      if (first) {
        a_start = e.a;
        b_start = e.b;
        first = false;
      }
      if (e.op != Op::add) ++a_count;
      if (e.op != Op::del) ++b_count;
    }
    out += "@@ -" + range(a_start, a_count) + " +" + range(b_start, b_count) + " @@\n";
    for (std::size_t k = start; k < end; ++k) {
      const auto& e = edits[k];
      if (e.op == Op::keep) put_line(out, ' ', a[e.a]);
      else if (e.op == Op::del) put_line(out, '-', a[e.a]);
      else put_line(out, '+', b[e.b]);
    }
    i = end;
  }
  return out;
}

}  // namespace wd::agent_desk
