// The provider dialog's store side: which card the dialog opens on, what choosing a card writes,
// the model picker's list and choice, the local server address and the fetch status texts.
#include "agent_desk/provider_choice.hpp"

#include <gtest/gtest.h>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/store.hpp"

namespace ad = wd::agent_desk;
using Names = std::vector<std::string>;

namespace {

// Returns the value of the first variable with this key. An absent variable gives nullopt while
// one stored as empty gives "", and the tests below rely on that difference.
std::optional<std::string> global(const ad::AgentDeskStore& s, std::string_view key) {
  for (const auto& v : s.global_env)
    if (v.key == key) return v.value;
  return std::nullopt;
}

// Builds a stored key as a save would leave it: sealed text plus the variable name that belongs to
// the provider. The id is the caller's, so tests can tell entries apart.
ad::ProviderApiKey key_entry(std::string id, ad::ChatProvider p, std::string_view plain) {
  ad::ProviderApiKey k;
  k.id = std::move(id);
  k.provider = p;
  k.key_enc = *ad::seal_secret(plain);
  k.env_key = std::string(ad::provider_key_var(p));
  return k;
}

}  // namespace

TEST(ProviderChoice, OpeningResolvesTheOllamaModeIntoACard) {
  struct Case {
    ad::ChatProvider stored;
    const char* mode;
    ad::ChatProvider card;
    const char* cache_key;
    const char* model;
  };
  // Stored provider and mode together give the card. With ollama stored, exactly "cloud" opens the
  // cloud card and the other spellings here fall to the local one. A stored ollama_local stays
  // local even with the mode at "cloud".
  const Case cases[] = {
      {ad::ChatProvider::ollama, "local", ad::ChatProvider::ollama_local, "ollama:local", "qwen2.5:7b"},
      {ad::ChatProvider::ollama, "cloud", ad::ChatProvider::ollama, "ollama:cloud", "gpt-oss:120b"},
      {ad::ChatProvider::ollama, "Cloud", ad::ChatProvider::ollama_local, "ollama:local", "qwen2.5:7b"},  // exact only
      {ad::ChatProvider::ollama_local, "cloud", ad::ChatProvider::ollama_local, "ollama:local", "qwen2.5:7b"},
      {ad::ChatProvider::groq, "cloud", ad::ChatProvider::groq, "groq", ""},  // not a card: none selected
  };
  for (const auto& c : cases) {
    // A new store for each row, so no variable or key carries over from the row before.
    ad::AgentDeskStore store;
    store.chat_provider = c.stored;
    ad::set_global_env(store, "OLLAMA_MODE", c.mode);
    ad::set_global_env(store, "OLLAMA_LOCAL_MODEL", "qwen2.5:7b");
    ad::set_global_env(store, "OLLAMA_CLOUD_MODEL", "gpt-oss:120b");
    // The groq key goes in first on purpose. Taking the store's first key, instead of the first
    // one of the card's provider, would give akey_1 on the ollama rows and fail.
    store.api_keys.push_back(key_entry("akey_1", ad::ChatProvider::groq, "gsk-1111"));
    store.api_keys.push_back(key_entry("akey_2", c.card, "first-of-card-WXYZ"));
    ad::ProviderEditor e;
    // The reset puts the editor on the ollama card and marks it as not filled. The fill then takes
    // the provider from the store, so the groq row has to move away from that default.
    ad::reset_provider_dialog_editor(e);
    EXPECT_EQ(e.provider, ad::ChatProvider::ollama);
    EXPECT_FALSE(e.initialised);
    ad::fill_provider_editor(e, store);
    EXPECT_TRUE(e.initialised);
    EXPECT_EQ(e.provider, c.card) << c.mode;
    EXPECT_EQ(ad::provider_cache_key(store), c.cache_key) << c.mode;
    // In the groq row both entries belong to groq, so the earlier one, akey_1, wins. In the other
    // rows akey_2 is the single match.
    EXPECT_EQ(e.key_id, c.card == ad::ChatProvider::groq ? "akey_1" : "akey_2");
    EXPECT_EQ(e.model_text, c.model) << c.mode;
  }
  // No model at all: the model field starts empty rather than with the dash.
  ad::AgentDeskStore bare;
  bare.chat_provider = ad::ChatProvider::custom;
  ad::ProviderEditor e;
  ad::fill_provider_editor(e, bare);
  EXPECT_EQ(e.model_text, "");
}

TEST(ProviderChoice, ChoosingACardWritesProviderModeAndLoadsItsKey) {
  ad::AgentDeskState state;
  ad::set_global_env(state.store, "OLLAMA_MODE", "local");
  ad::set_global_env(state.store, "OLLAMA_CLOUD_MODEL", "gpt-oss:120b");
  ad::set_global_env(state.store, "OPENAI_MODEL", "gpt-4o-mini");
  state.store.api_keys.push_back(key_entry("akey_5", ad::ChatProvider::open_ai, "sk-abcdef-1234"));
  ad::ProviderEditor e;
  ad::fill_provider_editor(e, state.store);
  // Stands for typing that was not saved. Choosing another card has to drop it, or the text meant
  // for one provider could be saved under the next.
  e.key_input = "half typed";
  e.key_edited = true;

  // The mode starts as "local", and the stored ollama value with that mode would resolve to the
  // local card. Choosing the cloud card therefore has to write the mode as well as the provider.
  ad::select_provider(state, e, ad::ChatProvider::ollama);
  EXPECT_EQ(global(state.store, "OLLAMA_MODE"), "cloud");
  EXPECT_EQ(state.store.chat_provider, ad::ChatProvider::ollama);
  EXPECT_EQ(e.model_text, "gpt-oss:120b");
  EXPECT_EQ(ad::provider_cache_key(state.store), "ollama:cloud");
  EXPECT_TRUE(e.key_input.empty());
  EXPECT_FALSE(e.key_edited);
  // The one stored key belongs to open_ai, so the ollama card has no entry to point at.
  EXPECT_TRUE(e.key_id.empty());
  EXPECT_TRUE(state.dirty);

  // Other providers leave the mode as it is; the editor shows the provider's key by its last four.
  ad::select_provider(state, e, ad::ChatProvider::open_ai);
  EXPECT_EQ(global(state.store, "OLLAMA_MODE"), "cloud");
  EXPECT_EQ(e.key_id, "akey_5");
  // The preview is the end of the opened key: "sk-abcdef-1234" gives "1234".
  EXPECT_EQ(e.key_preview, "1234");
  EXPECT_EQ(e.model_text, "gpt-4o-mini");

  // Cloud, then local: the mode ends "local" and the store's key is the local one.
  ad::select_provider(state, e, ad::ChatProvider::ollama);
  ad::select_provider(state, e, ad::ChatProvider::ollama_local);
  EXPECT_EQ(global(state.store, "OLLAMA_MODE"), "local");
  EXPECT_EQ(ad::provider_cache_key(state.store), "ollama:local");
}

TEST(ProviderChoice, ModelChoice) {
  ad::AgentDeskState state;
  state.store.chat_provider = ad::ChatProvider::anthropic;
  // Blanks around the name are trimmed before it is stored, under the variable of the store's
  // current provider.
  ad::choose_model(state, "  claude-x  ");
  EXPECT_EQ(global(state.store, "ANTHROPIC_MODEL"), "claude-x");
  EXPECT_EQ(ad::current_model(state.store), "claude-x");
  EXPECT_TRUE(state.dirty);
  // An empty choice keeps the variable and sets it to "". The comparison with "" would fail on
  // nullopt, so removing the variable would not pass.
  ad::choose_model(state, "");
  EXPECT_EQ(global(state.store, "ANTHROPIC_MODEL"), "");
  EXPECT_EQ(ad::current_model(state.store), "");

  // The stored ollama value picks its model variable by the mode alone.
  state.store.chat_provider = ad::ChatProvider::ollama;
  ad::set_global_env(state.store, "OLLAMA_MODE", "cloud");
  ad::choose_model(state, "gpt-oss:20b");
  EXPECT_EQ(global(state.store, "OLLAMA_CLOUD_MODEL"), "gpt-oss:20b");
  // The local model variable must still be absent: writing both variables would change the model
  // the user gets after switching back to local.
  EXPECT_FALSE(global(state.store, "OLLAMA_LOCAL_MODEL"));
}

TEST(ProviderChoice, LocalServerAddress) {
  ad::AgentDeskState state;
  EXPECT_EQ(ad::local_server_url(state.store), "http://127.0.0.1:11434");
  EXPECT_FALSE(global(state.store, "OLLAMA_LOCAL_URL"));  // showing adds nothing
  // The address is stored exactly as typed, blanks included, and trimmed when it is read. An edit
  // field tied to it therefore does not lose a blank while the user types.
  ad::set_local_server_url(state, "  http://10.0.0.5:11434  ");
  EXPECT_EQ(global(state.store, "OLLAMA_LOCAL_URL"), "  http://10.0.0.5:11434  ");
  EXPECT_EQ(ad::local_server_url(state.store), "http://10.0.0.5:11434");
  // An empty address counts as not set, so reading it gives the default again although the
  // variable stays in the store.
  ad::set_local_server_url(state, "");
  EXPECT_EQ(global(state.store, "OLLAMA_LOCAL_URL"), "");
  EXPECT_EQ(ad::local_server_url(state.store), "http://127.0.0.1:11434");

  // A store carrying the legacy host shows it once loaded.
  ad::AgentDeskStore legacy;
  // The newer variable is present but empty, which must not hide the value of the older one.
  legacy.global_env = {{"OLLAMA_HOST", "http://box:11434"}, {"OLLAMA_LOCAL_URL", ""}};
  // Called by hand because this store is built in memory. Without this step the address would not
  // come from OLLAMA_HOST.
  ad::resolve_ollama_settings(legacy.global_env);
  EXPECT_EQ(ad::local_server_url(legacy), "http://box:11434");
}

TEST(ProviderChoice, FetchStatusTexts) {
  using Kind = ad::ModelFetchNews::Kind;
  const auto en = wd::AppLocale::En;
  // The values are kind, provider label, error text and count. A listed result prints the count
  // and a failed one prints the error text.
  EXPECT_EQ(ad::model_fetch_status({Kind::Listed, "OpenAI", {}, 42}, en), "OpenAI: 42 model(s)");
  EXPECT_EQ(ad::model_fetch_status({Kind::Failed, "Ollama", "connection refused", 0}, en), "Ollama: connection refused");
  // The bytes E2 80 A6 are the UTF-8 ellipsis, and E2 80 94 in the next case is the long dash.
  EXPECT_EQ(ad::model_fetch_status({Kind::Loading, "Anthropic", {}, 0}, en), "AgentDesk: Loading Anthropic models\xE2\x80\xA6");
  EXPECT_EQ(ad::model_fetch_status({Kind::Slow, "OpenAI", {}, 0}, en),
            "AgentDesk: OpenAI is slow \xE2\x80\x94 not recommended");
  // The short label of the cloud card leaves out "Cloud", while the local card keeps "Local" even
  // in its short form.
  EXPECT_EQ(ad::provider_short_label(ad::ChatProvider::ollama), "Ollama");
  EXPECT_EQ(ad::provider_full_label(ad::ChatProvider::ollama), "Ollama Cloud");
  EXPECT_EQ(ad::provider_short_label(ad::ChatProvider::ollama_local), "Ollama Local");
}
