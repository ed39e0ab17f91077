#include "sql_pier/rail.hpp"

#include "shell/modules.hpp"

namespace wd::sql_pier {

// The shell owns the rail's default list; this is its form as module indexes.
std::vector<std::uint8_t> default_rail_module_list() {
  std::vector<std::uint8_t> out;
  for (auto m : shell::default_nav_modules()) out.push_back(static_cast<std::uint8_t>(shell::module_index(m)));
  return out;
}

}  // namespace wd::sql_pier
