#pragma once
// Looking up where an IP address is, in a MaxMind-format city database.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace wd::agent_desk {

struct TurnCheckpoint;

using PlaceNames = std::map<std::string, std::string>;

// What a city record holds of interest here.
struct CityRecord {
  bool has_country = false;
  std::optional<PlaceNames> country_names;
  std::optional<std::string> country_iso;
  bool has_city = false;
  std::optional<PlaceNames> city_names;
  // The flat layout some city databases use: `country_code`, `city` (and `country`) as texts.
  std::optional<std::string> flat_country;
  std::optional<std::string> flat_city;
  // The record holds none of the fields either layout names.
  bool unread = false;
};

class CityDatabase {
 public:
  virtual ~CityDatabase() = default;
  // The city record of an address; none when the address is not in the database or on error.
  virtual std::optional<CityRecord> lookup(std::string_view address) const = 0;
};

// Opens a city database file (.mmdb).
Result<std::unique_ptr<CityDatabase>> open_city_database(const std::filesystem::path& path);

// The name under "zh-CN", else "zh", else "en"; none when the map is absent or holds none of them.
std::optional<std::string> pick_place_name(const std::optional<PlaceNames>& names);

struct IpLookupRow {
  std::string ip;
  std::string country;
  std::string city;
  std::uint8_t status = 0;  // 0 found, 2 not recorded
  bool unread = false;      // a record was there, in a layout neither reader knows
};

// Never fails: every failure is a not-recorded row.
IpLookupRow lookup_ip_location(const CityDatabase& db, std::string_view address_text);

// ---- the city database file ----
inline constexpr std::uint64_t kMinCityDbBytes = 65536;
// The largest "*.mmdb" (any case) of at least 64 KiB in the folder; the first of equal sizes.
std::optional<std::filesystem::path> scan_mmdb_dir(const std::filesystem::path& dir);
// $XDG_DATA_HOME/Workdeck/geoip (beside the data folder); none without a home folder.
std::optional<std::filesystem::path> user_geoip_dir();
// AGENTDESK_GEOIP_MMDB (the map first, then the process), then .agentdesk/geoip, then the user folder.
std::optional<std::filesystem::path> find_city_db(const std::filesystem::path& project, const std::map<std::string, std::string>& env);
bool is_downloaded_city_db(const std::filesystem::path& path);
// 180 days old or more, or no readable modification time.
bool is_city_db_stale(const std::filesystem::path& path);
// The DB-IP city-lite database of this month (else the month before) into the user folder; the
// host is AGENTDESK_GEOIP_BASE_URL when set. `year`/`month` override today's date (tests).
Result<std::filesystem::path> download_city_db(const std::map<std::string, std::string>& env,
                                               const std::atomic<bool>* cancel = nullptr, int year = 0, int month = 0);

// ---- the lookup_ip tool ----
enum class IpGeoStatus { Public, Reserved, Failed };
struct IpGeoRow {
  std::string ip;
  std::string country;
  std::string city;
  IpGeoStatus status = IpGeoStatus::Public;
};
// Canonical address texts found in the text, each once, in order of discovery.
std::vector<std::string> extract_ips(std::string_view text);
bool is_reserved_ip(std::string_view canonical);
std::string build_ip_csv(const std::vector<IpGeoRow>& rows);

struct IpLookupContext {
  std::filesystem::path project;
  std::map<std::string, std::string> env;
  bool allow_filesystem = false;
  bool allow_network = false;
  TurnCheckpoint* checkpoint = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};
Result<std::string> lookup_ip_tool(const IpLookupContext& context, const nlohmann::ordered_json& args);

}  // namespace wd::agent_desk
