// Sealing under the keyring key. The SealKeyring cases run inside a private session bus with a
// GNOME keyring (run_with_keyring.sh); the SealNoKeyring cases run where no session bus answers.
// Each group is its own CTest entry, so the key resolved in one process never leaks into the other.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/notices.hpp"
#include "common/seal.hpp"
#include "platform/platform.hpp"
#include "sql_pier/password.hpp"
#include "sql_pier/store.hpp"

namespace wd::seal {
namespace {

std::string keyring_item() {
  platform::ProcessSpec spec;
  spec.argv = {"secret-tool", "lookup", "purpose", "sealing-key"};
  spec.timeout = std::chrono::seconds(10);
  auto r = platform::run_process(spec);
  return r && r->exit_code == 0 ? r->out : std::string();
}

TEST(SealKeyring, KeyIsMadeOnceAndKeptInTheKeyring) {
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run through run_with_keyring.sh";
  EXPECT_EQ(key_source(), KeySource::BuiltIn);  // nothing resolved yet
  EXPECT_TRUE(keyring_item().empty());
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  EXPECT_FALSE(take_keyring_notice());
  const Bytes key = sealing_key();
  ASSERT_EQ(key.size(), kKeyLength);
  EXPECT_NE(key, derive_key());
  // The keyring holds it (read back through another Secret Service client).
  EXPECT_EQ(keyring_item(), base64_encode(key));
  // The next start finds the same key instead of making a new one.
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  EXPECT_EQ(sealing_key(), key);
}

TEST(SealKeyring, SealedTextOpensOnlyWithTheKeyringKey) {
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  auto sealed = seal("db pässword");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 4 * ((28 + std::string("db pässword").size() + 2) / 3));  // same stored form
  auto with_built_in = open(*sealed, derive_key());
  ASSERT_FALSE(with_built_in);
  EXPECT_EQ(with_built_in.error().kind, OpenError::Decrypt);
  auto back = open(*sealed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "db pässword");
  EXPECT_EQ(upgrade_sealed(*sealed), *sealed);  // already under the key in force
}

TEST(SealKeyring, OldTextStillOpensAndIsSealedAgain) {
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  auto old = seal("token-1", derive_key());
  ASSERT_TRUE(old);
  auto opened = open(*old);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "token-1");
  const std::string fresh = upgrade_sealed(*old);
  EXPECT_NE(fresh, *old);
  EXPECT_FALSE(open(fresh, derive_key()));
  auto again = open(fresh, sealing_key());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "token-1");
  // Texts that are not sealed are written as they are.
  for (std::string_view plain : {"", "not sealed", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_EQ(upgrade_sealed(plain), plain);
}

TEST(SealKeyring, StoredConnectionPasswordMovesToTheKeyringKeyAtTheNextSave) {
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  char tmpl[] = "/tmp/wd-seal-conn-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  sql_pier::ConnectionsState state;
  sql_pier::ConnectionItem c;
  c.id = "conn1";
  c.name = "old";
  c.password_enc = *seal("s3cret", derive_key());  // written by an earlier version
  state.connections.push_back(c);
  auto opened = sql_pier::decrypt_password(c);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->password, "s3cret");
  state.dirty = true;
  ASSERT_TRUE(sql_pier::save_connections_to(dir / "c.json", state));
  const std::string now = state.connections[0].password_enc;
  EXPECT_NE(now, c.password_enc);
  EXPECT_FALSE(open(now, derive_key()));
  auto loaded = sql_pier::load_connections_from(dir / "c.json");
  ASSERT_EQ(loaded.connections.size(), 1u);
  EXPECT_EQ(loaded.connections[0].password_enc, now);
  auto again = sql_pier::decrypt_password(loaded.connections[0]);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->password, "s3cret");
  std::filesystem::remove_all(dir);
}

TEST(SealNoKeyring, FallsBackToTheBuiltInKeyAndSaysSoOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/workdeck-test-bus", 1);
  ::unsetenv("DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve_key(std::chrono::milliseconds(1500)), KeySource::BuiltIn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(key_source(), KeySource::BuiltIn);
  EXPECT_EQ(sealing_key(), derive_key());
  auto notice = take_keyring_notice_text(AppLocale::En);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, lookup_text(AppLocale::En, TextKey::no_keyring_is_available_stored));
  EXPECT_FALSE(take_keyring_notice_text(AppLocale::En));  // once
  // Sealing goes on under the built-in key, and old texts are left as they are.
  auto sealed = seal("pw");
  ASSERT_TRUE(sealed);
  auto back = open(*sealed, derive_key());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "pw");
  EXPECT_EQ(upgrade_sealed(*sealed), *sealed);
}

}  // namespace
}  // namespace wd::seal
