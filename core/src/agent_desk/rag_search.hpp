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
std::vector<DocHit> search_documents(const std::filesystem::path& project, std::string_view query,
                                        std::uint64_t hit_limit);
Result<std::string> rag_search(const std::filesystem::path& project, const nlohmann::ordered_json& args,
                               std::uint64_t hit_limit);

}  // namespace wd::agent_desk
