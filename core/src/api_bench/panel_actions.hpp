#pragma once
// What the ApiBench panel's windows and sends do to the projects: origins turned into project
// variables, globals copied into a stage, stage names and copies, cookies kept per project and
// host (from Set-Cookie, from a request's Cookie header and from the Cookies window), and the
// guard that keeps cookies of an unauthorized answer out.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/records.hpp"
#include "api_bench/text_forms.hpp"

namespace wd::api_bench {

// ---- selection ----

ProjectItem* selected_project(ProjectsStore& store);
const ProjectItem* selected_project(const ProjectsStore& store);
FolderItem* selected_folder(ProjectItem& project);
const FolderItem* selected_folder(const ProjectItem& project);
RequestItem* selected_request(FolderItem& folder);
const RequestItem* selected_request(const FolderItem& folder);
// The selected request through project, folder and request; none when a link is missing.
RequestItem* selected_request(ProjectsStore& store);
std::optional<std::string> selected_request_id(const ProjectsStore& store);

// ---- origins ----

struct OriginSplit {
  std::string origin;              // "{{name}}" or scheme://host[:port]
  std::string rest;                // what follows the origin
  std::optional<std::string> var;  // the trimmed name of a leading variable reference
};
// "{{name}}rest" gives the reference as origin; "scheme://host[:port]/..." its origin; else none.
std::optional<OriginSplit> split_url_origin(std::string_view text);
// The trimmed name is "referer", ASCII case folded.
bool is_referer_name(std::string_view name);
// "{{name}}" + rest.
std::string var_origin_text(std::string_view name, std::string_view rest);
// Replaces the field's origin by the variable reference; true when the text changed.
bool replace_origin_with_var(std::string& field, std::string_view name);
// Names already used as origin variables by the selected project's URLs (or Referer values).
std::set<std::string> origin_var_names(const ProjectsStore& store, bool referer);
bool is_apply_candidate(const KvItem& global, bool referer, const std::set<std::string>& url_vars,
                        const std::set<std::string>& referer_vars);

// The Apply referer / Apply domain window's record.
struct ApplyVarWindowState {
  std::string name;
  std::string value;
  std::string rest;
  bool open = false;
  bool referer = false;
  std::uint8_t scope = 0;  // 0 this request, 1 the selected folder, 2 the whole project
};
// Fills the window from the selected request (Domain / Referer buttons). An error text key for
// the status line when nothing is selected.
enum class PrepareError { None, SelectRequestFirst, SelectProjectFirst, SelectStageFirst, NoGlobalsYet };
PrepareError prepare_apply_variable(const ProjectsStore& store, bool referer, ApplyVarWindowState& window);
// Apply: replaces origins in the requests of the scope; the number of requests changed.
std::size_t apply_origin_variable(ProjectsStore& store, std::string_view name, bool referer, std::uint8_t scope);
// Extract: saves `value` as a global under the default name and points the selected request at
// it; the name used, none when nothing was saved.
std::optional<std::string> extract_origin_variable(ProjectsStore& store, const ApplyVarWindowState& window);
// The status text after Apply (without the module prefix).
std::string apply_origin_status(bool referer, std::string_view name, std::size_t count);

// ---- stages ----

struct ApplyStageWindowState {
  std::set<std::string> selected;
  bool open = false;
};
// Pre-ticks the enabled globals the selected stage lacks.
PrepareError prepare_apply_stage(ProjectsStore& store, bool& dirty, ApplyStageWindowState& window);
struct StageApplyCount {
  std::size_t added = 0;
  std::size_t skipped = 0;
};
// Appends the ticked globals, in the globals' order, that the selected stage lacks.
StageApplyCount apply_globals_to_stage(ProjectItem& project, const std::set<std::string>& names, bool& dirty);
std::string apply_stage_status(const StageApplyCount& count, std::string_view stage_name);
std::string unique_stage_name(std::string_view name, const std::vector<StageItem>& stages,
                              std::optional<std::size_t> exclude);
StageItem duplicate_stage(const StageItem& stage);

// ---- cookies ----

// The host of a URL (lower case, without port or credentials); empty when it has none.
std::string url_host(std::string_view url);
// Sets the first cookie of that name and host (enabled, and Secure when `secure` says so), or
// appends one; true when it changed.
bool upsert_cookie(std::vector<KvItem>& cookies, std::string_view name, std::string_view value, std::string_view host,
                   std::optional<bool> secure = std::nullopt);
// Takes "name=value" before the first ";" of each Set-Cookie value into the project's cookies
// under `host`, with its Secure attribute; a Max-Age of 0 or less, or (without Max-Age) an
// Expires in the past, deletes the cookie of that name and host instead. The number taken or
// deleted. A response that came over plain http (`over_https` false) can neither set a Secure
// cookie nor replace or delete one: what a peer on the open network says never reaches the
// https sends of that host.
std::size_t import_set_cookies(ProjectItem& project, const std::vector<std::string>& set_cookies,
                               std::string_view host, bool over_https = true);
// The Cookie header of a send to `host`: enabled cookies with a name kept for `host`,
// "name=value" joined by "; "; a Secure cookie only when the send goes over https. A cookie with
// no host goes to no host (a peer never gets a cookie another host set).
std::optional<std::string> cookie_header_for_host(const ProjectItem& project, std::string_view host, bool https);
// The names of the enabled cookies that have no host, in order: these are sent nowhere until they
// are given one, and the user is told so.
std::vector<std::string> hostless_cookie_names(const ProjectItem& project);
// Whether a URL's scheme is https (in any letter case).
bool url_is_https(std::string_view url);
// Whether a cookie the send to `host` would carry is sealed under a key not at hand now (its value
// did not open): such a send would go out with an empty cookie, so it is refused like one whose
// token did not open.
bool cookies_unopened_for_host(const ProjectItem& project, std::string_view host, bool https);
// Merges the request's enabled Cookie headers into the project's cookies under `host`.
bool merge_request_cookie_headers(ProjectItem& project, const RequestItem& request, std::string_view host);
// The Cookies window's Value text applied. The text holds the cookies of each host below a
// "[host]" line, as cookies_value_text writes it (pairs, "Cookie:" and "Set-Cookie:" lines and
// cookie jar lines are read as parse_kv_lines reads them); each cookie keeps its own host, its id
// and its Secure flag. A pair above every "[host]" line is kept only when the project already
// has a cookie of that name for every host; any other is refused (a cookie goes to the host it
// was set for). Disabled cookies the text does not name stay. The names refused, in order.
std::vector<std::string> replace_project_cookies(ProjectItem& project, std::string_view text);
// The Value tab's text: the enabled cookies with a name, those for every host first, then each
// host's below its "[host]" line.
std::string cookies_value_text(const ProjectItem& project);

// A response that asks for a login: its cookies are not saved.
bool looks_unauthorized(std::string_view body, std::string_view content_type);

}  // namespace wd::api_bench
