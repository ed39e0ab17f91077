#pragma once
// The JSON form of single records of the design file, for code that holds a record's JSON value
// (the design file itself goes through `design_to_json_text` / `parse_design_text`, store.hpp).
#include "common/json.hpp"
#include "common/result.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

json::Json serialize_shape_item(const ShapeItem& shape);
Result<ShapeItem> deserialize_shape_item(const json::Json& value);
json::Json serialize_path_ring(const PathRing& ring);
Result<PathRing> deserialize_path_ring(const json::Json& value);
json::Json serialize_path_node(const PathNode& node);
Result<PathNode> deserialize_path_node(const json::Json& value);
json::Json serialize_gradient_stop(const GradientStop& stop);
Result<GradientStop> deserialize_gradient_stop(const json::Json& value);

}  // namespace wd::ink_slate
