#pragma once
// The navigation rail's default module list, for stored shell records that carry none.
#include <cstdint>
#include <vector>

namespace wd::sql_pier {

// A new list of five module indexes: 0 InkSlate, 1 FlowYard, 2 TableForge, 3 SqlPier, 4 ApiBench.
std::vector<std::uint8_t> default_rail_module_list();

}  // namespace wd::sql_pier
