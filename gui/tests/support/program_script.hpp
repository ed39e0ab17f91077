#pragma once
// Shell lines for tests that start the real program under `sh -c SCRIPT PROGRAM` and look at its
// window from outside (xwininfo, xprop) while it runs.
#include <string>

namespace wd::test {

// Waits by the clock until the shell condition holds: two minutes, which only guards against a
// hang (a loaded machine may take long to open the window).
inline std::string shell_wait_until(const std::string& condition) {
  return "end=$(( $(date +%s) + 120 ))\n"
         "until " + condition + " || [ $(date +%s) -ge $end ]; do sleep 0.1; done\n";
}

// The program's window carries its icon: the application object is built once the fonts are in
// and sizes the window; the icon follows from a job.
inline const char* const kWindowIconShown =
    "xprop -name \"Workdeck 4.0.2\" _NET_WM_ICON 2>/dev/null | grep -q \"Icon (\"";

// Starts the program ("$0") in the background, waits until its window shows its icon, runs
// `while_up`, then asks it to stop with SIGTERM; the script ends with the program's status.
inline std::string with_window_up(const std::string& while_up) {
  return "\"$0\" & pid=$!\n" + shell_wait_until(kWindowIconShown) + while_up + "\nkill -TERM $pid\nwait $pid\n";
}

}  // namespace wd::test
