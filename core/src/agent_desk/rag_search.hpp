#pragma once
// Document search over the project's text and Word files: overlapping passages ranked by BM25
// over query terms widened by a small Chinese-English synonym table. No index; every call walks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace wd::agent_desk {

struct DocHit {
  std::string path;
  std::string snippet;
  float score = 0;
};

std::vector<std::string> tokenize_search_text(std::string_view text);
// What the search's limits left out: the walk stopped at the document or piece limit, or
// documents too large to read were passed by.
struct SearchCuts {
  bool stopped = false;  // the walk ended before the whole project was seen
  std::size_t too_large = 0;
  // The sentence told with the results; empty when nothing was cut.
  std::string text() const;
};
inline constexpr std::size_t kSearchMaxDocuments = 2000;
std::vector<DocHit> search_documents(const std::filesystem::path& project, std::string_view query,
                                        std::uint64_t hit_limit, SearchCuts* cuts = nullptr);
Result<std::string> rag_search(const std::filesystem::path& project, const nlohmann::ordered_json& args,
                               std::uint64_t hit_limit);

}  // namespace wd::agent_desk
