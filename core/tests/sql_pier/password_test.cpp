/*
 * Seals a password, puts the sealed text into a connection item and opens it again as connection
 * parameters. The tests share one item builder, so only the sealed text differs between them. They
 * check that the other connection fields come through unchanged, that an empty password works
 * whether sealed or not stored, and that each failure gives its own message.
 */
#include "sql_pier/password.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace wd::sql_pier {
namespace {

ConnectionItem item_with(std::string sealed) {
  ConnectionItem c;
  c.host = "db.local";
  c.port = 5433;
  c.user = "me";
  c.engine = DbEngine::Postgres;
  c.default_database = "shop";
  c.password_enc = std::move(sealed);
  return c;
}

TEST(Password, SealsAndOpensIntoConnectionParams) {
  auto sealed = encrypt_password("pässwört");
  ASSERT_TRUE(sealed);
  auto p = decrypt_password(item_with(*sealed));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->password, "pässwört");
  EXPECT_EQ(p->host, "db.local");
  EXPECT_EQ(p->port, 5433);
  EXPECT_EQ(p->user, "me");
  EXPECT_EQ(p->engine, DbEngine::Postgres);
  EXPECT_EQ(p->database, "shop");
}

TEST(Password, EmptyPasswords) {
  auto sealed = encrypt_password("");
  ASSERT_TRUE(sealed);
  // The empty password still costs 12 bytes of nonce and 16 of tag: 28 bytes make ten base64
  // groups, so 40 characters.
  EXPECT_EQ(sealed->size(), 40u);
  EXPECT_EQ(decrypt_password(item_with(*sealed))->password, "");
  EXPECT_EQ(decrypt_password(item_with(""))->password, "");  // no password stored
}

TEST(Password, FailureTexts) {
  auto one_pad = *encrypt_password("p");  // 29-byte blob: one "=" of padding
  ASSERT_EQ(one_pad.back(), '=');
  struct Case {
    std::string sealed;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {one_pad.substr(0, one_pad.size() - 1), "Decode password failed: "},
      {one_pad + "\n", "Decode password failed: "},
      {"AAAAAAAAAAAAAAAA", "Corrupt password blob."},
      // No keyring runs here: a password that does not open was sealed under one, so says the text.
      {base64_encode(Bytes(27, 9)), "Decrypt password failed: altered, or sealed under the desktop keyring, which is not available now."},
  };
  for (const auto& c : cases) {
    auto r = decrypt_password(item_with(c.sealed));
    ASSERT_FALSE(r) << c.sealed;
    // A search from the end limited to position 0 can match only at the start, so this is a
    // "starts with" test.
    EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << r.error();
    // An expected text that ends in a space must be followed by some detail from the failing step;
    // one that ends in a full stop is the whole message.
    if (c.expected_prefix.back() == ' ') EXPECT_GT(r.error().size(), c.expected_prefix.size());
    else EXPECT_EQ(r.error(), c.expected_prefix);
  }
}

}  // namespace
}  // namespace wd::sql_pier
