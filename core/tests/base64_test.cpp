/*
 * Pins base64 in both directions on known pairs, the decoder's refusal of non-canonical text, and
 * the way a JSON field becomes body bytes.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace wd {
namespace {

TEST(Base64, EncodesRfcVectorsAndDecodesThemBack) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalInput) {
  // In "Zh==" the h is 33, binary 100001, so bits that encode no byte are set; g, 100000, is the
  // canonical letter.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Z===", "=Zg=", "Zg==Zg==", "Zm 9v"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64, BodyRawField) {
  auto empty = deserialize_body_raw(json::Json(""));
  ASSERT_TRUE(empty);
  // An empty string is a present body of zero bytes, not a failure.
  EXPECT_TRUE((*empty)->empty());
  auto bytes = deserialize_body_raw(json::Json("AP8="));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(**bytes, (Bytes{0x00, 0xFF}));
  EXPECT_FALSE(deserialize_body_raw(json::Json(5)));
  EXPECT_FALSE(deserialize_body_raw(json::Json(nullptr)));
  EXPECT_FALSE(deserialize_body_raw(json::Json("AP9=")));
}

}  // namespace
}  // namespace wd
