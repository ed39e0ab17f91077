#pragma once
// The interface language kept in the GUI context, and the text helpers that read it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"

struct ImGuiContext;

namespace wd {

// The language kept in the context (the current one when null); zh-Hans while none is kept.
AppLocale current_lang(ImGuiContext* ctx = nullptr);
// Keeps the language in the context, replacing the one kept before.
void set_current_lang(ImGuiContext* ctx, AppLocale lang);
inline void set_current_lang(AppLocale lang) { set_current_lang(nullptr, lang); }

// The text of a key in the current context's language.
std::string_view tr(TextKey key);
// "<prefix>: <text>" and "<prefix>: <text with arguments>" in the context's language.
std::string tr_prefixed(ImGuiContext* ctx, std::string_view prefix, TextKey key);
std::string tr_prefixed_fmt(ImGuiContext* ctx, std::string_view prefix, TextKey key,
                            std::initializer_list<std::string_view> args);
// "{} rows" filled with n, in the context's language.
std::string tr_count(ImGuiContext* ctx, std::uint64_t n);

}  // namespace wd
