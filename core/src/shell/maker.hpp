#pragma once
// Settings of the maker's web service: build settings (CMake cache variables), with the
// address empty by default so that nothing leaves the machine.
#include <array>
#include <chrono>
#include <string>

namespace wd::shell {

struct MakerSettings {
  std::string base_url;       // e.g. "https://example.com"; empty: the service is not reachable
  std::string app_id;         // names this program to the update check
  std::string report_app_id;  // sent as app_id with usage reports
  std::string metric_id;      // "metric_" and 32 hex digits
  std::array<std::string, 9> module_keys;  // "mod_" and 16 letters or digits, one per module
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{12000};
};

// The settings of this build.
const MakerSettings& maker_settings();

inline constexpr const char* kProductName = "Workdeck";
inline constexpr const char* kVersion = "4.0.2";

// "Workdeck 4.0.2", the window title.
inline std::string window_title() { return std::string(kProductName) + " " + kVersion; }

}  // namespace wd::shell
