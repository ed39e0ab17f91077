#pragma once
// What the agent learns about a project before it works in it: the project's rules and a code
// index searched by symbol name. Both read the project folder; call them from a job.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

inline constexpr std::size_t kRuleFileChars = 8000;
inline constexpr std::size_t kRulesChars = 16000;

// AGENTS.md, then `.agentdesk/rules/*.md` in natural order, each under "# <relative path>"; at
// most 8,000 characters a file and 16,000 in all. Empty when no file has content.
std::string load_project_rules(const std::filesystem::path& project);

inline constexpr std::uint64_t kIndexFileBytes = 1u << 20;
inline constexpr std::size_t kIndexMaxFiles = 20000;

struct IndexSymbol {
  std::string name;
  std::uint32_t line = 0;  // 1-based
  bool operator==(const IndexSymbol&) const = default;
};
struct IndexEntry {
  std::string path;  // project-relative, "/" separated
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  std::vector<IndexSymbol> symbols;
  bool operator==(const IndexEntry&) const = default;
};

struct IndexUpdate {
  std::vector<IndexEntry> entries;
  std::size_t reread = 0;  // files whose symbols were read again
};
// `.agentdesk/index.json` brought up to date: files that changed (time or size) are read again,
// the others keep their symbols; the file is rewritten when anything changed.
Result<IndexUpdate> update_code_index(const std::filesystem::path& project, const std::atomic<bool>* cancel = nullptr);

// The definitions of a code file's text, by the patterns of its language (from the extension);
// none for a file that is not code.
std::vector<IndexSymbol> extract_symbols(std::string_view path, std::string_view text);

struct SearchHit {
  std::int32_t score = 0;
  const IndexEntry* entry = nullptr;
  const IndexSymbol* symbol = nullptr;  // none for a path match
};
// Scores: exact symbol 100, symbol without regard to case 80, prefix 50, substring 30, a path
// token 20; the best of an entry counts. Higher first, ties in index order.
std::vector<SearchHit> score_index(const std::vector<IndexEntry>& entries, std::string_view query);

// Searches the project's code index (updating it first) and answers with numbered hits.
Result<std::string> codebase_search(const std::filesystem::path& project, std::string_view query, std::size_t limit,
                                    const std::atomic<bool>* cancel = nullptr);

// The first `n` paths of the list that are not `own`, in list order.
std::vector<std::string> take_other_paths(const std::vector<std::string>& paths, std::string_view own, std::size_t n);

}  // namespace wd::agent_desk
