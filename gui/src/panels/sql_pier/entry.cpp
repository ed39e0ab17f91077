// SqlPier's module registry entry.
#include "panels/sql_pier/panel.hpp"
#include "shell/module_registry.hpp"
#include "sql_pier/mssql.hpp"

namespace wd::modules {

shell::ModuleEntry sql_pier_entry() {
  shell::ModuleEntry e = shell::module_entry<panels::PierState>(shell::ActiveView::SqlPier, &panels::show_sql_pier);
  // The SQL Server client names its configuration file through the environment; a failure is
  // kept and answered by every SQL Server operation.
  e.prepare_process = [] { (void)sql_pier::prepare_sql_server_client(); };
  return e;
}

}  // namespace wd::modules
