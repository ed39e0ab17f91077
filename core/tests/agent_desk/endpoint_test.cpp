// The variables a turn resolves its model endpoint from, the sealing of stored keys and the
// variable references of commands.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/settings.hpp"

namespace ad = wd::agent_desk;

// One plaintext is sealed once and used by several key rows, so a variable that shows up in the
// result points at the row rule that let it through, not at a different secret.
TEST(Endpoint, ResolvesVariablesInOrderAndSkipsKeysThatDoNotOpen) {
  ad::AgentDeskStore store = ad::default_agent_store();
  // The entries are appended because the default store already holds global variables of its own,
  // which the next test reads by position.
  store.global_env.push_back({"SHARED", "global"});
  store.global_env.push_back({"", "nameless"});
  store.chat_provider = ad::ChatProvider::groq;
  ad::AgentDeskProject project;
  project.env = {{"SHARED", "project"}};
  auto sealed = ad::seal_secret("gsk-live-key");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_NE(*sealed, "gsk-live-key");
  // Row by row: the first opens and has its padded address trimmed, the second holds a value that
  // does not open, the third names its own variable with blanks around it, and the fourth would
  // open but is switched off.
  store.api_keys = {
      {"akey_1", ad::ChatProvider::groq, "", *sealed, "", " https://proxy.example/v1 ", true},
      {"akey_2", ad::ChatProvider::open_ai, "", "bm72UEJxu3ZtpIRsBXOsfTDnZTL5PIZdiHqnvx89PEE9MOLiiN==", "", "https://x", true},
      {"akey_3", ad::ChatProvider::mistral, "", *sealed, " MY_MISTRAL ", "", true},
      {"akey_4", ad::ChatProvider::deep_seek, "", *sealed, "", "", false},
  };
  auto env = ad::resolve_chat_endpoint(store, &project);
  EXPECT_EQ(env["SHARED"], "project");
  // The check uses count because operator[] on a map would add the missing name with an empty
  // value.
  EXPECT_FALSE(env.count(""));
  EXPECT_EQ(env["GROQ_API_KEY"], "gsk-live-key");
  EXPECT_EQ(env["GROQ_BASE_URL"], "https://proxy.example/v1");
  EXPECT_FALSE(env.count("OPENAI_API_KEY"));  // its key does not open: passed over, address too
  EXPECT_FALSE(env.count("OPENAI_BASE_URL"));
  EXPECT_EQ(env["MY_MISTRAL"], "gsk-live-key");
  EXPECT_FALSE(env.count("DEEPSEEK_API_KEY"));  // disabled
  EXPECT_EQ(env["AGENTDESK_CHAT_PROVIDER"], "groq");

  // The model comes from a variable, not from a key row. With AGENTDESK_CHAT_PROVIDER set to groq,
  // endpoint_from_env reads the GROQ_ names for address, model and key.
  env["GROQ_MODEL"] = "llama-3.3-70b";
  auto ep = ad::endpoint_from_env(env);
  EXPECT_EQ(ep.provider, ad::ChatProvider::groq);
  EXPECT_EQ(ep.base_url, "https://proxy.example/v1");
  EXPECT_EQ(ep.model, "llama-3.3-70b");
  EXPECT_EQ(ep.key, "gsk-live-key");

  // The list is wider than the resolved variables: OPENAI_API_KEY is in it although that row gave
  // the turn nothing, and so is the search key, which no row here mentions.
  auto names = ad::key_variable_names(store);
  for (const char* n : {"OPENAI_API_KEY", "GROQ_API_KEY", "MY_MISTRAL", "AGENTDESK_SEARCH_API_KEY", "API_KEY"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

TEST(Endpoint, LocalServerModesAndSecrets) {
  // Both the local and the cloud variables are set, so only the mode decides which pair is used.
  // The local address also loses its trailing slash.
  ad::EnvMap local{{"AGENTDESK_CHAT_PROVIDER", "ollama"}, {"OLLAMA_MODE", "local"}, {"OLLAMA_LOCAL_URL", "http://gpu:11434/"},
                   {"OLLAMA_LOCAL_MODEL", "qwen"}, {"OLLAMA_CLOUD_MODEL", "big"}, {"OLLAMA_CLOUD_URL", "https://cloud"}};
  auto ep = ad::endpoint_from_env(local);
  EXPECT_EQ(ep.base_url, "http://gpu:11434");
  EXPECT_EQ(ep.model, "qwen");
  EXPECT_FALSE(ad::is_ollama_cloud(local));
  local["OLLAMA_MODE"] = "cloud";
  EXPECT_TRUE(ad::is_ollama_cloud(local));
  ep = ad::endpoint_from_env(local);
  EXPECT_EQ(ep.base_url, "https://cloud");
  EXPECT_EQ(ep.model, "big");
  // OLLAMA_MODE still says cloud here, yet the provider value ollama_local wins and the local
  // address comes back.
  local["AGENTDESK_CHAT_PROVIDER"] = "ollama_local";
  EXPECT_FALSE(ad::is_ollama_cloud(local));
  EXPECT_EQ(ad::endpoint_from_env(local).base_url, "http://gpu:11434");

  ad::AgentDeskStore store = ad::default_agent_store();
  EXPECT_EQ(ad::model_env_var(store), "OLLAMA_LOCAL_MODEL");
  // This relies on the default store keeping the mode variable as its first global entry; a new
  // default placed before it would break the next expectation.
  store.global_env[0].value = "cloud";
  EXPECT_EQ(ad::model_env_var(store), "OLLAMA_CLOUD_MODEL");
  store.chat_provider = ad::ChatProvider::custom;
  EXPECT_EQ(ad::model_env_var(store), "CUSTOM_MODEL");

  // value_or("x") tells an empty result from a failure: a failed seal would give x. Opening an
  // empty string likewise succeeds, but with no secret inside.
  EXPECT_EQ(ad::seal_secret("").value_or("x"), "");
  EXPECT_FALSE(ad::open_secret("").value().has_value());
  EXPECT_EQ(ad::open_secret("%%%").error(), "corrupt secret blob");
  // This value gets past the blob check that stops the one above and fails only when it is
  // decrypted, so the two messages tell the stages apart.
  EXPECT_EQ(ad::open_secret("bm72UEJxu3ZtpIRsBXOsfTDnZTL5PIZdiHqnvx89PEE9MOLiiN==").error(), "decrypt secret failed");
  EXPECT_EQ(ad::open_secret(ad::seal_secret("k-1").value()).value().value_or(""), "k-1");
}

TEST(Endpoint, ExpandEnvRefs) {
  // HOME is a prefix of HOMEDIR, and the value of DOLLAR is itself a reference, so the result
  // depends on the order in which names are replaced: $DOLLAR becomes $A, and the later pass for A
  // makes it 1.
  ad::EnvMap env{{"HOME", "/home/u"}, {"HOMEDIR", "/hd"}, {"A", "1"}, {"DOLLAR", "$A"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"cd $HOME && ls ${HOME}/x", "cd /home/u && ls /home/u/x"},
      {"$HOMEDIR/bin", "/hd/bin"},    // the longer name goes first
      {"$HOMEX stays", "$HOMEX stays"},  // a name ends where a name cannot go on
      {"$A-$A_B ${A}", "1-$A_B 1"},
      {"$UNKNOWN and ${UNKNOWN}", "$UNKNOWN and ${UNKNOWN}"},
      {"$DOLLAR", "1"},  // replaced text takes part in the shorter names' pass
  };
  for (const auto& c : cases) EXPECT_EQ(ad::expand_env_refs(c.in, env), c.out) << c.in;
  EXPECT_EQ(ad::expand_env_refs("$HOME", {}), "$HOME");
}

TEST(Endpoint, ModelNamesAndLabels) {
  // The second field is the answer expected from is_chat_model. A family name is not enough:
  // qwen2.5:7b is refused and qwen2.5-vl:7b accepted. Capitals and surrounding blanks do not
  // matter.
  struct Case {
    const char* name;
    bool vision;
  } cases[] = {{"gpt-4o-mini", true},  {"GPT-4.1", true},        {"text-embedding-3", false}, {"o4-mini", false},
               {"llava:13b", true},     {"qwen2.5:7b", false},    {"qwen2.5-vl:7b", true},      {"\xE2\x80\x94", false},
               {"whisper-1", false},    {" claude-sonnet-4 ", true}};
  for (const auto& c : cases) EXPECT_EQ(ad::is_chat_model(c.name), c.vision) << c.name;
  EXPECT_EQ(ad::provider_chip_label(ad::ChatProvider::ollama), "Ollama");
  EXPECT_EQ(ad::provider_chip_label(ad::ChatProvider::google), "Google Gemini");
  // A variable name made only of blanks counts as unset, so the provider's standard name is used.
  EXPECT_EQ(ad::provider_key_env_name({"k", ad::ChatProvider::azure_open_ai, "", "", "  ", "", true}), "AZURE_OPENAI_API_KEY");
}
