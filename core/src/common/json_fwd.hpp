#pragma once
// The JSON value type by name only, for headers that pass it by reference. Code that builds or
// reads values includes common/json.hpp.
#include <nlohmann/json_fwd.hpp>

namespace wd::json {

using Json = nlohmann::ordered_json;

}  // namespace wd::json
