#pragma once
// `workdeck yard hub [--listen ADDR:PORT]`: the hub without a window, until SIGINT or SIGTERM.

namespace wd::flow_yard {

// `argv` holds the arguments after "yard hub". Gives the process exit code.
int run_hub_command(int argc, char** argv);

}  // namespace wd::flow_yard
