#pragma once
// Functions that can fail return Result<T>: the value, or a short error text a user can act on.
#include <string>
#include <tl/expected.hpp>

namespace wd {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace wd
