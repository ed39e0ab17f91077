/*
 * Works out where a chat turn sends its request and with which key, from stored settings, sealed
 * keys and environment variables. resolve_chat_endpoint flattens the store and project into one
 * map, and endpoint_from_env reads that map back into provider, address, model and key, so both
 * sides must agree on variable names. Those names come from one constant table, apart from the
 * Ollama ones that depend on local or cloud mode. Lookups fall back to the process environment, so
 * a result can depend on more than the map passed in.
 */
#include "agent_desk/endpoint.hpp"

#include <algorithm>
#include <cstdlib>

#include "agent_desk/settings.hpp"
#include "agent_desk/store.hpp"
#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace {

struct ProviderVars {
  ChatProvider provider;
  const char* key;
  const char* base;
  const char* model;
  const char* default_base;
  const char* label;
};

const ProviderVars kVars[] = {
    {ChatProvider::open_ai, "OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL", "https://api.openai.com/v1", "OpenAI"},
    {ChatProvider::anthropic, "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL", "https://api.anthropic.com/v1",
     "Anthropic"},
    {ChatProvider::google, "GOOGLE_API_KEY", "GOOGLE_API_BASE", "GOOGLE_MODEL",
     "https://generativelanguage.googleapis.com/v1beta/openai", "Google Gemini"},
    {ChatProvider::deep_seek, "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL", "DEEPSEEK_MODEL", "https://api.deepseek.com/v1",
     "DeepSeek"},
    {ChatProvider::groq, "GROQ_API_KEY", "GROQ_BASE_URL", "GROQ_MODEL", "https://api.groq.com/openai/v1", "Groq"},
    {ChatProvider::open_router, "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "OPENROUTER_MODEL",
     "https://openrouter.ai/api/v1", "OpenRouter"},
    {ChatProvider::mistral, "MISTRAL_API_KEY", "MISTRAL_BASE_URL", "MISTRAL_MODEL", "https://api.mistral.ai/v1", "Mistral"},
    {ChatProvider::azure_open_ai, "AZURE_OPENAI_API_KEY", "AZURE_OPENAI_ENDPOINT", "AZURE_OPENAI_MODEL", "",
     "Azure OpenAI"},
    {ChatProvider::ollama, "OLLAMA_API_KEY", "OLLAMA_CLOUD_URL", "OLLAMA_CLOUD_MODEL", kOllamaCloudUrl, "Ollama"},
    {ChatProvider::ollama_local, "OLLAMA_API_KEY", "OLLAMA_LOCAL_URL", "OLLAMA_LOCAL_MODEL", kOllamaLocalUrl,
     "Ollama Local"},
    {ChatProvider::custom, "API_KEY", "API_BASE_URL", "CUSTOM_MODEL", "", "Custom"},
};

// A provider without a row gets the first one, OpenAI, so the returned reference is always valid.
// A new provider therefore needs its own row, or it silently takes OpenAI's variables and address.
const ProviderVars& vars(ChatProvider p) {
  for (const auto& v : kVars)
    if (v.provider == p) return v;
  return kVars[0];
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view provider_key_var(ChatProvider p) { return vars(p).key; }
std::string_view provider_base_var(ChatProvider p) { return vars(p).base; }
std::string_view provider_model_var(ChatProvider p, bool cloud) {
  // Bypasses the table because this provider has two model variables. ollama_local has its own
  // row, so `cloud` has no effect on it.
  if (p == ChatProvider::ollama) return cloud ? "OLLAMA_CLOUD_MODEL" : "OLLAMA_LOCAL_MODEL";
  return vars(p).model;
}
std::string_view provider_default_base(ChatProvider p) { return vars(p).default_base; }

std::string provider_key_env_name(const ProviderApiKey& key) {
  auto t = trim(key.env_key);
  return t.empty() ? std::string(provider_key_var(key.provider)) : std::string(t);
}

Result<std::string> seal_secret(std::string_view plain) {
  // Empty input is never sealed, so "no key" stays an empty field that open_secret later reads as
  // none.
  if (plain.empty()) return std::string();
  auto sealed = seal::seal(plain);
  if (!sealed) {
    const char* what = sealed.error().kind == seal::SealError::CryptoInit ? "crypto init failed: " : "encrypt failed: ";
    return fail(what + sealed.error().detail);
  }
  return std::move(*sealed);
}

Result<std::optional<std::string>> open_secret(std::string_view sealed) {
  // Tells "nothing stored" apart from "cannot be opened": blank text is a success holding no
  // value, a blob that fails is an error. Callers have to test both layers.
  if (trim(sealed).empty()) return std::optional<std::string>();
  auto opened = seal::open(trim(sealed));
  if (!opened) {
    switch (opened.error().kind) {
      case seal::OpenError::Decode:
      case seal::OpenError::Corrupt:
        return fail("corrupt secret blob");
      default:
        return fail("decrypt secret failed");
    }
  }
  return std::optional<std::string>(std::move(*opened));
}

EnvMap resolve_chat_endpoint(const AgentDeskStore& store, const AgentDeskProject* project) {
  EnvMap env;
  // The order of the writes is the precedence, since each assignment replaces an earlier value of
  // the same name. With MODE=a globally and MODE=b in the project, the map ends with b.
  for (const auto& e : store.global_env)
    if (!e.key.empty()) env[e.key] = e.value;
  if (project)
    for (const auto& e : project->env)
      if (!e.key.empty()) env[e.key] = e.value;
  for (const auto& k : store.api_keys) {
    if (!k.enabled || trim(k.key_enc).empty()) continue;
    auto opened = open_secret(k.key_enc);
    if (!opened || !*opened) continue;  // a key that does not open is passed over
    // Two enabled keys that resolve to the same variable overwrite each other, so the later one in
    // the store wins. The base address is written only after its key has opened, so a skipped key
    // leaves the address alone too.
    env[provider_key_env_name(k)] = **opened;
    auto base = trim(k.base_url);
    if (!base.empty()) env[std::string(provider_base_var(k.provider))] = std::string(base);
  }
  // Written last so that a global or project variable of this name cannot override the provider
  // chosen in the store.
  env["AGENTDESK_CHAT_PROVIDER"] = chat_provider_name(store.chat_provider);
  return env;
}

// Disabled keys and keys that do not open are listed as well, because only the name matters here.
// Names keep their first-seen order without repeats: both Ollama rows use OLLAMA_API_KEY, which
// appears once.
std::vector<std::string> key_variable_names(const AgentDeskStore& store) {
  std::vector<std::string> out;
  auto add = [&](std::string n) {
    if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  };
  for (const auto& v : kVars) add(v.key);
  for (const auto& k : store.api_keys) add(provider_key_env_name(k));
  add("AGENTDESK_SEARCH_API_KEY");
  return out;
}

std::optional<std::string> lookup_env(const EnvMap& env, const std::string& name) {
  auto it = env.find(name);
  // An entry in the map wins even when its value is empty; the process environment is asked only
  // when the name is absent.
  if (it != env.end()) return it->second;
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

bool is_ollama_cloud(const EnvMap& env) {
  auto p = lookup_env(env, "AGENTDESK_CHAT_PROVIDER");
  if (p && *p == "ollama_local") return false;
  auto mode = lookup_env(env, "OLLAMA_MODE");
  return mode && *mode == "cloud";
}

std::string model_env_var(const AgentDeskStore& store) {
  bool cloud = false;
  for (const auto& e : store.global_env) {
    if (e.key == "OLLAMA_MODE") {
      cloud = e.value == "cloud";
      break;
    }
  }
  return std::string(provider_model_var(store.chat_provider, cloud));
}

ChatEndpoint endpoint_from_env(const EnvMap& env) {
  ChatEndpoint ep;
  if (auto name = lookup_env(env, "AGENTDESK_CHAT_PROVIDER"))
    if (auto p = chat_provider_from_name(trim(*name))) ep.provider = *p;
  bool cloud = ep.provider == ChatProvider::ollama && is_ollama_cloud(env);
  // Plain ollama outside cloud mode must read the local address, while its table row holds the
  // cloud one. The default below makes the same switch by borrowing the ollama_local row. With no
  // variables set, the result is ollama at kOllamaLocalUrl.
  std::string base_var = ep.provider == ChatProvider::ollama && !cloud ? "OLLAMA_LOCAL_URL"
                                                                       : std::string(provider_base_var(ep.provider));
  auto base = lookup_env(env, base_var);
  ep.base_url = base && !trim(*base).empty()
                    ? std::string(trim(*base))
                    : std::string(provider_default_base(ep.provider == ChatProvider::ollama && !cloud
                                                            ? ChatProvider::ollama_local
                                                            : ep.provider));
  while (!ep.base_url.empty() && ep.base_url.back() == '/') ep.base_url.pop_back();
  ep.model = std::string(trim(lookup_env(env, std::string(provider_model_var(ep.provider, cloud))).value_or("")));
  ep.key = std::string(trim(lookup_env(env, std::string(provider_key_var(ep.provider))).value_or("")));
  return ep;
}

std::string expand_env_refs(std::string_view text, const EnvMap& env) {
  std::string out(text);
  if (env.empty()) return out;
  std::vector<const std::pair<const std::string, std::string>*> keys;
  for (const auto& kv : env)
    if (!kv.first.empty()) keys.push_back(&kv);
  // Longer names go first so that a short one cannot eat the start of a longer one. With keys "A"
  // and "A-B", the text "$A-B" would otherwise match "$A", because "-" ends a name.
  std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* kv : keys) {
    const std::string& key = kv->first;
    const std::string& value = kv->second;
    // "${KEY}" everywhere, all at once.
    std::string braced = "${" + key + "}";
    // The result is built in a second string, so this search never meets the value it has just
    // inserted.
    std::string next;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(braced, pos)) != std::string::npos; pos = hit + braced.size()) {
      next.append(out, pos, hit - pos);
      next += value;
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
    // "$KEY" where the name ends there.
    std::string bare = "$" + key;
    next.clear();
    pos = 0;
    std::size_t from = 0;
    for (std::size_t hit; (hit = out.find(bare, from)) != std::string::npos;) {
      std::size_t end = hit + bare.size();
      // The name goes on, so this is a different variable. Only `from` moves; `pos` stays, and the
      // skipped text is copied with the next match or the tail. With A=1, "$AB $A" skips the hit
      // at 0, replaces the one at 4 and gives "$AB 1".
      if (end < out.size() && name_char(out[end])) {
        from = hit + 1;
        continue;
      }
      next.append(out, pos, hit - pos);
      next += value;
      pos = from = end;
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

bool is_chat_model(std::string_view name) {
  std::string n = ascii_lower(trim(name));
  if (n == "\xE2\x80\x94") return false;
  // Exclusions run before the markers because a name can match both: "gpt-4o-mini-tts" contains
  // "gpt-4o" but is refused for "tts".
  for (const char* bad : {"embed", "whisper", "tts", "dall-e", "moderation", "o1-mini", "o3-mini", "o4-mini"})
    if (n.find(bad) != std::string::npos) return false;
  static const char* const kMarkers[] = {
      "gpt-4o",         "gpt-4.1",          "gpt-4-turbo", "gpt-5",        "chatgpt-4o",   "claude-3",
      "claude-sonnet",  "claude-opus",      "claude-haiku", "gemini",      "llava",        "bakllava",
      "moondream",      "minicpm-v",        "qwen-vl",     "qwen2-vl",     "qwen2.5-vl",   "qwen3-vl",
      "llama3.2-vision", "llama-3.2-vision", "pixtral",    "grok-2-vision", "grok-vision", "phi-3-vision",
      "phi3-vision",    "internvl",         "cogvlm",      "yi-vl",        "deepseek-vl",  "-vl",
      "vision"};
  for (const char* m : kMarkers)
    if (n.find(m) != std::string::npos) return true;
  return false;
}

std::string provider_chip_label(ChatProvider p) { return vars(p).label; }

}  // namespace wd::agent_desk
