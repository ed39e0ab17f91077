/*
 * Checks two steps of an address lookup: choosing one name from a table of languages, and turning
 * an address into country, city and status. The second test writes its own small database under a
 * temporary path, opens it, runs a table of addresses against it and then removes the file.
 */
#include "agent_desk/ip_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mmdb_writer.hpp"

namespace wd::agent_desk {
namespace {

using testing::MmdbValue;

// Builds {"names": {...}}, the nesting that country and city records share in this database.
MmdbValue names(std::vector<std::pair<std::string, MmdbValue>> n) {
  return MmdbValue::map({{"names", MmdbValue::map(std::move(n))}});
}

TEST(PickPlaceName, Order) {
  EXPECT_FALSE(pick_place_name(std::nullopt));
  // French alone is no match: without a Chinese or English entry there is no name at all.
  EXPECT_FALSE(pick_place_name(PlaceNames{{"fr", "x"}}));
  // "zh" wins although "en" is there too.
  EXPECT_EQ(pick_place_name(PlaceNames{{"en", "Berlin"}, {"zh", "柏林"}}), "柏林");
  EXPECT_EQ(pick_place_name(PlaceNames{{"zh-CN", ""}, {"en", "Berlin"}}), "");  // present, even empty
}

TEST(IpLookup, AgainstARealDatabaseFile) {
  testing::MmdbWriter w;
  w.add(10u << 24, 8,
        MmdbValue::map({{"country", MmdbValue::map({{"names", MmdbValue::map({{"en", MmdbValue::text("Germany")},
                                                                               {"zh-CN", MmdbValue::text("德国")}})},
                                                     {"iso_code", MmdbValue::text("DE")}})},
                        {"city", names({{"en", MmdbValue::text("Berlin")}})}}));
  w.add(20u << 24, 8, MmdbValue::map({{"country", MmdbValue::map({{"iso_code", MmdbValue::text("FR")}})}}));
  w.add(30u << 24, 8, MmdbValue::map({{"country", names({{"en", MmdbValue::text("Spain")}})}}));
  w.add(40u << 24, 8, MmdbValue::map({{"continent", MmdbValue::map({{"code", MmdbValue::text("EU")}})}}));
  // The city has a French name alone, so it stays blank while the status is still 0.
  w.add(50u << 24, 8,
        MmdbValue::map({{"country", names({{"zh", MmdbValue::text("日本")}, {"en", MmdbValue::text("Japan")}})},
                        {"city", names({{"fr", MmdbValue::text("x")}})}}));
  std::string path = "/tmp/wd-ip-" + std::to_string(::getpid()) + ".mmdb";
  w.write(path);
  auto db = open_city_database(path);
  ASSERT_TRUE(db) << db.error();

  struct Case {
    const char* ip;
    const char* country;
    const char* city;
    int status;
  };
  const Case cases[] = {
      {"10.1.2.3", "德国", "Berlin", 0},
      {"20.0.0.1", "FR", "", 0},
      {"30.9.9.9", "Spain", "", 0},
      {"40.1.1.1", "未收录", "", 2},
      {"50.1.1.1", "日本", "", 0},
      {"99.1.1.1", "未收录", "", 2},
      {"not an ip", "未收录", "", 2},
  };
  for (const auto& c : cases) {
    auto row = lookup_ip_location(**db, c.ip);
    EXPECT_EQ(row.ip, c.ip);
    EXPECT_EQ(row.country, c.country) << c.ip;
    EXPECT_EQ(row.city, c.city) << c.ip;
    EXPECT_EQ(row.status, c.status) << c.ip;
  }
  ::unlink(path.c_str());
  EXPECT_FALSE(open_city_database("/nonexistent/x.mmdb"));
}

}  // namespace
}  // namespace wd::agent_desk
