#pragma once
// The agent's web search: DuckDuckGo's HTML results without a key, Brave's search API with
// AGENTDESK_SEARCH_API_KEY; AGENTDESK_SEARCH_URL replaces the service's address. Blocking, 20 s.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "agent_desk/endpoint.hpp"
#include "common/result.hpp"

namespace wd::agent_desk {

inline constexpr const char* kKeylessSearchUrl = "https://html.duckduckgo.com/html/";
inline constexpr const char* kKeyedSearchUrl = "https://api.search.brave.com/res/v1/web/search";

// Numbered results: "1. <title>\n   <url>\n   <snippet>", blank lines between.
Result<std::string> web_search(std::string_view query, std::size_t max_results, const EnvMap& env = {},
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::agent_desk
