#pragma once
// What the provider dialog does to the store, apart from drawing: the provider cards (labels,
// descriptions, cache keys), opening the editor on the store's provider, choosing a provider,
// the model choice, the local model server's address, and starting and
// reporting the model-list fetch of the store's provider.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/model_cache.hpp"
#include "agent_desk/provider_keys.hpp"
#include "common/jobs.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk {

// The providers the dialog offers as cards, in their order.
inline constexpr std::array<ChatProvider, 5> kDialogProviders = {ChatProvider::ollama_local, ChatProvider::ollama,
                                                                 ChatProvider::open_ai, ChatProvider::anthropic,
                                                                 ChatProvider::custom};

// The full label of a provider ("Ollama Cloud" for the cloud service), its label without a
// trailing " Cloud", and the one-line description of its card in a language.
std::string_view provider_full_label(ChatProvider p);
std::string provider_short_label(ChatProvider p);
std::string_view provider_card_description(ChatProvider p, AppLocale lang);
// The key of a provider's model list, fetch state and latency: a card's fixed key ("ollama:cloud"
// for the cloud card), and the key of the store's provider (the mode decides for ollama).
std::string_view provider_card_key(ChatProvider p);
std::string provider_cache_key(const AgentDeskStore& store);

// The model a chat would use now, empty when there is none.
std::string current_model(const AgentDeskStore& store);

// Opening the dialog: the editor starts empty on the cloud provider and is not yet filled.
void reset_provider_dialog_editor(ProviderEditor& editor);
// The first frame of an opening: the current model, the store's provider (ollama resolved into
// the cloud or the local card) and its first stored key.
void fill_provider_editor(ProviderEditor& editor, const AgentDeskStore& store);
// A click on a card: the editor moves to the provider (its first key, or empty), the store's
// provider and, for the two Ollama cards, OLLAMA_MODE follow; the model field shows the new
// provider's current model. The caller starts the model-list fetch.
void select_provider(AgentDeskState& state, ProviderEditor& editor, ChatProvider p);

// Writes a chosen or typed model (trimmed) into the model variable of the store's provider.
void choose_model(AgentDeskState& state, std::string_view name);

// The local model server's address as the dialog shows it: OLLAMA_LOCAL_URL trimmed, or the
// default when it is missing or blank. Setting it stores the text as typed.
std::string local_server_url(const AgentDeskStore& store);
void set_local_server_url(AgentDeskState& state, std::string text);

// Starts listing the models of the store's provider with its variables (keys opened).
ModelFetchNews start_provider_fetch(ModelBook& book, jobs::JobRunner& runner, const AgentDeskStore& store,
                                    double now);
// The status line for what a fetch reported: "AgentDesk: Loading … models…", "AgentDesk: … is
// slow — not recommended", "<label>: <error>" or "<label>: <n> model(s)".
std::string model_fetch_status(const ModelFetchNews& news, AppLocale lang);

}  // namespace wd::agent_desk
