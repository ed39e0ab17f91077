/*
 * Finds the memory that belongs to a GUI context, made on first use and erased by a shutdown hook,
 * and keeps persisted values as texts under keys derived from their ids. The mutex covers the map
 * of contexts alone: the reference memory() returns is used after the lock is released.
 */
#include "id_memory.hpp"

#include <imgui_internal.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace wd::mem {

ImGuiID make_id(std::string_view text) {
  return ImHashStr(text.data(), text.size(), 0);
}

ImGuiID make_id(std::string_view first, std::string_view second) {
  // The hash is a running checksum, so the first text's length goes in between: otherwise
  // ("ab", "c") and ("a", "bc") would share an id.
  const std::uint64_t first_length = first.size();
  const ImGuiID seed = ImHashData(&first_length, sizeof first_length, make_id(first));
  return ImHashStr(second.data(), second.size(), seed);
}

std::optional<std::string> KeyValueStorage::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void KeyValueStorage::set(std::string_view key, std::string value) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // An equal value leaves the dirty flag alone, so setting the same text every frame asks for no
    // save.
    if (it->second == value) return;
    it->second = std::move(value);
  } else {
    entries_.emplace(std::string(key), std::move(value));
  }
  dirty_ = true;
}

void KeyValueStorage::remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  dirty_ = true;
}

void KeyValueStorage::replace_all(std::map<std::string, std::string, std::less<>> entries) {
  entries_ = std::move(entries);
  dirty_ = false;
}

std::string IdMemory::persisted_key(ImGuiID id) {
  char key[16];
  // Zero-padded upper-case hex: id 0x1A2B gives "id:00001A2B", 11 characters and the terminator in
  // a buffer of 16.
  std::snprintf(key, sizeof key, "id:%08X", id);
  return key;
}

std::optional<std::string> IdMemory::persisted_text(ImGuiID id) const {
  return storage_.get(persisted_key(id));
}

void IdMemory::set_persisted_text(ImGuiID id, std::string text) {
  storage_.set(persisted_key(id), std::move(text));
}

std::optional<float> IdMemory::persisted_f32(ImGuiID id) const {
  std::optional<std::string> text = persisted_text(id);
  if (!text) return std::nullopt;
  float value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The number has to fill the whole text: "0.5" reads as 0.5, while "0.5px" stops before the end
  // and gives none.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void IdMemory::set_persisted_f32(ImGuiID id, float value) {
  char buffer[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float,
  // "0.1" for 0.1f.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  set_persisted_text(id, std::string(buffer, ec == std::errc() ? ptr : buffer));
}

namespace {

std::mutex contexts_mutex;
std::unordered_map<ImGuiContext*, std::unique_ptr<IdMemory>>& contexts() {
  static std::unordered_map<ImGuiContext*, std::unique_ptr<IdMemory>> all;
  return all;
}

void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
  std::lock_guard lock(contexts_mutex);
  contexts().erase(ctx);
}

}  // namespace

IdMemory& memory(ImGuiContext* ctx) {
  if (!ctx) ctx = ImGui::GetCurrentContext();
  IM_ASSERT(ctx && "no GUI context");
  std::lock_guard lock(contexts_mutex);
  auto [it, inserted] = contexts().try_emplace(ctx);
  // The hook is added together with the entry, so repeated calls do not pile up hooks on the
  // context.
  if (inserted) {
    it->second = std::make_unique<IdMemory>();
    // The memory lives as long as its context.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &forget_context;
    ImGui::AddContextHook(ctx, &hook);
  }
  return *it->second;
}

bool has_memory(ImGuiContext* ctx) {
  // Unlike memory(), this neither falls back to the current context nor creates an entry.
  std::lock_guard lock(contexts_mutex);
  return contexts().contains(ctx);
}

}  // namespace wd::mem
