#pragma once
// Finding secrets a run without a keyring sealed under the built-in key, so that the store that
// holds them writes them again under the keyring key as soon as it loads them.
#include <string_view>

#include "common/json_fwd.hpp"

namespace wd::seal {

// Whether `stored` opens only under the built-in key while the keyring key is in force.
bool sealed_with_built_in(std::string_view stored);
// Whether any text of a stored document, at any depth, is such a text.
bool holds_built_in_sealed(const json::Json& doc);

}  // namespace wd::seal
