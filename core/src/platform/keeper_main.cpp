// workdeck-keeper PARENT-PID PROGRAM ARGV0 [ARGS…]: keeps PROGRAM for the process PARENT-PID (see
// keeper.hpp; negative: for the whole process, not only the starting thread); started by that process, never by hand.
#include <unistd.h>

#include <cstdlib>

#include "platform/keeper.hpp"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  const long given = std::strtol(argv[1], nullptr, 10);
  const pid_t parent = static_cast<pid_t>(given < 0 ? -given : given);
  wd::platform::run_keeper(argv[2], argv + 3, environ, parent, given < 0);
}
