#pragma once
// A stored file kept as a test fixture (core/tests/fixtures/stores/) must read and write back byte
// for byte: the check that a change to a record's description leaves the files people have alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/json.hpp"

namespace wd::testing_stores {

inline std::string read_store_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(WORKDECK_SOURCE_DIR) / "core/tests/fixtures/stores" / name,
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();  // the file ends as editors leave it
  return text;
}

// Reads the fixture with `parse` (Json -> Result<T>) and writes it with `write` (T -> Json);
// the pretty text must be the fixture's own. Returns the record read, for further checks.
template <class Parse, class Write>
auto expect_store_round_trip(const std::string& name, Parse parse, Write write) {
  const std::string text = read_store_fixture(name);
  EXPECT_FALSE(text.empty()) << name;
  auto parsed = json::parse_strict(text, 64);
  EXPECT_TRUE(parsed) << name << ": " << (parsed ? "" : parsed.error());
  decltype(parse(*parsed)) record = parsed ? parse(*parsed) : decltype(parse(*parsed)){};
  EXPECT_TRUE(record) << name << ": " << (record ? "" : record.error());
  if (record) {
    EXPECT_EQ(json::to_pretty(write(*record)), text) << name;
  }
  return record;
}

// The same for a store read from and written to text: `read` (std::string_view -> Result<T>),
// `write` (T -> std::string).
template <class Read, class Write>
auto expect_text_store_round_trip(const std::string& name, Read read, Write write) {
  const std::string text = read_store_fixture(name);
  EXPECT_FALSE(text.empty()) << name;
  auto record = read(text);
  EXPECT_TRUE(record) << name << ": " << (record ? "" : record.error());
  if (record) {
    EXPECT_EQ(write(*record), text) << name;
  }
  return record;
}

}  // namespace wd::testing_stores
