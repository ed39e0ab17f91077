#pragma once
// Layout of the generated text table.
#include <cstdint>

#include "i18n/text_keys.hpp"

namespace wd::i18n_detail {

struct TextEntry {
  const char* text[10];
  std::uint16_t len[10];
  bool single;                 // one text serves every language
  std::uint16_t fallback_mask; // bit l set: language l had no text of its own and shows English
};

// Indexed by key number; numbers that are no key hold an empty entry.
extern const TextEntry kTextEntries[kTextKeyMax + 1];

}  // namespace wd::i18n_detail
