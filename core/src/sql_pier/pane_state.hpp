#pragma once
// What SqlPier's primary pane bars read of the panel: the worksheet result and the sample state,
// both kept in the GUI context's per-id memory by the panel.
#include "workspace/bars.hpp"

namespace wd::sql_pier {

// Title, source key, column names, loaded rows, total row count, error.
using PierWorksheetResult = workspace::WorksheetResult;

struct PierSampleState {
  bool sample_mode = false;
};

}  // namespace wd::sql_pier
