#include "sql_pier/rail.hpp"

namespace wd::sql_pier {

std::vector<std::uint8_t> default_rail_module_list() { return {0, 1, 2, 3, 4}; }

}  // namespace wd::sql_pier
