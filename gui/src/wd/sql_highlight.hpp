#pragma once
// The read-only SQL text view: a scroll area that shows SQL coloured by the shared highlighter,
// long lines wrapped at the available width.
#include <string_view>

namespace wd {

// Takes all the space the caller gives it; the scroll area's id comes from `host_id`.
void show_sql_text_view(std::string_view host_id, std::string_view sql);

}  // namespace wd
