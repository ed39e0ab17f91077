/*
 * Looks up an IP address in a MaxMind DB file and turns the answer into a row with country and
 * city text. The database class first copies what the record holds, in a nested or a flat layout,
 * into a CityRecord; lookup_ip_location then chooses the texts to show. An address without any
 * usable place still gets a row, filled with the not-recorded text.
 */
#include "agent_desk/ip_lookup.hpp"

#include <maxminddb.h>

namespace wd::agent_desk {

namespace {

// The not-recorded country text, as the tool reports it.
constexpr const char* kNotRecorded = "未收录";

class MmdbCityDatabase : public CityDatabase {
 public:
  ~MmdbCityDatabase() override {
    if (open_) MMDB_close(&db_);
  }
  // Must succeed before lookup is called. `open_` is set only then, so the destructor never closes
  // a handle that was not opened.
  Status open(const std::filesystem::path& path) {
    int rc = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_);
    if (rc != MMDB_SUCCESS) return fail(std::string(MMDB_strerror(rc)));
    open_ = true;
    return {};
  }

  std::optional<CityRecord> lookup(std::string_view address) const override {
    int gai = 0, err = 0;
    // The C library needs a null-terminated string, which a string_view doesn't guarantee.
    std::string text(address);
    auto result = MMDB_lookup_string(const_cast<MMDB_s*>(&db_), text.c_str(), &gai, &err);
    // Text that is not an address, a database error and an address without an entry all end as the
    // same empty result.
    if (gai != 0 || err != MMDB_SUCCESS || !result.found_entry) return std::nullopt;
    CityRecord rec;
    MMDB_entry_data_s data;
    // A "country" that is itself a text belongs to the flat layout and is left for the code
    // further down.
    if (MMDB_get_value(&result.entry, &data, "country", nullptr) == MMDB_SUCCESS && data.has_data &&
        data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      rec.has_country = true;
      rec.country_names = names(result.entry, "country");
      if (MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) == MMDB_SUCCESS && data.has_data &&
          data.type == MMDB_DATA_TYPE_UTF8_STRING)
        rec.country_iso = std::string(data.utf8_string, data.data_size);
    }
    if (MMDB_get_value(&result.entry, &data, "city", nullptr) == MMDB_SUCCESS && data.has_data &&
        data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      rec.has_city = true;
      rec.city_names = names(result.entry, "city");
    }
    // The flat layout: the place as plain texts at the top of the record.
    for (const char* key : {"country", "country_name"})
      if (!rec.flat_country) rec.flat_country = text_at(result.entry, key);
    // The nested iso_code wins; country_code only fills the gap.
    if (auto code = text_at(result.entry, "country_code"); code && !rec.country_iso) rec.country_iso = code;
    for (const char* key : {"city", "city_name"})
      if (!rec.flat_city) rec.flat_city = text_at(result.entry, key);
    // True when an entry was found but none of the keys tried here gave anything.
    rec.unread = !rec.has_country && !rec.has_city && !rec.country_iso && !rec.flat_country && !rec.flat_city;
    return rec;
  }

 private:
  static std::optional<std::string> text_at(MMDB_entry_s entry, const char* key) {
    MMDB_entry_data_s v;
    if (MMDB_get_value(&entry, &v, key, nullptr) != MMDB_SUCCESS || !v.has_data || v.type != MMDB_DATA_TYPE_UTF8_STRING)
      return std::nullopt;
    // Strings in the database are not null-terminated, so the length must come from data_size.
    return std::string(v.utf8_string, v.data_size);
  }

  // No value means there is no names map; an empty map means there is one, but in none of the
  // three languages.
  static std::optional<PlaceNames> names(MMDB_entry_s entry, const char* what) {
    MMDB_entry_data_s data;
    if (MMDB_get_value(&entry, &data, what, "names", nullptr) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_MAP)
      return std::nullopt;
    PlaceNames out;
    for (const char* lang : {"zh-CN", "zh", "en"}) {
      MMDB_entry_data_s v;
      if (MMDB_get_value(&entry, &v, what, "names", lang, nullptr) == MMDB_SUCCESS && v.has_data &&
          v.type == MMDB_DATA_TYPE_UTF8_STRING)
        out[lang] = std::string(v.utf8_string, v.data_size);
    }
    return out;
  }

  MMDB_s db_{};
  bool open_ = false;
};

IpLookupRow not_recorded(std::string_view text) { return {std::string(text), kNotRecorded, "", 2, false}; }

}  // namespace

Result<std::unique_ptr<CityDatabase>> open_city_database(const std::filesystem::path& path) {
  auto db = std::make_unique<MmdbCityDatabase>();
  auto st = db->open(path);
  if (!st) return fail(st.error());
  return std::unique_ptr<CityDatabase>(std::move(db));
}

std::optional<std::string> pick_place_name(const std::optional<PlaceNames>& names) {
  if (!names) return std::nullopt;
  // The order is the preference: Chinese names first, then English.
  for (const char* key : {"zh-CN", "zh", "en"})
    if (auto it = names->find(key); it != names->end()) return it->second;
  return std::nullopt;
}

IpLookupRow lookup_ip_location(const CityDatabase& db, std::string_view address_text) {
  auto rec = db.lookup(address_text);
  if (!rec) return not_recorded(address_text);
  std::string country;
  if (rec->has_country) {
    if (auto n = pick_place_name(rec->country_names)) country = *n;
    else if (rec->country_iso) country = *rec->country_iso;
  }
  // Also runs when the chosen name was an empty text. A record with just country_code "FR" has no
  // nested or flat country, so the code itself is shown.
  if (country.empty()) country = rec->flat_country.value_or(rec->country_iso.value_or(""));
  std::string city;
  if (rec->has_city) {
    if (auto n = pick_place_name(rec->city_names)) city = *n;
  }
  if (city.empty()) city = rec->flat_city.value_or("");
  // One of the two texts is enough for a normal row; a country without a city leaves the city
  // empty.
  if (country.empty() && city.empty()) {
    IpLookupRow row = not_recorded(address_text);
    row.unread = rec->unread;
    return row;
  }
  return {std::string(address_text), country, city, 0, false};
}

}  // namespace wd::agent_desk
