#include "agent_desk/provider_choice.hpp"

#include <algorithm>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/panel_state.hpp"
#include "agent_desk/settings.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {
namespace {

struct CardText {
  ChatProvider provider;
  const char* cache_key;
  const char* label;
  const char* description;
};

// Labels and descriptions are the cards' own texts in every language.
const CardText kCards[] = {
    {ChatProvider::open_ai, "openai", "OpenAI", "GPT 系列 · Chat Completions"},
    {ChatProvider::anthropic, "anthropic", "Anthropic", "Claude 系列 · Messages API"},
    {ChatProvider::google, "google", "Google Gemini", "Gemini · Generative Language"},
    {ChatProvider::deep_seek, "deepseek", "DeepSeek", "DeepSeek Chat · OpenAI 兼容"},
    {ChatProvider::groq, "groq", "Groq", "GroqCloud · 高速推理"},
    {ChatProvider::open_router, "openrouter", "OpenRouter", "多模型路由 · OpenAI 兼容"},
    {ChatProvider::mistral, "mistral", "Mistral", "Mistral · La Plateforme"},
    {ChatProvider::azure_open_ai, "azure_openai", "Azure OpenAI", "Azure 托管 · OpenAI 模型"},
    {ChatProvider::ollama, "ollama:cloud", "Ollama Cloud", "OpenAI 兼容 · gpt-oss 等云端模型"},
    {ChatProvider::ollama_local, "ollama:local", "Ollama Local", "本机 Ollama · 无需 API Key"},
    {ChatProvider::custom, "custom", "Custom", "OpenAI 兼容 · 自定义 endpoint"},
};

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
  constexpr std::string_view cloud = " Cloud";
  if (label.size() >= cloud.size() && label.compare(label.size() - cloud.size(), cloud.size(), cloud) == 0)
    label.erase(label.size() - cloud.size());
  return label;
}

std::string_view provider_card_description(ChatProvider p) { return card(p).description; }
std::string_view provider_card_key(ChatProvider p) { return card(p).cache_key; }

std::string provider_cache_key(const AgentDeskStore& store) {
  if (store.chat_provider == ChatProvider::ollama)
    return is_ollama_cloud(resolve_chat_endpoint(store, nullptr)) ? "ollama:cloud" : "ollama:local";
  return std::string(provider_card_key(store.chat_provider));
}

std::string current_model(const AgentDeskStore& store) {
  std::string label = current_model_label(store);
  if (label == kEmDash) label.clear();
  return label;
}

void reset_provider_dialog_editor(ProviderEditor& editor) {
  wipe_key_buffer(editor.key_input);
  editor = ProviderEditor{};
  editor.provider = ChatProvider::ollama;
}

void fill_provider_editor(ProviderEditor& editor, const AgentDeskStore& store) {
  editor.initialised = true;
  editor.model_text = current_model(store);
  editor.provider = store.chat_provider;
  if (editor.provider == ChatProvider::ollama && !is_ollama_cloud(resolve_chat_endpoint(store, nullptr)))
    editor.provider = ChatProvider::ollama_local;
  load_provider_editor(editor, store);
}

void select_provider(AgentDeskState& state, ProviderEditor& editor, ChatProvider p) {
  editor.provider = p;
  load_provider_editor(editor, state.store);
  state.store.chat_provider = p;
  if (p == ChatProvider::ollama) set_global_env(state.store, "OLLAMA_MODE", "cloud");
  if (p == ChatProvider::ollama_local) set_global_env(state.store, "OLLAMA_MODE", "local");
  state.dirty = true;
  editor.model_text = current_model(state.store);
}

std::vector<std::string> picker_models(std::vector<std::string> cached, const std::string& current,
                                       const std::string& typed) {
  auto put_front = [&](const std::string& name) {
    if (!name.empty() && std::find(cached.begin(), cached.end(), name) == cached.end())
      cached.insert(cached.begin(), name);
  };
  put_front(current);
  put_front(typed);
  return cached;
}

void choose_model(AgentDeskState& state, std::string_view name) {
  set_global_env(state.store, model_env_var(state.store), std::string(trim(name)));
  state.dirty = true;
}

std::string local_server_url(const AgentDeskStore& store) {
  for (const auto& v : store.global_env) {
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
  return book.start_fetch(runner, resolve_chat_endpoint(store, nullptr), provider_short_label(store.chat_provider),
                          provider_cache_key(store), now);
}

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
