/*
 * Moves pictures between memory and the X clipboard by running xclip through run_child, one
 * process for each request. Both readers first ask for the TARGETS list, so a clipboard without a
 * picture comes back as an empty optional and not as an error. A missing program or display, a
 * cancel and a timeout are failures in words. The write and the PNG read also check the PNG
 * signature, while the general read hands on what the chosen target gave.
 */
#include "platform/clipboard_image.hpp"

#include <chrono>
#include <cstdlib>

#include "common/text.hpp"
#include "platform/child_process.hpp"

namespace wd::platform {

namespace {

// Eight bytes, all compared at the start of the data. Data shorter than that compares as
// different, so an empty string is refused without a length check of its own.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// Run before xclip is started, so that a missing program or display gets its own message. A
// DISPLAY that is set but empty counts as missing.
Status ready() {
  if (!find_program("xclip")) return fail("Pictures cannot be copied: xclip is not installed");
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return fail("Pictures cannot be copied: no X display");
  return {};
}

// Without a line feed find gives npos and substr takes the whole text, so "Error: x\nmore" and
// "Error: x" both give "Error: x".
std::string first_line(const std::string& s) { return std::string(trim(s.substr(0, s.find('\n')))); }

}  // namespace

Status write_clipboard_png(const std::string& png, const std::atomic<bool>& cancel) {
  if (auto ok = ready(); !ok) return ok;
  if (png.compare(0, kPngSignature.size(), kPngSignature) != 0) return fail("Not a PNG picture");
  ProcessSpec spec;
  spec.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i"};
  spec.stdin_data = png;
  spec.timeout = std::chrono::seconds(20);
  auto run = run_child(spec, cancel);
  if (!run) return fail(run.error());
  // Cancel and timeout are looked at before the exit code: run_child kills the program in both
  // cases and still fills in an exit code, which would otherwise be reported as a failed copy.
  if (run->cancelled) return fail("Cancelled");
  if (run->result.timed_out) return fail("The clipboard did not answer");
  if (run->result.exit_code != 0) return fail("Copying the picture failed: " + first_line(run->result.err));
  return {};
}

Result<std::optional<std::string>> read_clipboard_png(const std::atomic<bool>& cancel) {
  if (auto ok = ready(); !ok) return fail(ok.error());
  // Which forms the clipboard holds, so "no picture" is told apart from a failure.
  ProcessSpec targets;
  targets.argv = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
  targets.timeout = std::chrono::seconds(10);
  auto listed = run_child(targets, cancel);
  if (!listed) return fail(listed.error());
  if (listed->cancelled) return fail("Cancelled");
  if (listed->result.timed_out) return fail("The clipboard did not answer");
  // An empty clipboard makes xclip fail; that is no picture.
  if (listed->result.exit_code != 0 || listed->result.out.find("image/png") == std::string::npos) {
    return std::optional<std::string>();
  }
  ProcessSpec spec;
  spec.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"};
  spec.timeout = std::chrono::seconds(20);
  auto run = run_child(spec, cancel);
  if (!run) return fail(run.error());
  if (run->cancelled) return fail("Cancelled");
  if (run->result.timed_out) return fail("The clipboard did not answer");
  if (run->result.exit_code != 0) return fail("Reading the clipboard failed: " + first_line(run->result.err));
  std::string& out = run->result.out;
  // A program can offer image/png and still deliver something else; that counts as no picture, not
  // as a failure.
  if (out.compare(0, kPngSignature.size(), kPngSignature) != 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

// Tries the targets in the caller's order, so the order of `targets` is the preference, not the
// order in which the clipboard lists them. The waits add up: 10 seconds for the list and 20 for
// each target tried, so about 50 with the two default targets.
Result<std::optional<ClipboardPicture>> read_clipboard_picture(const std::atomic<bool>& cancel,
                                                               std::vector<std::string> targets) {
  if (auto ok = ready(); !ok) return fail(ok.error());
  ProcessSpec list;
  list.argv = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
  list.timeout = std::chrono::seconds(10);
  auto listed = run_child(list, cancel);
  if (!listed) return fail(listed.error());
  if (listed->cancelled) return fail("Cancelled");
  if (listed->result.timed_out) return fail("The clipboard did not answer");
  if (listed->result.exit_code != 0) return std::optional<ClipboardPicture>();
  const std::string& offered = listed->result.out;
  // Matches a whole line of the list only. With "image/bmpx\nimage/bmp\n" and "image/bmp", the hit
  // at 0 is followed by an x and passed over; the hit at 11 follows a line feed and ends at one,
  // so it counts.
  auto offers = [&](const std::string& t) {
    for (std::size_t at = offered.find(t); at != std::string::npos; at = offered.find(t, at + 1)) {
      const bool start = at == 0 || offered[at - 1] == '\n';
      const std::size_t end = at + t.size();
      if (start && (end == offered.size() || offered[end] == '\n' || offered[end] == '\r')) return true;
    }
    return false;
  };
  for (const std::string& target : targets) {
    if (!offers(target)) continue;
    ProcessSpec spec;
    spec.argv = {"xclip", "-selection", "clipboard", "-t", target, "-o"};
    spec.timeout = std::chrono::seconds(20);
    auto run = run_child(spec, cancel);
    if (!run) return fail(run.error());
    if (run->cancelled) return fail("Cancelled");
    if (run->result.timed_out) return fail("The clipboard did not answer");
    // A target that is listed but fails or gives nothing is no reason to stop: the next one is
    // tried. Cancel and timeout above end the whole read instead.
    if (run->result.exit_code != 0 || run->result.out.empty()) continue;
    return std::optional<ClipboardPicture>(ClipboardPicture{std::move(run->result.out), target});
  }
  return std::optional<ClipboardPicture>();
}

}  // namespace wd::platform
