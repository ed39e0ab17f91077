#pragma once
// JSON nested far past every reader's bound. Reading it must be refused, never followed level by
// level (copying or writing out such a value runs out of stack).
#include <string>

namespace wd::testsupport {

// `levels` arrays, one inside the other.
inline std::string deep_array(std::size_t levels = 100000) {
  std::string s(levels, '[');
  s.append(levels, ']');
  return s;
}

// An object whose one unused member is deep_array(levels).
inline std::string deep_json(std::size_t levels = 100000) { return "{\"a\":" + deep_array(levels) + "}"; }

}  // namespace wd::testsupport
