// Sealing under the keyring key. The SealKeyring cases run inside a private session bus with a
// GNOME keyring (run_with_keyring.sh); the SealNoKeyring cases run where no session bus answers.
// Each group is its own CTest entry, so the key resolved in one process never leaks into the other.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "i18n/notices.hpp"
#include "common/reseal.hpp"
#include "common/seal.hpp"
#include "platform/platform.hpp"
#include "agent_desk/store.hpp"
#include "api_bench/store.hpp"
#include "common/json.hpp"
#include "common/store.hpp"
#include "sql_pier/password.hpp"
#include "sql_pier/store.hpp"
#include "yard_station/hub_client.hpp"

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

// Rewrites every sealed text of a stored document under the built-in key, as a run without a
// keyring would have written it; returns how many there were.
int seal_with_built_in(json::Json& doc) {
  int n = 0;
  if (doc.is_string()) {
    if (auto opened = open(doc.get_ref<const std::string&>())) {
      doc = *seal(*opened, derive_key());
      ++n;
    }
  } else if (doc.is_array() || doc.is_object()) {
    for (auto& item : doc) n += seal_with_built_in(item);
  }
  return n;
}

// The clear texts of every sealed text in a stored document, and how many of them open under the
// built-in key.
void opened_texts(const json::Json& doc, std::vector<std::string>& clear, int& built_in) {
  if (doc.is_string()) {
    const auto& text = doc.get_ref<const std::string&>();
    if (!has_sealed_form(text)) return;
    if (auto opened = open(text, sealing_key())) clear.push_back(*opened);
    if (open(text, derive_key())) ++built_in;
  } else if (doc.is_array() || doc.is_object()) {
    for (const auto& item : doc) opened_texts(item, clear, built_in);
  }
}

// A secret that a run without a keyring sealed under the built-in key is sealed again under the
// keyring key as soon as its store is loaded, in every module that keeps one, without waiting
// for an edit: until then it opens offline with the program alone.
TEST(SealKeyring, EveryStoredSecretIsSealedAgainWhenItsStoreLoads) {
  ASSERT_EQ(resolve_key(std::chrono::seconds(10)), KeySource::Keyring);
  char tmpl[] = "/tmp/wd-seal-load-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  const std::filesystem::path data = *platform::data_dir();
  std::filesystem::create_directories(data);

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::function<void()> write;  // the store with its secrets, under the key in force
    std::function<void()> load;   // what a run does when it starts the module
  };
  std::vector<Case> cases;
  cases.push_back({"sql_pier", dir / "connections.json",
                   [&] {
                     sql_pier::ConnectionsState state;
                     sql_pier::ConnectionItem c;
                     c.id = "conn1";
                     c.name = "db";
                     c.password_enc = *seal("s3cret");
                     state.connections.push_back(c);
                     state.dirty = true;
                     ASSERT_TRUE(sql_pier::save_connections_to(dir / "connections.json", state));
                   },
                   [&] {
                     auto state = sql_pier::load_connections_state_from(dir / "connections.json");
                     EXPECT_FALSE(state.dirty);
                     ASSERT_EQ(state.connections.size(), 1u);
                     auto opened = sql_pier::decrypt_password(state.connections[0]);
                     ASSERT_TRUE(opened) << opened.error();
                     EXPECT_EQ(opened->password, "s3cret");
                   }});
  cases.push_back({"api_bench", data / api_bench::kProjectsFile,
                   [&] {
                     auto store = api_bench::seed_playground_project();
                     ASSERT_FALSE(store.items.empty());
                     ASSERT_FALSE(store.items[0].folders.empty());
                     ASSERT_FALSE(store.items[0].folders[0].requests.empty());
                     store.items[0].folders[0].requests[0].auth_token = "tok-1";
                     ASSERT_TRUE(api_bench::save_projects_store(store));
                   },
                   [&] {
                     auto store = api_bench::load_projects_store();
                     EXPECT_EQ(store.items[0].folders[0].requests[0].auth_token, "tok-1");
                   }});
  cases.push_back({"agent_desk", data / "agent_desk.json",
                   [&] {
                     agent_desk::AgentDeskState state;
                     agent_desk::ProviderApiKey key;
                     key.id = "akey_1";
                     key.label = "main";
                     key.key_enc = *seal("sk-123");
                     state.store.api_keys.push_back(key);
                     state.dirty = true;
                     ASSERT_TRUE(agent_desk::save_agent_store(state, data / "agent_desk.json"));
                   },
                   [&] {
                     auto state = agent_desk::load_agent_state(data / "agent_desk.json");
                     EXPECT_FALSE(state.dirty) << state.save_error;
                     ASSERT_EQ(state.store.api_keys.size(), 1u);
                   }});
  cases.push_back({"worker identity", data / yard::kWorkerIdentityFile,
                   [&] { ASSERT_TRUE(yard::save_worker_identity(data, {"http://127.0.0.1:1", "w1", "pc", "hub-token"})); },
                   [&] {
                     auto id = yard::load_worker_identity(data);
                     ASSERT_TRUE(id);
                     EXPECT_EQ(id->token, "hub-token");
                   }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    // Aged: every secret of the file as a run without a keyring sealed it.
    auto doc = json::parse_strict(*store::read_file(c.file), json::kStoreDepth);
    ASSERT_TRUE(doc);
    std::vector<std::string> secrets;
    int built_in_before = 0;
    opened_texts(*doc, secrets, built_in_before);
    ASSERT_FALSE(secrets.empty());
    ASSERT_EQ(seal_with_built_in(*doc), static_cast<int>(secrets.size()));
    ASSERT_TRUE(store::write_atomic(c.file, json::to_pretty(*doc)));
    EXPECT_TRUE(holds_built_in_sealed(*doc));

    c.load();
    auto after = json::parse_strict(*store::read_file(c.file), json::kStoreDepth);
    ASSERT_TRUE(after);
    std::vector<std::string> clear;
    int built_in = 0;
    opened_texts(*after, clear, built_in);
    EXPECT_EQ(clear, secrets) << "the file holds the same secrets, under the keyring key";
    EXPECT_EQ(built_in, 0) << "nothing in the file opens with the built-in key any more";
  }
  std::filesystem::remove_all(dir);
}

TEST(SealNoKeyring, FallsBackToTheBuiltInKeyAndSaysSoOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/workdeck-test-bus", 1);
  ::unsetenv("DISPLAY");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve_key(std::chrono::milliseconds(1500)), KeySource::BuiltIn);
  // No bus answers at all: nothing waits for D-Bus's own 25-second default either.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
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
