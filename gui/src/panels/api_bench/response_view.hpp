#pragma once
// The response pane's status strip, its Headers and Timeline tabs, and one row of the recent
// sends list.
#include <cstdint>
#include <optional>
#include <string>

#include "api_bench/body_view.hpp"
#include "api_bench/runtime.hpp"
#include "panels/api_bench/body_view.hpp"

namespace wd::api_bench_ui {

// The strip's text and colour: the WebSocket session's state, "Sending… · N ms" for a send of the
// selected request, else the shown response's status line.
api_bench::ColouredText response_strip_text(const api_bench::ApiBenchRuntimeState& runtime,
                                                    const BodyViewSelection& selection);
void show_response_status(const api_bench::ApiBenchRuntimeState& runtime, const BodyViewSelection& selection);
void show_response_headers(const api_bench::ApiBenchRuntimeState& runtime);
void show_response_timeline(const api_bench::ApiBenchRuntimeState& runtime, const BodyViewSelection& selection);
// One card of the recent sends list; true when clicked.
bool show_history_row(const api_bench::SendHistoryEntry& entry, std::int64_t now);

}  // namespace wd::api_bench_ui
