#pragma once
// The key editor of the provider dialog: a typed API key lives only in the editor's buffer until
// it is sealed into the store, then the buffer is wiped; the editor keeps nothing of a saved key
// but its last four characters (and only when the stored key opens).
#include <cstdint>
#include <string>
#include <string_view>

#include "agent_desk/store.hpp"

namespace wd::agent_desk {

enum class KeyMessage : std::uint8_t {
  None,
  EnterKey,        // "Enter an API Key"
  EnterNewOrKeep,  // "Enter a new API Key, or leave blank to keep the current one"
  EntryNotFound,   // "Entry not found"
  SealFailed,      // the sealing error, in `message_detail`
};

struct ProviderEditor {
  ChatProvider provider = ChatProvider::open_ai;
  std::string key_input;    // the password field's buffer
  std::string key_preview;  // last four characters of the stored key, or empty
  std::string base_url;
  KeyMessage message = KeyMessage::None;
  std::string message_detail;
  std::string key_id;  // the edited entry of `api_keys`; empty for a provider without one
  bool key_edited = false;
  bool has_saved_key = false;
  std::string model_text;
  bool initialised = false;
};

enum class KeyOutcome : std::uint8_t { None, Saved, ModelUpdated, Cleared };

// Overwrites and empties a buffer that held a key.
void wipe_key_buffer(std::string& buffer);
// The last four Unicode characters of a text (all of it when shorter).
std::string last_four_chars(std::string_view text);

// Fills the editor from the first entry of its provider in `api_keys`, or resets it when there is
// none; the key buffer is wiped, `key_edited` cleared, `model_text` and `initialised` kept.
void load_provider_editor(ProviderEditor& editor, const AgentDeskStore& store);
// Sets a global variable, replacing the first of that name or appending one.
void set_global_env(AgentDeskStore& store, std::string_view key, std::string value);

// "Encrypt and save key": seals the typed key into the editor's entry (making the entry on the
// first save), writes a typed model into the provider's model variable, and reports what happened;
// refusals leave a message in the editor. `now_ns` names a new entry ("akey_<now_ns>").
KeyOutcome save_provider_key(AgentDeskState& state, ProviderEditor& editor, std::int64_t now_ns);
// "Clear key": removes the edited entry and loads the next one of the provider (or resets).
KeyOutcome clear_provider_key(AgentDeskState& state, ProviderEditor& editor);

}  // namespace wd::agent_desk
