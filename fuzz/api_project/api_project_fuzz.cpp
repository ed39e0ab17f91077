// An ApiBench projects file as it may come from disk (edited by hand, damaged, or from someone
// else): read whole or refused; what is read is repaired, resolved into sendable requests and
// written back, and the text written reads back to the same projects.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_bench/commands.hpp"
#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"

namespace ab = wd::api_bench;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = ab::parse_projects_store(text);
  if (!store) return 0;
  (void)ab::repair_selection(*store);
  for (auto& project : store->items) {
    (void)ab::ensure_default_stages(project);
    (void)ab::ensure_builtin_algorithms(project.algorithms);
    (void)ab::key_variable_names(project);
  }
  const ab::VarMap vars = ab::collect_request_vars(*store);
  for (const auto& project : store->items)
    for (const auto& folder : project.folders)
      for (const auto& request : folder.requests)
        (void)ab::build_curl_command(ab::resolve_request(request, vars, std::string("a=b")));
  // What is saved reads back as it was.
  auto saved = ab::serialize_projects_store(*store);
  if (!saved) return 0;
  auto again = ab::parse_projects_store(*saved);
  if (!again || !(*again == *store)) __builtin_trap();
  return 0;
}
