#pragma once
// Per-id memory of a GUI context, shared by every panel:
// - temporary values of any type kept per ImGuiID for the run (selected tabs, open windows,
//   drag states); never written to disk;
// - persisted values, texts kept in a key-value storage that the shell saves and restores
//   (split sizes, rail states, the "app" value).
// The memory belongs to the context and goes away with it.
#include <imgui.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace wd::mem {

// Ids made from texts alone, the same in every window and module (independent of the id stack).
ImGuiID make_id(std::string_view text);
ImGuiID make_id(std::string_view first, std::string_view second);

// Texts by key. `dirty` tells the shell that something changed since it last saved.
class KeyValueStorage {
 public:
  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string value);
  void remove(std::string_view key);
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  // Replaces everything (the shell restoring what it saved); leaves the storage clean.
  void replace_all(std::map<std::string, std::string, std::less<>> entries);
  bool dirty() const { return dirty_; }
  void mark_saved() { dirty_ = false; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  bool dirty_ = false;
};

class IdMemory {
 public:
  // Temporary values. A slot holds one value of one type; reading it as another type finds
  // nothing, and storing a value of another type replaces it.
  template <class T>
  const T* find(ImGuiID id) const {
    auto it = temp_.find(id);
    if (it == temp_.end() || it->second.type != typeid(T)) return nullptr;
    return static_cast<const T*>(it->second.value.get());
  }
  template <class T>
  T get_or(ImGuiID id, T fallback) const {
    const T* value = find<T>(id);
    return value ? *value : std::move(fallback);
  }
  template <class T>
  void insert(ImGuiID id, T value) {
    temp_.insert_or_assign(id, Slot{typeid(T), std::make_shared<T>(std::move(value))});
  }
  // The value kept under the id, inserted first when the slot holds none of this type. The
  // reference stays valid until the slot is replaced or removed.
  template <class T>
  T& get_or_insert(ImGuiID id, T initial = T{}) {
    if (const T* value = find<T>(id)) return *const_cast<T*>(value);
    auto holder = std::make_shared<T>(std::move(initial));
    T& ref = *holder;
    temp_.insert_or_assign(id, Slot{typeid(T), std::move(holder)});
    return ref;
  }
  void remove(ImGuiID id) { temp_.erase(id); }
  std::size_t temp_count() const { return temp_.size(); }

  // Persisted values, kept in the storage under "id:<8 hex digits>".
  std::optional<std::string> persisted_text(ImGuiID id) const;
  void set_persisted_text(ImGuiID id, std::string text);
  // A 32-bit float written so that it reads back exactly; a text that is not a number is none.
  std::optional<float> persisted_f32(ImGuiID id) const;
  void set_persisted_f32(ImGuiID id, float value);
  static std::string persisted_key(ImGuiID id);

  KeyValueStorage& storage() { return storage_; }
  const KeyValueStorage& storage() const { return storage_; }

 private:
  struct Slot {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::unordered_map<ImGuiID, Slot> temp_;
  KeyValueStorage storage_;
};

// The memory of a context (the current one when null), created on first use.
IdMemory& memory(ImGuiContext* ctx = nullptr);
// Whether a memory exists for the context (it is dropped when the context is destroyed).
bool has_memory(ImGuiContext* ctx);

}  // namespace wd::mem
