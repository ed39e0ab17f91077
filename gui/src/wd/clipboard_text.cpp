// The clipboard's text side (see wd/clipboard.hpp), with the window's own library: every panel
// copies through it.
#include <imgui.h>

#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "wd/clipboard.hpp"

namespace wd::clipboard {

bool set_text(std::string_view text) {
  if (!clipboard_limit::fits(text.size())) return false;
  ImGui::SetClipboardText(std::string(text).c_str());
  return true;
}

std::string refused_text(std::size_t bytes, bool use_export) {
  return tr_fmt(current_lang(), use_export ? TextKey::not_copied_is_more_than_11980 : TextKey::not_copied_is_more_than_11981,
                {fmt_byte_size(bytes)});
}

std::string text() {
  const char* t = ImGui::GetClipboardText();
  return t ? std::string(t) : std::string();
}

}  // namespace wd::clipboard
