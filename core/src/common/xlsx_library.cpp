// libxlsxwriter (with the ZIP writer it brings) is opened the first time an XLSX file is
// written, not at start-up. Its functions keep their names.
#include <xlsxwriter.h>

#include "platform/on_demand_library.hpp"

namespace {

wd::platform::OnDemandLibrary& library() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_XLSXWRITER_SONAME);
  return lib;
}

char kMissing[] = "the XLSX writer library (libxlsxwriter) cannot be loaded";

}  // namespace

WD_ON_DEMAND(library(), char *, lxw_strerror, kMissing, (lxw_error a0), (a0))
WD_ON_DEMAND(library(), void, lxw_workbook_free, WD_ON_DEMAND_NOTHING, (lxw_workbook * a0), (a0))
WD_ON_DEMAND(library(), lxw_worksheet *, workbook_add_worksheet, nullptr, (lxw_workbook * a0, const char * a1), (a0, a1))
WD_ON_DEMAND(library(), lxw_error, workbook_close, LXW_ERROR_CREATING_XLSX_FILE, (lxw_workbook * a0), (a0))
WD_ON_DEMAND(library(), lxw_workbook *, workbook_new, nullptr, (const char * a0), (a0))
WD_ON_DEMAND(library(), lxw_workbook *, workbook_new_opt, nullptr, (const char * a0, lxw_workbook_options * a1), (a0, a1))
WD_ON_DEMAND(library(), lxw_error, worksheet_write_string, LXW_ERROR_CREATING_XLSX_FILE, (lxw_worksheet * a0, lxw_row_t a1, lxw_col_t a2, const char * a3, lxw_format * a4), (a0, a1, a2, a3, a4))
