#pragma once
// Font files built into the program at build time.
#include <span>

namespace wd::fonts {

// The Lucide icon font (lucide-static, pinned): every icon of the interface is one of its
// private-use characters.
std::span<const unsigned char> lucide_ttf();
// The built-in text and monospace faces, used when the system offers no font at all.
std::span<const unsigned char> builtin_text_ttf();
std::span<const unsigned char> builtin_mono_ttf();

}  // namespace wd::fonts
