#pragma once
// The shell's own state and its three stores: the key-value value "app" (RON), "shell.json" and
// "nav_chain.json" in the data folder; which source wins at start; the panels' persisted values.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/store.hpp"
#include "i18n/texts.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

inline constexpr std::string_view kShellFile = "shell.json";
inline constexpr std::string_view kNavChainFile = "nav_chain.json";
inline constexpr std::string_view kAppKey = "app";

// The four stored fields of the application object.
struct AppStored {
  ActiveView active = ActiveView::InkSlate;
  bool sidebar_visible = true;
  ModuleList nav_modules = default_nav_modules();
  AppLocale locale = AppLocale::ZhHans;
};

struct ShellPersist {
  ActiveView active = ActiveView::InkSlate;
  bool sidebar_visible = true;
  ModuleList nav_modules = default_nav_modules();
};

struct NavChainPersist {
  std::vector<std::string> modules;
};

// The restored shell state: the stored fields and the rail ids this build does not know.
struct ShellState {
  AppStored app;
  std::vector<std::string> unknown_rail_ids;
};

// "app": compact RON, e.g. (active:ink_slate,sidebar_visible:true,nav_modules:[ink_slate],locale:r#zh-Hans)
std::string serialize_app(const AppStored& app);
Result<AppStored> deserialize_app(std::string_view ron_text);

// "shell.json" (an object, or an array of the three values in field order).
json::Json shell_persist_json(const ShellPersist& s);
Result<ShellPersist> deserialize_shell_persist(const json::Json& j);

// "nav_chain.json" (an object with `modules`, or an array holding that one value).
json::Json nav_chain_json(const ShellState& state);
Result<NavChainPersist> deserialize_nav_chain(const json::Json& j);

// A module id as stored: a JSON string (or the one-key object form {"id": null}).
ActiveView read_module_id(const json::Json& j, std::string* error = nullptr);

// Builds the start state from the sources in their order of precedence: "nav_chain.json", then
// "shell.json", then the "app" text, then the defaults. Files are read from the data folder.
// `reports`, when given, receives how the reading of "shell.json" and "nav_chain.json" went (for
// the one-time notice of a file that could not be read).
ShellState restore_shell_state(const std::optional<std::string>& app_text,
                               std::vector<store::LoadReport>* reports = nullptr);

// Hands "shell.json" and "nav_chain.json" to the store writer. Returns the first refusal (the
// state stays in memory); a write that fails later is told by the save notices and retried.
[[nodiscard]] Status save_shell_state(const ShellState& state);
// The same, leaving a file alone when it already holds what would be written (the start).
[[nodiscard]] Status save_shell_state_if_changed(const ShellState& state);

// Deletes leftovers of an old version from the data folder; errors are ignored.
void remove_legacy_files();

// After a change of the rail list: an active module missing from a non-empty list becomes the
// list's first entry.
void keep_active_in_rail(AppStored& app);

// Persisted values of the workspace rail's tab row and fold panels (RON in the key-value storage).
struct WdFoldState {
  std::vector<bool> collapsed;
  std::vector<float> weights;
};
struct RailPersist {
  std::string active_tab_id;
  std::map<std::string, WdFoldState> tabs;
};
std::optional<RailPersist> rail_persist_from_ron(std::string_view text);
std::string rail_persist_to_ron(const RailPersist& r);
std::optional<WdFoldState> fold_state_from_ron(std::string_view text);
std::string fold_state_to_ron(const WdFoldState& f);

}  // namespace wd::shell
