// The provider key editor: keys reach the store and its file only sealed, the editor keeps only
// the last four characters, refusals leave the store as it was.
#include "agent_desk/provider_keys.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent_desk/endpoint.hpp"

namespace ad = wd::agent_desk;

namespace {

std::string opened(const ad::ProviderApiKey& k) {
  auto o = ad::open_secret(k.key_enc);
  return o && *o ? **o : std::string("<none>");
}

// Opens the editor on a given provider without touching the store's own choice. The provider has
// to be set before the load, which looks up the key entry by it.
ad::ProviderEditor editor_for(ad::ChatProvider p, const ad::AgentDeskStore& store) {
  ad::ProviderEditor e;
  e.provider = p;
  ad::load_provider_editor(e, store);
  e.initialised = true;
  return e;
}

}  // namespace

TEST(ProviderKeys, SavedSealedInTheFileAndShownByLastFour) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("wd_keys_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "agent_desk.json";
  ad::AgentDeskState state;
  auto editor = editor_for(ad::ChatProvider::open_ai, state.store);
  editor.key_input = "  sk-secret-value-9XyZ  ";
  // Marks the key field as touched. The flag matters once a key is stored: a blank field then
  // means "keep it" when untouched and is refused when touched.
  editor.key_edited = true;
  editor.base_url = " https://example.test/v1 ";

  // The number passed in becomes part of the new entry's id, so a fixed value makes the id
  // predictable.
  EXPECT_EQ(ad::save_provider_key(state, editor, 1234567890123), ad::KeyOutcome::Saved);
  ASSERT_EQ(state.store.api_keys.size(), 1u);
  // This is a reference into the vector, not a copy. It stays valid below because saving again
  // changes the entry in place; adding or removing entries could leave it dangling.
  const auto& entry = state.store.api_keys[0];
  EXPECT_EQ(entry.id, "akey_1234567890123");
  EXPECT_EQ(entry.env_key, "OPENAI_API_KEY");
  EXPECT_EQ(entry.base_url, "https://example.test/v1");
  EXPECT_TRUE(entry.enabled);
  EXPECT_EQ(opened(entry), "sk-secret-value-9XyZ");  // sealed without the blanks
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(editor.key_input, "");
  EXPECT_EQ(editor.key_preview, "9XyZ");
  EXPECT_EQ(editor.key_id, entry.id);
  EXPECT_FALSE(editor.key_edited);

  ASSERT_TRUE(ad::save_agent_store(state, path));
  std::stringstream file;
  file << std::ifstream(path).rdbuf();
  // Looks for the middle of the key, so a partly written key is caught too. The next check wants
  // the sealed text in the file, otherwise an empty file would pass.
  EXPECT_EQ(file.str().find("secret-value"), std::string::npos) << "the plain key reached the file";
  EXPECT_NE(file.str().find(entry.key_enc), std::string::npos);
  std::filesystem::remove_all(dir);

  // Saving again without typing keeps the stored key.
  const std::string sealed_before = entry.key_enc;
  // The new number does not lead to a second entry: the editor holds the id of the stored one, so
  // that entry is updated.
  EXPECT_EQ(ad::save_provider_key(state, editor, 1), ad::KeyOutcome::Saved);
  EXPECT_EQ(state.store.api_keys.size(), 1u);
  EXPECT_EQ(state.store.api_keys[0].key_enc, sealed_before);

  // A changed field left blank is refused; a new key replaces the sealed text.
  editor.key_edited = true;
  editor.key_input = "   ";
  // Same empty input as the save before, but now marked as edited, so it is refused and the sealed
  // key stays.
  EXPECT_EQ(ad::save_provider_key(state, editor, 2), ad::KeyOutcome::None);
  EXPECT_EQ(editor.message, ad::KeyMessage::EnterNewOrKeep);
  EXPECT_EQ(state.store.api_keys[0].key_enc, sealed_before);
  editor.key_input = "gsk_other_ABCD";
  EXPECT_EQ(ad::save_provider_key(state, editor, 3), ad::KeyOutcome::Saved);
  EXPECT_EQ(opened(state.store.api_keys[0]), "gsk_other_ABCD");
  EXPECT_EQ(editor.key_preview, "ABCD");
  // A successful save also clears the message left by the refusal.
  EXPECT_EQ(editor.message, ad::KeyMessage::None);

  // The chat sees the opened key under the provider's variable.
  auto env = ad::resolve_chat_endpoint(state.store, nullptr);
  EXPECT_EQ(env["OPENAI_API_KEY"], "gsk_other_ABCD");
}

TEST(ProviderKeys, NewProviderRefusalsModelOnlyAndClear) {
  ad::AgentDeskState state;
  auto editor = editor_for(ad::ChatProvider::ollama, state.store);
  // With no stored entry, no typed key and no model there is nothing to save. The refusal must
  // leave the dirty flag alone, or an unchanged store would be written.
  EXPECT_EQ(ad::save_provider_key(state, editor, 1), ad::KeyOutcome::None);
  EXPECT_EQ(editor.message, ad::KeyMessage::EnterKey);
  EXPECT_TRUE(state.store.api_keys.empty());
  EXPECT_FALSE(state.dirty);

  // A model name by itself is enough to save. It is trimmed, goes into the provider's model
  // variable and creates no key entry.
  editor.model_text = " llama3 ";
  EXPECT_EQ(ad::save_provider_key(state, editor, 1), ad::KeyOutcome::ModelUpdated);
  EXPECT_TRUE(state.store.api_keys.empty());
  EXPECT_TRUE(state.dirty);
  // Starts as false so that a variable that is missing altogether fails the test too.
  bool found = false;
  for (const auto& v : state.store.global_env)
    if (v.key == ad::model_env_var(state.store)) found = v.value == "llama3";
  EXPECT_TRUE(found);

  // The edited flag is not set here: with no key stored yet, the typed text is enough.
  editor.key_input = "ollama-key-1";
  EXPECT_EQ(ad::save_provider_key(state, editor, 10), ad::KeyOutcome::Saved);
  EXPECT_EQ(state.store.api_keys.at(0).env_key, "OLLAMA_API_KEY");

  // A second entry of the same provider (say from an older version) comes forward on clear.
  ad::ProviderApiKey other;
  other.id = "akey_20";
  other.provider = ad::ChatProvider::ollama;
  other.key_enc = *ad::seal_secret("second-key-WXYZ");
  state.store.api_keys.push_back(other);
  // Reset so that the flag seen after the clear can come from the clear alone.
  state.dirty = false;
  // Removes the entry the editor points at, akey_10, then loads the next one of the same provider,
  // akey_20. The second clear removes that one and leaves the editor without an id.
  EXPECT_EQ(ad::clear_provider_key(state, editor), ad::KeyOutcome::Cleared);
  EXPECT_TRUE(state.dirty);
  ASSERT_EQ(state.store.api_keys.size(), 1u);
  EXPECT_EQ(editor.key_id, "akey_20");
  EXPECT_EQ(editor.key_preview, "WXYZ");
  EXPECT_EQ(ad::clear_provider_key(state, editor), ad::KeyOutcome::Cleared);
  EXPECT_TRUE(state.store.api_keys.empty());
  EXPECT_TRUE(editor.key_id.empty());
  state.dirty = false;
  EXPECT_EQ(ad::clear_provider_key(state, editor), ad::KeyOutcome::None);  // nothing to clear
  EXPECT_FALSE(state.dirty);

  // An entry removed behind the editor's back, and a key that does not open shows no preview.
  ad::ProviderApiKey bad;
  bad.id = "akey_30";
  bad.provider = ad::ChatProvider::groq;
  // Text that cannot be opened as a sealed key.
  bad.key_enc = "QUJDRGVmZ2hpamtsbW5vcHFyc3R1dnd4eXpBQkNERUZHSElKS0xNTk9Q";
  state.store.api_keys.push_back(bad);
  auto groq = editor_for(ad::ChatProvider::groq, state.store);
  // The editor still takes the id of such an entry, so the entry stays reachable although no
  // preview can be shown.
  EXPECT_EQ(groq.key_id, "akey_30");
  EXPECT_TRUE(groq.key_preview.empty());
  state.store.api_keys.clear();
  // The editor still holds akey_30. The save reports the lost entry and does not create a new one
  // from the number 40.
  EXPECT_EQ(ad::save_provider_key(state, groq, 40), ad::KeyOutcome::None);
  EXPECT_EQ(groq.message, ad::KeyMessage::EntryNotFound);
}

TEST(ProviderKeys, LastFourCountsCharacters) {
  // A text shorter than four characters comes back whole.
  EXPECT_EQ(ad::last_four_chars("abc"), "abc");
  EXPECT_EQ(ad::last_four_chars("sk-123456"), "3456");
  // Each é takes two bytes, so the last four characters are eight bytes. Counting bytes would
  // return two letters, and with an odd offset could cut one in half.
  EXPECT_EQ(ad::last_four_chars("x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}
