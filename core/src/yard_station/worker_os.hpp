#pragma once
// The operating system a hub worker reports, stored by its lower-case name.
#include <string_view>

namespace wd::yard {

enum class WorkerOs { Windows = 0, Macos, Linux, Other };

std::string_view worker_os_name(WorkerOs os);

}  // namespace wd::yard
