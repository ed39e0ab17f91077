#pragma once
// Looking up where an IP address is, in a MaxMind-format city database.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::agent_desk {

using PlaceNames = std::map<std::string, std::string>;

// What a city record holds of interest here.
struct CityRecord {
  bool has_country = false;
  std::optional<PlaceNames> country_names;
  std::optional<std::string> country_iso;
  bool has_city = false;
  std::optional<PlaceNames> city_names;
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
};

// Never fails: every failure is a not-recorded row.
IpLookupRow lookup_ip_location(const CityDatabase& db, std::string_view address_text);

}  // namespace wd::agent_desk
