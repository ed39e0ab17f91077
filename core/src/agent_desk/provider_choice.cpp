/*
 * Connects the provider dialog to the store: it supplies the text and cache key of each provider
 * card and applies the user's choice of provider, model and local server address. The store's
 * provider is the shared state that the model lookup, the cache key and the fetch depend on, so it
 * has to be set before any of them is used. Ollama needs extra care because its cloud and local
 * forms are separate cards, while the store can also express the difference through OLLAMA_MODE.
 * Functions that change the state mark it dirty.
 */
#include "agent_desk/provider_choice.hpp"

#include <algorithm>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/panel_state.hpp"
#include "agent_desk/settings.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {
namespace {

// One row per provider. The strings are literals, so views made from them stay valid for the whole
// run.
struct CardText {
  ChatProvider provider;
  const char* cache_key;
  const char* label;
  TextKey description;
};

// The labels are names; the descriptions come from the text table in the interface language.
const CardText kCards[] = {
    {ChatProvider::open_ai, "openai", "OpenAI", TextKey::gpt_models_chat_completions},
    {ChatProvider::anthropic, "anthropic", "Anthropic", TextKey::claude_models_messages_api},
    {ChatProvider::google, "google", "Google Gemini", TextKey::gemini_generative_language},
    {ChatProvider::deep_seek, "deepseek", "DeepSeek", TextKey::deepseek_chat_openai_compatible},
    {ChatProvider::groq, "groq", "Groq", TextKey::groqcloud_fast_inference},
    {ChatProvider::open_router, "openrouter", "OpenRouter", TextKey::many_models_through_one_route},
    {ChatProvider::mistral, "mistral", "Mistral", TextKey::mistral_la_plateforme},
    {ChatProvider::azure_open_ai, "azure_openai", "Azure OpenAI", TextKey::hosted_on_azure_openai_models},
    {ChatProvider::ollama, "ollama:cloud", "Ollama Cloud", TextKey::openai_compatible_gpt_oss_and},
    {ChatProvider::ollama_local, "ollama:local", "Ollama Local", TextKey::ollama_on_this_computer_no},
    {ChatProvider::custom, "custom", "Custom", TextKey::openai_compatible_your_own_endpoint},
};

// A provider without a row falls back to the first one, OpenAI, so the returned reference is valid
// for any value.
const CardText& card(ChatProvider p) {
  for (const auto& c : kCards)
    if (c.provider == p) return c;
  return kCards[0];
}

constexpr std::string_view kEmDash = "\xE2\x80\x94";

}  // namespace

std::string_view provider_full_label(ChatProvider p) { return card(p).label; }

std::string provider_short_label(ChatProvider p) {
  std::string label(card(p).label);
  // Compared with its leading space, so only a separate last word is removed: "Ollama Cloud"
  // becomes "Ollama". The size test comes first because the subtraction would wrap around for a
  // shorter label such as "Groq".
  constexpr std::string_view cloud = " Cloud";
  if (label.size() >= cloud.size() && label.compare(label.size() - cloud.size(), cloud.size(), cloud) == 0)
    label.erase(label.size() - cloud.size());
  return label;
}

std::string_view provider_card_description(ChatProvider p, AppLocale lang) { return lookup_text(lang, card(p).description); }
std::string_view provider_card_key(ChatProvider p) { return card(p).cache_key; }

std::string provider_cache_key(const AgentDeskStore& store) {
  // The stored provider alone does not tell cloud from local here, so the resolved endpoint
  // decides. This keeps the two model lists under separate keys.
  if (store.chat_provider == ChatProvider::ollama)
    return is_ollama_cloud(resolve_chat_endpoint(store, nullptr)) ? "ollama:cloud" : "ollama:local";
  return std::string(provider_card_key(store.chat_provider));
}

std::string current_model(const AgentDeskStore& store) {
  std::string label = current_model_label(store);
  // A lone em dash is the label's way of showing that there is no model; it must not reach the
  // editable model field as if it were a name.
  if (label == kEmDash) label.clear();
  return label;
}

void reset_provider_dialog_editor(ProviderEditor& editor) {
  // The wipe has to precede the assignment, which by itself gives no guarantee that the old key's
  // bytes are overwritten.
  wipe_key_buffer(editor.key_input);
  editor = ProviderEditor{};
  editor.provider = ChatProvider::ollama;
}

// load_provider_editor looks up the key by editor.provider, so the provider must be final, with
// ollama resolved to its card, before that call. The model text set earlier survives it.
void fill_provider_editor(ProviderEditor& editor, const AgentDeskStore& store) {
  editor.initialised = true;
  editor.model_text = current_model(store);
  editor.provider = store.chat_provider;
  if (editor.provider == ChatProvider::ollama && !is_ollama_cloud(resolve_chat_endpoint(store, nullptr)))
    editor.provider = ChatProvider::ollama_local;
  load_provider_editor(editor, store);
}

// Moving to another card discards a typed but unsaved key, because loading the editor wipes its
// buffer.
void select_provider(AgentDeskState& state, ProviderEditor& editor, ChatProvider p) {
  editor.provider = p;
  load_provider_editor(editor, state.store);
  state.store.chat_provider = p;
  // Only the two Ollama cards touch the mode; choosing any other provider leaves the previous mode
  // in place.
  if (p == ChatProvider::ollama) set_global_env(state.store, "OLLAMA_MODE", "cloud");
  if (p == ChatProvider::ollama_local) set_global_env(state.store, "OLLAMA_MODE", "local");
  state.dirty = true;
  // Read last, since current_model works from the store and needs the new provider and mode
  // already written there.
  editor.model_text = current_model(state.store);
}

void choose_model(AgentDeskState& state, std::string_view name) {
  // The variable's name depends on the store's provider, so a model chosen before switching
  // providers is written under the old one.
  set_global_env(state.store, model_env_var(state.store), std::string(trim(name)));
  state.dirty = true;
}

std::string local_server_url(const AgentDeskStore& store) {
  for (const auto& v : store.global_env) {
    // The first entry of this name decides, the same one set_global_env replaces. A blank value
    // yields the default address instead of an empty field.
    if (v.key != "OLLAMA_LOCAL_URL") continue;
    const std::string_view shown = trim(v.value);
    return shown.empty() ? std::string(kOllamaLocalUrl) : std::string(shown);
  }
  return kOllamaLocalUrl;
}

void set_local_server_url(AgentDeskState& state, std::string text) {
  set_global_env(state.store, "OLLAMA_LOCAL_URL", std::move(text));
  state.dirty = true;
}

ModelFetchNews start_provider_fetch(ModelBook& book, jobs::JobRunner& runner, const AgentDeskStore& store,
                                    double now) {
  // Endpoint, label and cache key are all derived from the same store, so the fetched list is
  // filed under the provider it was requested from.
  return book.start_fetch(runner, resolve_chat_endpoint(store, nullptr), provider_short_label(store.chat_provider),
                          provider_cache_key(store), now);
}

// Failures and finished lists lead with the provider's label, as in "Groq: 3 model(s)"; progress
// messages lead with the application's name.
std::string model_fetch_status(const ModelFetchNews& news, AppLocale lang) {
  switch (news.kind) {
    case ModelFetchNews::Kind::Loading:
      return "AgentDesk: " + tr_fmt(lang, TextKey::loading_models, {news.label});
    case ModelFetchNews::Kind::Slow:
      return "AgentDesk: " + tr_fmt(lang, TextKey::is_slow_not_recommended, {news.label});
    case ModelFetchNews::Kind::Failed:
      return news.label + ": " + news.error;
    case ModelFetchNews::Kind::Listed:
      return news.label + ": " + std::to_string(news.count) + " model(s)";
  }
  return {};
}

}  // namespace wd::agent_desk
