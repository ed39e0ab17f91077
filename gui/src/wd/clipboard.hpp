#pragma once
// The clipboard: text through the toolkit (the window system's clipboard in the program, a
// buffer of the context in tests), pictures as PNG bytes through the system clipboard in jobs
// of the shared runner, so a slow clipboard owner never stalls a frame.
//
//   paste_job_ = wd::clipboard::paste_png(runner);          // on Ctrl+V
//   if (auto r = paste_job_.take()) { if (*r && **r) use(***r); else if (*r) status(no image); }
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/jobs.hpp"

namespace wd::clipboard {

// Puts the text on the clipboard; false, leaving the clipboard as it was, for a text larger than
// the window system takes at once (see clipboard_limit.hpp): the caller tells the user.
bool set_text(std::string_view text);
// What a refused copy of `bytes` tells the user ("Not copied: 20.0 MB is more than the clipboard
// takes"); `use_export` adds the way to keep the whole text where the caller offers Export.
std::string refused_text(std::size_t bytes, bool use_export = false);
// The clipboard's text; empty when it holds none.
std::string text();

// Puts a PNG picture on the clipboard.
jobs::Job<void> copy_png(jobs::JobRunner& runner, std::string png);
// The clipboard's picture as PNG bytes; an empty optional when it holds no picture.
jobs::Job<std::optional<std::string>> paste_png(jobs::JobRunner& runner);

}  // namespace wd::clipboard
