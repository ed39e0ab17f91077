// SqlPier's module registry entry.
#include "shell/module_registry.hpp"
#include "sql_pier/mssql.hpp"

namespace wd::modules {

shell::ModuleEntry sql_pier_entry() {
  shell::ModuleEntry e;
  e.view = shell::ActiveView::SqlPier;
  // The SQL Server client names its configuration file through the environment; a failure is
  // kept and answered by every SQL Server operation.
  e.prepare_process = [] { (void)sql_pier::prepare_sql_server_client(); };
  return e;
}

}  // namespace wd::modules
