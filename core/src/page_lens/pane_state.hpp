#pragma once
// The captured entries of a PageLens session as far as the pane bars read them.
#include <cstdint>
#include <string>

namespace wd::page_lens {

struct LensConsoleEntry {
  std::string message;
  std::string page_url;
  bool hook = false;
};

// Kind: 0 cookie, 1 localStorage, 2 sessionStorage.
struct LensStorageItem {
  std::string key;
  std::string value;
  std::uint8_t kind = 0;
};

struct LensTrafficEntry {
  std::uint16_t status = 0;
  double elapsed_ms = 0;
  std::int64_t body_size = -1;  // negative when unknown
};

struct LensDynamicEntry {
  std::string description;  // the element's short description
  bool gone = false;
};

}  // namespace wd::page_lens
