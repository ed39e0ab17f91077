/*
 * Moves API keys between the dialog's editor and the store, keeping the plain text as short-lived
 * as possible. A typed key is trimmed, sealed and stored, after which load_provider_editor wipes
 * the buffer and refills the editor from the store. The editor's key_id ties it to one stored
 * entry: empty means that saving creates an entry, otherwise saving and clearing act on that id.
 * Refusals are reported through the editor's message fields, and changes to be persisted through
 * the state's dirty flag.
 */
#include "agent_desk/provider_keys.hpp"

#include <algorithm>

#include "agent_desk/endpoint.hpp"

namespace wd::agent_desk {
namespace {

// Strips the six ASCII blanks at both ends only; blanks inside the text stay.
std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool blank_text(std::string_view s) { return trimmed(s).empty(); }

// The pointer goes into api_keys and becomes invalid once entries are added or removed.
ProviderApiKey* find_entry(AgentDeskStore& store, const std::string& id) {
  for (auto& k : store.api_keys)
    if (k.id == id) return &k;
  return nullptr;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores,
// which it could do for a string that is cleared right afterwards.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Seals the trimmed text; the plain copy is wiped before returning.
Result<std::string> seal_typed(const std::string& input) {
  std::string plain = trimmed(input);
  auto sealed = seal_secret(plain);
  wipe(plain);
  return sealed;
}

void report(ProviderEditor& editor) {
  editor.message = KeyMessage::None;
  editor.message_detail.clear();
}

// Records why a save was turned down. The key buffer is left alone, so the user can correct the
// input and try again.
void refuse(ProviderEditor& editor, KeyMessage message, std::string detail = {}) {
  editor.message = message;
  editor.message_detail = std::move(detail);
}

}  // namespace

void wipe_key_buffer(std::string& buffer) { wipe(buffer); }

// Walks back from the end and skips UTF-8 continuation bytes (10xxxxxx), so no character is split.
// For "abc密钥", 9 bytes long, pos goes 9, 6, 3, 2, 1 and the result is "bc密钥".
std::string last_four_chars(std::string_view text) {
  std::size_t pos = text.size();
  int chars = 0;
  while (pos > 0 && chars < 4) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    ++chars;
  }
  return std::string(text.substr(pos));
}

// Everything tied to the previous entry is reset before the lookup, so a provider without an entry
// shows no leftover key, address or message. editor.provider must be set beforehand.
void load_provider_editor(ProviderEditor& editor, const AgentDeskStore& store) {
  wipe(editor.key_input);
  editor.key_preview.clear();
  editor.key_id.clear();
  editor.base_url.clear();
  editor.has_saved_key = false;
  editor.key_edited = false;
  editor.message = KeyMessage::None;
  editor.message_detail.clear();
  auto it = std::find_if(store.api_keys.begin(), store.api_keys.end(),
                         [&](const ProviderApiKey& k) { return k.provider == editor.provider; });
  if (it == store.api_keys.end()) return;
  editor.key_id = it->id;
  editor.base_url = it->base_url;
  // Depends on the sealed text being present, not on it opening: a key that cannot be opened still
  // counts as saved but has no preview.
  editor.has_saved_key = !blank_text(it->key_enc);
  if (auto opened = open_secret(it->key_enc); opened && *opened) {
    editor.key_preview = last_four_chars(**opened);
    // The opened key is needed only for its last four characters and is wiped as soon as they are
    // copied.
    wipe(**opened);
  }
}

void set_global_env(AgentDeskStore& store, std::string_view key, std::string value) {
  for (auto& v : store.global_env)
    if (v.key == key) {
      v.value = std::move(value);
      return;
    }
  store.global_env.push_back(EnvVar{std::string(key), std::move(value)});
}

// Handles three situations: a first key for the provider, a model change without any key, and an
// update of an existing entry. Saved is returned only after the editor has been refilled from the
// store.
KeyOutcome save_provider_key(AgentDeskState& state, ProviderEditor& editor, std::int64_t now_ns) {
  AgentDeskStore& store = state.store;
  // Set first because model_env_var reads the store's provider; otherwise the model would go into
  // the previous provider's variable.
  store.chat_provider = editor.provider;
  const std::string model = trimmed(editor.model_text);
  if (!model.empty()) set_global_env(store, model_env_var(store), model);
  const std::string var(provider_key_var(editor.provider));
  const std::string base = trimmed(editor.base_url);

  std::string saved_id;
  if (editor.key_id.empty()) {
    if (!blank_text(editor.key_input)) {
      // Sealing comes before the entry is built, so a failure adds no entry to the list.
      auto sealed = seal_typed(editor.key_input);
      if (!sealed) {
        refuse(editor, KeyMessage::SealFailed, sealed.error());
        return KeyOutcome::None;
      }
      ProviderApiKey entry;
      // The id is unique only as far as `now_ns` is; a caller must pass a different value for each
      // new entry, as lookups and removal go by id.
      entry.id = "akey_" + std::to_string(now_ns);
      entry.provider = editor.provider;
      entry.key_enc = std::move(*sealed);
      entry.env_key = var;
      entry.base_url = base;
      entry.enabled = true;
      // Copied before the entry is moved into the list, since its id can no longer be relied on
      // after that.
      saved_id = entry.id;
      store.api_keys.push_back(std::move(entry));
      state.dirty = true;
    } else if (!model.empty()) {
      // With no key typed and none stored, a model name is enough to save: the choice is kept and
      // the outcome says that only the model changed.
      state.dirty = true;
      report(editor);
      return KeyOutcome::ModelUpdated;
    } else {
      refuse(editor, KeyMessage::EnterKey);
      return KeyOutcome::None;
    }
  } else {
    ProviderApiKey* entry = find_entry(store, editor.key_id);
    if (!entry) {
      refuse(editor, KeyMessage::EntryNotFound);
      return KeyOutcome::None;
    }
    entry->provider = editor.provider;
    entry->label.clear();
    entry->env_key = var;
    entry->base_url = base;
    entry->enabled = true;
    // An untouched key field keeps the sealed key as it is, so address or model can change without
    // retyping the key. A field that was edited and left blank is refused rather than stored as an
    // empty key.
    if (editor.key_edited) {
      if (blank_text(editor.key_input)) {
        refuse(editor, KeyMessage::EnterNewOrKeep);
        return KeyOutcome::None;
      }
      auto sealed = seal_typed(editor.key_input);
      if (!sealed) {
        refuse(editor, KeyMessage::SealFailed, sealed.error());
        return KeyOutcome::None;
      }
      entry->key_enc = std::move(*sealed);
    } else if (blank_text(entry->key_enc)) {
      refuse(editor, KeyMessage::EnterKey);
      return KeyOutcome::None;
    }
    saved_id = entry->id;
    state.dirty = true;
  }
  report(editor);
  // Refill from the saved entry: the buffer is wiped and the hint shows the last four characters.
  const std::string keep_model = editor.model_text;
  load_provider_editor(editor, store);
  // Loading picks the provider's first entry. If entries A and B share a provider and B was saved,
  // the editor now holds A and has to be pointed back at B.
  if (editor.key_id != saved_id) {
    // The saved entry is not the provider's first one: edit it all the same.
    if (const ProviderApiKey* e = find_entry(store, saved_id)) {
      editor.key_id = e->id;
      editor.base_url = e->base_url;
      editor.has_saved_key = !blank_text(e->key_enc);
      editor.key_preview.clear();
      if (auto opened = open_secret(e->key_enc); opened && *opened) {
        editor.key_preview = last_four_chars(**opened);
        wipe(**opened);
      }
    }
  }
  editor.model_text = keep_model;
  editor.initialised = true;
  return KeyOutcome::Saved;
}

KeyOutcome clear_provider_key(AgentDeskState& state, ProviderEditor& editor) {
  KeyOutcome outcome = KeyOutcome::None;
  if (!editor.key_id.empty()) {
    auto& keys = state.store.api_keys;
    const auto before = keys.size();
    // Removal goes by id, so other keys of the same provider remain, and the reload below shows
    // the first of them.
    std::erase_if(keys, [&](const ProviderApiKey& k) { return k.id == editor.key_id; });
    // Comparing sizes marks the state dirty only when an entry was really removed.
    if (keys.size() != before) state.dirty = true;
    outcome = KeyOutcome::Cleared;
  }
  load_provider_editor(editor, state.store);
  editor.initialised = true;
  return outcome;
}

}  // namespace wd::agent_desk
