#pragma once
// What TableForge's primary pane bars read of the panel: its worksheet result (the same record as
// SqlPier's) and whether a sample state is present.
#include "workspace/bars.hpp"

namespace wd::table_forge {

using ForgeWorksheetResult = workspace::WorksheetResult;

// Present in per-id memory while the worksheet shows a sample; only its presence is read.
struct ForgeSampleState {};

}  // namespace wd::table_forge
