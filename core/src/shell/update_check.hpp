#pragma once
// The update check against the maker's web service: the request body, the strict reader of the
// reply, its two accessors and the blocking check itself (run as a job of the app's runner).
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/maker.hpp"

namespace wd::shell {

struct ToolUpdateRequest {
  std::string app_id;
  std::string platform = "windows";
  std::string current_version = kVersion;
};

struct ToolUpdateCheck {
  std::optional<std::string> app_id;
  std::optional<std::string> platform;
  std::optional<std::string> current_version;
  bool update_available = false;
  bool rate_limited = false;
  std::optional<std::string> message;
  std::optional<std::string> latest_version;
  std::optional<std::string> version;
  std::optional<std::string> download_page_url;
};

// A reply, or an error text.
using UpdateOutcome = std::variant<ToolUpdateCheck, std::string>;

ToolUpdateRequest update_request_fields(const MakerSettings& settings = maker_settings());
std::string update_request_body(const ToolUpdateRequest& request);
Result<ToolUpdateCheck> parse_tool_update_check(std::string_view body);

// The version offered: `latest_version` when present (nothing when empty), else `version`.
std::optional<std::string_view> latest_version_text(const ToolUpdateCheck& reply);
// The download page when present and non-empty.
std::optional<std::string_view> download_page_link(const ToolUpdateCheck& reply);

// Blocks for up to the request time-out.
// `cancel`, when raised, ends the request at once (the app closing).
UpdateOutcome check_tool_update(const MakerSettings& settings = maker_settings(),
                                const std::atomic<bool>* cancel = nullptr);

// Only http and https addresses may be handed to the browser.
bool is_web_address(std::string_view url);

}  // namespace wd::shell
