/*
 * Keeps the interface language as a temporary value in the context's id memory and looks texts up
 * in it. The language is read afresh with each text, so a change shows from the next lookup on.
 */
#include "i18n.hpp"

#include <imgui.h>

#include "id_memory.hpp"

namespace wd {

namespace {

ImGuiID lang_id() {
  static const ImGuiID id = mem::make_id("workdeck_current_lang");
  return id;
}

}  // namespace

AppLocale current_lang(ImGuiContext* ctx) {
  if (!ctx) ctx = ImGui::GetCurrentContext();
  // Reached with a null argument and no current context, as before the GUI starts, where memory()
  // would assert.
  if (!ctx) return AppLocale::ZhHans;
  return mem::memory(ctx).get_or<AppLocale>(lang_id(), AppLocale::ZhHans);
}

void set_current_lang(ImGuiContext* ctx, AppLocale lang) {
  mem::memory(ctx).insert<AppLocale>(lang_id(), lang);
}

std::string_view tr(TextKey key) {
  return lookup_text(current_lang(), key);
}

std::string tr_prefixed(ImGuiContext* ctx, std::string_view prefix, TextKey key) {
  return tr_prefixed(current_lang(ctx), prefix, key);
}

std::string tr_prefixed_fmt(ImGuiContext* ctx, std::string_view prefix, TextKey key,
                            std::initializer_list<std::string_view> args) {
  return tr_prefixed_fmt(current_lang(ctx), prefix, key, args);
}

std::string tr_count(ImGuiContext* ctx, std::uint64_t n) {
  const std::string count = std::to_string(n);
  return tr_fmt(current_lang(ctx), TextKey::rows, {count});
}

}  // namespace wd
