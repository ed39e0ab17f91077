/* Runs a program and prints the largest resident set it had, in KiB, on standard output (the
 * program's own output goes to /dev/null). A small static program of its own: a child inherits
 * the resident high-water mark of the process it was started from, and this one has almost none,
 * so the figure is the program's alone.
 *   bench_peak_run program [argument...]   exit status: the program's (127: it did not start) */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
