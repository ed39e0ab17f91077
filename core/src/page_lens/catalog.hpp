#pragma once
// PageLens's stored catalogue ("sessions.json" in the module folder): materials, sites, sessions
// and their runs, the two download lists, the selections, one filter tree per capture view; and
// the small operations the panel and lists share on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/store.hpp"
#include "lists/filter_tree.hpp"
#include "page_lens/list_items.hpp"

namespace wd::page_lens {

namespace fs = std::filesystem;

struct Catalog {
  std::vector<ProxyMaterial> materials;
  std::vector<ProxySession> sessions;  // the older flat layout; empty after every load
  std::optional<std::string> selected_material;
  std::optional<std::string> selected_site;
  std::optional<std::string> selected_session;
  std::optional<std::string> selected_run;
  std::vector<DownloadItem> source_files;
  std::vector<DownloadItem> media_files;
  std::optional<std::string> selected_source;
  std::optional<std::string> selected_media;
  lists::FilterGroup filter_root;
  lists::FilterGroup filter_console;
  lists::FilterGroup filter_storage;
  lists::FilterGroup filter_elements;
  lists::FilterGroup filter_dynamic;
  std::uint64_t next_filter_id = 0;
  bool hide_hook_console = true;

  Catalog();
  bool operator==(const Catalog&) const = default;
};

// The stored text of a catalogue (pretty, two-space indent) and its strict reader.
std::string write_catalog(const Catalog& c);
Result<Catalog> read_catalog(std::string_view text);
std::string write_download_item_json(const DownloadItem& d);
Result<DownloadItem> read_download_item_json(std::string_view text);

// The module folder: `base`/`current`, after moving older folders forward (oldest first).
fs::path lens_data_path(const fs::path& base, std::string_view current, const std::vector<std::string>& older);
// The module folder in the data folder ("page_lens", from "reel_proxy" and "glass_pane"); none
// when the data folder is unknown.
std::optional<fs::path> lens_dir();
std::optional<fs::path> lens_store_path();

// Loads the catalogue: the default for a missing file; a damaged file is moved aside (the report
// says so); a flat older file is upgraded; runs found in run folders are added (and saved).
Catalog load_lens_store(store::LoadReport* report = nullptr);
// Hands "sessions.json" to the store writer (written atomically, not in the caller); the module
// folder is kept at mode 0700.
store::SaveResult save_lens_store(const Catalog& c);
// A write of the store handed over by save_lens_store that failed (it waits for the retry).
std::optional<std::string> take_lens_store_failure();

// A clock id: hexadecimal milliseconds then hexadecimal nanoseconds within the second, never the
// same twice in one process.
std::string lens_clock_id();

std::string normalize_url(std::string_view text);
bool is_capture_url(std::string_view text);
ProxySession new_session(std::string_view text);
struct SiteChoice {
  std::string material_id;
  std::string site_id;
};
SiteChoice site_for_url(std::vector<ProxyMaterial>& materials, std::string_view url,
                        std::optional<std::string>& selected_material, std::optional<std::string>& selected_site);
ProxySession* find_session(std::vector<ProxyMaterial>& materials, std::string_view id);
const ProxySession* find_session(const std::vector<ProxyMaterial>& materials, std::string_view id);
ProxySite* find_site(std::vector<ProxyMaterial>& materials, const std::optional<std::string>& material_id,
                     const std::optional<std::string>& site_id);
struct ListCounts {
  std::size_t materials = 0, sites = 0, sessions = 0;
};
ListCounts list_counts(const std::vector<ProxyMaterial>& materials, const std::optional<std::string>& material_id,
                       const std::optional<std::string>& site_id);
std::vector<std::string> all_session_ids(const std::vector<ProxyMaterial>& materials);
void mark_capturing(std::vector<ProxyMaterial>& materials, const std::optional<std::string>& session_id);
void set_tab_filter(Catalog& c, std::string_view tab, lists::FilterGroup group);
// "music-4", "film" or "image".
std::string_view media_icon_of(std::string_view name, std::string_view url, std::string_view mime);

}  // namespace wd::page_lens
