#pragma once
// Pictures on the system clipboard as PNG bytes. On Linux the X11 clipboard is reached through
// xclip (`xclip -selection clipboard -t image/png -i|-o`), started with an argument array. Both
// calls block until xclip answers: run them in a job and pass the job's cancel flag.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace wd::platform {

// Puts PNG bytes on the clipboard. xclip keeps serving them in the background until another
// program takes the clipboard.
Status write_clipboard_png(const std::string& png, const std::atomic<bool>& cancel);

// The clipboard's picture as PNG bytes; none when the clipboard holds no PNG picture.
Result<std::optional<std::string>> read_clipboard_png(const std::atomic<bool>& cancel);

// The clipboard's picture in the first form it offers of `targets` (by default image/png, then
// image/bmp): the bytes as xclip gives them and the target they came in; none when it offers none.
struct ClipboardPicture {
  std::string bytes;
  std::string target;
};
Result<std::optional<ClipboardPicture>> read_clipboard_picture(const std::atomic<bool>& cancel,
                                                               std::vector<std::string> targets = {"image/png",
                                                                                                   "image/bmp"});

}  // namespace wd::platform
