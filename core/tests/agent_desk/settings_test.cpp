// AgentDesk preference defaults and the upkeep of stored language aliases.
#include <gtest/gtest.h>

#include "agent_desk/settings.hpp"
#include "common/json.hpp"

namespace ad = wd::agent_desk;

// Pins the defaults by value and by position, so changing a default or reordering the alias table
// has to be matched here.
TEST(AgentDeskDefaults, SettingsAndStore) {
  const auto s = ad::default_agent_settings();
  EXPECT_EQ(s.max_agent_turns, 48u);
  EXPECT_EQ(s.rag_top_k, 6u);
  EXPECT_EQ(s.code_theme, "base16-mocha.dark");
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // list; 41 is the last valid index.
  ASSERT_EQ(s.lang_aliases.size(), 42u);
  EXPECT_EQ(s.lang_aliases[9], ad::new_lang_alias("jsx", "tsx"));
  EXPECT_EQ(s.lang_aliases[41], ad::new_lang_alias("text", "txt"));
  EXPECT_EQ(s.max_context_messages, 24u);
  EXPECT_EQ(s.command_timeout_secs, 300u);
  EXPECT_EQ(s.reply_style, ad::ReplyStyle::concise);
  EXPECT_EQ(s.commit_message_style, ad::CommitMessageStyle::conventional);

  const auto store = ad::default_agent_store();
  EXPECT_EQ(store.chat_provider, ad::ChatProvider::ollama);
  ASSERT_EQ(store.global_env.size(), 6u);
  EXPECT_EQ(store.global_env[0], (ad::EnvVar{"OLLAMA_MODE", "local"}));
  EXPECT_EQ(store.global_env[4].value, "http://127.0.0.1:11434");
  EXPECT_EQ(store.global_env[5], (ad::EnvVar{"OLLAMA_LOCAL_MODEL", "qwen2.5:7b"}));
  // The store's nested settings must carry the same aliases, in the same order, as the standalone
  // defaults.
  EXPECT_EQ(store.settings.lang_aliases, s.lang_aliases);
}

TEST(AgentDeskDefaults, EnsureAndMergeAliases) {
  ad::AgentDeskSettings s;
  // The result tells whether the list was changed: the first call fills it, then the repeated call
  // and the merge find nothing to do.
  EXPECT_TRUE(ad::ensure_lang_aliases(s));
  EXPECT_EQ(s.lang_aliases.size(), 42u);
  EXPECT_FALSE(ad::ensure_lang_aliases(s));
  EXPECT_FALSE(ad::merge_default_lang_aliases(s));

  ad::AgentDeskSettings stale;
  // One alias of the user's own, then four whose names are also defaults. "JSX" matches "jsx"
  // despite its case, and the outdated target "js" is replaced for it and for "python", while "js"
  // to "js" stays.
  stale.lang_aliases = {{"mine", "x"}, {"JSX", "js"}, {"python", "js"}, {"js", "js"}, {"react", "javascript"}};
  auto all = ad::default_lang_aliases();
  EXPECT_TRUE(ad::merge_default_lang_aliases(stale));
  EXPECT_EQ(stale.lang_aliases[0], ad::new_lang_alias("mine", "x"));
  EXPECT_EQ(stale.lang_aliases[1], ad::new_lang_alias("JSX", "tsx"));
  EXPECT_EQ(stale.lang_aliases[2], ad::new_lang_alias("python", "py"));
  EXPECT_EQ(stale.lang_aliases[3], ad::new_lang_alias("js", "js"));
  EXPECT_EQ(stale.lang_aliases[4], ad::new_lang_alias("react", "javascript"));
  // Four of the five entries overlap the defaults, so 38 are appended: 5 + 42 - 4 = 43. Existing
  // entries keep their places, and the first default not yet present lands at index 5.
  EXPECT_EQ(stale.lang_aliases.size(), 5u + 42u - 4u);
  EXPECT_EQ(stale.lang_aliases[5], ad::new_lang_alias("python3", "py"));

  auto missing = ad::default_agent_settings();
  // The removed default comes back at the end of the list, not at its old index 39.
  missing.lang_aliases.erase(missing.lang_aliases.begin() + 39);  // dockerfile
  EXPECT_TRUE(ad::merge_default_lang_aliases(missing));
  EXPECT_EQ(missing.lang_aliases.back(), ad::new_lang_alias("dockerfile", "dockerfile"));
}

TEST(AgentDeskDefaults, StoredSettingsFillMissingFields) {
  ad::AgentDeskSettings s;
  // An empty string means success; otherwise the result is non-empty. Fields absent from the JSON
  // end up with their defaults, the alias list included.
  ASSERT_EQ(ad::read_settings(wd::json::Json::parse(R"({"rag_top_k": 9, "reply_style": "normal"})"), s), "");
  EXPECT_EQ(s.code_theme, "base16-mocha.dark");
  EXPECT_EQ(s.max_agent_turns, 48u);
  EXPECT_EQ(s.rag_top_k, 9u);
  EXPECT_EQ(s.reply_style, ad::ReplyStyle::normal);
  EXPECT_EQ(s.lang_aliases.size(), 42u);

  ad::AgentDeskSettings back;
  ASSERT_EQ(ad::read_settings(ad::settings_to_json(s), back), "");
  EXPECT_EQ(back.rag_top_k, 9u);
  EXPECT_EQ(back.lang_aliases, s.lang_aliases);
  // The two addresses are written only once set, and read back.
  EXPECT_FALSE(ad::settings_to_json(s).contains("web_search_url"));
  s.web_search_url = "http://127.0.0.1:9/search";
  s.geoip_base_url = "http://127.0.0.1:9";
  ASSERT_EQ(ad::read_settings(ad::settings_to_json(s), back), "");
  EXPECT_EQ(back.web_search_url, "http://127.0.0.1:9/search");
  EXPECT_EQ(back.geoip_base_url, "http://127.0.0.1:9");
  // An unknown style name and a negative count are both reported as errors.
  EXPECT_NE(ad::read_settings(wd::json::Json::parse(R"({"commit_message_style": "emoji"})"), back), "");
  EXPECT_NE(ad::read_settings(wd::json::Json::parse(R"({"max_agent_turns": -1})"), back), "");
}
