// SqlPier's module registry entry, and its scripted run in the real program: a connection to a
// closed port is tested the way the editor's Test button does (frames go on; the error comes back
// from the job), the Sample SQL is saved as a query and the Export tab's cards are shown.
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/sql_pier/panel.hpp"
#include "shell/module_registry.hpp"
#include "sql_pier/mssql.hpp"

namespace wd::modules {

namespace {

shell::SmokeStep sql_pier_smoke(panels::PierState& s, shell::ModulePanelArgs& args, int frame) {
  if (frame == 1) {
    s.form = {};
    s.form.open = true;
    s.form.name = "smoke";
    s.form.engine = sql_pier::DbEngine::Postgres;
    s.form.host = "127.0.0.1";
    s.form.port = 1;  // nothing listens there
    s.form.user = "smoke";
    panels::start_connection_test(s, args);
    // The Export tab of the secondary pane.
    mem::memory().insert<std::size_t>(panels::content_tabs_id("sql_pier_secondary"), 1);
    return shell::SmokeStep::running();
  }
  if (s.form.message.empty()) return frame > 2000 ? shell::SmokeStep::failed("the connection test never answered")
                                                  : shell::SmokeStep::running();
  if (!s.form.message_error || s.form.message.rfind("PostgreSQL connect: ", 0) != 0)
    return shell::SmokeStep::failed("connection test answered: " + s.form.message);
  s.form.open = false;
  s.sample_sql = "SELECT 1";
  panels::save_sample_as_query(s);
  if (args.status.empty()) args.status = s.status;
  if (s.queries.queries.empty() || s.queries.queries.back().sql != "SELECT 1")
    return shell::SmokeStep::failed("Save query stored nothing: " + s.status);
  if (s.exports.busy()) return shell::SmokeStep::failed("an export runs without a table");
  return shell::SmokeStep::passed("connection test failed as expected (" + s.form.message + "); " + s.status);
}

}  // namespace

shell::ModuleEntry sql_pier_entry() {
  shell::ModuleEntry e = shell::module_entry<panels::PierState>(shell::ActiveView::SqlPier, &panels::show_sql_pier);
  // The SQL Server client names its configuration file through the environment; a failure is
  // kept and answered by every SQL Server operation.
  e.prepare_process = [] { (void)sql_pier::prepare_sql_server_client(); };
  shell::set_smoke_step<panels::PierState>(e, sql_pier_smoke);
  shell::set_background_step<panels::PierState>(e, panels::sql_pier_background);
  return e;
}

}  // namespace wd::modules
