/*
 * Hands picture copies and pastes to the job runner, giving each platform call its job's cancel
 * flag.
 */
#include "wd/clipboard.hpp"

#include "platform/clipboard_image.hpp"

namespace wd::clipboard {

// The bytes move into the closure, so the job owns them after this returns.
jobs::Job<void> copy_png(jobs::JobRunner& runner, std::string png) {
  return runner.start("copy picture", [png = std::move(png)](jobs::JobContext& ctx) -> Status {
    return platform::write_clipboard_png(png, ctx.cancel_flag());
  });
}

jobs::Job<std::optional<std::string>> paste_png(jobs::JobRunner& runner) {
  return runner.start("paste picture", [](jobs::JobContext& ctx) -> Result<std::optional<std::string>> {
    return platform::read_clipboard_png(ctx.cancel_flag());
  });
}

}  // namespace wd::clipboard
