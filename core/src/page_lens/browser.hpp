#pragma once
// The capture's browser: chromium (or the program PAGE_LENS_BROWSER names) started with an
// argument array, its own profile folder and the capture proxy. The capture authority is trusted
// only inside that profile's NSS database (certutil), never in the system's or the user's stores:
// the browser runs with HOME pointed into the profile, where it looks for that database.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/platform.hpp"

namespace wd::page_lens {

struct BrowserLaunch {
  std::filesystem::path program;
  std::filesystem::path profile_dir;  // "page_lens_profile" beside the module folder
  std::uint16_t proxy_port = 0;
  std::string url;
  std::vector<std::string> extra_args;  // e.g. "--headless=new" for tests
};

// PAGE_LENS_BROWSER when set, else chromium from PATH; none when neither is there.
std::optional<std::filesystem::path> find_browser();
// The home folder the browser runs with, inside its profile.
std::filesystem::path browser_home(const std::filesystem::path& profile_dir);
// Sets the profile's preferences that keep the browser's own downloads off (spell-check
// dictionaries, safe browsing, translation, the default-browser question), keeping the rest.
Status quiet_profile_preferences(const std::filesystem::path& profile_dir);
// Adds (or refreshes) the capture authority (and quiets the profile's preferences) in the profile's NSS database.
Status trust_in_profile(const std::filesystem::path& profile_dir, const std::filesystem::path& ca_cert);
std::vector<std::string> browser_argv(const BrowserLaunch& launch);
// The hosts of the browser's own services (component and safe-browsing updates, accounts, hints,
// its secure DNS): the capture proxy answers a request for one 403 without going out.
bool is_browser_service_host(std::string_view host);
platform::ProcessSpec browser_spec(const BrowserLaunch& launch);

}  // namespace wd::page_lens
